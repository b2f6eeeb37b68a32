#pragma once

// Record-model services the formula code needs that the model does not offer yet: date text
// reading and display, JSON pointers and the JSON-to-value conversion.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/formula/value.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::formula::detail {

namespace json = platform::json;

// UTC milliseconds of a strict year-month-day (midnight UTC) or an ISO 8601 date-time (with an
// offset or Z, or read in UTC without one); nothing for any other text.
std::optional<std::int64_t> parse_date_text(std::string_view text);

enum class DateStyle : std::uint8_t { Iso, Us, European, Friendly };
// The date display of a Date field in UTC: the date alone, or with a 12-hour time.
std::string format_date_utc(std::int64_t utc_ms, DateStyle style, bool include_time);

// A JSON pointer of 1 to 256 bytes that begins with "/" and has no ".." segment.
bool validate_json_path(std::string_view path) noexcept;

// One JSON document with white space around it allowed.
std::optional<json::Value> parse_json(std::string_view text);

// JSON null, boolean, string, number (an integer above 2^53 in magnitude as its text), or the
// compact text of an array or object; nothing for a non-finite number.
std::optional<FormulaValue> cell_value_from_json(const json::Value& value);

// The pointer's unescaped pieces ("/a~1b/c" gives "a/b", "c").
std::vector<std::string> json_pointer_pieces(std::string_view pointer);
// The node a plain pointer reaches (array elements by decimal index), or null.
const json::Value* json_pointer_find(const json::Value& root, std::string_view pointer);
// The skip marker of an enrichment run: exactly one member "skipped" with one of its values.
bool is_skip_marker(const json::Value& object);

}  // namespace zevadev::formula::detail
