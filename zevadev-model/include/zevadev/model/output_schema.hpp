#pragma once

// Output schemas of model answers: a strict subset of JSON Schema that provider structured
// output modes accept unchanged. Checks and normalises schemas, repairs saved looser ones,
// builds them from a field list and checks answers against them.
//
// Every error is InvalidArgument with argument "schema" ("answer" for answers) and a reason
// meant for the user.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zevadev/model/input_binding.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::model {

enum class SchemaType : std::uint8_t { String, Number, Integer, Boolean, Object, Array, Null };

std::string_view schema_type_name(SchemaType type) noexcept;
std::optional<SchemaType> schema_type_from_name(std::string_view name) noexcept;

// One property of the simple field-list form.
struct OutputField {
    std::string name;
    bool required = true;
    SchemaType kind = SchemaType::String;
    friend bool operator==(const OutputField&, const OutputField&) = default;
};

struct SchemaCounters {
    std::size_t values = 0;           // string, number, integer, boolean and null nodes
    std::size_t optional_values = 0;  // anyOf [branch, null] wrappers
};

// Definitions for "$ref" texts ("#/$defs/address").
using SchemaDefinitions = std::map<std::string, platform::json::Value, std::less<>>;

// Checks a copy and returns it normalised (optional values as [branch, {"type":"null"}],
// "required" filled in, "additionalProperties" false).
std::expected<platform::json::Value, StorageError> compile_output_schema(
    const platform::json::Value& schema);

std::expected<void, StorageError> check_schema_node(platform::json::Value& node,
                                                    std::string_view name, std::size_t level,
                                                    SchemaCounters& counters);
std::expected<void, StorageError> check_schema_object(platform::json::Value& node,
                                                      std::string_view name, std::size_t level,
                                                      SchemaCounters& counters);

// The non-null element of an "anyOf" of exactly two elements of which exactly one is
// {"type":"null"}; null otherwise.
const platform::json::Value* optional_branch(const platform::json::Value& node) noexcept;

// Absent, null and blank text: nothing; an object: a copy; other text: its JSON.
std::expected<std::optional<platform::json::Value>, StorageError> read_schema_value(
    const platform::json::Value* value);

// The "schema" of a column's resolved inputs, compiled, or repaired and compiled when it was
// saved in a looser form.
std::expected<std::optional<platform::json::Value>, StorageError> load_saved_output_schema(
    const platform::json::Value& inputs);

// Replaces each {"$ref": text} by a copy of its definition. Refuses unknown and circular
// references, and stops an expansion that grows past the size any schema may have.
std::expected<void, StorageError> inline_schema_refs(platform::json::Value& node,
                                                     const SchemaDefinitions& definitions,
                                                     std::vector<std::string>& chain);

// Rewrites a looser schema into the accepted subset where it can; never fails.
void repair_output_schema(platform::json::Value& node);

// The compiled schema of an input "schema" holding a Value binding; nothing otherwise.
std::expected<std::optional<platform::json::Value>, StorageError> input_schema_from_map(
    const InputMap& map);

std::expected<platform::json::Value, StorageError> schema_from_fields(
    std::span<const OutputField> fields);

// The fields of the named properties; nothing when a name has no property or no usable type.
std::optional<std::vector<OutputField>> schema_field_list(const platform::json::Value& schema,
                                                          std::span<const std::string> names);

// (name, type) of the named properties, skipping names without a property or a usable type.
std::vector<std::pair<std::string, SchemaType>> schema_field_types(
    const platform::json::Value& properties, std::span<const std::string> names);

// Checks a model's answer against a compiled schema node; `name` is empty at the root.
std::expected<void, StorageError> validate_answer(const platform::json::Value& node,
                                                  const platform::json::Value& answer,
                                                  std::string_view name);

}  // namespace zevadev::model
