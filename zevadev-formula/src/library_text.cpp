// Text functions.

#include <cmath>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "library.hpp"
#include "cleanup_util.hpp"
#include "library_util.hpp"
#include "support.hpp"
#include "zevadev/model/text.hpp"

namespace zevadev::formula::library {
namespace {

// Evaluates the text functions on the text form of their arguments, counting in code points
// although the strings are UTF-8 bytes. The table of byte offsets built here lets LEFT, RIGHT,
// MID, FIND and SEARCH cut or start at a character boundary. Counts and start positions pass
// through one check that accepts whole numbers in a fixed range. CONCAT and SUBSTITUTE test the
// result size before they build it, so an oversized result becomes an error.
std::vector<std::size_t> char_offsets(std::string_view text) {
    std::vector<std::size_t> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        out.push_back(pos);
        model::next_code_point(text, pos);
    }
    return out;
}

// Turns a byte position back into a character count; the byte must lie on a character boundary.
std::size_t char_count_before(std::string_view text, std::size_t byte) {
    return model::count_code_points(text.substr(0, byte));
}

struct LoweredPair {
    std::string a;
    std::string b;
};

// Lowers both sides in the same way, so CONTAINS and STARTS_WITH ignore case beyond ASCII too.
std::expected<LoweredPair, FormulaEvalError> lowered_text_pair(std::string_view name,
                                                               std::span<const FormulaValue> args) {
    if (args.size() != 2) return unknown(name);
    return LoweredPair{model::unicode_lower(formula_value_text(args[0])),
                       model::unicode_lower(formula_value_text(args[1]))};
}

// The text of a JSON array element as CONTAINS compares it.
std::string element_text(const detail::json::Value& v) {
    // Strings are compared without their JSON quotes. Other elements use their compact JSON, so
    // the number 12 matches the text "12".
    if (v.is_string()) return v.as_string();
    return detail::json::to_compact(v);
}

EvalResult find_impl(std::string_view name, std::span<const FormulaValue> args, bool fold) {
    if (args.size() != 2 && args.size() != 3) return unknown(name);
    std::size_t offset = 0;
    if (args.size() == 3) {
        auto start = whole_chars(name, args[2]);
        if (!start) return std::unexpected(start.error());
        // Positions count from 1, and a start of 0 is treated like 1.
        offset = *start == 0 ? 0 : *start - 1;
    }
    std::string needle = formula_value_text(args[0]);
    std::string hay = formula_value_text(args[1]);
    if (fold) {
        // Lowering can change the byte length, so it has to happen before the offsets are taken.
        needle = model::unicode_lower(needle);
        hay = model::unicode_lower(hay);
    }
    const std::vector<std::size_t> offsets = char_offsets(hay);
    // A start just past the last character is still allowed: FIND("", "abc", 4) gives 4, while a
    // start of 5 gives 0.
    if (offsets.size() < offset) return FormulaValue::number(0);
    if (needle.empty()) return FormulaValue::number(static_cast<double>(offset + 1));
    // When the start lies just past the end there is no table entry for it, so the byte length is
    // used and the search finds nothing.
    const std::size_t from = offset < offsets.size() ? offsets[offset] : hay.size();
    const std::size_t at = hay.find(needle, from);
    if (at == std::string::npos) return FormulaValue::number(0);
    // The hit is a byte position and the answer a character position: in "éb" the b is at byte 2,
    // one character precedes it, and the result is 2.
    return FormulaValue::number(static_cast<double>(char_count_before(hay, at) + 1));
}

}  // namespace

std::expected<std::size_t, FormulaEvalError> whole_chars(std::string_view name,
                                                         const FormulaValue& v) {
    if (v.is_number()) {
        const double d = v.as_number();
        // The range is checked before the cast, so NaN, negative and huge values never reach it.
        // The upper bound also keeps sums such as skip + *count in MID from overflowing.
        if (std::isfinite(d) && d >= 0 && d <= 1'000'000 && std::floor(d) == d)
            return static_cast<std::size_t>(d);
    }
    return mismatch(name, "a whole number of characters", v);
}

std::string unicode_upper(std::string_view text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    // The root locale keeps the result the same on every machine; a Turkish locale, for one, would
    // map i to a dotted capital.
    u.toUpper(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

EvalResult eval_concat(std::span<const FormulaValue> args) {
    std::string out;
    for (const FormulaValue& a : args) {
        // Blank pieces are left out entirely, white space included. If all are blank, the result
        // is empty text, not null.
        if (is_blank_value(a)) continue;
        const std::string piece = formula_value_text(a);
        if (out.size() + piece.size() > kCellTextLimit)
            return std::unexpected(FormulaEvalError::result_too_large(out.size() + piece.size()));
        out += piece;
    }
    return FormulaValue::text(std::move(out));
}

EvalResult eval_contains(std::span<const FormulaValue> args) {
    // For a JSON array the search text must equal a whole element: ["apple"] does not contain
    // "app". JSON that is no array or does not parse is searched as plain text below.
    if (args.size() == 2 && args[0].is_json()) {
        if (auto doc = detail::parse_json(args[0].as_text()); doc && doc->is_array()) {
            const std::string s = model::unicode_lower(formula_value_text(args[1]));
            for (const auto& item : doc->items())
                if (model::unicode_lower(element_text(item)) == s)
                    return FormulaValue::boolean(true);
            return FormulaValue::boolean(false);
        }
    }
    auto pair = lowered_text_pair("CONTAINS", args);
    if (!pair) return std::unexpected(pair.error());
    // An empty search text is found in any text, so the result is then true.
    return FormulaValue::boolean(pair->a.find(pair->b) != std::string::npos);
}

EvalResult eval_starts_with(std::span<const FormulaValue> args) {
    auto pair = lowered_text_pair("STARTS_WITH", args);
    if (!pair) return std::unexpected(pair.error());
    return FormulaValue::boolean(pair->a.starts_with(pair->b));
}

EvalResult eval_lower(std::span<const FormulaValue> args) {
    if (args.size() != 1) return unknown("LOWER");
    // Null stays null instead of turning into text.
    if (args[0].is_null()) return args[0];
    return FormulaValue::text(model::unicode_lower(formula_value_text(args[0])));
}

EvalResult eval_upper(std::span<const FormulaValue> args) {
    if (args.size() != 1) return unknown("UPPER");
    if (args[0].is_null()) return args[0];
    return FormulaValue::text(unicode_upper(formula_value_text(args[0])));
}

EvalResult eval_trim(std::span<const FormulaValue> args) {
    if (args.size() != 1) return unknown("TRIM");
    if (args[0].is_null()) return args[0];
    const std::string t = formula_value_text(args[0]);
    // Only spaces at the two ends go; tabs and inner spaces stay.
    const std::size_t b = t.find_first_not_of(' ');
    // Text made only of spaces must leave here, since substr would throw on a start of npos.
    if (b == std::string::npos) return FormulaValue::text("");
    const std::size_t e = t.find_last_not_of(' ');
    return FormulaValue::text(t.substr(b, e - b + 1));
}

EvalResult eval_len(std::span<const FormulaValue> args) {
    if (args.size() != 1) return unknown("LEN");
    return FormulaValue::number(
        static_cast<double>(model::count_code_points(formula_value_text(args[0]))));
}

EvalResult eval_substitute(std::span<const FormulaValue> args) {
    if (args.size() != 3) return unknown("SUBSTITUTE");
    if (is_blank_value(args[0])) return args[0];
    const std::string t = formula_value_text(args[0]);
    const std::string o = formula_value_text(args[1]);
    // An empty search text would match at the same place forever in the counting loop, so the
    // source is returned unchanged, subject to the size limit.
    if (o.empty()) {
        if (t.size() > kCellTextLimit)
            return std::unexpected(FormulaEvalError::result_too_large(t.size()));
        return FormulaValue::text(t);
    }
    const std::string n = formula_value_text(args[2]);
    // The first pass only counts matches that do not overlap, so the exact result size is known
    // before anything is allocated.
    std::size_t count = 0;
    for (std::size_t at = t.find(o); at != std::string::npos; at = t.find(o, at + o.size()))
        ++count;
    const std::size_t kept = t.size() - count * o.size();
    // With "a-b-c", "-" and "--" there are 2 matches, 3 bytes are kept and the result has 3 + 2 *
    // 2 = 7. If the product would overflow, SIZE_MAX stands in and trips the limit check; testing
    // n.size() first avoids a division by zero.
    const std::size_t projected =
        n.size() != 0 && count > (SIZE_MAX - kept) / n.size() ? SIZE_MAX : kept + count * n.size();
    if (projected > kCellTextLimit)
        return std::unexpected(FormulaEvalError::result_too_large(projected));
    std::string out;
    out.reserve(projected);
    std::size_t pos = 0;
    // Searches the source and continues after each match, so inserted text is never searched again
    // and replacing "a" with "aa" ends.
    for (std::size_t at = t.find(o); at != std::string::npos; at = t.find(o, pos)) {
        out.append(t, pos, at - pos);
        out += n;
        pos = at + o.size();
    }
    out.append(t, pos);
    return FormulaValue::text(std::move(out));
}

EvalResult eval_find(std::span<const FormulaValue> args) { return find_impl("FIND", args, false); }
EvalResult eval_search(std::span<const FormulaValue> args) {
    return find_impl("SEARCH", args, true);
}

EvalResult eval_left(std::span<const FormulaValue> args) {
    if (args.size() != 2) return unknown("LEFT");
    auto count = whole_chars("LEFT", args[1]);
    if (!count) return std::unexpected(count.error());
    const std::string t = formula_value_text(args[0]);
    const std::vector<std::size_t> offs = char_offsets(t);
    // Asking for the full length or more returns the whole text, and guarantees that offs[*count]
    // exists below.
    if (*count >= offs.size()) return FormulaValue::text(t);
    return FormulaValue::text(t.substr(0, offs[*count]));
}

EvalResult eval_right(std::span<const FormulaValue> args) {
    if (args.size() != 2) return unknown("RIGHT");
    auto count = whole_chars("RIGHT", args[1]);
    if (!count) return std::unexpected(count.error());
    const std::string t = formula_value_text(args[0]);
    const std::vector<std::size_t> offs = char_offsets(t);
    if (*count >= offs.size()) return FormulaValue::text(t);
    // Zero has to be handled here, because the index below would otherwise be one past the end of
    // the table.
    if (*count == 0) return FormulaValue::text("");
    // Counts back from the end: for "abcd" and 2 the cut is at offs[2], which leaves "cd".
    return FormulaValue::text(t.substr(offs[offs.size() - *count]));
}

EvalResult eval_mid(std::span<const FormulaValue> args) {
    if (args.size() != 3) return unknown("MID");
    auto start = whole_chars("MID", args[1]);
    if (!start) return std::unexpected(start.error());
    auto count = whole_chars("MID", args[2]);
    if (!count) return std::unexpected(count.error());
    const std::string t = formula_value_text(args[0]);
    const std::vector<std::size_t> offs = char_offsets(t);
    const std::size_t skip = *start == 0 ? 0 : *start - 1;
    // A start past the end gives empty text, not an error, and keeps offs[skip] in range.
    if (skip >= offs.size() || *count == 0) return FormulaValue::text("");
    const std::size_t from = offs[skip];
    // MID("hello", 2, 3) skips 1 character and ends at offs[4], giving "ell". A count that reaches
    // past the end is cut to the end of the text.
    const std::size_t to = skip + *count >= offs.size() ? t.size() : offs[skip + *count];
    return FormulaValue::text(t.substr(from, to - from));
}

}  // namespace zevadev::formula::library

namespace zevadev::formula::detail {

// Gives the detail namespace the same upper-casing that UPPER uses, so the two cannot drift apart.
std::string upper_text(std::string_view text) { return library::unicode_upper(text); }

}  // namespace zevadev::formula::detail
