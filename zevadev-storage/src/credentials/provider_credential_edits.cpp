/*
 * Changes and removes saved provider credentials and records deletions and default changes in the
 * audit log. Deleting one credential and choosing a default follow the same path: confirm the
 * workspace is local, prepare an audit event, then look up the row, write the change, append the
 * event and commit in one transaction. The event is prepared before the provider is known, so the
 * provider and credential ids are filled in after the row is read. Removing all credentials of a
 * provider works on a bare connection instead and leaves the transaction to its caller.
 */
#include "zevadev/storage/credentials/provider_credential_edits.hpp"

#include "sql.hpp"
#include "zevadev/model/attribution.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/storage/credentials/provider_credentials.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/workspace_row.hpp"

namespace zevadev::storage::credentials {

using detail::Result;
using detail::Statement;
using model::StorageError;

namespace {

// Fills ?1 and ?2 and stops at the first failure, returning that error. Statements with ?3 or
// higher need those bound by the caller before they run.
Result<void> bind_two(Statement& st, std::string_view a, std::string_view b) {
    Result<void> ok;
    if (!(ok = st.bind_text(1, a)) || !(ok = st.bind_text(2, b))) return ok;
    return {};
}

}  // namespace

std::expected<void, StorageError> check_local_credential_edit(const StoreHandle& store) {
    // Keys of a synchronised workspace are the cloud vault's; a local change would be lost.
    auto mode = read_workspace_data_mode(store.connection());
    if (!mode) return std::unexpected(mode.error());
    // A workspace with no mode row passes as local. The outer result reports a failed read, the
    // inner optional a missing row, so both are tested before the mode is read.
    if (*mode && (*mode)->mode != DataMode::local_only) {
        return std::unexpected(StorageError::authorization_revoked());
    }
    return {};
}

// Prepares an event that complete_credential_audit_event will accept later: it demands this
// capability, the approved decision, the same action and workspace, and metadata of exactly "{}".
// Changing one of these values here makes each later completion fail. The object ids given here
// are replaced at completion.
std::expected<AuditEvent, StorageError> new_credential_audit_event(
    const StoreHandle& store, AuditAction action, std::vector<std::string> object_ids) {
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());
    AuditEvent event;
    event.actor_id = model::current_attribution().actor_id;
    event.workspace_id = store.workspace_id();
    event.capability = AuditCapability::CredentialUse;
    event.action = action;
    event.object_ids = std::move(object_ids);
    event.decision = AuditDecision::Approved;
    // The request id and the creation time share one clock reading, so a reading of 1700000000000
    // gives "credential_1700000000000" and the same number as the time.
    event.request_id = "credential_" + std::to_string(*now);
    event.created_at_utc_ms = *now;
    event.redacted_metadata_json = "{}";
    return event;
}

// Completes the prepared event with the provider and credential ids, validates it against the
// store and only then appends it. Callers run this before their commit, so a failed audit step
// makes them return without committing the change it describes.
std::expected<void, StorageError> append_credential_audit_event(
    sqlite3* db, const AuditEvent& prepared, AuditAction action, std::string_view workspace_id,
    std::string_view provider_id, std::string_view credential_id) {
    auto event = complete_credential_audit_for_credential(prepared, action, workspace_id,
                                                          provider_id, credential_id);
    if (!event) return std::unexpected(event.error());
    if (auto ok = validate_audit_event_for_store(db, *event); !ok) return ok;
    return append_audit_event(db, *event);
}

// Deletes one credential, but refuses the default one while the provider still has others, so that
// a lookup without an explicit id keeps finding a key. Another credential has to be made the
// default first.
std::expected<void, StorageError> delete_provider_credential(const StoreHandle& store,
                                                             std::string_view credential_id) {
    if (auto ok = check_local_credential_edit(store); !ok) return ok;
    auto event = new_credential_audit_event(store, AuditAction::CredentialDeleted,
                                            {std::string(credential_id)});
    if (!event) return std::unexpected(event.error());
    if (!model::is_valid_identifier(credential_id)) {
        return std::unexpected(StorageError::invalid_value("credential"));
    }
    sqlite3* db = store.connection();
    const std::string& workspace_id = store.workspace_id();
    // The lookup, the test for other keys and the delete share this transaction, so what the tests
    // found still holds when the row is removed.
    auto tx = Transaction::begin_or_join(db);
    if (!tx) return std::unexpected(tx.error());
    std::string provider_id;
    bool is_default = false;
    {
        auto st = Statement::prepare(db,
                                     "SELECT provider_id, is_default FROM provider_credential "
                                     "WHERE workspace_id = ?1 AND id = ?2");
        if (!st) return std::unexpected(st.error());
        if (auto ok = bind_two(*st, workspace_id, credential_id); !ok) return ok;
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        // An unknown id counts as success and writes no audit event, so a delete can be repeated
        // without an error.
        if (!*row) return tx->commit();  // nothing to delete
        provider_id = st->text(0);
        is_default = st->int64(1) == 1;
    }
    // With A as default and B beside it, deleting A is refused but deleting B works. After that A
    // is the last key, EXISTS gives 0 and A can go too.
    if (is_default) {
        auto st = Statement::prepare(db,
                                     "SELECT EXISTS(SELECT 1 FROM provider_credential "
                                     "WHERE workspace_id = ?1 AND provider_id = ?2 AND id <> ?3)");
        if (!st) return std::unexpected(st.error());
        Result<void> ok;
        if (!(ok = bind_two(*st, workspace_id, provider_id)) ||
            !(ok = st->bind_text(3, credential_id))) {
            return ok;
        }
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        // EXISTS yields a row whether or not another key is found, so the value in it decides and
        // not the presence of the row.
        if (*row && st->int64(0) == 1) {
            return std::unexpected(StorageError::invalid_value("provider credential default"));
        }
    }
    auto del = Statement::prepare(db,
                                  "DELETE FROM provider_credential WHERE workspace_id = ?1 AND id = ?2");
    if (!del) return std::unexpected(del.error());
    Result<void> ok;
    // Each step runs only if the one before it succeeded, and ok holds the error of the step that
    // failed. The commit stands last so that it is reached only with both the delete and its audit
    // event written.
    if (!(ok = bind_two(*del, workspace_id, credential_id)) || !(ok = del->run()) ||
        !(ok = append_credential_audit_event(db, *event, AuditAction::CredentialDeleted, workspace_id,
                                             provider_id, credential_id)) ||
        !(ok = tx->commit())) {
        return ok;
    }
    return {};
}

// Moves the default mark to the given credential within its own provider; other providers keep
// theirs. Choosing the credential that is already the default goes through the same steps and is
// audited as well.
std::expected<void, StorageError> set_default_provider_credential(const StoreHandle& store,
                                                                  std::string_view credential_id) {
    if (auto ok = check_local_credential_edit(store); !ok) return ok;
    auto event = new_credential_audit_event(store, AuditAction::CredentialDefaultSet,
                                            {std::string(credential_id)});
    if (!event) return std::unexpected(event.error());
    if (!model::is_valid_identifier(credential_id)) {
        return std::unexpected(StorageError::invalid_value("credential"));
    }
    sqlite3* db = store.connection();
    const std::string& workspace_id = store.workspace_id();

    auto tx = Transaction::begin_or_join(db);
    if (!tx) return std::unexpected(tx.error());
    std::string provider_id;
    {
        auto st = Statement::prepare(
            db, "SELECT provider_id FROM provider_credential WHERE workspace_id = ?1 AND id = ?2");
        if (!st) return std::unexpected(st.error());
        if (auto ok = bind_two(*st, workspace_id, credential_id); !ok) return ok;
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        // Unlike in a delete, an unknown id is an error here, because there is no row that could
        // become the default.
        if (!*row) return std::unexpected(StorageError::invalid_value("provider credential"));
        provider_id = st->text(0);
    }
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());
    // Cleared first, so the index of one default per provider never sees two.
    auto clear = Statement::prepare(db,
                                    "UPDATE provider_credential SET is_default = 0, "
                                    "updated_at_utc_ms = ?3 WHERE workspace_id = ?1 AND "
                                    "provider_id = ?2");
    if (!clear) return std::unexpected(clear.error());
    auto mark = Statement::prepare(db,
                                   "UPDATE provider_credential SET is_default = 1 WHERE "
                                   "workspace_id = ?1 AND provider_id = ?2 AND id = ?3");
    if (!mark) return std::unexpected(mark.error());
    Result<void> ok;
    // For keys A, B and C with A as default, choosing C takes the marks from 1,0,0 to 0,0,0 and
    // then to 0,0,1. The middle state has no default, so both updates must stay in the same
    // transaction.
    if (!(ok = bind_two(*clear, workspace_id, provider_id)) || !(ok = clear->bind_int64(3, *now)) ||
        !(ok = clear->run()) || !(ok = bind_two(*mark, workspace_id, provider_id)) ||
        !(ok = mark->bind_text(3, credential_id)) || !(ok = mark->run()) ||
        !(ok = append_credential_audit_event(db, *event, AuditAction::CredentialDefaultSet,
                                             workspace_id, provider_id, credential_id)) ||
        !(ok = tx->commit())) {
        return ok;
    }
    return {};
}

// Stores a cloud id on an existing credential row. It doesn't call check_local_credential_edit, so
// a workspace that isn't local_only is not refused here, and it appends no audit event.
std::expected<void, StorageError> set_cloud_credential_id(const StoreHandle& store,
                                                          std::string_view credential_id,
                                                          std::string_view cloud_credential_id) {
    if (!model::is_valid_identifier(credential_id) || !model::is_valid_identifier(cloud_credential_id)) {
        return std::unexpected(StorageError::invalid_value("credential"));
    }
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());
    sqlite3* db = store.connection();
    auto st = Statement::prepare(db,
                                 "UPDATE provider_credential SET cloud_credential_id = ?3, "
                                 "updated_at_utc_ms = ?4 WHERE workspace_id = ?1 AND id = ?2");
    if (!st) return std::unexpected(st.error());
    Result<void> ok;
    if (!(ok = bind_two(*st, store.workspace_id(), credential_id)) ||
        !(ok = st->bind_text(3, cloud_credential_id)) || !(ok = st->bind_int64(4, *now))) {
        return ok;
    }
    // An UPDATE that matches no row still runs without error, so the change count is what reveals
    // an unknown credential. It must be read right after the run, before another write on this
    // connection replaces it.
    if (!st->run() || sqlite3_changes(db) == 0) {
        return std::unexpected(StorageError::invalid_value("provider credential"));
    }
    return {};
}

// Returns each provider id once, in sorted order, however many keys it has. A workspace without
// credentials gives an empty list, not an error.
std::expected<std::vector<std::string>, StorageError> list_credential_provider_ids(
    const StoreHandle& store) {
    auto st = Statement::prepare(store.connection(),
                                 "SELECT DISTINCT provider_id FROM provider_credential "
                                 "WHERE workspace_id = ?1 ORDER BY provider_id");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, store.workspace_id()); !ok) return std::unexpected(ok.error());
    std::vector<std::string> out;
    for (;;) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return out;
        out.push_back(st->text(0));
    }
}

// Deletes all credentials of one provider and returns how many there were. It opens no transaction
// and doesn't check the workspace mode; a caller that needs the delete and its audit event to
// stand or fall together must already hold a transaction.
std::expected<std::uint64_t, StorageError> delete_provider_credentials_for_provider(
    sqlite3* db, std::string_view workspace_id, std::string_view provider_id,
    const AuditEvent& prepared_event) {
    auto count = count_provider_credentials(db, workspace_id, provider_id);
    if (!count) return std::unexpected(count.error());
    // Negative counts stop here, so the conversion to an unsigned number at the end can't wrap
    // around.
    if (*count < 0) return std::unexpected(StorageError::invalid_value("credential count"));
    // With nothing to delete, the function returns before the prepared event is looked at, so no
    // audit entry is written.
    if (*count == 0) return 0;
    auto del = Statement::prepare(
        db, "DELETE FROM provider_credential WHERE workspace_id = ?1 AND provider_id = ?2");
    if (!del) return std::unexpected(del.error());
    Result<void> ok;
    if (!(ok = bind_two(*del, workspace_id, provider_id)) || !(ok = del->run())) {
        return std::unexpected(ok.error());
    }
    // One event covers the whole group: it names the provider but not the single credentials.
    auto event = complete_credential_audit_event(prepared_event, AuditAction::CredentialDeleted,
                                                 workspace_id, {std::string(provider_id)});
    if (!event) return std::unexpected(event.error());
    // The count goes into the completed copy, because completion accepts only a prepared event
    // whose metadata is still "{}". Three deleted keys give {"credential_count":3}.
    event->redacted_metadata_json = "{\"credential_count\":" + std::to_string(*count) + "}";
    if (!(ok = validate_audit_event_for_store(db, *event)) || !(ok = append_audit_event(db, *event))) {
        return std::unexpected(ok.error());
    }
    return static_cast<std::uint64_t>(*count);
}

}  // namespace zevadev::storage::credentials
