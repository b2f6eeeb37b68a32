#pragma once

// Thinning of old table snapshots and clearing of expired idempotency
// responses.
//
// Snapshots age from an anchor: now, or one day after the newest snapshot when
// that is earlier, so a workspace that stopped taking snapshots keeps the
// history it had. Younger than `daily_after_days` every snapshot stays; then
// only the newest of each calendar day; older than `weekly_after_days` only the
// newest of each calendar week; older than `expire_after_days` none. The newest
// snapshot of each table and every pinned snapshot always stay. Calendar days
// and weeks follow the workspace's regional settings.
//
// Each call removes at most 500 responses, 500 manifests and 500 chunks. The
// metadata row "vc_chunks_swept" records that the last chunk sweep left nothing
// unreferenced behind; a call that removes no manifest sweeps chunks only while
// it is absent. Chunks younger than one day are never swept: a snapshot writer
// may store its chunks before the manifest that names them.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/vc/snapshot_chunks.hpp"

struct sqlite3;

namespace zevadev::storage {

class StoreHandle;

struct SnapshotRetention {
    std::int64_t daily_after_days = 7;
    std::int64_t weekly_after_days = 30;
    std::int64_t expire_after_days = 30;
    friend bool operator==(const SnapshotRetention&, const SnapshotRetention&) = default;
};

// The JSON array text of every chunk hash the workspace's manifests keep alive
// through their segment indexes, in ascending order.
using SegmentChunkHashes = std::function<std::expected<std::string, model::StorageError>(
    const StoreHandle& writer, std::string_view workspace_id)>;

// Registers `vc_calendar_day(ms)` and `vc_calendar_week(ms)` for the zone and
// week start of the workspace's regional settings, replacing earlier
// registrations.
std::expected<void, model::StorageError> install_calendar_functions(const StoreHandle& writer);

// One retention pass on the writer (see above). Errors: InvalidValue("system
// clock before unix epoch") or InvalidValue("utc timestamp millis") for an
// unusable clock, EmptyValue("project") for a blank workspace id (after the
// idempotency prune), the settings reader's error, StorageFailed. Everything
// from the snapshot step on is one transaction, rolled back on error.
std::expected<void, model::StorageError> prune_store_history(
    const StoreHandle& writer, const SnapshotRetention& retention,
    const SegmentChunkHashes& segment_chunks = referenced_segment_chunks);

// As above at a given time, for tests and callers that hold the clock.
std::expected<void, model::StorageError> prune_store_history_at(
    const StoreHandle& writer, const SnapshotRetention& retention, std::int64_t now_utc_ms,
    const SegmentChunkHashes& segment_chunks = referenced_segment_chunks);

}  // namespace zevadev::storage
