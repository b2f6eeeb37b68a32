#pragma once

// The connections of one open workspace a run works through: the writer behind the workspace
// lock and, for a workspace file, the reader behind its own lock. A run's start reads a lot (the
// column, every selected row, the paid-call lookups of its plan); it reads on the reader, so an
// edit waiting for the writer waits only for the run's writes. Without a reader (an in-memory
// store cannot open one) the reads go through the writer under its lock.
//
// Locks: never both at once. A read step ends and releases the reader before its write step
// takes the writer. What changes in between is caught by the writes: a record deleted since the
// read fails the items' record trigger (nothing is written), an input edited since the read
// fails the run's plan fingerprint check at start or its checkpoint's input guard later.

#include <expected>
#include <functional>
#include <memory>

#include "zevadev/model/storage_error.hpp"

namespace zevadev::storage {
struct GuardedStore;
class StoreHandle;
}  // namespace zevadev::storage

namespace zevadev::desktop_runtime {
struct GuardedReader;
}

namespace zevadev::desktop_runtime::enrichment {

struct RunStores {
    // Implicit: a caller holding only the writer runs every read through it.
    RunStores(std::shared_ptr<storage::GuardedStore> writer,
              std::shared_ptr<GuardedReader> reader = nullptr)
        : writer(std::move(writer)), reader(std::move(reader)) {}
    std::shared_ptr<storage::GuardedStore> writer;
    std::shared_ptr<GuardedReader> reader;  // none: reads go through the writer
};

using RunStoreRead =
    std::function<std::expected<void, model::StorageError>(const storage::StoreHandle&)>;

// Runs `read` on the reader in one read snapshot under the reader's lock, or on the writer under
// the writer's lock when there is no reader; its answer as it is. StorageFailed for a reader the
// program has closed. The write step that follows checks that the writer still holds the
// workspace the read saw. Never call it holding either lock.
std::expected<void, model::StorageError> read_run_store(const RunStores& stores,
                                                        const RunStoreRead& read);

}  // namespace zevadev::desktop_runtime::enrichment
