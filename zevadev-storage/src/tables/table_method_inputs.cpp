// The readers of a table method column's input bindings. Only the binding shapes each key
// accepts are read; any other shape of a listed key is that key's error.

#include <algorithm>
#include <cstdint>

#include "zevadev/model/text.hpp"
#include "zevadev/storage/tables/table_methods.hpp"
#include "zevadev/storage/tables/table_send.hpp"

namespace zevadev::storage {

namespace json = platform::json;
using model::StorageError;
template <class T>
using Result = std::expected<T, StorageError>;

namespace {

std::unexpected<StorageError> invalid(const char* label) {
    return std::unexpected(StorageError::invalid_value(label));
}

const json::Value* literal(const model::InputMap& inputs, std::string_view key) {
    auto at = inputs.find(key);
    if (at == inputs.end()) return nullptr;
    const auto* value = at->second.if_value();
    return value ? &value->value : nullptr;
}

// Absent, or bound to a field: the default applies.
bool defaulted(const model::InputMap& inputs, std::string_view key) {
    auto at = inputs.find(key);
    return at == inputs.end() || at->second.if_field_id() != nullptr ||
           at->second.if_json_path() != nullptr;
}

Result<std::string> literal_text(const model::InputMap& inputs, std::string_view key,
                                 const char* label) {
    const json::Value* value = literal(inputs, key);
    if (value == nullptr || !value->is_string() || model::is_blank(value->as_string())) {
        return invalid(label);
    }
    return value->as_string();
}

// A JSON Pointer or a dotted path as a checked pointer.
Result<std::string> item_path(std::string_view text) {
    if (model::is_blank(text)) return invalid("json path");
    if (text.front() == '/') {
        if (!model::validate_json_path(text)) return invalid("inputs.path");
        return std::string(text);
    }
    auto pointer = model::dotted_path_to_pointer(text);
    if (!pointer || !model::validate_json_path(*pointer)) return invalid("inputs.path");
    return std::move(*pointer);
}

// An unsigned decimal integer, an optional "+" first; a value past u32 stays out of range.
std::optional<std::uint32_t> unsigned_literal(const json::Value& value) {
    if (!value.is_number()) return std::nullopt;
    std::string_view text = value.number_text();
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) {
            return c >= '0' && c <= '9';
        })) {
        return std::nullopt;
    }
    std::uint64_t n = 0;
    for (char c : text) {
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
        if (n > UINT32_MAX) return UINT32_MAX;
    }
    return static_cast<std::uint32_t>(n);
}

}  // namespace

std::expected<FindRowsColumnInputs, StorageError> read_find_rows_inputs(const model::InputMap& inputs) {
    FindRowsColumnInputs out;
    out.lookup.limit = kDefaultFindRowsLimit;
    auto value = inputs.find("value");
    const auto* field = value == inputs.end() ? nullptr : value->second.if_field_id();
    if (field == nullptr) return invalid("inputs.value");
    out.value_field_id = field->field_id;
    auto table = literal_text(inputs, "target_table", "inputs.target_table");
    if (!table) return std::unexpected(table.error());
    out.lookup.target_table_id = std::move(*table);
    auto target_field = literal_text(inputs, "target_field", "inputs.target_field");
    if (!target_field) return std::unexpected(target_field.error());
    out.lookup.target_field_id = std::move(*target_field);
    if (!defaulted(inputs, "return_fields")) {
        const json::Value* list = literal(inputs, "return_fields");
        if (list == nullptr || !list->is_array()) return invalid("inputs.return_fields");
        for (const json::Value& id : list->items()) {
            if (!id.is_string()) return invalid("inputs.return_fields");
            out.lookup.return_field_ids.push_back(id.as_string());
        }
    }
    if (!defaulted(inputs, "limit")) {
        const json::Value* limit = literal(inputs, "limit");
        auto n = limit ? unsigned_literal(*limit) : std::nullopt;
        if (!n) return invalid("inputs.limit");
        out.lookup.limit = *n;
    }
    return out;
}

std::expected<SendInputs, StorageError> read_write_back_inputs(std::string_view method_id,
                                                               const model::InputMap& inputs) {
    SendInputs out;
    out.list = method_id == "send_list";
    auto target = literal_text(inputs, "target_table", "inputs.target_table");
    if (!target) return std::unexpected(target.error());
    out.target_table_id = std::move(*target);

    const json::Value* mapping = literal(inputs, "mapping");
    if (mapping == nullptr || !mapping->is_array() || mapping->items().empty() ||
        mapping->items().size() > kMaxSendMappings) {
        return invalid("inputs.mapping");
    }
    for (const json::Value& entry : mapping->items()) {
        const json::Value* from = entry.is_object() ? entry.find("from") : nullptr;
        const json::Value* to = entry.is_object() ? entry.find("to_field_id") : nullptr;
        if (from == nullptr || to == nullptr || !from->is_string() || !to->is_string()) {
            return invalid("inputs.mapping");
        }
        out.mapping.push_back({from->as_string(), to->as_string()});
    }

    if (!defaulted(inputs, "overwrite")) {
        const json::Value* mode = literal(inputs, "overwrite");
        if (mode == nullptr || !mode->is_string()) return invalid("inputs.overwrite");
        if (mode->as_string() == "supplied") {
            out.overwrite = OverwriteMode::supplied;
        } else if (mode->as_string() == "fill_empty") {
            out.overwrite = OverwriteMode::fill_empty;
        } else {
            return invalid("inputs.overwrite");
        }
    }
    if (inputs.contains("match_field")) {
        auto field = literal_text(inputs, "match_field", "inputs.match_field");
        if (!field) return std::unexpected(field.error());
        out.match_field = std::move(*field);
    }
    if (!out.list) return out;

    auto list = inputs.find("list");
    if (list == inputs.end()) return invalid("inputs.list");
    if (const auto* field = list->second.if_field_id()) {
        out.list_field_id = field->field_id;
    } else if (const auto* path = list->second.if_json_path()) {
        out.list_field_id = path->field_id;
        auto pointer = item_path(path->json_path);
        if (!pointer) return std::unexpected(pointer.error());
        out.list_path = std::move(*pointer);
    } else {
        return invalid("inputs.list");
    }
    // Item paths and mapping sources are paths inside each item.
    for (SendMapping& entry : out.mapping) {
        auto pointer = item_path(entry.from);
        if (!pointer) return std::unexpected(pointer.error());
        entry.from = std::move(*pointer);
    }
    const json::Value* keys = literal(inputs, "item_key");
    if (keys == nullptr || !keys->is_array() || keys->items().empty()) {
        return invalid("inputs.item_key");
    }
    for (const json::Value& key : keys->items()) {
        if (!key.is_string()) return invalid("inputs.item_key");
        auto pointer = item_path(key.as_string());
        if (!pointer) return std::unexpected(pointer.error());
        out.item_key_paths.push_back(std::move(*pointer));
    }
    return out;
}

}  // namespace zevadev::storage
