/*
 * Writes audit events to the audit_events table and reads them back. An event is checked for id
 * shape, list sizes and secret-looking metadata before it reaches the one INSERT that the writers
 * share. The writers differ in how they tie an event to a workspace: by the id's shape, by the
 * store handle, or by the cloud scope recorded in the database. Capability, action and decision
 * are stored as JSON strings taken from the name tables below, and the same tables turn the text
 * back into enum values on reading, so both directions depend on the order of those tables.
 */
#include "zevadev/storage/audit_log.hpp"

#include <array>

#include "commit_forms.hpp"
#include "sql.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/workspace_row.hpp"

namespace zevadev::storage {

namespace json = platform::json;
using detail::Statement;
using model::StorageError;

namespace {

// Indexed by the numeric value of AuditCapability, so the order has to follow the enumerators. The
// names also land in capability_json: after a rename, rows holding the old name no longer decode
// and read_audit_event_row fails on them.
constexpr std::array<std::string_view, 12> capability_names{
    "Read",  "TableTransform", "Write",  "ProviderCall", "CredentialUse", "Network",
    "Shell", "Sync",           "Export", "Import",       "Share",         "Destructive"};
// Follows the same position rule as capability_names. import_already_applied spells out
// "ImportApplied" by hand, so a rename of that entry has to be made there too.
constexpr std::array<std::string_view, 29> action_names{
    "ImportPreviewed",      "ImportApplied",       "ExportPreviewed",    "ExportCompleted",
    "ProviderRunPlanned",   "ProviderRunApproved", "ProviderCalled",     "ProviderResultApplied",
    "CredentialCreated",    "CredentialRotated",   "CredentialRenamed",  "CredentialDefaultSet",
    "CredentialDeleted",    "SyncPushed",          "SyncPulled",         "SyncReconciled",
    "SyncConflictDetected", "CloudSeedRequested",  "CloudSeedCompleted", "CloudDowngraded",
    "ShareGranted",         "RoleChanged",         "AgentToolApproved",  "AgentToolDenied",
    "AgentToolExecuted",    "CommitWritten",       "AutoRunChanged",     "UnsentEditsDiscarded",
    "AgentChatPurged"};
// "Approved" is likewise repeated as a literal in import_already_applied.
constexpr std::array<std::string_view, 4> decision_names{"Approved", "Denied", "AutoApproved",
                                                         "Failed"};

std::unexpected<StorageError> invalid(const char* label) {
    return std::unexpected(StorageError::invalid_value(label));
}

bool blank(std::string_view text) { return model::trim_white_space(text).empty(); }

// Gives the JSON form of a name, quotes included, so Read becomes the six characters "Read". The
// enum columns hold this form, and a query that bound the bare name would match nothing.
std::string quoted(std::string_view name) {
    std::string out;
    json::write_string(name, out);
    return out;
}

// An empty list becomes an empty JSON array and not NULL, which matters because
// read_audit_event_row refuses NULL in both list columns.
std::string id_list_json(const std::vector<std::string>& ids) {
    auto list = json::Value::array();
    for (const auto& id : ids) list.push_back(json::Value::string(id));
    return json::to_compact(list);
}

// Walks the value depth first and stops at the first hit. Keys are tested as well as string
// values, so {"token": 1} is caught by its key although numbers, booleans and null by themselves
// count as no hit.
bool metadata_has_secret(const json::Value& v) {
    switch (v.kind()) {
        case json::Kind::Object:
            for (const auto& m : v.members()) {
                if (audit_text_looks_secret(m.key) || metadata_has_secret(m.value)) return true;
            }
            return false;
        case json::Kind::Array:
            for (const auto& item : v.items()) {
                if (metadata_has_secret(item)) return true;
            }
            return false;
        case json::Kind::String:
            return audit_text_looks_secret(v.as_string());
        default:
            return false;
    }
}

bool valid_metadata(std::string_view text) {
    if (text.size() > 4096) return false;
    auto parsed = json::parse(text);
    return parsed && parsed->is_object() && !metadata_has_secret(*parsed);
}

// Reverses quoted(): the result is the position of the name in its table, which the caller casts
// to the enum. "Denied" looked up in decision_names gives 1. Text that isn't a JSON string, or
// that names nothing in the table, gives nullopt, so an unknown name doesn't reach the cast.
template <std::size_t N>
std::optional<std::size_t> enum_from_json(std::string_view text,
                                          const std::array<std::string_view, N>& names) {
    auto parsed = json::parse(text);
    if (!parsed || !parsed->is_string()) return std::nullopt;
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == parsed->as_string()) return i;
    }
    return std::nullopt;
}

// Covers the shape of the two ids that validate_audit_event tests for blankness alone. It is
// separate because a workspace with a cloud scope is compared with that scope instead, in
// validate_audit_event_for_store.
std::expected<void, StorageError> check_ids(const AuditEvent& event) {
    if (!detail::is_long_id(event.actor_id)) return invalid("actor");
    if (!detail::is_long_id(event.workspace_id)) return invalid("workspace");
    return {};
}

}  // namespace

// The value indexes the table without a bounds check, as in the two functions below, so it has to
// be an enumerator that has an entry. read_audit_event_row keeps to this by casting positions that
// were found in the table.
std::string_view audit_capability_name(AuditCapability value) noexcept {
    return capability_names[static_cast<std::size_t>(value)];
}
std::string_view audit_action_name(AuditAction value) noexcept {
    return action_names[static_cast<std::size_t>(value)];
}
std::string_view audit_decision_name(AuditDecision value) noexcept {
    return decision_names[static_cast<std::size_t>(value)];
}

// Searches for the markers as plain substrings, without word boundaries, so it leans towards
// refusing: "Tokenizer" is caught by token, and "task-7" by sk-.
bool audit_text_looks_secret(std::string_view text) {
    std::string folded(text);
    for (char& c : folded) {
        // Folds A to Z without regard to the locale. The bytes of multi-byte UTF-8 characters lie
        // outside that range and stay as they are.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (std::string_view marker :
         {"api_key", "apikey", "secret", "token", "password", "bearer ", "sk-"}) {
        if (folded.find(marker) != std::string::npos) return true;
    }
    return false;
}

// Checks what can be judged without a database and reports the first failure. Actor and workspace
// are tested here just for being blank, so callers settle their shape or match beforehand through
// check_ids or validate_audit_event_for_store.
std::expected<void, StorageError> validate_audit_event(const AuditEvent& e) {
    if (blank(e.actor_id)) return std::unexpected(StorageError::empty_value("actor"));
    if (blank(e.workspace_id)) return std::unexpected(StorageError::empty_value("workspace"));
    if (blank(e.request_id)) return std::unexpected(StorageError::empty_value("request"));
    if (!detail::is_long_id(e.request_id)) return invalid("request");
    // An absent reference passes; a present one has to have the long id shape.
    if ((e.approval_id && !detail::is_long_id(*e.approval_id)) ||
        (e.commit_id && !detail::is_long_id(*e.commit_id))) {
        return invalid("audit reference");
    }
    auto list_ok = [](const std::vector<std::string>& ids) {
        // 64 ids pass and 65 are refused before any of them is looked at. An empty list passes.
        if (ids.size() > 64) return false;
        for (const auto& id : ids) {
            if (!detail::is_long_id(id)) return false;
        }
        return true;
    };
    if (!list_ok(e.object_ids)) return invalid("audit object");
    if (!list_ok(e.egress_fields)) return invalid("audit egress field");
    if (!valid_metadata(e.redacted_metadata_json)) return invalid("audit metadata");
    // Zero is refused too, so an event whose time was left at zero isn't stored.
    if (e.created_at_utc_ms <= 0) return invalid("utc timestamp millis");
    return {};
}

// Picks the workspace rule from what the database records. Without a cloud scope the id needs the
// long id shape. With one it has to equal the scope's workspace, and a data mode has to be
// recorded that names the same workspace and is local_cache. A mismatch there returns
// authorization_revoked, which lets a caller tell it from a malformed event.
std::expected<void, StorageError> validate_audit_event_for_store(sqlite3* db, const AuditEvent& e) {
    if (!detail::is_long_id(e.actor_id)) return invalid("actor");
    auto scope = read_native_cloud_scope(db);
    if (!scope) return std::unexpected(scope.error());
    // scope is an expected that holds an optional: the test above catches a failed read, this one
    // a database with no scope recorded.
    if (!*scope) {
        if (!detail::is_long_id(e.workspace_id)) return invalid("workspace");
    } else {
        auto mode = read_workspace_data_mode(db);
        if (!mode) return std::unexpected(mode.error());
        const auto& cloud = **scope;
        // The order of the terms matters: !*mode has to come before the two terms that dereference
        // the optional.
        if (e.workspace_id != cloud.workspace_id || !*mode ||
            (*mode)->workspace_id != cloud.workspace_id || (*mode)->mode != DataMode::local_cache) {
            return std::unexpected(StorageError::authorization_revoked());
        }
    }
    return validate_audit_event(e);
}

// Writes the row without checking the event, so callers validate first. sequence_id, which
// list_audit_events sorts by, isn't supplied here and is left to the table.
std::expected<void, StorageError> insert_audit_event(sqlite3* db, const AuditEvent& e) {
    auto stmt = Statement::prepare(
        db,
        "INSERT INTO audit_events (actor_id, workspace_id, capability_json, action_json, "
        "object_ids_json, egress_fields_json, approval_id, decision_json, request_id, commit_id, "
        "created_at_utc_ms, redacted_metadata_json) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
    if (!stmt) return std::unexpected(stmt.error());
    std::expected<void, StorageError> ok;
    // Each bind stores its result in ok and || stops at the first failure, so the error returned
    // belongs to the bind that failed. Parameters count from 1 and result columns from 0: the
    // nullable approval and commit ids are bound as 7 and 10, and read_audit_event_row finds them
    // at 6 and 9.
    if (!(ok = stmt->bind_text(1, e.actor_id)) || !(ok = stmt->bind_text(2, e.workspace_id)) ||
        !(ok = stmt->bind_text(3, quoted(audit_capability_name(e.capability)))) ||
        !(ok = stmt->bind_text(4, quoted(audit_action_name(e.action)))) ||
        !(ok = stmt->bind_text(5, id_list_json(e.object_ids))) ||
        !(ok = stmt->bind_text(6, id_list_json(e.egress_fields))) ||
        !(ok = stmt->bind_optional_text(7, e.approval_id)) ||
        !(ok = stmt->bind_text(8, quoted(audit_decision_name(e.decision)))) ||
        !(ok = stmt->bind_text(9, e.request_id)) ||
        !(ok = stmt->bind_optional_text(10, e.commit_id)) ||
        !(ok = stmt->bind_int64(11, e.created_at_utc_ms)) ||
        !(ok = stmt->bind_text(12, e.redacted_metadata_json))) {
        return ok;
    }
    return stmt->run();
}

// Applies the shape rule to both ids and doesn't consult the recorded cloud scope, unlike
// append_audit_event.
std::expected<void, StorageError> record_audit_event(const StoreHandle& store,
                                                     const AuditEvent& e) {
    if (auto ok = check_ids(e); !ok) return ok;
    if (auto ok = validate_audit_event(e); !ok) return ok;
    return insert_audit_event(store.connection(), e);
}

// Begins no transaction of its own, so inside one that the caller holds the row commits or rolls
// back with the caller's other work.
std::expected<void, StorageError> append_audit_event(sqlite3* db, const AuditEvent& e) {
    if (auto ok = validate_audit_event_for_store(db, e); !ok) return ok;
    return insert_audit_event(db, e);
}

std::expected<void, StorageError> record_store_audit_event(const StoreHandle& store,
                                                           const AuditEvent& e) {
    if (e.workspace_id != store.workspace_id()) {
        return std::unexpected(StorageError::authorization_revoked());
    }
    return append_audit_event(store.connection(), e);
}

// Puts the whole list under one commit. Events are checked and inserted in turn, and a failure on
// any of them returns before tx->commit() is reached.
std::expected<void, StorageError> record_audit_events(const StoreHandle& store,
                                                      const std::vector<AuditEvent>& events) {
    sqlite3* db = store.connection();
    // An open transaction is refused so that the one taken next starts here and its commit covers
    // just this list, not a caller's unfinished work.
    if (detail::in_transaction(db)) return std::unexpected(StorageError::storage_failed());
    auto tx = Transaction::begin_or_join(db);
    if (!tx) return std::unexpected(tx.error());
    for (const auto& e : events) {
        if (e.workspace_id != store.workspace_id()) {
            return std::unexpected(StorageError::authorization_revoked());
        }
        if (auto ok = check_ids(e); !ok) return ok;
        if (auto ok = validate_audit_event(e); !ok) return ok;
        if (auto ok = insert_audit_event(db, e); !ok) return ok;
    }
    return tx->commit();
}

// Tells whether a request was applied in full by counting its approved ImportApplied rows in this
// workspace. With expected_count 3, three rows give true, while two or four give false. Because of
// count > 0, an expected_count of 0 gives false as well: finding no rows is no proof of an import.
std::expected<bool, StorageError> import_already_applied(const StoreHandle& store,
                                                         std::string_view request_id,
                                                         std::int64_t expected_count) {
    auto stmt = Statement::prepare(
        store.connection(),
        "SELECT COUNT(*) FROM audit_events WHERE workspace_id = ?1 AND request_id = ?2 "
        "AND capability_json = ?3 AND action_json = ?4 AND decision_json = ?5");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto ok = stmt->bind_text(1, store.workspace_id()); !ok) return std::unexpected(ok.error());
    if (auto ok = stmt->bind_text(2, request_id); !ok) return std::unexpected(ok.error());
    if (auto ok = stmt->bind_text(3, quoted("Import")); !ok) return std::unexpected(ok.error());
    if (auto ok = stmt->bind_text(4, quoted("ImportApplied")); !ok)
        return std::unexpected(ok.error());
    if (auto ok = stmt->bind_text(5, quoted("Approved")); !ok) return std::unexpected(ok.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    // COUNT(*) without GROUP BY yields a row even when nothing matches, so a missing row is a
    // failure and not a count of zero.
    if (!*row) return std::unexpected(StorageError::storage_failed());
    auto count = stmt->int64(0);
    return count > 0 && count == expected_count;
}

// Returns the newest events first, with sequence_id settling ties within one millisecond. An
// absent session or server is bound as NULL, which switches its condition off. A given one drops
// rows that lack the key, since comparing with NULL isn't true. SQLite reads a negative limit as
// no limit, and 0 returns an empty list.
std::expected<std::vector<AuditEvent>, StorageError> list_audit_events(
    const StoreHandle& store, AuditAction action, const std::optional<std::string>& session,
    const std::optional<std::string>& server, std::int64_t limit) {
    auto stmt = Statement::prepare(
        store.connection(),
        "SELECT actor_id, workspace_id, capability_json, action_json, object_ids_json, "
        "egress_fields_json, approval_id, decision_json, request_id, commit_id, "
        "created_at_utc_ms, redacted_metadata_json FROM audit_events "
        "WHERE action_json = ?1 "
        "AND (?2 IS NULL OR json_extract(redacted_metadata_json, '$.session') = ?2) "
        "AND (?3 IS NULL OR json_extract(redacted_metadata_json, '$.server') = ?3) "
        "ORDER BY created_at_utc_ms DESC, sequence_id DESC LIMIT ?4");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto ok = stmt->bind_text(1, quoted(audit_action_name(action))); !ok) {
        return std::unexpected(ok.error());
    }
    if (auto ok = stmt->bind_optional_text(2, session); !ok) return std::unexpected(ok.error());
    if (auto ok = stmt->bind_optional_text(3, server); !ok) return std::unexpected(ok.error());
    if (auto ok = stmt->bind_int64(4, limit); !ok) return std::unexpected(ok.error());
    std::vector<AuditEvent> events;
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        // One row that can't be decoded fails the whole call instead of being skipped, so a caller
        // doesn't take a shortened list for the full one.
        auto event = read_audit_event_row(stmt->get());
        if (!event) return std::unexpected(event.error());
        events.push_back(std::move(*event));
    }
    return events;
}

// Expects a statement already stepped to a row, with its columns in the order list_audit_events
// selects them, because positions 0 to 11 are fixed here. The texts are copied, so the event
// outlives the statement.
std::expected<AuditEvent, StorageError> read_audit_event_row(sqlite3_stmt* row) {
    auto text = [&](int column) -> std::optional<std::string> {
        if (sqlite3_column_type(row, column) == SQLITE_NULL) return std::nullopt;
        const auto* t = sqlite3_column_text(row, column);
        // The byte count is asked for after sqlite3_column_text, so it measures the UTF-8 text
        // just produced, and zero bytes inside the text don't cut it short.
        return std::string(reinterpret_cast<const char*>(t),
                           static_cast<std::size_t>(sqlite3_column_bytes(row, column)));
    };
    AuditEvent e;
    auto actor = text(0), workspace = text(1), capability = text(2), action = text(3),
         objects = text(4), egress = text(5), decision = text(7), request = text(8),
         metadata = text(11);
    // Columns 6 and 9 are left out of this test because NULL is a valid value for them. The time
    // is tested by its storage class, since sqlite3_column_int64 would turn NULL into 0 without an
    // error.
    if (!actor || !workspace || !capability || !action || !objects || !egress || !decision ||
        !request || !metadata || sqlite3_column_type(row, 10) != SQLITE_INTEGER) {
        return std::unexpected(StorageError::storage_failed());
    }
    auto c = enum_from_json(*capability, capability_names);
    auto a = enum_from_json(*action, action_names);
    auto d = enum_from_json(*decision, decision_names);
    auto o = detail::parse_string_array_json(*objects);
    auto g = detail::parse_string_array_json(*egress);
    if (!c || !a || !d || !o || !g) return std::unexpected(StorageError::storage_failed());
    e.actor_id = *actor;
    e.workspace_id = *workspace;
    e.capability = static_cast<AuditCapability>(*c);
    e.action = static_cast<AuditAction>(*a);
    e.object_ids = std::move(*o);
    e.egress_fields = std::move(*g);
    e.approval_id = text(6);
    e.decision = static_cast<AuditDecision>(*d);
    e.request_id = *request;
    e.commit_id = text(9);
    e.created_at_utc_ms = sqlite3_column_int64(row, 10);
    e.redacted_metadata_json = *metadata;
    return e;
}

}  // namespace zevadev::storage
