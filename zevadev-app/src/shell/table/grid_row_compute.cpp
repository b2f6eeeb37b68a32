/*
 * Turns one record's stored cells into a GridRow ready for drawing. make_row_compute_context
 * prepares what the rows of a read share, and compute_grid_row then runs once per record. It
 * gathers notes, dates, choice names and formula overrides from the stored cells, evaluates the
 * formulas on a working copy, and writes the display texts last so that they show the evaluated
 * values.
 */
#include "shell/table/grid_row_compute.hpp"

#include <optional>

#include "shell/edit/cell_writes.hpp"
#include "shell/table/enrichment_cells.hpp"
#include "zevadev/model/model/cell_override.hpp"
#include "zevadev/model/select_choices.hpp"

namespace zevadev::app {

namespace {

using model::FieldType;

// Equal kinds and values; numbers by floating-point equality, so NaN never matches.
bool same_value(const model::CellValue& a, const model::CellValue& b) {
    // The kind is compared first, so the number 1 and the text "1" differ.
    if (a.kind() != b.kind()) return false;
    if (a.is_number()) return a.as_number() == b.as_number();
    return a == b;
}

}  // namespace

RowComputeContext make_row_compute_context(const std::vector<model::Field>& fields,
                                           model::RegionalSettings settings) {
    RowComputeContext context;
    // Only the address is kept: the caller's field list must outlive the context and stay
    // unchanged while rows are computed.
    context.fields = &fields;
    context.plan = formula::build_formula_plan(fields);
    context.settings = std::move(settings);
    return context;
}

GridRow compute_grid_row(std::string record_id, std::map<std::string, model::CellValue> stored,
                         const RowComputeContext& context) {
    const auto& fields = *context.fields;
    GridRow row;
    row.record_id = std::move(record_id);
    // One text per field, so a field index is valid here even when the record has no cell for it.
    row.display_texts.resize(fields.size());
    add_enrichment_cells(row, fields, stored);

    {
        // Notes read the stored texts (an enrichment cell's answer, a JSON value).
        std::vector<const model::Field*> columns(fields.size());
        std::vector<std::string> texts(fields.size());
        for (std::size_t i = 0; i < fields.size(); ++i) {
            columns[i] = &fields[i];
            const auto cell = stored.find(fields[i].id);
            if (cell != stored.end()) texts[i] = model::cell_value_to_plain_text(cell->second);
        }
        row.status_notes = cell_status_notes(std::move(columns), std::move(texts));
    }

    // The working copy takes the unwrapped JSON and the formula results, while the stored cells
    // stay as they were read.
    model::RecordCells cells(stored.begin(), stored.end());
    std::vector<std::pair<std::size_t, model::CellValue>> overrides;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        auto cell = cells.find(fields[i].id);
        if (cell == cells.end()) continue;
        const auto kind = fields[i].field_type.kind();
        if (kind == FieldType::Kind::Formula) {
            // The wrapper is stored as JSON; a text cell may hold it as its text.
            if (cell->second.is_text())
                cell->second = model::CellValue::json(cell->second.as_text());
            // The override's value is set aside now because evaluation puts the formula's result
            // under the same field id.
            if (auto wrapped = model::read_cell_override(cell->second)) {
                overrides.emplace_back(i, std::move(wrapped->value));
            }
            continue;
        }
        if (cell->second.is_date()) row.date_cells.emplace_back(i, cell->second.as_date());
        if (kind == FieldType::Kind::SingleSelect || kind == FieldType::Kind::MultiSelect) {
            auto names = model::cell_choice_texts(cell->second);
            if (!names.empty()) row.select_names.emplace_back(i, std::move(names));
        }
    }

    // Formula values come from the row itself; an override shows while its source matches.
    formula::evaluate_row_formulas(context.plan, cells);

    // An override of 12 is in effect when the evaluated cell also holds 12, and the field is
    // listed as edited. A result of 15, or no cell at all, marks the row for follow-up.
    for (auto& [index, value] : overrides) {
        auto now = cells.find(fields[index].id);
        if (now != cells.end() && same_value(now->second, value)) {
            row.edited_fields.push_back(index);
        } else {
            row.needs_follow_up = true;  // stale: the store clears it when the source changes
        }
    }

    // Missing and null cells keep the empty text set by the resize.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        auto cell = cells.find(fields[i].id);
        if (cell == cells.end() || cell->second.is_null()) continue;
        row.display_texts[i] =
            written_cell_outcome(cell->second, fields[i].field_type, context.settings).display_text;
    }
    return row;
}

}  // namespace zevadev::app
