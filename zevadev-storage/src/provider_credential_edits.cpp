/*
 * Makes one stored credential the default of its provider and records the change as an audit
 * event. The workspace mode and the identifier are checked before a transaction starts. Inside it
 * the provider is looked up from the credential, the old default is cleared, the new one is marked
 * and the event is appended. One timestamp, taken when the event is built, serves both the event
 * and the changed rows.
 */
#include "zevadev/storage/provider_credential_edits.hpp"

#include "sql.hpp"
#include "zevadev/model/attribution.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/workspace_row.hpp"

namespace zevadev::storage {

using detail::Result;
using detail::Statement;
using model::StorageError;

namespace {

// Keys of a synchronised workspace are the cloud vault's; a local change would be lost.
Result<void> check_local_edit(const StoreHandle& store) {
    auto mode = read_workspace_data_mode(store.connection());
    if (!mode) return std::unexpected(mode.error());
    // A workspace without a stored mode passes, the same as one that is local_only.
    if (*mode && (*mode)->mode != DataMode::local_only) {
        return std::unexpected(StorageError::authorization_revoked());
    }
    return {};
}

}  // namespace

// Builds the event without storing it; the caller appends it in its own transaction. It fails only
// when the clock gives no time.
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
    // The id comes from the event's own time: at 1700000000000 ms it is
    // "credential_1700000000000".
    event.request_id = "credential_" + std::to_string(*now);
    event.created_at_utc_ms = *now;
    event.redacted_metadata_json = "{}";
    return event;
}

std::expected<void, StorageError> set_default_provider_credential(const StoreHandle& store,
                                                                  std::string_view credential_id) {
    if (auto ok = check_local_edit(store); !ok) return ok;
    if (!model::is_valid_identifier(credential_id)) {
        return std::unexpected(StorageError::invalid_value("credential"));
    }
    auto event = new_credential_audit_event(store, AuditAction::CredentialDefaultSet,
                                            {std::string(credential_id)});
    if (!event) return std::unexpected(event.error());
    sqlite3* db = store.connection();
    const std::string& workspace_id = store.workspace_id();

    auto tx = Transaction::begin_or_join(db);
    if (!tx) return std::unexpected(tx.error());
    std::string provider_id;
    {
        auto st = Statement::prepare(
            db, "SELECT provider_id FROM provider_credential WHERE workspace_id = ?1 AND id = ?2");
        if (!st) return std::unexpected(st.error());
        Result<void> ok;
        if (!(ok = st->bind_text(1, workspace_id)) || !(ok = st->bind_text(2, credential_id))) {
            return ok;
        }
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        // No row means that this workspace has no such credential, so an id from another workspace
        // ends here, before anything is written.
        if (!*row) return std::unexpected(StorageError::invalid_value("provider credential"));
        provider_id = st->text(0);
    }
    // Cleared first, so the index of one default per provider never sees two.
    auto clear = Statement::prepare(db,
                                    "UPDATE provider_credential SET is_default = 0, "
                                    "updated_at_utc_ms = ?3 WHERE workspace_id = ?1 AND "
                                    "provider_id = ?2");
    if (!clear) return std::unexpected(clear.error());
    // Leaves updated_at_utc_ms alone: the clearing update has just set it on all rows of this
    // provider, the chosen one included. It must therefore run second.
    auto mark = Statement::prepare(db,
                                   "UPDATE provider_credential SET is_default = 1 WHERE "
                                   "workspace_id = ?1 AND provider_id = ?2 AND id = ?3");
    if (!mark) return std::unexpected(mark.error());
    // The provider was unknown when the event was built, so the list is replaced here, provider
    // first, before the event is appended.
    event->object_ids = {provider_id, std::string(credential_id)};
    Result<void> ok;
    // The chain stops at the first step that fails, and ok then holds that step's error. The audit
    // event is written before the commit, in the same transaction as the two updates, so neither
    // is committed without the other.
    if (!(ok = clear->bind_text(1, workspace_id)) || !(ok = clear->bind_text(2, provider_id)) ||
        !(ok = clear->bind_int64(3, event->created_at_utc_ms)) || !(ok = clear->run()) ||
        !(ok = mark->bind_text(1, workspace_id)) || !(ok = mark->bind_text(2, provider_id)) ||
        !(ok = mark->bind_text(3, credential_id)) || !(ok = mark->run()) ||
        !(ok = append_audit_event(db, *event)) || !(ok = tx->commit())) {
        return ok;
    }
    return {};
}

}  // namespace zevadev::storage
