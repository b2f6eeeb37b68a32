/*
 * Turns stored enrichment results and live run marks into what a grid cell shows.
 * add_enrichment_cells records a state, and for some outcomes a badge, on the row under the
 * field's index. When a cell is drawn, enrichment_cell_parts asks for the live mark first and
 * reads the recorded state only if no run is pending. The index given while drawing must therefore
 * come from the same field order the row was filled with.
 */
#include "shell/table/enrichment_cells.hpp"

#include <algorithm>

#include "zevadev/app/actions.hpp"
#include "zevadev/formula/value.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {
namespace {

using ui::Element;
using ui::px;

// The dash keeps neighbours apart: position 1, field 23 gives "1-23", while position 12, field 3
// gives "12-3".
std::string cell_id(std::string_view prefix, std::size_t position, std::size_t field) {
    return std::string(prefix) + std::to_string(position) + "-" + std::to_string(field);
}

// The badge of a stored outcome that is no value; none for a value or an empty cell.
std::optional<RunMark> outcome_badge(std::string_view state) {
    if (state == "failed") return RunMark{"Failed", 2, true};
    if (state == "missing_input") return RunMark{"Missing input", 0, true};
    if (state == "condition_not_met") return RunMark{"Condition not met", 0, true};
    if (state == "rate_limited") return RunMark{"Rate limited", 2, true};
    if (state == "no_credits") return RunMark{"Out of credits", 2, true};
    if (state == "stopped") return RunMark{"Stopped", 0, true};
    return std::nullopt;
}

// Any state not named here counts as Filled, so a new kind of failure has to be added or its cell
// will look like one with a value. Failed and Skipped differ in the run button: the first shows it
// at all times, the second only on hover.
EnrichmentCellState state_of(std::string_view state) {
    if (state == "not_run") return EnrichmentCellState::NotRun;
    if (state == "failed" || state == "rate_limited" || state == "no_credits" || state == "stopped")
        return EnrichmentCellState::Failed;
    if (state == "missing_input" || state == "condition_not_met" || state == "cap_reached")
        return EnrichmentCellState::Skipped;
    return EnrichmentCellState::Filled;
}

}  // namespace

void add_enrichment_cells(GridRow& row, const std::vector<model::Field>& fields,
                          const std::map<std::string, model::CellValue>& stored) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].field_type.kind() != model::FieldType::Kind::Enrichment) continue;
        const auto cell = stored.find(fields[i].id);
        // A missing cell and a null one both mean the enrichment has not run, so
        // enrichment_run_state is only asked about real values.
        const std::string_view state = cell == stored.end() || cell->second.is_null()
                                           ? std::string_view("not_run")
                                           : formula::enrichment_run_state(cell->second);
        // A result lost on the way back is neither filled nor offered again.
        if (state == "lost") continue;
        // The index counts all fields, not just enrichments: for text, enrichment, text,
        // enrichment the entries are 1 and 3. The state is stored as a byte, which cell_run_state
        // casts back.
        row.run_states.emplace_back(i, static_cast<std::uint8_t>(state_of(state)));
        if (auto badge = outcome_badge(state)) row.badges.emplace_back(i, std::move(*badge));
    }
}

const RunMark* run_mark_for(const RowPageCache& pages, const std::string& field_id,
                            const std::string& record_id) {
    const auto& marks = pages.run_marks();
    const auto set = marks.find(field_id);
    // Marks from another page generation are ignored, so an outdated run cannot show on the
    // current rows.
    if (set == marks.end() || set->second.generation != pages.page_generation()) return nullptr;
    return set->second.find(record_id);
}

// A mark that already has its result no longer counts as pending, and the cell goes back to its
// recorded state.
bool is_enrichment_pending(const RunMark* mark) { return mark != nullptr && !mark->has_result; }

// Empty for a column that is no enrichment and for a lost result, as neither gets an entry in
// add_enrichment_cells.
std::optional<EnrichmentCellState> cell_run_state(const GridRow& row, std::size_t field) {
    const auto it = std::find_if(row.run_states.begin(), row.run_states.end(),
                                 [&](const auto& entry) { return entry.first == field; });
    if (it == row.run_states.end()) return std::nullopt;
    return static_cast<EnrichmentCellState>(it->second);
}

std::optional<EnrichmentCellParts> enrichment_cell_parts(
    const RowPageCache& pages, const GridRow& row, const model::Field& field, std::size_t position,
    std::size_t field_index, bool run_hovered) {
    if (field.field_type.kind() != model::FieldType::Kind::Enrichment) return std::nullopt;
    // Checked before the recorded state, because a cell being run again still carries its earlier
    // outcome. While pending it shows the spinner and has no run button.
    if (is_enrichment_pending(run_mark_for(pages, field.id, row.record_id))) {
        return EnrichmentCellParts{true,
                                   Element::div()
                                       .id(cell_id("enrichment-pending-", position, field_index))
                                       .flex_row()
                                       .items_center()
                                       .gap(px(6))
                                       .child(Element::icon("loader-circle").size(px(14)))
                                       .child(Element::text("Enriching"))};
    }
    // The whole cell, so that the pointer anywhere over it is over this element.
    auto parts = Element::div()
                     .id(cell_id("enrichment-cell-", position, field_index))
                     .absolute()
                     .inset(px(0))
                     .pr(px(4))
                     .flex_row()
                     .items_center()
                     .justify(ui::Justify::End);
    const auto state = cell_run_state(row, field_index);
    // NotRun shows "Run" and Failed shows "Run again" without hovering. Filled shows "Run again"
    // and Skipped "Run" only under the pointer. An empty state, as after a lost result, equals
    // none of these, so it too gets "Run" only on hover.
    if (run_hovered || state == EnrichmentCellState::NotRun ||
        state == EnrichmentCellState::Failed) {
        const bool again =
            state == EnrichmentCellState::Failed || state == EnrichmentCellState::Filled;
        // The run itself is the run views' action on the cursor cell.
        parts.child(Element::div()
                        .id(cell_id("cell-run-", position, field_index))
                        .tooltip(again ? "Run again" : "Run")
                        .cursor(ui::CursorStyle::Pointer)
                        .child(Element::icon("play").size(px(12)))
                        .on_click([](const ui::ClickEvent&, ui::EventContext& ecx) {
                            (void)ecx.window().dispatch_action(zevadev::RunCell{});
                        }));
    }
    return EnrichmentCellParts{false, std::move(parts)};
}

}  // namespace zevadev::app
