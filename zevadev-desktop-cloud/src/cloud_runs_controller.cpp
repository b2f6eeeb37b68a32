/*
 * Turns refusal kinds into stable text names, converts such names to snake case, and keeps the
 * shared runs controller in a slot guarded by a mutex. The setter and getter of the slot may run
 * on different threads, and a caller keeps its controller alive through its own shared_ptr.
 */
#include "zevadev/desktop_cloud/cloud_runs_controller.hpp"

#include <array>
#include <cctype>

namespace zevadev::desktop_cloud {

namespace {

constexpr std::array<std::string_view, 37> kIdentifiers = {
    "None",
    "InvalidRequest",
    "InvalidReply",
    "UnknownOutcome",
    "SpendCapExceeded",
    "Authentication",
    "Forbidden",
    "RoleRefused",
    "AccessUnknown",
    "NotFound",
    "RateLimited",
    "Transient",
    "Rejected",
    "JobFinished",
    "ChangesNotSynced",
    "RunActive",
    "QuoteInvalid",
    "QuoteMismatch",
    "ApprovalRequired",
    "NotEnded",
    "NotInCloud",
    "ConnectorNotEnabled",
    "OwnKeyRequired",
    "CustomHttpKeyReentryRequired",
    "NoEligibleRows",
    "MissingInputSettled",
    "MonthlySpendCapExceeded",
    "Paused",
    "CloudJobsDisabled",
    "LocalStale",
    "UpdateRequired",
    "UpstreamNotRun",
    "ConfigChanged",
    "AlreadyRunning",
    "SelectionTooLarge",
    "InstanceUnavailable",
    "EstimateUnavailable",
};
// Compares only the count with the last enumerator, so adding a kind without a name fails to
// build, but two swapped names do not. Keep the order of the enum.
static_assert(kIdentifiers.size() ==
              static_cast<std::size_t>(RunRefusalKind::EstimateUnavailable) + 1);

}  // namespace

std::string_view run_refusal_identifier(RunRefusalKind kind) {
    const auto i = static_cast<std::size_t>(kind);
    return i < kIdentifiers.size() ? kIdentifiers[i] : std::string_view("None");
}

std::string debug_name_snake_case(std::string_view identifier) {
    std::string out;
    out.reserve(identifier.size() + 8);
    for (std::size_t i = 0; i < identifier.size(); ++i) {
        const auto c = static_cast<unsigned char>(identifier[i]);
        // Each capital starts a new word, except at index 0: "RunActive" becomes "run_active". A
        // row of capitals is split letter by letter, so "HTTPKey" would give "h_t_t_p_key".
        if (std::isupper(c)) {
            if (i > 0) out.push_back('_');
            out.push_back(static_cast<char>(std::tolower(c)));
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

void set_shared_runs_controller(RunsControllerSlot& slot,
                                std::shared_ptr<CloudRunsController> controller) {
    {
        std::lock_guard lock(slot.mutex);
        // Swapping instead of assigning moves the old controller into the parameter, so its
        // possible shutdown does not run while other threads wait for the slot.
        slot.controller.swap(controller);
    }
    // `controller` now holds the previous handle; its release may shut a controller down.
}

std::shared_ptr<CloudRunsController> shared_runs_controller(RunsControllerSlot& slot) {
    std::lock_guard lock(slot.mutex);
    return slot.controller;
}

}  // namespace zevadev::desktop_cloud
