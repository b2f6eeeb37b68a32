#pragma once

// The explorer behind a dashboard table block and the record explorer page: one table's records
// a page at a time, narrowed by the dashboard's fixed filter and the user's own filter and sort,
// with one record selected and its fields in a detail pane.
//
// Loads: every reload raises `load_generation`, cancels the load before it and reads on the
// background executor through the workspace's reader under the read deadline; an outcome is
// applied only while its generation is the newest and the view lives. A cancelled read stops in
// the store's progress check (or never starts when it still waits for the reader) and its
// outcome is dropped without a word. Releasing the view cancels what it still has under way.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/edit/json_tree.hpp"
#include "shell/surfaces/interfaces/aggregate_runner.hpp"
#include "shell/surfaces/interfaces/block.hpp"
#include "shell/surfaces/interfaces/filter_form.hpp"
#include "shell/surfaces/interfaces/sort_form.hpp"
#include "shell/table/store_access.hpp"
#include "zevadev/desktop_runtime/command/read_deadline.hpp"
#include "zevadev/model/field_type.hpp"
#include "zevadev/model/regional_settings.hpp"
#include "zevadev/query/aggregate.hpp"
#include "zevadev/query/filter_spec.hpp"
#include "zevadev/query/interface.hpp"
#include "zevadev/ui/element.hpp"
#include "zevadev/ui/view.hpp"

namespace zevadev::ui {
class Executors;
}

namespace zevadev::app {

using WorkspaceHandle = WorkspaceStoreAccess;

struct PageRequest {
    enum class Kind : std::uint8_t { First, After, Before, At };
    Kind kind = Kind::First;
    std::string cursor;       // After, Before
    std::uint64_t offset = 0;  // At
    friend bool operator==(const PageRequest&, const PageRequest&) = default;
};

struct ExplorerBadge {
    std::size_t column = 0;
    std::string text;
    std::optional<std::string> detail;
    std::uint8_t flags = 0;
};

struct ExplorerRow {
    std::string id;
    std::vector<std::string> cells;  // by column
    std::vector<ExplorerBadge> badges;
    std::vector<std::pair<std::size_t, std::vector<std::string>>> select_values;
};

struct ExplorerPage {
    std::vector<model::Field> columns;
    std::vector<ExplorerRow> rows;
    std::uint64_t matched_count = 0;
    std::uint64_t total_count = 0;
    std::optional<std::string> prev_cursor;
    std::uint64_t offset = 0;
    std::optional<std::string> next_cursor;
};

// Everything a read needs, copied when it starts.
struct ExplorerLoadRequest {
    WorkspaceHandle workspace = std::monostate{};
    PageRequest page_request;
    query::FilterSpec base_filter;
    query::FilterSpec filter;
    std::vector<query::SortKey> sort;
    std::string table_id;
    std::optional<query::TableBlockSource> block_source;
    std::optional<std::string> view_id;
    std::uint64_t offset = 0;
    model::RegionalSettings settings;
};

inline constexpr std::string_view kTookTooLong = "This table took too long. Add a filter.";
inline constexpr std::string_view kStillOpening =
    "This workspace is still opening. Changes are available once it has opened.";

// The page, or the one sentence that says why there is none.
std::expected<ExplorerPage, std::string> read_explorer_page(
    const ExplorerLoadRequest& request, desktop_runtime::ReadCancel cancel = {},
    std::chrono::nanoseconds limit = desktop_runtime::kReadDeadline);

// One chart block's aggregate through the same routes; a failure as the block shows it.
ChartBlockState read_block_chart(const WorkspaceHandle& workspace, query::AggregateSpec spec,
                                 desktop_runtime::ReadCancel cancel = {},
                                 std::chrono::nanoseconds limit = desktop_runtime::kReadDeadline);

// A chart the record explorer page shows beside its records.
struct ExplorerChartEntry {
    std::string block_id;
    std::string title;
    query::AggregateSpec spec;
};

// The display an explorer chart gets: a bar with a group-by, else figures, one series a metric.
query::BlockDisplay explorer_chart_display(const ExplorerChartEntry& entry);

// A cell text on one line: lines joined by one space ("\r\n" ends a line as "\n" does, a final
// line feed adds nothing); a text without a line feed unchanged.
std::string one_line_text(std::string_view text);

// The chips a select cell shows: each chosen value that names a choice of the column's field,
// in the row's order, with the choice's colour; none for another column or an empty text.
std::vector<model::SelectChoice> table_cell_chips(const ExplorerRow& row, std::size_t column,
                                                  const std::vector<model::Field>& columns);

// Whether the field's cells hold a stored result the detail pane can show: enrichment and JSON.
bool has_stored_result(const model::Field& field);

// The rows of a stored result's tree, each child indented 12 px deeper than its parent: a
// node's key, and for a node without children its value (or preview).
std::vector<ui::Element> result_tree_elements(const std::vector<JsonTreeNode>& nodes,
                                              std::size_t depth, ui::Rgba label_color,
                                              ui::Rgba value_color);

// A looked-up result of the detail pane: its tree, or none for a failed lookup.
using ResultCacheEntry = std::optional<std::vector<JsonTreeNode>>;

// "1234 records" or "12 of 1234 records".
std::string explorer_count_text(std::uint64_t matched, std::uint64_t total);

class Explorer {
public:
    Explorer(std::string table_id, std::vector<ExplorerChartEntry> chart_blocks,
             query::FilterSpec base_filter);
    ~Explorer();
    Explorer(const Explorer&) = delete;
    Explorer& operator=(const Explorer&) = delete;

    ui::Element render(ui::ViewContext<Explorer>& cx);

    // Operations; `self` is the explorer's own handle, which loads answer through.
    void reload(const ui::WeakEntity<Explorer>& self);
    void move_page(bool forward, const ui::WeakEntity<Explorer>& self);
    bool move_selection(int step);
    void select_row(std::string id);
    void dismiss_error() { error.reset(); }
    // Expands or collapses the stored result of a field of the selected record; an expanded
    // result not yet looked up is read in the background.
    void toggle_result(const std::string& field_id, const ui::WeakEntity<Explorer>& self);
    // Looks up the expanded field's result of the selected record when it is not cached.
    void look_up_shown_result(const ui::WeakEntity<Explorer>& self);
    // Applies a lookup's outcome unless the page or the selected record changed since it began.
    bool apply_result(std::uint64_t generation, const std::string& record_id,
                      const std::string& field_id,
                      std::expected<std::vector<JsonTreeNode>, std::string> outcome);
    // The selected record's texts joined by tabs; none without rows.
    std::optional<std::string> copy_all_text() const;
    // The text and badge of a field of the row.
    std::pair<std::string, std::optional<ExplorerBadge>> field_cell(
        const ExplorerRow& row, const std::string& field_id) const;
    void set_sort(std::vector<query::SortKey> keys, const ui::WeakEntity<Explorer>& self);
    void set_filter(query::FilterSpec spec, const ui::WeakEntity<Explorer>& self);
    void set_base_filter(query::FilterSpec spec, const ui::WeakEntity<Explorer>& self);
    void tables_changed(const std::vector<std::string>& table_ids,
                        const ui::WeakEntity<Explorer>& self);
    void refresh(const ui::WeakEntity<Explorer>& self);
    // Computes every chart entry again; older answers are dropped.
    void reload_explorer_charts(const ui::WeakEntity<Explorer>& self);
    // The dashboard installed another runner (local or cloud): the charts compute again with it.
    void set_explorer_runner(AggregateRunner runner, const ui::WeakEntity<Explorer>& self);
    // Stops every read under way; their answers are dropped.
    void cancel_loads();

    // The selected row: the one with `selected_id`, else the first; none without rows.
    const ExplorerRow* selected_row() const;
    std::string record_label(const ExplorerRow& row) const;

    // Applies a load's outcome when `generation` is still the newest; false when dropped.
    bool apply_outcome(std::uint64_t generation, std::expected<ExplorerPage, std::string> outcome);

    std::optional<WorkspaceHandle> workspace;
    PageRequest page_request;
    std::string table_id;
    std::optional<std::string> view_id;
    std::optional<query::TableBlockSource> block_source;
    query::FilterSpec base_filter;
    query::FilterSpec filter;
    std::vector<query::SortKey> sort;
    std::vector<model::Field> columns;
    std::vector<model::Field> fields;
    std::vector<ExplorerRow> rows;
    std::uint64_t offset = 0;
    std::uint64_t matched_count = 0, total_count = 0;
    std::optional<std::string> prev_cursor, next_cursor;
    std::optional<std::string> selected_id;
    std::optional<std::string> shown_result_field;
    std::map<std::pair<std::string, std::string>, ResultCacheEntry> result_cache;  // record, field
    std::optional<std::string> error;
    std::uint64_t load_generation = 0;
    std::vector<ExplorerChartEntry> chart_blocks;
    std::map<std::string, ChartBlockState> chart_results;
    // The dashboard's aggregate runner for the charts; none reads the workspace directly.
    AggregateRunner aggregate_runner;
    std::uint64_t chart_generation = 0;
    std::optional<std::size_t> hovered_row;
    model::RegionalSettings settings;
    ui::Executors* executors = nullptr;  // the app's; nothing loads without it
    ui::FocusHandle focus = ui::FocusHandle::make();
    std::optional<ui::Entity<SortForm>> sort_form;  // "rail-sort", made by attach_explorer_forms
    std::optional<ui::Entity<FilterForm>> filter_form;  // "rail-filter", likewise
    std::vector<ui::Subscription> subscriptions;

private:
    // From the first page again after the query changed; the charts too when they depend on it.
    void start_over(const ui::WeakEntity<Explorer>& self, bool charts);
    std::shared_ptr<std::atomic<bool>> load_cancel_;
    std::shared_ptr<std::atomic<bool>> chart_cancel_;
    std::shared_ptr<std::atomic<bool>> result_cancel_;
    ui::Element render_table_block(ui::ViewContext<Explorer>& cx);
    ui::Element render_records_page(ui::ViewContext<Explorer>& cx);
};

// Gives the explorer its sort and filter forms, whose applied keys reach `set_sort` and whose
// applied group reaches `set_filter`.
void attach_explorer_forms(const ui::Entity<Explorer>& explorer);

}  // namespace zevadev::app
