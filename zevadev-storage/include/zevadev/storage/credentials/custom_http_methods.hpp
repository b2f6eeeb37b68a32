#pragma once

// Saved custom HTTP methods: user-defined HTTPS requests stored under a stable id (at most 100
// per workspace), so that columns and agents can reuse them, each with an optional one-line
// description for agents. A saved method never carries a secret in a literal binding: a literal
// header, a literal under a sensitive key name or a literal value that holds a secret is refused
// on every save and every read. Its key, when it needs one, lives in the vault.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/custom_http_config.hpp"
#include "zevadev/model/storage_error.hpp"

namespace zevadev::storage {
class StoreHandle;
}

namespace zevadev::storage::credentials {

struct CustomHttpMethodEntry {
    model::CustomHttpMethodConfig config;
    std::string description;  // empty without one
};

// The stored row as a configuration: InvalidValue "custom http method" for unreadable text,
// ids or label not matching the row, a label over 80 bytes or a secret in a literal binding;
// the configuration's own check reports its error unchanged.
std::expected<model::CustomHttpMethodConfig, model::StorageError> parse_stored_custom_http_method(
    std::string_view method_id, std::string_view label, std::string_view config_json);

// None when the workspace has no such method; InvalidValue "method" for a bad id.
std::expected<std::optional<model::CustomHttpMethodConfig>, model::StorageError>
custom_http_method_load(const StoreHandle& store, std::string_view method_id);

// By label regardless of ASCII case, then method id. InvalidValue "custom http method limit"
// past 100; one unreadable row fails the whole listing.
std::expected<std::vector<CustomHttpMethodEntry>, model::StorageError> list_custom_http_methods(
    const StoreHandle& store);

// Inserts or replaces (keeping the creation time). The 101st method of a workspace fails as
// StorageFailed (the table's count guard).
std::expected<model::CustomHttpMethodConfig, model::StorageError> upsert_custom_http_method(
    const StoreHandle& store, const model::CustomHttpMethodConfig& config);

// The method and its description as one change (joining the caller's transaction). The
// description is trimmed; empty removes an earlier one; over 500 bytes or a control character
// other than a line feed is InvalidValue "custom http description".
std::expected<void, model::StorageError> save_custom_http_method(
    const StoreHandle& store, const model::CustomHttpMethodConfig& config,
    std::string_view description);

}  // namespace zevadev::storage::credentials
