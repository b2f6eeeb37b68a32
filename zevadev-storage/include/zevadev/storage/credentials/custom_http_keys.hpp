#pragma once

// Keys of custom HTTP methods: a vault credential of the provider "custom_http_" + method id
// whose secret is the JSON text of its header fields, bound to the origin (https, host, port) of
// the endpoint it was saved for. A bound key is only ever sent to that host and port.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/custom_http.hpp"
#include "zevadev/model/storage_error.hpp"

namespace zevadev::storage {
class StoreHandle;
}

namespace zevadev::storage::credentials {

// Saves the fields as a new key of the method bound to the endpoint's origin, in one immediate
// transaction with its audit event; returns the new credential id. AuthorizationRevoked in a
// synchronised workspace; InvalidValue "method", "provider", "custom http endpoint", "custom http
// auth header" and the vault's save errors.
std::expected<std::string, model::StorageError> save_custom_http_key(
    const StoreHandle& store, std::string_view method_id, std::string_view endpoint,
    std::string_view key_name, const std::vector<model::HeaderField>& fields);

// Succeeds when the key's stored origin is the request URL's (https, same host and port);
// InvalidValue "custom http key origin" for no bound origin or another one.
std::expected<void, model::StorageError> check_custom_http_key_origin(const StoreHandle& store,
                                                                      std::string_view credential_id,
                                                                      std::string_view request_url);

// One key of one saved method, as listed for agents.
struct SavedRequestKey {
    std::string credential_id;
    std::string credential_name;
    std::string method_id;
    std::string method_label;
    std::string method_endpoint;
    friend bool operator==(const SavedRequestKey&, const SavedRequestKey&) = default;
};

// The keys of every saved method: methods by label, each method's keys oldest first. The first
// error (a bad stored method, a bad id) ends the listing.
std::expected<std::vector<SavedRequestKey>, model::StorageError> list_saved_request_keys(
    const StoreHandle& store);

// The saved key with this id when it may be sent to `target_url`. InvalidValue "credential" for a
// bad or unknown id; InvalidArgument "credential_id" when the key's method is of another site;
// InvalidValue "custom http key origin" when its bound origin is another.
std::expected<SavedRequestKey, model::StorageError> find_saved_request_key(
    const StoreHandle& store, std::string_view credential_id, std::string_view target_url);

struct ReusedRequestKey {
    std::string credential_id;
    std::string key_name;
    std::string first_header;
};

// Copies a saved key to another method of the same site: a new key of that method's provider,
// bound to its endpoint's origin; the original stays. Any other origin is refused whatever the
// caller may do otherwise (find_saved_request_key's errors), then the save's errors.
std::expected<ReusedRequestKey, model::StorageError> reuse_saved_request_key(
    const StoreHandle& store, std::string_view credential_id, std::string_view method_id,
    std::string_view endpoint);

}  // namespace zevadev::storage::credentials
