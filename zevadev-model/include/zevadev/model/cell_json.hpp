#pragma once

// Conversions between a cell's JSON and CellValue, the JSON value form in which cells are handed
// on, and lookups of paths inside JSON cells.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/cell_value.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::model {

namespace json = platform::json;

// null → Null, booleans, strings → Text, arrays and objects → Json of their compact text; an
// integer beyond ±2^53 within the 64-bit ranges → Text of its exact digits; a number that
// reads as an infinity → nothing.
std::optional<CellValue> cell_value_from_json(const json::Value& value);
// Nothing for Null, a non-finite Number and unreadable Json text; a Date is its UTC calendar
// day ("2024-03-05").
std::optional<json::Value> cell_value_to_json(const CellValue& value);

// Reads a whole text as one JSON document (white space may surround it); nothing when it does
// not read.
std::optional<json::Value> read_json_text(std::string_view text);

// The cell value at an RFC 6901 pointer inside a Text or Json cell. Null for no match, for other
// cells and for unreadable Text; nothing for an unreadable Json cell.
std::optional<CellValue> cell_json_pointer_value(CellValue cell, std::string_view pointer);

// One step of a JSON extraction: an object's member named `unescaped`, every element of an
// array for the raw segment "*", or the element at a decimal index (leading "+" and zeros
// allowed).
std::vector<const json::Value*> json_path_step(const json::Value& value, std::string_view raw,
                                               std::string_view unescaped);
// Arrays replaced by their elements, one level.
std::vector<const json::Value*> json_flatten_arrays(const std::vector<const json::Value*>& values);

// Null for no texts, else Json of the compact array of the texts as strings.
CellValue cell_value_from_texts(std::vector<std::string> texts);

}  // namespace zevadev::model
