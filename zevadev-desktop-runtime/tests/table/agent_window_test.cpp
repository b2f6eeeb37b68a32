#include "zevadev/desktop_runtime/table/agent_window.hpp"

#include <gtest/gtest.h>

#include <map>

#include "table/table_test_store.hpp"
#include "zevadev/formula/checker.hpp"
#include "zevadev/storage/reads/query_store.hpp"

namespace zevadev::desktop_runtime {
namespace {

using model::Field;
using model::FieldType;
using model::StorageError;
using query::FilterCondition;
using query::FilterOperator;
using query::FilterValue;

// Lookups from the formula library's JSON_LOOKUP form; the sample size shows in the paths.
class StandInColumnServices : public ColumnSourceServices {
public:
    // A formula counts as a lookup when the formula library can split it and its source is a JSON
    // field in the given list. A source that is absent or of another type gives no lookup, and the
    // column remains an ordinary formula.
    std::optional<std::pair<std::string, std::string>> recognise_json_lookup(
        const Field& field, std::span<const Field> fields) override {
        if (field.field_type.kind() != FieldType::Kind::Formula) return std::nullopt;
        auto parts = formula::json_lookup_formula_parts(field.field_type.formula_definition());
        if (!parts) return std::nullopt;
        for (const auto& f : fields) {
            if (f.id == parts->source_field_id && f.field_type.kind() == FieldType::Kind::Json) {
                return std::make_pair(parts->source_field_id, parts->path);
            }
        }
        return std::nullopt;
    }
    // Reuses the recognition above so that both answers agree. The source name Payload and the
    // kind number are fixed, so tests that compare a whole reference have to use these values.
    std::optional<JsonLookupRef> json_lookup_reference(
        const Field& field, std::span<const Field> fields,
        std::span<const storage::TableRecord>) override {
        auto found = recognise_json_lookup(field, fields);
        if (!found) return std::nullopt;
        return JsonLookupRef{found->first, "Payload", found->second, "number"};
    }
    // Puts the number of samples into the path, so 50 sampled records give /sampled/50 and a test
    // can see how many rows were passed in.
    std::vector<JsonPathKind> infer_field_value_kinds(
        const Field&, std::span<const storage::TableRecord> samples) override {
        return {{"/sampled/" + std::to_string(samples.size()), "number"}};
    }
    ColumnSource enrichment_column_labels(const model::EnrichmentConfig& config) override {
        return {config.provider_id, "Provider", "source", config.method_id};
    }
    std::expected<std::optional<std::string>, StorageError> list_import_provider_id(
        storage::QueryStore&, std::string_view, std::string_view field_id) override {
        // Counted before the search, so a call that finds nothing is counted too. Tests that
        // expect 0 thereby prove that the service was not asked at all.
        ++import_lookups;
        auto it = import_providers.find(std::string(field_id));
        // No entry is a normal answer, an empty optional inside a successful result, and not an
        // error.
        if (it == import_providers.end()) return std::nullopt;
        return it->second;
    }
    std::optional<CatalogProviderNames> catalog_provider(std::string_view id) override {
        if (id != "known") return std::nullopt;
        return CatalogProviderNames{"Known Provider", "known source"};
    }
    std::map<std::string, std::string> import_providers;
    int import_lookups = 0;
};

// Sets up one table with a formula, a yes or no, two choice columns and two enrichments with run
// conditions, then reads windows of it. The tests change the stored view or cells by SQL and read
// again.
class AgentWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        model::FormulaDefinition doubled;
        doubled.expression = "{fld_score} * 2";
        doubled.referenced_field_ids = {"fld_score"};
        auto gated = model::EnrichmentConfig{};
        gated.provider_id = "prov";
        gated.method_id = "m";
        gated.run_condition = model::RecordPredicate{"{fld_score} > 5", {}, {}};
        // Copied from the gate so that the two enrichments differ in their condition alone. This
        // one compares fld_name with a number and must stay out of the skipped list, unlike a
        // condition that is plainly false.
        auto undecided = gated;
        undecided.run_condition = model::RecordPredicate{"{fld_name} > 5", {}, {}};
        model::SelectConfig choices;
        choices.choices = {{model::ChoiceColor::Blue, "ch_a", "Alpha"},
                           {model::ChoiceColor::Teal, "ch_b", "Beta"}};
        db.create({Field{"fld_score", "score", "Score", FieldType::number()},
                   Field{"fld_double", "double", "Double", FieldType::formula(doubled)},
                   Field{"fld_flag", "flag", "Flag", FieldType::boolean()},
                   Field{"fld_tags", "tags", "Tags", FieldType::multi_select(choices)},
                   Field{"fld_one", "one", "One", FieldType::single_select(choices)},
                   Field{"fld_gate", "gate", "Gate", FieldType::enrichment(gated)},
                   Field{"fld_odd", "odd", "Odd", FieldType::enrichment(undecided)}});
        // The name column belongs to the test table itself and is not among the fields created
        // above, so its id is looked up after creation and used in the record JSON below.
        name = db.field_id(0);
        // Record i: score i (3 for record 0), flag true, tags [a, b], one unknown choice.
        db.add_records(6, "json_object('" + name +
                              "', 'Name ' || i, 'fld_score', "
                              "CASE WHEN i = 0 THEN 3 ELSE i END, 'fld_flag', json('true'), "
                              "'fld_tags', '[\"ch_a\",\"ch_b\"]', 'fld_one', 'ch_gone')");
        store.emplace(db.store());
    }
    // With no arguments the saved view decides filter and order. A limit of 0 does not mean no
    // rows: the tests that leave it out get all six records.
    std::expected<TableWindow, StorageError> window(std::optional<query::FilterSpec> filter = {},
                                                    std::optional<query::SortSpec> sort = {},
                                                    std::uint64_t limit = 0,
                                                    storage::PageStart start = {}) {
        return read_table_window(*store, services, db.table.id, start, limit, filter, sort);
    }
    // Changes each view in the store, as there is no WHERE clause. The JSON is pasted between
    // single quotes, so a filter or sort used here must not contain one.
    void set_view_query(const query::FilterSpec& filter, const query::SortSpec& sort) {
        testing::exec_sql(db.store(), "UPDATE local_table_views SET filter_json = '" +
                                          query::filter_spec_to_json(filter) + "', sort_json = '" +
                                          query::sort_spec_to_json(sort) + "'");
    }
    // Hides the column in the view and leaves the field and its stored cells in place, which is
    // what lets a formula go on using it.
    void hide(const std::string& field_id) {
        testing::exec_sql(
            db.store(),
            "UPDATE local_view_columns SET visible = 0 WHERE field_id = '" + field_id + "'");
    }
    // The comparison is strict: score_above(2) matches the scores 3, 3, 4 and 5 but not 2.
    static query::FilterSpec score_above(double n) {
        query::FilterSpec f;
        f.root.conditions.push_back(FilterCondition{
            "fld_score", FilterOperator::Gt, FilterValue{FilterValue::Number{n}}, {}});
        return f;
    }
    static std::vector<std::string> ids(const TableWindow& w) {
        std::vector<std::string> out;
        for (const auto& r : w.rows) out.push_back(r.record_id);
        return out;
    }
    // Comes before the query store opened from it, so that it is destroyed after that store.
    testing::TableTestStore db;
    std::optional<storage::QueryStore> store;
    StandInColumnServices services;
    std::string name;
};

TEST_F(AgentWindowTest, ShownViewDecidesOrderUnlessTheCallerGivesAQuery) {
    query::SortSpec by_score_desc;
    by_score_desc.keys.push_back({"fld_score", std::nullopt, query::SortDirection::Descending});
    set_view_query(score_above(2), by_score_desc);

    auto shown = window();
    ASSERT_TRUE(shown.has_value()) << shown.error().display();
    // Equal scores keep their stored order.
    EXPECT_EQ(ids(*shown), (std::vector<std::string>{"rec_0000005", "rec_0000004", "rec_0000000",
                                                     "rec_0000003"}));
    EXPECT_EQ(shown->sort.keys.size(), 1u);
    // The row count follows the filter, while the total counts the whole table.
    EXPECT_EQ(shown->row_count, 4);
    EXPECT_EQ(shown->total_row_count, 6);
    EXPECT_EQ(shown->rows[0].query_position, 0);

    // A filter alone reads in stored order, and the window's sort has no key.
    auto filtered = window(score_above(3));
    ASSERT_TRUE(filtered.has_value()) << filtered.error().display();
    EXPECT_EQ(ids(*filtered), (std::vector<std::string>{"rec_0000004", "rec_0000005"}));
    EXPECT_TRUE(filtered->sort.keys.empty());
    EXPECT_EQ(filtered->row_count, 2);

    // A filter without matches is a successful read: both positions are 0 and there is no next
    // page.
    auto nothing = window(score_above(100));
    ASSERT_TRUE(nothing.has_value());
    EXPECT_TRUE(nothing->rows.empty());
    EXPECT_EQ(nothing->row_count, 0);
    EXPECT_EQ(nothing->first_position, 0);
    EXPECT_EQ(nothing->end_position, 0);
    EXPECT_FALSE(nothing->has_next);
}

TEST_F(AgentWindowTest, EmptyFilterReadsThePlainPathWithRecordCursors) {
    query::FilterSpec hollow;
    hollow.root.groups.resize(2);  // groups without conditions count as no filter
    auto first = window(hollow, std::nullopt, 2);
    ASSERT_TRUE(first.has_value()) << first.error().display();
    EXPECT_EQ(first->row_count, 6);
    EXPECT_EQ(first->total_row_count, 6);
    EXPECT_EQ(first->page_size, 2u);
    EXPECT_TRUE(first->has_next);
    ASSERT_TRUE(first->next_cursor.has_value());
    // The first page held records 0 and 1, so reading after its cursor must start at record 2. The
    // same hollow filter and limit are passed again so that the two pages belong to one reading.
    auto second = window(hollow, std::nullopt, 2, storage::PageStart::after(*first->next_cursor));
    ASSERT_TRUE(second.has_value()) << second.error().display();
    EXPECT_EQ(ids(*second), (std::vector<std::string>{"rec_0000002", "rec_0000003"}));
    EXPECT_EQ(second->rows[0].query_position, 2);  // the stored position
    EXPECT_EQ(second->first_position, 2);
    // The end is one past the last row: a page of two that starts at 2 ends at 4.
    EXPECT_EQ(second->end_position, 4);
}

TEST_F(AgentWindowTest, CellsAsTextWithFormulasAndHiddenColumns) {
    hide("fld_score");
    auto w = window();
    ASSERT_TRUE(w.has_value()) << w.error().display();
    // Row 1 is record 1 with score 1, so the doubled column reads 2. A hidden column is left out
    // of the cells, but its value still feeds the formula.
    const auto& cells = w->rows.at(1).cells;
    EXPECT_EQ(cells.at("fld_double"), "2");  // computed from the hidden score
    EXPECT_FALSE(cells.contains("fld_score"));
    EXPECT_EQ(cells.at("fld_flag"), "true");
    // Choice ids are turned into their names and joined by a comma and a space. An id without a
    // matching choice gives empty text, not the raw id.
    EXPECT_EQ(cells.at("fld_tags"), "Alpha, Beta");
    EXPECT_EQ(cells.at("fld_one"), "");  // a choice that no longer exists
    EXPECT_EQ(cells.at(name), "Name 1");

    // Hiding the formula itself removes its cell too, so visibility also applies to computed
    // columns.
    hide("fld_double");
    auto without = window();
    ASSERT_TRUE(without.has_value());
    EXPECT_FALSE(without->rows.at(1).cells.contains("fld_double"));
}

TEST_F(AgentWindowTest, RunConditionsThatAreFalseAreListed) {
    auto w = window();
    ASSERT_TRUE(w.has_value()) << w.error().display();
    // Scores 3, 1, 2, 3, 4, 5: the gate opens above 5 for none; the undecided one never lists.
    for (const auto& row : w->rows) {
        // The highest score is 5, which is not above 5, so the gate is false in each row.
        // Comparing the whole list also shows that fld_odd is absent from it.
        EXPECT_EQ(row.skipped_by_condition, std::vector<std::string>{"fld_gate"}) << row.record_id;
    }
    // Raises one score to 9 so that its gate opens. Rows are still read in stored order, so the
    // changed record stays at index 2.
    db.write_cells_sql(
        "UPDATE local_record_data SET fields = json_set(fields, '$.fld_score', 9) "
        "WHERE record_id = 'rec_0000002'");
    auto after = window();
    EXPECT_TRUE(after->rows.at(2).skipped_by_condition.empty());
}

TEST_F(AgentWindowTest, Refusals) {
    // An empty object is not a valid saved filter. The read is refused rather than treated as
    // unfiltered, which would show rows the view may be meant to leave out.
    testing::exec_sql(db.store(), "UPDATE local_table_views SET filter_json = '{}'");
    auto bad_view = window();
    ASSERT_FALSE(bad_view.has_value());
    EXPECT_EQ(bad_view.error(), StorageError::invalid_value("table view"));
    // Spaces alone count as an empty table id, which is a different error from an id that matches
    // no table. The broken view filter is still stored here, yet both errors name the table.
    auto blank = read_table_window(*store, services, "   ", {}, 0, std::nullopt, std::nullopt);
    ASSERT_FALSE(blank.has_value());
    EXPECT_EQ(blank.error(), StorageError::empty_value("table"));
    auto unknown =
        read_table_window(*store, services, "tbl_nope", {}, 0, std::nullopt, std::nullopt);
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error(), StorageError::invalid_value("table"));
}

TEST_F(AgentWindowTest, TablesAndViewQuery) {
    auto w = window();
    ASSERT_TRUE(w.has_value());
    ASSERT_EQ(w->tables.size(), 1u);
    EXPECT_EQ(w->tables[0].table_id, db.table.id);
    EXPECT_EQ(w->tables[0].name, "People");
    EXPECT_EQ(w->table_name, "People");

    set_view_query(score_above(1), {});
    auto query = read_view_query(*store, db.table.id);
    ASSERT_TRUE(query.has_value()) << query.error().display();
    EXPECT_EQ(query->filter.root.conditions.size(), 1u);
    // A table without a view gives an empty filter and sort, not an error, so callers can use the
    // result without a special case.
    testing::exec_sql(db.store(), "DELETE FROM local_table_views");
    auto none = read_view_query(*store, db.table.id);
    ASSERT_TRUE(none.has_value()) << none.error().display();
    EXPECT_TRUE(none->filter.root.conditions.empty());
    EXPECT_TRUE(none->sort.keys.empty());
}

// Building the layout needs fields, view rows and the services but no store, so this fixture has
// no database.
class WindowColumnsTest : public ::testing::Test {
protected:
    static Field field(std::string id, std::string key, FieldType type) {
        // The id is copied, not moved, because the display name after it is made from the same id.
        return Field{id, std::move(key), "L " + id, std::move(type)};
    }
    StandInColumnServices services;
};

TEST_F(WindowColumnsTest, LayoutTypesAndOrder) {
    model::DateOptions with_time;
    with_time.include_time = true;
    model::FormulaDefinition lookup;
    // The source, fld_payload, is a JSON field in the list below, which is what makes this formula
    // a lookup column.
    lookup.expression = "JSON_LOOKUP({fld_payload}, \"/a\")";
    const std::vector<Field> fields = {
        field("fld_b", "first_name", FieldType::text()),
        field("fld_a", "other", FieldType::date()),
        field("fld_when", "when", FieldType::date(with_time)),
        field("fld_payload", "payload", FieldType::json()),
        field("fld_lookup", "lookup", FieldType::formula(lookup)),
    };
    // fld_a sits at 0 by its own row; fld_b takes its index 0 without one.
    const std::vector<storage::ViewColumn> rows = {{"t", "fld_a", 300, true, 0},
                                                   {"t", "fld_when", 100, false, 2},
                                                   {"t", "fld_payload", 100, true, 3},
                                                   {"t", "fld_lookup", 100, true, 4}};
    // Columns with a view row take its position, width and visibility. fld_b has none, so it falls
    // back to its index in the field list, a default width and being visible.
    const auto columns = build_window_columns(fields, rows, services);
    ASSERT_EQ(columns.size(), 5u);
    EXPECT_EQ(columns[0].field_id, "fld_a");  // tie on position 0, by field id
    EXPECT_EQ(columns[0].width_px, 300);
    EXPECT_EQ(columns[1].field_id, "fld_b");
    EXPECT_EQ(columns[1].width_px, 220);
    EXPECT_TRUE(columns[1].visible);
    EXPECT_EQ(columns[0].type_name, "date");
    // Both fields are dates, and the option to include the time is what changes the type name from
    // date to datetime.
    EXPECT_EQ(columns[2].type_name, "datetime");
    EXPECT_EQ(columns[4].type_name, "lookup");
    EXPECT_EQ(columns[4].formula, lookup.expression);

    // fld_when is hidden by its row, so four of the five columns remain and fld_payload moves from
    // index 3 to 2.
    const auto shown = visible_window_columns(columns);
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[2].field_id, "fld_payload");

    const auto other = build_window_columns(
        std::vector<Field>{field("fld_x", "x", FieldType::text())}, {}, services);
    // The default width is not one fixed number: the text column with key x gets 160, while the
    // one with key first_name got 220 above.
    EXPECT_EQ(other[0].width_px, 160);
}

TEST_F(AgentWindowTest, EnrichmentColumnsCarryTheirSourceAndSampledPaths) {
    auto w = window();
    ASSERT_TRUE(w.has_value());
    for (const auto& c : w->columns) {
        const bool enrichment = c.type_name == "enrichment";
        // This table has no JSON columns, so sampled paths are expected on the enrichments and
        // nowhere else. The doubled column is a formula but not a lookup, so it has no reference
        // either.
        EXPECT_EQ(c.json_paths.empty(), !enrichment) << c.field_id;
        EXPECT_FALSE(c.lookup.has_value());
    }
    const auto gate = std::find_if(w->columns.begin(), w->columns.end(),
                                   [](const WindowColumn& c) { return c.field_id == "fld_gate"; });
    ASSERT_NE(gate, w->columns.end());
    EXPECT_EQ(gate->source, (ColumnSource{"prov", "Provider", "source", "m"}));
    // All six records were sampled, as the table is smaller than the sample limit of 50 seen in
    // the test below.
    EXPECT_EQ(gate->json_paths, (std::vector<JsonPathKind>{{"/sampled/6", "number"}}));
    // No column here has the list import key, so the import service must not be asked.
    EXPECT_EQ(services.import_lookups, 0);
    EXPECT_EQ(w->visible_columns.size(), w->columns.size());
}

TEST(WindowColumnSources, ListImportOriginAndJsonSample) {
    testing::TableTestStore db;
    model::FormulaDefinition lookup;
    lookup.expression = "JSON_LOOKUP({fld_payload}, \"/a\")";
    lookup.referenced_field_ids = {"fld_payload"};
    db.create({Field{"fld_payload", "payload", "Payload", FieldType::json()},
               Field{"fld_origin", "list_import_origin", "Origin", FieldType::json()},
               Field{"fld_lookup", "lookup", "Lookup", FieldType::formula(lookup)}});
    // Sixty records are more than the sample limit, so the path /sampled/50 can come from the
    // limit alone and not from the size of the table.
    db.add_records(60, "json_object('fld_payload', '{\"a\":1}')");
    storage::QueryStore store(db.store());
    StandInColumnServices services;
    // Builds new columns on each call because the fill step writes into them, and clears the
    // providers so that an earlier call leaves nothing behind. An empty argument stands for a
    // column without a recorded provider.
    auto origin_source = [&](std::optional<std::string> provider) {
        services.import_providers.clear();
        if (provider) services.import_providers["fld_origin"] = *provider;
        auto columns = build_window_columns(db.table.fields, {}, services);
        EXPECT_TRUE(fill_column_sources(store, db.table, columns, services).has_value());
        return columns;
    };
    // Returns a copy, since some callers pass a temporary list that is gone after the statement.
    // The id must exist, as the search result is used without a check.
    auto column = [](const std::vector<WindowColumn>& columns, const std::string& id) {
        return *std::find_if(columns.begin(), columns.end(),
                             [&](const WindowColumn& c) { return c.field_id == id; });
    };
    const auto known = origin_source("known");
    // The parts come from three places: the provider id from the import lookup, its two names from
    // the catalog, and the last part from the field's own name.
    EXPECT_EQ(column(known, "fld_origin").source,
              (ColumnSource{"known", "Known Provider", "known source", "Origin"}));
    // A provider id was found here but the catalog does not know it, and the column then has no
    // source, just as when no provider was recorded.
    EXPECT_FALSE(column(origin_source("unknown"), "fld_origin").source.has_value());
    EXPECT_FALSE(column(origin_source(std::nullopt), "fld_origin").source.has_value());
    EXPECT_EQ(column(known, "fld_payload").json_paths,
              (std::vector<JsonPathKind>{{"/sampled/50", "number"}}));  // the first 50 only
    EXPECT_EQ(column(known, "fld_lookup").type_name, "lookup");
    EXPECT_EQ(column(known, "fld_lookup").lookup,
              (JsonLookupRef{"fld_payload", "Payload", "/a", "number"}));
    // The lookup column gets a reference to its JSON source and no sampled paths of its own.
    EXPECT_TRUE(column(known, "fld_lookup").json_paths.empty());

    // A text column with that key is not an import origin.
    testing::TableTestStore text_db;
    text_db.create({Field{"fld_origin", "list_import_origin", "Origin", FieldType::text()}});
    storage::QueryStore text_store(text_db.store());
    StandInColumnServices text_services;
    // A known provider is registered on purpose, so that the field's type is what keeps the lookup
    // from happening. The count of 0 shows that the type is checked before the service is asked.
    text_services.import_providers["fld_origin"] = "known";
    auto columns = build_window_columns(text_db.table.fields, {}, text_services);
    ASSERT_TRUE(fill_column_sources(text_store, text_db.table, columns, text_services).has_value());
    EXPECT_EQ(text_services.import_lookups, 0);
}

}  // namespace
}  // namespace zevadev::desktop_runtime
