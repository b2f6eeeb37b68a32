/*
 * Decides whether a text may be stored as a JSON cell and returns it without a leading byte order
 * mark. check_json_cell_text first tests the raw text for size, UTF-8, NUL and unpaired surrogate
 * escapes, then parses it and walks the tree with check_json_cell_value. The first problem found
 * ends the check with a reason and a path, which is "$" for faults in the raw text. Later steps
 * count on earlier ones: the escape scan and the parser get text already known to be valid UTF-8.
 */
#include "zevadev/model/json_cell_check.hpp"

#include <cstdio>

#include "zevadev/model/text.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::model {
namespace {

namespace json = platform::json;

StorageError fail(std::string path, std::string reason) {
    return StorageError::invalid_json_cell(std::move(path), std::move(reason));
}

// Each digit shifts the value by four bits, so "00e9" gives 0xE9, or 233. Upper and lower case are
// both accepted.
std::optional<unsigned> parse_hex4(std::string_view four) {
    if (four.size() != 4) return std::nullopt;
    unsigned value = 0;
    for (const char c : four) {
        value <<= 4;
        if (c >= '0' && c <= '9')
            value |= static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            value |= static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            value |= static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
    }
    return value;
}

std::string surrogate_reason(unsigned v) {
    // The message takes 25 characters and a terminator, as v comes from parse_hex4 and has at most
    // four hex digits.
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "U+%04X unpaired surrogate", v);
    return buffer;
}

std::expected<void, StorageError> check_json_cell_string(std::string_view s,
                                                         const std::string& path) {
    if (s.size() > kMaxJsonCellBytes) return std::unexpected(fail(path, "string exceeds 64 KiB"));
    if (s.find('\0') != std::string_view::npos) return std::unexpected(fail(path, "U+0000 NUL"));
    return {};
}

// Depth is bounded by kMaxJsonCellDepth, so the recursion is too.
std::expected<void, StorageError> check_json_cell_value(const json::Value& value,
                                                        const std::string& path,
                                                        std::size_t depth) {
    // The root has depth 0 and each element or member is one deeper, scalars included.
    if (depth > kMaxJsonCellDepth) return std::unexpected(fail(path, "depth exceeds 64"));
    switch (value.kind()) {
        case json::Kind::String: return check_json_cell_string(value.as_string(), path);
        case json::Kind::Array: {
            const auto& items = value.items();
            for (std::size_t k = 0; k < items.size(); ++k) {
                // The path grows with the descent, so a fault deep in the tree is reported as,
                // say, $.items[2].name.
                if (auto ok = check_json_cell_value(items[k], path + "[" + std::to_string(k) + "]",
                                                    depth + 1);
                    !ok) {
                    return ok;
                }
            }
            return {};
        }
        case json::Kind::Object:
            for (const auto& member : value.members()) {
                const std::string p = path + "." + member.key;
                // Member names obey the same limits as string values and are tested before the
                // value they lead to.
                if (auto ok = check_json_cell_string(member.key, p); !ok) return ok;
                if (auto ok = check_json_cell_value(member.value, p, depth + 1); !ok) return ok;
            }
            return {};
        default: return {};
    }
}

}  // namespace

std::expected<std::string, StorageError> check_json_cell_text(std::string_view text) {
    if (text.size() > kMaxJsonCellBytes) return std::unexpected(fail("$", "exceeds 64 KiB"));
    // The size test above counts the mark's three bytes, but the byte offset in the UTF-8 error
    // below counts from after it.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    if (const std::size_t valid = valid_utf8_prefix(text); valid != text.size()) {
        return std::unexpected(fail("$", "invalid UTF-8 at byte " + std::to_string(valid)));
    }
    if (text.find('\0') != std::string_view::npos) return std::unexpected(fail("$", "U+0000 NUL"));
    if (text.size() >= 6) {
        std::size_t i = 0;
        while (i + 6 <= text.size()) {
            if (text[i] != '\\' || text[i + 1] != 'u') {
                ++i;
                continue;
            }
            std::size_t backslashes = 0;
            while (backslashes < i && text[i - 1 - backslashes] == '\\') ++backslashes;
            if (backslashes % 2 == 1) {
                ++i;
                continue;
            }
            const auto v = parse_hex4(text.substr(i + 2, 4));
            // Malformed hex digits are passed over here and left to the parser.
            if (!v) {
                ++i;
                continue;
            }
            if (*v >= 0xD800 && *v <= 0xDBFF) {
                if (i + 12 <= text.size() && text[i + 6] == '\\' && text[i + 7] == 'u') {
                    const auto low = parse_hex4(text.substr(i + 8, 4));
                    if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
                        i += 12;
                        continue;
                    }
                }
                return std::unexpected(fail("$", surrogate_reason(*v)));
            }
            if (*v >= 0xDC00 && *v <= 0xDFFF)
                return std::unexpected(fail("$", surrogate_reason(*v)));
            ++i;
        }
    }
    json::ParseOptions options;
    // The depth rule below reports the path; the reader only has to keep up with any nesting a
    // 64 KiB text can hold.
    options.max_depth = kMaxJsonCellBytes;
    auto parsed = json::parse(text, options);
    if (!parsed) return std::unexpected(fail("$", "invalid JSON"));
    if (auto ok = check_json_cell_value(*parsed, "$", 0); !ok)
        return std::unexpected(std::move(ok.error()));
    // The text itself is returned, not a rewritten form of the tree, so spacing, member order and
    // number notation stay as they were.
    return std::string(text);
}

}  // namespace zevadev::model
