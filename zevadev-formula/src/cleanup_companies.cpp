// Company names and job titles.

#include <algorithm>
#include <array>

#include "cleanup_util.hpp"
#include "zevadev/formula/cleanup.hpp"
#include "zevadev/model/text.hpp"

namespace zevadev::formula {
namespace {

// Entries are in the form legal_suffix_at_end builds: lower case, without commas, dots or slashes,
// and with one space between words. An entry may have at most three words, the longest run
// company_name tries.
constexpr std::array<std::string_view, 56> kLegalSuffixes = {
    "ab",      "ag",      "aps",         "as",           "asa",   "bhd",   "bv",      "co",
    "company", "corp",    "corporation", "cv",           "de cv", "de rl", "eirl",    "eurl",
    "ev",      "gmbh",    "inc",         "incorporated", "kft",   "kg",    "kk",      "lda",
    "llc",     "llp",     "lllp",        "lp",           "ltd",   "ltda",  "limited", "nv",
    "ohg",     "oy",      "oyj",         "pc",           "plc",   "pllc",  "pte",     "pty",
    "pvt",     "sa",      "sab",         "sarl",         "sas",   "sasu",  "se",      "sl",
    "slu",     "sp z oo", "spa",         "srl",          "sro",   "ug",    "vof",     "zrt"};

// next_code_point moves i forward, so the loop has no step of its own.
bool has_property(std::string_view s, bool (*property)(char32_t) noexcept) {
    for (std::size_t i = 0; i < s.size();)
        if (property(model::next_code_point(s, i))) return true;
    return false;
}

// Counts characters, not bytes. Setting bit 0x20 folds an ASCII capital onto its small letter, and
// the test below 0x80 keeps that trick away from other characters. Digits and punctuation do not
// count.
std::size_t letter_count(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size();) {
        const char32_t c = model::next_code_point(s, i);
        n += (c < 0x80 && ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) || model::is_alphabetic(c);
    }
    return n;
}

// Tells whether the last k words together form a listed suffix.
bool legal_suffix_at_end(const std::vector<std::string>& words, std::size_t k) {
    // Refusing k equal to the word count leaves at least one word, so a name that is just
    // "Limited" survives. It also keeps the subtraction below from wrapping.
    if (k >= words.size()) return false;
    std::string joined;
    for (std::size_t i = words.size() - k; i < words.size(); ++i) {
        std::string w;
        // Punctuation inside the words is dropped, so "Sp. z o.o." with k = 3 becomes "sp z oo"
        // and "A/S" becomes "as".
        for (const char c : words[i])
            if (c != ',' && c != '.' && c != '/') w += c;
        if (!joined.empty()) joined += ' ';
        joined += model::unicode_lower(w);
    }
    return std::find(kLegalSuffixes.begin(), kLegalSuffixes.end(), joined) != kLegalSuffixes.end();
}

// Each part between hyphens gets a capital and the rest in lower case: "NORTH-WEST" gives
// "North-West". Empty parts are kept, so doubled or outer hyphens come through unchanged.
std::string title_case_hyphens(std::string_view word) {
    std::string out;
    std::size_t start = 0;
    while (true) {
        const std::size_t dash = word.find('-', start);
        const std::string_view part = word.substr(
            start, dash == std::string_view::npos ? std::string_view::npos : dash - start);
        std::size_t i = 0;
        if (!part.empty()) {
            const char32_t first = model::next_code_point(part, i);
            std::string head;
            model::append_utf8(head, first);
            out += detail::upper_text(head) + model::unicode_lower(part.substr(i));
        }
        if (dash == std::string_view::npos) return out;
        out += '-';
        start = dash + 1;
    }
}

// ----- job titles --------------------------------------------------------------------------

std::vector<std::string> title_words(std::string_view title) {
    // Case is folded here, which is why the phrase lists below must be written in lower case.
    const std::string lowered = model::unicode_lower(clean_text(title, true));
    std::vector<std::string> words;
    std::string run;
    for (std::size_t i = 0; i < lowered.size();) {
        const char32_t c = model::next_code_point(lowered, i);
        // Everything but letters and digits ends a word, so "Co-Founder" gives "co" and "founder",
        // and "VP/Sales" gives "vp" and "sales".
        if (model::is_alphabetic(c) || model::is_numeric(c) || (c >= '0' && c <= '9')) {
            model::append_utf8(run, c);
        } else if (!run.empty()) {
            words.push_back(std::move(run));
            // A moved-from string has no guaranteed content, so it is cleared before the next word
            // is collected.
            run.clear();
        }
    }
    if (!run.empty()) words.push_back(std::move(run));
    return words;
}

// Compares whole words in sequence, not parts of words: "it" is not found in "recruiter", nor "vp"
// in "svp". A phrase of several words must appear in the title side by side and in order.
bool words_contain_phrase(const std::vector<std::string>& words,
                          std::initializer_list<std::string_view> phrases) {
    for (std::string_view phrase : phrases) {
        std::vector<std::string_view> parts;
        std::size_t start = 0;
        while (true) {
            const std::size_t sp = phrase.find(' ', start);
            parts.push_back(phrase.substr(
                start, sp == std::string_view::npos ? std::string_view::npos : sp - start));
            if (sp == std::string_view::npos) break;
            start = sp + 1;
        }
        if (parts.size() > words.size()) continue;
        for (std::size_t at = 0; at + parts.size() <= words.size(); ++at)
            if (std::equal(parts.begin(), parts.end(),
                           words.begin() + static_cast<std::ptrdiff_t>(at)))
                return true;
    }
    return false;
}

}  // namespace

// Cleans a company name in four steps: drop a leading "the", strip trailing punctuation and legal
// suffixes, then fix the case of names typed in one case. The result is nullopt when nothing is
// left, as with a name made only of punctuation.
std::optional<std::string> company_name(std::string_view text) {
    const std::string cleaned = clean_text(text, true);
    // Both flags are read before the suffix is removed, so its case counts. "acme Inc" has a
    // capital and a small letter, is taken as deliberately cased, and gives "acme".
    const bool no_lower = !has_property(cleaned, model::is_lowercase);
    const bool no_upper = !has_property(cleaned, model::is_uppercase);
    std::vector<std::string> words;
    for (std::size_t start = 0; start < cleaned.size();) {
        const std::size_t sp = cleaned.find(' ', start);
        words.emplace_back(
            cleaned.substr(start, sp == std::string::npos ? std::string::npos : sp - start));
        if (sp == std::string::npos) break;
        start = sp + 1;
    }
    // Dropped only when another word follows, so a company called just "The" keeps its name.
    if (words.size() >= 2 && model::ascii_iequals(words.front(), "the")) words.erase(words.begin());
    // Repeats because suffixes can be stacked. "Blue Harbor Co., Ltd." loses "Ltd", then the comma
    // and dot after "Co", then "Co", and ends as "Blue Harbor". Each round removes a word or
    // leaves the loop, so it always ends.
    while (!words.empty()) {
        std::string& last = words.back();
        while (!last.empty() &&
               std::string_view(" &,-.:;|").find(last.back()) != std::string_view::npos)
            last.pop_back();
        if (last.empty()) {
            words.pop_back();
            continue;
        }
        bool stripped = false;
        // The longest run is tried first. With "de C.V." at the end, trying one word first would
        // take "cv" and leave "de" behind in the name.
        for (std::size_t k = 3; k >= 1 && !stripped; --k)
            if (legal_suffix_at_end(words, k)) {
                words.resize(words.size() - k);
                stripped = true;
            }
        if (!stripped) break;
    }
    std::string out;
    for (const std::string& w : words) {
        if (!out.empty()) out += ' ';
        // In an all-capitals name, words under four letters stay as they are because they may be
        // abbreviations: "ABC FOODS" gives "ABC Foods". In an all-lower-case name every word is
        // recased, and mixed-case names are left alone.
        out += no_upper || (no_lower && letter_count(w) >= 4) ? title_case_hyphens(w) : w;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

// The first matching rule wins, so the order of the tests is part of the result: "Founder & CEO"
// is Founder. A title with words but no match is "IC"; only a title without words gives nullopt.
std::optional<std::string> title_seniority(std::string_view text) {
    const auto w = title_words(text);
    if (w.empty()) return std::nullopt;
    // Must stay first, or "Assistant to the CEO" would be ranked by the person assisted.
    if (words_contain_phrase(w, {"assistant to", "executive assistant"})) return "IC";
    if (words_contain_phrase(w, {"founder", "cofounder"})) return "Founder";
    if (words_contain_phrase(w, {"chief", "ceo", "cfo", "cto", "coo", "cmo", "cro", "cio", "ciso",
                                 "cpo", "chro", "cso", "cdo", "cco", "cxo"}))
        return "C-Level";
    // Must come before the test for "president", which "vice president" also contains.
    if (words_contain_phrase(w, {"vp", "svp", "evp", "avp", "vice president"})) return "VP";
    if (words_contain_phrase(w, {"president"})) return "C-Level";
    if (words_contain_phrase(w, {"head"})) return "Head";
    if (words_contain_phrase(w, {"director"})) return "Director";
    if (words_contain_phrase(w, {"manager", "mgr", "supervisor", "team lead"})) return "Manager";
    return "IC";
}

// The first match wins here too, so moving a block changes results: "Customer Success Account
// Manager" stays out of Sales, and "Data Engineer" is Data because that test precedes Engineering.
// Unlike title_seniority there is no default, and an unmatched title gives nullopt.
std::optional<std::string> title_department(std::string_view text) {
    const auto w = title_words(text);
    if (w.empty()) return std::nullopt;
    if (words_contain_phrase(
            w, {"customer success", "customer experience", "customer service", "support", "cx"}))
        return "Customer Success";
    if (words_contain_phrase(w, {"sales", "account executive", "account manager", "sdr", "bdr",
                                 "ae", "business development", "partnerships", "revenue", "cro"}))
        return "Sales";
    if (words_contain_phrase(
            w, {"marketing", "cmo", "growth", "brand", "content", "seo", "demand generation",
                "communications", "pr", "social media", "events"}))
        return "Marketing";
    if (words_contain_phrase(w, {"product", "cpo"})) return "Product";
    if (words_contain_phrase(w, {"design", "designer", "ux", "ui", "creative"})) return "Design";
    if (words_contain_phrase(
            w, {"data", "analytics", "analyst", "bi", "machine learning", "ml", "scientist"}))
        return "Data";
    if (words_contain_phrase(
            w, {"engineering", "engineer", "developer", "software", "devops", "sre", "cto",
                "architect", "frontend", "backend", "full stack", "qa", "programmer"}))
        return "Engineering";
    if (words_contain_phrase(
            w, {"it", "information technology", "cio", "ciso", "security", "sysadmin", "network"}))
        return "IT";
    if (words_contain_phrase(w, {"finance", "financial", "cfo", "accounting", "accountant",
                                 "controller", "treasury", "payroll", "tax", "audit"}))
        return "Finance";
    if (words_contain_phrase(w, {"hr", "human resources", "people", "talent", "recruiter",
                                 "recruiting", "recruitment", "chro", "hrbp"}))
        return "HR";
    if (words_contain_phrase(
            w, {"legal", "counsel", "attorney", "lawyer", "compliance", "paralegal", "gc"}))
        return "Legal";
    if (words_contain_phrase(w, {"operations", "coo", "ops", "supply chain", "logistics",
                                 "procurement", "facilities"}))
        return "Operations";
    // Kept last so that a named function outranks a general leadership title: "Managing Director,
    // Marketing" is Marketing.
    if (words_contain_phrase(
            w, {"ceo", "founder", "cofounder", "president", "owner", "managing director",
                "general manager", "chief executive", "managing partner", "chairman"}))
        return "Executive";
    return std::nullopt;
}

}  // namespace zevadev::formula
