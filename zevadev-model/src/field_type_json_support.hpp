#pragma once

// Shared pieces of the field type JSON readers: the texts that depend on where a value came
// from (text, buffered payload content, value tree), strict unsigned integers, enumeration
// words and the copying of free JSON values.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zevadev/platform/json.hpp"

namespace zevadev::model::detail {

namespace json = platform::json;
using json::Error;
using json::Reader;
using json::Source;

// "invalid type: <found>, expected <expected>"; a value tree names a number just "number".
Error invalid_type_of(const Reader& r, std::string_view expected);

std::expected<std::string, Error> read_text(const Reader& r,
                                            std::string_view expected = "a string");
// null gives nothing.
std::expected<std::optional<std::string>, Error> read_optional_text(const Reader& r);
std::expected<bool, Error> read_flag(const Reader& r);
// An integer 0..max. A value tree refuses every number that is not plain digits within range
// with "invalid number"; the other sources say "invalid value: integer `n`, expected <name>"
// or "invalid type: floating point `x`, expected <name>".
std::expected<std::uint64_t, Error> read_bounded_unsigned(const Reader& r, std::uint64_t max,
                                                          std::string_view name);

// An enumeration word: the word as a string, or an object {"word": null} (buffered content
// also takes {} as the member value). Gives the word's index.
std::expected<std::size_t, Error> read_word(const Reader& r,
                                            std::span<const std::string_view> words);

// A JSON value taken into a record: a copy in which an integer written as minus zero is 0.
json::Value take_json_value(const json::Value& v);

// An array form with more elements than the record has: by source "invalid length n, expected
// fewer elements in array" (tree), "... K elements in sequence" (content) or
// "... <text_expected>" (text).
Error surplus_elements(const Reader& r, std::size_t count, std::size_t declared,
                       std::string_view text_expected);

// "N element" / "N elements".
std::string count_elements(std::size_t n);

// A whole text read with `read`: only white space may surround the value; duplicate keys are
// kept for the record readers to refuse.
template <class F>
auto read_whole_text(std::string_view text, F&& read) {
    json::ParseOptions options;
    options.duplicate_keys = json::DuplicateKeys::Keep;
    return json::read_text(text, std::forward<F>(read), options);
}

}  // namespace zevadev::model::detail
