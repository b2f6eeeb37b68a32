#pragma once

// The JSON value an enrichment cell keeps: the provider's answer with reserved "_zevadev_" keys
// added by the program (outcome, result, error object, display hint, trimming marker), the closed
// list of failure classes, and the rules that turn a stored value into the chip views show.
//
// Lengths counted "in characters" count Unicode scalar values. Everything here is pure.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zevadev/platform/json.hpp"
#include "zevadev/storage/tables/waterfalls.hpp"

namespace zevadev::storage {

// The outcome classes of a provider result, stored under "_zevadev_outcome".
using ResultClass = OutcomeClass;

// Failure classes, in their fixed order (comparisons use the index; cells store the name).
enum class ProblemClass : std::uint8_t {
    auth_failed,
    forbidden,
    payment_required,
    invalid_input,
    rate_limited,
    provider_unavailable,
    provider_error,
    provider_circuit_open,
    provider_response_lost,
    response_too_large,
    stopped,
    no_credits,
    credential_unavailable,
    answer_mismatch,
    internal,
};
inline constexpr std::size_t kProblemClassCount = 15;

std::string_view problem_class_name(ProblemClass problem) noexcept;
// The class whose name is exactly the text (no trimming or case folding), else none.
std::optional<ProblemClass> problem_class_from_code(std::string_view code) noexcept;
// The short title written into error objects ("Unauthenticated", "Rate limited", ...).
std::string_view problem_class_label(ProblemClass problem) noexcept;
// The problem-type base URL followed by the class name.
std::string problem_type_uri(ProblemClass problem);

struct ResultProblem {
    std::string type_uri;
    ProblemClass problem = ProblemClass::internal;
    std::string label;
    std::string message;
    bool buy_credits = false;  // exactly for no_credits
    friend bool operator==(const ResultProblem&, const ResultProblem&) = default;
};

enum class Tone : std::uint8_t { success, warning, error };
std::string_view tone_name(Tone tone) noexcept;

struct StatusChip {
    std::string text;
    std::optional<std::string> detail;  // the error message when the chip comes from one
    Tone tone = Tone::success;
    friend bool operator==(const StatusChip&, const StatusChip&) = default;
};

// The value with the error object put under "_zevadev_error" (in place, else last); a value that
// is not an object first becomes {"response": value}. Checks no limit.
platform::json::Value write_error_envelope(platform::json::Value value,
                                           const ResultProblem& problem);
// The error object of a stored value, or none when there is none or it breaks a limit (class of
// 1..64 of [0-9_a-z], label 1..40 and message 1..200 characters without control characters). A
// well-formed unknown class reads as internal; "type" and "action" are not read.
std::optional<ResultProblem> read_result_error_envelope(const platform::json::Value& value);

std::optional<StatusChip> status_chip_for_value(const platform::json::Value& value);
// The chip of a cell's content as text, as change history holds it.
std::optional<StatusChip> status_chip_for_text(std::string_view text);
// "5 fields · a, b, c, …": a one-line summary of a JSON array (noun "item") or object ("field").
std::string count_summary_text(std::uint64_t count, std::string_view noun,
                               std::span<const std::string> names);

// The member as stored when it is a text of 1..max characters without control characters.
std::optional<std::string> read_bounded_text(const platform::json::Value& object,
                                             std::string_view key, std::size_t max_chars);
// The first-line-clipped text member of a result object; with `json_flag` a text that begins
// with "[", "{" or a backquote is refused.
std::optional<std::string> result_text_member(const platform::json::Value* result, bool json_flag,
                                              std::string_view key);
// The first line that is not blank, trimmed; over 120 characters it is cut to 119 and "…".
std::optional<std::string> first_line_clipped(std::string_view text);

// U+0000..U+001F, U+007F..U+009F.
bool is_control_char(char32_t c) noexcept;

}  // namespace zevadev::storage
