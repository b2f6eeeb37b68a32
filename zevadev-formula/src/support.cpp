/*
 * Adapts the model's date and JSON conversions for formula code and walks JSON pointers.
 * json_pointer_pieces splits and unescapes a pointer, then json_pointer_find goes down one level
 * of the tree for each piece. validate_json_path is a separate check that the walk does not run
 * itself, so a caller that wants its limits has to ask for them first. Bad input comes back as an
 * empty optional, null or false, and no state is kept between calls.
 */
#include "support.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include "zevadev/model/cell_display.hpp"
#include "zevadev/model/cell_json.hpp"
#include "zevadev/model/date_input.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/text.hpp"

namespace zevadev::formula::detail {
namespace {

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (const char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Reads an array index into index. One leading "+" is dropped and leading zeros are accepted, so
// "+07" gives 7, while "", "+" and "-1" fail. On failure index may hold a partial value.
bool is_decimal_index(std::string_view piece, std::size_t& index) {
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    if (!all_digits(piece)) return false;
    index = 0;
    for (const char c : piece) {
        // Tested before the multiplication so that index * 10 + 9 still fits in size_t; a longer
        // number fails instead of wrapping round to a valid element.
        if (index > (SIZE_MAX - 9) / 10) return false;
        index = index * 10 + static_cast<std::size_t>(c - '0');
    }
    return true;
}

}  // namespace

std::optional<std::int64_t> parse_date_text(std::string_view text) {
    auto ms = model::parse_date_text(model::trim_white_space(text));
    if (!ms) return std::nullopt;
    return *ms;
}

std::string format_date_utc(std::int64_t utc_ms, DateStyle style, bool include_time) {
    model::DateOptions options;
    switch (style) {
        case DateStyle::Iso: options.format = model::DateFormat::Iso; break;
        case DateStyle::Us: options.format = model::DateFormat::Us; break;
        case DateStyle::European: options.format = model::DateFormat::European; break;
        case DateStyle::Friendly: options.format = model::DateFormat::Friendly; break;
    }
    options.include_time = include_time;
    return model::format_date_cell(utc_ms, options);
}

bool validate_json_path(std::string_view path) noexcept {
    if (path.empty() || path.size() > 256 || path.front() != '/') return false;
    std::size_t start = 1;
    while (true) {
        const std::size_t slash = path.find('/', start);
        const std::string_view seg = path.substr(
            start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // Only a whole segment counts: "/a/../b" is refused, but "/a..b" passes.
        if (seg == "..") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

std::optional<json::Value> parse_json(std::string_view text) {
    auto v = json::parse(text);
    if (!v) return std::nullopt;
    return std::move(*v);
}

std::optional<FormulaValue> cell_value_from_json(const json::Value& value) {
    return model::cell_value_from_json(value);
}

std::vector<std::string> json_pointer_pieces(std::string_view pointer) {
    std::vector<std::string> out;
    if (pointer.empty()) return out;
    // Skips the leading "/" without looking at it. An empty pointer has no pieces and so means the
    // root, while "/" gives one empty piece.
    std::size_t start = 1;
    while (true) {
        const std::size_t slash = pointer.find('/', start);
        std::string_view raw = pointer.substr(
            start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        std::string piece;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            // Decoding in one pass keeps "~01" as "~1"; replacing "~0" first and "~1" afterwards
            // would turn it into "/". A "~" before anything else stays as it is.
            if (raw[i] == '~' && i + 1 < raw.size() && (raw[i + 1] == '1' || raw[i + 1] == '0')) {
                piece += raw[i + 1] == '1' ? '/' : '~';
                ++i;
            } else {
                piece += raw[i];
            }
        }
        out.push_back(std::move(piece));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return out;
}

// The result points into root, so it is valid only as long as root lives and is not changed.
const json::Value* json_pointer_find(const json::Value& root, std::string_view pointer) {
    const json::Value* node = &root;
    for (const std::string& piece : json_pointer_pieces(pointer)) {
        if (node->is_object()) {
            node = node->find(piece);
        } else if (node->is_array()) {
            std::size_t index = 0;
            if (!is_decimal_index(piece, index) || index >= node->items().size()) return nullptr;
            node = &node->items()[index];
        } else {
            return nullptr;
        }
        if (node == nullptr) return nullptr;
    }
    return node;
}

bool is_skip_marker(const json::Value& object) {
    // The count is checked before front() is called, which needs a non-empty list.
    if (!object.is_object() || object.members().size() != 1) return false;
    const json::Member& m = object.members().front();
    if (m.key != "skipped" || !m.value.is_string()) return false;
    const std::string& v = m.value.as_string();
    return v == "missing_input" || v == "condition_false" || v == "cap_reached";
}

}  // namespace zevadev::formula::detail
