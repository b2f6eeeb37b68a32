/*
 * Saves header fields as keys for custom HTTP methods, ties each to the origin it was saved for,
 * and turns down requests to another origin. Saving writes the credential and its origin row in
 * one transaction. Lookup walks the workspace's methods and their credentials, then tests the
 * target URL against both the method's present endpoint and the recorded origin. Reuse starts with
 * that lookup and only then loads the secret, which it saves as a new credential under the given
 * method.
 */
#include "zevadev/storage/credentials/custom_http_keys.hpp"

#include <algorithm>

#include "sql.hpp"
#include "zevadev/model/custom_http.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/storage/credentials/custom_http_methods.hpp"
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
    // The serialized fields sit here while they are saved, so every later return in
    // save_custom_http_key, failed or not, wipes them.
    ~WipedText() { platform::wipe_string(text); }
};

}  // namespace

// Returns the id of the new credential. All input checks, the serializing and the audit event come
// before the transaction, so bad input fails without a write.
std::expected<std::string, StorageError> save_custom_http_key(
    const StoreHandle& store, std::string_view method_id, std::string_view endpoint,
    std::string_view key_name, const std::vector<model::HeaderField>& fields) {
    if (auto ok = check_local_credential_edit(store); !ok) return std::unexpected(ok.error());
    if (!model::is_valid_identifier(method_id)) return std::unexpected(StorageError::invalid_value("method"));
    const std::string provider_id = std::string(model::kCustomHttpProviderPrefix) + std::string(method_id);
    // The prefix and the method id are checked again as one identifier, because the joined text is
    // what the credential is stored under.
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
    // A credential without its origin row would be refused by check_custom_http_key_origin for
    // every URL, so the two inserts must stand or fall together.
    auto tx = Transaction::begin_or_join(db);
    if (!tx) return std::unexpected(tx.error());
    auto id = save_provider_credential(store, provider_id, key_name, secret.text, *event);
    if (!id) return std::unexpected(id.error());
    auto insert = Statement::prepare(db,
                                     "INSERT INTO custom_http_key_origin (credential_id, origin) "
                                     "VALUES (?1, ?2)");
    if (!insert) return std::unexpected(insert.error());
    Result<void> ok;
    // The chain stops at the first failure and leaves that error in ok. The commit comes last, so
    // it is reached only after both binds and the insert succeed.
    if (!(ok = insert->bind_text(1, *id)) || !(ok = insert->bind_text(2, *origin)) ||
        !(ok = insert->run()) || !(ok = tx->commit())) {
        return std::unexpected(ok.error());
    }
    return id;
}

// Succeeds only if the credential has a recorded origin and the request URL shares it. The lookup
// goes by credential id alone; workspace and method are settled earlier by find_saved_request_key.
std::expected<void, StorageError> check_custom_http_key_origin(const StoreHandle& store,
                                                               std::string_view credential_id,
                                                               std::string_view request_url) {
    auto st = Statement::prepare(store.connection(),
                                 "SELECT origin FROM custom_http_key_origin WHERE credential_id = ?1");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, credential_id); !ok) return ok;
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    // A key with no origin row gets the same error as a mismatch. The row test must come first,
    // since the column can be read only when a row was returned.
    if (!*row || !model::same_request_origin(st->text(0), request_url)) {
        return std::unexpected(StorageError::invalid_value("custom http key origin"));
    }
    return {};
}

// Builds one entry per credential of each method, in the order list_custom_http_methods gives. One
// method or key list that cannot be read fails the whole call, so callers never get a partial
// list.
std::expected<std::vector<SavedRequestKey>, StorageError> list_saved_request_keys(
    const StoreHandle& store) {
    auto methods = list_custom_http_methods(store);
    if (!methods) return std::unexpected(methods.error());
    std::vector<SavedRequestKey> out;
    for (const auto& entry : *methods) {
        const auto& method = entry.config;
        auto provider_id = model::validate_method_ref(method.method_id);
        if (!provider_id) return std::unexpected(provider_id.error());
        auto keys = list_provider_credentials(store, *provider_id);
        if (!keys) return std::unexpected(keys.error());
        for (auto& key : *keys) {
            // Only the id and name come from the credential. The method's fields are copied, not
            // moved, because several keys can share one method.
            out.push_back({std::move(key.id), std::move(key.name), method.method_id, method.label,
                           method.endpoint});
        }
    }
    return out;
}

// Searching the listed keys, rather than reading the id directly, limits the result to credentials
// of this workspace's custom HTTP methods. An id outside that list gets the same error as a
// malformed one.
std::expected<SavedRequestKey, StorageError> find_saved_request_key(const StoreHandle& store,
                                                                    std::string_view credential_id,
                                                                    std::string_view target_url) {
    if (!model::is_valid_identifier(credential_id)) {
        return std::unexpected(StorageError::invalid_value("credential"));
    }
    auto keys = list_saved_request_keys(store);
    if (!keys) return std::unexpected(keys.error());
    auto found = std::find_if(keys->begin(), keys->end(),
                              [&](const SavedRequestKey& k) { return k.credential_id == credential_id; });
    if (found == keys->end()) return std::unexpected(StorageError::invalid_value("credential"));
    // First test, against the endpoint the method has now. An endpoint with no usable origin
    // counts as a mismatch.
    auto origin = model::custom_http_endpoint_origin(found->method_endpoint);
    if (!origin || !model::same_request_origin(*origin, target_url)) {
        return std::unexpected(StorageError::invalid_argument(
            "credential_id",
            "This saved key belongs to a different website. A saved key is only sent to the host "
            "and port it was saved for; save a new key for this URL."));
    }
    // Second test, against the origin stored with the key. If a key was saved for host A and its
    // method was later moved to host B, a request to B passes the first test but fails here.
    if (auto ok = check_custom_http_key_origin(store, credential_id, target_url); !ok) {
        return std::unexpected(ok.error());
    }
    return std::move(*found);
}

// The endpoint serves twice: it must match the old key's origin, and it becomes the origin
// recorded for the new key.
std::expected<ReusedRequestKey, StorageError> reuse_saved_request_key(
    const StoreHandle& store, std::string_view credential_id, std::string_view method_id,
    std::string_view endpoint) {
    auto key = find_saved_request_key(store, credential_id, endpoint);
    if (!key) return std::unexpected(key.error());
    auto provider_id = model::validate_method_ref(key->method_id);
    if (!provider_id) return std::unexpected(provider_id.error());
    auto secret = load_provider_secret(store, *provider_id, key->credential_id);
    if (!secret) return std::unexpected(secret.error());
    auto fields = model::parse_provider_credential_fields(platform::as_text(secret->view()));
    if (!fields) return std::unexpected(fields.error());
    // The copies of the key's fields go with their buffers wiped, on every path.
    struct WipedFields {
        std::vector<model::HeaderField>& fields;
        ~WipedFields() {
            for (auto& f : fields) {
                platform::wipe_string(f.name);
                platform::wipe_string(f.value);
            }
        }
    } wiped{*fields};
    // An empty list must stop here, because the result reads the first field.
    if (fields->empty()) return std::unexpected(StorageError::invalid_value("custom http auth header"));
    auto id = save_custom_http_key(store, method_id, endpoint, key->credential_name, *fields);
    if (!id) return std::unexpected(id.error());
    // The header name is copied into the result before the wiping destructor runs, so the caller
    // gets the real name and no value.
    return ReusedRequestKey{std::move(*id), key->credential_name, fields->front().name};
}

}  // namespace zevadev::storage::credentials
