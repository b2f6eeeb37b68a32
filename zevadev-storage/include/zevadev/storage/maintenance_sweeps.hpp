#pragma once

// One upkeep tick of an open workspace: the daily agent-adapter folder sweep, the snapshot
// retention prune, the purge of long-trashed agent chats, the compression of old chat bodies,
// the page reclaim and WAL truncation, the conversion of search entries still indexed in their
// old uncapped form, the indexing of the search backlog (rows imported since), the record change
// rows of tables no version is kept of, the ordered values of fields a view has just started
// sorting by, and the daily storage report.
//
// The tick never waits for the writer: each sweep only tries the writer mutex and the tick ends
// at the first sweep that finds it held, so a user's write waits at most for one sweep, never
// for the whole tick. Every sweep that writes runs in its own transaction and its errors are
// dropped; the next tick starts afresh from what the database holds.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/agent_event_bodies.hpp"
#include "zevadev/storage/audit_log.hpp"
#include "zevadev/storage/maintenance.hpp"
#include "zevadev/storage/snapshot_retention.hpp"

namespace zevadev::formula {
struct FormulaExpr;
}

namespace zevadev::storage {

// What the tick needs of its neighbours; each is optional and its sweep is skipped without it.
struct UpkeepServices {
    // The daily sweep of the shared agent-adapter installation folder.
    std::function<void()> sweep_agent_folder;
    // The agent store's purge of whole chats, inside the open transaction, recording the audit
    // event built from `context`.
    std::function<std::expected<void, model::StorageError>(const StoreHandle& writer,
                                                           const std::vector<std::string>& chat_ids,
                                                           const AuditEvent& context)>
        purge_agent_chats;
    // The agent store's check for open tool calls, permissions and turns of a chat; old chat
    // bodies are compressed only with it.
    OpenAgentEventsCheck has_open_agent_events;
    // The actor of the purge's audit event.
    std::string actor_id = "local";
    // Telemetry is on and its daily storage report is due; the report is skipped without it.
    std::function<bool()> storage_report_due;
    // The value kinds of a parsed formula as flags (boolean 1, number 2, text 4, date 8, any 16),
    // for the formula survey of the daily report; the survey is skipped without it.
    std::function<std::uint8_t(const formula::FormulaExpr&)> formula_kinds;
    // Records a telemetry event with its properties in order.
    std::function<void(std::string_view event,
                       const std::vector<std::pair<std::string, std::string>>& properties)>
        capture_event;
};

// The waiting time of the oldest unsent outbox row as "none", "under_1h", "under_1d" or
// "over_1d"; "unknown" without a summary or a clock.
std::string outbox_age_bucket(const std::optional<OutboxSummary>& outbox,
                              std::optional<std::int64_t> now_utc_ms);

// The properties of "formula_evaluated": the formula fields of the workspace's tables, those
// whose expression does not parse, and the union of the kinds of those that do.
std::expected<std::vector<std::pair<std::string, std::string>>, model::StorageError>
formula_survey_properties(const StoreHandle& writer,
                          const std::function<std::uint8_t(const formula::FormulaExpr&)>& kinds);

// The properties of "desktop_storage_daily".
std::vector<std::pair<std::string, std::string>> storage_report_properties(
    const StorageStatistics& statistics, std::string_view outbox_age);

// 1 to 128 ASCII letters, digits, "-" or "_": local and native cloud workspace ids.
bool is_upkeep_workspace_id(std::string_view id) noexcept;

// The ids of trashed chats to purge at `now_utc_ms`: trashed 30 days ago or more, or beyond the
// 64 MiB of event bodies kept for the most recently trashed; oldest trash first, at most 500.
std::expected<std::vector<std::string>, model::StorageError> trashed_chats_to_purge(
    const StoreHandle& writer, std::int64_t now_utc_ms);

// Re-indexes up to 512 marked search entries in the current capped form; the number converted.
std::expected<std::size_t, model::StorageError> convert_uncapped_search_entries(
    const StoreHandle& writer);

// One tick as described above; nothing happens when the workspace is already closed.
void run_upkeep_tick(const std::weak_ptr<GuardedStore>& store,
                     const std::optional<SnapshotRetention>& retention,
                     const std::filesystem::path& data_folder, const UpkeepServices& services);

// The "workspace-upkeep" thread of an open workspace: a tick at once, then every `interval`, until
// the first tick after the store was released. The thread holds only a weak reference.
std::unique_ptr<UpkeepThread> start_workspace_upkeep(
    std::weak_ptr<GuardedStore> store, std::optional<SnapshotRetention> retention,
    std::filesystem::path data_folder, UpkeepServices services,
    std::chrono::milliseconds interval = std::chrono::seconds(600));

}  // namespace zevadev::storage
