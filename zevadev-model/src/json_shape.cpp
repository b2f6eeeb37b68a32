/*
 * Summarises the JSON held by one field across many rows as a list of paths with a type, a share
 * of rows and an example. infer_json_field_shape parses the cells one at a time and hands each to
 * a single Walker, whose known map gathers facts across rows while its counted set covers just the
 * current row. Once the rows are read, the gathered paths become shares and are sorted. A cell
 * holding a bare scalar adds to the row total but yields no path.
 */
#include "zevadev/model/json_shape.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "zevadev/model/cell_json.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::model {
namespace {

namespace json = platform::json;

constexpr std::size_t kMaxDepth = 63;
constexpr std::string_view kDisplayMember = "/_zevadev_display";

struct KnownPath {
    std::set<std::string> types;
    std::size_t count = 0;
    std::optional<std::string> example;
};

std::string type_name(const json::Value& v) {
    switch (v.kind()) {
        case json::Kind::Null: return "null";
        case json::Kind::Boolean: return "boolean";
        case json::Kind::Number: return "number";
        case json::Kind::String: return "text";
        case json::Kind::Array: return "array";
        case json::Kind::Object: return "object";
    }
    return "null";
}

struct Walker {
    std::map<std::string, KnownPath> known;
    std::set<std::string> counted;

    // Depth is capped at 64 levels, so the recursion is too.
    void walk(const json::Value& value, const std::string& path, std::size_t depth) {
        // Children are recorded before this call, so a path can have up to 64 segments.
        if (depth > kMaxDepth) return;
        auto visit = [&](const json::Value& child, std::string segment) {
            std::string child_path = path + "/" + segment;
            if (depth == 0 && child_path == kDisplayMember) return;
            auto it = known.find(child_path);
            if (it == known.end()) {
                // At the limit a new path is dropped with everything below it, while paths already
                // known go on being counted.
                if (known.size() >= kMaxJsonShapePaths) return;
                it = known.emplace(child_path, KnownPath{}).first;
            }
            it->second.types.insert(type_name(child));
            if (counted.insert(child_path).second) ++it->second.count;
            // Null, arrays and objects leave the example empty, so a later scalar can still fill
            // it.
            if (!it->second.example) {
                if (child.is_string())
                    it->second.example = truncate_to_chars(child.as_string(), 48);
                else if (child.is_number())
                    it->second.example = truncate_to_chars(child.number_text(), 48);
                else if (child.is_bool())
                    it->second.example = child.as_bool() ? "true" : "false";
            }
            walk(child, child_path, depth + 1);
        };
        if (value.is_object()) {
            for (const auto& member : value.members()) {
                // The tilde must be escaped first, or the "~1" made from a slash would become
                // "~01". The key "a/b~c" gives "a~1b~0c".
                visit(member.value, replace_char_with_pair(
                                        replace_char_with_pair(member.key, '~', "~0"), '/', "~1"));
            }
        } else if (value.is_array()) {
            for (const auto& item : value.items()) visit(item, "*");
        }
    }
};

}  // namespace

JsonShape infer_json_field_shape(std::string_view field_id, std::span<const RecordRow> rows) {
    Walker walker;
    JsonShape shape;
    for (const auto& row : rows) {
        const auto cell = row.cells.find(field_id);
        if (cell == row.cells.end() || !cell->second.is_json()) continue;
        const auto value = read_json_text(cell->second.as_text());
        if (!value) continue;
        ++shape.rows;
        // Without this reset a path would be counted for the first row that has it and no other.
        walker.counted.clear();
        walker.walk(*value, "", 0);
    }
    const double rows_count = static_cast<double>(std::max<std::size_t>(shape.rows, 1));
    for (auto& [path, known] : walker.known) {
        std::string type;
        std::set<std::string> types = known.types;
        // Null gives way to another type: null and text give "text", null alone stays "null",
        // number and text give "mixed".
        if (types.size() > 1) types.erase("null");
        type = types.size() == 1 ? *types.begin() : "mixed";
        // Rounds to two decimals, so 1 row of 3 gives 0.33.
        const double share =
            std::round(static_cast<double>(known.count) * 100.0 / rows_count) / 100.0;
        shape.paths.push_back({path, std::move(type), share, std::move(known.example)});
    }
    std::stable_sort(shape.paths.begin(), shape.paths.end(),
                     [](const JsonShapePath& a, const JsonShapePath& b) {
                         if (a.share != b.share) return a.share > b.share;
                         return a.path < b.path;
                     });
    return shape;
}

// Counts UTF-8 characters by skipping continuation bytes, so a cut falls between characters. The
// ellipsis comes on top of n: "abc" with n = 2 gives "ab…", and "ab" is returned unchanged.
std::string truncate_to_chars(std::string_view text, std::size_t n) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (chars == n) return std::string(text.substr(0, i)) + "\xE2\x80\xA6";
            ++chars;
        }
    }
    return std::string(text);
}

std::string replace_char_with_pair(std::string_view text, char c, std::string_view pair) {
    std::string out;
    out.reserve(text.size());
    for (const char x : text) {
        if (x == c)
            out += pair;
        else
            out += x;
    }
    return out;
}

}  // namespace zevadev::model
