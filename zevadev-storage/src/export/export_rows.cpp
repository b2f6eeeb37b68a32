/*
 * Plans an export of one table and streams it to a sink as CSV or JSON. Planning loads the table,
 * picks columns and a row source for the requested scope, and counts the rows against the limit;
 * the summary stops there, while writing plans again and then reads the rows. Record rows pass
 * through formula evaluation and select labels before they are formatted, whereas chart rows
 * arrive as finished texts. Output goes through one writer that enforces the byte limit and counts
 * what was accepted. Bytes already handed to the sink are not taken back on an error or a
 * cancellation. The equality functions compare requests, columns and summaries without touching
 * the store.
 */
#include "zevadev/storage/export/export_rows.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "export/export_chart.hpp"
#include "zevadev/formula/plan.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/select_choices.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/query/filter.hpp"
#include "zevadev/query/filter_spec_json.hpp"
#include "zevadev/storage/reads/query_store.hpp"
#include "zevadev/storage/reads/record_cells.hpp"
#include "zevadev/storage/reads/record_paging.hpp"
#include "zevadev/storage/reads/view_counts.hpp"
#include "zevadev/storage/reads/view_window.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/view_columns.hpp"
#include "zevadev/storage/tables/views.hpp"

namespace zevadev::storage {

namespace {

namespace json = platform::json;
using model::StorageError;

// The UTF-8 byte order mark, put before the CSV header so that spreadsheet programs recognise the
// encoding; JSON output goes without it.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Filters are compared by their JSON, with an absent filter as empty text.
std::string filter_text(const std::optional<query::FilterSpec>& filter) {
    return filter ? query::filter_spec_to_json(*filter) : std::string();
}

std::string sort_text(const std::optional<query::SortSpec>& sort) {
    return sort ? query::sort_spec_to_json(*sort) : std::string();
}

// Field ids compare in order, so the same columns in another sequence make a different block.
bool same_block(const ExportTableBlock& a, const ExportTableBlock& b) {
    return a.source.page_size == b.source.page_size && a.source.table_id == b.source.table_id &&
           a.source.source_view_id == b.source.source_view_id &&
           a.source.field_ids == b.source.field_ids &&
           filter_text(a.source.filter) == filter_text(b.source.filter) &&
           sort_text(a.source.sort) == sort_text(b.source.sort) &&
           filter_text(a.extra_filter) == filter_text(b.extra_filter);
}

bool same_scope(const ExportScope& a, const ExportScope& b) {
    // Equal indexes mean both hold the same alternative, which is what lets the std::get calls on
    // b below succeed without a check.
    if (a.index() != b.index()) return false;
    if (const auto* selected = std::get_if<ExportSelected>(&a))
        return selected->record_ids == std::get<ExportSelected>(b).record_ids;
    if (const auto* block = std::get_if<ExportTableBlock>(&a))
        return same_block(*block, std::get<ExportTableBlock>(b));
    if (const auto* chart = std::get_if<ExportChart>(&a)) {
        const auto& other = std::get<ExportChart>(b);
        return same_chart(chart->chart, other.chart) &&
               filter_text(chart->extra_filter) == filter_text(other.extra_filter);
    }
    // The remaining alternatives have no content that is compared, so the same kind is enough.
    return true;
}

char delimiter_char(CsvDelimiter delimiter) {
    switch (delimiter) {
        case CsvDelimiter::semicolon:
            return ';';
        case CsvDelimiter::tab:
            return '\t';
        case CsvDelimiter::comma:
            break;
    }
    // Reached for comma and for a value outside the enumeration, so there is a separator in every
    // case.
    return ',';
}

// A malformed id and an id with no table give the same "table" refusal; a failed load keeps its
// own error.
std::expected<TableDefinition, StorageError> load_export_table(QueryStore& store,
                                                               std::string_view table_id) {
    if (!model::is_valid_identifier(table_id)) return std::unexpected(StorageError::invalid_value("table"));
    auto table = load_table(store.store(), table_id);
    if (!table) return std::unexpected(table.error());
    if (!*table) return std::unexpected(StorageError::invalid_value("table"));
    return std::move(**table);
}

// Refuses a negative count before the cast, which would turn -1 into the largest unsigned value.
std::expected<std::uint64_t, StorageError> export_count(std::int64_t count) {
    if (count < 0) return std::unexpected(StorageError::invalid_value("export rows"));
    return static_cast<std::uint64_t>(count);
}

// The active view's filter and sort; a stored text that does not read counts as none.
QueryRows active_view_rows(const std::optional<TableView>& view) {
    QueryRows rows;
    if (!view) return rows;
    // Filter and sort are read independently, so an unreadable filter leaves a readable sort in
    // force, and the other way round.
    if (auto filter = query::parse_filter_spec_json(view->filter_json)) rows.filter = std::move(*filter);
    if (auto sort = query::read_sort_spec(view->sort_json)) rows.sort_keys = std::move(sort->keys);
    return rows;
}

// Columns are added to the plan before the later checks run, so after an error the plan is half
// filled and must be dropped, as plan_export does.
std::expected<void, StorageError> plan_table_block_export(QueryStore& store, ExportPlan& plan,
                                                          const ExportTableBlock& block) {
    const auto& fields = plan.table.fields;
    // An empty list means all fields in table order; otherwise the listed order is kept, and an id
    // the table lacks refuses the export instead of being skipped.
    if (block.source.field_ids.empty()) {
        for (const auto& field : fields) plan.columns.push_back(query::column_descriptor(field));
    } else {
        for (const auto& id : block.source.field_ids) {
            auto found = std::ranges::find(fields, id, &model::Field::id);
            if (found == fields.end())
                return std::unexpected(StorageError::invalid_value("interface table field"));
            plan.columns.push_back(query::column_descriptor(*found));
        }
    }
    if (block.source.table_id != plan.table.id)
        return std::unexpected(StorageError::invalid_value("interface table source"));
    if (auto ok = check_table_block_source(block.source, fields); !ok)
        return std::unexpected(ok.error());
    if (block.extra_filter) {
        if (auto ok = query::validate_filter_spec(*block.extra_filter, fields); !ok)
            return std::unexpected(ok.error());
    }
    QueryRows rows;
    std::optional<query::FilterSpec> base;
    // A source view takes precedence: its filter and sort replace the block's own, which are read
    // only when no view is named.
    if (block.source.source_view_id) {
        auto view = resolve_view(store.store().connection(), plan.table.id,
                                 std::string_view(*block.source.source_view_id));
        if (!view) return std::unexpected(view.error());
        base = std::move(view->filter);
        rows.sort_keys = std::move(view->sort.keys);
    } else {
        base = block.source.filter;
        if (block.source.sort) rows.sort_keys = block.source.sort->keys;
    }
    // The extra filter is combined with whichever base was chosen, and the same merged filter
    // serves both the count and the later reading of rows.
    rows.filter = merge_filter_specs(base, block.extra_filter);
    auto count = count_filtered_records(store, plan.table.id, rows.filter, fields);
    if (!count) return std::unexpected(count.error());
    auto planned = export_count(*count);
    if (!planned) return std::unexpected(planned.error());
    plan.row_count = *planned;
    // Done last, because the count above still reads the filter held in rows.
    plan.rows = std::move(rows);
    return {};
}

// Serves the scopes that take their columns from the saved layout. The caller routes table blocks
// and charts elsewhere, so what is neither all nor view must be a selection, or the std::get below
// throws.
std::expected<void, StorageError> plan_layout_scope(QueryStore& store, ExportPlan& plan,
                                                    const ExportScope& scope) {
    sqlite3* db = store.store().connection();
    auto columns = export_columns_from_layout(db, plan.table);
    if (!columns) return std::unexpected(columns.error());
    plan.columns = std::move(*columns);
    if (std::holds_alternative<ExportAll>(scope)) {
        auto count = table_record_count(db, plan.table.id);
        if (!count) return std::unexpected(count.error());
        auto planned = export_count(*count);
        if (!planned) return std::unexpected(planned.error());
        plan.row_count = *planned;
        plan.rows = AllByPosition{};
        return {};
    }
    if (std::holds_alternative<ExportView>(scope)) {
        auto view = load_active_view(db, plan.table.id);
        if (!view) return std::unexpected(view.error());
        QueryRows rows = active_view_rows(*view);
        std::int64_t count = 0;
        // With no filter conditions the view shows the whole table, so the table's record count
        // answers without a filtered count. The sort does not affect the number.
        if (query::filter_group_is_empty(rows.filter.root)) {
            auto stored = table_record_count(db, plan.table.id);
            if (!stored) return std::unexpected(stored.error());
            count = *stored;
        } else {
            auto counted = count_filtered_records(store, plan.table.id, rows.filter, plan.table.fields);
            if (!counted) return std::unexpected(counted.error());
            count = *counted;
        }
        auto planned = export_count(count);
        if (!planned) return std::unexpected(planned.error());
        plan.row_count = *planned;
        plan.rows = std::move(rows);
        return {};
    }
    const auto& asked = std::get<ExportSelected>(scope).record_ids;
    RecordIds ids;
    // Holds views into the request's own strings, which stay put during the loop; views into
    // ids.ids could dangle when that vector grows.
    std::set<std::string_view> seen;
    for (const auto& id : asked) {
        if (!model::is_valid_identifier(id)) return std::unexpected(StorageError::invalid_value("record"));
        // Keeps the first occurrence and the asked order: r1, r2, r1 gives r1, r2 and a count of
        // 2.
        if (seen.insert(id).second) ids.ids.push_back(id);
    }
    // Counts distinct ids asked for, without looking whether the records exist; write_export skips
    // those it cannot find, so fewer rows may be written.
    plan.row_count = ids.ids.size();
    plan.rows = std::move(ids);
    return {};
}

// Writes the bytes and keeps the running total within the size limit.
class ExportWriter {
public:
    explicit ExportWriter(const ExportSink& sink) : sink_(sink) {}

    std::expected<void, StorageError> put(std::string_view bytes) {
        // Compares with the room left instead of adding first, so the sum cannot overflow; bytes_
        // never exceeds the limit, so the subtraction cannot wrap. If the limit were 100 with 95
        // written, 5 more bytes pass and 6 are refused whole.
        if (bytes.size() > kMaxExportBytes - bytes_)
            return std::unexpected(StorageError::invalid_value("export size"));
        if (!sink_.write(bytes)) return std::unexpected(StorageError::storage_failed());
        // Added after a successful write, so the total leaves out a refused piece.
        bytes_ += bytes.size();
        return {};
    }
    std::uint64_t bytes() const noexcept { return bytes_; }

private:
    const ExportSink& sink_;
    std::uint64_t bytes_ = 0;
};

// Applied to CSV text that comes from cells, labels or chart rows. JSON strings do not pass
// through here.
std::string guarded(std::string_view text, const ExportRequest& request) {
    return query::neutralize_formula_text(text, request.verbatim_text);
}

// Appends one field without a delimiter; the caller places those. Null and non-finite numbers
// become empty fields, so the columns after them keep their place. Numbers, booleans and dates are
// formatted here and skip the formula guard, so -5 goes out as the number's own text.
void push_csv_cell(std::string& line, const model::CellValue& cell, const ExportColumn& column,
                   const ExportRequest& request) {
    using Kind = model::CellValue::Kind;
    switch (cell.kind()) {
        case Kind::Null:
            query::push_csv_field(line, "");
            return;
        case Kind::Text:
            query::push_csv_field(line, guarded(cell.as_text(), request));
            return;
        case Kind::Number: {
            const double value = cell.as_number();
            query::push_csv_field(line, std::isfinite(value) ? model::shortest_plain_decimal(value)
                                                             : std::string());
            return;
        }
        case Kind::Boolean:
            query::push_csv_field(line, cell.as_boolean() ? "true" : "false");
            return;
        case Kind::Date:
            query::push_csv_field(line, model::format_utc_ms_iso(cell.as_date()));
            return;
        case Kind::Json:
            // Enrichment cells are reduced to their export text unless raw values were asked for;
            // other JSON is written as its stored text.
            if (column.kind == query::ColumnValueKind::Enrichment && !request.raw_values) {
                query::push_csv_field(
                    line, guarded(query::enrichment_cell_export_text(cell.as_text()), request));
            } else {
                query::push_csv_field(line, guarded(cell.as_text(), request));
            }
            return;
    }
}

// Keeps types where JSON has them: numbers and booleans stay such, and dates become ISO strings.
// JSON has no NaN or infinity, so those become null.
json::Value json_cell(const model::CellValue& cell, const ExportColumn& column,
                      const ExportRequest& request) {
    using Kind = model::CellValue::Kind;
    switch (cell.kind()) {
        case Kind::Null:
            return json::Value::null();
        case Kind::Text:
            return json::Value::string(cell.as_text());
        case Kind::Number:
            return std::isfinite(cell.as_number()) ? json::Value::from_double(cell.as_number())
                                                   : json::Value::null();
        case Kind::Boolean:
            return json::Value::boolean(cell.as_boolean());
        case Kind::Date:
            return json::Value::string(model::format_utc_ms_iso(cell.as_date()));
        case Kind::Json:
            if (column.kind == query::ColumnValueKind::Enrichment && !request.raw_values) {
                std::string text = query::enrichment_cell_export_text(cell.as_text());
                // An enrichment cell with nothing to show becomes null, not an empty string.
                return text.empty() ? json::Value::null() : json::Value::string(std::move(text));
            }
            // Stored JSON is nested as a real value; text that does not parse is kept as a string,
            // so the content is not lost.
            if (auto parsed = json::parse(cell.as_text())) return std::move(*parsed);
            return json::Value::string(cell.as_text());
    }
    return json::Value::null();
}

// Formula results computed in field order, select ids turned into their labels.
model::RecordCells export_cells(const ExportPlan& plan, const formula::FormulaPlan& formulas,
                                const CellMap& stored) {
    model::RecordCells cells(stored.begin(), stored.end());
    // Must run before the labels are put in, so that formulas see the stored select ids and not
    // the display names.
    formula::evaluate_row_formulas(formulas, cells);
    for (const auto& field : plan.table.fields) {
        const model::SelectConfig* select = field.field_type.if_select();
        if (select == nullptr) continue;
        auto found = cells.find(field.id);
        if (found == cells.end()) continue;
        // Without a names text the cell becomes null, so a raw choice id does not reach the
        // export.
        if (auto names = model::choice_names_text(select->choices, found->second)) {
            found->second = model::CellValue::text(std::move(*names));
        } else {
            found->second = model::CellValue::null();
        }
    }
    return cells;
}

// Turns rows into lines and counts those written. It keeps references to the plan, request and
// writer, which must outlive it, and builds the formula plan once for all rows.
class RowWriter {
public:
    RowWriter(const ExportPlan& plan, const ExportRequest& request, ExportWriter& out)
        : plan_(plan), request_(request), out_(out), formulas_(formula::build_formula_plan(plan.table.fields)) {}

    std::expected<void, StorageError> record(const CellMap& stored) {
        const model::RecordCells cells = export_cells(plan_, formulas_, stored);
        // Stands in for a column the record has no cell for. It is static because the lambda
        // returns a reference, which must stay valid after the lambda ends.
        static const model::CellValue kEmpty;
        auto cell_of = [&](const ExportColumn& column) -> const model::CellValue& {
            auto found = cells.find(column.id);
            return found == cells.end() ? kEmpty : found->second;
        };
        line_.clear();
        if (request_.format == ExportFormat::csv) {
            const char delimiter = delimiter_char(request_.delimiter);
            for (std::size_t i = 0; i < plan_.columns.size(); ++i) {
                if (i > 0) line_.push_back(delimiter);
                push_csv_cell(line_, cell_of(plan_.columns[i]), plan_.columns[i], request_);
            }
            line_ += "\r\n";
        } else {
            json::Value object = json::Value::object();
            for (const auto& column : plan_.columns) {
                json::Value value = json_cell(cell_of(column), column, request_);
                // An object holds one value per key, so columns sharing a label collapse: the
                // later column's value replaces the earlier one, in the earlier one's place.
                if (json::Value* existing = object.find(column.label)) {
                    *existing = std::move(value);
                } else {
                    object.append(column.label, std::move(value));
                }
            }
            // The comma leads each row but the first, so the last row needs no special treatment:
            // two rows after the opening bracket give [{..}, a line break, then ,{..}.
            if (rows_ > 0) line_.push_back(',');
            json::write_compact(object, line_);
            line_.push_back('\n');
        }
        return count(line_);
    }

    // Writes a chart row, always as CSV; plan_export refuses JSON for charts, so no JSON form is
    // needed here.
    std::expected<void, StorageError> texts(const std::vector<std::string>& row) {
        line_.clear();
        const char delimiter = delimiter_char(request_.delimiter);
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i > 0) line_.push_back(delimiter);
            query::push_csv_field(line_, guarded(row[i], request_));
        }
        line_ += "\r\n";
        return count(line_);
    }

    std::uint64_t rows() const noexcept { return rows_; }

private:
    std::expected<void, StorageError> count(std::string_view line) {
        // The row is counted after the writer accepts it, so rows() is the number handed over in
        // full, also after an error or a cancellation.
        if (auto ok = out_.put(line); !ok) return ok;
        ++rows_;
        return {};
    }

    const ExportPlan& plan_;
    const ExportRequest& request_;
    ExportWriter& out_;
    formula::FormulaPlan formulas_;
    // Cleared and refilled for each row, so its storage is reused.
    std::string line_;
    std::uint64_t rows_ = 0;
};

// Pages of 200 from a first page on, each after the last row of the one before.
template <class ReadPage>
std::expected<bool, StorageError> write_pages(RowWriter& writer, const ExportSink& sink,
                                              ReadPage&& read_page) {
    PageStart start = PageStart::top();
    for (;;) {
        auto page = read_page(start);
        if (!page) return std::unexpected(page.error());
        for (const auto& row : page->rows) {
            // Asked before each row, so a cancellation takes effect within a page and that row is
            // not written.
            if (sink.is_cancelled()) return false;
            if (auto ok = writer.record(row.record.cells); !ok) return std::unexpected(ok.error());
        }
        sink.report_progress(writer.rows());
        // A missing cursor or an empty page also ends the loop, since neither gives a position to
        // move on from and the same page could be read for ever.
        if (!page->has_next || !page->next_cursor || page->rows.empty()) return true;
        start = PageStart::after(*page->next_cursor);
    }
}

}  // namespace

std::string_view export_scope_name(const ExportScope& scope) noexcept {
    // Indexed by the variant's alternative, so the names must follow the order in which
    // ExportScope declares them; a new alternative needs a name here.
    constexpr std::string_view kNames[] = {"all", "view", "selected", "table_block", "chart"};
    return kNames[scope.index()];
}

// The delimiter counts for JSON requests too, although it does not shape their output. The scope
// is compared last, as it may print filters to text.
bool same_export_request(const ExportRequest& a, const ExportRequest& b) {
    return a.raw_values == b.raw_values && a.verbatim_text == b.verbatim_text &&
           a.table_id == b.table_id && a.format == b.format && a.delimiter == b.delimiter &&
           same_scope(a.scope, b.scope);
}

// Order matters: the same columns in another sequence are not equal.
bool same_export_columns(const std::vector<ExportColumn>& a, const std::vector<ExportColumn>& b) {
    return std::ranges::equal(a, b, [](const ExportColumn& x, const ExportColumn& y) {
        return x.id == y.id && x.key == y.key && x.label == y.label && x.kind == y.kind;
    });
}

bool same_export_summary(const ExportSummary& a, const ExportSummary& b) {
    return a.table_name == b.table_name && a.file_name == b.file_name &&
           a.row_count == b.row_count && a.column_count == b.column_count &&
           same_export_columns(a.columns, b.columns);
}

// Orders the fields by the opening view's layout and drops hidden ones. The Placed entries point
// into table.fields, which stays unchanged meanwhile.
std::expected<std::vector<ExportColumn>, StorageError> export_columns_from_layout(
    sqlite3* db, const TableDefinition& table) {
    auto layout = opening_view_columns(db, table.id);
    if (!layout) return std::unexpected(layout.error());
    struct Placed {
        std::int64_t position;
        bool visible;
        const model::Field* field;
    };
    std::vector<Placed> placed;
    placed.reserve(table.fields.size());
    for (std::size_t i = 0; i < table.fields.size(); ++i) {
        const auto& field = table.fields[i];
        auto entry = std::ranges::find(*layout, field.id, &ViewColumn::field_id);
        if (entry == layout->end()) {
            // A field the layout does not mention is shown, with its index in the table as its
            // position.
            placed.push_back({static_cast<std::int64_t>(i), true, &field});
        } else {
            placed.push_back({entry->position, entry->visible, &field});
        }
    }
    // Stable, so equal positions keep table order. With fields A, B, C, a layout of A at 2 and
    // hidden B at 0, and C unmentioned at index 2, the order is B, A, C and the columns are A, C.
    std::ranges::stable_sort(placed, {}, &Placed::position);
    std::vector<ExportColumn> columns;
    for (const auto& p : placed) {
        if (p.visible) columns.push_back(query::column_descriptor(*p.field));
    }
    // If the layout hides all fields, all are exported in table order, so a table with fields does
    // not give a file without columns.
    if (columns.empty()) {
        for (const auto& field : table.fields) columns.push_back(query::column_descriptor(field));
    }
    return columns;
}

// Both the summary and the export start here, so they apply the same refusals and column choice.
// Each call reads the store again, and counts may differ if records change in between.
std::expected<ExportPlan, StorageError> plan_export(QueryStore& store, const ExportRequest& request) {
    auto table = load_export_table(store, request.table_id);
    if (!table) return std::unexpected(table.error());
    ExportPlan plan;
    plan.table = std::move(*table);
    std::expected<void, StorageError> planned;
    if (const auto* block = std::get_if<ExportTableBlock>(&request.scope)) {
        planned = plan_table_block_export(store, plan, *block);
    } else if (const auto* chart = std::get_if<ExportChart>(&request.scope)) {
        // Refused before planning, so no aggregate is run for a format a chart cannot have.
        if (request.format == ExportFormat::json)
            return std::unexpected(StorageError::invalid_value("export format"));
        planned = plan_chart_export(store, plan, chart->chart, chart->extra_filter);
    } else {
        planned = plan_layout_scope(store, plan, request.scope);
    }
    if (!planned) return std::unexpected(planned.error());
    // Checked once for all scopes, after the count is known and before any row is written.
    if (plan.row_count > kMaxExportRows) return std::unexpected(StorageError::invalid_value("export rows"));
    return plan;
}

std::expected<ExportSummary, StorageError> summarize_export(QueryStore& store,
                                                            const ExportRequest& request) {
    auto plan = plan_export(store, request);
    if (!plan) return std::unexpected(plan.error());
    ExportSummary summary;
    summary.table_name = plan->table.name;
    summary.file_name =
        query::export_file_name(plan->table.name, request.format == ExportFormat::json);
    // Read before the next line moves the columns out of the plan.
    summary.column_count = plan->columns.size();
    summary.columns = std::move(plan->columns);
    summary.row_count = plan->row_count;
    return summary;
}

// The planned count is not compared with the rows written; the receipt reports what the writer
// counted. A cancellation is a successful result of its own type, not an error.
std::expected<ExportWritten, StorageError> write_export(QueryStore& store,
                                                        const ExportRequest& request,
                                                        const ExportSink& sink) {
    auto planned = plan_export(store, request);
    if (!planned) return std::unexpected(planned.error());
    const ExportPlan& plan = *planned;
    ExportWriter out(sink);
    if (request.format == ExportFormat::csv) {
        // The byte order mark, header and line end count towards the size limit, but not as a row.
        std::string header(kBom);
        const char delimiter = delimiter_char(request.delimiter);
        for (std::size_t i = 0; i < plan.columns.size(); ++i) {
            if (i > 0) header.push_back(delimiter);
            query::push_csv_field(header, guarded(plan.columns[i].label, request));
        }
        header += "\r\n";
        if (auto ok = out.put(header); !ok) return std::unexpected(ok.error());
    } else if (auto ok = out.put("["); !ok) {
        return std::unexpected(ok.error());
    }

    RowWriter writer(plan, request, out);
    const std::span<const model::Field> fields = plan.table.fields;
    // Has three outcomes: an error, false for cancelled and true for complete. It starts as true,
    // so the loops below change it only when cancelled.
    std::expected<bool, StorageError> finished = true;
    if (std::holds_alternative<AllByPosition>(plan.rows)) {
        // Reads in stored position order without a filter; the nullopt argument and page size are
        // the same as in the query branch.
        finished = write_pages(writer, sink, [&](const PageStart& start) {
            return page_records_by_position(store, plan.table.id, kMaxPageSize, start, std::nullopt,
                                            fields);
        });
    } else if (const auto* rows = std::get_if<QueryRows>(&plan.rows)) {
        // Uses the filter and sort keys fixed in the plan, so the pages follow the same filter
        // that was counted.
        finished = write_pages(writer, sink, [&](const PageStart& start) {
            return query_window(store, plan.table.id, rows->filter, rows->sort_keys, kMaxPageSize,
                                start, std::nullopt, fields);
        });
    } else if (const auto* ids = std::get_if<RecordIds>(&plan.rows)) {
        const FieldTypeMap types = field_type_map(fields);
        for (const auto& id : ids->ids) {
            if (sink.is_cancelled()) {
                finished = false;
                break;
            }
            // Loads one record per step, so the asked order is kept and a long selection is not
            // held in memory at once.
            auto cells = load_all_record_cells(store.store().connection(), plan.table.id,
                                               std::span(&id, 1), types);
            if (!cells) return std::unexpected(cells.error());
            auto found = cells->find(id);
            // An id without a record is left out silently; it neither fails the export nor adds to
            // the row count.
            if (found == cells->end()) continue;
            if (auto ok = writer.record(found->second); !ok) return std::unexpected(ok.error());
        }
        // Progress is reported once at the end here, unlike the paged branches, and not after a
        // cancellation.
        if (finished && *finished) sink.report_progress(writer.rows());
    } else {
        for (const auto& row : std::get<ChartRows>(plan.rows).rows) {
            if (sink.is_cancelled()) {
                finished = false;
                break;
            }
            if (auto ok = writer.texts(row); !ok) return std::unexpected(ok.error());
        }
        if (finished && *finished) sink.report_progress(writer.rows());
    }
    if (!finished) return std::unexpected(finished.error());
    // Leaves before the closing bracket, so a cancelled JSON export is incomplete text; the result
    // carries the number of rows already written.
    if (!*finished) return ExportCancelled{writer.rows()};
    if (request.format == ExportFormat::json) {
        // These bytes count too: rows that just fit can still end in an "export size" refusal
        // here. With no rows the output is an empty array.
        if (auto ok = out.put("\n]\n"); !ok) return std::unexpected(ok.error());
    }
    // Built after the last write, so the byte total includes the header or brackets as well as the
    // rows.
    return ExportReceipt{plan.table.id,
                         plan.table.name,
                         query::export_file_name(plan.table.name, request.format == ExportFormat::json),
                         writer.rows(),
                         plan.columns.size(),
                         out.bytes(),
                         request.format};
}

}  // namespace zevadev::storage
