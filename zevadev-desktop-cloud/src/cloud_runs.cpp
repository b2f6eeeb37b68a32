/*
 * Holds small decisions about cloud runs that need no locks or calls to the cloud: the text shown
 * for a failure, whether a table run must be confirmed first, whether a credit balance is recent
 * enough to use, and which column ends a waterfall. The functions are independent of each other
 * and work only on what they are given. Where there is no usable answer they return an empty
 * optional or, for messages, the general text.
 */
#include "zevadev/desktop_cloud/cloud_runs.hpp"

#include <algorithm>
#include <array>

#include "zevadev/storage/tables/waterfalls.hpp"

namespace zevadev::desktop_cloud {

namespace {

constexpr std::string_view kUnconfirmed =
    "We couldn't confirm the run started. Run it again to retry the same request.";
constexpr std::string_view kEnded = "This run already ended. Refresh to see its results.";
constexpr std::string_view kPriceMoved =
    "The price for this run changed. Review it again before running.";

// Indexed by the numeric value of CloudRunFailure, so the order must follow that enum, and a new
// kind needs its text at the matching position. The shared constants give several kinds the same
// words. An empty entry, as at indexes 34 and 37, has no text of its own and falls back to entry
// 0.
constexpr std::array<std::string_view, 39> kMessages = {
    "The cloud run couldn't start.",
    kUnconfirmed,
    kUnconfirmed,
    "This run would go over its credit limit.",
    "Sign in again to run in the cloud.",
    "This run was refused. Try again; if it keeps happening, contact support.",
    "You can't run enrichments in this workspace.",
    "Couldn't check your access to this workspace. Try again.",
    "This table or field is no longer in the cloud. Refresh the table and try again.",
    "Too many requests. Try again shortly.",
    kUnconfirmed,
    "The cloud refused this run. Check its settings and try again.",
    kEnded,
    "Your latest changes haven't reached the cloud yet. Try again in a moment.",
    "This field already has a cloud run in progress.",
    kPriceMoved,
    kPriceMoved,
    "Your role needs an approval to run this.",
    "Not enough credits for this run.",
    kEnded,
    "This enrichment can't run in the cloud yet.",
    "This connector isn't enabled on Zevadev Cloud. It still runs on this computer with your "
    "own key.",
    "This workspace has no key for this provider. Add your own key in Integrations.",
    "Enter the key again to allow this HTTP request to use it for this host and port.",
    "This provider isn't priced per row on Zevadev credits. Use your own key in Integrations.",
    "Nothing to run: every row already has a result or is missing an input. Use Force run all "
    "to overwrite results.",
    "The selected rows are missing an input, so nothing ran and no credits were used.",
    "This run would go over the workspace's monthly credit limit.",
    "Cloud runs for this provider are paused. Try again later.",
    "Cloud jobs aren't enabled for this workspace yet.",
    "This workspace changed before the run started. Reopen it and try again.",
    "Update Zevadev to run enrichments in the cloud.",
    "Run the columns this one reads first for these rows, then run it again.",
    "This column was changed by someone else. Review it and run again.",
    {},
    "Auto-run or another run is already running this field in the cloud. Run it again when that "
    "run ends, or turn Auto-run off first.",
    "A cloud run takes at most 100,000 rows per field. Run a range of up to 100,000 rows at a "
    "time.",
    {},
    "Couldn't get the price for this run. Try again in a moment.",
};

}  // namespace

std::string_view cloud_run_failure_message(CloudRunFailure kind) {
    // Covers both a value past the end of the table and an empty entry: 34 and 39 both give "The
    // cloud run couldn't start."
    if (kind < kMessages.size() && !kMessages[kind].empty()) return kMessages[kind];
    return kMessages[0];
}

bool cloud_table_run_needs_confirmation(const CloudTableRunPreview& preview) {
    // One reason is enough. Force alone asks for confirmation only when the mode is All; a forced
    // run in another mode passes unless approval, skipped entries or forced columns call for it.
    return preview.approval_required || !preview.skipped.empty() ||
           !preview.force_column_ids.empty() ||
           (preview.force && std::holds_alternative<model::run_mode::All>(preview.run_mode.mode));
}

std::optional<std::int64_t> known_credit_balance(const std::optional<CloudCreditSnapshot>& snapshot,
                                                 std::chrono::steady_clock::time_point now) {
    // A snapshot with no expiry counts as unknown, and so does one that expires exactly at now,
    // because the comparison is <=. The empty result keeps "unknown" apart from a real balance of
    // zero.
    if (!snapshot || snapshot->invalid || !snapshot->fresh_until || *snapshot->fresh_until <= now)
        return std::nullopt;
    return snapshot->balance;
}

std::optional<std::string> waterfall_last_column(std::span<const model::Field> fields,
                                                 std::string_view column_id) {
    // The column may be the group's result or one of its steps. With steps a, b, c and result r,
    // asking for r, a or c gives c. The first group that holds the column decides, and if it has
    // no steps the answer is empty, as it is for a column outside every group.
    for (const auto& group : storage::waterfall_groups_of_fields(fields)) {
        const bool holds = group.result_field_id == column_id ||
                           std::ranges::find(group.step_field_ids, column_id) !=
                               group.step_field_ids.end();
        if (!holds) continue;
        if (group.step_field_ids.empty()) return std::nullopt;
        return group.step_field_ids.back();
    }
    return std::nullopt;
}

}  // namespace zevadev::desktop_cloud
