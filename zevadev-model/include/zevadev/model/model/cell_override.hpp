#pragma once

// The override wrapper stored in a formula field's cell when the user types over a computed
// value: {"$override":{"value":<typed form>,"source":"<fingerprint>"}}. The user's value shows
// while the computed value keeps the fingerprint recorded in "source".

#include <expected>
#include <optional>
#include <string>

#include "zevadev/model/cell_json.hpp"
#include "zevadev/model/cell_value.hpp"
#include "zevadev/model/storage_error.hpp"

namespace zevadev::model {

struct CellOverride {
    std::string source;  // 16 hex digits as read
    CellValue value;     // never Json
};

// The typed form: "Null", {"Text":"…"}, {"Number":42.0}, {"Boolean":true}, {"Date":0},
// {"Json":"<text>"}; a non-finite Number carries null.
json::Value typed_cell_json(const CellValue& value);
// Reads a typed form back; an error text ("number cell", "date cell", or a shape error).
std::expected<CellValue, std::string> read_typed_cell(const json::Value& value);

// The first 8 bytes of SHA-256 over the compact typed form, as 16 lower-case hex digits.
std::string cell_value_fingerprint(const CellValue& value);

// The wrapper as a Json cell. A Json value or a non-finite Number would never read back, so
// they are refused with InvalidValue "formula cell" instead of being stored and lost.
std::expected<CellValue, StorageError> make_cell_override(const CellValue& user_value,
                                                          const CellValue& source_value);
// The decoded wrapper, or nothing when the cell is not exactly one.
std::optional<CellOverride> read_cell_override(const CellValue& cell);
// The user's value while its source still matches the computed value (hex digits compared
// without regard to case), else the computed value.
CellValue resolve_cell_override(const std::optional<CellValue>& stored, CellValue computed);

}  // namespace zevadev::model
