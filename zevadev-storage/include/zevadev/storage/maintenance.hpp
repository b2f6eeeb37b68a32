#pragma once

// Maintenance of an open workspace database: storage statistics, the outbox summary, the quick
// check, the incremental vacuum, the truncating checkpoint, and the upkeep thread that runs them.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/store_handle.hpp"

struct sqlite3;

namespace zevadev::storage {

struct StorageStatistics {
    std::int64_t database_file_bytes = 0;
    std::int64_t database_bytes = 0;
    std::int64_t wal_file_bytes = 0;
    std::int64_t free_bytes = 0;
    std::int64_t version_control_bytes = 0;
    std::int64_t search_index_bytes = 0;
    std::int64_t agent_event_bytes = 0;
    std::int64_t idempotency_bytes = 0;
    std::int64_t record_count = 0;
    std::int64_t table_count = 0;
};

struct OutboxSummary {
    std::int64_t pending = 0;
    std::int64_t pending_bytes = 0;
    std::int64_t inflight = 0;
    std::int64_t inflight_bytes = 0;
    std::int64_t acked = 0;
    std::int64_t failed = 0;
    std::int64_t failed_bytes = 0;
    std::int64_t quarantined = 0;
    std::int64_t row_limited = 0;
    std::optional<std::int64_t> oldest_unsent_created_at_utc_ms;
};

std::expected<StorageStatistics, model::StorageError> storage_statistics(const StoreHandle& store);
std::expected<std::pair<std::int64_t, std::int64_t>, model::StorageError> freelist_and_page_count(
    sqlite3* db);
std::expected<OutboxSummary, model::StorageError> outbox_summary(const StoreHandle& store);
std::expected<bool, model::StorageError> quick_check_ok(const StoreHandle& store);
// Frees up to `max_pages` when the free pages exceed max(2048, a tenth of the pages).
std::expected<std::int64_t, model::StorageError> incremental_vacuum(const StoreHandle& store,
                                                                    std::uint32_t max_pages);
// True when the WAL was checkpointed and truncated, false when other connections blocked it.
std::expected<bool, model::StorageError> checkpoint_truncate(const StoreHandle& store);

// The writer of an open workspace, shared by the program's threads behind its mutex.
struct GuardedStore {
    explicit GuardedStore(StoreHandle handle) : writer(std::move(handle)) {}
    std::mutex mutex;
    StoreHandle writer;
};

// A thread named "workspace-upkeep" that runs one upkeep pass right away and then every
// `interval` while the store is alive. Each pass takes the writer mutex, so the program's own
// writes and the pass never meet on the connection: vacuum (1,024 pages) and checkpoint, their
// failures dropped, then the statistics and the outbox summary handed to `report` (skipped when
// the statistics fail). Stops when destroyed or when the store is released.
class UpkeepThread {
public:
    using Report = std::function<void(const StorageStatistics&, const OutboxSummary&)>;
    // One tick against the store; the thread ends at the first tick that finds it released.
    using Tick = std::function<void(const std::weak_ptr<GuardedStore>&)>;
    UpkeepThread(std::weak_ptr<GuardedStore> store, Report report,
                 std::chrono::milliseconds interval = std::chrono::seconds(600));
    // The same thread running `tick` instead of the plain pass (see start_workspace_upkeep).
    UpkeepThread(std::weak_ptr<GuardedStore> store, Tick tick,
                 std::chrono::milliseconds interval = std::chrono::seconds(600));
    UpkeepThread(const UpkeepThread&) = delete;
    UpkeepThread& operator=(const UpkeepThread&) = delete;
    ~UpkeepThread();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace zevadev::storage
