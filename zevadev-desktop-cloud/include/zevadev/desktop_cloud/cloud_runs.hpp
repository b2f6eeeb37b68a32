#pragma once

// Cloud enrichment runs as the table screen starts them: the prepared run of one column, the
// prepared run group of a table, the failure kinds both share, and the calls that prepare,
// price and launch them. The calls are an interface: the cloud job service and the cloud run
// driver give it its real producer; tests install a fake.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/field_type.hpp"
#include "zevadev/model/run_mode.hpp"

namespace zevadev::desktop_cloud {

// Why a cloud run could not be prepared, priced or launched: kinds 0 to 38; 39 is no failure.
using CloudRunFailure = std::uint8_t;
inline constexpr CloudRunFailure kCloudRunStarted = 39;
inline constexpr CloudRunFailure kPriceChanged = 15;
inline constexpr CloudRunFailure kNoEligibleRows = 25;
inline constexpr CloudRunFailure kPriceUnavailable = 38;

// The one sentence shown for a failure kind; kinds without their own text (34, 37 and any out
// of range) give the first kind's.
std::string_view cloud_run_failure_message(CloudRunFailure kind);

// The prepared cloud run of one column. `frozen` is the request the launch sends (the cloud
// scope, ids and tokens), opaque to the run views and handed back unchanged.
struct CloudRunPreview {
    std::string column_name;
    std::optional<std::uint32_t> approved_credits;  // none: runs on the workspace's own key
    std::optional<std::uint32_t> approved_rows;     // none: no row cap
    std::optional<std::uint32_t> estimated_credits;
    bool force = false;
    bool retry = false;  // re-uses an earlier request sent but not confirmed as started
    CloudRunFailure estimate_failure = kCloudRunStarted;  // why there is no estimate
    std::shared_ptr<const void> frozen;
};

struct CloudRunStage {
    std::string column_id;
    std::string column_name;  // empty when the table has no such column
    std::string provider_id;
    std::vector<std::string> depends_on;
    std::uint32_t max_calls = 0;
    std::uint32_t max_credits = 0;
};

struct CloudRunSkip {
    std::string column_id;
    std::string column_name;
    CloudRunFailure reason = 0;
};

// The prepared run group of a table, in run order; `frozen` as for a column's run.
struct CloudTableRunPreview {
    std::vector<CloudRunStage> stages;
    std::vector<CloudRunSkip> skipped;
    std::vector<std::string> force_column_ids;
    model::EnrichmentRunMode run_mode;
    bool force = false;
    std::uint32_t max_calls = 0;
    std::uint32_t max_credits = 0;
    bool approval_required = false;
    std::shared_ptr<const void> frozen;
};

// True when the user must confirm the group before it is sent: an approval, a skipped or
// forced column, or a forced run of every row.
bool cloud_table_run_needs_confirmation(const CloudTableRunPreview& preview);

// The cloud calls of a cloud workspace's runs, through its cloud client. Every member blocks on
// the client's worker, so none is called on the UI thread.
class CloudRunClient {
public:
    virtual ~CloudRunClient() = default;
    // Prepares the column's run for at most `credit_cap` credits and freezes its request.
    virtual std::expected<CloudRunPreview, CloudRunFailure> prepare_cloud_run(
        std::string_view table_id, std::string_view column_id,
        const model::EnrichmentRunOptions& options, std::uint32_t credit_cap,
        const std::optional<std::string>& intent) = 0;
    // Prepares without an intent and asks the price of a run that uses credits; a failed price
    // request is kept in `estimate_failure` and does not fail the preview.
    virtual std::expected<CloudRunPreview, CloudRunFailure> preview_cloud_run(
        std::string_view table_id, std::string_view column_id,
        const model::EnrichmentRunOptions& options, std::uint32_t credit_cap) = 0;
    // Sends the prepared run to the job service, which then watches it.
    virtual std::expected<void, CloudRunFailure> launch_cloud_job(
        const CloudRunPreview& preview) = 0;
    // Prepares the run group of the table (or of `targets` only).
    virtual std::expected<CloudTableRunPreview, CloudRunFailure> run_enrichment(
        std::string_view table_id, const std::optional<std::vector<std::string>>& targets,
        const model::EnrichmentRunMode& mode, bool force) = 0;
    // Starts the prepared group and its watcher; the group's id.
    virtual std::expected<std::string, CloudRunFailure> start_run_group(
        const CloudTableRunPreview& preview) = 0;
};

// The workspace's credit balance as last fetched; filled outside the run views.
struct CloudCreditSnapshot {
    bool invalid = false;
    std::optional<std::int64_t> balance;
    std::optional<std::chrono::steady_clock::time_point> fresh_until;
};

// The balance when the snapshot is valid, still fresh at `now` and holds one; else none.
std::optional<std::int64_t> known_credit_balance(const std::optional<CloudCreditSnapshot>& snapshot,
                                                 std::chrono::steady_clock::time_point now);

// The last step of the first waterfall that holds `column_id` as its result column or as a
// step; none when no waterfall holds it.
std::optional<std::string> waterfall_last_column(std::span<const model::Field> fields,
                                                 std::string_view column_id);

}  // namespace zevadev::desktop_cloud
