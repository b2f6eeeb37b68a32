/*
 * Writes a previewed table export to a file, provided the table still matches what the user saw.
 * The data goes to a temporary file under one read snapshot, then the file is completed, the audit
 * event is recorded and the file is renamed to its target, in that order. The store is read
 * through the separate reader if there is one, otherwise through the writer under its mutex.
 * Progress and cancellation pass between threads through the atomics in ExportProgress.
 */
#include "zevadev/desktop_runtime/export/export_table.hpp"

#include <mutex>

#include "zevadev/desktop_runtime/export/export_file.hpp"
#include "zevadev/storage/reads/query_store.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/table_commit.hpp"
#include "zevadev/storage/tables/views.hpp"

namespace zevadev::desktop_runtime {

namespace {

namespace json = platform::json;

// Two absent views are equal, and one absent view differs from any present one. Timestamps count
// too, so a view that was saved again makes the preview stale even if its filter and sort are
// unchanged.
bool same_view(const std::optional<storage::TableView>& a,
               const std::optional<storage::TableView>& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    return a->id == b->id && a->table_id == b->table_id && a->name == b->name &&
           a->is_default == b->is_default && a->filter_json == b->filter_json &&
           a->sort_json == b->sort_json && a->created_at_utc_ms == b->created_at_utc_ms &&
           a->updated_at_utc_ms == b->updated_at_utc_ms;
}

// Only the format, the scope and counts go into the audit metadata, no cell contents or target
// path.
json::Value completed_metadata(const ExportRequest& request, const ExportReceipt& receipt) {
    json::Value metadata = json::Value::object();
    metadata.append("format",
                    json::Value::string(request.format == ExportFormat::csv ? "csv" : "json"));
    metadata.append("scope",
                    json::Value::string(std::string(storage::export_scope_name(request.scope))));
    metadata.append("row_count", json::Value::from_u64(receipt.rows_written));
    metadata.append("column_count", json::Value::from_u64(receipt.column_count));
    metadata.append("byte_count", json::Value::from_u64(receipt.bytes_written));
    return metadata;
}

// Stale check, planning and writing, inside one read transaction on the locked reader.
std::expected<std::variant<ExportReceipt, storage::ExportCancelled>, UserError> write_to_temp(
    const storage::StoreHandle& reader, std::string_view workspace_id,
    const ExportRequest& request, const ExportPreview& preview,
    const std::filesystem::path& target, std::optional<platform::ExportTempFile>& file,
    ExportProgress& progress, const ExportAccessRecheck& recheck) {
    // The snapshot stays open until the function returns, so the checks below and the rows written
    // later see the same state of the store.
    auto snapshot = storage::ReadSnapshot::begin(reader);
    if (!snapshot) return std::unexpected(store_error_to_user_error(snapshot.error()));
    // Access is checked again inside the snapshot, because it may have changed since the preview
    // was made.
    if (auto ok = recheck(reader); !ok) return std::unexpected(ok.error());
    // Both the store being read and the preview must belong to the workspace the writer had open
    // when the export began.
    if (reader.workspace_id() != workspace_id || preview.workspace_id != workspace_id)
        return std::unexpected(user_errors::kUnauthorized);

    storage::QueryStore store(reader);
    auto summary = storage::summarize_export(store, request);
    if (!summary) return std::unexpected(export_error_pair(summary.error()));
    // The summary is computed anew and compared with the preview, so neither a changed request nor
    // changed totals can go out under an old confirmation.
    if (!storage::same_export_request(request, preview.request) ||
        !storage::same_export_summary(*summary, preview.summary))
        return std::unexpected(kExportStale);
    auto head = storage::read_head_commit(reader.connection(), reader.workspace_id());
    if (!head) return std::unexpected(store_error_to_user_error(head.error()));
    // The head commit also catches edits that leave the summary equal, such as one cell changed
    // with the row count the same.
    if (*head != preview.head_commit_id) return std::unexpected(kExportStale);
    auto view = storage::load_active_view(reader.connection(), request.table_id);
    if (!view) return std::unexpected(store_error_to_user_error(view.error()));
    if (!same_view(*view, preview.active_view)) return std::unexpected(kExportStale);

    auto created = create_export_temp_file(target);
    if (!created) return std::unexpected(created.error());
    // The file lives in the caller's optional because it must outlast this function: completing
    // and renaming happen after the read lock is released.
    file.emplace(std::move(*created));

    storage::ExportSink sink;
    // The sink's callbacks capture locals and the file by reference, so the sink must not be kept
    // beyond this call.
    sink.write = [&](std::string_view bytes) { return file->write(bytes).has_value(); };
    sink.is_cancelled = [&] { return progress.cancelled.load(); };
    sink.report_progress = [&](std::uint64_t rows) { progress.rows_written.store(rows); };
    auto written = storage::write_export(store, request, sink);
    if (!written) {
        // A failed disk write comes back from write_export as a storage error. The file is asked
        // first, so that the user hears about the file and not about storage.
        if (file->write_failed()) return std::unexpected(kExportFileError);
        return std::unexpected(export_error_pair(written.error()));
    }
    // Sets the final count from the receipt, so progress ends on the exact total whatever was last
    // reported during writing.
    if (const auto* receipt = std::get_if<ExportReceipt>(&*written))
        progress.rows_written.store(receipt->rows_written);
    return std::move(*written);
}

}  // namespace

std::expected<ExportOutcome, UserError> write_table_export(storage::GuardedStore& writer,
                                                           GuardedReader* reader,
                                                           const ExportRequest& request,
                                                           const ExportPreview& preview,
                                                           const std::filesystem::path& target,
                                                           ExportProgress& progress,
                                                           const ExportAccessRecheck& recheck) {
    std::string workspace_id;
    {
        // The id is copied under the writer's mutex, which is released before any reading starts.
        // Both branches below take their own lock, so holding this one would lock the same mutex
        // twice when there is no reader.
        std::lock_guard lock(writer.mutex);
        workspace_id = writer.writer.workspace_id();
    }
    std::optional<platform::ExportTempFile> file;
    std::expected<ExportOutcome, UserError> written;
    // With a separate reader the writer's mutex stays free during the long write, so edits can go
    // on. Without one, the writer is held until the rows are written.
    if (reader) {
        std::lock_guard lock(reader->mutex);
        written = write_to_temp(reader->reader, workspace_id, request, preview, target, file,
                                progress, recheck);
    } else {
        std::lock_guard lock(writer.mutex);
        written = write_to_temp(writer.writer, workspace_id, request, preview, target, file,
                                progress, recheck);
    }
    if (!written) return std::unexpected(written.error());
    // A cancelled export ends here: no audit event is recorded and nothing is moved to the target.
    if (std::holds_alternative<storage::ExportCancelled>(*written)) return *written;
    const auto& receipt = std::get<ExportReceipt>(*written);

    // Flushed and synced before the event, renamed after it: a saved export is never reported
    // as failed, and a failed event leaves no file.
    if (auto done = file->complete(target); !done) return std::unexpected(kExportFileError);
    {
        // The writer is locked again just for the event, as the reader cannot record it. The
        // fields come from the preview's columns, which were found equal to the fresh summary.
        std::lock_guard lock(writer.mutex);
        std::vector<std::string> field_ids;
        for (const auto& column : preview.summary.columns) field_ids.push_back(column.id);
        if (auto ok = record_export_audit_event(writer.writer, storage::AuditAction::ExportCompleted,
                                                request.table_id, field_ids,
                                                completed_metadata(request, receipt));
            !ok)
            return std::unexpected(ok.error());
    }
    if (auto ok = persist_export_file(*file, target); !ok) return std::unexpected(ok.error());
    return *written;
}

std::expected<ExportOutcome, UserError> export_table(OpenWorkspace& workspace,
                                                     const AccessState& access,
                                                     const ExportRequest& request,
                                                     const ExportPreview& preview,
                                                     const std::filesystem::path& target,
                                                     ExportProgress& progress) {
    // Serves as the recheck inside the snapshot, asking for the same Read capability as the
    // command itself.
    const ExportAccessRecheck local_recheck = [](const storage::StoreHandle& store) {
        return check_workspace_authorized(store, WorkspaceCapability::Read);
    };
    // The mutexes are taken inside write_table_export, one stage at a time, so this callback must
    // not hold either of them when it calls it.
    auto outcome = run_command_unlocked(
        workspace, access, WorkspaceCapability::Read,
        [&](OpenWorkspace& open) -> std::expected<ExportOutcome, UserError> {
            return write_table_export(*open.writer, open.reader.get(), request, preview, target,
                                      progress, local_recheck);
        });
    if (!outcome) {
        const CommandError& error = outcome.error();
        // An error already worded for the user passes through unchanged; a storage error is mapped
        // so that size limits still read as an export that is too large.
        if (error.is_user()) return std::unexpected(error.user());
        return std::unexpected(export_error_pair(error.storage()));
    }
    return std::move(*outcome);
}

}  // namespace zevadev::desktop_runtime
