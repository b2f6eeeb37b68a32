/*
 * Tests removing this device's copies of a cloud workspace without losing edits that were never
 * sent. Copies are set up through the shared fixture, with extra SQL deciding whether a copy has
 * unsent edits, agent chats or a record that it was moved from this device. The tests then compare
 * the checked discard, the unchecked one and the variant that insists on clean copies, looking at
 * the registry, the database file, the stored key and the agent file cleanup.
 */
#include "zevadev/storage/cloud_copy_discard.hpp"

#include <gtest/gtest.h>

#include "native_copy_fixture.hpp"
#include "zevadev/storage/local_workspace_open.hpp"
#include "zevadev/storage/native_workspace_open.hpp"
#include "zevadev/storage/tables/identity_reads.hpp"

namespace zevadev::storage {
namespace {

namespace fs = std::filesystem;
using model::StorageErrorKind;
using testing::write_text;

// Builds one outbox row, where "pending" counts as an unsent edit and "acked" does not. The
// idempotency key and commit id are derived from id, so "a" gives ka and ca and rows with
// different ids stay apart. The closing semicolon lets the result be joined with other statements.
std::string outbox_row(const std::string& id, const std::string& workspace,
                       const std::string& state) {
    return "INSERT INTO sync_outbox (id, workspace_id, idempotency_key, payload_json, "
           "local_commit_id, created_at_utc_ms, push_state) VALUES ('" +
           id + "', '" + workspace + "', 'k" + id + "', '{}', 'c" + id + "', 1, '" + state + "');";
}

// Builds the audit entry that marks a copy as having started on this device. A discard told to
// keep such copies turns them back into local workspaces.
std::string moved_here_record(const std::string& workspace) {
    return "INSERT INTO audit_events (actor_id, workspace_id, capability_json, action_json, "
           "object_ids_json, egress_fields_json, decision_json, request_id, created_at_utc_ms, "
           "redacted_metadata_json) VALUES ('local', '" +
           workspace +
           "', '\"Sync\"', '\"CloudSeedCompleted\"', '[]', '[]', '\"Approved\"', 'activate_x', 1, "
           "'{}');";
}

std::string agent_chat(const std::string& id, const std::string& workspace,
                       const std::string& session) {
    return "INSERT INTO agent_threads (id, workspace_id, provider_kind, provider_session_id, "
           "title, status, config_json, created_at_utc_ms, updated_at_utc_ms) VALUES ('" +
           id + "', '" + workspace + "', 'codex', '" + session + "', 't', 'stopped', '{}', 0, 0);";
}

class Discard : public testing::NativeCopyFixture {
protected:
    void SetUp() override {
        NativeCopyFixture::SetUp();
        services.remove_agent_workspace_files = [this](const fs::path&, std::string_view cloud,
                                                       const std::vector<std::string>& ids) {
            removed_agent_files.push_back(std::string(cloud) + ":" + std::to_string(ids.size()));
            sessions = ids;
        };
    }
    // Loads the registry again on each call, so the answer reflects what was written to disk and
    // not the entry the test still holds.
    bool listed(const WorkspaceEntry& entry) {
        auto now = load_workspace_registry(data).value();
        return std::any_of(now.entries.begin(), now.entries.end(),
                           [&](const WorkspaceEntry& e) { return e.id == entry.id; });
    }
    // The copy opens and the cloud sees another installation: the native open refuses it.
    void other_installation() {
        write_text(data / "installation-v1", "ffffffffffffffffffffffffffffffff\n");
    }

    DiscardServices services;
    std::vector<std::string> removed_agent_files;
    std::vector<std::string> sessions;
};

TEST_F(Discard, WithoutARegistryNothingIsDoneOrCreated) {
    const fs::path empty = dir.path() / "empty";
    fs::create_directories(empty);
    auto outcome = discard_cloud_copies(empty, services, "sub1", "cw1", false).value();
    EXPECT_FALSE(outcome.blocked);
    EXPECT_EQ(outcome.count, 0u);
    EXPECT_EQ(discard_cloud_copies_unchecked(empty, services, "sub1", "cw1").value(), 0u);
    EXPECT_FALSE(fs::exists(empty / "workspaces.json"));
    // This call comes last because it creates workspaces.json, which both discards above must
    // leave absent.
    EXPECT_EQ(cloud_copies_are_clean(empty, read_workspace_data_key, scope_for()).error().kind(),
              StorageErrorKind::AuthorizationRevoked);
    EXPECT_TRUE(fs::exists(empty / "workspaces.json"));
}

TEST_F(Discard, UnsentEditsBlockTheCheckedDiscard) {
    auto first = add_copy(scope_for("cw1", "inst1"), "First", outbox_row("a", "cw1", "acked"));
    auto second = add_copy(scope_for("cw1", "inst2"), "Second", outbox_row("b", "cw1", "pending"));
    EXPECT_FALSE(cloud_copies_are_clean(data, read_workspace_data_key, scope_for()).value());
    // One copy with a pending edit holds back both: the clean first copy stays listed too, and no
    // agent files are touched.
    auto outcome = discard_cloud_copies(data, services, "sub1", "cw1", false).value();
    EXPECT_TRUE(outcome.blocked);
    EXPECT_EQ(outcome.count, 1u);
    EXPECT_TRUE(listed(first) && listed(second));
    EXPECT_TRUE(fs::exists(second.path));
    EXPECT_EQ(discard_cloud_copies_if_clean(data, services, scope_for()).error().label(),
              "the cloud copy on this device has unsent edits");
    EXPECT_TRUE(removed_agent_files.empty());
}

TEST_F(Discard, CleanCopiesAreRemovedWithTheirAgentFiles) {
    auto scope = scope_for();
    auto copy =
        add_copy(scope, "Shared", outbox_row("a", "cw1", "acked") + agent_chat("t1", "cw1", "s-1"));
    {
        // The inner block closes this handle before the copy is checked and discarded below. The
        // acknowledged row leaves the unsent count at 0, and without a pull there is no last cloud
        // operation.
        auto open = open_native_cloud_workspace(data, read_workspace_data_key, scope).value();
        auto position = read_sync_position(open).value();
        EXPECT_FALSE(position.last_cloud_operation_id.has_value());
        EXPECT_EQ(position.unsent_count, 0u);
    }
    EXPECT_TRUE(cloud_copies_are_clean(data, read_workspace_data_key, scope).value());
    EXPECT_EQ(discard_cloud_copies_if_clean(data, services, scope).value(), 1u);
    EXPECT_FALSE(listed(copy));
    EXPECT_FALSE(fs::exists(copy.path));
    EXPECT_FALSE(has_key(copy));
    EXPECT_EQ(removed_agent_files, (std::vector<std::string>{"cw1:1"}));
    EXPECT_EQ(sessions, (std::vector<std::string>{"s-1"}));
}

TEST_F(Discard, CopiesMovedFromThisDeviceAreKeptAsLocalWorkspaces) {
    auto moved = add_copy(scope_for("cw1", "inst1"), "Moved",
                          moved_here_record("cw1") + outbox_row("a", "cw1", "pending") +
                              "INSERT INTO storage_metadata VALUES ('probe', 'kept');");
    auto other = add_copy(scope_for("cw1", "inst2"), "Other");
    // The last argument asks to keep copies that were moved from this device. The count is 1
    // because only the other copy is discarded.
    auto outcome = discard_cloud_copies(data, services, "sub1", "cw1", true).value();
    EXPECT_FALSE(outcome.blocked) << "the kept copy's unsent rows do not count";
    EXPECT_EQ(outcome.count, 1u);
    EXPECT_FALSE(listed(other));
    EXPECT_FALSE(fs::exists(other.path));
    ASSERT_TRUE(listed(moved));
    EXPECT_TRUE(has_key(moved));

    // The kept copy must open through the ordinary local path, with its cloud link gone, the
    // account as its owner and a marker in the store. Registry and store both have to change for
    // that.
    auto opened = open_local_workspace(data, moved.id);
    ASSERT_TRUE(opened.has_value()) << opened.error().debug();
    EXPECT_FALSE(opened->entry.cloud.has_value());
    EXPECT_EQ(opened->entry.owner_subject, "sub1");
    EXPECT_TRUE(has_kept_local_marker(opened->writer).value());
    EXPECT_EQ(testing::exec_sql(opened->writer.connection(),
                                "SELECT 1 FROM storage_metadata WHERE key = 'probe'"),
              "");
}

TEST_F(Discard, CopiesOfAnotherInstallation) {
    auto copy = add_copy(scope_for(), "Shared", agent_chat("t1", "cw1", "s-1"));
    other_installation();
    // The checked discard has to open the copy to judge it, so the refused open comes back as an
    // error and the copy stays. The unchecked one goes on and removes the registry entry and the
    // key as well.
    EXPECT_EQ(discard_cloud_copies(data, services, "sub1", "cw1", false).error().kind(),
              StorageErrorKind::AuthorizationRevoked);
    EXPECT_TRUE(listed(copy));
    EXPECT_EQ(discard_cloud_copies_unchecked(data, services, "sub1", "cw1").value(), 1u);
    EXPECT_FALSE(listed(copy));
    EXPECT_FALSE(has_key(copy));
    EXPECT_EQ(removed_agent_files, (std::vector<std::string>{"cw1:0"}))
        << "an unopened copy's sessions are not listed";
}

TEST_F(Discard, AnUnopenableCopyWithUnsentEditsGoesOnlyAfterTheExportOffer) {
    auto copy = add_copy(scope_for(), "Shared", outbox_row("a", "cw1", "pending"));
    other_installation();
    // Even the unchecked discard stops at unsent edits in a copy it cannot open natively. With no
    // export callback set there is nobody to decide, so the copy stays.
    EXPECT_EQ(discard_cloud_copies_unchecked(data, services, "sub1", "cw1").error().label(),
              "the cloud copy on this device has unsent edits")
        << "no offer: never discarded";
    std::uint64_t offered = 0;
    // The callback receives an open store, so the edits can still be read at that point, together
    // with their number, here 1. Answering KeepCopy makes the discard return an error and leaves
    // the entry and the file in place.
    services.offer_unsent_export = [&](const WorkspaceEntry& entry, const StoreHandle& store,
                                       std::uint64_t unsent) {
        EXPECT_EQ(entry.id, copy.id);
        EXPECT_NE(store.connection(), nullptr);
        offered = unsent;
        return UnsentCopyDecision::KeepCopy;
    };
    EXPECT_FALSE(discard_cloud_copies_unchecked(data, services, "sub1", "cw1").has_value());
    EXPECT_EQ(offered, 1u);
    EXPECT_TRUE(listed(copy));
    EXPECT_TRUE(fs::exists(copy.path));
    services.offer_unsent_export = [&](const WorkspaceEntry&, const StoreHandle&, std::uint64_t) {
        return UnsentCopyDecision::DiscardCopy;
    };
    EXPECT_EQ(discard_cloud_copies_unchecked(data, services, "sub1", "cw1").value(), 1u);
    EXPECT_FALSE(fs::exists(copy.path));
}

TEST_F(Discard, AKeepWhoseRegistryHalfNeverLandedIsFinishedNotDiscarded) {
    // The store already became local, the registry write that should have followed failed.
    auto copy = add_copy(scope_for(), "Kept",
                         "DELETE FROM storage_metadata WHERE key = 'native_cloud_scope_v1';"
                         "INSERT INTO storage_metadata VALUES ('kept_local_v3', '1');"
                         "UPDATE sync_workspace_state SET data_mode = 'local_only';");
    // The count is 0 because the store's own state wins over the stale registry entry, and the
    // copy then opens as a local workspace.
    EXPECT_EQ(discard_cloud_copies_unchecked(data, services, "sub1", "cw1").value(), 0u);
    ASSERT_TRUE(listed(copy));
    EXPECT_TRUE(fs::exists(copy.path));
    auto opened = open_local_workspace(data, copy.id);
    ASSERT_TRUE(opened.has_value()) << opened.error().debug();
    EXPECT_FALSE(opened->entry.cloud.has_value());
}

}  // namespace
}  // namespace zevadev::storage
