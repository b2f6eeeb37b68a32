#pragma once

// The paging cursor of windowed reads: the last row of a window named by its place in the
// ordering, its value for each sort key and its record id, as compact JSON in base64url without
// padding, at most 4,096 characters.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zevadev/model/storage_error.hpp"

namespace zevadev::query {

inline constexpr std::size_t kMaxCursorChars = 4096;
inline constexpr std::size_t kMaxCursorTextBytes = 100'000;
inline constexpr std::size_t kMaxCursorSortValues = 3;

struct CursorValue {
    struct Null {};
    struct Text {
        std::string value;
    };
    // The lower-case hex SHA-256 of a text too long to carry.
    struct TextReference {
        std::string digest;
    };
    struct Number {
        double value = 0;
    };
    struct Boolean {
        bool value = false;
    };
    std::variant<Null, Text, TextReference, Number, Boolean> v = Null{};

    bool is_null() const noexcept { return std::holds_alternative<Null>(v); }
    friend bool operator==(const CursorValue& a, const CursorValue& b);
};

struct QueryCursor {
    std::int64_t query_position = 0;
    std::vector<CursorValue> sort_values;  // one per sort key, in key order
    std::string record_id;
    friend bool operator==(const QueryCursor&, const QueryCursor&) = default;
};

// The cursor text, or nothing when it would be longer than 4,096 characters. InvalidValue
// "cursor" for a negative position, more than 3 values, a text over 100,000 bytes, a malformed
// text reference or a number that is not finite; "record" for a bad record id.
std::expected<std::optional<std::string>, model::StorageError> encode_query_cursor(
    const QueryCursor& cursor);

// Reads a cursor text by the same rules; text references stay unresolved. InvalidValue
// "cursor" or "record".
std::expected<QueryCursor, model::StorageError> decode_query_cursor_text(std::string_view text);

// Encodes the cursor; when it is too long and holds texts, once more with every text replaced
// by its reference. Still too long: InvalidValue "cursor".
std::expected<std::string, model::StorageError> encode_query_cursor_with_references(
    QueryCursor cursor);

// The reference that stands for a text.
std::string cursor_text_reference(std::string_view text);

}  // namespace zevadev::query
