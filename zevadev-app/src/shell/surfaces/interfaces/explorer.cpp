/*
 * Holds a table's records a page at a time and draws them, either as a plain table block or as a
 * records page with charts, a list and a detail pane. A user action first changes the state (sort,
 * filter, page request, selection), then starts a background read with a copy of that state; the
 * answer comes back through a weak handle and is applied only if still wanted. Pages, charts and
 * stored results load separately, each kind with its own cancel flag. Page and result answers are
 * checked against `load_generation`, chart answers against `chart_generation`. Drawing reads the
 * current state and starts no load itself.
 */
#include "shell/surfaces/interfaces/explorer.hpp"

#include <algorithm>
#include <limits>

#include "shell/edit/cell_inspector.hpp"
#include "shell/table/choice_colors.hpp"
#include "shell/table/enrichment/provider_logos.hpp"
#include "shell/table/grid_column_model.hpp"
#include "shell/table/grid_columns.hpp"
#include "shell/ui/choice_value.hpp"
#include "shell/ui/shell_elements.hpp"
#include "shell/ui/shell_widgets.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/executor.hpp"
#include "zevadev/ui/platform.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {
namespace {

using ui::Element;
using ui::px;
using ui::rems;

// Used both for each cell box and for the width of the whole table, so header and body columns
// line up. Four fields give a table 720 px wide.
constexpr double kColumnWidth = 180;

// Cuts spaces, tabs and line breaks from both ends and keeps those inside: " a b\n" has its first
// other character at 1 and its last at 3, so 3 characters from 1 are kept, "a b". Text of blanks
// alone gives an empty string; past that check the second search is sure to find something.
std::string trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(first, last - first + 1));
}

// Gives up the load that holds the old flag and hands out a new flag for the next one. The old
// flag must not be set back to false and reused: the earlier load still shares it and would take
// itself for wanted again. The caller captures the returned copy in its lambdas, so the flag lives
// as long as any of them.
std::shared_ptr<std::atomic<bool>> renew(std::shared_ptr<std::atomic<bool>>& flag) {
    if (flag) flag->store(true);
    flag = std::make_shared<std::atomic<bool>>(false);
    return flag;
}

}  // namespace

// A spec with a grouping is drawn as bars, one without as KPI figures. Each metric adds one series
// in metric order, with the plain number style.
query::BlockDisplay explorer_chart_display(const ExplorerChartEntry& entry) {
    query::BlockDisplay display;
    display.chart_kind = entry.spec.group_by ? query::ChartKind::Bar : query::ChartKind::Kpi;
    display.title = entry.title;
    for (const auto& metric : entry.spec.metrics)
        display.series.push_back(
            {metric.label, {query::ValueFormat::Style::Number, std::nullopt, {}}, std::nullopt,
             std::nullopt});
    return display;
}

// Joins the lines of a text with single spaces so that it fits a table row: "a\r\nb" becomes "a
// b". An empty line in the middle still adds its space, so "a\n\nb" has two, while a line break at
// the very end adds nothing. Text without '\n' comes back unchanged.
std::string one_line_text(std::string_view text) {
    if (text.find('\n') == std::string_view::npos) return std::string(text);
    std::string out;
    std::size_t start = 0;
    bool first = true;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const bool last = end == std::string_view::npos;
        std::string_view line = text.substr(start, last ? std::string_view::npos : end - start);
        // Only a '\r' that stood before a '\n' belongs to the line break; one at the end of the
        // last line is content and stays.
        if (!last && line.ends_with('\r')) line.remove_suffix(1);
        if (!first) out += ' ';
        out += line;
        first = false;
        if (last) break;
        start = end + 1;
    }
    return out;
}

// Finds the configured choices for a select cell, in the order of the row's stored values. The
// result is empty for a column outside the row or the column list, for a cell without text, for a
// field that is no select, and when no value matches a choice; the table block then draws the
// cell's text instead.
std::vector<model::SelectChoice> table_cell_chips(const ExplorerRow& row, std::size_t column,
                                                  const std::vector<model::Field>& columns) {
    std::vector<model::SelectChoice> out;
    if (column >= columns.size() || column >= row.cells.size() || row.cells[column].empty())
        return out;
    const model::SelectConfig* config = columns[column].field_type.if_select();
    if (!config) return out;
    for (const auto& [index, names] : row.select_values) {
        if (index != column) continue;
        for (const auto& name : names) {
            // A stored value may be a choice's name or its id, so both are compared and the first
            // choice that fits is taken. A value that fits none is left out without a placeholder.
            auto it = std::ranges::find_if(config->choices, [&](const model::SelectChoice& c) {
                return c.name == name || c.id == name;
            });
            if (it != config->choices.end()) out.push_back(*it);
        }
        break;
    }
    return out;
}

// Decides which fields of the detail pane get the "Show result" link, and with it the lookup of
// the full result behind the cell's text.
bool has_stored_result(const model::Field& field) {
    const auto kind = field.field_type.kind();
    return kind == model::FieldType::Kind::Enrichment || kind == model::FieldType::Kind::Json;
}

// Turns a result tree into nested columns by calling itself for the children one level deeper. The
// indent is 12 px per level, so a node at depth 2 starts 24 px in. The caller begins with depth 0
// and adds the returned elements in order.
std::vector<Element> result_tree_elements(const std::vector<JsonTreeNode>& nodes,
                                          std::size_t depth, ui::Rgba label_color,
                                          ui::Rgba value_color) {
    std::vector<Element> out;
    out.reserve(nodes.size());
    for (const auto& node : nodes) {
        auto row = Element::div()
                       .flex_row()
                       .items_center()
                       .pl(px(static_cast<float>(depth * 12)))
                       .gap(rems(0.5))
                       .text_size(rems(0.75))
                       .child(Element::text(node.key).text_color(label_color));
        // A node without children shows its value, or its preview when it has no value. A node
        // with children shows its key alone, since the children below carry the content.
        if (node.children.empty())
            row.child(Element::text(node.value.value_or(node.preview)).text_color(value_color));
        auto column = Element::div().flex_col().child(std::move(row));
        for (auto& child : result_tree_elements(node.children, depth + 1, label_color, value_color))
            column.child(std::move(child));
        out.push_back(std::move(column));
    }
    return out;
}

// Mentions the total only when a filter hides something: 12 of 12 reads "12 records", 3 of 12
// reads "3 of 12 records".
std::string explorer_count_text(std::uint64_t matched, std::uint64_t total) {
    if (matched == total) return std::to_string(matched) + " records";
    return std::to_string(matched) + " of " + std::to_string(total) + " records";
}

// Stores the settings and loads nothing. Reading starts with the first reload after `workspace`
// and `executors` are set.
Explorer::Explorer(std::string table, std::vector<ExplorerChartEntry> charts,
                   query::FilterSpec base)
    : table_id(std::move(table)), base_filter(std::move(base)), chart_blocks(std::move(charts)) {}

Explorer::~Explorer() { cancel_loads(); }

// Asks the running loads to stop without waiting for them. Each load shares ownership of its flag,
// so the flag stays valid after the explorer is gone. An answer that still arrives sees the flag
// and is dropped.
void Explorer::cancel_loads() {
    if (load_cancel_) load_cancel_->store(true);
    if (chart_cancel_) chart_cancel_->store(true);
    if (result_cancel_) result_cancel_->store(true);
}

// Reads the page that the current state describes. Without a workspace or executors it does
// nothing, and the generation stays as it was. The rows on screen remain until the answer arrives,
// but an earlier error disappears at once. Whoever changes the sort, filter or page request must
// do so before this call, because the request copies them here.
void Explorer::reload(const ui::WeakEntity<Explorer>& self) {
    if (!workspace || !executors) return;
    ++load_generation;
    error.reset();
    // A full copy, so the background read never touches the explorer, which may change or be
    // destroyed meanwhile.
    ExplorerLoadRequest request{*workspace, page_request, base_filter, filter,   sort,
                                table_id,   block_source, view_id,     offset,   settings};
    // Also cancels the page load before this one, so quick changes in a row leave just the newest
    // load wanted.
    auto cancel = renew(load_cancel_);
    executors
        ->spawn(
            [request = std::move(request), cancel] { return read_explorer_page(request, cancel); },
            [self, generation = load_generation,
             cancel](std::expected<ExplorerPage, std::string> outcome) {
                if (cancel->load()) return;  // given up on: dropped without a word
                (void)self.update([&](Explorer& e, ui::EntityContext& cx) {
                    if (e.apply_outcome(generation, std::move(outcome))) cx.notify();
                });
            })
        .detach();
}

// Takes over the answer of a page load and returns whether anything changed, so the caller redraws
// only then. An answer from before the newest reload is refused with the state untouched. A
// failure empties the rows, counts and cursors and keeps the error text, but leaves the columns
// and `selected_id`, so the same record can be selected again once a later load brings it back.
bool Explorer::apply_outcome(std::uint64_t generation,
                             std::expected<ExplorerPage, std::string> outcome) {
    if (generation != load_generation) return false;
    if (!outcome) {
        rows.clear();
        offset = 0;
        matched_count = total_count = 0;
        prev_cursor.reset();
        next_cursor.reset();
        error = std::move(outcome.error());
        return true;
    }
    ExplorerPage& page = *outcome;
    offset = page.offset;
    // From here on the page is asked for by its position. If the request kept the cursor it was
    // loaded with, a refresh after "Next" would step on by another page instead of reading the
    // shown one again.
    page_request = {PageRequest::Kind::At, {}, offset};
    prev_cursor = std::move(page.prev_cursor);
    next_cursor = std::move(page.next_cursor);
    // Copied first because the next line moves the list away. `columns` gives the position of a
    // field's cell in a row, `fields` is the list that gets drawn; both start out equal.
    columns = page.columns;
    fields = std::move(page.columns);
    // The selection stays on the same record when the new page still has it, wherever it now
    // stands. Otherwise the first record is selected, or none on an empty page. This must run
    // before the rows are moved out of the page below.
    const bool keeps = selected_id && std::ranges::any_of(page.rows, [&](const ExplorerRow& r) {
                           return r.id == *selected_id;
                       });
    if (!keeps)
        selected_id = page.rows.empty() ? std::nullopt : std::optional(page.rows.front().id);
    // Cached results are keyed by record and field, not by content, so after a reload they could
    // show old values. The open result is closed along with them.
    shown_result_field.reset();
    result_cache.clear();
    // The sort form is filled again after each successful load, from the new field list and the
    // sort in force.
    if (sort_form)
        sort_form->update([&](SortForm& f, ui::EntityContext& cx) {
            load_sort_form(f, fields, sort);
            cx.notify();
        });
    // The filter form is loaded once per field list: a reload after its own apply would
    // otherwise reset the rows the user is working on.
    if (filter_form && filter_form->read([&](const FilterForm& f) { return f.fields != fields; }))
        filter_form->update([&](FilterForm& f, ui::EntityContext& cx) {
            load_filter_form(f, fields, filter.root);
            cx.notify();
        });
    rows = std::move(page.rows);
    matched_count = page.matched_count;
    total_count = page.total_count;
    return true;
}

// Steps one page on or back, and does nothing when the cursor for that direction is missing. A
// table block uses the cursors just for this check and moves by its page size; the records page
// sends the cursor itself.
void Explorer::move_page(bool forward, const ui::WeakEntity<Explorer>& self) {
    if (forward ? !next_cursor : !prev_cursor) return;
    if (block_source) {
        const std::uint64_t size = block_source->page_size;
        // The position is unsigned, so both directions are clamped rather than allowed to wrap.
        // With a page size of 50, going back from 100 gives 50 and going back from 30 gives 0;
        // going forward near the largest value stops at that value.
        offset = forward ? (offset > std::numeric_limits<std::uint64_t>::max() - size
                                ? std::numeric_limits<std::uint64_t>::max()
                                : offset + size)
                         : (offset > size ? offset - size : 0);
        page_request = {PageRequest::Kind::At, {}, offset};
    } else {
        // The cursor can be dereferenced here because the check at the top has already returned
        // when it was missing.
        page_request = forward ? PageRequest{PageRequest::Kind::After, *next_cursor, 0}
                               : PageRequest{PageRequest::Kind::Before, *prev_cursor, 0};
    }
    reload(self);
}

// Returns the record the detail pane shows: the selected one, or the first row when nothing is
// selected or the selected id is not on this page. It is null only when there are no rows. The
// pointer leads into `rows` and must not be kept once they are replaced.
const ExplorerRow* Explorer::selected_row() const {
    if (rows.empty()) return nullptr;
    if (selected_id)
        for (const auto& r : rows)
            if (r.id == *selected_id) return &r;
    return &rows.front();
}

// Moves the selection by `step` rows within the page and stays put at either end: from row 0 a
// step of -1 gives -1, which is out of range, so row 0 remains. It still returns true then; false
// means there are no rows.
bool Explorer::move_selection(int step) {
    if (rows.empty()) return false;
    const ExplorerRow* current = selected_row();
    // Works because `selected_row` returns a pointer into `rows`. The index is signed so that a
    // step above the first row gives a negative number instead of wrapping.
    const auto index = static_cast<std::int64_t>(current - rows.data());
    const std::int64_t next = index + step;
    if (next >= 0 && next < static_cast<std::int64_t>(rows.size()))
        selected_id = rows[static_cast<std::size_t>(next)].id;
    else
        selected_id = current->id;
    // Even without a move, the current record's id has been stored, so a first row that was merely
    // the fallback is now really selected.
    return true;
}

// The id is not checked here; one that is not on the page makes `selected_row` fall back to the
// first row.
void Explorer::select_row(std::string id) { selected_id = std::move(id); }

// At most one field has its result open, so opening another closes the first. Closing leaves the
// cached result in place, and opening the same field again needs no new read until the cache is
// cleared.
void Explorer::toggle_result(const std::string& field_id, const ui::WeakEntity<Explorer>& self) {
    if (shown_result_field == field_id) {
        shown_result_field.reset();
        return;
    }
    shown_result_field = field_id;
    look_up_shown_result(self);
}

// Fetches the open field's result for the selected record. It has to run after each change of
// selection as well as on opening, because the field stays open while the record under it changes.
// When nothing is open, or the pair is already cached, it does nothing. A cached failure counts
// too, so a failed lookup is not repeated until the cache is cleared.
void Explorer::look_up_shown_result(const ui::WeakEntity<Explorer>& self) {
    if (!shown_result_field || !workspace || !executors) return;
    const ExplorerRow* row = selected_row();
    if (!row) return;
    if (result_cache.contains({row->id, *shown_result_field})) return;
    using Outcome = std::expected<std::vector<JsonTreeNode>, std::string>;
    // Only the newest lookup is wanted: the record or field it was for is no longer shown.
    auto cancel = renew(result_cancel_);
    // The record and field ids are copied into both lambdas: the first needs them to read, the
    // second to file the answer under the pair that was asked for, whatever is selected by then.
    executors
        ->spawn(
            [workspace = *workspace, table = block_source ? block_source->table_id : table_id,
             field = *shown_result_field, record = row->id, cancel]() -> Outcome {
                auto detail = read_cell_result(workspace, table, field, record, cancel,
                                               desktop_runtime::kReadDeadline, kStillOpening);
                if (!detail) return std::unexpected(std::move(detail.error()));
                return std::move(detail->stored.entries);
            },
            [self, generation = load_generation, field = *shown_result_field, record = row->id,
             cancel](Outcome outcome) {
                if (cancel->load()) return;
                (void)self.update([&](Explorer& e, ui::EntityContext& cx) {
                    // A reload raises the page generation, so a result asked for before it is
                    // refused here and cannot get back into the cache after the reload has cleared
                    // it.
                    if (e.apply_result(generation, record, field, std::move(outcome))) cx.notify();
                });
            })
        .detach();
}

// Files a lookup's answer in the cache and returns whether a redraw is needed. The answer is
// refused when a page reload has started since, or when another record is selected now. The field
// is not compared with the open one, since an entry for a closed field does no harm and serves the
// next opening.
bool Explorer::apply_result(std::uint64_t generation, const std::string& record_id,
                            const std::string& field_id,
                            std::expected<std::vector<JsonTreeNode>, std::string> outcome) {
    if (generation != load_generation) return false;
    const ExplorerRow* row = selected_row();
    if (!row || row->id != record_id) return false;
    // A failure keeps no text: the pane says the one sentence it has for every failure.
    result_cache[{record_id, field_id}] =
        outcome ? ResultCacheEntry(std::move(*outcome)) : ResultCacheEntry();
    return true;
}

// Looks up the text and badge of one field in a row by way of the field's position in `columns`.
// An unknown field gives empty text and no badge, and a row with too few cells gives empty text.
// If several badges name the column, the first one counts.
std::pair<std::string, std::optional<ExplorerBadge>> Explorer::field_cell(
    const ExplorerRow& row, const std::string& field_id) const {
    auto it = std::ranges::find_if(columns, [&](const model::Field& f) { return f.id == field_id; });
    if (it == columns.end()) return {};
    const auto index = static_cast<std::size_t>(it - columns.begin());
    std::pair<std::string, std::optional<ExplorerBadge>> out;
    if (index < row.cells.size()) out.first = row.cells[index];
    for (const auto& badge : row.badges)
        if (badge.column == index) {
            out.second = badge;
            break;
        }
    return out;
}

// Joins the selected record's values with tabs in field order. Empty values keep their place, so
// "A", "" and "C" become "A\t\tC". The text is the cell's own, without the trimming and the dash
// of the detail pane. There is no text when there are no rows.
std::optional<std::string> Explorer::copy_all_text() const {
    const ExplorerRow* row = selected_row();
    if (!row) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) out += '\t';
        out += field_cell(*row, fields[i].id).first;
    }
    return out;
}

// The name of a record in the list is the trimmed text of its first field. When that is blank or
// just "-", or when there are no fields, the record's id stands in, so that a row can still be
// told apart.
std::string Explorer::record_label(const ExplorerRow& row) const {
    if (!fields.empty()) {
        const std::string text = trim(field_cell(row, fields.front().id).first);
        if (!text.empty() && text != "-") return text;
    }
    return row.id;
}

// The charts are left alone: their reads depend on the filters, not on the order of the records.
void Explorer::set_sort(std::vector<query::SortKey> keys, const ui::WeakEntity<Explorer>& self) {
    sort = std::move(keys);
    start_over(self, false);
}

// Replaces the user's filter. Charts and records both apply it, so both are read again, the
// records from the first page.
void Explorer::set_filter(query::FilterSpec spec, const ui::WeakEntity<Explorer>& self) {
    filter = std::move(spec);
    start_over(self, true);
}

// The base filter is kept apart from the user's: each can be replaced without losing the other,
// and the reads combine them.
void Explorer::set_base_filter(query::FilterSpec spec, const ui::WeakEntity<Explorer>& self) {
    base_filter = std::move(spec);
    start_over(self, true);
}

// Goes back to the first page after a change of sort or filter. The old position and cursors
// belong to the previous order and set of records, so they must be reset before the reload copies
// them into its request.
void Explorer::start_over(const ui::WeakEntity<Explorer>& self, bool charts) {
    offset = 0;
    page_request = {};
    reload(self);
    if (charts) reload_explorer_charts(self);
}

// Reacts to changed data by reading the same position again, so the user keeps their place; lists
// without this explorer's table are ignored. Results are dropped at once rather than when the page
// arrives, since they may already be out of date.
void Explorer::tables_changed(const std::vector<std::string>& table_ids,
                              const ui::WeakEntity<Explorer>& self) {
    if (std::ranges::find(table_ids, table_id) == table_ids.end()) return;
    page_request = {PageRequest::Kind::At, {}, offset};
    shown_result_field.reset();
    result_cache.clear();
    reload(self);
    reload_explorer_charts(self);
}

// Reads the current page and the charts again with sort, filter and position as they are. An open
// result closes when the new page is applied.
void Explorer::refresh(const ui::WeakEntity<Explorer>& self) {
    reload(self);
    reload_explorer_charts(self);
}

// Starts one read per chart. All reads of a round share one cancel flag and one generation, so the
// next round gives them all up together. The generation rises even when nothing can be started,
// which makes answers still under way stale in that case too.
void Explorer::reload_explorer_charts(const ui::WeakEntity<Explorer>& self) {
    ++chart_generation;
    if (chart_blocks.empty() || !workspace || !executors) return;
    auto cancel = renew(chart_cancel_);
    // Base and user filter are combined once for all charts. When the merge yields nothing, a
    // runner gets an empty group and a direct read gets the chart's spec unchanged.
    const auto merged = query::merge_filter_groups(base_filter.root, filter.root);
    for (const auto& entry : chart_blocks) {
        // Replaces the previous figures at once, so a chart shows as loading instead of showing
        // values for the old filter.
        chart_results[entry.block_id] = {ChartBlockState::Loading{}};
        std::function<ChartBlockState()> read;
        // A runner, if one is set, takes the place of the direct read. It receives the filter as a
        // separate argument, while the direct read has it worked into the spec.
        if (aggregate_runner)
            read = [runner = aggregate_runner, spec = entry.spec,
                    extra = merged.value_or(query::FilterGroup{}),
                    cancel] { return (*runner)(spec, extra, cancel); };
        else
            read = [handle = *workspace,
                    spec = merged ? query::aggregate_with_filter(entry.spec, *merged) : entry.spec,
                    cancel] { return read_block_chart(handle, spec, cancel); };
        executors
            ->spawn(std::move(read),
                    [self, id = entry.block_id, generation = chart_generation,
                     cancel](ChartBlockState state) {
                        if (cancel->load()) return;
                        (void)self.update([&](Explorer& e, ui::EntityContext& cx) {
                            // Each answer fills only the entry of its own block, so charts appear
                            // one by one as they finish, in whatever order that is.
                            if (e.chart_generation != generation) return;
                            e.chart_results[id] = std::move(state);
                            cx.notify();
                        });
                    })
            .detach();
    }
}

// The charts are read again right away, because those on screen came from the earlier source.
void Explorer::set_explorer_runner(AggregateRunner runner, const ui::WeakEntity<Explorer>& self) {
    aggregate_runner = std::move(runner);
    reload_explorer_charts(self);
}

// Creates the sort and filter forms and connects them: a change in a form goes to `set_sort` or
// `set_filter`, which read the records again from the first page. An explorer without this call
// draws no form triggers.
void attach_explorer_forms(const ui::Entity<Explorer>& explorer) {
    auto form = ui::make_entity<SortForm>(std::string("rail-sort"));
    // The callbacks hold a weak handle because the explorer owns the forms and subscriptions; a
    // strong one would close a circle that keeps them all alive.
    auto weak = explorer.downgrade();
    auto subscription = form.subscribe<SortFormChanged>([weak](const SortFormChanged& changed) {
        (void)weak.update([&](Explorer& e, ui::EntityContext& cx) {
            e.set_sort(changed.keys, weak);
            cx.notify();
        });
    });
    auto filter = ui::make_entity<FilterForm>(std::string("rail-filter"), false);
    auto filter_subscription =
        filter.subscribe<FilterFormChanged>([weak](const FilterFormChanged& changed) {
            (void)weak.update([&](Explorer& e, ui::EntityContext& cx) {
                e.set_filter(query::FilterSpec{changed.group}, weak);
                cx.notify();
            });
        });
    // The subscriptions are stored next to the forms, so they last as long as the explorer and are
    // not dropped at the end of this function.
    explorer.update([&](Explorer& e, ui::EntityContext&) {
        e.sort_form = std::move(form);
        e.filter_form = std::move(filter);
        e.subscriptions.push_back(std::move(subscription));
        e.subscriptions.push_back(std::move(filter_subscription));
    });
}

// ---- drawing

namespace {

// The rail's filter and sort triggers side by side; none without forms.
std::optional<Element> rail_forms(const Explorer& e) {
    if (!e.sort_form && !e.filter_form) return std::nullopt;
    auto row = Element::div().flex_row().items_center().gap(rems(0.25));
    if (e.filter_form) row.child(Element::view(*e.filter_form));
    if (e.sort_form) row.child(Element::view(*e.sort_form));
    return row;
}

// A header or body cell of the table block: fixed 180 × 32 px, bordered right and below.
Element table_cell_box(const ui::Theme& theme, ui::ElementId id) {
    return Element::div()
        .id(std::move(id))
        .w(px(kColumnWidth))
        .h(px(32))
        .flex_none()
        .flex_row()
        .items_center()
        .gap(rems(0.5))
        .px_(rems(0.75))
        .min_w(px(0))
        .border_b(1, theme.color("border"))
        .border_r(1, theme.color("border"));
}

// The explorer's small bordered buttons: pager, record moves and Copy all.
Element outline_button(const ui::Theme& theme, std::string id, const char* tip, bool enabled) {
    // Disabling here is not the whole of it: the callers leave out the click handler as well when
    // there is nothing to do. The tip also serves as the description, which a caller may replace
    // afterwards, as "Copy all" does.
    return Element::div()
        .id(std::move(id))
        .flex_row()
        .items_center()
        .gap(px(4))
        .px_(px(8))
        .py(px(2))
        .rounded(px(6))
        .border(1, theme.color("border"))
        .tooltip(tip)
        .description(tip)
        .disabled(!enabled)
        .cursor(ui::CursorStyle::Pointer);
}

// Shows the range of records on the page and the two page buttons. The table block uses the
// compact form with icons and a text that may be cut off; the records page uses words.
Element pager(const Explorer& e, const ui::Theme& theme, bool compact,
              const ui::WeakEntity<Explorer>& self) {
    // Positions count from 0, the text counts from 1: offset 50 with 25 rows and 120 matches reads
    // "51–75 of 120". An empty page reads "0–0" instead of starting at 1.
    const std::uint64_t start = e.rows.empty() ? 0 : e.offset + 1;
    const std::uint64_t end = e.rows.empty() ? 0 : e.offset + e.rows.size();
    const std::string short_text = std::to_string(start) + "\u2013" + std::to_string(end) +
                                   " of " + std::to_string(e.matched_count);
    const std::string long_text = short_text + " records";
    auto bar = Element::div()
                   .flex_row()
                   .items_center()
                   .w_full()
                   .min_w(px(0))
                   .text_color(theme.color("muted_text"));
    if (compact)
        bar.flex_wrap().gap(rems(0.25)).p(rems(0.25)).text_size(rems(0.75)).border_t(1, theme.color("border"));
    else
        bar.gap(rems(0.5)).py(rems(0.25)).px_(rems(0.75)).text_size(rems(0.875));
    // The description holds the long text in both forms, so the full range can still be read where
    // the compact text is cut off.
    auto text = Element::div().id("explorer-page").description(long_text);
    if (compact)
        text.grow().basis(px(36)).min_w(px(0)).overflow_hidden().child(
            Element::text(short_text).truncate());
    else
        text.child(Element::text(long_text));
    bar.child(std::move(text));
    auto page_button = [&](std::string id, bool forward, const char* icon, const char* label,
                           const char* tip) {
        // The same condition as in `move_page`, which checks it again because a click acts on the
        // state at that moment, not on the state that was drawn.
        const bool enabled = forward ? e.next_cursor.has_value() : e.prev_cursor.has_value();
        auto b = outline_button(theme, std::move(id), tip, enabled);
        if (compact)
            b.child(Element::icon(icon).size(px(14)));
        else
            b.child(Element::text(label));
        if (enabled)
            b.on_click([self, forward](const ui::ClickEvent&, ui::EventContext&) {
                (void)self.update([&](Explorer& x, ui::EntityContext& cx) {
                    x.move_page(forward, self);
                    cx.notify();
                });
            });
        return b;
    };
    bar.child(page_button("explorer-page-previous", false, "chevron-left", "Previous",
                          "Previous page"));
    bar.child(page_button("explorer-page-next", true, "chevron-right", "Next", "Next page"));
    return bar;
}

}  // namespace

// An explorer with a block source is a table inside a larger page; one without is a page of its
// own with selection, charts and details.
Element Explorer::render(ui::ViewContext<Explorer>& cx) {
    return block_source ? render_table_block(cx) : render_records_page(cx);
}

// Draws header, rows and a compact pager, without selection or a detail pane. The form triggers
// and the error banner appear above the table only when there are any.
Element Explorer::render_table_block(ui::ViewContext<Explorer>& cx) {
    const ui::Theme& theme = cx.app().theme();
    auto self = cx.weak();
    auto header = Element::div().flex_row().items_center().w_full().flex_none();
    // An enrichment column is headed by its provider's image and its method; a provider
    // without an image, and every other field, by the field type's icon.
    const GridColumnModel column_model = build_grid_column_model(fields, enrichment_column_labels);
    const bool dark = theme.mode == ui::Appearance::Dark;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const auto& f = fields[i];
        // The labels run parallel to `fields`, so the same index serves both. An entry without
        // labels is headed by the field's own label.
        const auto& labels = (*column_model.enrichment_labels)[i];
        const std::string label = labels ? labels->method : f.label;
        std::optional<ProviderLogo> logo;
        if (const auto* config = f.field_type.if_enrichment())
            logo = provider_icon(config->provider_id, dark);
        header.child(table_cell_box(theme, ui::ElementId("interface-table-field",
                                                          static_cast<std::int64_t>(i)))
                         .bg(theme.color("surface"))
                         .text_color(theme.color("muted_text"))
                         .text_size(rems(0.875))
                         .child(logo ? provider_logo_image(*logo, 1.0)
                                     : Element::icon(std::string(
                                                         field_type_icon(f.label, f.field_type)))
                                           .size(px(14)))
                         .child(Element::div()
                                    .min_w(px(0))
                                    .overflow_hidden()
                                    .description(label)
                                    .child(Element::text(label).truncate())));
    }
    // Only the rows scroll up and down in here; the header sits outside and stays in view.
    auto list = Element::div()
                    .id("interface-table-rows")
                    .flex_col()
                    .w_full()
                    .grow()
                    .shrink()
                    .basis(px(0))
                    .min_h(px(0))
                    .overflow_y_scroll();
    for (std::size_t r = 0; r < rows.size(); ++r) {
        auto line = Element::div().flex_row().items_center().w_full().flex_none();
        const auto& row = rows[r];
        for (std::size_t c = 0; c < row.cells.size(); ++c) {
            // "interface-table-cell-3:2": the row index, paired with the column index.
            const auto index = [&](std::string name) {
                return ui::ElementId(std::move(name) + "-" + std::to_string(r),
                                     static_cast<std::int64_t>(c));
            };
            // A badge wins over chips, chips over the text.
            const ExplorerBadge* badge = nullptr;
            for (const auto& b : row.badges)
                if (b.column == c) {
                    badge = &b;
                    break;
                }
            // A placeholder, replaced in each of the three branches below.
            Element content = Element::div();
            if (badge) {
                const ChipColors colors = choice_chip_colors(badge->flags, dark);
                content = Element::div()
                              .flex_row()
                              .items_center()
                              .px_(px(6))
                              .rounded(px(9999))
                              .bg(ui::to_rgba(colors.background))
                              .text_color(ui::to_rgba(colors.text))
                              .tooltip(badge->detail.value_or(""))
                              .child(Element::text(badge->text).truncate());
            } else if (auto chips = table_cell_chips(row, c, columns); !chips.empty()) {
                content = Element::div().flex_row().items_center().gap(px(4)).min_w(px(0));
                for (const auto& chip : chips) content.child(select_choice_chip(theme, chip));
            } else {
                // The cell shows the text on one line and cuts it off where it is too long; the
                // cell box around it carries the unchanged text as its description.
                content = Element::text(one_line_text(row.cells[c]))
                              .id(index("interface-table-text"))
                              .min_w(px(0))
                              .truncate();
            }
            line.child(table_cell_box(theme, index("interface-table-cell"))
                           .overflow_hidden()
                           .text_size(rems(0.875))
                           .description(row.cells[c])
                           .child(std::move(content)));
        }
        list.child(std::move(line));
    }
    // Without fields the table still gets the width of one column rather than 0. Five fields give
    // 900 px.
    const double width = kColumnWidth * static_cast<double>(std::max<std::size_t>(fields.size(), 1));
    auto table = Element::div()
                     .flex_col()
                     .w(px(width))
                     .h_full()
                     .flex_none()
                     .child(std::move(header))
                     .child(std::move(list));
    auto root = Element::div()
                    .id("interface-table-block")
                    .flex_col()
                    .w_full()
                    .h_full()
                    .min_w(px(0))
                    .overflow_hidden();
    if (auto tools = rail_forms(*this)) root.child(std::move(*tools).flex_none().pb(rems(0.5)));
    // A failed load says so; an empty table alone would read as "no records".
    if (error)
        root.child(error_banner(theme, "explorer-error", "Couldn't load records", *error)
                       .w_full()
                       .description(*error));
    // The sideways scroll wraps header and rows together, so the headings stay above their columns
    // when the table is wider than its block.
    root.child(Element::div()
                   .id("interface-table-records")
                   .w_full()
                   .grow()
                   .shrink()
                   .basis(px(0))
                   .min_h(px(0))
                   .border_t(1, theme.color("border"))
                   .overflow_x_scroll()
                   .child(std::move(table)));
    root.child(pager(*this, theme, true, self));
    return root;
}

// Draws, from top to bottom, the charts if there are any, the record list beside the detail pane,
// and the error if there is one. The handlers capture the weak handle and ids or indexes, never a
// row pointer, because the rows can be replaced between drawing and click.
Element Explorer::render_records_page(ui::ViewContext<Explorer>& cx) {
    const ui::Theme& theme = cx.app().theme();
    auto self = cx.weak();
    auto root = Element::div()
                    .flex_col()
                    .w_full()
                    .h_full()
                    .min_h(px(480))
                    .overflow_hidden();
    if (!chart_blocks.empty()) {
        auto strip = Element::div()
                         .flex_row()
                         .flex_wrap()
                         .items_center()
                         .gap(rems(0.5))
                         .p(rems(0.5))
                         .border_b(1, theme.color("border"));
        for (const auto& entry : chart_blocks) {
            // Looked up without inserting: a chart whose read has not been started has no entry
            // and is passed on as null.
            auto it = chart_results.find(entry.block_id);
            strip.child(Element::div().w(px(280)).child(render_chart_block(
                entry.block_id, explorer_chart_display(entry),
                it == chart_results.end() ? nullptr : &it->second, entry.spec, std::nullopt,
                theme)));
        }
        root.child(std::move(strip));
    }
    // Taken once, so list and detail pane agree on the record. The pointer holds for this drawing,
    // which does not change `rows`.
    const ExplorerRow* selected = selected_row();
    auto list = Element::div()
                    .id("explorer-records")
                    .key_context("RecordExplorer")
                    .track_focus(focus)
                    .flex_col()
                    .grow()
                    .shrink()
                    .basis(px(0))
                    .min_h(px(0))
                    .overflow_y_scroll()
                    .on_key_down([self](const ui::KeyDownEvent& ev, ui::EventContext& ecx) {
                        const auto& k = ev.keystroke;
                        // Keys pressed with a modifier are left to others; only plain j, k and the
                        // arrow keys move the selection.
                        if (k.modifiers != ui::Modifiers{}) return;
                        int step = 0;
                        if (k.key == "j" || k.key == "down") step = 1;
                        if (k.key == "k" || k.key == "up") step = -1;
                        if (step == 0) return;
                        // Comes after the check for a step, so just the keys handled here are kept
                        // from travelling further.
                        ecx.stop_propagation();
                        (void)self.update([&](Explorer& e, ui::EntityContext& c) {
                            if (!e.move_selection(step)) return;
                            e.look_up_shown_result(self);
                            c.notify();
                        });
                    });
    if (rows.empty())
        list.child(Element::div()
                       .p(rems(0.75))
                       .text_size(rems(0.75))
                       .text_color(theme.color("muted_text"))
                       .child(Element::text("No records.")));
    for (std::size_t r = 0; r < rows.size(); ++r) {
        // Compares addresses rather than ids, so the first row is highlighted too when it is
        // selected merely as the fallback.
        const bool lit = &rows[r] == selected || hovered_row == r;
        const std::string label = record_label(rows[r]);
        auto row = Element::div()
                       .id(ui::ElementId("explorer-row", static_cast<std::int64_t>(r)))
                       .py(rems(0.375))
                       .px_(rems(0.75))
                       .border_b(1, theme.color("border"))
                       .text_size(rems(0.875))
                       .cursor(ui::CursorStyle::Pointer)
                       .selected(&rows[r] == selected)
                       .description(label)
                       .text_color(lit ? theme.color("text") : theme.color("muted_text"))
                       .on_click([self, id = rows[r].id](const ui::ClickEvent&, ui::EventContext& ecx) {
                           (void)self.update([&](Explorer& e, ui::EntityContext& c) {
                               // Focus goes to the list, so the arrow keys work right after a
                               // click.
                               ecx.window().focus(e.focus);
                               e.select_row(id);
                               e.look_up_shown_result(self);
                               c.notify();
                           });
                       })
                       .on_hover([self, r](bool inside, ui::EventContext&) {
                           (void)self.update([&](Explorer& e, ui::EntityContext& c) {
                               // Leaving a row clears the highlight only if it is still on that
                               // row. Moving from row 3 to row 4, the entry into 4 may be reported
                               // first; the later exit from 3 then finds 4 and leaves it alone.
                               const std::optional<std::size_t> next =
                                   inside ? std::optional(r)
                                          : (e.hovered_row == r ? std::nullopt : e.hovered_row);
                               // Spares a redraw when the pointer event changes nothing.
                               if (next == e.hovered_row) return;
                               e.hovered_row = next;
                               c.notify();
                           });
                       })
                       .child(Element::text(label).truncate());
        if (lit) row.bg(theme.color("surface"));
        list.child(std::move(row));
    }
    // The record buttons are disabled only when there are no rows. At the first or last record
    // they stay active, and a click leaves the selection where it is.
    auto nav = [&](std::string id, int step, const char* icon, const char* tip) {
        auto b = outline_button(theme, std::move(id), tip, !rows.empty())
                     .child(Element::icon(icon).size(px(14)));
        if (!rows.empty())
            b.on_click([self, step](const ui::ClickEvent&, ui::EventContext&) {
                (void)self.update([&](Explorer& e, ui::EntityContext& c) {
                    if (!e.move_selection(step)) return;
                    e.look_up_shown_result(self);
                    c.notify();
                });
            });
        return b;
    };
    // Counts matches against the whole table, whereas the pager above it tells which part of the
    // matches is on this page.
    const std::string count = explorer_count_text(matched_count, total_count);
    auto footer = Element::div()
                      .flex_row()
                      .items_center()
                      .gap(rems(0.5))
                      .py(rems(0.375))
                      .px_(rems(0.75))
                      .border_t(1, theme.color("border"))
                      .text_size(rems(0.75))
                      .text_color(theme.color("muted_text"))
                      .child(Element::text(count).id("explorer-count").description(count))
                      .child(Element::div().grow().shrink().basis(px(0)))
                      .child(nav("explorer-previous", -1, "chevron-up", "Previous record"))
                      .child(nav("explorer-next", 1, "chevron-down", "Next record"));
    auto list_pane = Element::div()
                         .flex_col()
                         .w(px(320))
                         .h_full()
                         .flex_none()
                         .border_r(1, theme.color("border"))
                         .bg(theme.color("background"))
                         .child(div_child_optional(
                             Element::div()
                                 .flex_row()
                                 .items_center()
                                 .h(rems(3))
                                 .flex_none()
                                 .gap(rems(0.5))
                                 .px_(rems(0.5))
                                 .border_b(1, theme.color("border"))
                                 .text_color(theme.color("muted_text")),
                             rail_forms(*this)))
                         .child(std::move(list))
                         .child(pager(*this, theme, false, self))
                         .child(std::move(footer));
    Element detail = Element::div();
    // Reached only without rows, since `selected_row` otherwise falls back to the first one.
    if (!selected) {
        detail = Element::div()
                     .grow()
                     .shrink()
                     .basis(px(0))
                     .flex_col()
                     .items_center()
                     .justify_center()
                     .p(rems(1.5))
                     .text_size(rems(0.875))
                     .text_color(theme.color("muted_text"))
                     .child(Element::text("Select a record."));
    } else {
        auto list_fields = Element::div()
                               .id("explorer-detail")
                               .flex_col()
                               .grow()
                               .shrink()
                               .basis(px(0))
                               .min_h(px(0))
                               .overflow_y_scroll()
                               .p(rems(1))
                               .gap(rems(0.75));
        for (std::size_t f = 0; f < fields.size(); ++f) {
            auto [text, badge] = field_cell(*selected, fields[f].id);
            std::string value = trim(text);
            // A dash marks a blank value so that the field does not look unfinished. It is for
            // display alone and does not get into the copied text.
            if (value.empty()) value = "\u2014";
            auto block = Element::div()
                             .id(ui::ElementId("explorer-field", static_cast<std::int64_t>(f)))
                             .flex_col()
                             .gap(rems(0.25))
                             .pb(rems(0.5))
                             .border_b(1, theme.color("border"))
                             .child(Element::text(fields[f].label)
                                        .text_size(rems(0.75))
                                        .text_color(theme.color("muted_text")))
                             .child(Element::text(value)
                                        .id(ui::ElementId("explorer-value",
                                                          static_cast<std::int64_t>(f)))
                                        .min_w(px(0))
                                        .text_size(rems(0.875))
                                        .text_color(theme.color("text")));
            if (badge)
                block.child(Element::div()
                                .flex_row()
                                .gap(rems(0.25))
                                .py(rems(0.125))
                                .px_(rems(0.5))
                                .rounded(px(9999))
                                .bg(theme.color("surface"))
                                .text_size(rems(0.75))
                                .child(Element::text(badge->text)));
            if (has_stored_result(fields[f])) {
                // Follows the field, not the record: moving to another record keeps the same field
                // open and shows that record's result.
                const bool shown = shown_result_field == fields[f].id;
                block.child(
                    Element::text(shown ? "Hide result" : "Show result")
                        .id(ui::ElementId("explorer-result", static_cast<std::int64_t>(f)))
                        .text_size(rems(0.75))
                        .text_color(theme.color("highlight"))
                        .cursor(ui::CursorStyle::Pointer)
                        .on_click([self, id = fields[f].id](const ui::ClickEvent&,
                                                            ui::EventContext&) {
                            (void)self.update([&](Explorer& e, ui::EntityContext& c) {
                                e.toggle_result(id, self);
                                c.notify();
                            });
                        }));
                if (shown) {
                    // There are three cases: no entry means no answer has been filed yet, an entry
                    // without a tree means the lookup failed, and a tree is drawn. An empty tree
                    // counts as loaded and adds no lines.
                    auto cached = result_cache.find({selected->id, fields[f].id});
                    auto note = [&](const char* text) {
                        return Element::text(text).text_size(rems(0.75)).text_color(
                            theme.color("muted_text"));
                    };
                    if (cached == result_cache.end()) {
                        block.child(note("Loading\u2026"));
                    } else if (!cached->second) {
                        block.child(note("Could not load this result."));
                    } else {
                        for (auto& node : result_tree_elements(*cached->second, 0,
                                                               theme.color("muted_text"),
                                                               theme.color("text")))
                            block.child(std::move(node));
                    }
                }
            }
            list_fields.child(std::move(block));
        }
        detail = Element::div()
                     .flex_col()
                     .grow()
                     .shrink()
                     .basis(px(0))
                     .min_w(px(0))
                     .h_full()
                     .overflow_hidden()
                     .child(std::move(list_fields))
                     .child(Element::div()
                                .flex_row()
                                .items_center()
                                .gap(rems(0.375))
                                .py(rems(0.375))
                                .px_(rems(0.5))
                                .border_t(1, theme.color("border"))
                                .child(outline_button(theme, "explorer-copy-all", "Copy all", true)
                                           .description("Copy all field values")
                                           .child(Element::icon("copy").size(px(14)))
                                           .on_click([self](const ui::ClickEvent&,
                                                            ui::EventContext& ecx) {
                                               (void)self.update([&](Explorer& e,
                                                                     ui::EntityContext&) {
                                                   // The text is put together at the click, so it
                                                   // belongs to the record selected at that moment.
                                                   // Without a record the clipboard is left as it is.
                                                   if (auto text = e.copy_all_text())
                                                       ecx.window().app().platform().write_clipboard(
                                                           *text);
                                               });
                                           })));
    }
    root.child(Element::div()
                   .flex_row()
                   .grow()
                   .shrink()
                   .basis(px(0))
                   .min_h(px(0))
                   .overflow_hidden()
                   .child(std::move(list_pane))
                   .child(std::move(detail)));
    // A failed load has also emptied the rows, so the list says "No records." while this banner
    // gives the real reason. Unlike the one in the table block, it can be dismissed.
    if (error) {
        auto banner = error_banner(theme, "explorer-error", "Couldn't load records", *error)
                          .w_full()
                          .description(*error);
        banner.child(dismiss_button(theme, "explorer-error-dismiss")
                         .on_click([self](const ui::ClickEvent&, ui::EventContext&) {
                             (void)self.update([&](Explorer& e, ui::EntityContext& c) {
                                 e.dismiss_error();
                                 c.notify();
                             });
                         }));
        root.child(Element::div().w_full().p(rems(0.5)).border_t(1, theme.color("border")).child(
            std::move(banner)));
    }
    return root;
}

}  // namespace zevadev::app
