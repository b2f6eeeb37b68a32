#pragma once

// The text form of a calculated metric, as people type it in the block editor:
// "SUM({amount}) / COUNT()". Tokens are the formula language's.

#include <expected>
#include <string>
#include <string_view>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/query/aggregate.hpp"

namespace zevadev::query {

// The typed text as a validated expression; InvalidValue "aggregate expression" for any text
// that does not parse, plus the refusals of the expression validation.
std::expected<AggregateExpression, model::StorageError> parse_metric_text(std::string_view text,
                                                                          FieldList fields);

// Every binary node in parentheses: "(SUM({amount}) / COUNT())".
std::string print_metric_expression(const AggregateExpression& expression);

// The one field whose key or label equals the name; nothing when none or several do.
const model::Field* resolve_metric_field(FieldList fields, std::string_view name);

}  // namespace zevadev::query
