/*
 * Implements the custom HTTP service interface on top of the workspace store. The class keeps no
 * state: the caller passes a store handle to each call, which goes to the storage functions, and
 * their results are reshaped into the types of the interface. Storage errors are passed on
 * unchanged, so a caller sees the same StorageError that storage raised. Keys go in as secret
 * fields and come back as credential ids or as listed names and endpoints, not as values.
 */
#include "zevadev/desktop_runtime/services/store_custom_http_services.hpp"

#include <algorithm>

#include "zevadev/model/custom_http.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/storage/credentials/custom_http_keys.hpp"
#include "zevadev/storage/credentials/custom_http_methods.hpp"
#include "zevadev/storage/credentials/provider_credential_edits.hpp"
#include "zevadev/storage/tables/enrichment_fields.hpp"

namespace zevadev::desktop_runtime {

namespace {

namespace cr = storage::credentials;
using model::StorageError;

// Wipes the copied values when the fields go.
struct HeaderCopies {
    // These are plain strings, since the storage call takes ordinary header fields, so each one
    // has to be wiped by hand.
    std::vector<model::HeaderField> fields;
    ~HeaderCopies() {
        for (auto& field : fields) platform::wipe_string(field.value);
    }
};

class StoreCustomHttpServices final : public CustomHttpServices {
public:
    // There are three outcomes: an error when either read fails, a success holding an empty
    // optional when the method does not exist, and a filled request otherwise.
    std::expected<std::optional<SavedCustomHttpRequest>, StorageError> load_method(
        const storage::StoreHandle& store, std::string_view method_id) override {
        auto config = cr::custom_http_method_load(store, method_id);
        if (!config) return std::unexpected(config.error());
        if (!*config) return std::nullopt;
        // The description lives beside the listed methods only.
        auto methods = cr::list_custom_http_methods(store);
        if (!methods) return std::unexpected(methods.error());
        // Stays empty if the list has no entry with this id, so a missing description does not
        // fail the load.
        std::string description;
        for (auto& entry : *methods)
            if (entry.config.method_id == method_id) description = std::move(entry.description);
        // The first star opens the expected and the second the optional; both were checked above.
        return SavedCustomHttpRequest{std::move(**config), std::move(description)};
    }

    // Ties an already saved key to new_method_id and returns the credential id that storage
    // reports, which the caller should use from then on.
    std::expected<std::string, StorageError> bind_key(const storage::StoreHandle& store,
                                                      std::string_view credential_id,
                                                      std::string_view new_method_id,
                                                      std::string_view endpoint) override {
        // Another origin is refused here whatever the caller checked before.
        auto reused = cr::reuse_saved_request_key(store, credential_id, new_method_id, endpoint);
        if (!reused) return std::unexpected(reused.error());
        return std::move(reused->credential_id);
    }

    std::expected<std::string, StorageError> save_key(
        const storage::StoreHandle& store, std::string_view method_id, std::string_view endpoint,
        std::string_view key_name, const std::vector<SecretKeyField>& fields) override {
        // Declared before the loop so that its destructor runs on each way out, whether the save
        // succeeds, fails or throws.
        HeaderCopies copies;
        for (const auto& field : fields) {
            copies.fields.push_back(
                {field.name, std::string(platform::as_text(field.value.view()))});
        }
        return cr::save_custom_http_key(store, method_id, endpoint, key_name, copies.fields);
    }

    std::expected<void, StorageError> save_method(const storage::StoreHandle& store,
                                                  const model::CustomHttpMethodConfig& config,
                                                  std::string_view description) override {
        return cr::save_custom_http_method(store, config, description);
    }

    std::expected<std::vector<SavedCustomHttpRequest>, StorageError> list_methods(
        const storage::StoreHandle& store) override {
        auto methods = cr::list_custom_http_methods(store);
        if (!methods) return std::unexpected(methods.error());
        std::vector<SavedCustomHttpRequest> out;
        out.reserve(methods->size());
        // Entries are moved out of the local list, which is discarded on return; the order of the
        // stored list is kept.
        for (auto& entry : *methods)
            out.push_back({std::move(entry.config), std::move(entry.description)});
        return out;
    }

    std::expected<std::vector<CustomHttpKey>, StorageError> list_keys(
        const storage::StoreHandle& store) override {
        auto keys = cr::list_saved_request_keys(store);
        if (!keys) return std::unexpected(keys.error());
        std::vector<CustomHttpKey> out;
        out.reserve(keys->size());
        for (auto& key : *keys) {
            // The provider name is built from the method id, so a key of method "abc" is listed
            // under "custom_http_abc". key.method_id is read, not moved, because the concatenation
            // makes a new string.
            out.push_back({std::move(key.credential_id), std::move(key.credential_name),
                           "custom_http_" + key.method_id, std::move(key.method_endpoint)});
        }
        return out;
    }

    std::expected<void, StorageError> delete_credential(const storage::StoreHandle& store,
                                                        std::string_view credential_id) override {
        return cr::delete_provider_credential(store, credential_id);
    }

    std::expected<std::string, StorageError> add_enrichment_column(
        const storage::StoreHandle& store, std::string_view table_id, std::string_view label,
        const ColumnPlacement& placement, const model::EnrichmentConfig& config) override {
        // An empty anchor means the placement named no field, and the choice of position is then
        // left to storage.
        std::optional<storage::ColumnAnchor> anchor;
        if (placement.after_field_id) anchor = storage::ColumnAnchor{*placement.after_field_id, true};
        auto added = storage::add_enrichment_column(store, table_id, label, config, anchor);
        if (!added) return std::unexpected(added.error());
        return std::move(added->field_id);
    }
};

}  // namespace

// The class is local to this file, so callers get it through this function and own the returned
// object.
std::unique_ptr<CustomHttpServices> make_store_custom_http_services() {
    return std::make_unique<StoreCustomHttpServices>();
}

}  // namespace zevadev::desktop_runtime
