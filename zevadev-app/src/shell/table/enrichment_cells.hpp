#pragma once

// What an enrichment cell shows beyond its text, decided from data prepared with its row: the
// stored outcome's badge and run state are computed with the page in the background
// (`add_enrichment_cells`); drawing then only looks up the row and the live run marks, never
// the store.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shell/table/row_page_cache.hpp"
#include "zevadev/model/cell_value.hpp"
#include "zevadev/model/field_type.hpp"
#include "zevadev/ui/element.hpp"

namespace zevadev::app {

class GridDelegate;

// The run state byte an enrichment cell carries in `GridRow::run_states`.
enum class EnrichmentCellState : std::uint8_t {
    NotRun = 0,  // empty: the run button is offered
    Filled = 1,
    Failed = 2,   // the stored outcome is a failure: the run button offers a retry
    Skipped = 3,  // the run skipped the row (condition not met, missing input, …)
};

// Adds the run state of each enrichment cell, and a badge for a stored failure or skip, to the
// row. `stored` are the record's stored cells by field id, before any formula is evaluated.
void add_enrichment_cells(GridRow& row, const std::vector<model::Field>& fields,
                          const std::map<std::string, model::CellValue>& stored);

// The live mark of a cell from a running enrichment, only while it belongs to the shown pages.
const RunMark* run_mark_for(const RowPageCache& pages, const std::string& field_id,
                            const std::string& record_id);

// The mark exists and holds no result yet.
bool is_enrichment_pending(const RunMark* mark);

// The cell's stored run state, none for a non-enrichment field.
std::optional<EnrichmentCellState> cell_run_state(const GridRow& row, std::size_t field);

struct EnrichmentCellParts {
    bool pending = false;  // the element replaces the cell's content
    ui::Element element;   // else laid over the cell's right end
};

// The parts of an enrichment cell in the grid at (position, field): the "Enriching" state while
// a run is on it, else the "enrichment-cell-…" element with its run button when the state offers
// one or the pointer is over the cell (`run_hovered`). None for a field that is no enrichment
// column.
std::optional<EnrichmentCellParts> enrichment_cell_parts(const RowPageCache& pages,
                                                         const GridRow& row,
                                                         const model::Field& field,
                                                         std::size_t position,
                                                         std::size_t field_index, bool run_hovered);

}  // namespace zevadev::app
