#pragma once

// What a column means from its label: 20 kinds of business data, the alias table behind them,
// label words, and the loose matching of a typed name to a table's fields.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zevadev::model {

enum class FieldSemantic : std::uint8_t {
    FirstName,
    LastName,
    PersonName,
    Email,
    Phone,
    CompanyName,
    Domain,
    Url,
    LinkedinUrl,
    CompanyLinkedinUrl,
    JobTitle,
    Seniority,
    Department,
    Industry,
    Headcount,
    City,
    State,
    Country,
    Location,
    Zip,
};
inline constexpr std::size_t kFieldSemanticCount = 20;

// "first name", "email", "company linkedin url", ...
std::string_view field_semantic_label(FieldSemantic kind) noexcept;
// The kind whose alias equals the match key exactly, in kind and alias order.
std::optional<FieldSemantic> semantic_for_alias(std::string_view match_key) noexcept;
// The same with the alias's place in its kind's list (0 for the first).
struct SemanticAlias {
    FieldSemantic kind;
    std::size_t index = 0;
};
std::optional<SemanticAlias> find_semantic_alias(std::string_view match_key) noexcept;

// Lower-case words of a label, split at non-alphanumerics and camel-case boundaries
// ("companyName" → company, name; "URLPrefix" → urlprefix).
std::vector<std::string> split_label_words(std::string_view label);

// The kind of a label by its whole match key or a suffix of its words; a weak word ("name",
// "url", ...) decides only as the whole label.
std::optional<FieldSemantic> classify_field_semantics(std::string_view label);
// As classify_field_semantics, then any window of words, longest and rightmost first.
std::optional<FieldSemantic> classify_label_phrases(std::string_view label);

struct NameCandidate {
    std::string id;
    std::string name;
    std::optional<FieldSemantic> kind;  // classify_field_semantics of the name
};

struct NameMatch {
    std::string id;
    std::string name;
    std::string reason;
    double score = 0;  // 0.35 to 1.0, two decimals
    friend bool operator==(const NameMatch&, const NameMatch&) = default;
};

struct NameMatched {
    NameMatch match;
};
struct NameAmbiguous {
    std::vector<NameMatch> matches;  // one to three, best first
};
struct NoNameMatch {};
using NameMatchOutcome = std::variant<NameMatched, NameAmbiguous, NoNameMatch>;

// The score of one candidate for a typed name, or nothing below 0.35.
std::optional<NameMatch> score_name_candidate(std::string_view typed,
                                              const NameCandidate& candidate);
// The field a loosely typed name means, the best few guesses, or nothing.
NameMatchOutcome best_name_match(std::string_view typed, std::span<const NameCandidate> candidates);

// Levenshtein distance over Unicode scalar values.
std::size_t edit_distance(std::string_view a, std::string_view b);

}  // namespace zevadev::model
