#pragma once

// The append-only audit log of sensitive actions (`audit_events`): the record, its checks, the
// redaction rule for its metadata, the ways of recording it and reading it back.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/storage_error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace zevadev::storage {

class StoreHandle;

enum class AuditCapability : std::uint8_t {
    Read,
    TableTransform,
    Write,
    ProviderCall,
    CredentialUse,
    Network,
    Shell,
    Sync,
    Export,
    Import,
    Share,
    Destructive,
};

enum class AuditAction : std::uint8_t {
    ImportPreviewed,
    ImportApplied,
    ExportPreviewed,
    ExportCompleted,
    ProviderRunPlanned,
    ProviderRunApproved,
    ProviderCalled,
    ProviderResultApplied,
    CredentialCreated,
    CredentialRotated,
    CredentialRenamed,
    CredentialDefaultSet,
    CredentialDeleted,
    SyncPushed,
    SyncPulled,
    SyncReconciled,
    SyncConflictDetected,
    CloudSeedRequested,
    CloudSeedCompleted,
    CloudDowngraded,
    ShareGranted,
    RoleChanged,
    AgentToolApproved,
    AgentToolDenied,
    AgentToolExecuted,
    CommitWritten,
    AutoRunChanged,
    UnsentEditsDiscarded,
    AgentChatPurged,
};

enum class AuditDecision : std::uint8_t { Approved, Denied, AutoApproved, Failed };

std::string_view audit_capability_name(AuditCapability value) noexcept;
std::string_view audit_action_name(AuditAction value) noexcept;
std::string_view audit_decision_name(AuditDecision value) noexcept;

struct AuditEvent {
    std::string actor_id;
    std::string workspace_id;
    AuditCapability capability = AuditCapability::Read;
    AuditAction action = AuditAction::ImportPreviewed;
    std::vector<std::string> object_ids;
    std::vector<std::string> egress_fields;
    std::optional<std::string> approval_id;
    AuditDecision decision = AuditDecision::Approved;
    std::string request_id;
    std::optional<std::string> commit_id;
    std::int64_t created_at_utc_ms = 0;
    std::string redacted_metadata_json = "{}";
};

// The audit log's own secret test: "token" alone is a marker here.
bool audit_text_looks_secret(std::string_view text);

std::expected<void, model::StorageError> validate_audit_event(const AuditEvent& event);
// Ties the event to the store's workspace (and, for a cloud-bound store, to its local cache).
std::expected<void, model::StorageError> validate_audit_event_for_store(sqlite3* db,
                                                                        const AuditEvent& event);
std::expected<void, model::StorageError> insert_audit_event(sqlite3* db, const AuditEvent& event);
std::expected<void, model::StorageError> record_audit_event(const StoreHandle& store,
                                                            const AuditEvent& event);
std::expected<void, model::StorageError> append_audit_event(sqlite3* db, const AuditEvent& event);
std::expected<void, model::StorageError> record_store_audit_event(const StoreHandle& store,
                                                                  const AuditEvent& event);
// All or none, in a transaction of its own (StorageFailed inside an open transaction).
std::expected<void, model::StorageError> record_audit_events(const StoreHandle& store,
                                                             const std::vector<AuditEvent>& events);
std::expected<bool, model::StorageError> import_already_applied(const StoreHandle& store,
                                                                std::string_view request_id,
                                                                std::int64_t expected_count);
// The events of one action, newest first (by time, then sequence), optionally only those whose
// metadata "session" and "server" equal the given values; at most `limit`.
std::expected<std::vector<AuditEvent>, model::StorageError> list_audit_events(
    const StoreHandle& store, AuditAction action, const std::optional<std::string>& session,
    const std::optional<std::string>& server, std::int64_t limit);

// Reads the twelve columns, in column order, of the statement's current row.
std::expected<AuditEvent, model::StorageError> read_audit_event_row(sqlite3_stmt* row);

}  // namespace zevadev::storage
