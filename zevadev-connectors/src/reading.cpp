/*
 * Helpers for reading definitions: filling text patterns, checking names and paths, and moving
 * JSON values into typed fields. The text helpers are pure functions. The readers pass the first
 * error up unchanged and write a target only after its value has been read, so a failed record may
 * be partly filled. `read_record` is the common base of the record readers, and `read_match` adds
 * a path to errors and checks the result.
 */
#include "reading.hpp"

#include <algorithm>
#include <array>

namespace zevadev::connectors::detail {

// Replaces the first "{}" only; a pattern without one comes back unchanged.
std::string fill(std::string_view pattern, std::string_view value) {
    std::string out(pattern);
    if (const auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, value);
    return out;
}

std::string fill(std::string_view pattern, std::string_view a, std::string_view b) {
    std::string out(pattern);
    if (const auto at = out.find("{}"); at != std::string::npos) {
        out.replace(at, 2, a);
        // The search resumes after the inserted text, so braces inside `a` are not taken for the
        // second slot: filling "{} or {}" with "a{}" and "b" gives "a{} or b".
        if (const auto second = out.find("{}", at + a.size()); second != std::string::npos)
            out.replace(second, 2, b);
    }
    return out;
}

namespace {

// Decodes one UTF-8 scalar at i (the reader only hands out valid UTF-8).
char32_t next_scalar(std::string_view s, std::size_t& i) {
    // The lead byte gives the length and its low bits start the value; each further byte adds six
    // bits. For C2 A0 that is 2, then 2 * 64 + 32 = 0xA0, the no-break space.
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    // A sequence that would run past the end is taken as one byte, which keeps the reads inside
    // the view. `i` still advances, so the callers' loops end.
    if (i + len > s.size()) len = 1;
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < len; ++k)
        c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += len;
    return c;
}

// The code points with Unicode's White_Space property. The zero-width space U+200B is not one of
// them, so the range stops at 200A.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace

// True for an empty text as well, so callers can use it as a test for blank.
bool is_unicode_space_only(std::string_view s) {
    for (std::size_t i = 0; i < s.size();)
        if (!is_white_space(next_scalar(s, i))) return false;
    return true;
}

bool has_unicode_space(std::string_view s) {
    for (std::size_t i = 0; i < s.size();)
        if (is_white_space(next_scalar(s, i))) return true;
    return false;
}

std::string trim_unicode_space(std::string_view s) {
    // Starting values that cross mean nothing was found, so an empty or all-space text gives an
    // empty result. For " a b " the marks end at 1 and 4, giving "a b" with the inner space kept.
    std::size_t begin = s.size(), end = 0;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t at = i;
        if (!is_white_space(next_scalar(s, i))) {
            begin = std::min(begin, at);
            end = i;
        }
    }
    return begin >= end ? std::string() : std::string(s.substr(begin, end - begin));
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The first character has to be a letter: "a_1" passes, "1a" and "_a" do not.
bool is_snake_id(std::string_view s) {
    if (s.empty() || s.front() < 'a' || s.front() > 'z') return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

// The characters HTTP allows in a token such as a header name; spaces, colons and non-ASCII bytes
// fail.
bool is_token(std::string_view s) {
    if (s.empty()) return false;
    constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
    return std::all_of(s.begin(), s.end(), [&](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               extra.find(c) != std::string_view::npos;
    });
}

bool is_reserved_header_name(std::string_view name) {
    static constexpr std::array<std::string_view, 11> reserved = {
        "authorization",       "host",   "content-type",
        "content-length",      "cookie", "transfer-encoding",
        "connection",          "te",     "upgrade",
        "proxy-authorization", "expect"};
    // Header names ignore case, so the comparison is made in lower case; the prefix covers names
    // such as "X-Forwarded-For".
    const std::string lower = ascii_lower(name);
    if (std::find(reserved.begin(), reserved.end(), lower) != reserved.end()) return true;
    return lower.size() >= 12 && lower.starts_with("x-forwarded-");
}

bool is_request_path(std::string_view s) {
    return !s.empty() && s.front() == '/' && s.find_first_of("?#") == std::string_view::npos;
}

std::vector<std::string> placeholders(std::string_view path) {
    std::vector<std::string> out;
    std::size_t at = path.find('{');
    while (at != std::string_view::npos) {
        const std::size_t next_open = path.find('{', at + 1);
        const std::size_t close = path.find('}', at + 1);
        // A brace counts only if it closes before another opens: "/{id}/{x{y}" gives "id" and "y".
        // Repeated names are kept, and "{}" gives an empty one.
        if (close != std::string_view::npos &&
            (next_open == std::string_view::npos || close < next_open))
            out.emplace_back(path.substr(at + 1, close - at - 1));
        at = next_open;
    }
    return out;
}

json::ReadResult read_record(const Reader& r, const json::RecordForm& form,
                             std::span<const bool> required, std::span<const bool> array_required,
                             json::FieldFn field) {
    auto read = r.read_record(form, field);
    if (!read) return std::unexpected(std::move(read.error()));
    // A record may be written as an object or as an array, and each form has its own list of
    // required fields. This runs after the field callbacks, so `out` values may already be set
    // when it fails.
    return r.require_fields(form, *read, read->positional ? array_required : required);
}

std::expected<std::size_t, json::Error> read_name(const Reader& r, Names names) {
    const json::VariantForm form{names, "a string"};
    return r.read_variant(form, [](std::size_t, const Reader* payload) -> json::ReadResult {
        if (payload) return payload->read_unit();
        return {};
    });
}

json::ReadResult read_strings(const Reader& r, std::vector<std::string>& out) {
    return r.read_array("a sequence", [&](std::size_t, const Reader& item) -> json::ReadResult {
        auto s = item.read_string();
        if (!s) return std::unexpected(std::move(s.error()));
        out.emplace_back(*s);
        return {};
    });
}

std::expected<std::uint16_t, json::Error> read_u16(const Reader& r) {
    auto n = r.read_u64("u16");
    if (!n) return std::unexpected(std::move(n.error()));
    // Read wide and then checked, since a plain cast would wrap: 65,536 would become 0.
    if (*n > 65535) return std::unexpected(r.invalid_value("u16"));
    return static_cast<std::uint16_t>(*n);
}

json::ReadResult into(const Reader& v, std::string& out) {
    auto s = v.read_string();
    if (!s) return std::unexpected(std::move(s.error()));
    out = std::string(*s);
    return {};
}

json::ReadResult into(const Reader& v, bool& out) {
    auto b = v.read_bool();
    if (!b) return std::unexpected(std::move(b.error()));
    out = *b;
    return {};
}

json::ReadResult into(const Reader& v, std::uint64_t& out) {
    auto n = v.read_u64();
    if (!n) return std::unexpected(std::move(n.error()));
    out = *n;
    return {};
}

// A null leaves `out` as it was, so it should start without a value.
json::ReadResult read_optional_string(const Reader& r, std::optional<std::string>& out) {
    if (r.value().is_null()) return {};
    auto s = r.read_string();
    if (!s) return std::unexpected(std::move(s.error()));
    out = std::string(*s);
    return {};
}

// An absent limit is fine but zero is refused, and the first fault found is returned with its own
// path.
Check check_rate_limit(const RateLimit& limit, const std::string& path) {
    if (limit.requests_per_minute && *limit.requests_per_minute == 0)
        return fail(path + "/requests_per_minute", "from 1");
    if (limit.window_ms && *limit.window_ms == 0) return fail(path + "/window_ms", "from 1");
    return {};
}

json::ReadResult read_rate_file(const Reader& r, RateLimit& out) {
    static constexpr std::string_view fields[] = {"requests_per_minute", "window_ms"};
    static constexpr bool none[] = {false, false};
    // In array form both places have to be present, though either may be null: [60, null] sets 60
    // requests per minute and no window.
    static constexpr bool array_needs[] = {true, true};
    return read_record(r, {"struct RateFile", fields}, none, array_needs,
                       [&](std::size_t i, const Reader& v) -> json::ReadResult {
                           if (v.value().is_null()) return {};
                           auto n = v.read_u32();
                           if (!n) return std::unexpected(std::move(n.error()));
                           (i == 0 ? out.requests_per_minute : out.window_ms) = *n;
                           return {};
                       });
}

json::ReadResult read_match_file(const Reader& r, Match& out) {
    static constexpr std::string_view fields[] = {"at", "equals"};
    static constexpr bool needs[] = {true, true};
    return read_record(r, {"struct Match", fields}, needs, needs,
                       [&](std::size_t i, const Reader& v) -> json::ReadResult {
                           auto s = v.read_string();
                           if (!s) return std::unexpected(std::move(s.error()));
                           (i == 0 ? out.at : out.equals) = std::string(*s);
                           return {};
                       });
}

Result<Match> read_match(const Value& v, const std::string& path) {
    Match m;
    // The shape is read first, then the pointer is checked, so a fault in `at` is reported under
    // its own path.
    if (auto r = read_match_file(tree(v), m); !r) return fail(path, r.error());
    if (!is_pointer(m.at)) return fail(path + "/at", "a JSON pointer starts with `/`");
    return m;
}

}  // namespace zevadev::connectors::detail
