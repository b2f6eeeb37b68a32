#pragma once

// Saved custom HTTP requests of a workspace and their keys, as the enrichment request form, the
// enrichment editor and the HTTP request integrations view use them.
//
// A key is a provider credential of the provider "custom_http_" + method id, bound to the origin
// of the endpoint it was saved for, and only ever sent there. So: copying an existing key to a
// request of another origin needs the integrations capability; a saved request with a key moves
// only within its origin; deleting a request deletes its keys with it.
//
// The request rows, the key vault and the enrichment columns belong to other parts of the
// system; the commands reach them through CustomHttpServices.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zevadev/desktop_runtime/command/command_error.hpp"
#include "zevadev/desktop_runtime/command/command_frame.hpp"
#include "zevadev/model/custom_http_config.hpp"
#include "zevadev/model/enrichment_config.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/bytes.hpp"

namespace zevadev::desktop_runtime {

struct SavedCustomHttpRequest {
    model::CustomHttpMethodConfig config;
    std::string description;
};

// A key stored for a saved request.
struct CustomHttpKey {
    std::string credential_id;
    std::string name;
    std::string provider_id;  // "custom_http_" + method id
    std::string endpoint;     // the endpoint (or origin) it is bound to
};

// One field of a new key; the value is wiped when released.
struct SecretKeyField {
    std::string name;
    platform::SecretBytes value;
};

// Where a new column goes among the table's fields; none: at the end.
struct ColumnPlacement {
    std::optional<std::string> after_field_id;
};

// The services the commands call, on the store the frame has locked.
class CustomHttpServices {
public:
    virtual ~CustomHttpServices() = default;
    virtual std::expected<std::optional<SavedCustomHttpRequest>, model::StorageError> load_method(
        const storage::StoreHandle& store, std::string_view method_id) = 0;
    // Stores a copy of the key's fields for "custom_http_" + new method id, bound to the
    // endpoint's origin; the new credential's id.
    virtual std::expected<std::string, model::StorageError> bind_key(
        const storage::StoreHandle& store, std::string_view credential_id,
        std::string_view new_method_id, std::string_view endpoint) = 0;
    virtual std::expected<std::string, model::StorageError> save_key(
        const storage::StoreHandle& store, std::string_view method_id, std::string_view endpoint,
        std::string_view key_name, const std::vector<SecretKeyField>& fields) = 0;
    // Writes the request and its description inside the open transaction, else in its own.
    virtual std::expected<void, model::StorageError> save_method(
        const storage::StoreHandle& store, const model::CustomHttpMethodConfig& config,
        std::string_view description) = 0;
    // Ordered by label without regard to case, then method id; InvalidValue "custom http method
    // limit" beyond 100.
    virtual std::expected<std::vector<SavedCustomHttpRequest>, model::StorageError> list_methods(
        const storage::StoreHandle& store) = 0;
    virtual std::expected<std::vector<CustomHttpKey>, model::StorageError> list_keys(
        const storage::StoreHandle& store) = 0;
    virtual std::expected<void, model::StorageError> delete_credential(
        const storage::StoreHandle& store, std::string_view credential_id) = 0;
    // Adds the enrichment column with its commit; the new field's id.
    virtual std::expected<std::string, model::StorageError> add_enrichment_column(
        const storage::StoreHandle& store, std::string_view table_id, std::string_view label,
        const ColumnPlacement& placement, const model::EnrichmentConfig& config) = 0;
};

namespace request_source {
struct Inline {};
struct Save {
    std::string description;
};
struct Saved {
    std::string method_id;
};
}  // namespace request_source
using RequestSource =
    std::variant<request_source::Inline, request_source::Save, request_source::Saved>;

namespace key_choice {
struct None {};
struct Existing {
    std::string credential_id;
};
struct New {
    std::optional<std::string> name;  // "Default" when none or blank
    std::vector<SecretKeyField> fields;
};
}  // namespace key_choice
using KeyChoice = std::variant<key_choice::None, key_choice::Existing, key_choice::New>;

// What the enrichment request form sends to add an HTTP request column.
struct CustomHttpColumnRequest {
    std::string table_id;
    std::string label;
    ColumnPlacement placement;
    model::EnrichmentConfig config;  // with its custom HTTP part
    RequestSource source;
    KeyChoice key;
};

// The integrations view's change of a saved request. The saved input bindings stay unless the
// form sends its own.
struct CustomHttpRequestUpdate {
    std::string method_id;
    std::string label;
    std::string endpoint;
    model::HttpMethod http_method = model::HttpMethod::Get;
    std::optional<std::vector<model::Binding>> bindings;
    std::uint64_t timeout_ms = 0;
    std::uint32_t max_retries = 0;
    model::CustomRateLimit rate_limit;
    std::string description;
};

struct ListedCustomHttpRequest {
    SavedCustomHttpRequest request;
    std::string host_label;
    std::optional<std::string> key_name;
};

struct ListedCustomHttpKey {
    CustomHttpKey key;
    std::string host_label;
};

// The endpoint's host without trailing dots, with ":" and the port when the URL names one;
// empty for a text that is no URL or has no host.
std::string custom_http_host_label(std::string_view endpoint);

// Store bodies, run with the store locked by the frame.
std::expected<std::string, CommandError> add_request_column(const storage::StoreHandle& store,
                                                            CustomHttpServices& services,
                                                            CustomHttpColumnRequest& request);
std::expected<void, model::StorageError> update_saved_request(
    const storage::StoreHandle& store, CustomHttpServices& services,
    const CustomHttpRequestUpdate& update);
std::expected<std::vector<ListedCustomHttpRequest>, model::StorageError> list_saved_requests(
    const storage::StoreHandle& store, CustomHttpServices& services);
std::expected<std::vector<ListedCustomHttpKey>, model::StorageError> list_request_keys(
    const storage::StoreHandle& store, CustomHttpServices& services);
// Deletes the request's keys and its row in one transaction; an unknown well-formed id succeeds.
std::expected<void, model::StorageError> delete_saved_request(const storage::StoreHandle& store,
                                                              CustomHttpServices& services,
                                                              std::string_view method_id);

// Frame commands.
// Capability 0, or 1 when the form saves.
std::expected<std::optional<SavedCustomHttpRequest>, CommandError> load_saved_request_command(
    OpenWorkspace& workspace, const AccessState& access, CustomHttpServices& services,
    std::string method_id, bool form_saves);
// The form's check before it offers keys: always the integrations capability.
std::expected<void, CommandError> custom_http_access_check_command(OpenWorkspace& workspace,
                                                                   const AccessState& access);
// Capability 1; copying a key to another origin also needs capability 5.
std::expected<std::string, CommandError> add_request_column_command(
    OpenWorkspace& workspace, const AccessState& access, CustomHttpServices& services,
    CustomHttpColumnRequest request);
std::expected<void, CommandError> update_saved_request_command(OpenWorkspace& workspace,
                                                               const AccessState& access,
                                                               CustomHttpServices& services,
                                                               CustomHttpRequestUpdate update);
std::expected<std::vector<ListedCustomHttpRequest>, CommandError> list_saved_requests_command(
    OpenWorkspace& workspace, const AccessState& access, CustomHttpServices& services);
std::expected<std::vector<ListedCustomHttpKey>, CommandError> custom_http_command(
    OpenWorkspace& workspace, const AccessState& access, CustomHttpServices& services);
std::expected<void, CommandError> delete_saved_request_command(OpenWorkspace& workspace,
                                                               const AccessState& access,
                                                               CustomHttpServices& services,
                                                               std::string method_id);

}  // namespace zevadev::desktop_runtime
