/*
 * Runs the round trip of a filter or sort change between the grid's column state, the store and
 * the shell. apply_view_query copies the fields and the built query out of the grid and queues
 * save_view_query_job, which works only on those copies; finish_view_query_update then takes the
 * ViewQueryUpdate back into the grid and the shell. apply_filter_inputs and apply_column_sort
 * first change the column state and then enter the same path. The table id travels with the query
 * in both directions, so a late answer can be matched against the table on screen.
 */
#include "shell/table/view_query/view_query_apply.hpp"

#include <span>
#include <utility>

#include "shell/edit/grid_side_panel.hpp"
#include "shell/shell.hpp"
#include "shell/table/columns/field_change.hpp"
#include "shell/table/grid_view.hpp"
#include "shell/table/view_query/value_editors.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/query/filter_spec_json.hpp"
#include "zevadev/query/sort.hpp"
#include "zevadev/storage/reads/query_store.hpp"
#include "zevadev/storage/reads/table_block_page.hpp"
#include "zevadev/storage/reads/view_counts.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/views.hpp"
#include "zevadev/ui/app.hpp"

namespace zevadev::app {

using model::StorageError;

std::expected<ViewRowCounts, StorageError> read_view_row_counts(
    const storage::StoreHandle& store, std::string_view table_id, const query::FilterSpec& filter,
    const std::vector<model::Field>& fields) {
    auto total = storage::table_record_count(store.connection(), table_id);
    if (!total) return std::unexpected(std::move(total.error()));
    // Both counts start as the table's total, so an empty filter returns matching == total without
    // a second count: 120 rows give {120, 120}.
    ViewRowCounts counts{static_cast<std::uint64_t>(*total), static_cast<std::uint64_t>(*total)};
    if (query::filter_group_is_empty(filter.root)) return counts;
    // The store's count reads relative dates in the workspace's zone, as the rows do.
    storage::QueryStore reads(store);
    auto matching =
        storage::cached_view_count(reads, table_id, filter, std::span<const model::Field>(fields));
    if (!matching) return std::unexpected(std::move(matching.error()));
    // Tested before the cast to unsigned, where -1 would become 18446744073709551615 rows.
    if (*matching < 0) return std::unexpected(StorageError::invalid_value("row count"));
    counts.matching = static_cast<std::uint64_t>(*matching);
    return counts;
}

std::expected<ViewRowCounts, std::string> count_view_rows(const WorkspaceStoreAccess& access,
                                                          const std::string& table_id,
                                                          const query::FilterSpec& filter,
                                                          const std::vector<model::Field>& fields) {
    return read_through_access(access, [&](const storage::StoreHandle& store) {
        return read_view_row_counts(store, table_id, filter, fields);
    });
}

ViewQueryUpdate save_view_query_job(const WorkspaceStoreAccess& access, std::string table_id,
                                    ViewQuery query, const std::vector<model::Field>& fields) {
    // The update owns the table id and query from the start, so each return below carries them
    // back whatever the outcome; the zero counts are a placeholder until the count has run.
    ViewQueryUpdate update{std::move(table_id), std::move(query), ViewRowCounts{}};
    // The store call takes parsed JSON, so filter and sorts are written as text and parsed again;
    // if either fails to parse, the job ends before anything is saved.
    auto filter = platform::json::parse(query::filter_spec_to_json(update.query.filter));
    std::string sort_text;
    query::write_sort_spec_json(query::SortSpec{update.query.sorts}, sort_text);
    auto sort = platform::json::parse(sort_text);
    if (!filter || !sort) {
        update.outcome = std::unexpected(StorageError::invalid_value("view query").display());
        return update;
    }
    // No view id: the store writes the table's current view.
    auto saved =
        run_field_change(access, FieldChangeKind::Layout, [&](const storage::StoreHandle& store) {
            return storage::update_view_query(store, store.workspace_id(), update.table_id,
                                              std::nullopt, *filter, *sort);
        });
    if (!saved) {
        update.outcome = std::unexpected(std::move(saved.error()));
        return update;
    }
    // Counted only after the save has succeeded, with the filter that was just stored.
    update.outcome = count_view_rows(access, update.table_id, update.query.filter, fields);
    return update;
}

void apply_view_query(Shell& shell, ui::App& app) {
    const std::string* table_id = active_table_id(shell);
    if (!table_id || !shell.grid) return;
    auto access = shell_store_access(shell);
    // The monostate alternative carries no store access, so there is nothing to queue the save on.
    if (std::holds_alternative<std::monostate>(access)) return;
    std::vector<model::Field> fields;
    ViewQuery query;
    // Fields and query are taken in one grid update, so the job counts with the same field list
    // the query was built from.
    shell.grid->update([&](GridView& g, ui::EntityContext&) {
        fields = g.fields();
        query = build_view_query(g.column_state(), fields);
    });
    enqueue_field_change<ViewQueryUpdate>(
        app, std::move(access),
        [table_id = *table_id, query = std::move(query),
         fields = std::move(fields)](const WorkspaceStoreAccess& a) mutable {
            return save_view_query_job(a, table_id, std::move(query), fields);
        },
        [self = shell_weak(shell)](ViewQueryUpdate update) {
            (void)self.update([&](Shell& s, ui::EntityContext& cx) {
                finish_view_query_update(s, std::move(update));
                cx.notify();
            });
        });
}

void apply_filter_inputs(Shell& shell, ui::App& app, const FilterEditorTexts& editors) {
    if (!shell.grid) return;
    const bool changed = shell.grid->update([&](GridView& g, ui::EntityContext&) {
        // The texts must be copied in before the promotion, which judges the rows as they stand in
        // the column state; in the other order the latest typing would be missed.
        sync_filter_value_texts(g.column_state(), editors);
        return promote_complete_rows(g.column_state());
    });
    if (changed) apply_view_query(shell, app);
}

void apply_filter_inputs(Shell& shell, ui::App& app) {
    apply_filter_inputs(shell, app, filter_editor_texts(app));
}

bool apply_column_sort(Shell& shell, ui::App& app, std::size_t field_index, bool ascending) {
    if (!shell.grid) return false;
    const bool sortable = shell.grid->update([&](GridView& g, ui::EntityContext&) {
        auto& state = g.column_state();
        // The index is tested against both lists because kinds and fields are separate vectors,
        // and a column lacking in either cannot be sorted.
        if (field_index >= state.column_value_kinds.size() || field_index >= g.fields().size())
            return false;
        const auto kind = state.column_value_kinds[field_index];
        if (kind == ValueKind::Formula || kind == ValueKind::Waterfall) return false;
        // Replaces the whole list of sort keys instead of adding one. The applied rows are set as
        // well, since the query is built from those and not from the rows being edited.
        state.sort_rows = {SortRow{std::nullopt, field_index, ascending}};
        state.applied_sort_rows = state.sort_rows;
        return true;
    });
    if (sortable) apply_view_query(shell, app);
    return sortable;
}

void finish_view_query_update(Shell& shell, ViewQueryUpdate update) {
    const std::string* active = active_table_id(shell);
    if (!active || *active != update.table_id || !shell.grid) return;
    shell.grid->update([&](GridView& g, ui::EntityContext& cx) {
        // The grid is checked apart from the shell's active table, because it may still hold, or
        // already hold, another one.
        if (g.table_id() != update.table_id) return;
        if (!update.outcome) {
            // The controls show again what the view really applies.
            auto& state = g.column_state();
            load_tools_from_query(state, g.fields(), state.filter, state.sorts);
            return;
        }
        // The filter and sorts are moved out here, so only the outcome may be read from the update
        // afterwards.
        g.reset_query(std::move(update.query.filter), std::move(update.query.sorts),
                      update.outcome->matching, update.outcome->total, cx);
        // An open record view closes all side panels, as its row may not be in the new result;
        // without one the panels stay open.
        if (auto* record = g.side_panels().record_view(); record != nullptr)
            g.side_panels().close_all(cx);
    });
    // Handled after the grid update, because the lambda above still reads the outcome that is
    // moved from here.
    if (!update.outcome) {
        shell.table_error = std::move(update.outcome.error());
        return;
    }
    shell.table_error.reset();
    shell.view_row_count = update.outcome->matching;
    shell.table_row_count = update.outcome->total;
}

}  // namespace zevadev::app
