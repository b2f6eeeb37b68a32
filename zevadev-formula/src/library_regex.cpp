// Regular-expression functions over RE2 (linear time, no recursion on long texts).

#include <memory>

#include <re2/re2.h>

#include "library.hpp"
#include "library_util.hpp"

namespace zevadev::formula::library {
namespace {

// Evaluates regular-expression matching, extraction and replacement on the text form of the
// arguments. All three functions compile the pattern through one helper, which turns an overlong
// or invalid pattern into a mismatch error. Replacement then walks the text match by match, copies
// what lies between matches, expands group references and stops with an error before the output
// passes the cell text limit. The limit here is in bytes, so a pattern with non-ASCII letters
// reaches it with fewer characters.
constexpr std::size_t kMaxPatternBytes = 256;

std::expected<std::unique_ptr<re2::RE2>, FormulaEvalError> compile_formula_regex(
    std::string_view name, const FormulaValue& pattern_value) {
    const std::string pattern = formula_value_text(pattern_value);
    if (pattern.size() > kMaxPatternBytes)
        return mismatch(name, "a pattern of at most 256 bytes", pattern_value);
    re2::RE2::Options options;
    // RE2 would otherwise log each bad pattern; here the caller gets the problem as an error value
    // instead.
    options.set_log_errors(false);
    auto re = std::make_unique<re2::RE2>(pattern, options);
    // RE2 does not throw on a bad pattern, so ok() has to be tested before the object is used.
    if (!re->ok()) return mismatch(name, "a valid regular expression", pattern_value);
    return re;
}

// A group reference: a decimal number (optional "+") or a group name.
int group_index(const re2::RE2& re, std::string_view ref) {
    std::string_view digits = ref;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    bool numeric = !digits.empty();
    for (const char c : digits) numeric = numeric && c >= '0' && c <= '9';
    if (numeric) {
        // More than six digits are refused before std::stoi, which throws when the number does not
        // fit an int. The -1 stands for no such group.
        if (digits.size() > 6) return -1;
        return std::stoi(std::string(digits));
    }
    const auto& names = re.NamedCapturingGroups();
    // The lookup uses the reference as written, with a leading "+" still in place.
    const auto it = names.find(std::string(ref));
    return it == names.end() ? -1 : it->second;
}

bool is_ref_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

EvalResult eval_regex_match(std::span<const FormulaValue> args) {
    if (args.size() != 2) return unknown("REGEX_MATCH");
    auto re = compile_formula_regex("REGEX_MATCH", args[1]);
    if (!re) return std::unexpected(re.error());
    // PartialMatch accepts a match anywhere in the text; a pattern needs its own anchors to cover
    // all of it.
    return FormulaValue::boolean(re2::RE2::PartialMatch(formula_value_text(args[0]), **re));
}

EvalResult eval_regex_extract(std::span<const FormulaValue> args) {
    if (args.size() != 2) return unknown("REGEX_EXTRACT");
    auto re = compile_formula_regex("REGEX_EXTRACT", args[1]);
    if (!re) return std::unexpected(re.error());
    const std::string text = formula_value_text(args[0]);
    // The match is a view into text, so text has to be a named local and the result is copied out
    // before returning.
    re2::StringPiece match;
    // No match gives null, while a match of zero length gives empty text.
    if (!(*re)->Match(text, 0, text.size(), re2::RE2::UNANCHORED, &match, 1))
        return FormulaValue::null();
    return FormulaValue::text(std::string(match.data(), match.size()));
}

EvalResult eval_regex_replace(std::span<const FormulaValue> args) {
    if (args.size() != 3) return unknown("REGEX_REPLACE");
    if (is_blank_value(args[0])) return FormulaValue::null();
    const std::string replacement = formula_value_text(args[2]);
    const std::string text = formula_value_text(args[0]);
    auto compiled = compile_formula_regex("REGEX_REPLACE", args[1]);
    if (!compiled) return std::unexpected(compiled.error());
    const re2::RE2& re = **compiled;
    const int groups = re.NumberOfCapturingGroups();
    // Slot 0 holds the whole match and the slots after it hold the groups, hence the extra one.
    std::vector<re2::StringPiece> caps(static_cast<std::size_t>(groups) + 1);
    std::string out;
    out.reserve(std::min(text.size(), kCellTextLimit));
    // Checks the size before copying, so out never exceeds the limit. On false the caller reports
    // the size that would have been reached.
    auto append = [&](std::string_view piece) -> bool {
        if (out.size() + piece.size() > kCellTextLimit) return false;
        out.append(piece);
        return true;
    };
    auto too_large = [&](std::size_t extra) {
        return std::unexpected(FormulaEvalError::result_too_large(out.size() + extra));
    };
    // pos marks the end of the text already handled, and search marks where the next match may
    // begin. They differ only after an empty match.
    std::size_t pos = 0;
    std::size_t search = 0;
    // The whole text is passed with an offset instead of a substring, so ^ and \b still see what
    // stands before search.
    while (search <= text.size() &&
           re.Match(text, search, text.size(), re2::RE2::UNANCHORED, caps.data(), groups + 1)) {
        const std::size_t start = static_cast<std::size_t>(caps[0].data() - text.data());
        const std::size_t end = start + caps[0].size();
        const std::string_view before(text.data() + pos, start - pos);
        if (!append(before)) return too_large(before.size());
        for (std::size_t i = 0; i < replacement.size(); ++i) {
            const char c = replacement[i];
            // By default the character stands for itself, so a "$" that starts no reference is
            // copied literally, as is one in "${" without a closing brace.
            std::string_view piece(&replacement[i], 1);
            if (c == '$' && i + 1 < replacement.size()) {
                const char n = replacement[i + 1];
                std::optional<std::string_view> ref;
                std::size_t consumed = 0;
                if (n == '$') {
                    piece = "$";
                    consumed = 1;
                } else if (n == '{') {
                    const std::size_t close = replacement.find('}', i + 2);
                    if (close != std::string::npos) {
                        ref = std::string_view(replacement).substr(i + 2, close - i - 2);
                        // Counts the characters after the "$": for "${12}" at index 0 the brace is
                        // at 4, so 4 are skipped and the loop's own step moves past the end.
                        consumed = close - i;
                    }
                } else if (is_ref_char(n)) {
                    // The name takes as many characters as it can, so "$1a" refers to a group
                    // "1a"; "${1}a" is needed for group 1 followed by an a.
                    std::size_t j = i + 1;
                    while (j < replacement.size() && is_ref_char(replacement[j])) ++j;
                    ref = std::string_view(replacement).substr(i + 1, j - i - 1);
                    consumed = j - i - 1;
                }
                // An unknown group, or one that took no part in the match, is replaced by nothing.
                if (ref) {
                    const int g = group_index(re, *ref);
                    piece =
                        g >= 0 && g <= groups && caps[static_cast<std::size_t>(g)].data() != nullptr
                            ? std::string_view(caps[static_cast<std::size_t>(g)].data(),
                                               caps[static_cast<std::size_t>(g)].size())
                            : std::string_view();
                }
                i += consumed;
            }
            if (!append(piece)) return too_large(piece.size());
        }
        pos = end;
        // pos stays at the match, so the character stepped over is still copied later. Replacing
        // x* with "-" in "ab" gives "-a-b-".
        if (end == start) {
            // An empty match: step past one character so the scan moves on.
            if (end >= text.size()) {
                search = text.size() + 1;
                break;
            }
            std::size_t next = end + 1;
            // Skips UTF-8 continuation bytes, so the next search never begins inside a character.
            while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80)
                ++next;
            search = next;
        } else {
            search = end;
        }
    }
    const std::string_view rest(text.data() + pos, text.size() - pos);
    if (!append(rest)) return too_large(rest.size());
    return FormulaValue::text(std::move(out));
}

}  // namespace zevadev::formula::library
