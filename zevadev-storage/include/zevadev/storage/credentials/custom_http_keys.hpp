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

}  // namespace zevadev::storage::credentials
