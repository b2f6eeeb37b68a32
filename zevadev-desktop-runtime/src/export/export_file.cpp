/*
 * Shared steps of an export: making the temporary file, moving it to its target and recording the
 * audit event. Each helper turns lower-level failures into a UserError. The caller sets the order,
 * since the file and the event are handled independently here.
 */
#include "zevadev/desktop_runtime/export/export_file.hpp"

#include "zevadev/model/attribution.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/platform/crypto.hpp"
#include "zevadev/storage/store_handle.hpp"

namespace zevadev::desktop_runtime {

namespace {

constexpr UserError kStorageError{"ZEVADEV_STORAGE_ERROR",
                                  "Zevadev could not complete that action."};
constexpr UserError kInvalidInput{"ZEVADEV_INVALID_INPUT",
                                  "Zevadev could not complete that action."};

}  // namespace

// Eight random bytes become 16 hex digits.
std::expected<std::string, UserError> random_hex_id() {
    auto bytes = platform::random_array<8>();
    if (!bytes) return std::unexpected(kStorageError);
    return platform::to_hex(platform::ByteView(bytes->data(), bytes->size()));
}

std::expected<platform::ExportTempFile, UserError> create_export_temp_file(
    const std::filesystem::path& target) {
    auto file = platform::ExportTempFile::create(target);
    if (!file) {
        // Failing to get randomness says nothing about the target folder, so it is reported as a
        // storage error; other failures are reported as export file errors.
        if (file.error().operation == "random") return std::unexpected(kStorageError);
        return std::unexpected(kExportFileError);
    }
    return std::move(*file);
}

std::expected<void, UserError> persist_export_file(platform::ExportTempFile& file,
                                                   const std::filesystem::path& target) {
    if (!file.persist(target)) {
        // A failed move discards the temporary file, so the caller must not write to it or persist
        // it again.
        file.discard();
        return std::unexpected(kExportFileError);
    }
    return {};
}

// The time and the id are obtained before the event is built, so a failure in either records
// nothing.
std::expected<void, UserError> record_export_audit_event(
    const storage::StoreHandle& store, storage::AuditAction action, std::string_view table_id,
    const std::vector<std::string>& column_field_ids, const platform::json::Value& metadata) {
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(kInvalidInput);
    auto id = random_hex_id();
    if (!id) return std::unexpected(id.error());
    storage::AuditEvent event;
    event.actor_id = model::current_attribution().actor_id;
    event.workspace_id = store.workspace_id();
    event.capability = storage::AuditCapability::Export;
    event.action = action;
    event.object_ids = {std::string(table_id)};
    for (const auto& field : column_field_ids) {
        // Empty ids are left out, so egress_fields can be shorter than the column list.
        if (!field.empty()) event.egress_fields.push_back(field);
    }
    event.decision = storage::AuditDecision::Approved;
    event.request_id = "export_" + *id;
    event.created_at_utc_ms = *now;
    event.redacted_metadata_json = platform::json::to_compact(metadata);
    if (auto ok = storage::record_audit_event(store, event); !ok) {
        const auto& error = ok.error();
        // Recovery keeps its own code and message because the user has to act on it. Other errors
        // keep their mapped code but share one general message.
        if (error.kind() == model::StorageErrorKind::StorageRecoveryRequired)
            return std::unexpected(UserError{"ZEVADEV_STORAGE_RECOVERY_REQUIRED",
                                             "Zevadev storage recovery is required."});
        return std::unexpected(
            UserError{store_error_to_user_error(error).code, "Zevadev could not complete that action."});
    }
    return {};
}

}  // namespace zevadev::desktop_runtime
