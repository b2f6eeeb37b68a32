#pragma once

// Shared reading rules of the dashboard records: fields matched by key or camelCase alias,
// the positional array form, tags that may also be given by position, and one-name
// enumerations.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/platform/json.hpp"
#include "zevadev/query/filter_spec_json.hpp"

namespace zevadev::query::interface_detail {

namespace json = platform::json;
using json::Reader;
using json::ReadResult;

template <class T>
using Result = std::expected<T, ReadError>;

struct FieldRule {
    std::string_view key;
    std::string_view alias = {};
    bool required = false;   // object form: absent is "missing field"
    bool omittable = true;   // array form: may be left off at the end
};

struct RecordRules {
    std::string_view name;  // "struct X": invalid-type and invalid-length texts
    std::span<const FieldRule> fields;
    bool skip_unknown = false;  // Metadata passes other keys to the content
    std::span<const std::string_view> skip_keys = {};  // object keys read elsewhere
};

using SlotFn = json::detail::FunctionRef<ReadResult(std::size_t slot, const Reader& value)>;

// Reads an object or an array as the record's fields, calling each(slot, value) in document
// order. `tag` is a member of the object to pass over, `first` the number of leading array
// elements that are not fields (a tag). Unknown, duplicate and missing fields fail here.
ReadResult read_fields(const Reader& r, const RecordRules& rules, SlotFn each,
                       const json::Member* tag = nullptr, std::size_t first = 0);

// A name of a small table: the bare string, or a one-key object whose value is null (or, for
// a parsed tree, an empty object).
Result<std::size_t> read_name(const Reader& r, std::span<const std::string_view> names);

// A tag given by name or, when `positions`, by its index; another value is "invalid type:
// ..., expected variant identifier".
Result<std::size_t> read_tag(const Reader& r, std::span<const std::string_view> names,
                             bool positions);

// The tag member of an object ("missing field"/"duplicate field" of `key`).
Result<const json::Member*> find_tag(const Reader& r, std::string_view key);

Result<std::string> read_text(const Reader& r);
Result<std::optional<std::string>> read_optional_text(const Reader& r);
Result<std::vector<std::string>> read_text_list(const Reader& r);

ReadError message(std::string text);

// How a definition words its messages from either source: null named "null", and every value
// judged as a buffered one (a long array by its length, not where a streaming reader stops).
inline Reader definition_wording(const Reader& r) {
    return r.with_null_word(json::NullWord::Null).with_buffered_wording(true);
}
// A reader of v worded as r, without r's text (errors that are dropped need no position).
inline Reader worded_like(const Reader& r, const json::Value& v) {
    return Reader(v, r.source()).with_null_word(r.null_word()).with_buffered_wording(
        r.buffered_wording());
}

// A JSON array read element by element ("invalid type: ..., expected a sequence").
template <class T, class F>
Result<std::vector<T>> read_list(const Reader& r, F&& read_one) {
    std::vector<T> out;
    auto ok = r.read_array("a sequence", [&](std::size_t, const Reader& item) -> ReadResult {
        auto one = read_one(item);
        if (!one) return std::unexpected(std::move(one.error()));
        out.push_back(std::move(*one));
        return {};
    });
    if (!ok) return std::unexpected(std::move(ok.error()));
    return out;
}

// Reads into `target`, or returns the reader's error from the enclosing function.
#define ZV_READ_INTO(target, expr)                                            \
    do {                                                                      \
        auto zv_read_ = (expr);                                               \
        if (!zv_read_) return std::unexpected(std::move(zv_read_.error()));   \
        (target) = std::move(*zv_read_);                                      \
    } while (0)

}  // namespace zevadev::query::interface_detail
