/*
 * Turns the loosely typed inputs of an enrichment into the request structures used to send or find
 * rows. Each reader pulls bindings from the input map, checks their form, converts paths to JSON
 * pointers where needed, and returns at the first bad input with a label naming it. No table is
 * consulted, so the field and table ids in the result are well-formed text and not proof that
 * anything by that id exists.
 */
#include "zevadev/storage/integration/write_back_request.hpp"

#include <algorithm>
#include <charconv>

#include "zevadev/model/text.hpp"

namespace zevadev::storage {

namespace json = platform::json;
using model::InputBinding;
using model::StorageError;

namespace {

std::unexpected<StorageError> invalid(const char* label) {
    return std::unexpected(StorageError::invalid_value(label));
}

// The binding of `key`: none when absent.
const InputBinding* binding_of(const model::InputMap& inputs, std::string_view key) {
    auto at = inputs.find(key);
    return at == inputs.end() ? nullptr : &at->second;
}

// A constant of an optional input; absent, or bound to a row field or a template, reads as
// the default (null here).
const json::Value* optional_constant(const model::InputMap& inputs, std::string_view key) {
    const InputBinding* binding = binding_of(inputs, key);
    if (binding == nullptr) return nullptr;
    const auto* value = binding->if_value();
    return value != nullptr ? &value->value : nullptr;
}

bool non_blank_text(const json::Value& v) {
    return v.is_string() && !model::is_blank(v.as_string());
}

}  // namespace

// Accepts both path styles and returns a JSON pointer. After trimming, "/a/b" is validated and
// kept as it is, while "a.b" is first converted from dotted form. A blank path is an error, and
// every failure carries the label "inputs.path".
std::expected<std::string, StorageError> path_to_pointer(std::string_view path) {
    const std::string_view trimmed = model::trim_white_space(path);
    if (trimmed.empty()) return invalid("inputs.path");
    if (trimmed.front() == '/') {
        if (!model::validate_json_path(trimmed)) return invalid("inputs.path");
        return std::string(trimmed);
    }
    auto pointer = model::dotted_path_to_pointer(trimmed);
    if (!pointer || !model::validate_json_path(*pointer)) return invalid("inputs.path");
    return std::move(*pointer);
}

// An absent input, one not bound to a constant, a non-text value and a blank text all give the
// same error under the caller's label. The text is returned untrimmed, so surrounding spaces
// survive.
std::expected<std::string, StorageError> required_text_input(const model::InputMap& inputs,
                                                            std::string_view key,
                                                            const char* label) {
    const InputBinding* binding = binding_of(inputs, key);
    const auto* value = binding != nullptr ? binding->if_value() : nullptr;
    if (value == nullptr || !non_blank_text(value->value)) return invalid(label);
    return value->value.as_string();
}

std::expected<SendRequest, StorageError> read_send_request(const model::EnrichmentConfig& config) {
    const model::InputMap& inputs = config.input_map;
    const bool list = config.method_id == "send_list";
    SendRequest out;

    const InputBinding* mapping = binding_of(inputs, "mapping");
    const auto* entries = mapping != nullptr ? mapping->if_value() : nullptr;
    // From 1 to 256 entries are accepted; a missing or non-constant mapping gets the same error as
    // a bad size.
    if (entries == nullptr || !entries->value.is_array() || entries->value.items().empty() ||
        entries->value.items().size() > 256) {
        return invalid("inputs.mapping");
    }
    for (const json::Value& entry : entries->value.items()) {
        const json::Value* from = entry.is_object() ? entry.find("from") : nullptr;
        const json::Value* to = entry.is_object() ? entry.find("to_field_id") : nullptr;
        // The target id must be non-blank, whereas from only has to be text at this point.
        if (from == nullptr || !from->is_string() || to == nullptr || !non_blank_text(*to)) {
            return invalid("inputs.mapping");
        }
        std::string source = from->as_string();
        // A send_list source is a path into each item and becomes a pointer. For other methods it
        // is kept as written. A bad path keeps the "inputs.path" label from the conversion and is
        // not relabelled as a mapping error.
        if (list) {
            auto pointer = path_to_pointer(source);
            if (!pointer) return std::unexpected(pointer.error());
            source = std::move(*pointer);
        }
        out.mappings.emplace_back(std::move(source), to->as_string());
    }

    // Leaving overwrite out has the same effect as "supplied": fill_empty keeps its initial value.
    // Any other word is an error, so a misspelt mode cannot quietly pick the default.
    if (const json::Value* mode = optional_constant(inputs, "overwrite")) {
        if (!mode->is_string()) return invalid("inputs.overwrite");
        if (mode->as_string() == "fill_empty") {
            out.fill_empty = true;
        } else if (mode->as_string() != "supplied") {
            return invalid("inputs.overwrite");
        }
    }
    // A blank constant is refused instead of being read as an absent match field.
    if (const json::Value* field = optional_constant(inputs, "match_field")) {
        if (!non_blank_text(*field)) return invalid("inputs.match_field");
        out.match_field = field->as_string();
    }

    if (list) {
        const InputBinding* source = binding_of(inputs, "list");
        if (source == nullptr) return invalid("inputs.list");
        // The list must come from the row, as a whole field or as a path within one. A constant or
        // another kind of binding is refused.
        if (const auto* field = source->if_field_id()) {
            out.list_source.emplace(field->field_id, std::string());
        } else if (const auto* path = source->if_json_path()) {
            auto pointer = path_to_pointer(path->json_path);
            // Here a bad path is relabelled as "inputs.list", unlike the item keys below, which
            // pass on the conversion's own error.
            if (!pointer) return invalid("inputs.list");
            out.list_source.emplace(path->field_id, std::move(*pointer));
        } else {
            return invalid("inputs.list");
        }
        const InputBinding* keys = binding_of(inputs, "item_key");
        const auto* key_list = keys != nullptr ? keys->if_value() : nullptr;
        if (key_list == nullptr || !key_list->value.is_array()) return invalid("inputs.item_key");
        for (const json::Value& key : key_list->value.items()) {
            if (!key.is_string()) return invalid("inputs.item_key");
            auto pointer = path_to_pointer(key.as_string());
            if (!pointer) return std::unexpected(pointer.error());
            // The pointers keep the order in which the keys were configured.
            out.item_keys.push_back(std::move(*pointer));
        }
    }

    // The target is read last, so a config with both a bad mapping and no target reports the
    // mapping.
    auto target = required_text_input(inputs, "target_table", "inputs.target_table");
    if (!target) return std::unexpected(target.error());
    out.target_table = std::move(*target);
    return out;
}

// Reads the value field first, then the optional inputs, then the two required target ids; that
// order decides which error is seen when several are wrong.
std::expected<FindRowsRequest, StorageError> read_find_request(const model::InputMap& inputs) {
    FindRowsRequest out;
    const InputBinding* value = binding_of(inputs, "value");
    // Only a direct field binding is accepted; a path within a field is refused here.
    const auto* field = value != nullptr ? value->if_field_id() : nullptr;
    if (field == nullptr) return invalid("inputs.value");
    out.value_field = field->field_id;

    // Without a constant here, return_fields is left as it was initialised. When one is given, a
    // single non-text id fails the whole request.
    if (const json::Value* fields = optional_constant(inputs, "return_fields")) {
        if (!fields->is_array()) return invalid("inputs.return_fields");
        for (const json::Value& id : fields->items()) {
            if (!id.is_string()) return invalid("inputs.return_fields");
            out.return_fields.push_back(id.as_string());
        }
    }
    if (const json::Value* limit = optional_constant(inputs, "limit")) {
        std::string_view text = limit->is_number() ? limit->number_text() : std::string_view();
        // One leading plus is dropped because from_chars does not accept it: "+5" reads as 5,
        // while "++5" still has a plus and fails the digit test.
        if (!text.empty() && text.front() == '+') text.remove_prefix(1);
        const bool digits = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
            return c >= '0' && c <= '9';
        });
        std::uint64_t n = 0;
        // All-digit text can still fail to parse when the number does not fit in 64 bits, so both
        // conditions are needed.
        if (!digits ||
            std::from_chars(text.data(), text.data() + text.size(), n).ec != std::errc{}) {
            return invalid("inputs.limit");
        }
        out.limit = n;
    }
    auto table = required_text_input(inputs, "target_table", "inputs.target_table");
    if (!table) return std::unexpected(table.error());
    out.target_table = std::move(*table);
    auto target_field = required_text_input(inputs, "target_field", "inputs.target_field");
    if (!target_field) return std::unexpected(target_field.error());
    out.target_field = std::move(*target_field);
    return out;
}

}  // namespace zevadev::storage
