#include "zevadev/storage/credentials/custom_http_keys.hpp"

#include "sql.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/storage/credentials/provider_credential_edits.hpp"
#include "zevadev/storage/credentials/provider_credentials.hpp"
#include "zevadev/storage/store_handle.hpp"

namespace zevadev::storage::credentials {

using detail::Result;
using detail::Statement;
using model::StorageError;

namespace {

// A text that held a secret, wiped when it goes.
struct WipedText {
    std::string text;
    ~WipedText() { platform::wipe_string(text); }
};

}  // namespace

std::expected<std::string, StorageError> save_custom_http_key(
    const StoreHandle& store, std::string_view method_id, std::string_view endpoint,
    std::string_view key_name, const std::vector<model::HeaderField>& fields) {
    if (auto ok = check_local_credential_edit(store); !ok) return std::unexpected(ok.error());
    if (!model::is_valid_identifier(method_id)) return std::unexpected(StorageError::invalid_value("method"));
    const std::string provider_id = std::string(model::kCustomHttpProviderPrefix) + std::string(method_id);
    if (!model::is_valid_identifier(provider_id)) {
        return std::unexpected(StorageError::invalid_value("provider"));
    }
    auto origin = model::custom_http_endpoint_origin(endpoint);
    if (!origin) return std::unexpected(origin.error());
    if (fields.empty()) return std::unexpected(StorageError::invalid_value("custom http auth header"));
    auto text = model::serialize_provider_credential_fields(fields);
    if (!text) return std::unexpected(text.error());
    WipedText secret{std::move(*text)};
    auto event = new_credential_audit_event(store, AuditAction::CredentialCreated, {provider_id});
    if (!event) return std::unexpected(event.error());

    sqlite3* db = store.connection();
    auto tx = Transaction::begin_or_join(db);
    if (!tx) return std::unexpected(tx.error());
    auto id = save_provider_credential(store, provider_id, key_name, secret.text, *event);
    if (!id) return std::unexpected(id.error());
    auto insert = Statement::prepare(db,
                                     "INSERT INTO custom_http_key_origin (credential_id, origin) "
                                     "VALUES (?1, ?2)");
    if (!insert) return std::unexpected(insert.error());
    Result<void> ok;
    if (!(ok = insert->bind_text(1, *id)) || !(ok = insert->bind_text(2, *origin)) ||
        !(ok = insert->run()) || !(ok = tx->commit())) {
        return std::unexpected(ok.error());
    }
    return id;
}

std::expected<void, StorageError> check_custom_http_key_origin(const StoreHandle& store,
                                                               std::string_view credential_id,
                                                               std::string_view request_url) {
    auto st = Statement::prepare(store.connection(),
                                 "SELECT origin FROM custom_http_key_origin WHERE credential_id = ?1");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, credential_id); !ok) return ok;
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row || !model::same_request_origin(st->text(0), request_url)) {
        return std::unexpected(StorageError::invalid_value("custom http key origin"));
    }
    return {};
}

}  // namespace zevadev::storage::credentials
