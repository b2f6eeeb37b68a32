/*
 * Prepares cell texts, column descriptions and file names for an export. The functions do not call
 * one another: enrichment_cell_export_text picks what to show from stored JSON,
 * neutralize_formula_text stops a text from starting like a spreadsheet formula, and
 * push_csv_field adds the quotes. A caller that wants all three effects has to apply them in that
 * order, because the apostrophe belongs inside the quotes.
 */
#include "zevadev/query/export_text.hpp"

#include <array>
#include <cctype>

#include "zevadev/formula/value.hpp"
#include "zevadev/model/cell_value.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::query {
namespace {

namespace json = platform::json;

// Covers direction marks, embeddings, overrides and isolates, the zero width space and the byte
// order mark. The joiners U+200C and U+200D are not listed and stay in the text, as they affect
// how some scripts are shaped.
bool is_invisible(char32_t c) {
    return c == 0x061C || c == 0x200B || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// A signed number or a phone number such as +1 (555) 123-4567.
bool looks_numeric(std::string_view c) {
    std::string_view b = c;
    if (!b.empty() && (b.front() == '-' || b.front() == '+')) b.remove_prefix(1);
    std::size_t l = 0;
    bool digit = false;
    while (l < b.size() && (is_digit(b[l]) || b[l] == '.')) digit |= is_digit(b[l++]);
    // A sign or dots alone, as in "-" or "+.", do not make a number.
    if (!digit) return false;
    const std::string_view r = b.substr(l);
    if (r.empty()) return true;
    // What follows the first run of digits must start with a space, so "-1+2" is not numeric while
    // "-12.5" has already passed with nothing left over.
    if (r.front() != ' ') return false;
    for (char ch : r)
        if (!is_digit(ch) && ch != ' ' && ch != '(' && ch != ')' && ch != '.' && ch != '-')
            return false;
    // Every dash must join two digits.
    for (std::size_t i = 0; i < r.size(); ++i) {
        if (r[i] != '-') continue;
        const char before = i > 0 ? r[i - 1] : (l > 0 ? b[l - 1] : '\0');
        // In "+1 (555) 123-4567" the dash stands between 3 and 4 and passes; in "-1 -2" the second
        // dash follows a space and fails.
        if (!is_digit(before) || i + 1 >= r.size() || !is_digit(r[i + 1])) return false;
    }
    return true;
}

// Looks at the first code point only. The last four values are the full-width forms of =, +, - and
// @.
bool starts_dangerous(std::string_view c) {
    if (c.empty()) return false;
    std::size_t pos = 0;
    const char32_t first = model::next_code_point(c, pos);
    return first == '=' || first == '+' || first == '-' || first == '@' || first == '\t' ||
           first == '\r' || first == 0xFF1D || first == 0xFF0B || first == 0xFF0D ||
           first == 0xFF20;
}

bool is_problem_class(std::string_view s) {
    if (s.empty() || s.size() > 64) return false;
    for (char ch : s)
        if (!(is_digit(ch) || (ch >= 'a' && ch <= 'z') || ch == '_')) return false;
    return true;
}

}  // namespace

// With raw set the text is returned untouched, invisible characters included. Otherwise "=1+1"
// becomes "'=1+1", "-5" stays as it is because it is a number, and "-5+A1" gets the apostrophe.
std::string neutralize_formula_text(std::string_view text, bool raw) {
    if (raw) return std::string(text);
    std::string c;
    c.reserve(text.size() + 1);
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        const char32_t cp = model::next_code_point(text, pos);
        // Invisible characters go before the first character is tested; otherwise a zero width
        // space in front of "=" would hide it from starts_dangerous.
        if (!is_invisible(cp)) c.append(text.substr(start, pos - start));
    }
    if (looks_numeric(c) || !starts_dangerous(c)) return c;
    return "'" + c;
}

// Quoting each field means commas and line breaks need no special case; a"b is written as "a""b".
// Separators are left to the caller.
void push_csv_field(std::string& out, std::string_view text) {
    out.push_back('"');
    for (char ch : text) {
        if (ch == '"') out.push_back('"');
        out.push_back(ch);
    }
    out.push_back('"');
}

// Tries an error label, then a display label, then an HTTP status, and falls back to the stored
// text when none of them has the expected shape.
std::string enrichment_cell_export_text(std::string_view stored) {
    auto doc = json::parse(stored);
    if (!doc || !doc->is_object()) return std::string(stored);
    if (const json::Value* error = doc->find("_zevadev_error")) {
        const json::Value* cls = error->find("class");
        const json::Value* label = error->find("label");
        const json::Value* message = error->find("message");
        // An error object that misses one of these conditions is not exported as an error; control
        // goes on to the display label and the status.
        if (error->is_object() && cls && cls->is_string() && is_problem_class(cls->as_string()) &&
            label && label->is_string() && model::count_code_points(label->as_string()) <= 40 &&
            message && message->is_string() &&
            model::count_code_points(message->as_string()) <= 200)
            return label->as_string();
    } else if (formula::is_enrichment_error_value(model::CellValue::json(std::string(stored)))) {
        return {};  // a skipped row exports as an empty cell
    }
    if (const json::Value* display = doc->find("_zevadev_display");
        display && display->is_object()) {
        const json::Value* label = display->find("label");
        // A label of nothing but white space would export as a blank cell, so it is passed over.
        if (label && label->is_string() && !model::trim_white_space(label->as_string()).empty() &&
            model::count_code_points(label->as_string()) <= 120)
            return label->as_string();
    }
    if (const json::Value* status = doc->find("http_status"); status && status->is_number()) {
        std::string_view digits = status->number_text();
        if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
        bool plain = !digits.empty();
        for (char ch : digits) plain = plain && is_digit(ch);
        // Only whole numbers in plain digits count: 200 is exported, while 2e2, 200.5 or -1 fall
        // through to the stored text. The loop keeps the last digit, so "0" survives.
        if (plain) {
            while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
            return std::string(digits);
        }
    }
    return std::string(stored);
}

// Kinds without a case of their own, such as URLs and selects, are described as text. A formula is
// reported as a formula, whatever type it results in.
ColumnDescriptor column_descriptor(const model::Field& field) {
    using K = model::FieldType::Kind;
    ColumnValueKind kind = ColumnValueKind::Text;
    switch (field.field_type.kind()) {
        case K::Number: kind = ColumnValueKind::Number; break;
        case K::Boolean: kind = ColumnValueKind::Boolean; break;
        case K::Date: kind = ColumnValueKind::Date; break;
        case K::Json: kind = ColumnValueKind::Json; break;
        case K::Formula: kind = ColumnValueKind::Formula; break;
        case K::Enrichment: kind = ColumnValueKind::Enrichment; break;
        default: break;
    }
    return {field.id, field.key, field.label, kind};
}

std::string export_file_name(std::string_view table_name, bool json_export) {
    std::string name;
    std::size_t pos = 0;
    while (pos < table_name.size()) {
        const std::size_t start = pos;
        const char32_t cp = model::next_code_point(table_name, pos);
        // The range test comes first because std::isalnum is defined only for unsigned char values
        // and EOF. A character outside the set becomes one underscore however many bytes it has.
        const bool keep = cp < 0x80 && (std::isalnum(static_cast<int>(cp)) || cp == '-' ||
                                        cp == '.' || cp == '_');
        if (keep)
            name.append(table_name.substr(start, pos - start));
        else
            name.push_back('_');
    }
    // Underscores are trimmed at both ends; a name that is empty or nothing else becomes "table".
    const auto first = name.find_first_not_of('_');
    if (first == std::string::npos) {
        name = "table";
    } else {
        name = name.substr(first, name.find_last_not_of('_') - first + 1);
    }
    const std::string ext = json_export ? "json" : "csv";
    const std::size_t dot = name.find('.');
    // Windows reserves device names whatever extension follows, so the part before the first dot
    // decides.
    const std::string stem = name.substr(0, dot);
    const std::string folded = model::ascii_lower(stem);
    static constexpr std::array<std::string_view, 4> kDevices = {"con", "prn", "aux", "nul"};
    bool device = false;
    for (auto d : kDevices) device = device || folded == d;
    if (folded.size() == 4 && (folded.starts_with("com") || folded.starts_with("lpt")) &&
        folded[3] >= '1' && folded[3] <= '9')
        device = true;
    // The underscore goes between stem and rest: "aux.v2" becomes "aux_.v2.csv".
    if (device) return stem + "_" + (dot == std::string::npos ? "" : name.substr(dot)) + "." + ext;
    return name + "." + ext;
}

}  // namespace zevadev::query
