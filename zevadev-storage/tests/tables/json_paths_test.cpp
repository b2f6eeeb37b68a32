// Paging one JSON path through a table's documents: checks, skips, cuts and the page budget.

#include "zevadev/storage/tables/json_paths.hpp"

#include <gtest/gtest.h>

#include <string>

#include "zevadev/model/text.hpp"
#include "zevadev/storage/catalog_view.hpp"
#include "zevadev/storage/tables/promote.hpp"

#include "table_store_fixture.hpp"

namespace zevadev::storage {
namespace {

using model::Field;
using model::FieldType;
using model::StorageError;
using testing::EncryptedStore;
namespace json = platform::json;

// Holds one table with a Json, an enrichment and a text field in a store of its own. Tests fill it
// through add_rows, whose row counter carries on between calls, and read it through page or
// extract_json_path_values.
class JsonPaths : public ::testing::Test {
protected:
    void SetUp() override {
        table = testing::make_table(
            s.store(), "Docs",
            {Field{"fj", "doc", "Doc", FieldType::json()},
             Field{"fe", "answer", "Answer", FieldType::enrichment(model::EnrichmentConfig{})},
             Field{"ft", "note", "Note", FieldType::text()}});
    }

    // Appends `n` records whose cell is `cell_sql` (an SQL expression over i, the row number from
    // 0); NULL leaves the cell out. Json and enrichment cells hold their documents as text.
    void add_rows(int n, std::string cell_sql, const std::string& field = "fj") {
        // The || operator yields text, so json_object stores the document as a string and not as a
        // nested object. NULL joined with anything stays NULL, which the CASE below relies on to
        // leave the cell out.
        cell_sql = "'' || (" + cell_sql + ")";
        const std::string from = std::to_string(next);
        // Both ends are inclusive: after five rows, add_rows(1, ...) runs from 5 to 5 and creates
        // rec_0005. With n below 1 the recursive query would still yield its first row.
        const std::string to = std::to_string(next + n - 1);
        next += n;
        // One script writes the records first and their cells second, under the same generated
        // ids. The write owner row is there only while local_record_data is written and is deleted
        // at the end, so the next add_rows call can insert it again.
        testing::exec(
            s.db(),
            "WITH RECURSIVE n(i) AS (SELECT " + from + " UNION ALL SELECT i + 1 FROM n WHERE i < " +
                to + ") INSERT INTO local_records (id, table_id, position, created_at_utc_ms, "
                "updated_at_utc_ms) SELECT printf('rec_%04d', i), '" + table.id +
                "', i, 1, 1 FROM n;"
                "INSERT INTO local_search_write_owner VALUES (1);"
                "WITH RECURSIVE n(i) AS (SELECT " + from +
                " UNION ALL SELECT i + 1 FROM n WHERE i < " + to +
                ") INSERT INTO local_record_data (record_id, table_id, fields, updated_at_utc_ms) "
                "SELECT printf('rec_%04d', i), '" + table.id +
                "', CASE WHEN (" + cell_sql + ") IS NULL THEN '{}' ELSE json_object('" + field +
                "', " + cell_sql + ") END, 1 FROM n;"
                "DELETE FROM local_search_write_owner;");
    }

    std::expected<JsonPathPage, StorageError> page(std::string_view path, std::int64_t limit,
                                                   std::uint64_t offset,
                                                   std::string_view field = "fj") {
        // The empty braces are a filter without conditions, so the rows of the table are paged
        // unfiltered.
        return extract_json_path_values(s.store(), table.id, field, path, {}, limit, offset);
    }

    EncryptedStore s;
    TableDefinition table;
    int next = 0;
};

TEST_F(JsonPaths, RefusesBadArgumentsInOrder) {
    struct Case {
        const char* name;
        std::string table;
        std::string field;
        std::string path;
        std::int64_t limit;
        std::uint64_t offset;
        StorageError error;
    };
    const std::string t = table.id;
    // Each case spoils one argument and keeps the others valid, so the error names that argument.
    // The last offset is 2 to the power 63, one more than a signed 64-bit integer can hold,
    // although the parameter type accepts it.
    const std::vector<Case> cases = {
        {"path without slash", t, "fj", "name", 50, 0, StorageError::invalid_value("json path")},
        {"path with ..", t, "fj", "/a/../b", 50, 0, StorageError::invalid_value("json path")},
        {"limit 0", t, "fj", "/a", 0, 0, StorageError::invalid_value("extract limit")},
        {"limit 201", t, "fj", "/a", 201, 0, StorageError::invalid_value("extract limit")},
        {"blank table", "  ", "fj", "/a", 50, 0, StorageError::empty_value("table")},
        {"blank field", t, " ", "/a", 50, 0, StorageError::empty_value("field")},
        {"unknown field", t, "nope", "/a", 50, 0, StorageError::invalid_value("field")},
        {"text field", t, "ft", "/a", 50, 0, StorageError::invalid_value("field type")},
        {"offset past int64", t, "fj", "/a", 50, (1ULL << 63),
         StorageError::invalid_value("offset")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = extract_json_path_values(s.store(), c.table, c.field, c.path, {}, c.limit,
                                            c.offset);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), c.error);
    }
    // The upper edge of the limit: 200 is accepted where 201 was refused above. The table has no
    // rows yet, and that is no error either.
    EXPECT_TRUE(page("/a", 200, 0));
}

TEST_F(JsonPaths, PagesSkipsAndCuts) {
    // Rows 0-4: a string at /a; 5: null at /a; 6: no /a; 7: not JSON; 8: no cell; 9: 301
    // characters; 10: an object of exactly 300 characters; 11: an object of 301.
    add_rows(5, "json_object('a', 'v' || i)");
    // A null at the path is a value and is returned; a document without the path is skipped. This
    // row and the next keep the two apart.
    add_rows(1, "'{\"a\":null}'");
    add_rows(1, "'{\"b\":1}'");
    add_rows(1, "'{not json'");
    add_rows(1, "NULL");
    add_rows(1, "json_object('a', printf('%.301c', 'é'))");
    // The text around the filler, {"k":""}, takes 8 characters, so 292 filler characters make
    // exactly 300 and the 293 of the next row make 301.
    add_rows(1, "json_object('a', json_object('k', printf('%.292c', 'x')))");
    add_rows(1, "json_object('a', json_object('k', printf('%.293c', 'x')))");

    auto got = page("/a", 50, 0);
    ASSERT_TRUE(got) << got.error();
    EXPECT_FALSE(got->more);
    // The offset moves on by the limit and not by the rows found: 0 + 50 gives 50 although the
    // table has 12 rows.
    EXPECT_EQ(got->next_offset, 50u);
    // Rows 6, 7 and 8 are skipped: no such path, text that is not JSON, no cell. Rows 9 and 11 are
    // cut. That leaves 12 - 3 = 9 values, cut ones included.
    EXPECT_EQ(got->skipped, 3);
    EXPECT_EQ(got->cut, 2);
    ASSERT_EQ(got->values.size(), 9u);
    EXPECT_EQ(got->values[0].first, "rec_0000");
    EXPECT_EQ(json::to_compact(got->values[4].second), "\"v4\"");
    EXPECT_TRUE(got->values[5].second.is_null());
    EXPECT_EQ(got->values[6].first, "rec_0009");
    // The limit counts code points: 300 of this two-byte letter take 600 bytes, so a limit in
    // bytes would keep only half of them.
    EXPECT_EQ(model::count_code_points(got->values[6].second.as_string()), 300u);
    EXPECT_TRUE(got->values[7].second.is_object());
    EXPECT_EQ(json::to_compact(got->values[7].second).size(), 300u);
    // An object past the limit can't be shortened and stay an object, so it comes back as a string
    // with the first 300 characters of its JSON text. The object of exactly 300 above stays an
    // object.
    ASSERT_TRUE(got->values[8].second.is_string());
    EXPECT_EQ(got->values[8].second.as_string().size(), 300u);

    // The window: more when a row lies beyond it, and the offset moves on by the limit.
    auto window = page("/a", 5, 0);
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->more);
    EXPECT_EQ(window->next_offset, 5u);
    // Rows 10 and 11 are all that is left from offset 10. Both have a value, so the page holds 2,
    // reports no more, and still gives 10 + 5 as the next offset.
    auto tail = page("/a", 5, 10);
    ASSERT_TRUE(tail);
    EXPECT_FALSE(tail->more);
    EXPECT_EQ(tail->next_offset, 15u);
    EXPECT_EQ(tail->values.size(), 2u);
}

TEST_F(JsonPaths, TheByteBudgetEndsThePageAtTheRowThatWouldPassIt) {
    // Each value is 302 bytes of JSON text plus an 8-byte id: 132 fit into 40,960 bytes.
    add_rows(200, "json_object('a', printf('%.300c', 'y'))");
    auto got = page("/a", 200, 0);
    ASSERT_TRUE(got);
    // Each row costs 302 + 8 = 310 bytes. 132 rows take 40,920 bytes, and a 133rd would make
    // 41,230, which is past the budget.
    EXPECT_EQ(got->values.size(), 132u);
    EXPECT_TRUE(got->more);
    // When the budget ends the page, the next offset is the first row not returned, 132, and not
    // offset plus limit. With 200 here the rows 132 to 199 would be lost to a caller that follows
    // the offset.
    EXPECT_EQ(got->next_offset, 132u);
    auto next_page = page("/a", 200, got->next_offset);
    ASSERT_TRUE(next_page);
    EXPECT_EQ(next_page->values.front().first, "rec_0132");
    EXPECT_FALSE(next_page->more);
    // The remaining 68 rows take 21,080 bytes and fit, so the limit decides again: 132 + 200 =
    // 332.
    EXPECT_EQ(next_page->next_offset, 332u);
}

TEST_F(JsonPaths, EnrichmentCellsAndFilters) {
    add_rows(3, "json_object('person', json_object('name', 'n' || i))", "fe");
    auto all = extract_json_path_values(s.store(), table.id, "fe", "/person/name", {}, 10, 0);
    ASSERT_TRUE(all) << all.error();
    EXPECT_EQ(all->values.size(), 3u);
    query::FilterSpec only_second;
    query::FilterValue n1;
    n1.v = query::FilterValue::Text{"n1"};
    // The condition has a JSON path of its own, so the filter compares the value inside the
    // enrichment document and not the whole cell. Of n0, n1 and n2 only the row with i = 1 passes.
    only_second.root.conditions.push_back(
        query::FilterCondition{"fe", query::FilterOperator::Is, n1, "/person/name"});
    auto got = extract_json_path_values(s.store(), table.id, "fe", "/person/name", only_second,
                                        10, 0);
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(got->values.size(), 1u);
    EXPECT_EQ(got->values[0].first, "rec_0001");
    EXPECT_EQ(got->values[0].second.as_string(), "n1");
}

TEST(JsonSource, ChoosesTheSourceField) {
    const std::vector<Field> fields = {
        Field{"f_json", "doc", "Doc", FieldType::json()},
        Field{"f_json2", "doc2", "Doc 2", FieldType::json()},
        Field{"f_enrich", "answer", "Answer", FieldType::enrichment(model::EnrichmentConfig{})},
        Field{"f_text", "note", "Note", FieldType::text()},
    };
    // Picks fields by index from the list above, so the cases can vary which types are present
    // while ids, labels and order stay the same.
    auto only = [&](std::initializer_list<std::size_t> keep) {
        std::vector<Field> out;
        for (auto i : keep) out.push_back(fields[i]);
        return out;
    };
    struct Case {
        const char* name;
        std::vector<Field> fields;
        std::optional<std::string> reference;
        std::optional<std::string> chosen;  // none: UnresolvedName
        std::string unresolved;
        std::vector<std::string> candidates;
    };
    // Without a reference a single Json field wins over an enrichment field, which is used only if
    // no Json field exists. Two Json fields are not decided by order: the call fails and offers
    // both labels. A given reference is matched against the whole list, whatever the type.
    const std::vector<Case> cases = {
        {"one enrichment and one json field", only({0, 2, 3}), std::nullopt, "f_json", "", {}},
        {"only an enrichment field", only({2, 3}), std::nullopt, "f_enrich", "", {}},
        {"two json fields", only({0, 1, 3}), std::nullopt, std::nullopt, "source_field_id",
         {"Doc", "Doc 2"}},
        {"no json field", only({3}), std::nullopt, std::nullopt, "source_field_id", {}},
        {"a reference by label, any type", fields, "note", "f_text", "", {}},
        {"a reference by id", fields, "f_json2", "f_json2", "", {}},
        {"a reference to nothing", fields, "Missing", std::nullopt, "Missing",
         {"Doc", "Doc 2", "Answer"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = resolve_json_source_field(c.fields, c.reference);
        if (c.chosen) {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ((*got)->id, *c.chosen);
        } else {
            ASSERT_FALSE(got);
            // The unresolved name is the reference as given, or source_field_id when there was
            // none. Candidates are the labels of Json and enrichment fields, so for "Missing" the
            // text field's "Note" is not among them.
            EXPECT_EQ(got.error(), StorageError::unresolved_name(c.unresolved, c.candidates));
        }
    }
}

TEST(JsonSource, SamplesAreTheRecordsHoldingJsonDocuments) {
    auto row = [](std::string id, std::optional<model::CellValue> cell) {
        model::RecordRow r;
        r.id = std::move(id);
        // Without a cell value the key "f" is left out of the map altogether, so r4 stands for a
        // record that has no entry for the field.
        if (cell) r.cells.emplace("f", std::move(*cell));
        return r;
    };
    const std::vector<model::RecordRow> rows = {
        row("r1", model::CellValue::json(R"({"a":1})")),
        row("r2", model::CellValue::text(R"({"a":2})")),  // plain text is no sample
        row("r3", model::CellValue::json("{broken")),
        row("r4", std::nullopt),
        row("r5", model::CellValue::json("[3]")),
    };
    auto samples = collect_json_samples(rows, "f");
    // Only r1 and r5 remain: the cell has to be of the Json kind and its text has to parse. A list
    // counts as a document just as an object does, and the order of the rows is kept.
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0].first, "r1");
    EXPECT_EQ(json::to_compact(samples[1].second), "[3]");
}

// One provider method declaring the outputs "/a" (a path) and "b", "zzz" (keys).
class DeclaringCatalog final : public CatalogView {
public:
    bool built_in_installed() const override { return true; }
    bool provider_listed(std::string_view) const override { return true; }
    bool method_backs_column(std::string_view, std::string_view) const override { return true; }
    CatalogGate built_in_method_gate(std::string_view, std::string_view) const override {
        return CatalogGate::not_built_in;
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
        if (provider != "prov" || method != "m") return std::nullopt;
        // "zzz" occurs in no row of the fixture, so it shows that a declared output is not offered
        // on its declaration alone.
        return CatalogMethodEntry{"prov", "m", "M", {"b", "zzz"}, {"/a"}};
    }
};

// Gives the Json field and the enrichment field the same documents, so any difference between
// their recommendations comes from the enrichment's method, prov and m, which the installed
// catalog knows.
class RecommendedColumns : public ::testing::Test {
protected:
    void SetUp() override {
        model::EnrichmentConfig config;
        config.provider_id = "prov";
        config.method_id = "m";
        table = testing::make_table(
            s.store(), "Docs",
            {Field{"fj", "doc", "Doc", FieldType::json()},
             Field{"fe", "answer", "Answer", FieldType::enrichment(config)},
             Field{"ft", "note", "TITLE", FieldType::text()}});
        // 50 rows: "a" in 25 of them, "b" in 24, the rest in all; objects, lists and the
        // application's own keys are not columns.
        // json_patch drops the members whose value is null.
        const std::string doc =
            "json_patch('{}', json_object('a', CASE WHEN i < 25 THEN i END, 'b', CASE WHEN i < 24 THEN i END, "
            "'company', json_object('name', 'C'), 'person', json_object('name', 'P'), "
            "'people', json_array(json_object('name', 'x')), 'meta', json_object('title', 't'), "
            "'list', json_array(1, 2), '_zevadev_display', 1, '_zevadev_x', 1))";
        // Writes 60 rows, of which the first 50 carry the full document. If the last ten counted
        // as well, "b" would rise from 24 of 50 to 34 of 60 and pass one half, while "a" would
        // fall from 25 of 50 to 25 of 60 and drop below it.
        testing::exec(
            s.db(),
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 59) "
            "INSERT INTO local_records (id, table_id, position, created_at_utc_ms, "
            "updated_at_utc_ms) SELECT printf('rec_%04d', i), '" + table.id + "', i, 1, 1 FROM n;"
            "INSERT INTO local_search_write_owner VALUES (1);"
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 59) "
            "INSERT INTO local_record_data (record_id, table_id, fields, updated_at_utc_ms) "
            "SELECT printf('rec_%04d', i), '" + table.id + "', CASE WHEN i < 50 THEN "
            "json_object('fj', json(" + doc + ") || '', 'fe', json(" + doc + ") || '') "
            // Rows past the sample hold what would change the shares.
            "ELSE json_object('fj', '{\"b\":1,\"late\":1}') END, 1 FROM n;"
            "DELETE FROM local_search_write_owner;");
        install_catalog_view(&catalog);
    }
    void TearDown() override { install_catalog_view(nullptr); }

    std::vector<RecommendedColumn> recommend(std::optional<std::string> source = std::nullopt) {
        auto got = recommend_extraction_columns(s.store(), table.id, source);
        EXPECT_TRUE(got) << got.error();
        // A failed call is reported by the expectation above and becomes an empty list, so the
        // test goes on to its own comparison instead of reading a missing value.
        return got ? *got : std::vector<RecommendedColumn>{};
    }

    EncryptedStore s;
    DeclaringCatalog catalog;
    TableDefinition table;
};

TEST_F(RecommendedColumns, ObservedPathsByShareWithLabelsThatDoNotRepeat) {
    // Paths found in all 50 sampled rows come first, with the three-segment path after the
    // two-segment ones, and "/a" with its share of one half comes last. "/b" with 24 of 50 is left
    // out. Three paths end in name and the table already has a TITLE label, so the parent segment
    // in the labels keeps them apart.
    const std::vector<RecommendedColumn> observed = {
        {"Company Name", "/company/name"}, {"List", "/list/0"},
        {"Meta Title", "/meta/title"},     {"Person Name", "/person/name"},
        {"People Name", "/people/0/name"}, {"A", "/a"}};  // the table has a "Name" field
    EXPECT_EQ(recommend(), observed);  // the Json field is the source

    // The method's declared outputs come first when the rows hold them, whatever their share.
    std::vector<RecommendedColumn> declared = {{"A", "/a"}, {"B", "/b"}};
    // The rest follows in its observed order; "/a" is skipped because it already stands at the
    // front and must not be offered twice.
    for (const auto& c : observed) {
        if (c.json_path != "/a") declared.push_back(c);
    }
    // "/b" is offered here although its share is below one half, because the method declares it
    // and some rows hold it.
    EXPECT_EQ(recommend("fe"), declared);

    // A path a lookup column already reads is not offered again.
    auto lookup = json_lookup_field_type("fj", "/list/0", FieldType::number()).value();
    // Turns the text field into a lookup on "/list/0" of the Json field directly in the database.
    // The next call has to read the table's fields from the store to notice it.
    testing::exec(s.db(), "UPDATE local_fields SET field_type_json = '" +
                              field_type_json_text(lookup) + "' WHERE id = 'ft'");
    auto without = recommend();
    ASSERT_EQ(without.size(), observed.size() - 1);
    EXPECT_TRUE(std::none_of(without.begin(), without.end(),
                             [](const auto& c) { return c.json_path == "/list/0"; }));
}

TEST_F(RecommendedColumns, AtMostTwentyAndRefusals) {
    std::string keys = "json_object(";
    // The numbers run from 100 to 124, so they all have three digits and the order by text equals
    // the order by number. With 1 to 25, k10 would sort before k2.
    for (int k = 0; k < 25; ++k) keys += (k ? ", " : "") + ("'k" + std::to_string(100 + k) + "', 1");
    keys += ")";
    // Replaces the Json document in every row, so the 25 keys have the same full share and only
    // the path order and the maximum decide which are offered.
    testing::exec(s.db(), "INSERT INTO local_search_write_owner VALUES (1);"
                          "UPDATE local_record_data SET fields = json_set(fields, '$.fj', " +
                              keys + " || '');DELETE FROM local_search_write_owner;");
    auto twenty = recommend();
    ASSERT_EQ(twenty.size(), kMaxRecommendedColumns);
    EXPECT_EQ(twenty.front(), (RecommendedColumn{"K100", "/k100"}));
    // K100 to K119 are the first twenty; K120 to K124 are dropped.
    EXPECT_EQ(twenty.back(), (RecommendedColumn{"K119", "/k119"}));

    struct Case {
        const char* name;
        std::string table;
        std::optional<std::string> source;
        StorageError error;
    };
    // A malformed table id and a well-formed one that does not exist give the same error. An
    // unknown source offers Doc and Answer but not the text field TITLE, as that can't be a source
    // by default.
    const std::vector<Case> cases = {
        {"bad id", "no such-table", std::nullopt, StorageError::invalid_value("table")},
        {"missing table", "table_missing", std::nullopt, StorageError::invalid_value("table")},
        {"unknown source", table.id, "Nothing", StorageError::unresolved_name("Nothing", {"Doc", "Answer"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = recommend_extraction_columns(s.store(), c.table, c.source);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), c.error);
    }
}

TEST(LabelFromJsonPath, SegmentsWordsAndIndexes) {
    struct Case {
        const char* path;
        std::size_t segments;
        const char* label;
    };
    // Segments are counted from the end of the path, and list indexes neither count nor show:
    // "/people/0/name" with 2 gives "People Name". An index is used only when nothing else is
    // left, as in "/0". "~1" is the JSON Pointer escape for a slash, a path without any words
    // becomes "Field", and asking for more segments than exist takes what there is.
    const std::vector<Case> cases = {
        {"/first_name", 1, "First Name"},
        {"/company/linkedin-url", 2, "Company Linkedin Url"},
        {"/people/0/name", 2, "People Name"},
        {"/people/0", 1, "People"},
        {"/0", 1, "0"},
        {"/a~1b", 1, "A/b"},
        {"/__", 1, "Field"},
        {"/x", 3, "X"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(label_from_json_path(c.path, c.segments), c.label) << c.path;
    }
}

TEST(LookupRequests, PathsByNameOrAsGivenWithASample) {
    auto shape_of = [](std::vector<std::string> paths) {
        std::vector<model::JsonShapePath> out;
        // Paths built here have no example value, so in the table of cases a path can be found by
        // its name only.
        for (auto& p : paths) out.push_back({std::move(p), "text", 1.0, std::nullopt});
        return out;
    };
    const std::vector<std::pair<std::string, json::Value>> samples = {
        {"rec_1", json::parse(R"({"name":null,"email":null,"nulls":null})").value()},
        {"rec_2", json::parse(R"({"name":"Ann","email":"a@x.io","work_email":"w@x.io"})").value()}};
    std::vector<std::string> many;
    for (int i = 0; i < 25; ++i) many.push_back("/zz" + std::to_string(i) + "_thing");
    using Result = std::expected<PromotePathRequest, StorageError>;
    auto ok = [](std::string path, std::string label, std::string record) -> Result {
        // The third member is the attempt id, which stays empty for requests resolved from a
        // lookup.
        return PromotePathRequest{"t", "f", "", std::move(path), std::move(label), std::move(record)};
    };
    auto unresolved = [](std::string label, std::vector<std::string> candidates) -> Result {
        return std::unexpected(StorageError::unresolved_name(std::move(label), std::move(candidates)));
    };
    std::vector<std::string> first_twenty(many.begin(), many.begin() + 20);
    struct Case {
        const char* name;
        LookupArg lookup;
        std::vector<std::string> paths;
        std::optional<std::string> sample_id;
        Result expected;
    };
    // A given path is trimmed and normalized, " name " to "/name" and "contact.email" to
    // "/contact/email", and its label plays no part in the choice. Without a caller's sample the
    // first record with a value that is not null is taken, rec_2 here because rec_1 has null. A
    // caller's id is used as it is, even rec_9, which is in no sample.
    const std::vector<Case> cases = {
        {"path as given", {"Nothing alike", " name "}, {}, std::nullopt, ok("/name", "Nothing alike", "rec_2")},
        {"dotted path", {"Mail", "contact.email"}, {}, "rec_9", ok("/contact/email", "Mail", "rec_9")},
        {"bad path", {"X", "/a/../b"}, {}, std::nullopt,
         std::unexpected(StorageError::invalid_value("json path"))},
        {"one best", {"Email", std::nullopt}, {"/work_email", "/email"}, std::nullopt,
         ok("/email", "Email", "rec_2")},
        {"tied best", {"Email", std::nullopt}, {"/b/email", "/a/email", "/email_list/x"}, std::nullopt,
         unresolved("Email", {"/a/email", "/b/email"})},
        {"nothing close", {"Qwrtp", std::nullopt}, many, std::nullopt, unresolved("Qwrtp", first_twenty)},
        {"no paths", {"Email", std::nullopt}, {}, std::nullopt, unresolved("Email", {})},
        {"only nulls", {"N", "/nulls"}, {}, std::nullopt, unresolved("N", {})},
        {"only nulls, caller's sample", {"N", "/nulls"}, {}, "rec_1", ok("/nulls", "N", "rec_1")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto shape = shape_of(c.paths);
        // The result has one entry for each lookup, in the same order, which is why a single
        // lookup has to give exactly one entry.
        auto got = resolve_lookup_requests({c.lookup}, shape, c.sample_id, samples, "t", "f");
        ASSERT_EQ(got.size(), 1u);
        if (!c.expected) {
            ASSERT_FALSE(got[0]);
            // Compares the whole error, candidates included: tied paths come back sorted,
            // "/a/email" before "/b/email", without the weaker "/email_list/x". When nothing is
            // close the paths keep their given order and end after twenty.
            EXPECT_EQ(got[0].error(), c.expected.error());
            continue;
        }
        ASSERT_TRUE(got[0]) << got[0].error();
        EXPECT_EQ(got[0]->json_path, c.expected->json_path);
        EXPECT_EQ(got[0]->label, c.expected->label);
        EXPECT_EQ(got[0]->record_id, c.expected->record_id);
        EXPECT_EQ(got[0]->table_id, "t");
        EXPECT_EQ(got[0]->field_id, "f");
        EXPECT_TRUE(got[0]->attempt_id.empty());
    }
    // No name fits, but one path's example reads as the wanted kind.
    const std::vector<model::JsonShapePath> loose = {
        {"/reach", "text", 1.0, "+1 415 555 0101"}, {"/town_name", "text", 1.0, "Austin"}};
    // "Phone" shares no word with either path, but the example at "/reach" looks like a phone
    // number. The samples hold no "/reach", so rec_2 is passed in to spare the search for a
    // record.
    auto by_kind = resolve_lookup_requests({{"Phone", std::nullopt}}, loose, "rec_2", samples, "t", "f");
    ASSERT_TRUE(by_kind[0]) << by_kind[0].error();
    EXPECT_EQ(by_kind[0]->json_path, "/reach");

    // One bad lookup does not stop the others.
    const auto shape = shape_of({"/email"});
    auto mixed = resolve_lookup_requests({{"X", "a..b"}, {"Email", std::nullopt}}, shape,
                                         std::nullopt, samples, "t", "f");
    ASSERT_EQ(mixed.size(), 2u);
    // "a..b" has an empty segment and fails at its own position, while "Email" still resolves at
    // the second one.
    EXPECT_FALSE(mixed[0]);
    EXPECT_TRUE(mixed[1]);
}

}  // namespace
}  // namespace zevadev::storage
