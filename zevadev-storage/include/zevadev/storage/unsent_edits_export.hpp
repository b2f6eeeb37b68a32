#pragma once

// Saving the edits a cloud workspace's device copy never got acknowledged,
// before the copy is discarded: a preview that counts them and a write that
// checks the count still holds and writes one compact JSON object per unsent
// outbox row to "Unsent edits.jsonl" (or the user's path).
//
// The file appears at its destination only complete and synced: it is written
// as a private (0600) hidden ".<name>.<random>.part" sibling and renamed over
// the destination; on failure the part file is removed and the destination left
// as it was.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/model/sync_operation.hpp"

struct sqlite3;

namespace zevadev::storage {

class StoreHandle;

// A failure as shown to the user.
struct ExportErrorPair {
    std::string code;
    std::string message;
    friend bool operator==(const ExportErrorPair&, const ExportErrorPair&) = default;
};

// The user-facing pair of a store error; the two export size refusals are
// "ZEVADEV_EXPORT_TOO_LARGE".
ExportErrorPair export_error_pair(const model::StorageError& error);

// Figures of the outbox rows not yet acknowledged.
struct UnsentOutboxCount {
    std::uint64_t row_count = 0;
    std::uint64_t byte_count = 0;  // bytes of their payload texts
    std::int64_t max_rowid = 0;    // 0 when there are none
    friend bool operator==(const UnsentOutboxCount&, const UnsentOutboxCount&) = default;
};

// InvalidValue("export rows") over 100,000 rows, InvalidValue("export size")
// over 52,428,800 bytes, StorageFailed for a database failure.
std::expected<UnsentOutboxCount, model::StorageError> count_unsent_outbox_rows(sqlite3* db);

struct UnsentEditsPreview {
    std::string file_name;  // "Unsent edits.jsonl"
    std::string workspace_id;
    std::uint64_t row_count = 0;
    UnsentOutboxCount fingerprint;
};

// What the export needs of the sync store and the session.
struct UnsentEditsExportContext {
    // The actor the audit events are attributed to.
    std::string actor_id;
    // Reads an outbox payload text as an operation.
    std::function<std::expected<model::SyncOperation, model::StorageError>(std::string_view)>
        read_operation;
    // The sync store's check of a whole operation.
    model::SyncOperationCheck check_operation;
};

// Counts the unsent rows of the copy's writer and records ExportPreviewed.
std::expected<UnsentEditsPreview, ExportErrorPair> preview_unsent_edits_export(
    const StoreHandle& writer, const UnsentEditsExportContext& context);

// Writes the rows to `destination` when the unsent set still matches the
// preview, records ExportCompleted and gives the bytes written.
std::expected<std::uint64_t, ExportErrorPair> write_unsent_edits_export(
    const StoreHandle& writer, const UnsentEditsExportContext& context,
    const UnsentEditsPreview& preview, const std::filesystem::path& destination);

// Fails the n-th write to an export file (1-based; 0 disables), for fault
// tests.
void set_export_write_failure_for_testing(int nth_write);

}  // namespace zevadev::storage
