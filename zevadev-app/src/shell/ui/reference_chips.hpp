#pragma once

// Field references as inline chips of a text input, and the field query at the cursor that
// the pickers complete. Shared by the formula editor (trigger "{") and the enrichment editor's
// prompt inputs (trigger "@").

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zevadev::app {

struct ReferenceChip {
    std::string display;  // the name, with "!" when required
    std::string text;     // "{" + display + "}", the characters the chip covers
    std::string label;    // the short name: after " → ", the last "/" part; else the name
    std::size_t start = 0, end = 0;
};

ReferenceChip make_reference_chip(std::string_view name, bool required);

// The chip for the byte range [start, end) of `text`: "{name}" or "{name!}"; none when the
// range is not such a reference or its characters differ from the chip's text.
std::optional<ReferenceChip> reference_chip_for_span(std::string_view text, std::size_t start,
                                                     std::size_t end);

// The text from the last `trigger` before the cursor up to the cursor, with the trigger's
// offset; none when the cursor is not on a character boundary, there is no trigger, or the
// query holds a line break or a brace.
std::optional<std::pair<std::string, std::size_t>> field_query_at_cursor(std::string_view text,
                                                                         std::size_t cursor,
                                                                         char trigger);

}  // namespace zevadev::app
