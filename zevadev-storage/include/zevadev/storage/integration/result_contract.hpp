#pragma once

// The result contract: one answer of a provider method turned into a result class, a billable
// flag and a small result object that the cell's envelope carries beside the mapped answer. A
// method's results declaration decides through its rules; without one, fixed default rules decide
// from the status, the method's kind and verb, its declared success and the answer's shape.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zevadev/platform/json.hpp"
#include "zevadev/storage/integration/result_envelope.hpp"

namespace zevadev::storage {

// The value an RFC 6901 pointer names ("" is the whole value; an array index is decimal without
// sign or leading zero), or null when it names nothing.
const platform::json::Value* value_at_pointer(const platform::json::Value& root,
                                              std::string_view pointer) noexcept;

// A pointer into an answer and the string expected there.
struct Match {
    std::string at;
    std::string equals;
    friend bool operator==(const Match&, const Match&) = default;
};

enum class RuleTest : std::uint8_t { equals, is, blank, present, filled, zero, any };

struct ResultRule {
    std::string at;
    RuleTest test = RuleTest::any;
    std::string equals;                            // operand of `equals`
    bool is = false;                               // operand of `is`
    OutcomeClass outcome = OutcomeClass::unknown;  // the file's `class`
    bool billable = false;
};

// An answer outside 2xx that the declaration accepts as a result.
struct SettledRule {
    std::uint16_t status = 0;
    std::optional<Match> code;
    OutcomeClass outcome = OutcomeClass::unknown;
};

// How a method's answers are judged: the capability, the fields it fills and the rules that
// class a mapped answer.
struct ResultDeclaration {
    ResultCapability capability = ResultCapability::record;
    std::vector<std::pair<std::string, std::string>> fields;  // (output name, pointer)
    std::vector<ResultRule> rules;
    std::vector<SettledRule> settled;
    std::string source;
};

// True, any number, a non-blank text, a non-empty array or object.
bool json_value_filled(const platform::json::Value& value) noexcept;

// (class, billable) of the first rule whose test holds for the value at its pointer; a rule on an
// absent value holds only for `blank` and `any`. No rule: (unknown, not billable).
std::pair<ResultClass, bool> first_matching_rule(const std::vector<ResultRule>& rules,
                                                 const platform::json::Value& answer);
inline std::pair<ResultClass, bool> classify_answer(const std::vector<ResultRule>& rules,
                                                    const platform::json::Value& answer) {
    return first_matching_rule(rules, answer);
}

enum class ContractMethodKind : std::uint8_t { row_enrich, row_action, list_import, provider_action };
enum class ContractVerb : std::uint8_t { get, post, put, patch, del };

// What the contract reads of a method's definition.
struct ContractMethod {
    ContractMethodKind kind = ContractMethodKind::row_enrich;
    ContractVerb verb = ContractVerb::get;
    std::optional<ResultClass> success_class;
    std::string success_text;
    std::vector<std::string> output_fields;
    std::optional<std::string> result_path;
    const ResultDeclaration* results = nullptr;  // borrowed
};

struct ClassifiedResult {
    bool billable = false;
    ResultClass result_class = ResultClass::unknown;
    platform::json::Value result;  // object
};

ClassifiedResult apply_result_contract(const ContractMethod& method, std::uint16_t status,
                                       const platform::json::Value& answer,
                                       const platform::json::Value& input);
// "verdict" (email validation), "outcome" and the declaration's copied fields.
platform::json::Value declared_result_object(const ResultDeclaration& declaration,
                                             const platform::json::Value& answer,
                                             ResultClass result_class);
// "_zevadev_outcome" then "_zevadev_result" set on an object envelope; others are left alone.
void put_outcome_and_result(platform::json::Value& envelope, ResultClass result_class,
                            platform::json::Value result);

// 1234567 -> "1,234,567".
std::string group_thousands(std::uint64_t n);
// "No results", "1 row", "12,500 rows".
std::string row_count_text(std::uint64_t n);

}  // namespace zevadev::storage
