/*
 * Tests how fields are loaded and saved, and the rules a save has to pass: unique labels, ids
 * bound to one table, and limits on the number of fields. It also covers two effects of enrichment
 * fields, joining a table's active automatic-run grant and needing a syncing workspace for web
 * search. The save helper supplies the transaction that save_table_field runs in, and invalid data
 * that a save would refuse is inserted with plain SQL.
 */
#include "zevadev/storage/tables/fields.hpp"

#include <gtest/gtest.h>

#include "table_store_fixture.hpp"
#include "zevadev/model/ids.hpp"

namespace zevadev::storage {
namespace {

using model::FieldType;
using model::StorageError;
using model::StorageErrorKind;
using testing::EncryptedStore;
using testing::exec;
using testing::make_table;
using testing::one;

Field text_field(std::string id, std::string label) {
    // The key takes 12 characters of a new id after its two-character prefix, so fields from this
    // helper differ in key and a refusal can be put down to the label or the limit.
    return Field{std::move(id), "k_" + model::new_prefixed_id("k").substr(2, 12), std::move(label),
                 FieldType::text()};
}

Field enrichment_field(std::string id) {
    model::EnrichmentConfig config;
    config.provider_id = "provider";
    return Field{id, "k_" + id, "Enriched " + id, FieldType::enrichment(config)};
}

std::expected<void, StorageError> save(EncryptedStore& s, const std::string& table, const Field& f,
                                       std::int64_t position = 0) {
    // A failed save is rolled back, which also closes the transaction; otherwise the next BEGIN on
    // this connection would fail.
    exec(s.db(), "BEGIN IMMEDIATE");
    auto ok = save_table_field(s.db(), table, f, position, 10);
    exec(s.db(), ok ? "COMMIT" : "ROLLBACK");
    return ok;
}

TEST(Fields, ReadInPositionOrderWithTheOlderFormulaForm) {
    EncryptedStore s;
    auto table = make_table(s.store());
    // Both rows have position 0 and field_b is inserted first, so reading field_a first shows that
    // ties are settled by id. The type "Formula" is a bare name with no formula_json, which loads
    // as an empty expression of language version 1.
    exec(s.db(),
         "INSERT INTO local_fields (id, table_id, key, label, field_type_json, "
         "formula_json, "
         "position, created_at_utc_ms, updated_at_utc_ms) VALUES ('field_b', '" +
             table.id + "', 'b', 'B', '\"Formula\"', NULL, 0, 1, 1), ('field_a', '" + table.id +
             "', 'a', 'A', '\"Text\"', NULL, 0, 1, 1)");
    exec(s.db(), "UPDATE local_fields SET position = 5 WHERE id = '" + table.fields[0].id + "'");
    auto fields = load_table_fields(s.db(), table.id).value();
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields[0].id, "field_a");
    EXPECT_EQ(fields[1].id, "field_b");
    ASSERT_NE(fields[1].field_type.if_formula(), nullptr);
    EXPECT_EQ(fields[1].field_type.if_formula()->expression, "");
    EXPECT_EQ(fields[1].field_type.if_formula()->language_version, 1u);
    exec(s.db(),
         "UPDATE local_fields SET field_type_json = '\"Nonsense\"' WHERE "
         "id = 'field_a'");
    // One unreadable type fails the whole load; the field is not skipped.
    EXPECT_EQ(load_table_fields(s.db(), table.id).error().kind(), StorageErrorKind::StorageFailed);
    EXPECT_EQ(load_table_fields(s.db(), " ").error(), StorageError::empty_value("table"));
}

TEST(Fields, LabelsAreUniqueIgnoringCaseAndBlanks) {
    EncryptedStore s;
    auto table = make_table(s.store());
    auto taken = save(s, table.id, text_field("field_x", "  name "));
    ASSERT_FALSE(taken.has_value());
    EXPECT_EQ(taken.error().kind(), StorageErrorKind::FieldLabelTaken);
    EXPECT_EQ(taken.error().field_label_taken().field_id, table.fields[0].id);
    // Saving a field again under its own label is no clash, since it is not compared with itself.
    EXPECT_TRUE(save(s, table.id, table.fields[0]).has_value());
    EXPECT_EQ(save(s, table.id, text_field("field_x", std::string(81, 'l'))).error(),
              StorageError::invalid_value("field label"));

    auto other = make_table(s.store(), "Other");
    // Key and label are new here, leaving the id as the sole conflict. Without this refusal the
    // save could take the field away from its first table.
    auto moved = save(s, other.id, Field{table.fields[0].id, "moved", "Moved", FieldType::text()});
    EXPECT_EQ(moved.error(), StorageError::invalid_value(
                                 "field id: already used by another table in this workspace"));
}

TEST(Fields, TheFieldLimitsOfATable) {
    EncryptedStore s;
    auto table = make_table(s.store());
    // Starting at 1 allows for the field the table is created with: 1 + 119 = 120, the most it may
    // hold.
    for (int i = 1; i < 120; ++i) {
        ASSERT_TRUE(save(s, table.id,
                         text_field("field_" + std::to_string(i), "L" + std::to_string(i)), i));
    }
    EXPECT_EQ(save(s, table.id, text_field("field_more", "More")).error(),
              StorageError::invalid_value("table field limit"));
    // A full table still accepts changes to the fields it has.
    auto changed = table.fields[0];
    changed.label = "Renamed";
    EXPECT_TRUE(save(s, table.id, changed).has_value());

    EncryptedStore e;
    auto wide = make_table(e.store());
    // Sixty enrichment fields and the first text field make 61, far below 120, so the refusal that
    // follows comes from the separate enrichment limit.
    for (int i = 0; i < 60; ++i) {
        ASSERT_TRUE(save(e, wide.id, enrichment_field("field_e" + std::to_string(i)), i + 1));
    }
    EXPECT_EQ(save(e, wide.id, enrichment_field("field_e60")).error(),
              StorageError::invalid_value("table enrichment field limit"));
    // Turning the existing text field into an enrichment adds no row but would be the 61st of its
    // kind, so changes of type have to be counted too.
    auto turned = enrichment_field(wide.fields[0].id);
    turned.key = wide.fields[0].key;
    EXPECT_EQ(save(e, wide.id, turned).error(),
              StorageError::invalid_value("table enrichment field limit"));
    EXPECT_TRUE(save(e, wide.id, text_field("field_plain", "Plain"), 61).has_value());
}

TEST(Fields, ANewEnrichmentFieldJoinsTheActiveGrant) {
    EncryptedStore s;
    auto table = make_table(s.store());
    auto grant = [&](const char* state) {
        // Removing the previous grant leaves a single row, so the queries below need no WHERE
        // clause. The grant lists field_gone, which the table does not have.
        exec(s.db(), "DELETE FROM table_auto_run_grants");
        exec(s.db(),
             "INSERT INTO table_auto_run_grants (table_id, workspace_id, grant_id, "
             "generation, "
             "view_id, field_ids_json, max_rows_per_batch, max_credits_per_batch, "
             "max_rows_per_day, "
             "max_credits_per_day, expires_at_utc_ms, state, view_filter_hash, "
             "field_config_hashes_json, enabled_by, enabled_at_utc_ms) VALUES ('" +
                 table.id + "', '" + s.store().workspace_id() + "', 'g', 1, '" +
                 default_view_id(table.id) + "', '[\"field_gone\"]', 10, 10, 10, 10, 1, '" + state +
                 "', '" + std::string(64, 'a') + "', '{\"field_gone\":\"h\"}', 'local', 1)");
    };
    grant("active");
    auto field = enrichment_field("field_new");
    ASSERT_TRUE(save(s, table.id, field, 1).has_value());
    // Joining also tidies the list: field_new is added, and field_gone disappears from both the
    // ids and the hashes.
    EXPECT_EQ(one(s.db(), "SELECT field_ids_json FROM table_auto_run_grants"), "[\"field_new\"]");
    EXPECT_EQ(
        one(s.db(), "SELECT field_config_hashes_json FROM table_auto_run_grants"),
        "{\"field_new\":\"" + field_config_hash(field.field_type.enrichment_config()) + "\"}");
    grant("disabled");
    ASSERT_TRUE(save(s, table.id, enrichment_field("field_other"), 2).has_value());
    // A disabled grant is left exactly as it was, even with its outdated id.
    EXPECT_EQ(one(s.db(), "SELECT field_ids_json FROM table_auto_run_grants"), "[\"field_gone\"]");
    EXPECT_EQ(field_config_hash(field.field_type.enrichment_config()).size(), 64u);
}

TEST(Fields, WebSearchOfTwoProvidersNeedsASynchronisedWorkspace) {
    EncryptedStore s;
    struct Case {
        const char* name;
        const char* provider;
        std::optional<model::InputBinding> web_search;
        bool needs_sync;
    };
    namespace json = platform::json;
    // For the two providers concerned, web search counts as off when the input is absent, false,
    // or the text "false" in any case with blanks around it. Other text counts as on, so even "no"
    // needs syncing.
    std::vector<Case> cases = {
        {"other provider", "clearbit", model::InputBinding::value(json::Value::boolean(true)),
         false},
        {"absent", "openai", std::nullopt, false},
        {"false", "openai", model::InputBinding::value(json::Value::boolean(false)), false},
        {"FALSE text with blanks", "anthropic",
         model::InputBinding::value(json::Value::string(" FALSE ")), false},
        {"no", "openai", model::InputBinding::value(json::Value::string("no")), true},
        {"true", "anthropic", model::InputBinding::value(json::Value::boolean(true)), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model::EnrichmentConfig config;
        config.provider_id = c.provider;
        if (c.web_search) config.input_map.emplace("web_search", *c.web_search);
        auto result = check_web_search_cloud_only(s.store(), config);
        if (c.needs_sync) {
            EXPECT_EQ(result.error(), StorageError::invalid_value("web search cloud only"));
        } else {
            EXPECT_TRUE(result.has_value());
        }
    }
    // The configuration refused above as "true" passes once the workspace has a syncing mode, here
    // shown with the other provider.
    exec(s.db(), "INSERT INTO sync_workspace_state (workspace_id, data_mode) VALUES ('" +
                     s.store().workspace_id() + "', 'local_cache')");
    model::EnrichmentConfig config;
    config.provider_id = "openai";
    config.input_map.emplace("web_search", model::InputBinding::value(json::Value::boolean(true)));
    EXPECT_TRUE(check_web_search_cloud_only(s.store(), config).has_value());
}

}  // namespace
}  // namespace zevadev::storage
