/*
 * Turns a row's cells into the request input of a custom HTTP enrichment. Each binding is resolved
 * from a literal, a column or a JSON path inside a cell, and is then placed in the body, the query
 * or the headers. A missing optional value is left out, while a missing required one leaves the
 * row without an input and names the binding at fault.
 */
#include "zevadev/storage/integration/run_inputs.hpp"

#include <cmath>
#include <cstdint>
#include <utility>

#include "zevadev/model/text.hpp"
#include "zevadev/storage/integration/run_rows.hpp"
#include "zevadev/storage/integration/run_rows_select.hpp"

namespace zevadev::storage {

namespace json = platform::json;

// An empty result means "missing". Blank text counts as missing just like an absent cell, so it
// cannot satisfy a required binding.
std::optional<json::Value> binding_cell_json(const model::CellValue& value) {
    if (value.kind() == model::CellValue::Kind::Text && model::is_blank(value.as_text()))
        return std::nullopt;
    // A whole number goes out as one ("42", not "42.0"): query and header values are its text.
    if (value.kind() == model::CellValue::Kind::Number) {
        const double n = value.as_number();
        // The bound lies just under 2^53 (about 9.007e15), where a double still holds each whole
        // number exactly, so the cast loses nothing. A value such as 42.5 falls through to the
        // general conversion.
        if (std::isfinite(n) && n == std::trunc(n) && std::fabs(n) < 9.0e15)
            return json::Value::from_i64(static_cast<std::int64_t>(n));
    }
    return input_value_json(value);
}

namespace {

std::optional<json::Value> binding_value(const model::RecordCells& cells,
                                         const model::BindingSource& source) {
    // Literals skip the blank check, so a literal empty string is sent as it stands.
    if (const auto* literal = source.if_literal()) return literal->value;
    if (const auto* column = source.if_column()) {
        const auto found = cells.find(column->field_id);
        if (found == cells.end()) return std::nullopt;
        return binding_cell_json(found->second);
    }
    const auto* path = source.if_json();
    auto value = model::resolve_field_json_path(cells, path->field_id, path->json_path);
    if (!value) return std::nullopt;
    return binding_cell_json(*value);
}

// A string is used without JSON quotes, while true becomes the text "true".
std::string pair_text(const json::Value& value) {
    return value.is_string() ? value.as_string() : json::to_compact(value);
}

}  // namespace

CustomHttpInput build_custom_http_input(std::string record_id, const model::RecordCells& cells,
                                        std::span<const model::Binding> bindings) {
    json::Value body = json::Value::object();
    json::Value query = json::Value::object();
    json::Value headers = json::Value::object();
    for (const auto& binding : bindings) {
        auto value = binding_value(cells, binding.source);
        if (!value) {
            if (binding.required) return {std::move(record_id), std::nullopt, binding.key};
            continue;
        }
        // The body keeps the JSON type, but query and header values become text: 42 stays a number
        // in the body and turns into "42" in the query.
        switch (binding.location) {
        case model::BindingLocation::Body: body.set(binding.key, std::move(*value)); break;
        case model::BindingLocation::Query:
            query.set(binding.key, json::Value::string(pair_text(*value)));
            break;
        case model::BindingLocation::Header:
            headers.set(binding.key, json::Value::string(pair_text(*value)));
            break;
        }
    }
    // All three sections are present even when empty, which keeps the shape of the input fixed for
    // fingerprinting.
    json::Value input = json::Value::object();
    input.append("body", std::move(body));
    input.append("query", std::move(query));
    input.append("extra_headers", std::move(headers));
    return {std::move(record_id), std::move(input), {}};
}

// Gives one result per row in the same order, including rows that lack a required value.
std::vector<CustomHttpInput> build_custom_http_inputs(std::span<const RunRow> rows,
                                                      std::span<const model::Binding> bindings) {
    std::vector<CustomHttpInput> out;
    out.reserve(rows.size());
    for (const auto& row : rows) out.push_back(build_custom_http_input(row.record_id, row.cells, bindings));
    return out;
}

}  // namespace zevadev::storage
