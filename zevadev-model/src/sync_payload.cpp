/*
 * Converts typed cell values to tagged JSON, as a value tree or as appended text, and reads
 * unsigned integers from buffered JSON content.
 */
#include "zevadev/model/sync_payload.hpp"

#include <cmath>

namespace zevadev::model {

namespace json = platform::json;

// Null becomes the bare string "Null"; the other kinds become an object with one key, such as
// {"Boolean":true}. Json cells keep their text as a string and are not nested.
json::Value cell_value_to_typed_json(const TypedCellValue& value) {
    const auto tagged = [](std::string_view name, json::Value v) {
        json::Value out = json::Value::object();
        out.append(std::string(name), std::move(v));
        return out;
    };
    switch (value.kind()) {
        case CellValue::Kind::Null: return json::Value::string("Null");
        case CellValue::Kind::Text: return tagged("Text", json::Value::string(value.as_text()));
        case CellValue::Kind::Number: {
            const double d = value.as_number();
            // JSON has no NaN or infinity, so these become {"Number":null}, still distinct from a
            // Null cell.
            return tagged("Number",
                          std::isfinite(d) ? json::Value::from_double(d) : json::Value::null());
        }
        case CellValue::Kind::Boolean:
            return tagged("Boolean", json::Value::boolean(value.as_boolean()));
        case CellValue::Kind::Date: return tagged("Date", json::Value::from_i64(value.as_date()));
        case CellValue::Kind::Json: return tagged("Json", json::Value::string(value.as_text()));
    }
    return json::Value::string("Null");
}

void write_cell_value_json(const TypedCellValue& value, std::string& out) {
    json::write_compact(cell_value_to_typed_json(value), out);
}

// Appends the same one-key shape straight to the output, without building a value tree. Both
// strings go through write_string, which supplies quotes and escapes.
void write_tagged_text_value(std::string_view variant_name, std::string_view text,
                             std::string& out) {
    out += '{';
    json::write_string(variant_name, out);
    out += ':';
    json::write_string(text, out);
    out += '}';
}

json::Value content_to_json_value(const json::Value& content) { return content; }

std::expected<std::uint32_t, json::Error> content_to_u32(const json::Value& content) {
    // Buffered content holds integers by value, so minus zero is 0 there.
    if (content.is_number() && content.number_text() == "-0") return 0u;
    return json::Reader(content, json::Source::Content).read_u32("u32");
}

}  // namespace zevadev::model
