#pragma once

// Field keys derived from labels, and the rules import uses for a file's first line and its
// columns: the delimiter, header labels, header keys and unique labels. Column types are in
// column_types.hpp.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zevadev/model/storage_error.hpp"

namespace zevadev::model {

// A key of lower-case ASCII letters, digits and single "_" (at most 64 bytes, no "_" at either
// end); "field_{ordinal}" when the label yields none.
std::string field_key_from_label(std::string_view label, std::uint64_t ordinal);

struct NewFieldKey {
    std::string id;   // "field_" and 32 hex digits
    std::string key;  // unique among `existing_keys`, byte for byte
};
// A new field id and a key from the label that no existing key takes ("name", "name_2", ...).
std::expected<NewFieldKey, StorageError> unique_field_key(
    std::string_view label, std::span<const std::string> existing_keys, std::uint64_t ordinal);

struct CsvDelimiter {
    char delimiter = ',';
    bool from_sep_line = false;
    // Byte offset where the records start: just after the sep line, 0 without one.
    std::size_t body_start = 0;
};
// Comma, semicolon, tab or vertical bar, counted outside quotes on the first non-blank line, or
// the character a leading "sep=" line names (printable ASCII other than the double quote).
CsvDelimiter detect_csv_delimiter(std::string_view text);

// The label a header cell gives a new field: trimmed, controls as spaces, at most 80 bytes.
std::string clean_import_header(std::string_view header);
// Lower-cased, with runs of white space, '-' and '_' as one '_' ("First Name" → first_name).
std::string import_header_key(std::string_view header);

// One column of an import plan, as far as label uniqueness is concerned.
struct ImportColumnLabel {
    bool creates_field = false;
    std::string new_field_label;
    std::optional<std::string> target_name;  // kept equal to the label when present
};
// Gives every column that creates a field a label no existing field and no earlier new column
// uses.
void make_import_labels_unique(std::span<ImportColumnLabel> plan,
                               std::span<const std::string> existing_labels);

}  // namespace zevadev::model
