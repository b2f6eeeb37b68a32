// Person names: the words of a cleaned name in name case, and its first and last names.

#include <algorithm>
#include <array>
#include <span>

#include "zevadev/formula/cleanup.hpp"
#include "cleanup_util.hpp"
#include "zevadev/model/text.hpp"

namespace zevadev::formula {
namespace {

// Compared after removing punctuation and folding case, so "Dr." matches "dr".
constexpr std::array<std::string_view, 8> kHonorifics = {"dr",  "mr",  "ms",   "mx",
                                                         "mrs", "sir", "miss", "prof"};
constexpr std::array<std::string_view, 13> kPronouns = {
    "he", "ze", "xe", "she", "her", "him", "his", "zir", "xem", "hers", "they", "them", "theirs"};
// Applied only to words without a small letter, so "MA" is dropped as a credential while "Ma"
// stays as a name. Entries have no punctuation, as it is removed before the comparison.
constexpr std::array<std::string_view, 47> kCapitalCredentials = {
    "ACC", "BA",  "BS",  "BSC", "CCIE", "CEH",  "CFA", "CFP", "CHFC",   "CISA",    "CISM", "CISSP",
    "CLU", "CMA", "CPA", "CPC", "CSM",  "CSPO", "DDS", "DMD", "DVM",    "EDD",     "ESQ",  "FRM",
    "JD",  "LLB", "LLM", "MA",  "MBA",  "MD",   "MED", "MFA", "MPA",    "MPH",     "MS",   "MSC",
    "MSW", "NP",  "PE",  "PHD", "PHR",  "PMP",  "PSM", "RN",  "SHRMCP", "SHRMSCP", "SPHR"};
// Credentials that are also recognised when they contain small letters, as in "PhD" or "Esq.". The
// list is short because such spellings can look like names.
constexpr std::array<std::string_view, 6> kMixedCredentials = {"phd", "esq", "msc",
                                                               "bsc", "mba", "cpa"};
constexpr std::array<std::string_view, 5> kGenerational = {"jr", "sr", "ii", "iii", "iv"};
// Used twice: person_name_words writes these in lower case after the first word, and last_name_of
// joins them to the surname that follows.
constexpr std::array<std::string_view, 16> kParticles = {"de",  "da",    "di",  "du",  "la",  "le",
                                                         "al",  "della", "van", "von", "der", "den",
                                                         "del", "ter",   "ten", "bin"};
// Names that begin with "mac" but take no second capital. Entries are whole lower-case pieces.
constexpr std::array<std::string_view, 9> kMacExceptions = {
    "macedo", "machin", "macias", "maciel", "mackey", "mackie", "macario", "machado", "macklin"};

// The comparison is exact, so callers fold the word to the case of the list first.
template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

bool has_lower(std::string_view s) {
    for (std::size_t i = 0; i < s.size();)
        if (model::is_lowercase(model::next_code_point(s, i))) return true;
    return false;
}
bool has_upper(std::string_view s) {
    for (std::size_t i = 0; i < s.size();)
        if (model::is_uppercase(model::next_code_point(s, i))) return true;
    return false;
}

// Splits into code points so that the name rules can count and cut by character without breaking a
// multi-byte letter.
std::vector<char32_t> chars(std::string_view s) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < s.size();) out.push_back(model::next_code_point(s, i));
    return out;
}

std::string utf8(std::span<const char32_t> cs) {
    std::string out;
    for (char32_t c : cs) model::append_utf8(out, c);
    return out;
}

std::string capitalize_first(std::string_view piece) {
    const std::vector<char32_t> cs = chars(piece);
    if (cs.empty()) return {};
    std::string first;
    model::append_utf8(first, cs[0]);
    return detail::upper_text(first) + model::unicode_lower(utf8(std::span(cs).subspan(1)));
}

// Applies the Mc and Mac rules to one piece of a name: "mcdonald" gives "McDonald" and "MACDONALD"
// gives "MacDonald". Mac needs at least six characters, so "Mack" and "Macey" stay as they are,
// and listed exceptions such as "Mackey" do too.
std::string name_case_piece(std::string_view piece) {
    if (piece.empty()) return {};
    const std::string p = capitalize_first(piece);
    const std::string l = model::unicode_lower(p);
    const std::vector<char32_t> pc = chars(p);
    if (l.starts_with("mc") && pc.size() >= 3)
        return utf8(std::span(pc).first(2)) + capitalize_first(utf8(std::span(pc).subspan(2)));
    if (l.starts_with("mac") && pc.size() >= 6 && !listed(kMacExceptions, l))
        return utf8(std::span(pc).first(3)) + capitalize_first(utf8(std::span(pc).subspan(3)));
    return p;
}

// Keeps empty pieces, so joining them again with the separator restores doubled or outer
// separators.
std::vector<std::string> split_keep_empty(std::string_view s, char sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = s.find(sep, start);
        out.emplace_back(
            s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return out;
        start = at + 1;
    }
}

// Splits at hyphens and then at apostrophes, so each piece gets its own capital: "o'neil-smith"
// gives "O'Neil-Smith".
std::string name_case_hyphen_part(std::string_view word) {
    std::string out;
    bool first_part = true;
    for (const std::string& part : split_keep_empty(word, '-')) {
        if (!first_part) out += '-';
        first_part = false;
        bool first_piece = true;
        for (const std::string& piece : split_keep_empty(part, '\'')) {
            if (!first_piece) out += '\'';
            first_piece = false;
            out += name_case_piece(piece);
        }
    }
    return out;
}

// False for pronouns, credentials and generational suffixes. The caller does not ask about the
// first word of a name.
bool kept_word(std::string_view word) {
    if (word.find('/') != std::string_view::npos) {
        bool all = true;
        // Every piece must be a pronoun: "she/her" is dropped, while a word with one other piece,
        // even an empty one, goes on to the tests below.
        for (const std::string& piece : split_keep_empty(word, '/'))
            all = all && listed(kPronouns, model::unicode_lower(piece));
        if (all) return false;
    }
    const std::string alnum = detail::alphanumeric_only(word);
    // Judged on letters and digits alone, so "M.B.A." is compared as "MBA".
    if (!alnum.empty() && !has_lower(alnum) && listed(kCapitalCredentials, alnum)) return false;
    if (has_lower(alnum) && listed(kMixedCredentials, model::unicode_lower(alnum))) return false;
    if (listed(kGenerational, model::unicode_lower(alnum))) return false;
    return true;
}

}  // namespace

namespace detail {

std::string alphanumeric_only(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        const char32_t c = model::next_code_point(s, i);
        if (model::is_alphabetic(c) || model::is_numeric(c)) model::append_utf8(out, c);
    }
    return out;
}

}  // namespace detail

// Turns free text into the words of a name, and the three functions below build on it. Brackets go
// first, then everything after a separator, then a title, credentials and suffixes; case is fixed
// last because the credential tests depend on the case as typed.
std::vector<std::string> person_name_words(std::string_view text) {
    const std::string cleaned = clean_text(text, true);
    std::string unbracketed;
    int depth = 0;
    for (std::size_t i = 0; i < cleaned.size();) {
        const std::size_t start = i;
        const char32_t c = model::next_code_point(cleaned, i);
        if (c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if (c == ')' || c == ']' || c == '}') {
            // A closing bracket becomes a space so that "Ann(Annie)Lee" gives two words and not
            // one. Bracket kinds are not paired, and text after a bracket that is never closed is
            // dropped.
            unbracketed += ' ';
            // The test stops a stray closing bracket from taking depth below zero, which would
            // drop the rest of the name.
            if (depth > 0) --depth;
        } else if (depth == 0) {
            unbracketed.append(cleaned, start, i - start);
        }
    }
    static constexpr std::string_view kSeparators[] = {
        ",", "|", " - ", " \xE2\x80\x93 ", " \xE2\x80\x94 ", " \xE2\x80\xA2 "};
    std::size_t cut = unbracketed.size();
    // A separator that is absent gives npos, the largest value, so min ignores it and the earliest
    // one found wins. Hyphens count only with spaces around them, which keeps double-barrelled
    // names whole.
    for (std::string_view sep : kSeparators) cut = std::min(cut, unbracketed.find(sep));
    const std::string_view head = std::string_view(unbracketed).substr(0, cut);
    std::vector<std::string> words;
    for (std::size_t i = 0; i < head.size();) {
        while (i < head.size() && head[i] == ' ') ++i;
        std::size_t j = i;
        while (j < head.size() && head[j] != ' ') ++j;
        if (j > i) words.emplace_back(head.substr(i, j - i));
        i = j;
    }
    // A title goes only when another word follows it, and at most one is removed.
    if (words.size() >= 2 &&
        listed(kHonorifics, model::unicode_lower(detail::alphanumeric_only(words[0]))))
        words.erase(words.begin());
    std::vector<std::string> kept;
    // The first word is kept whatever it looks like, so a name that begins with a listed
    // credential is not emptied.
    for (std::size_t i = 0; i < words.size(); ++i)
        if (i == 0 || kept_word(words[i])) kept.push_back(words[i]);
    for (std::size_t i = 0; i < kept.size(); ++i) {
        std::string& w = kept[i];
        // A word with both cases is taken as typed on purpose and left alone; only all-lower and
        // all-capital words are recased.
        if (has_lower(w) && has_upper(w)) continue;
        const std::string lower = model::unicode_lower(w);
        // Not applied to the first word, where "van" is treated as a given name and becomes "Van".
        if (i > 0 && listed(kParticles, lower)) {
            w = lower;
            continue;
        }
        w = name_case_hyphen_part(w);
    }
    return kept;
}

std::optional<std::string> person_name(std::string_view text) {
    const auto words = person_name_words(text);
    if (words.empty()) return std::nullopt;
    std::string out;
    for (const std::string& w : words) {
        if (!out.empty()) out += ' ';
        out += w;
    }
    return out;
}

// The vector is not const so that the first word can be moved out of it.
std::optional<std::string> first_name_of(std::string_view text) {
    auto words = person_name_words(text);
    if (words.empty()) return std::nullopt;
    return std::move(words.front());
}

// A single word counts as a first name only, so it gives nullopt here.
std::optional<std::string> last_name_of(std::string_view text) {
    const auto words = person_name_words(text);
    if (words.size() < 2) return std::nullopt;
    // Starts at the last word and moves back over particles, stopping at index 1 so that the first
    // name stays out. "ana van der berg" has the words Ana, van, der, Berg; start goes from 3 to 1
    // and the result is "van der Berg".
    std::size_t start = words.size() - 1;
    while (start > 1 && listed(kParticles, words[start - 1])) --start;
    std::string out;
    for (std::size_t i = start; i < words.size(); ++i) {
        if (!out.empty()) out += ' ';
        out += words[i];
    }
    return out;
}

}  // namespace zevadev::formula
