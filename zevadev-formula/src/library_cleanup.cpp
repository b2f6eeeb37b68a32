// The clean-up functions: clean_text and the calling routines of the workers.

#include "library.hpp"
#include "library_util.hpp"
#include "zevadev/formula/cleanup.hpp"
#include "zevadev/model/text.hpp"

namespace zevadev::formula {
namespace {

// These are dropped without leaving a gap: clean_text turns "a", U+200B, "b" into "ab".
bool is_invisible(char32_t c) {
    return c == 0xAD || c == 0x180E || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) ||
           (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

// Tested only when the caller asks for symbols to be removed. The range U+FE00 to U+FE0F holds
// variation selectors, which must go along with the symbol they style or they would stay behind
// unseen.
bool is_symbol(char32_t c) {
    return (c >= 0x2190 && c <= 0x21FF) || (c >= 0x2300 && c <= 0x23FF) ||
           (c >= 0x2460 && c <= 0x24FF) || (c >= 0x25A0 && c <= 0x27BF) ||
           (c >= 0x2900 && c <= 0x297F) || (c >= 0x2B00 && c <= 0x2BFF) || c == 0x3030 ||
           c == 0x303D || c == 0x3297 || c == 0x3299 || (c >= 0xFE00 && c <= 0xFE0F) ||
           (c >= 0x1F000 && c <= 0x1FAFF) || (c >= 0xE0020 && c <= 0xE007F);
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

// Normalizes the text in one pass. White space is not written when met but remembered in pending,
// so a run shrinks to one space and both ends are trimmed: "  a   b " gives "a b". The result can
// be empty, which the evaluators below turn into null.
std::string clean_text(std::string_view text, bool remove_symbols) {
    std::string out;
    out.reserve(text.size());
    bool pending = false;
    // Every append goes through here, so a remembered space is settled before the next piece.
    // While out is still empty that space is discarded.
    auto keep = [&](std::string_view piece) {
        if (pending && !out.empty()) out += ' ';
        out += piece;
        pending = false;
    };
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t c = model::next_code_point(text, pos);
        if (c >= 0xFB00 && c <= 0xFB04) {
            // Indexed by the distance from 0xFB00, so the order must follow the code points:
            // U+FB03 gives index 3, "ffi".
            static constexpr std::string_view kLigatures[] = {"ff", "fi", "fl", "ffi", "ffl"};
            keep(kLigatures[c - 0xFB00]);
            continue;
        }
        // Full-width forms become ASCII: 0xFF21 - 0xFEE0 = 0x41, which is 'A'.
        if (c >= 0xFF01 && c <= 0xFF5E) c -= 0xFEE0;
        if (c == 0x3000) {
            pending = true;
            continue;
        }
        if (is_invisible(c)) continue;
        if (remove_symbols && is_symbol(c)) continue;
        // Must come before is_control, whose range includes tab and line feed; dropped there, a
        // tab between "a" and "b" would leave "ab".
        if (model::is_white_space(c)) {
            pending = true;
            continue;
        }
        if (is_control(c)) continue;
        std::string piece;
        model::append_utf8(piece, c);
        keep(piece);
    }
    return out;
}

}  // namespace zevadev::formula

namespace zevadev::formula::library {
namespace {

using Worker = std::optional<std::string> (*)(std::string_view);

// Shared path of the one-argument cleaners. Values that are not text are not refused but converted
// by formula_value_text; name only labels the error for a wrong argument count.
EvalResult eval_text_cleaner(std::string_view name, std::span<const FormulaValue> args,
                             Worker worker) {
    if (args.size() != 1) return unknown(name);
    if (args[0].is_null()) return FormulaValue::null();
    auto out = worker(formula_value_text(args[0]));
    // No answer and an empty answer both become null, so a formula sees one kind of blank.
    if (!out || out->empty()) return FormulaValue::null();
    return FormulaValue::text(std::move(*out));
}

// Cleans the text before the test, so padding and invisible characters do not reach it. When
// nothing remains the result is null, not false.
EvalResult eval_email_class(std::string_view name, std::span<const FormulaValue> args,
                            bool (*test)(std::string_view)) {
    if (args.size() != 1) return unknown(name);
    if (args[0].is_null()) return FormulaValue::null();
    const std::string cleaned = clean_text(formula_value_text(args[0]), false);
    if (cleaned.empty()) return FormulaValue::null();
    return FormulaValue::boolean(test(cleaned));
}

}  // namespace

EvalResult eval_clean_text(std::span<const FormulaValue> args) {
    if (args.empty() || args.size() > 2) return unknown("CLEAN_TEXT");
    bool remove = false;
    // A null option counts as false. It is checked before the text, so a non-boolean option is an
    // error even when args[0] is null.
    if (args.size() == 2 && !args[1].is_null()) {
        if (!args[1].is_boolean()) return mismatch("CLEAN_TEXT", "true or false", args[1]);
        remove = args[1].as_boolean();
    }
    if (args[0].is_null()) return FormulaValue::null();
    std::string out = clean_text(formula_value_text(args[0]), remove);
    if (out.empty()) return FormulaValue::null();
    return FormulaValue::text(std::move(out));
}

EvalResult eval_company_name(std::span<const FormulaValue> a) {
    return eval_text_cleaner("COMPANY_NAME", a, company_name);
}
EvalResult eval_person_name(std::span<const FormulaValue> a) {
    return eval_text_cleaner("PERSON_NAME", a, person_name);
}
EvalResult eval_first_name(std::span<const FormulaValue> a) {
    return eval_text_cleaner("FIRST_NAME", a, first_name_of);
}
EvalResult eval_last_name(std::span<const FormulaValue> a) {
    return eval_text_cleaner("LAST_NAME", a, last_name_of);
}
EvalResult eval_domain(std::span<const FormulaValue> a) {
    return eval_text_cleaner("DOMAIN", a, domain_of_url_or_email);
}
EvalResult eval_linkedin_url(std::span<const FormulaValue> a) {
    return eval_text_cleaner("LINKEDIN_URL", a, linkedin_canonical_url);
}
EvalResult eval_is_free_email(std::span<const FormulaValue> a) {
    return eval_email_class("IS_FREE_EMAIL", a, is_free_mail_domain);
}
EvalResult eval_is_role_email(std::span<const FormulaValue> a) {
    return eval_email_class("IS_ROLE_EMAIL", a, is_role_address);
}
EvalResult eval_country(std::span<const FormulaValue> a) {
    return eval_text_cleaner("COUNTRY", a, country_code);
}
EvalResult eval_us_state(std::span<const FormulaValue> a) {
    return eval_text_cleaner("US_STATE", a, us_state_code);
}
EvalResult eval_title_seniority(std::span<const FormulaValue> a) {
    return eval_text_cleaner("TITLE_SENIORITY", a, title_seniority);
}
EvalResult eval_title_department(std::span<const FormulaValue> a) {
    return eval_text_cleaner("TITLE_DEPARTMENT", a, title_department);
}

}  // namespace zevadev::formula::library
