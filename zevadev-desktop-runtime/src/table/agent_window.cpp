/*
 * Reads one page of a table as text, together with its columns, row counts, cursors and the list
 * of tables. read_table_window drives the work: it loads the table and its view columns, settles
 * the filter and sort, works out which fields must be read, fetches the page and the counts, and
 * has the rows rendered. Formulas are computed after the fetch, on the rows of the page, so the
 * fetch must include the fields they read even when the view hides them. The first failing step
 * ends the read with its error, and no partial window is returned.
 */
#include "zevadev/desktop_runtime/table/agent_window.hpp"

#include <algorithm>
#include <deque>
#include <set>
#include <unordered_set>

#include "zevadev/formula/compute.hpp"
#include "zevadev/formula/definition.hpp"
#include "zevadev/formula/expr.hpp"
#include "zevadev/formula/parser.hpp"
#include "zevadev/model/cell_value.hpp"
#include "zevadev/model/select_choices.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/storage/reads/query_store.hpp"
#include "zevadev/storage/reads/table_block_page.hpp"
#include "zevadev/storage/reads/view_counts.hpp"
#include "zevadev/storage/reads/view_window.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/views.hpp"

namespace zevadev::desktop_runtime {
namespace {

using model::FieldType;
using model::StorageError;

// The result points into table.fields, so it is valid only while that table lives unchanged; null
// means no such field.
const model::Field* find_field(const storage::TableDefinition& table, std::string_view id) {
    for (const auto& f : table.fields) {
        if (f.id == id) return &f;
    }
    return nullptr;
}

// Formula fields report what their expression reads, enrichment fields what their run condition
// reads. Other fields, and conditions that do not parse, yield an empty set, so a broken condition
// does not fail the window.
std::set<std::string> referenced_ids(const model::Field& field) {
    const FieldType& type = field.field_type;
    if (type.kind() == FieldType::Kind::Formula) {
        return formula::formula_text_field_refs(type.formula_definition().expression);
    }
    if (type.kind() == FieldType::Kind::Enrichment && type.enrichment_config().run_condition) {
        if (auto expr =
                formula::parse_formula(type.enrichment_config().run_condition->expression)) {
            return formula::formula_field_refs(*expr);
        }
    }
    return {};
}

// The visible fields and everything their formulas and run conditions read, transitively.
std::vector<std::string> needed_field_ids(const storage::TableDefinition& table,
                                          const std::vector<std::string>& visible) {
    // needed doubles as the visited set. If visible field A reads B and B reads C, the queue goes
    // A, B, C and all three are returned.
    std::set<std::string> needed(visible.begin(), visible.end());
    std::deque<std::string> work(visible.begin(), visible.end());
    while (!work.empty()) {
        const std::string id = std::move(work.front());
        work.pop_front();
        const model::Field* field = find_field(table, id);
        // An id without a field stays in the result but has nothing further to follow.
        if (field == nullptr) continue;
        for (const auto& ref : referenced_ids(*field)) {
            // Queues an id on its first insertion only, which lets the loop end even when formulas
            // refer to each other in a circle.
            if (needed.insert(ref).second) work.push_back(ref);
        }
    }
    return {needed.begin(), needed.end()};
}

std::string cell_text(const model::Field* field, const model::CellValue& value) {
    // Select cells refer to their choices, so the names are looked up in the field's config; if no
    // text results, the cell becomes an empty string. The null check lets cells of unknown fields
    // fall through to the plain text form.
    if (field != nullptr && (field->field_type.kind() == FieldType::Kind::SingleSelect ||
                             field->field_type.kind() == FieldType::Kind::MultiSelect)) {
        return model::choice_names_text(field->field_type.select_config().choices, value)
            .value_or(std::string());
    }
    return model::cell_value_to_plain_text(value);
}

}  // namespace

// Gives the filter and sort saved with the table's active view; read_table_window uses it when the
// caller supplies neither.
std::expected<ViewQueryPair, StorageError> read_view_query(storage::QueryStore& store,
                                                           std::string_view table_id) {
    auto view = storage::load_active_view(store.connection(), table_id);
    if (!view) return std::unexpected(std::move(view.error()));
    auto query = storage::view_query_from_row(*view);
    if (!query) return std::unexpected(std::move(query.error()));
    return ViewQueryPair{std::move(query->filter), std::move(query->sort)};
}

std::expected<std::vector<TableSummary>, StorageError> list_table_summaries(
    storage::QueryStore& store) {
    auto tables = storage::list_tables(store.store(), store.store().workspace_id());
    if (!tables) return std::unexpected(std::move(tables.error()));
    std::vector<TableSummary> out;
    for (auto& t : *tables)
        out.push_back({std::move(t.id), std::move(t.name), t.updated_at_utc_ms});
    return out;
}

// Renders rows in three steps whose order matters: formulas fill the cells, run conditions are
// then judged on the filled cells, and hidden fields are dropped last. Dropping them earlier would
// take inputs away from formulas and conditions.
std::expected<std::vector<WindowRow>, StorageError> render_window_rows(
    const std::vector<storage::PageRow>& rows, const formula::FormulaPlan& plan,
    const storage::TableDefinition& table, const std::vector<std::string>& hidden_field_ids) {
    const std::unordered_set<std::string> hidden(hidden_field_ids.begin(), hidden_field_ids.end());
    std::vector<WindowRow> out;
    out.reserve(rows.size());
    for (const auto& row : rows) {
        // One negative position fails the whole call, not just its row.
        if (row.query_position < 0)
            return std::unexpected(StorageError::invalid_value("row position"));
        // A working copy, because the formula step writes its results into the cells and the page
        // rows are const.
        model::RecordCells cells(row.record.cells.begin(), row.record.cells.end());
        formula::evaluate_row_formulas(plan, cells);
        WindowRow rendered;
        for (const auto& field : table.fields) {
            if (field.field_type.kind() != FieldType::Kind::Enrichment) continue;
            const auto& condition = field.field_type.enrichment_config().run_condition;
            if (!condition) continue;
            // An undecided condition is not listed as skipped; NotMet alone counts.
            if (formula::evaluate_row_condition(condition->expression, table.fields, cells) ==
                formula::RowConditionOutcome::NotMet) {
                rendered.skipped_by_condition.push_back(field.id);
            }
        }
        rendered.record_id = row.record.id;
        rendered.query_position = row.query_position;
        for (const auto& [field_id, value] : cells) {
            // Hidden fields may have been fetched purely as formula inputs, and this keeps them
            // out of the output. Null cells are left out too, so a reader must take a missing key
            // as an empty cell.
            if (hidden.contains(field_id) || value.is_null()) continue;
            rendered.cells.emplace(field_id, cell_text(find_field(table, field_id), value));
        }
        out.push_back(std::move(rendered));
    }
    return out;
}

std::expected<TableWindow, StorageError> read_table_window(
    storage::QueryStore& store, ColumnSourceServices& services, std::string_view table_id,
    const storage::PageStart& start, std::uint64_t limit,
    const std::optional<query::FilterSpec>& filter, const std::optional<query::SortSpec>& sort) {
    // An id of nothing but white space counts as empty and is refused before the store is read.
    if (model::trim_white_space(table_id).empty()) {
        return std::unexpected(StorageError::empty_value("table"));
    }
    auto loaded = storage::load_table(store.store(), table_id);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    // The load worked but found no table, which is reported as an invalid value and not as an
    // empty window.
    if (!*loaded) return std::unexpected(StorageError::invalid_value("table"));
    const storage::TableDefinition table = std::move(**loaded);
    auto view_columns = storage::opening_view_columns(store.connection(), table_id);
    if (!view_columns) return std::unexpected(std::move(view_columns.error()));

    TableWindow window;
    // The saved view query applies when the caller gives neither part. Giving one part switches
    // off both saved ones, so a sort given alone reads all rows, unfiltered.
    if (!filter && !sort) {
        auto query = read_view_query(store, table_id);
        if (!query) return std::unexpected(std::move(query.error()));
        window.filter = std::move(query->filter);
        window.sort = std::move(query->sort);
    } else {
        // A filter given alone reads in stored order, not in the view's sort.
        if (filter) window.filter = *filter;
        if (sort) window.sort = *sort;
    }

    std::vector<std::string> visible;
    std::vector<std::string> hidden;
    for (const auto& field : table.fields) {
        auto column =
            std::find_if(view_columns->begin(), view_columns->end(),
                         [&](const storage::ViewColumn& c) { return c.field_id == field.id; });
        // A field that the view has no column for counts as visible, so it is not lost from the
        // window.
        if (column == view_columns->end() || column->visible) visible.push_back(field.id);
    }
    // Collected from the view's columns and not from the fields, so fields without a column are
    // never treated as hidden.
    for (const auto& column : *view_columns) {
        if (!column.visible) hidden.push_back(column.field_id);
    }
    const std::vector<std::string> needed = needed_field_ids(table, visible);

    // With no filter and no sort keys the page can be read straight by position; either one
    // requires the query path. Both calls take the same start, limit and needed fields.
    const bool plain = query::filter_group_is_empty(window.filter.root) && window.sort.keys.empty();
    auto page = plain ? storage::page_records_by_position(store, table_id, limit, start, needed,
                                                          table.fields)
                      : storage::query_window(store, table_id, window.filter, window.sort.keys,
                                              limit, start, needed, table.fields);
    if (!page) return std::unexpected(std::move(page.error()));

    // Tests the filter alone, unlike the choice above, since sorting does not change how many rows
    // match. Without a filter one count serves for both numbers.
    if (query::filter_group_is_empty(window.filter.root)) {
        auto total = storage::table_record_count(store.connection(), table_id);
        if (!total) return std::unexpected(std::move(total.error()));
        window.row_count = window.total_row_count = *total;
    } else {
        auto count = storage::cached_view_count(store, table_id, window.filter, table.fields);
        if (!count) return std::unexpected(std::move(count.error()));
        // A negative count is turned into an error before it can reach the window.
        if (*count < 0) return std::unexpected(StorageError::invalid_value("row count"));
        window.row_count = *count;
        auto total = storage::table_record_count(store.connection(), table_id);
        if (!total) return std::unexpected(std::move(total.error()));
        window.total_row_count = *total;
    }

    // Built from the whole table and shared by all rows of the page, so the plan is made once per
    // window.
    const formula::FormulaPlan plan = formula::build_formula_plan(table.fields);
    auto rows = render_window_rows(page->rows, plan, table, hidden);
    if (!rows) return std::unexpected(std::move(rows.error()));
    window.rows = std::move(*rows);

    window.columns = build_window_columns(table.fields, *view_columns, services);
    // Must run before visible_window_columns, which derives its list from window.columns;
    // otherwise that list would be made from columns whose sources are not filled in yet.
    if (auto ok = fill_column_sources(store, table, window.columns, services); !ok) {
        return std::unexpected(std::move(ok.error()));
    }
    window.visible_columns = visible_window_columns(window.columns);

    auto tables = list_table_summaries(store);
    if (!tables) return std::unexpected(std::move(tables.error()));
    window.tables = std::move(*tables);
    window.table_id = table.id;
    window.table_name = table.name;
    // The page's rows were rendered above, so its cursors can be moved out now; the positions and
    // flags are plain copies.
    window.previous_cursor = std::move(page->previous_cursor);
    window.next_cursor = std::move(page->next_cursor);
    window.page_size = page->page_size;
    window.first_position = page->first_position;
    window.end_position = page->end_position;
    window.has_next = page->has_next;
    return window;
}

}  // namespace zevadev::desktop_runtime
