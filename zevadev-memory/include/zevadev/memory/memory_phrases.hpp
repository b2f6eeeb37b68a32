#pragma once

// Lower-cased words and the phrases of one, two and three consecutive words of a text: the
// store compares a memory's phrases with a table's cell values to refuse a memory that names a
// person or a record of the table.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zevadev::memory {

// The next word of `rest`, which is advanced past it; nothing when no word is left. Pieces
// between white space lose their leading and trailing characters that are neither letters nor
// digits; a piece with none yields no word.
std::optional<std::string> next_memory_word(std::string_view& rest);

// Every word, then every two consecutive words, then every three, each joined by one space.
std::vector<std::string> memory_phrases(std::string_view text);

}  // namespace zevadev::memory
