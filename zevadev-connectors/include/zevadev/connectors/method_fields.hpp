#pragma once

// The effective request fields of a declared method and the pure helpers that turn a call's
// input into request values and a provider's answer into the mapped answer.
//
// Every text a MethodField refers to belongs to the definition, which lives as long as the
// program, so its names can label errors.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/connectors/definition.hpp"
#include "zevadev/model/custom_http.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::connectors {

using model::StorageError;

// One effective request field of a method.
struct MethodField {
    FieldKind kind = FieldKind::text;
    const RequestField* declared = nullptr;  // the `fields` entry; null for an undeclared input
    std::string_view input;                  // NUL-terminated: views a whole definition text
    std::string_view wire;
    FieldLocation placement = FieldLocation::body;
    bool required = false;
};

// The method's `fields` entries in file order, then one body text field per input that none
// names, required ones first (each group in declaration order).
std::vector<MethodField> method_request_fields(const std::vector<CatalogInput>& inputs,
                                       const std::vector<RequestField>& fields);

// The member `key` of an object input; null when the input is no object or lacks it.
const platform::json::Value* input_value(const platform::json::Value& input,
                                         std::string_view key) noexcept;

// The value a field sends for an input value (null pointer: absent), or none when it has no
// usable value.
std::optional<platform::json::Value> coerce_field_input(const platform::json::Value* value,
                                                        const MethodField& field);

// coerce_field_input of the field's member of the input object; InvalidValue labelled with the
// input key when that gives none and the field is required or a choice.
std::expected<std::optional<platform::json::Value>, StorageError> required_field_input(
    const MethodField& field, const platform::json::Value& input);

// The keys of the required inputs, in declaration order.
std::vector<std::string> required_input_keys(const std::vector<CatalogInput>& inputs);

// A string's text unchanged, any other value's compact JSON text.
std::string json_value_text(const platform::json::Value& value);

// RFC 3986 percent-encoding of a path segment: unreserved bytes kept, others as %XX.
inline std::string percent_encode_segment(std::string_view text) {
    return model::percent_encode_component(text);
}

// The text that fills a field's path placeholder: kind `id` only ASCII letters, digits, "_" and
// "-", unencoded; other kinds neither "." nor "..", percent-encoded. InvalidValue labelled with
// the wire name otherwise.
std::expected<std::string, StorageError> path_segment_text(const MethodField& field,
                                                           const platform::json::Value& usable);

// The mapped answer of a declared method: "provider", "operation", then the method's outputs and
// the top-level outputs under their `to` names, read within the method's `within` part of the
// answer. InvalidValue "integration method" for a method the top level lacks.
std::expected<platform::json::Value, StorageError> map_answer_to_outputs(
    const ConnectorDefinition& definition, std::string_view method,
    const platform::json::Value& answer);

// The member's trimmed text; InvalidValue labelled with `key` when the input is no object, the
// member is missing, not a string or blank. `key` must be a static text.
std::expected<std::string, StorageError> required_input_text(const platform::json::Value& input,
                                                              const char* key);

// The member `key` when it is true or false, or a text that, trimmed and with ASCII letters
// lower-cased, is "true" or "false"; none otherwise (also for a missing member or no object).
std::optional<bool> optional_bool_input(const platform::json::Value& input, std::string_view key);

// A JSON number that is a signed 64-bit integer, or a finite integral float of magnitude at most
// 2^53; none otherwise.
std::optional<std::int64_t> whole_number_value(const platform::json::Value& value) noexcept;
// An optional "+" or "-" and decimal digits that fit a signed 64-bit integer; none otherwise.
std::optional<std::int64_t> integer_text_value(std::string_view text) noexcept;
using model::has_control_character;
// True when any character of the text is Unicode white space (the no-break space included).
bool has_white_space_inside(std::string_view text) noexcept;

// Text with Unicode white space removed at both ends.
std::string_view trim_text(std::string_view text) noexcept;

}  // namespace zevadev::connectors
