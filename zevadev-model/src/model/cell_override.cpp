/*
 * Stores a user's replacement for a computed cell together with a fingerprint of the computed
 * value it replaced. make_cell_override writes both into a JSON cell, read_cell_override accepts
 * exactly that shape, and resolve_cell_override uses the replacement while the computed value
 * still has the same fingerprint. The typed JSON form serves both as the stored value and as the
 * text that is hashed, so a change to it also makes existing fingerprints stop matching.
 */
#include "zevadev/model/model/cell_override.hpp"

#include <cmath>

#include "zevadev/model/text.hpp"
#include "zevadev/platform/crypto.hpp"

namespace zevadev::model {
namespace {

json::Value single(std::string key, json::Value value) {
    json::Value object = json::Value::object();
    object.append(std::move(key), std::move(value));
    return object;
}

// Matches the length cell_value_fingerprint produces: 8 bytes as 16 hex digits. Upper case passes
// too, in line with the comparison that ignores case in resolve_cell_override.
bool is_hex16(std::string_view text) {
    if (text.size() != 16) return false;
    for (const char c : text) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

}  // namespace

json::Value typed_cell_json(const CellValue& value) {
    switch (value.kind()) {
        case CellValue::Kind::Null: return json::Value::string("Null");
        case CellValue::Kind::Text: return single("Text", json::Value::string(value.as_text()));
        case CellValue::Kind::Number:
            // JSON has no infinity or NaN, so these become null, which read_typed_cell refuses as
            // a number.
            return single("Number", std::isfinite(value.as_number())
                                        ? json::Value::from_double(value.as_number())
                                        : json::Value::null());
        case CellValue::Kind::Boolean:
            return single("Boolean", json::Value::boolean(value.as_boolean()));
        case CellValue::Kind::Date: return single("Date", json::Value::from_i64(value.as_date()));
        case CellValue::Kind::Json: return single("Json", json::Value::string(value.as_text()));
    }
    return json::Value::null();
}

// Reads the form typed_cell_json writes: a bare string naming the kind, or an object with one
// member whose key is the kind. For a bare string payload stays null, which the branches below
// must check before using it.
std::expected<CellValue, std::string> read_typed_cell(const json::Value& value) {
    std::string_view name;
    const json::Value* payload = nullptr;
    if (value.is_string()) {
        name = value.as_string();
    } else if (value.is_object() && value.members().size() == 1) {
        name = value.members()[0].key;
        payload = &value.members()[0].value;
    } else {
        return std::unexpected(std::string("invalid type: ") + json::describe(value) +
                               ", expected enum CellValue");
    }
    auto need = [&](json::Kind kind, const char* expected) -> std::expected<void, std::string> {
        if (payload == nullptr)
            return std::unexpected(std::string("invalid type: unit variant, expected ") + expected);
        if (payload->kind() != kind) {
            return std::unexpected(std::string("invalid type: ") + json::describe(*payload) +
                                   ", expected " + expected);
        }
        return {};
    };
    if (name == "Null") {
        // Both "Null" and {"Null":null} are accepted.
        if (payload != nullptr && !payload->is_null()) {
            return std::unexpected("invalid type: " + json::describe(*payload) + ", expected unit");
        }
        return CellValue::null();
    }
    if (name == "Text" || name == "Json") {
        if (auto ok = need(json::Kind::String, "a string"); !ok) return std::unexpected(ok.error());
        return name == "Text" ? CellValue::text(payload->as_string())
                              : CellValue::json(payload->as_string());
    }
    if (name == "Boolean") {
        if (auto ok = need(json::Kind::Boolean, "a boolean"); !ok)
            return std::unexpected(ok.error());
        return CellValue::boolean(payload->as_bool());
    }
    if (name == "Number") {
        if (auto ok = need(json::Kind::Number, "f64"); !ok)
            return std::unexpected(std::string("number cell"));
        if (auto d = payload->as_finite_double()) return CellValue::number(*d);
        return std::unexpected(std::string("number cell"));
    }
    if (name == "Date") {
        if (payload != nullptr && payload->is_number()) {
            if (auto ms = payload->as_i64()) return CellValue::date(*ms);
        }
        return std::unexpected(std::string("date cell"));
    }
    return std::unexpected(
        "unknown variant `" + std::string(name) +
        "`, expected one of `Null`, `Text`, `Number`, `Boolean`, `Date`, `Json`");
}

std::string cell_value_fingerprint(const CellValue& value) {
    // The kind is part of the hashed text, so the text "1" and the number 1 get different
    // fingerprints.
    const std::string typed = json::to_compact(typed_cell_json(value));
    const auto digest = platform::sha256(platform::as_bytes(typed));
    return platform::to_hex(platform::ByteView(digest.data(), 8));
}

std::expected<CellValue, StorageError> make_cell_override(const CellValue& user_value,
                                                          const CellValue& source_value) {
    // These values could not be read back: read_cell_override refuses a JSON value, and a
    // non-finite number would have been written as null.
    if (user_value.is_json() ||
        (user_value.is_number() && !std::isfinite(user_value.as_number()))) {
        return std::unexpected(StorageError::invalid_value("formula cell"));
    }
    json::Value inner = json::Value::object();
    inner.append("value", typed_cell_json(user_value));
    inner.append("source", json::Value::string(cell_value_fingerprint(source_value)));
    return CellValue::json(json::to_compact(single("$override", std::move(inner))));
}

std::optional<CellOverride> read_cell_override(const CellValue& cell) {
    if (!cell.is_json()) return std::nullopt;
    const auto root = read_json_text(cell.as_text());
    // A cell of another shape is ordinary JSON rather than an error, so the result is empty and
    // the caller falls back to the computed value.
    if (!root || !root->is_object() || root->members().size() != 1 ||
        root->members()[0].key != "$override") {
        return std::nullopt;
    }
    const json::Value& inner = root->members()[0].value;
    if (!inner.is_object() || inner.members().size() != 2) return std::nullopt;
    const json::Value* source = inner.find("source");
    const json::Value* value = inner.find("value");
    if (source == nullptr || value == nullptr || !source->is_string() ||
        !is_hex16(source->as_string())) {
        return std::nullopt;
    }
    auto read = read_typed_cell(*value);
    if (!read || read->is_json()) return std::nullopt;
    return CellOverride{source->as_string(), std::move(*read)};
}

// Suppose 5 was computed and the user put 7 in its place. While the formula yields 5 the result is
// 7; once it yields 6 the fingerprints differ and 6 is returned.
CellValue resolve_cell_override(const std::optional<CellValue>& stored, CellValue computed) {
    if (!stored) return computed;
    auto wrapper = read_cell_override(*stored);
    if (!wrapper) return computed;
    if (ascii_iequals(wrapper->source, cell_value_fingerprint(computed))) {
        return std::move(wrapper->value);
    }
    return computed;
}

}  // namespace zevadev::model
