// Table methods between two tables of one workspace: lookups, sends, their inputs, and the one
// transaction a run writes.

#include "zevadev/storage/tables/table_methods.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "table_store_fixture.hpp"
#include "zevadev/model/enrichment_config.hpp"
#include "zevadev/model/fingerprint.hpp"
#include "zevadev/platform/crypto.hpp"
#include "zevadev/storage/tables/fields.hpp"
#include "zevadev/storage/tables/row_commands.hpp"
#include "zevadev/storage/tables/table_send.hpp"

namespace zevadev::storage {
namespace {

using model::CellValue;
using model::Field;
using model::FieldType;
using model::InputBinding;
using model::InputMap;
using model::StorageError;
using testing::EncryptedStore;
using testing::one;
using testing::rows;
namespace json = platform::json;

json::Value parsed(std::string_view text) { return json::parse(text).value(); }
InputBinding literal(std::string_view json_text) { return InputBinding::value(parsed(json_text)); }

// The built-in provider's three table methods, and one pair the lists leave out.
class TableMethodCatalog final : public CatalogView {
public:
    bool built_in_installed() const override { return true; }
    bool provider_listed(std::string_view provider) const override { return provider == "zevadev"; }
    bool method_backs_column(std::string_view, std::string_view) const override { return true; }
    CatalogGate built_in_method_gate(std::string_view provider,
                                     std::string_view method) const override {
        if (provider != "zevadev") return CatalogGate::not_built_in;
        return method == "find_rows" || method == "send_row" || method == "send_list" ||
                       method == "unlabelled"
                   ? CatalogGate::table_method
                   : CatalogGate::restricted;
    }
    std::optional<CatalogMethodShape> method_shape(std::string_view, std::string_view) const override {
        return std::nullopt;
    }
    std::optional<std::string> input_key_alias(std::string_view, std::string_view,
                                               std::string_view) const override {
        return std::nullopt;
    }
    std::optional<CatalogMethodEntry> find_method(std::string_view provider,
                                                  std::string_view method) const override {
        if (provider != "zevadev") return std::nullopt;
        if (method == "find_rows") {
            return CatalogMethodEntry{"zevadev", "find_rows", "Find rows in table",
                                      {"found", "count", "matches"}, {"/count", "/found"}};
        }
        const std::vector<std::string> outputs = {"status", "target_table_id", "sent", "created",
                                                  "updated", "unchanged", "skipped", "record_ids"};
        if (method == "send_row") {
            return CatalogMethodEntry{"zevadev", "send_row", "Send row to table", outputs, {}};
        }
        if (method == "send_list") {
            return CatalogMethodEntry{"zevadev", "send_list", "Send list to table", outputs, {}};
        }
        return std::nullopt;
    }
};

class TableMethods : public ::testing::Test {
protected:
    void SetUp() override {
        model::EnrichmentConfig none;
        none.provider_id = "zevadev";
        none.method_id = "find_rows";
        source = testing::make_table(
            s.store(), "People",
            {Field{"field_name", "person", "Person", FieldType::text()},
             Field{"field_site", "site", "Site", FieldType::text()},
             Field{"field_people", "people", "People", FieldType::json()},
             Field{"field_fx", "fx", "Method", FieldType::enrichment(none)}});
        target = testing::make_table(s.store(), "Companies",
                                     {Field{"field_url", "url", "Url", FieldType::url()},
                                      Field{"field_title", "title", "Title", FieldType::text()},
                                      Field{"field_size", "size", "Size", FieldType::number()}});
        install_catalog_view(&catalog);
    }
    void TearDown() override { install_catalog_view(nullptr); }

    void configure(std::string method, InputMap inputs, std::string provider = "zevadev") {
        model::EnrichmentConfig config;
        config.provider_id = std::move(provider);
        config.method_id = std::move(method);
        config.input_map = std::move(inputs);
        testing::exec(s.db(), "UPDATE local_fields SET field_type_json = '" +
                                  field_type_json_text(FieldType::enrichment(config)) +
                                  "' WHERE id = 'field_fx'");
    }
    std::string add(const TableDefinition& table,
                    std::vector<std::pair<std::string, CellValue>> cells) {
        return add_row(s.store(), table.id, cells).value();
    }
    std::string cell(const std::string& record_id, const std::string& field_id) {
        return one(s.db(), "SELECT fields ->> '$." + field_id +
                               "' FROM local_record_data WHERE record_id = '" + record_id + "'");
    }
    InputMap find_inputs() {
        return {{"value", InputBinding::field_id("field_site")},
                {"target_table", literal("\"" + target.id + "\"")},
                {"target_field", literal("\"field_url\"")},
                {"return_fields", literal(R"(["field_title"])")}};
    }
    InputMap send_inputs(std::string extra_mapping = "") {
        return {{"target_table", literal("\"" + target.id + "\"")},
                {"mapping", literal(R"([{"from":"field_name","to_field_id":"field_title"},)"
                                    R"({"from":"field_site","to_field_id":"field_url"})" +
                                    extra_mapping + "]")}};
    }
    InputMap list_inputs(std::string item_key = R"(["email"])") {
        return {{"target_table", literal("\"" + target.id + "\"")},
                {"list", InputBinding::json_path("field_people", "people")},
                {"item_key", literal(item_key)},
                {"mapping", literal(R"([{"from":"name","to_field_id":"field_title"},)"
                                    R"({"from":"size","to_field_id":"field_size"}])")}};
    }
    std::string count(const std::string& sql) { return one(s.db(), "SELECT count(*) FROM " + sql); }
    std::string target_rows() { return count("local_records WHERE table_id = '" + target.id + "'"); }

    EncryptedStore s;
    TableMethodCatalog catalog;
    TableDefinition source;
    TableDefinition target;
};

TEST_F(TableMethods, FindRowsKeepsOneEnvelopePerRecordUnderOneCommit) {
    add(target, {{"field_url", CellValue::text("https://www.acme.com/")},
                 {"field_title", CellValue::text("Acme")}});
    add(target, {{"field_url", CellValue::text("acme.com")}});
    const std::string hit = add(source, {{"field_site", CellValue::text("acme.com")}});
    const std::string miss = add(source, {{"field_site", CellValue::text("nothing.org")}});
    const std::string blank = add(source, {{"field_name", CellValue::text("no site")}});
    configure("find_rows", find_inputs());

    auto got = run_table_method(s.store(), source.id, "field_fx", {hit, miss, blank, "rec_gone"});
    ASSERT_TRUE(got) << got.error();
    EXPECT_TRUE(got->targets.empty());
    EXPECT_EQ(got->records, 4u);
    ASSERT_TRUE(got->commit_id);

    auto found = parsed(cell(hit, "field_fx"));
    EXPECT_EQ(found.find("count")->as_u64(), 2u);
    EXPECT_EQ(found.find("http_status")->as_u64(), 200u);
    ASSERT_EQ(found.find("matches")->items().size(), 2u);
    EXPECT_EQ(json::to_compact(*found.find("_zevadev_result")),
              R"({"outcome":"found","value":true})");
    std::multiset<std::string> returned;
    for (const auto& match : found.find("matches")->items()) {
        returned.insert(json::to_compact(*match.find("fields")));
    }
    EXPECT_EQ(returned, (std::multiset<std::string>{"{}", R"({"field_title":"Acme"})"}));
    EXPECT_EQ(cell(miss, "field_fx"),
              R"({"found":false,"count":0,"matches":[],"http_status":200,)"
              R"("_zevadev_outcome":"found","_zevadev_result":{"outcome":"found","value":false}})");
    EXPECT_NE(cell(blank, "field_fx"), "NULL");  // an empty value is answered too

    const std::string where = " WHERE id = '" + *got->commit_id + "'";
    EXPECT_EQ(rows(s.db(), "SELECT message, json_extract(kind_json, '$') FROM commits" + where),
              (std::vector<std::vector<std::string>>{{"Find rows in table", "provider_results_applied"}}));
    EXPECT_EQ(one(s.db(), "SELECT json_extract(summary_json, '$.rows_updated') || '/' || "
                          "json_extract(summary_json, '$.cells_updated') FROM commits" + where),
              "4/4");
    EXPECT_EQ(one(s.db(), "SELECT redacted_metadata_json FROM audit_events WHERE commit_id = '" +
                              *got->commit_id + "'"),
              R"({"provider_id":"zevadev","method_id":"find_rows","rows":4,)"
              R"("target_table_id":null,"created":null,"updated":null,"unchanged":null})");
}

TEST_F(TableMethods, FindRowsInItsOwnTableCountsTheRecordItself) {
    const std::string a = add(source, {{"field_site", CellValue::text("https://www.acme.com/")}});
    const std::string b = add(source, {{"field_site", CellValue::text("acme.com")}});
    InputMap inputs = find_inputs();
    inputs["target_table"] = literal("\"" + source.id + "\"");
    inputs["target_field"] = literal("\"field_site\"");
    inputs.erase("return_fields");
    configure("find_rows", inputs);
    ASSERT_TRUE(run_table_method(s.store(), source.id, "field_fx", {a, b}));
    for (const auto& id : {a, b}) {
        auto answer = parsed(cell(id, "field_fx"));
        EXPECT_EQ(answer.find("count")->as_u64(), 2u);
        std::set<std::string> matched;
        for (const auto& m : answer.find("matches")->items()) {
            matched.insert(m.find("record_id")->as_string());
        }
        EXPECT_TRUE(matched.contains(id));
    }
}

TEST_F(TableMethods, RefusalsWriteNothing) {
    const std::string rec = add(source, {{"field_name", CellValue::text("Ann")}});
    struct Case {
        const char* name;
        std::string method;
        InputMap inputs;
        std::string field = "field_fx";
        std::size_t ids = 1;
        StorageError error;
    };
    InputMap value_literal = find_inputs();
    value_literal["value"] = literal("\"acme.com\"");
    InputMap limit_zero = find_inputs();
    limit_zero["limit"] = literal("0");
    InputMap overwrite = send_inputs();
    overwrite["overwrite"] = literal("\"always\"");
    InputMap match = send_inputs();
    match["match_field"] = literal("\"field_size\"");
    InputMap bad_target = send_inputs();
    bad_target["mapping"] = literal(R"([{"from":"field_name","to_field_id":"field_missing"}])");
    InputMap bad_from = send_inputs();
    bad_from["mapping"] = literal(R"([{"from":"field_missing","to_field_id":"field_title"}])");
    InputMap no_list = list_inputs();
    no_list["list"] = literal("[]");
    InputMap blank_path = list_inputs(R"(["  "])");
    InputMap bad_path = list_inputs(R"(["a..b"])");
    InputMap other_table = send_inputs();
    other_table["target_table"] = literal("\"table_elsewhere\"");
    const std::vector<Case> cases = {
        {"not an enrichment field", "find_rows", find_inputs(), "field_name", 1,
         StorageError::invalid_value("field")},
        {"pair not listed", "people_search", find_inputs(), "field_fx", 1,
         StorageError::invalid_value("field")},
        {"listed without an entry", "unlabelled", find_inputs(), "field_fx", 1,
         StorageError::invalid_value("integration method")},
        {"too many records", "find_rows", find_inputs(), "field_fx", 100'001,
         StorageError::invalid_value("record count")},
        {"value as a literal", "find_rows", value_literal, "field_fx", 1,
         StorageError::invalid_value("inputs.value")},
        {"limit 0", "find_rows", limit_zero, "field_fx", 1, StorageError::invalid_value("inputs.limit")},
        {"overwrite always", "send_row", overwrite, "field_fx", 1,
         StorageError::invalid_value("inputs.overwrite")},
        {"match field not mapped", "send_row", match, "field_fx", 1,
         StorageError::invalid_value("inputs.match_field")},
        {"unknown target field", "send_row", bad_target, "field_fx", 1,
         StorageError::invalid_value("inputs.mapping")},
        {"unknown source field", "send_row", bad_from, "field_fx", 1,
         StorageError::invalid_value("inputs.mapping")},
        {"list as a literal", "send_list", no_list, "field_fx", 1,
         StorageError::invalid_value("inputs.list")},
        {"blank item key", "send_list", blank_path, "field_fx", 1,
         StorageError::invalid_value("inputs.path")},
        {"malformed item key", "send_list", bad_path, "field_fx", 1,
         StorageError::invalid_value("inputs.path")},
        {"target of no workspace", "send_row", other_table, "field_fx", 1,
         StorageError::invalid_value("table")},
    };
    const std::string commits = count("commits");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        configure(c.method, c.inputs);
        auto got = run_table_method(s.store(), source.id, c.field,
                                    std::vector<std::string>(c.ids, rec));
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), c.error);
        EXPECT_EQ(count("commits"), commits);
        EXPECT_EQ(cell(rec, "field_fx"), "NULL");
    }
    EXPECT_EQ(run_table_method(s.store(), "table_elsewhere", "field_fx", {rec}).error(),
              StorageError::invalid_value("table"));

    // No records: nothing to write, and a send still names its target.
    configure("send_row", send_inputs());
    auto empty = run_table_method(s.store(), source.id, "field_fx", {});
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_FALSE(empty->commit_id);
    EXPECT_EQ(empty->targets, (std::vector<TargetTableSummary>{{target.id, 0, 0, 0}}));
    EXPECT_EQ(count("commits"), commits);
}

TEST_F(TableMethods, SendRowCreatesThenUpdatesTheLinkedRow) {
    add(target, {{"field_title", CellValue::text("Existing")}});
    const std::string ann = add(source, {{"field_name", CellValue::text("Ann")},
                                         {"field_site", CellValue::text("ann.io")}});
    const std::string bob = add(source, {{"field_name", CellValue::text("Bob")}});
    configure("send_row", send_inputs());

    auto first = run_table_method(s.store(), source.id, "field_fx", {ann, bob});
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->targets, (std::vector<TargetTableSummary>{{target.id, 2, 0, 0}}));
    EXPECT_EQ(rows(s.db(), "SELECT position, fields ->> '$.field_title', fields ->> "
                           "'$.field_url' FROM local_records JOIN local_record_data ON "
                           "record_id = id WHERE local_records.table_id = '" + target.id +
                           "' ORDER BY position"),
              (std::vector<std::vector<std::string>>{{"0", "Existing", "NULL"},
                                                     {"1", "Ann", "ann.io"},
                                                     {"2", "Bob", "NULL"}}));
    auto answer = parsed(cell(ann, "field_fx"));
    EXPECT_EQ(answer.find("status")->as_string(), "created");
    EXPECT_EQ(answer.find("sent")->as_u64(), 1u);
    const std::string ann_row = answer.find("record_ids")->items()[0].as_string();
    EXPECT_EQ(one(s.db(), "SELECT json_extract(summary_json, '$.rows_added') FROM commits WHERE "
                          "id = '" + *first->commit_id + "'"),
              "2");
    EXPECT_EQ(one(s.db(), "SELECT json_extract(scope_json, '$.table_ids[1]') FROM commits WHERE "
                          "id = '" + *first->commit_id + "'"),
              target.id);

    // Unchanged sources: nothing new, every row unchanged.
    auto again = run_table_method(s.store(), source.id, "field_fx", {ann, bob});
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->targets, (std::vector<TargetTableSummary>{{target.id, 0, 0, 2}}));
    EXPECT_EQ(parsed(cell(ann, "field_fx")).find("status")->as_string(), "unchanged");

    // An edit updates the row the record wrote.
    testing::exec(s.db(), "INSERT INTO local_search_write_owner VALUES (1);"
                          "UPDATE local_record_data SET fields = json_set(fields, "
                          "'$.field_name', 'Annie') WHERE record_id = '" + ann + "';"
                          "DELETE FROM local_search_write_owner");
    auto edited = run_table_method(s.store(), source.id, "field_fx", {ann});
    ASSERT_TRUE(edited) << edited.error();
    EXPECT_EQ(edited->targets, (std::vector<TargetTableSummary>{{target.id, 0, 1, 0}}));
    EXPECT_EQ(cell(ann_row, "field_title"), "Annie");

    // A deleted target row takes its links along; the next run writes a new row and links it.
    testing::exec(s.db(), "DELETE FROM local_records WHERE id = '" + ann_row + "'");
    EXPECT_EQ(count("table_row_links WHERE source_record_id = '" + ann + "'"), "0");
    auto resent = run_table_method(s.store(), source.id, "field_fx", {ann});
    ASSERT_TRUE(resent) << resent.error();
    EXPECT_EQ(resent->targets, (std::vector<TargetTableSummary>{{target.id, 1, 0, 0}}));
    const std::string new_row = parsed(cell(ann, "field_fx")).find("record_ids")->items()[0].as_string();
    EXPECT_NE(new_row, ann_row);
    EXPECT_EQ(one(s.db(), "SELECT target_record_id FROM table_row_links WHERE source_record_id = '" +
                              ann + "'"),
              new_row);
}

TEST_F(TableMethods, ALinkedRowWithItsMappedCellsClearedIsUpdatedInPlace) {
    const std::string bob = add(source, {{"field_name", CellValue::text("Bob")}});
    configure("send_row", send_inputs());
    auto first = run_table_method(s.store(), source.id, "field_fx", {bob});
    ASSERT_TRUE(first) << first.error();
    const std::string bob_row =
        parsed(cell(bob, "field_fx")).find("record_ids")->items()[0].as_string();
    EXPECT_EQ(one(s.db(), "SELECT item_key FROM table_row_links WHERE source_record_id = '" + bob +
                              "'"),
              "");

    // The row still exists but holds none of the mapped fields.
    testing::exec(s.db(), "INSERT INTO local_search_write_owner VALUES (1);"
                          "UPDATE local_record_data SET fields = json_remove(fields, "
                          "'$.field_title', '$.field_url') WHERE record_id = '" + bob_row + "';"
                          "DELETE FROM local_search_write_owner");
    auto again = run_table_method(s.store(), source.id, "field_fx", {bob});
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->targets, (std::vector<TargetTableSummary>{{target.id, 0, 1, 0}}));
    EXPECT_EQ(count("local_records WHERE table_id = '" + target.id + "'"), "1");
    EXPECT_EQ(cell(bob_row, "field_title"), "Bob");
}

TEST_F(TableMethods, ARetargetedColumnMovesItsLinksAndKeepsTheirFirstTime) {
    const std::string ann = add(source, {{"field_name", CellValue::text("Ann")}});
    configure("send_row", send_inputs());
    ASSERT_TRUE(run_table_method(s.store(), source.id, "field_fx", {ann}));
    testing::exec(s.db(), "UPDATE table_row_links SET created_at_utc_ms = 7");
    auto other = testing::make_table(s.store(), "Other",
                                     {Field{"field_o_title", "title", "Title", FieldType::text()}});
    InputMap inputs = send_inputs();
    inputs["target_table"] = literal("\"" + other.id + "\"");
    inputs["mapping"] = literal(R"([{"from":"field_name","to_field_id":"field_o_title"}])");
    configure("send_row", inputs);
    auto moved = run_table_method(s.store(), source.id, "field_fx", {ann});
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(moved->targets, (std::vector<TargetTableSummary>{{other.id, 1, 0, 0}}));
    EXPECT_EQ(rows(s.db(), "SELECT target_table_id, created_at_utc_ms FROM table_row_links"),
              (std::vector<std::vector<std::string>>{{other.id, "7"}}));
}

TEST_F(TableMethods, MatchFieldAndOverwriteModes) {
    const std::string acme = add(target, {{"field_url", CellValue::text("https://www.acme.com/")},
                                          {"field_title", CellValue::text("Old")}});
    const std::string empty = add(target, {{"field_url", CellValue::text("beta.io")}});
    const std::string a = add(source, {{"field_name", CellValue::text("New")},
                                       {"field_site", CellValue::text("acme.com")}});
    const std::string b = add(source, {{"field_name", CellValue::text("Beta")},
                                       {"field_site", CellValue::text("https://beta.io")}});
    struct Case {
        const char* mode;
        std::string acme_title;
    };
    for (const Case& c : {Case{"fill_empty", "Old"}, Case{"supplied", "New"}}) {
        SCOPED_TRACE(c.mode);
        testing::exec(s.db(), "DELETE FROM table_row_links");
        InputMap inputs = send_inputs();
        inputs["match_field"] = literal("\"field_url\"");
        inputs["overwrite"] = literal(std::string("\"") + c.mode + "\"");
        configure("send_row", inputs);
        auto got = run_table_method(s.store(), source.id, "field_fx", {a, b});
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(target_rows(), "2");  // both found by match key, none added
        EXPECT_EQ(cell(acme, "field_title"), c.acme_title);
        EXPECT_EQ(cell(empty, "field_title"), "Beta");
    }
}

TEST_F(TableMethods, ItemsOfOneRunWithTheSameMatchValueWriteOneRow) {
    const std::string a = add(source, {{"field_site", CellValue::text("gamma.io")}});
    const std::string b = add(source, {{"field_name", CellValue::text("Gamma")},
                                       {"field_site", CellValue::text("https://www.gamma.io/")}});
    InputMap inputs = send_inputs();
    inputs["match_field"] = literal("\"field_url\"");
    configure("send_row", inputs);
    auto got = run_table_method(s.store(), source.id, "field_fx", {a, b});
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->targets, (std::vector<TargetTableSummary>{{target.id, 1, 1, 0}}));
    EXPECT_EQ(target_rows(), "1");
    const std::string row = parsed(cell(a, "field_fx")).find("record_ids")->items()[0].as_string();
    EXPECT_EQ(parsed(cell(b, "field_fx")).find("record_ids")->items()[0].as_string(), row);
    EXPECT_EQ(cell(row, "field_title"), "Gamma");
    EXPECT_EQ(count("table_row_links WHERE target_record_id = '" + row + "'"), "2");
}

TEST_F(TableMethods, SendListItemsKeysAndLimits) {
    std::string people = R"({"people":[)";
    for (int i = 0; i < 150; ++i) {
        if (i) people += ",";
        people += R"({"email":"p)" + std::to_string(i) + R"(@x.io","name":"P)" +
                  std::to_string(i) + R"(","size":)" + std::to_string(i) + "}";
    }
    people += "]}";
    const std::string many = add(source, {{"field_people", CellValue::json(people)}});
    const std::string long_key(600, 'k');
    const std::string odd = add(
        source, {{"field_people",
                  CellValue::json(R"({"people":[{"email":"same","name":"A"},{"email":"same",)"
                                  R"("name":"B"},{"name":"no key"},{"email":")" + long_key +
                                  R"(","name":"long"}]})")}});
    configure("send_list", list_inputs());

    auto got = run_table_method(s.store(), source.id, "field_fx", {many, odd});
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->targets, (std::vector<TargetTableSummary>{{target.id, 103, 0, 0}}));
    auto answer = parsed(cell(many, "field_fx"));
    EXPECT_EQ(answer.find("created")->as_u64(), 100u);
    EXPECT_EQ(answer.find("skipped")->as_u64(), 50u);
    EXPECT_EQ(parsed(cell(odd, "field_fx")).find("skipped")->as_u64(), 1u);  // the second "same"
    auto keys = rows(s.db(), "SELECT item_key FROM table_row_links WHERE source_record_id = '" +
                                 odd + "' ORDER BY item_key");
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[0][0], "#2");
    EXPECT_EQ(keys[1][0], "same");
    EXPECT_EQ(keys[2][0], "sha256:" + model::hex_lower(platform::sha256(platform::as_bytes(long_key))));
    EXPECT_EQ(one(s.db(), "SELECT max(position) FROM local_records WHERE table_id = '" + target.id +
                              "'"),
              "102");
    EXPECT_EQ(one(s.db(), "SELECT fields ->> '$.field_size' FROM local_record_data WHERE "
                          "json_extract(fields, '$.field_title') = 'P42'"),
              "42.0");

    // The same lists again: every item finds its row by its key.
    auto again = run_table_method(s.store(), source.id, "field_fx", {many, odd});
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->targets, (std::vector<TargetTableSummary>{{target.id, 0, 0, 103}}));
}

TEST_F(TableMethods, RowCapCountsTheNewRows) {
    const std::string a = add(source, {{"field_name", CellValue::text("A")}});
    const std::string b = add(source, {{"field_name", CellValue::text("B")}});
    configure("send_row", send_inputs());
    testing::exec(s.db(), "UPDATE local_table_stats SET record_count = 1999999 WHERE table_id = '" +
                              target.id + "'");
    EXPECT_EQ(run_table_method(s.store(), source.id, "field_fx", {a, b}).error(),
              StorageError::invalid_value("target row cap"));
    EXPECT_EQ(target_rows(), "0");
    EXPECT_TRUE(run_table_method(s.store(), source.id, "field_fx", {a}));
    EXPECT_EQ(target_rows(), "1");
}

TEST_F(TableMethods, AFailureAfterTheCellWritesLeavesNothingBehind) {
    std::vector<std::string> ids;
    for (const char* name : {"A", "B", "C"}) {
        ids.push_back(add(source, {{"field_name", CellValue::text(name)}}));
    }
    testing::enable_sync(s.db());
    configure("send_row", send_inputs());
    // The result cells are written with the record triggers off, so the fault comes with the
    // commit row that follows them in the same transaction.
    testing::exec(s.db(), "CREATE TRIGGER fail_third BEFORE INSERT ON commits BEGIN "
                          "SELECT RAISE(ABORT, 'no'); END");
    const std::string commits = count("commits");
    EXPECT_FALSE(run_table_method(s.store(), source.id, "field_fx", ids));
    EXPECT_EQ(target_rows(), "0");
    EXPECT_EQ(count("table_row_links"), "0");
    EXPECT_EQ(count("commits"), commits);
    EXPECT_EQ(count("sync_outbox"), "0");
    EXPECT_EQ(cell(ids[0], "field_fx"), "NULL");

    // Without the fault the same run queues the target rows first, then the result cells.
    testing::exec(s.db(), "DROP TRIGGER fail_third");
    auto got = run_table_method(s.store(), source.id, "field_fx", ids);
    ASSERT_TRUE(got) << got.error();
    auto queued = rows(s.db(), "SELECT id, json_extract(payload_json, '$.table_id') FROM "
                               "sync_outbox WHERE local_commit_id = '" + *got->commit_id +
                               "' ORDER BY rowid");
    ASSERT_EQ(queued.size(), 6u);
    for (std::size_t i = 0; i < queued.size(); ++i) {
        EXPECT_EQ(queued[i][0], *got->commit_id + "_op" + std::to_string(i));
        EXPECT_EQ(queued[i][1], i < 3 ? target.id : source.id);
    }
}

TEST(TableMethodInputs, FindRowsReader) {
    struct Case {
        const char* name;
        InputMap inputs;
        std::optional<StorageError> error;
        std::uint32_t limit = 10;
    };
    const InputMap base = {{"value", InputBinding::field_id("f")},
                           {"target_table", literal("\"t\"")},
                           {"target_field", literal("\"g\"")}};
    auto with = [&](std::string key, InputBinding binding) {
        InputMap m = base;
        m[key] = std::move(binding);
        return m;
    };
    auto without = [&](const std::string& key) {
        InputMap m = base;
        m.erase(key);
        return m;
    };
    const std::vector<Case> cases = {
        {"defaults", base, std::nullopt, 10},
        {"limit 3", with("limit", literal("3")), std::nullopt, 3},
        {"limit from a field", with("limit", InputBinding::field_id("f")), std::nullopt, 10},
        {"limit 1.5", with("limit", literal("1.5")), StorageError::invalid_value("inputs.limit")},
        {"limit -1", with("limit", literal("-1")), StorageError::invalid_value("inputs.limit")},
        {"limit text", with("limit", literal("\"3\"")), StorageError::invalid_value("inputs.limit")},
        {"value path", with("value", InputBinding::json_path("f", "/a")),
         StorageError::invalid_value("inputs.value")},
        {"no value", without("value"), StorageError::invalid_value("inputs.value")},
        {"blank table", with("target_table", literal("\"  \"")),
         StorageError::invalid_value("inputs.target_table")},
        {"table from a field", with("target_table", InputBinding::field_id("f")),
         StorageError::invalid_value("inputs.target_table")},
        {"no target field", without("target_field"),
         StorageError::invalid_value("inputs.target_field")},
        {"return fields of numbers", with("return_fields", literal("[1]")),
         StorageError::invalid_value("inputs.return_fields")},
        {"return fields from a field", with("return_fields", InputBinding::field_id("f")),
         std::nullopt, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = read_find_rows_inputs(c.inputs);
        if (c.error) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), *c.error);
            continue;
        }
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(got->lookup.limit, c.limit);
        EXPECT_EQ(got->value_field_id, "f");
    }
    auto limit = read_find_rows_inputs(with("limit", literal("99999999999")));
    ASSERT_TRUE(limit);  // out of range: the lookup refuses it
    EXPECT_GT(limit->lookup.limit, kMaxFindRowsLimit);
}

TEST(TableMethodInputs, SendReaderNormalisesPaths) {
    const InputMap list = {
        {"target_table", literal("\"t\"")},
        {"list", InputBinding::json_path("f", "data.people")},
        {"item_key", literal(R"(["/email", "links.linkedin"])")},
        {"mapping", literal(R"([{"from":"company.name","to_field_id":"g"}])")},
        {"overwrite", literal("\"fill_empty\"")},
        {"match_field", literal("\"g\"")}};
    auto got = read_write_back_inputs("send_list", list);
    ASSERT_TRUE(got) << got.error();
    EXPECT_TRUE(got->list);
    EXPECT_EQ(got->list_field_id, "f");
    EXPECT_EQ(got->list_path, "/data/people");
    EXPECT_EQ(got->item_key_paths, (std::vector<std::string>{"/email", "/links/linkedin"}));
    EXPECT_EQ(got->mapping, (std::vector<SendMapping>{{"/company/name", "g"}}));
    EXPECT_EQ(got->overwrite, OverwriteMode::fill_empty);
    EXPECT_EQ(got->match_field, "g");

    // send_row reads neither list nor item keys and keeps field ids as they are.
    auto row = read_write_back_inputs("send_row", list);
    ASSERT_TRUE(row);
    EXPECT_FALSE(row->list);
    EXPECT_EQ(row->mapping, (std::vector<SendMapping>{{"company.name", "g"}}));

    InputMap too_many = list;
    std::string entries = "[";
    for (int i = 0; i < 257; ++i) entries += std::string(i ? "," : "") + R"({"from":"a","to_field_id":"g"})";
    too_many["mapping"] = literal(entries + "]");
    EXPECT_EQ(read_write_back_inputs("send_row", too_many).error(),
              StorageError::invalid_value("inputs.mapping"));
    InputMap no_keys = list;
    no_keys.erase("item_key");
    EXPECT_EQ(read_write_back_inputs("send_list", no_keys).error(),
              StorageError::invalid_value("inputs.item_key"));
    InputMap blank_list_path = list;
    blank_list_path["list"] = InputBinding::json_path("f", " ");
    EXPECT_EQ(read_write_back_inputs("send_list", blank_list_path).error(),
              StorageError::invalid_value("inputs.list"));
}

TEST(TableMethodValues, MappedValuesFitTheTargetField) {
    struct Case {
        const char* name;
        json::Value value;
        FieldType type;
        std::optional<CellValue> expected;
        bool fails = false;
    };
    const std::vector<Case> cases = {
        {"long integer to text", parsed("12345678901234567890"), FieldType::text(),
         CellValue::text("12345678901234567890")},
        {"number to number", parsed("2.5"), FieldType::number(), CellValue::number(2.5)},
        {"text number to number", parsed("\"7\""), FieldType::number(), CellValue::number(7)},
        {"object to json", parsed(R"({"a":1})"), FieldType::json(), CellValue::json(R"({"a":1})")},
        {"text to json", parsed("\"plain\""), FieldType::json(), CellValue::json("\"plain\"")},
        {"blank text", parsed("\"  \""), FieldType::text(), std::nullopt},
        {"null", parsed("null"), FieldType::text(), std::nullopt},
        {"word to number", parsed("\"many\""), FieldType::number(), std::nullopt, true},
        {"bare domain to url", parsed("\"acme.com\""), FieldType::url(),
         CellValue::text("acme.com")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = convert_mapping_value(c.value, Field{"g", "g", "G", c.type});
        if (c.fails) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), StorageError::invalid_value("inputs.mapping value"));
            continue;
        }
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(*got, c.expected) << (*got ? model::cell_value_to_plain_text(**got) : "none");
    }
    EXPECT_EQ(bounded_item_key(std::string(512, 'e')), std::string(512, 'e'));
    EXPECT_EQ(bounded_item_key(std::string(513, 'e')).size(), 7u + 64u);
    EXPECT_EQ(send_item_key_text(parsed("[]")), "");
    EXPECT_EQ(send_item_key_text(parsed("12")), "12");
}

}  // namespace
}  // namespace zevadev::storage
