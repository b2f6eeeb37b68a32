#pragma once

// Auto-run: the grant that lets a table's enrichment columns run by themselves on the rows of a
// view within limits, and the drain that turns recorded events into run batches.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "zevadev/desktop_runtime/command/command_error.hpp"
#include "zevadev/desktop_runtime/command/command_frame.hpp"
#include "zevadev/desktop_runtime/services/auto_run_services.hpp"

namespace zevadev::desktop_runtime {

struct AutoRunSettings {
    std::string view_id;
    std::vector<std::string> field_ids;
    std::int64_t expires_at_utc_ms = 0;
    std::uint32_t max_rows_per_batch = 0;
    std::uint32_t max_credits_per_batch = 0;
    std::uint32_t max_rows_per_day = 0;
    std::uint32_t max_credits_per_day = 0;
};

struct AutoRunStatus {
    std::optional<AutoRunSettings> settings;  // none without a grant
    std::string state = "disabled";
    std::optional<std::string> refusal_reason;
    std::uint32_t pending_event_count = 0;
    std::uint32_t rows_today = 0;
    bool on = false;
    bool can_change = false;
    bool can_edit = false;  // the same value as can_change
};

// The policy bounds; InvalidValue "auto-run policy" for any violation.
std::expected<void, model::StorageError> validate_auto_run_policy(
    const AutoRunGrantRequest& request, std::size_t min_field_ids);

// Creates or replaces the table's grant (new grant id, generation raised), stopping its queued
// work, with an audit record, in one immediate transaction. A grant row of the table that belongs
// to another workspace is not replaced: InvalidValue "auto-run grant", nothing written.
std::expected<AutoRunStatus, CommandError> enable_auto_run(OpenWorkspace& workspace,
                                                           const AccessState& access,
                                                           AutoRunServices& services,
                                                           std::string table_id,
                                                           AutoRunGrantRequest request);
std::expected<AutoRunStatus, CommandError> disable_auto_run(OpenWorkspace& workspace,
                                                            const AccessState& access,
                                                            AutoRunServices& services,
                                                            std::string table_id);
std::expected<AutoRunStatus, CommandError> read_auto_run_status(OpenWorkspace& workspace,
                                                                const AccessState& access,
                                                                AutoRunServices& services,
                                                                std::string table_id,
                                                                bool can_change);
std::expected<bool, CommandError> is_auto_run_on(OpenWorkspace& workspace,
                                                 const AccessState& access,
                                                 AutoRunServices& services, std::string table_id);

// Drains every table with an active or paused grant or with events from imports, each under an
// attribution that carries its grant id; the total the drains reported (wrapping). The first
// error ends it; earlier drains stay done. Calls the change notification when the total is not 0.
std::expected<std::uint32_t, CommandError> drain_auto_runs(OpenWorkspace& workspace,
                                                           const AccessState& access,
                                                           AutoRunServices& services);

}  // namespace zevadev::desktop_runtime
