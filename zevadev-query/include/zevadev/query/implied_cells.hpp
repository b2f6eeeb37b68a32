#pragma once

// The cells a filter pins down, written into rows added while it applies so that new rows stay
// in view. Only certain values are derived; anything ambiguous yields nothing.

#include <string>
#include <utility>
#include <vector>

#include "zevadev/model/cell_value.hpp"
#include "zevadev/query/filter_spec.hpp"
#include "zevadev/query/sort.hpp"

namespace zevadev::query {

std::vector<std::pair<std::string, model::CellValue>> filter_implied_cells(const FilterGroup& group,
                                                                           FieldList fields);

}  // namespace zevadev::query
