#pragma once

// One record turned into a GridRow, on a background thread: formula fields evaluated for the
// row (never read from the store), every cell's display text for its field type with the
// workspace's regional settings, the choice names of select cells, the stored dates, and the
// formula overrides in effect ("Edited") or gone stale, and the stored run state and badge of
// enrichment cells.

#include <map>
#include <string>
#include <vector>

#include "shell/table/row_page_cache.hpp"
#include "zevadev/formula/plan.hpp"
#include "zevadev/model/cell_value.hpp"
#include "zevadev/model/field_type.hpp"
#include "zevadev/model/regional_settings.hpp"

namespace zevadev::app {

// What every row of one read shares: built once per page, never per row.
struct RowComputeContext {
    const std::vector<model::Field>* fields = nullptr;  // field order
    formula::FormulaPlan plan;
    model::RegionalSettings settings;
};

RowComputeContext make_row_compute_context(const std::vector<model::Field>& fields,
                                           model::RegionalSettings settings);

// The row by field index. `cells` are the record's stored cells by field id.
GridRow compute_grid_row(std::string record_id, std::map<std::string, model::CellValue> cells,
                         const RowComputeContext& context);

}  // namespace zevadev::app
