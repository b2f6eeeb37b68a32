#pragma once

// What keeps a waterfall form from being saved: its name, the number of steps, steps without a
// key, and pack inputs a step needs that no field is bound to. Recomputed from the form's state on
// every render and before a save; never stored.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/storage/tables/waterfalls.hpp"

namespace zevadev::app {

struct WaterfallForm;

inline constexpr std::size_t kMinWaterfallSteps = 2;
inline constexpr std::size_t kMaxWaterfallSteps = 8;

struct WaterfallIssue {
    enum class Kind : std::uint8_t { Label, Steps, StepKey, Input } kind = Kind::Label;
    std::size_t index = 0;  // the step for StepKey, the pack input for Input
    std::string message;
    friend bool operator==(const WaterfallIssue&, const WaterfallIssue&) = default;
};

struct WaterfallValidation {
    std::vector<WaterfallIssue> issues;
    std::vector<std::optional<std::string>> input_needs;  // one per pack input
};

// What the checks read of a form.
struct WaterfallSummary {
    struct Step {
        std::string provider_id, method_id;
        bool has_key = false;
    };
    std::string label;  // trimmed
    std::vector<Step> steps;
    std::vector<bool> inputs_bound;  // may be shorter than the pack's inputs
    storage::ResultCapability capability = storage::ResultCapability::email_finder;
};

// For each input of the capability's pack: "{step} needs {input label}", naming the first step
// (in try order) whose method requires it, or none. Empty when the capability has no pack, its
// pack declares no inputs, or the pack is not installed.
std::vector<std::optional<std::string>> waterfall_input_needs(const WaterfallSummary& summary);

WaterfallValidation validate_waterfall_summary(const WaterfallSummary& summary);
WaterfallValidation validate_waterfall_form(const WaterfallForm& form);

// The message of the first issue of that kind (and, for StepKey and Input, that index).
std::optional<std::string> waterfall_issue_message(const WaterfallValidation& validation,
                                                   WaterfallIssue::Kind kind, std::size_t index);

}  // namespace zevadev::app
