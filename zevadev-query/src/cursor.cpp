/*
 * Converts a query cursor to base64url text holding compact JSON, and back. Encoding checks the
 * cursor, writes it as {"v":..,"after":{..}} and gives an empty optional when the text would
 * exceed kMaxCursorChars; the variant with references then swaps text sort values for SHA-256
 * digests and tries once more. Decoding undoes these steps and ends in the same check_cursor. The
 * version number must agree with the content: 1 for a cursor without references, 2 for one that
 * holds at least one.
 */
#include "zevadev/query/cursor.hpp"

#include <cmath>
#include <string_view>

#include "zevadev/platform/base64.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/platform/crypto.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::query {
namespace {

namespace json = platform::json;
using model::StorageError;

StorageError bad_cursor() {
    return StorageError::invalid_value("cursor");
}

// Accepts 64 lowercase hex digits, the length of a 32-byte SHA-256 digest. Uppercase is refused,
// so a digest has a single spelling and can be compared as a string.
bool is_digest(std::string_view s) {
    if (s.size() != 64) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

bool is_record_id(std::string_view s) {
    if (s.empty() || s.size() > 128) return false;
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_'))
            return false;
    return true;
}

// Holds the limits for both directions: a position of zero or more, a bounded number of sort
// values and a well-formed record id. A bad record id is reported as "record", the other failures
// as "cursor".
std::expected<void, StorageError> check_cursor(const QueryCursor& c) {
    if (c.query_position < 0 || c.sort_values.size() > kMaxCursorSortValues)
        return std::unexpected(bad_cursor());
    if (!is_record_id(c.record_id)) return std::unexpected(StorageError::invalid_value("record"));
    for (const auto& value : c.sort_values) {
        if (const auto* t = std::get_if<CursorValue::Text>(&value.v)) {
            // The limit counts bytes, not characters.
            if (t->value.size() > kMaxCursorTextBytes) return std::unexpected(bad_cursor());
        } else if (const auto* r = std::get_if<CursorValue::TextReference>(&value.v)) {
            if (!is_digest(r->digest)) return std::unexpected(bad_cursor());
        } else if (const auto* n = std::get_if<CursorValue::Number>(&value.v)) {
            // JSON has no spelling for NaN or infinity, so such a number could not be written.
            if (!std::isfinite(n->value)) return std::unexpected(bad_cursor());
        }
    }
    return {};
}

bool has_reference(const QueryCursor& c) {
    for (const auto& value : c.sort_values)
        if (std::holds_alternative<CursorValue::TextReference>(value.v)) return true;
    return false;
}

void write_value(const CursorValue& value, std::string& out) {
    // There is one overload per alternative, so a new alternative in CursorValue fails to compile
    // here until it gets its own form. The kind names must match those in read_value.
    struct Writer {
        std::string& out;
        void operator()(const CursorValue::Null&) { out += R"({"kind":"null"})"; }
        void operator()(const CursorValue::Text& t) {
            out += R"({"kind":"text","value":)";
            json::write_string(t.value, out);
            out += '}';
        }
        void operator()(const CursorValue::TextReference& r) {
            out += R"({"kind":"text_reference","value":)";
            json::write_string(r.digest, out);
            out += '}';
        }
        void operator()(const CursorValue::Number& n) {
            out += R"({"kind":"number","value":)";
            json::write_double(n.value, out);
            out += '}';
        }
        void operator()(const CursorValue::Boolean& b) {
            out += b.value ? R"({"kind":"boolean","value":true})"
                           : R"({"kind":"boolean","value":false})";
        }
    };
    std::visit(Writer{out}, value.v);
}

// The members of an object given as {"a":..,"b":..} or as [a, b] in table order: each named
// member exactly once, no other name. `optional_last` allows the last member to be absent.
std::optional<std::vector<const json::Value*>> members_of(
    const json::Value& v, std::initializer_list<std::string_view> names,
    bool optional_last = false) {
    // Slots follow the order of names, and nullptr marks an absent member. The pointers lead into
    // v, so v must outlive the result.
    std::vector<const json::Value*> out(names.size(), nullptr);
    const std::size_t required = optional_last ? names.size() - 1 : names.size();
    if (v.is_array()) {
        // With two names and optional_last, an array of one or two items passes.
        if (v.size() < required || v.size() > names.size()) return std::nullopt;
        for (std::size_t i = 0; i < v.size(); ++i) out[i] = &v.items()[i];
        return out;
    }
    if (!v.is_object()) return std::nullopt;
    for (const auto& m : v.members()) {
        std::size_t i = 0;
        for (auto name : names) {
            if (name == m.key) break;
            ++i;
        }
        // An index that ran past the names means an unknown key; a filled slot means a repeated
        // one.
        if (i == names.size() || out[i] != nullptr) return std::nullopt;
        out[i] = &m.value;
    }
    for (std::size_t i = 0; i < required; ++i)
        if (out[i] == nullptr) return std::nullopt;
    return out;
}

// Reads {"kind":"number","value":3} or the short form ["number",3]. A kind that does not fit the
// type of its value gives nullopt.
std::optional<CursorValue> read_value(const json::Value& v) {
    auto m = members_of(v, {"kind", "value"}, true);
    if (!m || !(*m)[0]->is_string()) return std::nullopt;
    const std::string& kind = (*m)[0]->as_string();
    const json::Value* value = (*m)[1];
    // An explicit null counts as an absent value, so {"kind":"null","value":null} is accepted
    // while {"kind":"text","value":null} is not.
    if (value != nullptr && value->is_null()) value = nullptr;
    if (kind == "null") {
        if (value != nullptr) return std::nullopt;
        return CursorValue{};
    }
    if (value == nullptr) return std::nullopt;
    if (kind == "text" && value->is_string())
        return CursorValue{CursorValue::Text{value->as_string()}};
    if (kind == "text_reference" && value->is_string() && is_digest(value->as_string()))
        return CursorValue{CursorValue::TextReference{value->as_string()}};
    if (kind == "number" && value->is_number()) {
        auto d = value->as_finite_double();
        if (!d) return std::nullopt;
        return CursorValue{CursorValue::Number{*d}};
    }
    if (kind == "boolean" && value->is_bool())
        return CursorValue{CursorValue::Boolean{value->as_bool()}};
    return std::nullopt;
}

}  // namespace

// Values of different kinds are unequal, so a text never equals the reference made from it.
// Comparing the index first also keeps std::get from throwing.
bool operator==(const CursorValue& a, const CursorValue& b) {
    if (a.v.index() != b.v.index()) return false;
    return std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            const T& y = std::get<T>(b.v);
            if constexpr (std::is_same_v<T, CursorValue::Null>)
                return true;
            else if constexpr (std::is_same_v<T, CursorValue::TextReference>)
                return x.digest == y.digest;
            else
                return x.value == y.value;
        },
        a.v);
}

// Has three outcomes: an error for a cursor that breaks the limits, an empty optional for a valid
// one that is too long, and otherwise the text.
std::expected<std::optional<std::string>, StorageError> encode_query_cursor(
    const QueryCursor& cursor) {
    if (auto ok = check_cursor(cursor); !ok) return std::unexpected(ok.error());
    std::string text = R"({"v":)";
    text += has_reference(cursor) ? '2' : '1';
    text += R"(,"after":{"query_position":)";
    text += std::to_string(cursor.query_position);
    text += R"(,"sort_values":[)";
    for (std::size_t i = 0; i < cursor.sort_values.size(); ++i) {
        if (i > 0) text += ',';
        write_value(cursor.sort_values[i], text);
    }
    text += R"(],"record_id":)";
    json::write_string(cursor.record_id, text);
    text += "}}";
    // Four characters per three bytes, rounded up: test the length before encoding.
    if ((text.size() * 4 + 2) / 3 > kMaxCursorChars) return std::optional<std::string>{};
    // The length test counts unpadded output: 4 bytes give (16 + 2) / 3 = 6 characters.
    return std::optional<std::string>{platform::base64url_encode(platform::as_bytes(text))};
}

std::expected<QueryCursor, StorageError> decode_query_cursor_text(std::string_view text) {
    // Testing the length first bounds the work of decoding and parsing.
    if (text.size() > kMaxCursorChars) return std::unexpected(bad_cursor());
    auto bytes = platform::base64url_decode(text);
    if (!bytes) return std::unexpected(bad_cursor());
    const std::string_view raw(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    json::ParseOptions options;
    options.duplicate_keys = json::DuplicateKeys::Reject;
    // A valid cursor nests four levels deep: the whole, after, sort_values and a single value.
    options.max_depth = 8;
    auto doc = json::parse(raw, options);
    if (!doc) return std::unexpected(bad_cursor());
    auto outer = members_of(*doc, {"v", "after"});
    if (!outer) return std::unexpected(bad_cursor());
    const json::Value& v = *(*outer)[0];
    auto version = v.is_number() ? v.as_u64() : std::nullopt;
    if (!version || *version > 255) return std::unexpected(bad_cursor());
    auto inner = members_of(*(*outer)[1], {"query_position", "sort_values", "record_id"});
    if (!inner) return std::unexpected(bad_cursor());
    const json::Value& pos = *(*inner)[0];
    const json::Value& values = *(*inner)[1];
    const json::Value& id = *(*inner)[2];
    auto position = pos.is_number() ? pos.as_i64() : std::nullopt;
    if (!position || !values.is_array() || !id.is_string()) return std::unexpected(bad_cursor());
    QueryCursor cursor;
    cursor.query_position = *position;
    cursor.record_id = id.as_string();
    for (const auto& item : values.items()) {
        auto value = read_value(item);
        if (!value) return std::unexpected(bad_cursor());
        cursor.sort_values.push_back(std::move(*value));
    }
    // A reference under version 1, or version 2 without one, is refused, as is any other version
    // number.
    if (*version != (has_reference(cursor) ? 2u : 1u)) return std::unexpected(bad_cursor());
    // The steps above check shape and type; the sign of the position, the counts, the sizes and
    // the record id are checked here.
    if (auto ok = check_cursor(cursor); !ok) return std::unexpected(ok.error());
    return cursor;
}

// The result must be lowercase hex, since check_cursor refuses other digests.
std::string cursor_text_reference(std::string_view text) {
    return platform::to_hex(platform::sha256(platform::as_bytes(text)));
}

// Takes the cursor by value because its sort values may be rewritten. A cursor that fits is
// returned with its texts intact.
std::expected<std::string, StorageError> encode_query_cursor_with_references(QueryCursor cursor) {
    auto first = encode_query_cursor(cursor);
    if (!first) return std::unexpected(first.error());
    if (*first) return std::move(**first);
    bool replaced = false;
    for (auto& value : cursor.sort_values) {
        if (auto* t = std::get_if<CursorValue::Text>(&value.v)) {
            // The digest is computed before the assignment destroys the text that t points to.
            value.v = CursorValue::TextReference{cursor_text_reference(t->value)};
            replaced = true;
        }
    }
    // Without a text value there is nothing to shorten, so a second attempt would be just as long.
    if (!replaced) return std::unexpected(bad_cursor());
    auto second = encode_query_cursor(cursor);
    if (!second) return std::unexpected(second.error());
    if (!*second) return std::unexpected(bad_cursor());
    return std::move(**second);
}

}  // namespace zevadev::query
