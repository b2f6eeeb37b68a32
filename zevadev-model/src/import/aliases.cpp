/*
 * Turns the column headers of an imported CSV text into names the model can use.
 * detect_csv_delimiter picks the separator from the first line that is not blank and reports how
 * many bytes to skip when that line is a sep= line. A label becomes an ASCII key in
 * field_key_from_label, and unique_field_key builds on that to avoid keys already in use and to
 * add a new id. clean_import_header prepares a header for display, while import_header_key reduces
 * one to a form suited to comparison. The functions keep no state between calls.
 */
#include "zevadev/model/import/aliases.hpp"

#include "zevadev/model/ids.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/model/validation.hpp"

namespace zevadev::model {
namespace {

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A sep= line may name any printable ASCII character but the quote, which would make every
// quoted value ambiguous.
bool acceptable_sep_byte(unsigned char c) {
    return c >= 0x20 && c < 0x7F && c != '"';
}

}  // namespace

// Letters and digits are kept in lower case and all else becomes '_', with the outer '_' removed
// at the end: "Unit Price (€)" gives "unit_price_" and then "unit_price". A label with no ASCII
// letter or digit gives "field_" and the ordinal.
std::string field_key_from_label(std::string_view label, std::uint64_t ordinal) {
    const std::string_view trimmed = trim_white_space(label);
    std::string key;
    for (std::size_t i = 0; i < trimmed.size();) {
        const char32_t c = next_code_point(trimmed, i);
        // The range test must come before the cast. Narrowed to a char, U+0141 would turn into 'A'
        // and pass as a letter.
        if (c < 0x80 && is_ascii_alnum(static_cast<char>(c))) {
            key += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        } else if (key.empty() || key.back() != '_') {
            // One '_' per character, and runs of '_' collapse to one.
            key += '_';
        }
    }
    // The cut comes before the outer '_' are stripped, so one left at the cut goes too. The key is
    // pure ASCII here, so no character can be split.
    if (key.size() > 64) key.resize(64);
    const auto first = key.find_first_not_of('_');
    if (first == std::string::npos) return "field_" + std::to_string(ordinal);
    const auto last = key.find_last_not_of('_');
    return key.substr(first, last - first + 1);
}

// Numbering starts at 2: with "price" and "price_2" in existing_keys, the label "Price" gives
// "price_3". Both the key, suffix included, and the new id must pass is_valid_identifier, or the
// call returns an error.
std::expected<NewFieldKey, StorageError> unique_field_key(
    std::string_view label, std::span<const std::string> existing_keys, std::uint64_t ordinal) {
    const std::string base = field_key_from_label(label, ordinal);
    auto taken = [&](const std::string& candidate) {
        for (const auto& key : existing_keys) {
            if (key == candidate) return true;
        }
        return false;
    };
    std::string candidate = base;
    for (std::uint64_t n = 2; taken(candidate); ++n) candidate = base + "_" + std::to_string(n);
    std::string id = new_prefixed_id("field");
    if (!is_valid_identifier(candidate))
        return std::unexpected(StorageError::invalid_value("field key"));
    if (!is_valid_identifier(id)) return std::unexpected(StorageError::invalid_value("field"));
    return NewFieldKey{std::move(id), std::move(candidate)};
}

CsvDelimiter detect_csv_delimiter(std::string_view text) {
    const std::size_t whole = text.size();
    std::string_view line;
    bool found = false;
    while (!text.empty()) {
        const auto lf = text.find('\n');
        std::string_view current = text.substr(0, lf);
        text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
        // A '\r' is part of the line ending when a '\n' follows it, so the last line of a text
        // without a final '\n' keeps its own.
        if (lf != std::string_view::npos && current.ends_with('\r')) current.remove_suffix(1);
        if (!trim_white_space(current).empty()) {
            line = current;
            found = true;
            break;
        }
    }
    if (!found) return {};
    // The length test guards the reads of line[3] and line[4]. For "\nsep=;\na;b" the text has 10
    // bytes and 3 remain after the sep= line, so records start at byte 7.
    if (line.size() >= 5 && ascii_iequals(line.substr(0, 3), "sep") && line[3] == '=' &&
        acceptable_sep_byte(static_cast<unsigned char>(line[4]))) {
        // Records start after this line, not after the text's first line: blank lines may
        // come before it.
        return {line[4], true, whole - text.size()};
    }
    std::size_t comma = 0, semicolon = 0, tab = 0, bar = 0;
    bool quoted = false;
    for (const char c : line) {
        // Separators inside quotes are data and are not counted. A doubled quote flips the flag
        // twice and so leaves it as it was.
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted) {
            comma += c == ',';
            semicolon += c == ';';
            tab += c == '\t';
            bar += c == '|';
        }
    }
    // Each rival must win by a strict margin, so ties fall back towards the comma. With 1 comma, 3
    // semicolons and 3 tabs, m is 3, the tab does not exceed it and ';' is chosen; a bar would
    // then need at least 4. A line with no separator gives ','.
    const std::size_t m = std::max(comma, semicolon);
    char choice = ',';
    std::size_t chosen = comma;
    if (tab > m) {
        choice = '\t';
        chosen = tab;
    } else if (semicolon > comma) {
        choice = ';';
        chosen = semicolon;
    }
    if (bar > chosen) choice = '|';
    return {choice, false};
}

std::string clean_import_header(std::string_view header) {
    const std::string_view trimmed = trim_white_space(header);
    std::string out;
    for (std::size_t i = 0; i < trimmed.size();) {
        const std::size_t start = i;
        const char32_t c = next_code_point(trimmed, i);
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F))
            out += ' ';
        else
            out.append(trimmed.substr(start, i - start));
    }
    // Trimming follows the cut, because shortening the text can leave white space at its new end.
    return std::string(trim_white_space_end(cut_at_char_boundary(out, 80)));
}

// Headers that differ in case, or in which hyphens, underscores and spaces part their words, get
// the same key: "Mobile - Number" and "mobile_number" both give "mobile_number". Other characters
// stay, including non-ASCII letters, unlike in field_key_from_label.
std::string import_header_key(std::string_view header) {
    const std::string lowered = unicode_lower(trim_white_space(header));
    std::string out;
    bool pending_separator = false;
    for (std::size_t i = 0; i < lowered.size();) {
        const std::size_t start = i;
        const char32_t c = next_code_point(lowered, i);
        if (c == '-' || c == '_' || is_white_space(c)) {
            pending_separator = true;
            continue;
        }
        // The separator is written when the next kept character arrives, so runs collapse to one
        // '_' and those at either end vanish.
        if (pending_separator && !out.empty()) out += '_';
        pending_separator = false;
        out.append(lowered.substr(start, i - start));
    }
    return out;
}

void make_import_labels_unique(std::span<ImportColumnLabel> plan,
                               std::span<const std::string> existing_labels) {
    std::vector<std::string> taken(existing_labels.begin(), existing_labels.end());
    for (auto& column : plan) {
        if (!column.creates_field) continue;
        std::string label = unique_field_label(column.new_field_label, taken);
        column.new_field_label = label;
        // A target_name that is set has to follow the new label; an unset one stays unset.
        if (column.target_name) column.target_name = label;
        // Adding the label makes later columns of the same plan avoid it as well as the existing
        // labels.
        taken.push_back(std::move(label));
    }
}

}  // namespace zevadev::model
