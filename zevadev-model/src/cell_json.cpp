/*
 * Converts between cells and JSON values and finds parts of a JSON document by pointer or by
 * single path steps. Parsed values carry the data: cell text is parsed, a pointer into the tree is
 * followed, and what it finds is turned back into a cell. The lookup helpers return pointers into
 * the tree they were given, so that tree must outlive their results.
 */
#include "zevadev/model/cell_json.hpp"

#include <charconv>
#include <cmath>

#include "zevadev/model/ids.hpp"

namespace zevadev::model {
namespace {

// Above this limit a double can no longer hold every integer exactly.
constexpr std::uint64_t kTwoPow53 = 9'007'199'254'740'992ULL;

// The magnitude of an integer text that fits i64 or u64.
std::optional<std::uint64_t> integer_magnitude(const json::Value& number) {
    if (auto i = number.as_i64()) {
        // Adding 1 before negating keeps the smallest i64 from overflowing; the 1 is put back in
        // unsigned arithmetic, giving 2^63.
        return *i < 0 ? static_cast<std::uint64_t>(-(*i + 1)) + 1 : static_cast<std::uint64_t>(*i);
    }
    return number.as_u64();
}

// RFC 6901 token unescaping: ~1 first, then ~0.
std::string unescape_token(std::string_view token) {
    std::string out;
    // A single pass never rereads its own output, so ~01 becomes ~1 and not a slash. A tilde not
    // followed by 0 or 1 is kept.
    for (std::size_t i = 0; i < token.size(); ++i) {
        if (token[i] == '~' && i + 1 < token.size() &&
            (token[i + 1] == '0' || token[i + 1] == '1')) {
            out += token[i + 1] == '1' ? '/' : '~';
            ++i;
        } else {
            out += token[i];
        }
    }
    return out;
}

const json::Value* resolve_pointer(const json::Value& root, std::string_view pointer) {
    if (pointer.empty()) return &root;
    if (pointer.front() != '/') return nullptr;
    const json::Value* current = &root;
    std::size_t pos = 1;
    while (true) {
        const auto slash = pointer.find('/', pos);
        // On the last token slash is npos and substr clamps the oversized length to the end. A
        // trailing slash therefore yields an empty token, which can still name an empty object
        // key.
        const std::string token = unescape_token(pointer.substr(pos, slash - pos));
        if (current->is_object()) {
            current = current->find(token);
            if (current == nullptr) return nullptr;
        } else if (current->is_array()) {
            // Indexes must be plain decimal without leading zeros: 0 and 10 pass, 01 does not.
            if (token.empty() || (token.size() > 1 && token[0] == '0')) return nullptr;
            std::size_t index = 0;
            const auto [end, ec] =
                std::from_chars(token.data(), token.data() + token.size(), index);
            if (ec != std::errc() || end != token.data() + token.size()) return nullptr;
            if (index >= current->items().size()) return nullptr;
            current = &current->items()[index];
        } else {
            return nullptr;
        }
        if (slash == std::string_view::npos) return current;
        pos = slash + 1;
    }
}

}  // namespace

std::optional<json::Value> read_json_text(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

std::optional<CellValue> cell_value_from_json(const json::Value& value) {
    switch (value.kind()) {
        case json::Kind::Null: return CellValue::null();
        case json::Kind::Boolean: return CellValue::boolean(value.as_bool());
        case json::Kind::String: return CellValue::text(value.as_string());
        case json::Kind::Array:
        case json::Kind::Object: return CellValue::json(json::to_compact(value));
        case json::Kind::Number: {
            // Larger integers stay text to keep their digits: 9007199254740993 as a double would
            // become 9007199254740992.
            if (auto magnitude = integer_magnitude(value); magnitude && *magnitude > kTwoPow53) {
                return CellValue::text(value.number_text());
            }
            if (auto d = value.as_finite_double()) return CellValue::number(*d);
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// A null cell gives nullopt, not a JSON null, just as a non-finite number or unparsable JSON does,
// so callers can't tell these apart by the result. Dates keep only their UTC day.
std::optional<json::Value> cell_value_to_json(const CellValue& value) {
    switch (value.kind()) {
        case CellValue::Kind::Null: return std::nullopt;
        case CellValue::Kind::Text: return json::Value::string(value.as_text());
        case CellValue::Kind::Number:
            if (!std::isfinite(value.as_number())) return std::nullopt;
            return json::Value::from_double(value.as_number());
        case CellValue::Kind::Boolean: return json::Value::boolean(value.as_boolean());
        case CellValue::Kind::Date:
            return json::Value::string(
                format_civil_date(civil_from_days(floor_day(value.as_date()))));
        case CellValue::Kind::Json: return read_json_text(value.as_text());
    }
    return std::nullopt;
}

std::optional<CellValue> cell_json_pointer_value(CellValue cell, std::string_view pointer) {
    if (!cell.is_text() && !cell.is_json()) return CellValue::null();
    const auto root = read_json_text(cell.as_text());
    // Text that isn't JSON counts as having no value, but a JSON cell that fails to parse is
    // reported as nullopt.
    if (!root) {
        if (cell.is_text()) return CellValue::null();
        return std::nullopt;
    }
    const json::Value* found = resolve_pointer(*root, pointer);
    if (found == nullptr) return CellValue::null();
    return cell_value_from_json(*found).value_or(CellValue::null());
}

std::vector<const json::Value*> json_path_step(const json::Value& value, std::string_view raw,
                                               std::string_view unescaped) {
    std::vector<const json::Value*> out;
    if (value.is_object()) {
        if (const auto* member = value.find(unescaped)) out.push_back(member);
    } else if (value.is_array()) {
        // Comparing the raw token lets an escaped star stay an ordinary token. On an object a star
        // is looked up as a key.
        if (raw == "*") {
            for (const auto& item : value.items()) out.push_back(&item);
            return out;
        }
        std::string_view digits = unescaped;
        // std::from_chars rejects a plus sign, so one is removed first. Leading zeros are accepted
        // here, unlike in resolve_pointer: +01 selects index 1.
        if (digits.starts_with('+')) digits.remove_prefix(1);
        if (digits.empty()) return out;
        std::uint64_t index = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
        if (ec != std::errc() || end != digits.data() + digits.size()) return out;
        if (index < value.items().size()) out.push_back(&value.items()[index]);
    }
    return out;
}

// Opens one level only and keeps the order: [1,[2]] and 3 become 1, [2] and 3. Empty arrays
// disappear.
std::vector<const json::Value*> json_flatten_arrays(const std::vector<const json::Value*>& values) {
    std::vector<const json::Value*> out;
    for (const auto* value : values) {
        if (value->is_array()) {
            for (const auto& item : value->items()) out.push_back(&item);
        } else {
            out.push_back(value);
        }
    }
    return out;
}

// No texts give a null cell instead of an empty array, while a single text is still wrapped in
// one.
CellValue cell_value_from_texts(std::vector<std::string> texts) {
    if (texts.empty()) return CellValue::null();
    json::Array items;
    items.reserve(texts.size());
    for (auto& text : texts) items.push_back(json::Value::string(std::move(text)));
    return CellValue::json(json::to_compact(json::Value::array(std::move(items))));
}

}  // namespace zevadev::model
