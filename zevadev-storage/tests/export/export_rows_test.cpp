/*
 * Exports small tables into a sink held in memory and compares the result with the expected CSV or
 * JSON text. plan_export turns a request into columns and a row count, while write_export hands
 * bytes to the sink, asks it whether to cancel and reports progress. It ends in a receipt, a
 * cancellation or an error. The tests cover value formatting, the choice and order of rows and
 * columns, refusals that must come before the first byte, and the limits on rows and bytes.
 */
#include "zevadev/storage/export/export_rows.hpp"

#include <gtest/gtest.h>

#include "reads/reads_fixture.hpp"
#include "zevadev/query/filter_spec_json.hpp"
#include "zevadev/storage/tables/view_columns.hpp"
#include "zevadev/storage/tables/views.hpp"

namespace zevadev::storage {
namespace {

using model::Field;
using model::FieldType;
using model::StorageError;
using testing::field;
using testing::ReadsStore;

// Collects what the export hands over; cancels before the row given, fails the n-th write.
struct Collect {
    std::string out;
    std::uint64_t cancel_before_row = 0;  // 0: never
    int fail_write = 0;                   // 0: never
    // Holds the last row count reported, not a sum of the reports.
    std::uint64_t progress = 0;
    int writes = 0;
    // Counts the cancel questions, and only while cancel_before_row is set. With 2, the first
    // question is answered no and the second yes, so one row gets through.
    std::uint64_t asked = 0;

    // The three callbacks capture this, so the Collect must stay alive and in place for as long as
    // the sink is used.
    ExportSink sink() {
        return ExportSink{[this](std::string_view bytes) {
                              // Returning false tells the export that the write failed; the bytes
                              // of that call are not kept.
                              if (++writes == fail_write) return false;
                              out.append(bytes);
                              return true;
                          },
                          [this] { return cancel_before_row != 0 && ++asked >= cancel_before_row; },
                          [this](std::uint64_t rows) { progress = rows; }};
    }
};

// The first choice is coloured Blue but labelled Red, so the expected 'Red, Blue' shows that
// labels are exported and not colours or ids.
FieldType choices() {
    model::SelectConfig config;
    config.choices = {{model::ChoiceColor::Blue, "c1", "Red"}, {model::ChoiceColor::Blue, "c2", "Blue"}};
    return FieldType::multi_select(config);
}

// The field used in the expression is also listed by id in referenced_field_ids; the two must name
// the same field.
model::FormulaDefinition plus_one() {
    model::FormulaDefinition d;
    d.expression = "{n} + 1";
    d.referenced_field_ids = {"n"};
    return d;
}

ExportRequest request_for(const ReadsStore& s, ExportScope scope = ExportAll{},
                          ExportFormat format = ExportFormat::csv) {
    ExportRequest request;
    request.scope = std::move(scope);
    request.table_id = s.table_id();
    request.format = format;
    return request;
}

// The UTF-8 byte order mark, three bytes long. It opens CSV output only and counts towards the
// bytes written.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// With no rows, CSV is the header alone and JSON is still a complete empty array. The Name column
// comes from the store, since the test only adds t.
TEST(ExportRows, EmptyTableWritesOnlyTheOpening) {
    ReadsStore s({field("t", FieldType::text())});
    for (auto [format, text] : std::vector<std::pair<ExportFormat, std::string>>{
             {ExportFormat::csv, std::string(kBom) + "\"Name\",\"col t\"\r\n"},
             {ExportFormat::json, "[\n]\n"}}) {
        Collect c;
        auto written = write_export(s.reads(), request_for(s, ExportAll{}, format), c.sink());
        ASSERT_TRUE(written.has_value()) << written.error().debug();
        EXPECT_EQ(c.out, text);
        const auto& receipt = std::get<ExportReceipt>(*written);
        EXPECT_EQ(receipt.rows_written, 0u);
        EXPECT_EQ(receipt.bytes_written, text.size());
        EXPECT_EQ(receipt.file_name, format == ExportFormat::csv ? "Reads.csv" : "Reads.json");
    }
}

class ExportValues : public ::testing::Test {
protected:
    // The first row holds the awkward values: quotes and a line break in text, a number that would
    // normally print with an exponent, a choice id that no longer exists, and JSON kept inside a
    // string. The other rows leave fields out to show how missing values are written.
    ExportValues()
        : s({field("t", FieldType::text()), field("n", FieldType::number()),
             field("d", FieldType::date()), field("b", FieldType::boolean()),
             field("s", choices()), field("f", FieldType::formula(plus_one())),
             field("j", FieldType::json())}) {
        s.add("r_1", 1,
              R"({"t":"say \"hi\", then\nleave","n":1e21,"d":1709596800000,"b":true,)"
              R"("s":"[\"c1\",\"gone\",\"c2\"]","j":"{\"a\":1}"})");
        // The raw string needs the extra x in its delimiter because the text contains a closing
        // parenthesis followed by a quote, which would end a plain one.
        s.add("r_2", 2, R"x({"t":"=SUM(A1)","n":3,"d":1709596800123})x");
        s.add("r_3", 3, R"({"t":"-12.5"})");
    }
    // Uses EXPECT because the ASSERT macros return without a value and so cannot be used in a
    // function that returns a string.
    std::string csv(ExportRequest request) {
        Collect c;
        auto written = write_export(s.reads(), request, c.sink());
        EXPECT_TRUE(written.has_value()) << written.error().debug();
        return c.out;
    }
    ReadsStore s;
};

// Text starting with an equals sign gets a leading apostrophe so that a spreadsheet shows it as
// text, while -12.5 is left alone because it is a plain number. A date at midnight is written as
// the day only; 123 ms later it needs the full time. The formula on 1e21 gives the same digits
// again, since adding 1 is lost in a double of that size. The unknown choice 'gone' is dropped.
TEST_F(ExportValues, CsvQuotesEveryFieldAndGuardsFormulaText) {
    const std::string header =
        std::string(kBom) +
        "\"Name\",\"col t\",\"col n\",\"col d\",\"col b\",\"col s\",\"col f\",\"col j\"\r\n";
    EXPECT_EQ(csv(request_for(s)),
              header +
                  "\"\",\"say \"\"hi\"\", then\nleave\",\"1000000000000000000000\",\"2024-03-05\","
                  "\"true\",\"Red, Blue\",\"1000000000000000000000\",\"{\"\"a\"\":1}\"\r\n"
                  "\"\",\"'=SUM(A1)\",\"3\",\"2024-03-05T00:00:00.123Z\",\"\",\"\",\"4\",\"\"\r\n"
                  "\"\",\"-12.5\",\"\",\"\",\"\",\"\",\"\",\"\"\r\n");
}

// The delimiter changes only what stands between the quoted fields, and verbatim_text only removes
// the apostrophe before the equals sign.
TEST_F(ExportValues, DelimiterAndVerbatimChangeOnlyTheirPart) {
    ExportRequest request = request_for(s, ExportSelected{{"r_2"}});
    request.delimiter = CsvDelimiter::semicolon;
    request.verbatim_text = true;
    const std::string out = csv(request);
    EXPECT_NE(out.find("\r\n\"\";\"=SUM(A1)\";\"3\";"), std::string::npos) << out;
    request.delimiter = CsvDelimiter::tab;
    request.verbatim_text = false;
    EXPECT_NE(csv(request).find("\r\n\"\"\t\"'=SUM(A1)\"\t\"3\"\t"), std::string::npos);
}

// The opening is a single bracket, each row ends with a line feed, each row after the first starts
// with a comma, and the closing brings its own line feed; hence the blank line before the last
// bracket. Missing values are null, and the text gets no apostrophe here, unlike in CSV.
TEST_F(ExportValues, JsonRowsAreCompactObjectsBetweenBrackets) {
    Collect c;
    ExportRequest request = request_for(s, ExportSelected{{"r_2", "r_3"}}, ExportFormat::json);
    ASSERT_TRUE(write_export(s.reads(), request, c.sink()).has_value());
    EXPECT_EQ(c.out,
              "[" R"x({"Name":null,"col t":"=SUM(A1)","col n":3.0,"col d":"2024-03-05T00:00:00.123Z",)x"
              R"("col b":null,"col s":null,"col f":4.0,"col j":null})"
              "\n," R"({"Name":null,"col t":"-12.5","col n":null,"col d":null,"col b":null,"col s":null,)"
              R"("col f":null,"col j":null})"
              "\n\n]\n");
}

// Adding 1 to 'ab' fails, so that cell shows the error mark while the rest of the row and the
// export go on. The second row has no t at all, which is not an error.
TEST(ExportRows, AFailingFormulaMarksOnlyItsRow) {
    model::FormulaDefinition sum;
    sum.expression = "{t} + 1";
    sum.referenced_field_ids = {"t"};
    ReadsStore s({field("t", FieldType::text()), field("f", FieldType::formula(sum)),
                  field("n", FieldType::number())});
    s.add("r_1", 1, R"({"t":"ab","n":2})");
    s.add("r_2", 2, R"({"n":3})");
    Collect c;
    ASSERT_TRUE(write_export(s.reads(), request_for(s), c.sink()).has_value());
    // Finds the end of the header line and then of the first row; the 2 skips CR and LF. This
    // works because no value here contains that pair.
    const auto first = c.out.find("\r\n") + 2;
    const auto second = c.out.find("\r\n", first) + 2;
    const std::string row1 = c.out.substr(first, second - first);
    const std::string row2 = c.out.substr(second);
    EXPECT_TRUE(row1.starts_with("\"\",\"ab\",\"#ERROR!")) << row1;
    EXPECT_TRUE(row1.ends_with("\",\"2\"\r\n")) << row1;
    EXPECT_EQ(row2.find("#ERROR!"), std::string::npos) << row2;
    EXPECT_TRUE(row2.ends_with("\",\"3\"\r\n")) << row2;
}

// Of the four ids given, r_3 appears twice, so the plan counts three. It does not notice that r_9
// has no record; only writing finds that out, and the receipt and the progress say two. Rows
// follow the order of the request, so r_3 with -12.5 comes before r_1.
TEST_F(ExportValues, SelectedIdsAreDistinctAndMissingOnesWriteNoLine) {
    auto plan = plan_export(s.reads(), request_for(s, ExportSelected{{"r_3", "r_1", "r_3", "r_9"}}));
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->row_count, 3u);
    Collect c;
    auto written =
        write_export(s.reads(), request_for(s, ExportSelected{{"r_3", "r_1", "r_3", "r_9"}}), c.sink());
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(std::get<ExportReceipt>(*written).rows_written, 2u);
    EXPECT_EQ(c.progress, 2u);
    EXPECT_LT(c.out.find("-12.5"), c.out.find("Red, Blue"));
}

TEST_F(ExportValues, RefusalsComeBeforeAnyByte) {
    struct Case {
        ExportRequest request;
        StorageError error;
    };
    ExportRequest bad_table = request_for(s);
    bad_table.table_id = "no-such";
    ExportRequest missing_table = request_for(s);
    missing_table.table_id = "table_missing";
    // This chart names the right table, so the JSON case below can fail only on the format.
    query::AggregateSpec chart;
    chart.source.table_id = s.table_id();
    ExportTableBlock other_block;
    other_block.source.table_id = "table_other";
    ExportTableBlock unknown_field;
    unknown_field.source.table_id = s.table_id();
    // One known and one unknown field: the unknown one refuses the whole block instead of being
    // left out.
    unknown_field.source.field_ids = {"t", "zz"};
    query::AggregateSpec other_chart;
    other_chart.source.table_id = "table_other";
    const std::vector<Case> cases = {
        {bad_table, StorageError::invalid_value("table")},
        {missing_table, StorageError::invalid_value("table")},
        {request_for(s, ExportSelected{{"r_1", "bad id"}}), StorageError::invalid_value("record")},
        {request_for(s, ExportChart{chart, {}}, ExportFormat::json),
         StorageError::invalid_value("export format")},
        {request_for(s, ExportChart{other_chart, {}}), StorageError::invalid_value("export chart")},
        {request_for(s, other_block), StorageError::invalid_value("interface table source")},
        {request_for(s, unknown_field), StorageError::invalid_value("interface table field")},
    };
    for (const auto& c : cases) {
        // A new sink for each case, so that the check for empty output cannot be affected by an
        // earlier one.
        Collect out;
        auto written = write_export(s.reads(), c.request, out.sink());
        ASSERT_FALSE(written.has_value());
        EXPECT_EQ(written.error(), c.error) << c.error.debug();
        EXPECT_TRUE(out.out.empty());
    }
}

// Cancelling is a successful result that carries the rows written so far, whereas a sink that
// refuses a write gives a StorageFailed error.
TEST_F(ExportValues, CancelAndSinkFailureStopTheRows) {
    Collect cancelled;
    cancelled.cancel_before_row = 2;
    auto stopped = write_export(s.reads(), request_for(s), cancelled.sink());
    ASSERT_TRUE(stopped.has_value());
    EXPECT_EQ(std::get<ExportCancelled>(*stopped).rows_written, 1u);

    Collect failing;
    failing.fail_write = 2;
    auto failed = write_export(s.reads(), request_for(s), failing.sink());
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), model::StorageErrorKind::StorageFailed);
}

TEST(ExportRows, ColumnsFollowTheOpeningLayoutAndAllHiddenMeansAll) {
    ReadsStore s({field("a", FieldType::text()), field("b", FieldType::text()),
                  field("c", FieldType::text())});
    auto labels = [&] {
        auto columns = export_columns_from_layout(s.db(), s.table());
        EXPECT_TRUE(columns.has_value());
        std::string out;
        for (const auto& column : *columns) out += column.label + ";";
        return out;
    };
    const std::string view = default_view_id(s.table_id());
    // Replaces any earlier row for the same field, so a later call can hide a column that was
    // placed before.
    auto layout = [&](const std::string& field_id, int position, bool visible) {
        testing::exec(s.db(), "INSERT OR REPLACE INTO local_view_columns (view_id, table_id, "
                              "field_id, width_px, visible, position, updated_at_utc_ms) VALUES ('" +
                                  view + "', '" + s.table_id() + "', '" + field_id + "', 100, " +
                                  (visible ? "1" : "0") + ", " + std::to_string(position) + ", 0)");
    };
    EXPECT_EQ(labels(), "Name;col a;col b;col c;");
    // Name has no layout row and keeps its index 0, which ties with c at position 0; the tie goes
    // to the table's order, so Name stays first.
    layout("c", 0, true);
    layout("a", 1, false);
    EXPECT_EQ(labels(), "Name;col c;col b;");  // Name and b keep their indexes 0 and 2
    // Now every column is hidden. All of them come back, and in table order: by position, c at 0
    // would have come before a at 1.
    layout(s.table().fields[0].id, 0, false);
    layout("b", 5, false);
    layout("c", 0, false);
    EXPECT_EQ(labels(), "Name;col a;col b;col c;");
}

TEST(ExportRows, RowAndByteLimitsAreExactlyInclusive) {
    ReadsStore s({field("t", FieldType::text())});
    s.add("r_1", 1, "{}");
    for (auto [count, ok] : std::vector<std::pair<int, bool>>{{100000, true}, {100001, false}}) {
        testing::exec(s.db(), "PRAGMA ignore_check_constraints = ON; UPDATE local_table_stats SET "
                              "record_count = " + std::to_string(count));
        auto plan = plan_export(s.reads(), request_for(s));
        EXPECT_EQ(plan.has_value(), ok) << count;
        if (!ok) {
            EXPECT_EQ(plan.error(), StorageError::invalid_value("export rows"));
        }
    }
    testing::exec(s.db(), "UPDATE local_table_stats SET record_count = 1");

    const std::size_t header = kBom.size() + std::string("\"Name\",\"col t\"\r\n").size();
    const std::size_t line_overhead = 7;  // the empty Name field, two quotes, CR LF
    // The header takes 3 + 16 = 19 bytes and the rest of the row 7, so a text of kMaxExportBytes -
    // 26 characters fills the limit exactly, and one more crosses it.
    for (auto [extra, ok] : std::vector<std::pair<std::size_t, bool>>{{0, true}, {1, false}}) {
        ReadsStore big({field("t", FieldType::text())});
        big.add("r_1", 1,
                "{\"t\":\"" + std::string(kMaxExportBytes - header - line_overhead + extra, 'x') + "\"}");
        Collect c;
        auto written = write_export(big.reads(), request_for(big), c.sink());
        EXPECT_EQ(written.has_value(), ok) << extra;
        if (ok) {
            EXPECT_EQ(std::get<ExportReceipt>(*written).bytes_written, kMaxExportBytes);
        } else {
            EXPECT_EQ(written.error(), StorageError::invalid_value("export size"));
            EXPECT_EQ(c.out.size(), header);  // the crossing line is not handed over
        }
    }
}

TEST(ExportRows, ViewAndTableBlockRowsFollowTheirFilters) {
    ReadsStore s({field("n", FieldType::number()), field("label", FieldType::text())});
    // The values of n run from 0 to 59, so the expected counts follow from the filters: at least
    // 15 leaves 45 rows, and below 40 on top of that leaves 15 to 39, which is 25.
    for (int i = 0; i < 60; ++i)
        s.add("r_" + std::to_string(100 + i), i, R"({"n":)" + std::to_string(i) + "}");
    query::FilterSpec at_least;
    at_least.root.conditions.push_back(query::FilterCondition{
        "n", query::FilterOperator::Gte, {query::FilterValue::Number{15}}, std::nullopt});
    const std::string filter_json = query::filter_spec_to_json(at_least);
    // The update has no WHERE clause and so reaches every view in the store, whichever one
    // ExportView opens.
    testing::exec(s.db(), "UPDATE local_table_views SET filter_json = '" + filter_json +
                              "', sort_json = '{\"keys\":[{\"field_id\":\"n\",\"direction\":\"desc\"}]}'");

    auto view = plan_export(s.reads(), request_for(s, ExportView{}));
    ASSERT_TRUE(view.has_value()) << view.error().debug();
    EXPECT_EQ(view->row_count, 45u);
    Collect c;
    ASSERT_TRUE(write_export(s.reads(), request_for(s, ExportView{}), c.sink()).has_value());
    EXPECT_EQ(c.progress, 45u);

    ExportTableBlock block;
    block.source.table_id = s.table_id();
    block.source.page_size = 20;  // limits nothing here
    query::FilterSpec below;
    below.root.conditions.push_back(query::FilterCondition{
        "n", query::FilterOperator::Lt, {query::FilterValue::Number{40}}, std::nullopt});
    // Both filters must hold for a row; if either were enough, all 60 rows would be exported.
    block.source.filter = at_least;
    block.extra_filter = below;
    auto rows = plan_export(s.reads(), request_for(s, block));
    ASSERT_TRUE(rows.has_value()) << rows.error().debug();
    EXPECT_EQ(rows->row_count, 25u);
    EXPECT_EQ(rows->columns.size(), 3u);  // every field: the block names none
    Collect b;
    ASSERT_TRUE(write_export(s.reads(), request_for(s, block), b.sink()).has_value());
    EXPECT_EQ(b.progress, 25u);
}

TEST(ExportRows, SameRequestComparesEveryScopePart) {
    ReadsStore s({field("n", FieldType::number())});
    ExportRequest base = request_for(s, ExportSelected{{"r_1", "r_2"}});
    // Each copy differs from the base in a single setting, so a comparison that forgets one of
    // them fails here. Selected ids in another order make another request, because the order
    // decides the order of the rows.
    std::vector<ExportRequest> changed(5, base);
    changed[0].raw_values = true;
    changed[1].delimiter = CsvDelimiter::tab;
    changed[2].scope = ExportSelected{{"r_2", "r_1"}};
    changed[3].scope = ExportAll{};
    changed[4].format = ExportFormat::json;
    EXPECT_TRUE(same_export_request(base, base));
    for (const auto& other : changed) EXPECT_FALSE(same_export_request(base, other));
    ExportTableBlock block;
    block.source.table_id = s.table_id();
    ExportTableBlock wider = block;
    // The page size does not limit an export, yet it still makes the requests different. The check
    // needs 51 to differ from the default page size.
    wider.source.page_size = 51;
    EXPECT_FALSE(same_export_request(request_for(s, block), request_for(s, wider)));
}

}  // namespace
}  // namespace zevadev::storage
