#pragma once

// Find and replace requests over one field: their limits and the compiled search. The search
// is compiled once per request and reused for every row; it may be shared across threads.

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zevadev/model/storage_error.hpp"

namespace zevadev::model {

struct FindReplaceSpec {
    std::string find;
    std::string replacement;
    bool regex = false;  // `find` is a regular expression; the replacement may use $1, $2, ...
    bool case_insensitive = false;
    bool whole_cell = false;
    bool only_empty = false;  // fill blank cells instead of searching
};

inline constexpr std::size_t kMaxReplacementBytes = 10'000;
inline constexpr std::size_t kMaxFindBytes = 256;

struct CompiledFindReplace;
class FindPattern;
std::expected<CompiledFindReplace, StorageError> compile_find_replace(const FindReplaceSpec& spec);

// A compiled regular expression (RE2 syntax, linear time).
class FindPattern {
public:
    ~FindPattern();
    FindPattern(FindPattern&&) noexcept;
    FindPattern& operator=(FindPattern&&) noexcept;

    // True when the pattern matches somewhere in the text.
    bool matches(std::string_view text) const;
    // Replaces every non-overlapping match. With `expand_groups`, "$n" in the replacement is
    // group n (the longest run of digits naming an existing group; "$0" is the whole match) and
    // "$$" a dollar sign; any other "$" stays as it is. Nothing when there is no match.
    std::optional<std::string> replace_all(std::string_view text, std::string_view replacement,
                                           bool expand_groups) const;

private:
    friend std::expected<CompiledFindReplace, StorageError> compile_find_replace(
        const FindReplaceSpec& spec);
    struct Impl;
    explicit FindPattern(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

struct CompiledFindReplace {
    std::string replacement;
    std::optional<FindPattern> pattern;  // absent in the fill-blanks mode
    bool regex = false;                  // expand group references when replacing
};

// Checks the request's limits and compiles it: InvalidValue "replacement" (over 10,000 bytes),
// "find" (empty or over 256 bytes) or "find pattern" (syntax, size or nesting), in that order.
std::expected<CompiledFindReplace, StorageError> compile_find_replace(const FindReplaceSpec& spec);

}  // namespace zevadev::model
