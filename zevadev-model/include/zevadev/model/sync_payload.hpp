#pragma once

// The typed value of one cell as sync payloads carry it, externally tagged: "Null",
// {"Text":"abc"}, {"Number":2.0}, {"Boolean":true}, {"Date":-1}, {"Json":"{\"a\":1}"}.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "zevadev/model/cell_value.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::model {

using TypedCellValue = CellValue;

// Appends the compact form; a NaN or infinite number is written {"Number":null}.
void write_cell_value_json(const TypedCellValue& value, std::string& out);
platform::json::Value cell_value_to_typed_json(const TypedCellValue& value);

// {"<name>":"<text as a JSON string>"}.
void write_tagged_text_value(std::string_view variant_name, std::string_view text,
                             std::string& out);

// The JSON value buffered payload content stands for; numbers keep their exact text.
platform::json::Value content_to_json_value(const platform::json::Value& content);

// An integer 0..4294967295 from buffered content; "invalid value: integer `n`, expected u32"
// out of range, "invalid type: ..., expected u32" for other kinds.
std::expected<std::uint32_t, platform::json::Error> content_to_u32(
    const platform::json::Value& content);

}  // namespace zevadev::model
