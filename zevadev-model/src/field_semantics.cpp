/*
 * Works out what a field label means and ranks candidate fields against a typed name. A table of
 * aliases per meaning underlies both: a label is normalised or split into lowercase words, and the
 * key or the joined words are looked up there. score_name_candidate weighs meaning, shared words
 * and substrings into a score of at most 1.0, and best_name_match turns the scores into one match,
 * a short list of choices or nothing. edit_distance stands apart and plays no part in the scoring.
 */
#include "zevadev/model/field_semantics.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>

#include "zevadev/model/text.hpp"
#include "zevadev/model/validation.hpp"

namespace zevadev::model {
namespace {

struct SemanticRow {
    std::string_view label;
    std::initializer_list<std::string_view> aliases;
};

// A row's position is its FieldSemantic value: find_semantic_alias casts the index to the enum and
// field_semantic_label indexes by it, so rows must stay in enumerator order. Aliases are lowercase
// and have no separators because they are compared for equality with match keys and with words
// joined without spaces.
const std::array<SemanticRow, kFieldSemanticCount>& semantic_rows() {
    static const std::array<SemanticRow, kFieldSemanticCount> rows{{
        {"first name", {"firstname", "first", "givenname", "fname", "forename"}},
        {"last name", {"lastname", "last", "surname", "familyname", "lname"}},
        {"person name",
         {"fullname", "name", "contactname", "personname", "person", "contact", "leadname"}},
        {"email",
         {"email", "emailaddress", "workemail", "businessemail", "personalemail", "primaryemail",
          "mail", "email1"}},
        {"phone",
         {"phone", "phonenumber", "mobile", "mobilephone", "cell", "cellphone", "workphone",
          "telephone", "directphone", "tel"}},
        {"company name",
         {"company", "companyname", "organization", "organizationname", "organisation", "org",
          "employer", "account", "accountname", "business", "businessname", "empresa"}},
        {"domain", {"domain", "companydomain", "websitedomain", "emaildomain", "rootdomain"}},
        {"url",
         {"website", "companywebsite", "websiteurl", "url", "web", "homepage", "site",
          "companyurl"}},
        {"linkedin url",
         {"linkedin", "linkedinurl", "linkedinprofile", "linkedinprofileurl", "personlinkedin",
          "personlinkedinurl", "liprofile", "linkedinbio", "profileurl"}},
        {"company linkedin url",
         {"companylinkedin", "companylinkedinurl", "linkedincompanyurl", "linkedincompany"}},
        {"job title",
         {"jobtitle", "title", "position", "role", "jobrole", "designation", "occupation",
          "cargo"}},
        {"seniority", {"seniority", "level", "senioritylevel"}},
        {"department", {"department", "function", "jobfunction", "team"}},
        {"industry", {"industry", "sector", "vertical", "companyindustry"}},
        {"headcount",
         {"headcount", "employees", "employeecount", "companyheadcount", "numberofemployees",
          "numemployees", "companysize", "size"}},
        {"city", {"city", "town", "locality", "municipio", "ciudad", "cidade"}},
        {"state", {"state", "stateregion", "province", "region", "estado"}},
        {"country",
         {"country", "countryregion", "countrycode", "nation", "pa\xC3\xADs", "pais", "land"}},
        {"location", {"location", "address", "geo", "hq", "headquarters", "place"}},
        {"zip", {"zip", "zipcode", "postalcode", "postcode", "postal"}},
    }};
    return rows;
}

// These words are aliases in the table but say too little at the end of a longer label: "Name"
// alone is a person name, while "Product name" gets no meaning.
bool is_weak_word(std::string_view word) {
    for (std::string_view weak : {"url", "web", "name", "size", "site", "level", "place"}) {
        if (word == weak) return true;
    }
    return false;
}

std::string concat(const std::vector<std::string>& words, std::size_t start, std::size_t end) {
    std::string out;
    for (std::size_t i = start; i < end; ++i) out += words[i];
    return out;
}

bool contains(const std::vector<std::string>& words, std::string_view word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

using K = FieldSemantic;

// Argument order matters for titles: a typed job title is related to a seniority field, but a
// typed seniority is not related to a job title field.
bool related(K typed, K candidate) {
    return (typed == K::Domain && candidate == K::Url) ||
           (typed == K::Url && candidate == K::Domain) ||
           (typed == K::LinkedinUrl && candidate == K::CompanyLinkedinUrl) ||
           (typed == K::CompanyLinkedinUrl && candidate == K::LinkedinUrl) ||
           (typed == K::JobTitle && candidate == K::Seniority);
}

// One-way as well: a typed full name can point to a first name field, but a typed first name gains
// nothing here from a full name field.
bool part_of_whole(K whole, K part) {
    return (whole == K::PersonName && (part == K::FirstName || part == K::LastName)) ||
           (whole == K::Location && (part == K::City || part == K::State || part == K::Country));
}

// Typing "Website" against a domain field gives: "Website" means url; this field holds domain.
std::string means_reason(std::string_view typed, K typed_kind, K candidate_kind) {
    return "\"" + std::string(typed) + "\" means " + std::string(field_semantic_label(typed_kind)) +
           "; this field holds " + std::string(field_semantic_label(candidate_kind));
}

double round2(double v) {
    return std::round(v * 100.0) / 100.0;
}

}  // namespace

std::string_view field_semantic_label(FieldSemantic kind) noexcept {
    return semantic_rows()[static_cast<std::size_t>(kind)].label;
}

// The first equal alias in table order wins, and index is its place within the row, counted from
// 0: "mail" gives Email with index 6.
std::optional<SemanticAlias> find_semantic_alias(std::string_view match_key) noexcept {
    const auto& rows = semantic_rows();
    for (std::size_t k = 0; k < rows.size(); ++k) {
        std::size_t index = 0;
        for (std::string_view alias : rows[k].aliases) {
            if (alias == match_key) return SemanticAlias{static_cast<FieldSemantic>(k), index};
            ++index;
        }
    }
    return std::nullopt;
}

std::optional<FieldSemantic> semantic_for_alias(std::string_view match_key) noexcept {
    if (auto found = find_semantic_alias(match_key)) return found->kind;
    return std::nullopt;
}

// A word ends at a character that is neither letter nor digit, and where an uppercase letter
// follows a lowercase letter or a digit. "companyURL" becomes "company" and "url", while "URLPath"
// stays one word, "urlpath", because a run of capitals does not break.
std::vector<std::string> split_label_words(std::string_view label) {
    std::vector<std::string> words;
    std::string current;
    bool after_lower = false;
    auto flush = [&] {
        if (!current.empty()) words.push_back(std::move(current));
        // A moved-from string has an unspecified value, so it is cleared before the next word is
        // collected.
        current.clear();
    };
    for (std::size_t i = 0; i < label.size();) {
        // next_code_point moves i past the character it reads, which is why the loop header has no
        // increment.
        const char32_t c = next_code_point(label, i);
        const bool ascii_alnum =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!ascii_alnum && !(c >= 0xAA && (is_alphabetic(c) || is_numeric(c)))) {
            flush();
            after_lower = false;
            continue;
        }
        const bool upper = (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0x1F3FF && is_uppercase(c));
        if (upper && after_lower) flush();
        if (c < 0x80)
            current += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        else if (c >= 0xC0)
            current += lower_code_point(c);
        else
            append_utf8(current, c);
        after_lower = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      (c >= 0xAA && c <= 0x1EBFF && is_lowercase(c));
    }
    flush();
    return words;
}

std::optional<FieldSemantic> classify_field_semantics(std::string_view label) {
    if (auto kind = semantic_for_alias(normalize_match_key(label))) return kind;
    const auto words = split_label_words(label);
    // Suffixes go from longest to shortest, so the more specific ending wins: "Lead work email"
    // fails as "leadworkemail" and then matches "workemail".
    for (std::size_t start = 0; start < words.size(); ++start) {
        const std::string joined = concat(words, start, words.size());
        if (auto kind = semantic_for_alias(joined)) {
            // A weak word counts when it is the whole label (start 0), but not as the tail left
            // after dropping other words.
            if (start > 0 && is_weak_word(joined)) return std::nullopt;
            return kind;
        }
    }
    return std::nullopt;
}

std::optional<FieldSemantic> classify_label_phrases(std::string_view label) {
    if (auto kind = classify_field_semantics(label)) return kind;
    const auto words = split_label_words(label);
    const std::size_t n = words.size();
    // The full length was already tried as the first suffix above, so phrases start one word
    // shorter. With no words the length is 0 and the loop is skipped; n - 1 would wrap around.
    for (std::size_t length = n > 0 ? n - 1 : 0; length >= 1; --length) {
        // Within one length the rightmost phrase goes first, and start-- > 0 lets the unsigned
        // index reach 0 and stop. "Company size bucket" has no known suffix; it then tries
        // "sizebucket" and finds "companysize", a headcount.
        for (std::size_t start = n - length + 1; start-- > 0;) {
            const std::string joined = concat(words, start, start + length);
            if (is_weak_word(joined)) continue;
            if (auto kind = semantic_for_alias(joined)) return kind;
        }
    }
    return std::nullopt;
}

// Gives nothing when the typed name has an empty key or the final score is below 0.35. Evidence is
// not added up: the strongest of meaning, shared words and substring sets g together with its
// reason, and a small bonus may go on top.
std::optional<NameMatch> score_name_candidate(std::string_view typed,
                                              const NameCandidate& candidate) {
    const std::string t = normalize_match_key(typed);
    if (t.empty()) return std::nullopt;
    auto matched = [&](double score, std::string reason) -> std::optional<NameMatch> {
        if (score < 0.35) return std::nullopt;
        return NameMatch{candidate.id, candidate.name, std::move(reason), score};
    };
    if (t == normalize_match_key(candidate.name) || t == normalize_match_key(candidate.id)) {
        return matched(1.0, "same name");
    }
    const auto tw = split_label_words(typed);
    const auto cw = split_label_words(candidate.name);
    const auto k = classify_field_semantics(typed);

    double g = 0;
    std::string reason;
    if (k && candidate.kind) {
        if (*k == *candidate.kind) {
            g = 0.85;
            reason = means_reason(typed, *k, *k);
        } else if (related(*k, *candidate.kind)) {
            g = 0.72;
            reason = means_reason(typed, *k, *candidate.kind);
        } else if (part_of_whole(*k, *candidate.kind)) {
            g = 0.6;
            reason = std::string(field_semantic_label(*k)) +
                     " is split into parts; this field holds the " +
                     std::string(field_semantic_label(*candidate.kind));
        }
    }

    std::size_t f = 0;
    if (!tw.empty() && !cw.empty()) {
        std::vector<std::string> shared;
        for (const auto& word : tw) {
            if (contains(cw, word)) shared.push_back(word);
        }
        f = shared.size();
        if (f > 0) {
            const double denominator =
                std::max<double>(1.0, static_cast<double>(tw.size() + cw.size() - f));
            // Shared words over the combined word count less the shared ones, scaled to 0.7: "deal
            // stage" against "deal stage name" shares 2 of 3, which rounds to 0.47. One shared
            // word out of two gives 0.35 and just passes the cut-off.
            const double o = 0.7 * static_cast<double>(f) / denominator;
            if (o > g) {
                g = o;
                reason = std::string("shares the word") + (f != 1 ? "s" : "") + " ";
                for (std::size_t i = 0; i < shared.size(); ++i) {
                    if (i > 0) reason += ", ";
                    reason += "\"" + shared[i] + "\"";
                }
            }
        }
    }
    // Fallback for words run together: typed "dealstage" shares no whole word with "stage" but
    // contains it, which scores 0.4. Names under four bytes are left out, as they easily turn up
    // inside unrelated words.
    if (f == 0 && cw.size() == 1) {
        const std::string ck = normalize_match_key(candidate.name);
        if (!ck.empty() && t.find(ck) != std::string::npos && candidate.name.size() >= 4 &&
            g < 0.4) {
            g = 0.4;
            reason = "name is part of the phrase";
        }
    }
    double bonus = 0;
    if (!tw.empty() && !cw.empty()) {
        // A shared qualifier separates fields of the same meaning: "Work email" against an email
        // field called "Work mail" rises from 0.85 to 0.9. It is added once, however many
        // qualifiers are shared.
        for (const auto& word : tw) {
            const bool qualifier = word == "work" || word == "person" || word == "company" ||
                                   word == "personal" || word == "business";
            if (qualifier && contains(cw, word)) {
                bonus = 0.05;
                break;
            }
        }
    }
    if (g == 0) return std::nullopt;
    // The 0.99 cap reserves 1.0 for an equal name or id.
    return matched(round2(std::min(g + bonus, 0.99)), std::move(reason));
}

NameMatchOutcome best_name_match(std::string_view typed,
                                 std::span<const NameCandidate> candidates) {
    std::vector<NameMatch> kept;
    for (const auto& candidate : candidates) {
        if (auto m = score_name_candidate(typed, candidate)) kept.push_back(std::move(*m));
    }
    if (kept.empty()) return NoNameMatch{};
    // Equal scores go to the shorter name and then to the smaller id, so the input order does not
    // decide between candidates with different ids.
    std::stable_sort(kept.begin(), kept.end(), [](const NameMatch& a, const NameMatch& b) {
        if (a.score != b.score) return a.score > b.score;
        if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();
        return a.id < b.id;
    });
    // A lone candidate has no rival to lead, so 0.6 is enough; a weaker one is offered as a choice
    // instead of being taken.
    if (kept.size() == 1) {
        if (kept[0].score >= 0.6) return NameMatched{std::move(kept[0])};
        return NameAmbiguous{std::move(kept)};
    }
    // Scores carry two decimals; compare the lead in hundredths so 0.15 is not lost to rounding.
    const long lead = std::lround(kept[0].score * 100) - std::lround(kept[1].score * 100);
    // A high score is not enough without the lead: 1.0 against 0.85 is a match, while 0.85 against
    // 0.72 leads by 13 hundredths and comes back as ambiguous with at most three choices.
    if (kept[0].score >= 0.6 && lead >= 15) return NameMatched{std::move(kept[0])};
    if (kept.size() > 3) kept.resize(3);
    return NameAmbiguous{std::move(kept)};
}

// Levenshtein distance in code points, so a letter stored in two bytes counts as one edit. One row
// is kept: after pass i, row[j] is the distance between the first i characters of a and the first
// j of b. "tel" to "cell" takes 2 edits, and an empty a costs the length of b.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    std::u32string x, y;
    for (std::size_t i = 0; i < a.size();) x += next_code_point(a, i);
    for (std::size_t i = 0; i < b.size();) y += next_code_point(b, i);
    std::vector<std::size_t> row(y.size() + 1);
    for (std::size_t j = 0; j <= y.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= x.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= y.size(); ++j) {
            // row[j] still belongs to the previous pass here; it is saved before being overwritten
            // because it is the diagonal neighbour of the next column.
            const std::size_t above = row[j];
            row[j] =
                std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[y.size()];
}

}  // namespace zevadev::model
