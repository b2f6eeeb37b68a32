/*
 * Exports the outbox rows that are not yet acknowledged as a JSON Lines file, in two calls. The
 * preview counts the rows, records an audit event and returns the counts as a fingerprint. The
 * write takes that preview back, counts again and stops if the fingerprint differs, then turns
 * each row into one line of a temporary file that is renamed to the destination at the end. Store
 * errors travel inside as StorageError and become a code and message pair at the edge, where a few
 * labels select special messages. A failure after the temporary file is created discards it.
 */
#include "zevadev/storage/unsent_edits_export.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "sql.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/platform/crypto.hpp"
#include "zevadev/platform/file_ops.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/audit_log.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/workspace_row.hpp"

namespace zevadev::storage {

namespace fs = std::filesystem;
namespace json = platform::json;
using detail::Statement;
using model::StorageError;
using model::StorageErrorKind;

namespace {

// Both limits are inclusive: exactly 100,000 rows pass and 100,001 are refused. The byte limit is
// 50 * 1024 * 1024 and applies to the stored payloads, not to the finished file, whose lines also
// carry the fields around each payload. The text in export_error_pair repeats both limits and has
// to change with them.
constexpr std::uint64_t kMaxRows = 100'000;
constexpr std::uint64_t kMaxBytes = 52'428'800;

ExportErrorPair export_file_pair() {
    return {"ZEVADEV_EXPORT_FILE", "Zevadev could not write the export file."};
}
// Returned when the count made at write time no longer equals the one in the preview.
ExportErrorPair stale_pair() {
    return {"ZEVADEV_EXPORT_STALE_PREVIEW", "The export changed. Preview it again before saving."};
}
ExportErrorPair unauthorized_pair() {
    return {"ZEVADEV_AUTH_UNAUTHORIZED", "Workspace access is unavailable."};
}
ExportErrorPair invalid_input_pair() {
    return {"ZEVADEV_INVALID_INPUT", "Zevadev could not complete that action."};
}

// Labels serve as internal codes here. The strings compared must stay identical to those passed to
// invalid_value, or the error falls through to the generic message.
bool is_invalid(const StorageError& error, std::string_view label) {
    return error.kind() == StorageErrorKind::InvalidValue && error.label() == label;
}

// The export file: a private ".part" sibling renamed over the destination when complete.
using ExportFile = platform::ExportTempFile;

// Records counts only, never the content of an edit. Previewing and completing share this function
// but pass different byte counts: the preview gives the size of the stored payloads, the completed
// export the bytes written to the file.
std::expected<void, ExportErrorPair> record_export_audit_event(const StoreHandle& store,
                                                               const std::string& actor,
                                                               AuditAction action,
                                                               std::uint64_t op_count,
                                                               std::uint64_t byte_count) {
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(invalid_input_pair());
    // Sixteen random bytes become 32 hex digits after "export_", so each event gets its own
    // request id, and a preview and its later write are not linked by it.
    auto nonce = platform::random_array<16>();
    if (!nonce) return std::unexpected(export_error_pair(StorageError::entropy_unavailable()));
    json::Value metadata = json::Value::object();
    metadata.append("kind", json::Value::string("unsent_edits"));
    metadata.append("op_count", json::Value::from_u64(op_count));
    metadata.append("byte_count", json::Value::from_u64(byte_count));

    AuditEvent event;
    event.actor_id = actor;
    event.workspace_id = store.workspace_id();
    event.capability = AuditCapability::Export;
    event.action = action;
    event.request_id =
        "export_" + platform::to_hex(platform::ByteView(nonce->data(), nonce->size()));
    event.created_at_utc_ms = *now;
    event.redacted_metadata_json = json::to_compact(metadata);
    if (auto ok = record_audit_event(store, event); !ok) {
        return std::unexpected(export_error_pair(ok.error()));
    }
    return {};
}

// The returned view points at a string literal, so it stays valid after the row's text is gone.
// The quarantined flag matters only for "failed"; a state outside the three known ones is an error
// and ends the export instead of being written as it is.
std::expected<std::string_view, StorageError> line_state(std::string_view push_state,
                                                         bool quarantined) {
    if (push_state == "pending") return "pending";
    if (push_state == "inflight") return "inflight";
    if (push_state == "failed") return quarantined ? "quarantined" : "failed";
    return std::unexpected(StorageError::invalid_value("push state"));
}

json::Value optional_text(const std::optional<std::string>& text) {
    return text ? json::Value::string(*text) : json::Value::null();
}

// The operation in its export form: table and parent always present (null when
// absent), the commit id only when the operation has one, the payload as the
// operation writer gives it.
std::expected<json::Value, StorageError> operation_object(const model::SyncOperation& op) {
    // The payload is taken from the operation writer's own JSON text, parsed again, so the export
    // does not need a second description of each payload form. Text that does not parse to an
    // object, or has no payload, counts as a storage failure.
    auto written = json::parse(model::sync_operation_to_json_text(op));
    if (!written || !written->is_object()) return std::unexpected(StorageError::storage_failed());
    const json::Value* payload = written->find("payload");
    if (!payload) return std::unexpected(StorageError::storage_failed());
    json::Value out = json::Value::object();
    out.append("id", json::Value::string(op.id));
    out.append("idempotency_key", json::Value::string(op.idempotency_key));
    out.append("workspace_id", json::Value::string(op.workspace_id));
    out.append("table_id", optional_text(op.table_id));
    out.append("actor_id", json::Value::string(op.actor_id));
    out.append("parent_commit_id", optional_text(op.parent_commit_id));
    if (op.commit_id) out.append("commit_id", json::Value::string(*op.commit_id));
    out.append("created_at_utc_ms", json::Value::from_i64(op.created_at_utc_ms));
    out.append("payload", *payload);
    return out;
}

// Why a write ended: a store error, or the export file itself.
struct WriteFailure {
    std::optional<StorageError> error;  // none: the file failed
};

// Returns the number of bytes written, newlines included. It stops at the first row that cannot be
// read, checked or written, so no row is skipped silently; the caller then discards the partial
// file.
std::expected<std::uint64_t, WriteFailure> write_rows(const StoreHandle& writer,
                                                      const UnsentEditsExportContext& context,
                                                      const UnsentEditsPreview& preview,
                                                      ExportFile& file) {
    sqlite3* db = writer.connection();
    auto fail = [](StorageError e) { return std::unexpected(WriteFailure{std::move(e)}); };

    // Counting again repeats the size limits and shows whether rows came or went since the
    // preview. A row that only moves from pending to failed leaves the row count, payload bytes
    // and highest rowid as they were, and the file then shows its new state.
    auto count = count_unsent_outbox_rows(db);
    if (!count) return fail(count.error());
    if (!(*count == preview.fingerprint)) {
        return fail(StorageError::invalid_value("unsent edits changed"));
    }
    // The scope may be absent without being an error. When present, its workspace id is what every
    // operation is checked against below.
    auto scope = read_native_cloud_scope(db);
    if (!scope) return fail(scope.error());

    // The column order is fixed by the indexes used in the loop. Column 6 is 1 for a failed row
    // whose error starts with "quarantined:"; COALESCE makes a missing error an empty text, so the
    // test gives 0 and not NULL. The WHERE clause must match the one in count_unsent_outbox_rows,
    // or the preview would describe other rows than those written.
    auto rows =
        Statement::prepare(db,
                           "SELECT id, payload_json, local_commit_id, created_at_utc_ms, "
                           "push_state, push_attempts,"
                           " push_state = 'failed' AND COALESCE(last_error_redacted, '') GLOB "
                           "'quarantined:*'"
                           " FROM sync_outbox WHERE push_state <> 'acked' ORDER BY rowid");
    if (!rows) return fail(rows.error());
    std::uint64_t bytes = 0;
    std::string line;
    for (;;) {
        auto more = rows->step();
        if (!more) return fail(more.error());
        if (!*more) break;
        std::string payload = rows->text(1);
        auto op = context.read_operation(payload);
        if (!op) return fail(op.error());
        // The operation is checked before anything of it is written, so an operation that fails
        // the workspace check ends the export rather than reaching the file.
        auto checked = *scope ? model::check_operation_for_workspace(*op, (*scope)->workspace_id,
                                                                     context.check_operation)
                              : model::check_operation_workspace(*op, context.check_operation);
        if (!checked) return fail(checked.error());
        auto state = line_state(rows->text(4), rows->int64(6) != 0);
        if (!state) return fail(state.error());
        auto operation = operation_object(*op);
        if (!operation) return fail(operation.error());

        json::Value object = json::Value::object();
        object.append("outbox_id", json::Value::string(rows->text(0)));
        object.append("local_commit_id", optional_text(rows->optional_text(2)));
        object.append("created_at_utc_ms", json::Value::from_i64(rows->int64(3)));
        object.append("state", json::Value::string(std::string(*state)));
        object.append("push_attempts", json::Value::from_i64(rows->int64(5)));
        object.append("operation", std::move(*operation));
        line.clear();
        // Each row is one compact JSON object followed by a newline, which is what lets a reader
        // split the file by lines. The buffer is cleared and used again for each row.
        json::write_compact(object, line);
        line.push_back('\n');
        // A failure without a StorageError tells the caller that the file, not the store, was at
        // fault.
        if (!file.write(line)) return std::unexpected(WriteFailure{});
        bytes += line.size();
    }
    return bytes;
}

}  // namespace

// The two limit errors are tested before the switch because they share the kind InvalidValue with
// many others and differ only by label. Kinds the switch does not name keep ZEVADEV_INVALID_INPUT,
// and apart from the limit and recovery cases only the code varies while the message stays the
// same.
ExportErrorPair export_error_pair(const StorageError& error) {
    if (is_invalid(error, "export rows") || is_invalid(error, "export size")) {
        return {"ZEVADEV_EXPORT_TOO_LARGE", "This export is over 100,000 rows or 50 MB."};
    }
    const char* code = "ZEVADEV_INVALID_INPUT";
    switch (error.kind()) {
        case StorageErrorKind::InvalidSchemaVersion: code = "ZEVADEV_SCHEMA_ERROR"; break;
        case StorageErrorKind::SchemaTooNew: code = "ZEVADEV_SCHEMA_TOO_NEW"; break;
        case StorageErrorKind::StorageFailed: code = "ZEVADEV_STORAGE_ERROR"; break;
        case StorageErrorKind::ProviderTransport: code = "ZEVADEV_PROVIDER_TRANSPORT_ERROR"; break;
        case StorageErrorKind::StorageRecoveryRequired:
            return {"ZEVADEV_STORAGE_RECOVERY_REQUIRED", "Zevadev storage recovery is required."};
        case StorageErrorKind::IntegrationParameterMismatch:
            code = "ZEVADEV_INTEGRATION_PARAMETER_MISMATCH";
            break;
        case StorageErrorKind::IntegrationSpendCapExceeded:
            code = "ZEVADEV_SPEND_CAP_EXCEEDED";
            break;
        case StorageErrorKind::AuthorizationRevoked: code = "ZEVADEV_AUTH_UNAUTHORIZED"; break;
        case StorageErrorKind::CloudOnlyCredential: code = "ZEVADEV_CLOUD_ONLY_CREDENTIAL"; break;
        case StorageErrorKind::EntropyUnavailable: code = "ZEVADEV_ENTROPY_UNAVAILABLE"; break;
        case StorageErrorKind::ParentMismatch: code = "ZEVADEV_CONFLICT"; break;
        default: break;
    }
    return {code, "Zevadev could not complete that action."};
}

std::expected<UnsentOutboxCount, StorageError> count_unsent_outbox_rows(sqlite3* db) {
    // The cast to BLOB makes length count bytes instead of characters, so "é" in UTF-8 adds 2. SUM
    // and MAX give NULL over no rows, and COALESCE turns that into 0: an empty outbox yields 0, 0,
    // 0 and is a valid count, not an error.
    auto stmt =
        Statement::prepare(db,
                           "SELECT COUNT(*), COALESCE(SUM(length(CAST(payload_json AS BLOB))), 0),"
                           " COALESCE(MAX(rowid), 0) FROM sync_outbox WHERE push_state <> 'acked'");
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(StorageError::storage_failed());
    std::int64_t rows = stmt->int64(0), bytes = stmt->int64(1), max_rowid = stmt->int64(2);
    if (rows < 0 || bytes < 0 || max_rowid < 0) {
        return std::unexpected(StorageError::storage_failed());
    }
    UnsentOutboxCount count{static_cast<std::uint64_t>(rows), static_cast<std::uint64_t>(bytes),
                            max_rowid};
    if (count.row_count > kMaxRows)
        return std::unexpected(StorageError::invalid_value("export rows"));
    if (count.byte_count > kMaxBytes) {
        return std::unexpected(StorageError::invalid_value("export size"));
    }
    return count;
}

// The audit event comes before the result, so a caller never holds a preview that was not
// recorded. The whole count goes into the preview as its fingerprint, which
// write_unsent_edits_export compares later.
std::expected<UnsentEditsPreview, ExportErrorPair> preview_unsent_edits_export(
    const StoreHandle& writer, const UnsentEditsExportContext& context) {
    auto count = count_unsent_outbox_rows(writer.connection());
    if (!count) return std::unexpected(export_error_pair(count.error()));
    if (auto ok = record_export_audit_event(writer, context.actor_id, AuditAction::ExportPreviewed,
                                            count->row_count, count->byte_count);
        !ok) {
        return std::unexpected(ok.error());
    }
    return UnsentEditsPreview{"Unsent edits.jsonl", writer.workspace_id(), count->row_count,
                              *count};
}

std::expected<std::uint64_t, ExportErrorPair> write_unsent_edits_export(
    const StoreHandle& writer, const UnsentEditsExportContext& context,
    const UnsentEditsPreview& preview, const fs::path& destination) {
    // A preview made for another workspace is refused before any file is created.
    if (writer.workspace_id() != preview.workspace_id) {
        return std::unexpected(unauthorized_pair());
    }
    auto file = ExportFile::create(destination);
    if (!file) return std::unexpected(export_file_pair());

    auto bytes = write_rows(writer, context, preview, *file);
    if (!bytes) {
        // Discarding comes first so that every kind of failure below leaves without the temporary
        // file.
        file->discard();
        const auto& error = bytes.error().error;
        // This label has to be caught here, since export_error_pair would turn it into the generic
        // invalid input error.
        if (error && is_invalid(*error, "unsent edits changed")) {
            return std::unexpected(stale_pair());
        }
        // A write failure noted by the file itself wins over a store error, so the user is told
        // about the file.
        if (!error || file->write_failed()) return std::unexpected(export_file_pair());
        return std::unexpected(export_error_pair(*error));
    }
    // Recorded once the file is complete and before the rename: a saved file is never reported
    // as a failed export, and a failed audit write leaves no file behind.
    if (!file->complete(destination)) {
        file->discard();
        return std::unexpected(export_file_pair());
    }
    if (auto ok = record_export_audit_event(writer, context.actor_id, AuditAction::ExportCompleted,
                                            preview.row_count, *bytes);
        !ok) {
        file->discard();
        return std::unexpected(ok.error());
    }
    // The rename is the last step, so until here the destination has not received the new export.
    if (!file->persist(destination)) {
        file->discard();
        return std::unexpected(export_file_pair());
    }
    return *bytes;
}

void set_export_write_failure_for_testing(int nth_write) {
    ExportFile::fail_nth_write_for_testing(nth_write);
}

}  // namespace zevadev::storage
