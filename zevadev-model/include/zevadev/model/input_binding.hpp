#pragma once

// Where one named input of an enrichment request takes its value from the record being
// enriched, and the rules around those bindings: checks against a table's fields, resolution
// against one record's cells, and the JSON paths that point into cell values.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zevadev/model/cell_value.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::model {

// One of four variants, tried in this order when read from JSON (the JSON form has no tag).
class InputBinding {
public:
    enum class Kind : std::uint8_t { FieldId, JsonPath, Value, Template };

    struct FieldId {
        std::string field_id;
        friend bool operator==(const FieldId&, const FieldId&) = default;
    };
    struct JsonPath {
        std::string field_id;
        std::string json_path;
        friend bool operator==(const JsonPath&, const JsonPath&) = default;
    };
    struct Value {
        platform::json::Value value;  // numbers keep their exact text
        friend bool operator==(const Value&, const Value&) = default;
    };
    struct Template {
        std::string template_text;
        friend bool operator==(const Template&, const Template&) = default;
    };

    InputBinding() : binding_(FieldId{}) {}
    static InputBinding field_id(std::string field_id) {
        return InputBinding(FieldId{std::move(field_id)});
    }
    static InputBinding json_path(std::string field_id, std::string json_path) {
        return InputBinding(JsonPath{std::move(field_id), std::move(json_path)});
    }
    static InputBinding value(platform::json::Value value) {
        return InputBinding(Value{std::move(value)});
    }
    static InputBinding template_text(std::string text) {
        return InputBinding(Template{std::move(text)});
    }

    Kind kind() const noexcept { return static_cast<Kind>(binding_.index()); }
    const FieldId* if_field_id() const noexcept { return std::get_if<FieldId>(&binding_); }
    const JsonPath* if_json_path() const noexcept { return std::get_if<JsonPath>(&binding_); }
    const Value* if_value() const noexcept { return std::get_if<Value>(&binding_); }
    const Template* if_template() const noexcept { return std::get_if<Template>(&binding_); }

    friend bool operator==(const InputBinding&, const InputBinding&) = default;

private:
    using Variant = std::variant<FieldId, JsonPath, Value, Template>;
    template <class T>
    explicit InputBinding(T v) : binding_(std::move(v)) {}
    Variant binding_;
};

// Input name to binding, ordered by the bytes of the name (upper case before lower case).
using InputMap = std::map<std::string, InputBinding, std::less<>>;

// A record's cells: field id to value; a field without an entry has no value.
using RecordCells = std::map<std::string, CellValue, std::less<>>;

// Fails with InvalidValue "field", "enrichment source field", "json path", "enrichment input
// value" or "enrichment input template"; the first failing rule decides.
std::expected<void, StorageError> check_input_binding(
    const InputBinding& binding, const std::set<std::string, std::less<>>& field_ids);

// The field ids a binding reads, in order, duplicates kept; empty for a Value binding and an
// ill-formed template.
std::vector<std::string> binding_field_refs(const InputBinding& binding);

// The value a binding gives for one record; nothing ("no value", unlike a Null cell) when a
// cell is missing, a path is invalid, a literal is unusable or a required placeholder is blank.
std::optional<CellValue> resolve_input_binding(const RecordCells& cells,
                                               const InputBinding& binding);
std::optional<CellValue> resolve_field_json_path(const RecordCells& cells,
                                                 std::string_view field_id, std::string_view path);

// A JSON Pointer of 1 to 256 bytes that begins with '/', holds no ".." and no empty segment.
// Failure: InvalidValue "json path".
std::expected<void, StorageError> validate_json_path(std::string_view path);
// A path typed in pointer or dotted form ("data.items[2].name", "items[*]") as a checked
// pointer; a "*" segment selects the first element. Failure: InvalidValue "json path".
std::expected<std::string, StorageError> normalize_json_path(std::string_view text);
// "a\.b.c" → "/a.b/c". Failure: InvalidValue "json path".
std::expected<std::string, StorageError> dotted_path_to_pointer(std::string_view dotted);
// The SQLite JSON path expression of a checked pointer: "/address/0/city" gives
// $."address"[0]."city". Failure: InvalidValue "json path".
std::expected<std::string, StorageError> parse_json_path(std::string_view path);
// The value at a checked pointer (RFC 6901). Failure: InvalidValue "json path".
std::expected<const platform::json::Value*, StorageError> json_value_at_path(
    const platform::json::Value& value, std::string_view path);

}  // namespace zevadev::model
