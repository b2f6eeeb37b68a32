/*
 * Checks input bindings and resolves them against the cells of a record. A binding names a field,
 * a JSON path inside a field, a fixed value or a template, and check_input_binding and
 * resolve_input_binding branch on these in the same order. Paths are held as slash-separated
 * pointers: normalize_json_path turns user notation into one, parse_json_path renders one for
 * SQLite, and json_value_at_path follows one in memory. These functions share segments_of, which
 * relies on a leading '/', so validation or construction of the pointer has to come first.
 */
#include "zevadev/model/input_binding.hpp"

#include <charconv>

#include "zevadev/model/cell_json.hpp"
#include "zevadev/model/enrichment_template.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/text.hpp"

namespace zevadev::model {

namespace json = platform::json;

namespace {

constexpr std::size_t kMaxTemplateBytes = 16'384;
constexpr std::size_t kMaxPathBytes = 256;

StorageError bad_path() { return StorageError::invalid_value("json path"); }

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (const char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// "~1" stands for '/' and "~0" for '~' (one pass gives the same as replacing "~1" first).
std::string unescape_segment(std::string_view raw) {
    std::string s;
    s.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // Just the pairs "~0" and "~1" are escapes; a '~' before anything else, or at the end, is
        // copied as it is.
        if (raw[i] == '~' && i + 1 < raw.size() && (raw[i + 1] == '0' || raw[i + 1] == '1')) {
            s += raw[i + 1] == '1' ? '/' : '~';
            ++i;
        } else {
            s += raw[i];
        }
    }
    return s;
}

// Splitting starts at byte 1, taking byte 0 to be '/'. The pieces are views into the pointer's
// text, which must outlive them.
std::vector<std::string_view> segments_of(std::string_view pointer) {
    std::vector<std::string_view> out;
    std::size_t pos = 1;
    // The <= lets a trailing slash yield an empty last segment: "/a/" gives "a" and "", which
    // validate_json_path then rejects.
    while (pos <= pointer.size()) {
        const std::size_t slash = pointer.find('/', pos);
        const std::size_t end = slash == std::string_view::npos ? pointer.size() : slash;
        out.push_back(pointer.substr(pos, end - pos));
        pos = end + 1;
    }
    return out;
}

// A malformed id and a well-formed id that is not in field_ids give different errors.
std::expected<void, StorageError> check_field_id(
    std::string_view id, const std::set<std::string, std::less<>>& field_ids) {
    if (!is_valid_identifier(id)) return std::unexpected(StorageError::invalid_value("field"));
    if (!field_ids.contains(id))
        return std::unexpected(StorageError::invalid_value("enrichment source field"));
    return {};
}

}  // namespace

std::expected<void, StorageError> validate_json_path(std::string_view path) {
    if (path.empty() || path.size() > kMaxPathBytes || path[0] != '/')
        return std::unexpected(bad_path());
    // Two dots in a row are refused anywhere, even inside a name such as "/a..b".
    if (path.find("..") != std::string_view::npos) return std::unexpected(bad_path());
    for (const std::string_view segment : segments_of(path))
        if (segment.empty()) return std::unexpected(bad_path());
    return {};
}

// A dot separates names unless a backslash precedes it: a\.b.c becomes "/a.b/c". A backslash
// before anything but a dot or another backslash is an error.
std::expected<std::string, StorageError> dotted_path_to_pointer(std::string_view dotted) {
    if (dotted.empty() || dotted.size() > kMaxPathBytes) return std::unexpected(bad_path());
    std::string out;
    std::string segment;
    // Writes the collected name as one pointer segment, escaping '/' and '~' so that they are not
    // taken for pointer syntax. An empty name fails, which rules out leading, trailing and doubled
    // dots.
    auto flush = [&]() -> bool {
        if (segment.empty()) return false;
        out += '/';
        for (const char c : segment) {
            if (c == '/')
                out += "~1";
            else if (c == '~')
                out += "~0";
            else
                out += c;
        }
        segment.clear();
        return true;
    };
    for (std::size_t i = 0; i < dotted.size(); ++i) {
        const char c = dotted[i];
        if (c == '\\') {
            if (i + 1 >= dotted.size() || (dotted[i + 1] != '.' && dotted[i + 1] != '\\'))
                return std::unexpected(bad_path());
            segment += dotted[++i];
        } else if (c == '.') {
            if (!flush()) return std::unexpected(bad_path());
        } else {
            segment += c;
        }
    }
    if (!flush()) return std::unexpected(bad_path());
    // The result is longer than the input, by at least the leading '/', so the size limit has to
    // be tested again. A dotted name of 256 bytes passes the first test and fails here.
    if (auto ok = validate_json_path(out); !ok) return std::unexpected(ok.error());
    return out;
}

std::expected<std::string, StorageError> normalize_json_path(std::string_view text) {
    const std::string_view trimmed = trim_white_space(text);
    if (trimmed.empty()) return std::unexpected(bad_path());
    std::string pointer;
    if (trimmed[0] == '/') {
        pointer = std::string(trimmed);
    } else {
        std::string dotted;
        std::size_t i = 0;
        while (i < trimmed.size()) {
            const char c = trimmed[i];
            if (c == '[') {
                const std::size_t close = trimmed.find(']', i + 1);
                if (close == std::string_view::npos) return std::unexpected(bad_path());
                const std::string_view index = trimmed.substr(i + 1, close - i - 1);
                // Brackets hold digits or '*'. An empty pair or a quoted name is an error.
                if (index != "*" && !all_digits(index)) return std::unexpected(bad_path());
                // A bracket at the very start gets no dot, since "[0].a" must become "0.a" and not
                // begin with an empty name.
                if (!dotted.empty()) dotted += '.';
                dotted += index;
                i = close + 1;
                // After ']' the text must end or go on with '.' or '['. A '[' is left for the next
                // round, which adds the dot itself, so "a[0][1]" gives "a.0.1".
                if (i < trimmed.size()) {
                    if (trimmed[i] == '.') {
                        dotted += '.';
                        ++i;
                    } else if (trimmed[i] != '[') {
                        return std::unexpected(bad_path());
                    }
                }
            } else if (c == '\\') {
                if (i + 1 >= trimmed.size()) return std::unexpected(bad_path());
                // The escape is copied with its backslash, so that dotted_path_to_pointer still
                // sees it and judges whether it is allowed.
                dotted += trimmed.substr(i, 2);
                i += 2;
            } else if (c == ']') {
                return std::unexpected(bad_path());
            } else {
                dotted += c;
                ++i;
            }
        }
        auto converted = dotted_path_to_pointer(dotted);
        if (!converted) return std::unexpected(converted.error());
        pointer = std::move(*converted);
    }
    std::string out;
    // A '*' segment becomes "0", so a wildcard stands for the first element. This applies to input
    // given as a pointer too, and that input is first validated after this loop.
    for (const std::string_view segment : segments_of(pointer)) {
        out += '/';
        out += segment == "*" ? std::string_view("0") : segment;
    }
    if (auto ok = validate_json_path(out); !ok) return std::unexpected(ok.error());
    return out;
}

// Renders a pointer as an SQLite path: "/items/0/first name" gives $."items"[0]."first name".
// Escapes are undone before the segment is tested, so the checks see the real name.
std::expected<std::string, StorageError> parse_json_path(std::string_view path) {
    if (auto ok = validate_json_path(path); !ok) return std::unexpected(ok.error());
    std::string out = "$";
    for (const std::string_view raw : segments_of(path)) {
        const std::string segment = unescape_segment(raw);
        if (all_digits(segment)) {
            out += '[';
            out += segment;
            out += ']';
            continue;
        }
        // SQLite reads a quoted label up to the next quotation mark and has no escapes.
        if (segment.find_first_of("\"\\") != std::string::npos) return std::unexpected(bad_path());
        out += ".\"";
        out += segment;
        out += '"';
    }
    return out;
}

// Walks down from value one segment at a time. The result points into value and is valid just as
// long as that tree is alive and unchanged.
std::expected<const json::Value*, StorageError> json_value_at_path(const json::Value& value,
                                                                   std::string_view path) {
    if (auto ok = validate_json_path(path); !ok) return std::unexpected(ok.error());
    const json::Value* at = &value;
    for (const std::string_view raw : segments_of(path)) {
        const std::string segment = unescape_segment(raw);
        // A segment of digits is an array index here as in the SQLite form (parse_json_path),
        // so a stored path means the same in a query and in memory.
        if (all_digits(segment)) {
            if (!at->is_array()) return std::unexpected(bad_path());
            std::size_t index = 0;
            const auto [end, ec] =
                std::from_chars(segment.data(), segment.data() + segment.size(), index);
            // Digits too large for size_t make from_chars report an error, so they fail in the
            // same way as an index past the end.
            if (ec != std::errc{} || end != segment.data() + segment.size() || index >= at->size())
                return std::unexpected(bad_path());
            at = &at->items()[index];
            continue;
        }
        // A scalar or an array has no named members, so a path that goes on by name below one ends
        // in an error.
        const json::Value* next = at->is_object() ? at->find(segment) : nullptr;
        if (!next) return std::unexpected(bad_path());
        at = next;
    }
    return at;
}

std::expected<void, StorageError> check_input_binding(
    const InputBinding& binding, const std::set<std::string, std::less<>>& field_ids) {
    if (const auto* b = binding.if_field_id()) return check_field_id(b->field_id, field_ids);
    if (const auto* b = binding.if_json_path()) {
        if (auto ok = check_field_id(b->field_id, field_ids); !ok) return ok;
        return validate_json_path(b->json_path);
    }
    if (const auto* b = binding.if_value()) {
        // A fixed value must be a boolean, a number or a string within the size limit; null,
        // arrays and objects are refused.
        const json::Value& v = b->value;
        if (v.is_bool() || v.is_number()) return {};
        if (v.is_string() && v.as_string().size() <= kMaxTemplateBytes) return {};
        return std::unexpected(StorageError::invalid_value("enrichment input value"));
    }
    // The three other kinds have returned by now, so the template pointer is used without a test.
    // The same holds in binding_field_refs and resolve_input_binding.
    const std::string& text = binding.if_template()->template_text;
    if (is_blank(text) || text.size() > kMaxTemplateBytes)
        return std::unexpected(StorageError::invalid_value("enrichment input template"));
    auto parsed = parse_input_template(text);
    if (!parsed) return std::unexpected(parsed.error());
    for (const TemplatePlaceholder& p : *parsed) {
        const SplitPlaceholder split = split_template_placeholder(p.name);
        if (auto ok = check_field_id(split.field_id, field_ids); !ok) return ok;
        if (split.json_path)
            if (auto ok = validate_json_path(*split.json_path); !ok) return ok;
    }
    return {};
}

// Ids come in template order and repeat when a field is used more than once. An empty result can
// mean a fixed value, a template without placeholders or one that does not parse.
std::vector<std::string> binding_field_refs(const InputBinding& binding) {
    if (const auto* b = binding.if_field_id()) return {b->field_id};
    if (const auto* b = binding.if_json_path()) return {b->field_id};
    if (binding.if_value()) return {};
    auto parsed = parse_input_template(binding.if_template()->template_text);
    if (!parsed) return {};
    std::vector<std::string> out;
    out.reserve(parsed->size());
    for (const TemplatePlaceholder& p : *parsed)
        out.push_back(split_template_placeholder(p.name).field_id);
    return out;
}

std::optional<CellValue> resolve_field_json_path(const RecordCells& cells,
                                                 std::string_view field_id, std::string_view path) {
    if (!validate_json_path(path)) return std::nullopt;
    const auto cell = cells.find(field_id);
    if (cell == cells.end()) return std::nullopt;
    return cell_json_pointer_value(cell->second, path);
}

// No value means that the input could not be resolved. That differs from a template that resolves
// to empty text, which is returned as a text cell.
std::optional<CellValue> resolve_input_binding(const RecordCells& cells,
                                               const InputBinding& binding) {
    if (const auto* b = binding.if_field_id()) {
        const auto cell = cells.find(b->field_id);
        if (cell == cells.end()) return std::nullopt;
        return cell->second;
    }
    if (const auto* b = binding.if_json_path())
        return resolve_field_json_path(cells, b->field_id, b->json_path);
    if (const auto* b = binding.if_value()) {
        const json::Value& v = b->value;
        if (v.is_bool()) return CellValue::boolean(v.as_bool());
        if (v.is_number()) {
            if (auto d = v.as_finite_double()) return CellValue::number(*d);
            return std::nullopt;
        }
        if (v.is_string()) return CellValue::text(v.as_string());
        return std::nullopt;
    }
    const std::string& text = binding.if_template()->template_text;
    auto parsed = parse_input_template(text);
    if (!parsed) return std::nullopt;
    std::string out;
    out.reserve(text.size());
    // Marks the end of the part of the template already handled. With one placeholder at bytes 3
    // to 8 of a 10-byte text, bytes 0 to 3 are copied, then the value, and the final append adds
    // bytes 8 to 10.
    std::size_t literal_from = 0;
    for (const TemplatePlaceholder& p : *parsed) {
        const SplitPlaceholder split = split_template_placeholder(p.name);
        std::optional<CellValue> value;
        if (split.json_path) {
            value = resolve_field_json_path(cells, split.field_id, *split.json_path);
        } else if (const auto cell = cells.find(split.field_id); cell != cells.end()) {
            value = cell->second;
        }
        // A required placeholder whose value is missing, null or blank text cancels the whole
        // binding. An optional one adds nothing when missing or null, and the text around it
        // stays.
        if (split.required &&
            (!value || value->is_null() || (value->is_text() && is_blank(value->as_text()))))
            return std::nullopt;
        out.append(text, literal_from, p.start - literal_from);
        if (value && !value->is_null())
            out += value->is_text() ? value->as_text() : scalar_to_text(*value);
        literal_from = p.end;
    }
    // Copies what follows the last placeholder, or the whole text if there was none. A start equal
    // to the text's size is allowed and adds nothing.
    out.append(text, literal_from, std::string::npos);
    return CellValue::text(std::move(out));
}

}  // namespace zevadev::model
