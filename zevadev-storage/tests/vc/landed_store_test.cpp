// A workspace written by the previous release: commits carrying the database's schema version
// (65) in their record version, no commit-list rows written with them, kept versions in the
// first snapshot format. It must open, list, undo and restore.

#include <gtest/gtest.h>

#include "tables/table_store_fixture.hpp"
#include "zevadev/platform/crypto.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/tables/fields.hpp"
#include "zevadev/storage/migration_runner.hpp"
#include "zevadev/storage/tables/restore.hpp"
#include "zevadev/storage/tables/row_commands.hpp"
#include "zevadev/storage/vc/commit_list.hpp"
#include "zevadev/storage/vc/history_rail.hpp"
#include "zevadev/storage/version_store.hpp"

namespace zevadev::storage {
namespace {

using testing::drop_commit_lineage_schema;
using testing::EncryptedStore;
using testing::exec;
using testing::make_table;
using testing::one;
namespace json = platform::json;

// Rewrites every kept version in the first format, as the previous release wrote it: a header
// chunk {fields, record_ids, views}, chunks of 500 records [[id, fields], ...], HMAC-SHA-256
// names, the workspace id and name as associated data, a SHA-256 manifest hash.
void rewrite_in_first_format(EncryptedStore& s) {
    const auto& key = *s.store().key();
    const auto salt = platform::as_bytes("zevadev version snapshots");
    // Two keys are derived from the workspace key with different info strings, one for naming
    // chunks and one for encrypting them.
    auto name_key =
        platform::hkdf_sha256(salt, key.view(), platform::as_bytes("chunk hash v1"), 32).value();
    auto seal_key =
        platform::hkdf_sha256(salt, key.view(), platform::as_bytes("chunk cipher v1"), 32).value();
    const std::string workspace = s.store().workspace_id();
    auto manifests = testing::rows(
        s.db(), "SELECT manifest_id, commit_id, table_id FROM vc_snapshot_manifests");
    for (const auto& m : manifests) {
        // Each version is read through the current reader before its manifest is replaced, and
        // needs its present chunks to still be there. That is why the old chunks are deleted only
        // after the loop.
        auto version = read_kept_version(s.store(), m[1], m[2]).value().value();
        std::vector<std::string> texts;
        json::Value fields = json::Value::array();
        for (const auto& field : version.fields) {
            json::Value f = json::Value::object();
            f.append("id", json::Value::string(field.id));
            f.append("key", json::Value::string(field.key));
            f.append("label", json::Value::string(field.label));
            f.append("type", json::Value::string(field_type_json_text(field.field_type)));
            fields.push_back(std::move(f));
        }
        json::Value ids = json::Value::array();
        for (const auto& id : version.record_ids) ids.push_back(json::Value::string(id));
        json::Value views = json::Value::array();
        for (const auto& view : version.views) {
            json::Value v = json::Value::object();
            v.append("id", json::Value::string(view.id));
            v.append("name", json::Value::string(view.name));
            v.append("is_default", json::Value::boolean(view.is_default));
            v.append("filter_json", json::Value::string(view.filter_json));
            v.append("sort_json", json::Value::string(view.sort_json));
            v.append("hidden_field_ids", json::Value::array());
            views.push_back(std::move(v));
        }
        json::Value header = json::Value::object();
        header.append("fields", std::move(fields));
        header.append("record_ids", std::move(ids));
        header.append("views", std::move(views));
        // The header is always the first chunk, and record pages follow in the order of
        // `record_ids`.
        texts.push_back(json::to_compact(header));
        json::Value page = json::Value::array();
        for (const auto& id : version.record_ids) {
            json::Value pair = json::Value::array();
            pair.push_back(json::Value::string(id));
            pair.push_back(json::Value::string(*version.records.at(id).fields_text));
            page.push_back(std::move(pair));
            // `std::exchange` hands the full page over and leaves an empty array for the next one.
            // 1,200 records give pages of 500, 500 and 200.
            if (page.size() == 500) texts.push_back(json::to_compact(std::exchange(page, json::Value::array())));
        }
        // Writes the remainder only if there is one: exactly 500 records leave no empty chunk
        // behind, and a table without rows has only its header.
        if (page.size() != 0) texts.push_back(json::to_compact(page));
        std::string manifest = "{\"format\":1,\"chunks\":[";
        for (const auto& text : texts) {
            // The name is computed from the plain text, so equal texts get equal names whichever
            // version they come from.
            const std::string hash = platform::to_hex(
                platform::hmac_sha256(name_key.view(), platform::as_bytes(text)));
            // The zero byte is built with a count because the literal "\0" would append nothing.
            // The same bytes must be supplied on decryption, which binds a chunk to its workspace
            // and its name.
            const std::string aad = workspace + std::string(1, '\0') + hash;
            const platform::Bytes nonce(12, 7);
            auto sealed = platform::aes256gcm_seal(seal_key.view(), nonce, platform::as_bytes(aad),
                                                   platform::as_bytes(text))
                              .value();
            // Versions can share a chunk, and the insert then keeps the row already stored under
            // that name. The recorded size is that of the plain text, not of the ciphertext.
            exec(s.db(), "INSERT OR IGNORE INTO vc_snapshot_chunks (workspace_id, chunk_hash, "
                         "ciphertext, nonce, plaintext_size, compression, table_id, "
                         "created_at_utc_ms) VALUES ('" + workspace + "', '" + hash + "', X'" +
                             platform::to_hex(sealed) + "', X'" + platform::to_hex(nonce) +
                             "', " + std::to_string(text.size()) + ", 'plain', '" + m[2] +
                             "', 1)");
            // The text ends in "[" only before the first chunk, so a comma goes before each later
            // one.
            if (manifest.back() != '[') manifest += ",";
            manifest += "{\"hash\":\"" + hash + "\",\"size\":" + std::to_string(text.size()) + "}";
        }
        manifest += "]}";
        // The hash covers the exact manifest text, so it is taken after the closing brackets are
        // added.
        exec(s.db(), "UPDATE vc_snapshot_manifests SET manifest_json = '" + manifest +
                         "', manifest_hash = '" +
                         platform::to_hex(platform::sha256(platform::as_bytes(manifest))) +
                         "' WHERE manifest_id = '" + m[0] + "'");
    }
    // The new names are plain hex, which has no "l" or "k", so this pattern can't match the chunks
    // just written.
    exec(s.db(), "DELETE FROM vc_snapshot_chunks WHERE chunk_hash LIKE 'blake3_%'");
}

TEST(LandedStore, OpensListsUndoesAndRestores) {
    EncryptedStore s;
    auto table = make_table(s.store(), "People");
    const std::string name = table.fields[0].id;
    std::vector<std::string> commits;
    // Holds the three adds but not the table's creation, so the workspace has one commit more than
    // this vector.
    for (const char* text : {"a", "b", "c"}) {
        ASSERT_TRUE(add_row(s.store(), table.id, {{name, model::CellValue::text(text)}}));
        commits.push_back(read_head_commit(s.db(), s.store().workspace_id()).value().value());
    }
    // The rewrite comes before the schema is taken back, since it reads versions and chunks
    // through the current store.
    rewrite_in_first_format(s);
    drop_commit_lineage_schema(s.db());
    exec(s.db(),
         "UPDATE commits SET schema_version = 65; DELETE FROM commit_list_metadata; "
         "DROP INDEX commits_short_id_missing_idx; PRAGMA user_version = 65");
    // Makes sure the setup took effect: without first-format manifests, the undo and restore below
    // would prove nothing about reading them.
    ASSERT_EQ(one(s.db(), "SELECT count(*) FROM vc_snapshot_manifests WHERE manifest_json LIKE "
                          "'{\"format\":1,%'"),
              "3");
    s.reopen();
    // Compared with the latest version, not a fixed number, so a later migration doesn't break the
    // test.
    EXPECT_EQ(read_user_version(s.db()).value(), latest_schema_version().value());
    // A single distinct value means that every commit was rewritten; one left at 65 would add a
    // second number to the text.
    EXPECT_EQ(one(s.db(), "SELECT group_concat(DISTINCT schema_version) FROM commits"), "2");

    auto listed = list_commits(s.store(), s.store().workspace_id(), 10, {}, {});
    ASSERT_TRUE(listed.has_value()) << listed.error();
    EXPECT_EQ(listed->entries.size(), 4u);
    EXPECT_EQ(listed->entries.front().id, commits.back());
    // The list rows were deleted above, so all four commits can appear only if opening the store
    // restored what this list needs.
    auto rail = list_table_commits(s.store(), table.id, {}, 10);
    ASSERT_TRUE(rail.has_value()) << rail.error();
    EXPECT_EQ(rail->total, 4u);

    auto undone = revert_table_change(s.store(), table.id, commits.back(), false);
    ASSERT_TRUE(undone.has_value()) << undone.error();
    ASSERT_TRUE(std::holds_alternative<RevertApplied>(*undone));
    // Counts the stored rows directly: undoing the add of "c" leaves "a" and "b".
    EXPECT_EQ(one(s.db(), "SELECT count(*) FROM local_records WHERE table_id = '" + table.id + "'"),
              "2");

    // Goes back to the version after the first add, which holds only "a".
    auto restored = restore_table_to_version(s.store(), table.id, commits.front());
    ASSERT_TRUE(restored.has_value()) << restored.error();
    ASSERT_TRUE(std::holds_alternative<RestoreApplied>(*restored));
    EXPECT_EQ(one(s.db(), "SELECT count(*) FROM local_records WHERE table_id = '" + table.id + "'"),
              "1");
    // The undo and the restore each add a commit to the four that were there.
    EXPECT_EQ(list_commits(s.store(), s.store().workspace_id(), 10, {}, {})->entries.size(), 6u);
}

}  // namespace
}  // namespace zevadev::storage
