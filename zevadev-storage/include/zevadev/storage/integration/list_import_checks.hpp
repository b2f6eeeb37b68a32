#pragma once

// What every list-import path shares: the check of its field mappings, the origin object an
// imported row keeps ("zevadev_source" names where it came from) and that origin's label.

#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zevadev/model/cell_value.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::storage {

struct ListFieldMapping {
    std::string from_path;  // JSON Pointer into an item
    std::string to_field_id;
    friend bool operator==(const ListFieldMapping&, const ListFieldMapping&) = default;
};

inline constexpr std::size_t kMaxListFieldMappings = 256;
inline constexpr std::size_t kMaxListOriginBytes = 100'000;

// At most 256 mappings, each path a JSON path, each target a distinct id of 1..128 ASCII letters,
// digits and "_"; InvalidValue "list import mappings" / "list import mapping field" or the path
// check's error.
std::expected<void, model::StorageError> validate_list_field_mappings(
    std::span<const ListFieldMapping> mappings);

// The item object (or {"value": item}) with "zevadev_source" set to the source text.
platform::json::Value origin_with_source(const platform::json::Value& item, std::string_view source);

// Puts the origin object's compact text into the row's cells under the origin field (replacing
// a cell there); InvalidValue "list import origin field" or "list import origin size".
std::expected<void, model::StorageError> write_list_origin_cell(
    const platform::json::Value& item, std::string_view source, std::string_view origin_field_id,
    std::map<std::string, model::CellValue, std::less<>>& cells);

// "CSV import", the list provider's display name or "List import", "Webhook"; none otherwise.
std::optional<std::string> list_source_label(std::string_view origin_text);

}  // namespace zevadev::storage
