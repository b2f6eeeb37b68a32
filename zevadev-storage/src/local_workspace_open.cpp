/*
 * Opens a workspace kept on this machine and returns its registry entry with two store handles, a
 * writer and a reader. open_local_workspace finds the id in the registry under the data folder and
 * passes the entry to open_workspace_pair, which fetches the key, opens the writer, checks what
 * the store is bound to and derives the reader from the writer. After that the data mode is reset,
 * the registry saved and old copies swept. Failures travel back as StorageError, and those met
 * while getting the key or opening the writer also reach the observer as short code names.
 */
#include "zevadev/storage/local_workspace_open.hpp"

#include <sqlite3.h>

#include <ctime>
#include <system_error>

#include "sql.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/storage/database_key.hpp"
#include "zevadev/storage/legacy_copy_sweep.hpp"
#include "zevadev/storage/store_connections.hpp"

namespace zevadev::storage {

namespace fs = std::filesystem;
using detail::Statement;
using model::StorageError;
using model::StorageErrorKind;

namespace {

std::string_view data_mode_text(DataMode mode) {
    switch (mode) {
        case DataMode::local_only: return "local_only";
        case DataMode::cloud_primary: return "cloud_primary";
        case DataMode::local_cache: return "local_cache";
    }
    // Reached only if mode holds a number outside the enumerators, since the listed cases return.
    return "local_only";
}

std::timespec wall_clock_now() {
    std::timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

// An error without a code name is dropped here, so the observer hears nothing about it.
void report(const LocalOpenObserver& observer, const StorageError& error) {
    if (!observer.report_handled) return;
    if (auto name = storage_error_code_name(error)) observer.report_handled("store_open", *name);
}

}  // namespace

// Turns an error into a short name for reporting. An empty result means "do not report", which is
// how a revoked authorization stays out of the reports; kinds without a case of their own become
// "other".
std::optional<std::string> storage_error_code_name(const StorageError& error) {
    switch (error.kind()) {
        case StorageErrorKind::EmptyId:
        case StorageErrorKind::EmptyValue:
        case StorageErrorKind::InvalidValue: return std::string(error.label());
        case StorageErrorKind::InvalidFormulaExpression: return "invalid_formula_expression";
        case StorageErrorKind::InvalidSchemaVersion: return "invalid_schema_version";
        case StorageErrorKind::SchemaTooNew: return "schema_too_new";
        case StorageErrorKind::StorageFailed:
            // SQLite keeps the primary result code in the low eight bits of an extended code, so
            // the mask comes before the comparison. For example 266, a read error, masks to 10 and
            // gives "storage_failed"; only 13, SQLITE_FULL, gives "disk_full".
            return (error.sqlite_code() & 0xff) == SQLITE_FULL ? "disk_full" : "storage_failed";
        case StorageErrorKind::ProviderTransport:
            return std::string(model::provider_transport_code(error.transport_kind()));
        case StorageErrorKind::StorageRecoveryRequired: return "storage_recovery_required";
        case StorageErrorKind::IntegrationParameterMismatch:
            return "integration_parameter_mismatch";
        case StorageErrorKind::IntegrationSpendCapExceeded: return "spend_cap_exceeded";
        case StorageErrorKind::AuthorizationRevoked: return std::nullopt;
        case StorageErrorKind::CloudOnlyCredential: return "cloud_only_credential";
        case StorageErrorKind::InvalidArgument: return "invalid_argument";
        default: return "other";
    }
}

// Inserts the row or, when the workspace already has one, changes its data_mode alone and leaves
// other columns as they are. The conflict clause needs a unique key on workspace_id.
std::expected<void, StorageError> set_workspace_data_mode(const StoreHandle& store,
                                                          std::string_view workspace_id,
                                                          DataMode mode) {
    auto stmt = Statement::prepare(store.connection(),
                                   "INSERT INTO sync_workspace_state "
                                   "(workspace_id, data_mode) VALUES (?1, ?2)"
                                   " ON CONFLICT(workspace_id) DO UPDATE SET "
                                   "data_mode = excluded.data_mode");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto ok = stmt->bind_text(1, workspace_id); !ok) return ok;
    if (auto ok = stmt->bind_text(2, data_mode_text(mode)); !ok) return ok;
    return stmt->run();
}

std::expected<std::pair<StoreHandle, StoreHandle>, StorageError> open_workspace_pair(
    const WorkspaceEntry& entry, const LocalOpenObserver& observer) {
    auto key = get_or_create_data_key(data_key_account(entry), entry.path);
    if (!key) {
        report(observer, key.error());
        return std::unexpected(key.error());
    }
    auto writer = open_workspace_database(entry.path, key->view());
    // Wiped before the result is tested, so the success and failure paths both leave with the key
    // gone. The reader below is opened from the writer and needs no key here.
    key->wipe();
    if (!writer) {
        report(observer, writer.error());
        return std::unexpected(writer.error());
    }
    // Opened to read only, for want of disk space: reported as the handled failure it is.
    if (store_is_read_only(*writer) && observer.report_handled) {
        observer.report_handled("store_open", "disk_full");
    }
    auto scope = read_native_cloud_scope(writer->connection());
    if (!scope) return std::unexpected(scope.error());
    // A store bound to a native cloud scope opens only through the cloud path.
    if (*scope) return std::unexpected(StorageError::authorization_revoked());
    auto mode = read_workspace_data_mode(writer->connection());
    if (!mode) return std::unexpected(mode.error());
    // A store with no recorded mode passes. One whose recorded row names another workspace is
    // refused, before a reader is opened.
    if (*mode && (*mode)->workspace_id != writer->workspace_id()) {
        return std::unexpected(StorageError::authorization_revoked());
    }
    auto reader = open_store(*writer);
    if (!reader) return std::unexpected(reader.error());
    return std::pair<StoreHandle, StoreHandle>(std::move(*writer), std::move(*reader));
}

std::expected<OpenLocalWorkspace, StorageError> open_local_workspace(
    const fs::path& data_folder, std::string_view workspace_id, const LocalOpenObserver& observer) {
    std::error_code ec;
    // symlink_status does not follow links, so a link named workspaces.json is turned down just
    // like a missing file. The error_code overload keeps a failed lookup from throwing, and such a
    // lookup does not count as a regular file.
    if (!fs::is_regular_file(fs::symlink_status(data_folder / "workspaces.json", ec))) {
        return std::unexpected(StorageError::storage_failed());
    }
    auto registry = load_workspace_registry(data_folder);
    if (!registry) return std::unexpected(registry.error());
    // Points into registry->entries, so that list must stay unchanged while found is in use; later
    // edits go to a copy.
    const WorkspaceEntry* found = nullptr;
    for (const auto& entry : registry->entries) {
        if (entry.id == workspace_id) {
            found = &entry;
            break;
        }
    }
    if (!found) return std::unexpected(StorageError::invalid_value("unknown workspace"));

    auto pair = open_workspace_pair(*found, observer);
    if (!pair) return std::unexpected(pair.error());
    auto& [writer, reader] = *pair;

    auto mode = read_workspace_data_mode(writer.connection());
    if (!mode) return std::unexpected(mode.error());
    // Writes only when a recorded mode differs from local_only. A store with no recorded mode gets
    // no row here.
    if (*mode && (*mode)->mode != DataMode::local_only) {
        if (auto ok = set_workspace_data_mode(writer, (*mode)->workspace_id, DataMode::local_only);
            !ok) {
            return std::unexpected(ok.error());
        }
    }
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());
    const bool bound = found->cloud.has_value();

    // Works on a copy so the loaded registry is still there to fall back on if saving fails. The
    // chosen entry becomes active and gets the new time; other entries lose the active flag but
    // keep their last opened time.
    WorkspaceRegistry updated = *registry;
    for (auto& entry : updated.entries) {
        entry.is_active = entry.id == workspace_id;
        if (entry.is_active) entry.last_opened_at_utc_ms = *now;
    }
    if (auto ok = save_workspace_registry(updated, data_folder); !ok) {
        // A store opened read-only for lack of disk space still opens: the registry only
        // records which workspace was opened last.
        if (!store_is_read_only(writer)) return std::unexpected(ok.error());
        updated = *registry;
    }
    // Looks the entry up again, so the caller gets the new active flag and time, or the loaded
    // values when the read-only fallback was taken.
    std::optional<WorkspaceEntry> opened;
    for (const auto& entry : updated.entries) {
        if (entry.id == workspace_id) {
            opened = entry;
            break;
        }
    }
    if (!opened) return std::unexpected(StorageError::storage_failed());
    sweep_migrated_legacy_copies(data_folder / "projects", writer, wall_clock_now());
    if (observer.capture_event) observer.capture_event("workspace_opened", "local");

    std::optional<SnapshotRetention> retention;
    // Only an entry without a cloud part gets a retention. With none, run_upkeep_tick skips the
    // pruning of history.
    if (!bound) retention = SnapshotRetention{7, 30, 30};
    return OpenLocalWorkspace{std::move(*opened), retention, std::move(writer), std::move(reader)};
}

}  // namespace zevadev::storage
