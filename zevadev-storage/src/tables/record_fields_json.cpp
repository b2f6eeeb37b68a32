/*
 * Turns typed cells into the plain JSON object text stored for a record, and brings tagged cell
 * objects into that same form. write_fields_json does the writing, and cell_map_to_fields_json
 * wraps it for callers that want a new string. normalize_record_fields_json starts from text
 * instead: it reads one-member objects through tagged_cell_value_from_json and replaces them with
 * what cell_value_json gives. Written objects leave null cells out, so an absent key stands for an
 * empty cell.
 */
#include "zevadev/storage/tables/record_fields_json.hpp"

#include <charconv>
#include <cmath>

#include "zevadev/model/json_cell_check.hpp"
#include "zevadev/model/model/cell_override.hpp"
#include "zevadev/storage/tables/cells.hpp"

namespace zevadev::storage {

namespace json = platform::json;
using model::CellValue;
using model::StorageError;

// On an error `out` keeps the part written so far, so a caller must discard it.
std::expected<void, StorageError> write_fields_json(const std::map<std::string, CellValue>& cells,
                                                    std::string& out) {
    // Written straight to text, without a value tree: the import calls this once per record,
    // millions of times. The values are those cell_value_json gives.
    out.assign(1, '{');
    // Skipped nulls mean the map position cannot place the commas: a null `a` followed by a true
    // `b` must give {"b":true}.
    bool first = true;
    for (const auto& [field_id, value] : cells) {
        if (value.is_null()) continue;
        if (!first) out.push_back(',');
        first = false;
        json::write_string(field_id, out);
        out.push_back(':');
        switch (value.kind()) {
            case CellValue::Kind::Text:
                json::write_string(value.as_text(), out);
                break;
            case CellValue::Kind::Number:
                // JSON has no spelling for infinity or NaN, so one such number fails the whole
                // record.
                if (!std::isfinite(value.as_number())) {
                    return std::unexpected(StorageError::invalid_value("number cell"));
                }
                json::write_double(value.as_number(), out);
                break;
            case CellValue::Kind::Boolean:
                out += value.as_boolean() ? "true" : "false";
                break;
            case CellValue::Kind::Date: {
                // A 64-bit integer needs at most 20 characters with its sign, so the conversion
                // has room.
                char digits[24];
                const auto end = std::to_chars(digits, digits + sizeof digits, value.as_date()).ptr;
                out.append(digits, end);
                break;
            }
            case CellValue::Kind::Json: {
                // The checked text goes in as a JSON string, not as nested JSON;
                // decode_record_fields_json makes it a JSON cell again when the field's kind is
                // Json.
                auto text = model::check_json_cell_text(value.as_text());
                if (!text) return std::unexpected(text.error());
                json::write_string(*text, out);
                break;
            }
            case CellValue::Kind::Null:
                break;
        }
    }
    out.push_back('}');
    return {};
}

std::expected<std::string, StorageError> cell_map_to_fields_json(
    const std::map<std::string, CellValue>& cells) {
    std::string out;
    if (auto ok = write_fields_json(cells, out); !ok) return std::unexpected(ok.error());
    return out;
}

std::expected<CellValue, std::string> tagged_cell_value_from_json(const json::Value& value) {
    if (!value.is_object() || value.size() != 1) return std::unexpected("not a tagged cell value");
    const auto& member = value.members().front();
    if (member.key == "Null") {
        if (!member.value.is_null()) return std::unexpected("not a tagged cell value");
        return CellValue::null();
    }
    return model::read_typed_cell(value);
}

std::expected<std::string, StorageError> normalize_record_fields_json(
    std::string_view fields_text) {
    auto parsed = json::parse(fields_text);
    if (!parsed || !parsed->is_object()) {
        return std::unexpected(StorageError::invalid_value("record fields"));
    }
    bool changed = false;
    for (auto& member : parsed->members()) {
        if (!member.value.is_object() || member.value.size() != 1) continue;
        auto cell = tagged_cell_value_from_json(member.value);
        // A one-member object that does not read as a tagged cell stays as it is and is not an
        // error.
        if (!cell) continue;
        auto stored = cell_value_json(*cell);
        if (!stored) return std::unexpected(stored.error());
        member.value = *stored ? std::move(**stored) : json::Value::null();
        changed = true;
    }
    // Without a tagged cell the text comes back byte for byte, null members included; the rebuild
    // below drops them.
    if (!changed) return std::string(fields_text);
    json::Value out = json::Value::object();
    for (auto& member : parsed->members()) {
        if (!member.value.is_null()) out.append(member.key, std::move(member.value));
    }
    return json::to_compact(out);
}

}  // namespace zevadev::storage
