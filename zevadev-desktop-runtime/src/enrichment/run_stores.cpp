/*
 * Runs a read callback against the separate reader store when there is one, and otherwise against
 * the writer store, in both cases with that store's mutex held.
 */
#include "zevadev/desktop_runtime/enrichment/run_stores.hpp"

#include <mutex>

#include "zevadev/desktop_runtime/command/command_frame.hpp"
#include "zevadev/storage/maintenance.hpp"
#include "zevadev/storage/store_handle.hpp"

namespace zevadev::desktop_runtime::enrichment {

std::expected<void, model::StorageError> read_run_store(const RunStores& stores,
                                                        const RunStoreRead& read) {
    if (!stores.reader) {
        std::lock_guard lock(stores.writer->mutex);
        return read(stores.writer->writer);
    }
    std::lock_guard lock(stores.reader->mutex);
    const storage::StoreHandle& reader = stores.reader->reader;
    if (reader.connection() == nullptr)
        return std::unexpected(model::StorageError::storage_failed());
    // One snapshot, so the rows, the plan and the paid-call lookups agree with each other.
    auto snapshot = storage::ReadSnapshot::begin(reader);
    // The snapshot is a local, so it stays open until read has returned and is released before the
    // mutex.
    if (!snapshot) return std::unexpected(snapshot.error());
    return read(reader);
}

}  // namespace zevadev::desktop_runtime::enrichment
