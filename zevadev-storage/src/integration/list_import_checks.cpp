/*
 * Checks the field mappings of a list import, stores the imported item with a note of its source
 * as JSON in an origin cell, and turns that note back into a label. The writing and the reading
 * side share the key "zevadev_source", and the label needs a source of the form kind:rest, so the
 * two have to change together.
 */
#include "zevadev/storage/integration/list_import_checks.hpp"

#include <algorithm>
#include <set>

#include "zevadev/model/input_binding.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/storage/integration/failure_texts.hpp"

namespace zevadev::storage {

namespace json = platform::json;
using model::StorageError;

namespace {

// Accepts 1 to 128 bytes of ASCII letters, digits and underscores. The ranges are spelled out, so
// the locale has no say and bytes of non-ASCII characters are refused.
bool field_id_ok(std::string_view id) {
    if (id.empty() || id.size() > 128) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

}  // namespace

std::expected<void, StorageError> validate_list_field_mappings(std::span<const ListFieldMapping> mappings) {
    if (mappings.size() > kMaxListFieldMappings) return std::unexpected(StorageError::invalid_value("list import mappings"));
    // Holds views into the mappings, which stay in place for the whole call.
    std::set<std::string_view> targets;
    for (const ListFieldMapping& m : mappings) {
        if (auto ok = model::validate_json_path(m.from_path); !ok) return ok;
        // insert reports false for an id already seen, so two mappings cannot write to one field.
        // The same from_path may feed several fields.
        if (!field_id_ok(m.to_field_id) || !targets.insert(m.to_field_id).second) {
            return std::unexpected(StorageError::invalid_value("list import mapping field"));
        }
    }
    return {};
}

// An object keeps its members at the top level; other values are wrapped so there is a place for
// the source: 5 from "csv:x" becomes {"value":5,"zevadev_source":"csv:x"}.
json::Value origin_with_source(const json::Value& item, std::string_view source) {
    json::Value origin;
    if (item.is_object()) {
        origin = item;
    } else {
        origin = json::Value::object();
        origin.append("value", item);
    }
    origin.set("zevadev_source", json::Value::string(std::string(source)));
    return origin;
}

std::expected<void, StorageError> write_list_origin_cell(const json::Value& item, std::string_view source,
                                                         std::string_view origin_field_id,
                                                         std::map<std::string, model::CellValue, std::less<>>& cells) {
    if (model::is_blank(origin_field_id)) return std::unexpected(StorageError::invalid_value("list import origin field"));
    std::string text = json::to_compact(origin_with_source(item, source));
    // Measured in bytes on the final text, source note included. cells has not been touched yet,
    // so a refusal leaves it as it was.
    if (text.size() > kMaxListOriginBytes) return std::unexpected(StorageError::invalid_value("list import origin size"));
    // Replaces a cell already set for this field, so the origin wins over an earlier value.
    cells.insert_or_assign(std::string(origin_field_id), model::CellValue::json(std::move(text)));
    return {};
}

// Text that is not an object, has no text source, or has a source without a colon or with another
// kind gives no label.
std::optional<std::string> list_source_label(std::string_view origin_text) {
    auto parsed = json::parse(origin_text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const json::Value* source = parsed->find("zevadev_source");
    if (source == nullptr || !source->is_string()) return std::nullopt;
    const std::string_view text = source->as_string();
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view kind = text.substr(0, colon);
    if (kind == "csv") return std::string("CSV import");
    if (kind == "webhook") return std::string("Webhook");
    if (kind == "list") {
        const std::string_view rest = text.substr(colon + 1);
        if (const std::size_t next = rest.find(':'); next != std::string_view::npos) {
            // For "list:p:x" the catalog is asked about "p". An unknown name, or "list:p" with no
            // second colon, falls through to the general label.
            if (auto name = catalog_provider_name(rest.substr(0, next))) return name;
        }
        return std::string("List import");
    }
    return std::nullopt;
}

}  // namespace zevadev::storage
