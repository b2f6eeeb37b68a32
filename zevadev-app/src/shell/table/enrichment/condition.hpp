#pragma once

// Run conditions in the sidebar: a stored condition names fields by id in braces, the condition
// input by label; and the live check of the condition input against the table.
//
// The check
// - A change of a form's condition input, a toggle of its switch and an applied load call
//   `refresh_condition_check`. With text and the switch on it replaces the form's check task (the
//   old one is cancelled), which waits `kConditionCheckDelay` and then checks in the background;
//   otherwise it clears the task and the last result. So typing checks only the last text.
// - An outcome lands only in the form kind it was started for, and never in a form that was
//   replaced meanwhile (replacing the form drops its task).

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/table/enrichment/condition_section.hpp"
#include "shell/table/store_access.hpp"
#include "zevadev/model/enrichment_config.hpp"

namespace zevadev::app {

class EnrichmentSidebar;

inline constexpr std::chrono::milliseconds kConditionCheckDelay{250};
inline constexpr std::uint64_t kConditionPreviewRows = 12;

// Each "{name}" whose name is the `from` of a pair (the first such pair) becomes "{to}"; empty
// braces, a lone "{" and unknown names pass through unchanged.
std::string rewrite_condition_field_refs(
    std::string_view text, const std::vector<std::pair<std::string, std::string>>& pairs);

// The method form's check: `config` carries the typed condition (field labels are fine). A
// locked-out store, a store error or a condition that is not true or false is Failed.
ConditionPreview run_condition_check(const WorkspaceStoreAccess& store, const std::string& table_id,
                                     const model::EnrichmentConfig& config);
// The waterfall form's check: the condition put on the waterfall's first step.
ConditionPreview run_waterfall_condition_check(const WorkspaceStoreAccess& store,
                                               const std::string& table_id,
                                               const std::string& field_id,
                                               const std::string& condition);

// Starts, restarts or clears the check of the sidebar's form (UI thread); nothing for other
// forms.
void refresh_condition_check(EnrichmentSidebar& sidebar);

// Subscribes the sidebar to its form's condition input, so that typing restarts the check.
void watch_condition_input(EnrichmentSidebar& sidebar);

}  // namespace zevadev::app
