/*
 * Adds, updates, lists and deletes custom HTTP requests and the keys tied to them. The functions
 * ending in _command put a capability check around a body through run_command; the bodies work on
 * a StoreHandle and reach keys and methods mostly through CustomHttpServices. Adding and deleting
 * take several writes, so each runs in one transaction and an early return undoes what was already
 * done. The add and update paths compare a key's origin with the new endpoint, and the add command
 * wipes the values of a new key whether it succeeds or not.
 */
#include "zevadev/desktop_runtime/command/custom_http_commands.hpp"

#include "zevadev/model/custom_http.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/platform/url.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/enrichment_fields.hpp"
#include "zevadev/storage/transaction.hpp"

namespace zevadev::desktop_runtime {
namespace {

using model::StorageError;

constexpr std::string_view kKeyMovedMessage =
    "This request's key is only sent to the host it was saved for. Save a new request with a new "
    "key for this URL.";

// Merges several lambdas into one callable, so that std::visit picks the lambda by the alternative
// held. An alternative without a matching lambda fails to compile.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Each request has a provider of its own, named by the fixed prefix and the method id. Deletion
// finds a request's keys by comparing with this string, so its form must match the one under which
// the keys are stored.
std::string provider_of(std::string_view method_id) {
    return std::string(model::kCustomHttpProviderPrefix) + std::string(method_id);
}

// Binds a copy of an existing key to the new request. A key leaves its origin only for a member
// who may manage integrations: otherwise any editor could send a saved secret to a host of their
// choosing.
std::expected<std::string, CommandError> bind_existing_key(const storage::StoreHandle& store,
                                                           CustomHttpServices& services,
                                                           std::string_view credential_id,
                                                           std::string_view method_id,
                                                           std::string_view endpoint) {
    auto keys = services.list_keys(store);
    if (!keys) return std::unexpected(CommandError(std::move(keys.error())));
    // Points into *keys, so the list has to stay alive and unchanged until the origins have been
    // compared.
    const CustomHttpKey* key = nullptr;
    for (const auto& k : *keys) {
        if (k.credential_id == credential_id) key = &k;
    }
    if (key == nullptr)
        return std::unexpected(CommandError(StorageError::invalid_value("credential")));
    // Another path on the key's own origin needs no extra right, another host does. The check
    // comes before bind_key, so a refusal leaves nothing bound.
    if (!model::same_request_origin(key->endpoint, endpoint)) {
        if (auto ok = check_workspace_authorized(store, WorkspaceCapability::ManageIntegrations);
            !ok) {
            return std::unexpected(CommandError(ok.error()));
        }
    }
    auto bound = services.bind_key(store, credential_id, method_id, endpoint);
    if (!bound) return std::unexpected(CommandError(std::move(bound.error())));
    return std::move(*bound);
}

// Works in a fixed order: settle the configuration, bind or save the key, store the request if it
// is to be kept, then add the column, because later steps use the ids made by earlier ones. It
// opens no transaction itself; the caller must hold one for a late failure to undo a key already
// saved.
std::expected<std::string, CommandError> add_request_column_steps(
    const storage::StoreHandle& store, CustomHttpServices& services,
    CustomHttpColumnRequest& request) {
    if (!request.config.custom_http) {
        return std::unexpected(CommandError(StorageError::invalid_value("custom http config")));
    }
    // A reference into request.config: what is written through http below is what
    // add_enrichment_column receives.
    model::CustomHttpMethodConfig& http = *request.config.custom_http;

    if (const auto* saved = std::get_if<request_source::Saved>(&request.source)) {
        // A saved request brings its own key reference, so a key chosen next to it is refused and
        // not silently ignored.
        if (!std::holds_alternative<key_choice::None>(request.key)) {
            return std::unexpected(
                CommandError(StorageError::invalid_value("saved http request key")));
        }
        auto loaded = services.load_method(store, saved->method_id);
        if (!loaded) return std::unexpected(CommandError(std::move(loaded.error())));
        // Two layers: the outer expected carries a storage error, the inner optional is empty when
        // there is no such request.
        if (!*loaded) {
            return std::unexpected(CommandError(StorageError::invalid_value("saved http request")));
        }
        // The saved request as it is, its key reference included.
        http = (*loaded)->config;
    } else {
        // The id is made first because the key is bound to it and a saved method carries it.
        auto id = model::new_custom_http_method_id();
        if (!id) return std::unexpected(CommandError(std::move(id.error())));
        http.method_id = std::move(*id);
        auto credential = std::visit(
            Overloaded{
                [&](const key_choice::None&)
                    -> std::expected<std::optional<std::string>, CommandError> {
                    return std::nullopt;
                },
                [&](const key_choice::Existing& k)
                    -> std::expected<std::optional<std::string>, CommandError> {
                    auto bound = bind_existing_key(store, services, k.credential_id, http.method_id,
                                                   http.endpoint);
                    if (!bound) return std::unexpected(std::move(bound.error()));
                    return std::optional<std::string>(std::move(*bound));
                },
                [&](key_choice::New& k) -> std::expected<std::optional<std::string>, CommandError> {
                    // A missing name, an empty one or one of blanks only, such as two spaces,
                    // becomes "Default". Any other name is passed on as it is, untrimmed.
                    const bool unnamed =
                        !k.name || k.name->find_first_not_of(" \t\r\n") == std::string::npos;
                    auto saved = services.save_key(store, http.method_id, http.endpoint,
                                                   unnamed ? std::string_view("Default") : *k.name,
                                                   k.fields);
                    // Wiped before the result is looked at, so the values go on failure as well as
                    // on success.
                    for (auto& field : k.fields) field.value.wipe();
                    if (!saved) return std::unexpected(CommandError(std::move(saved.error())));
                    return std::optional<std::string>(std::move(*saved));
                },
            },
            request.key);
        if (!credential) return std::unexpected(std::move(credential.error()));
        // Has to precede save_method, or the stored request would lack its key reference. With
        // key_choice::None it is set to empty.
        http.credential_id = std::move(*credential);
        // A source other than Save leaves no stored request behind; its configuration goes to the
        // column alone.
        if (const auto* save = std::get_if<request_source::Save>(&request.source)) {
            if (auto ok = services.save_method(store, http, save->description); !ok) {
                return std::unexpected(CommandError(std::move(ok.error())));
            }
        }
    }
    // The outer configuration repeats the method id on both paths, be it the saved request's id or
    // the new one.
    request.config.method_id = http.method_id;
    auto field = services.add_enrichment_column(store, request.table_id, request.label,
                                                request.placement, request.config);
    if (!field) return std::unexpected(CommandError(std::move(field.error())));
    return std::move(*field);
}

}  // namespace

// Reduces an endpoint to a short host text: trailing dots are cut and a port is added if the
// parsed URL has one. Host text "api.example.com." with port 8443 becomes "api.example.com:8443".
// An endpoint that does not parse or has no host gives an empty string, not an error.
std::string custom_http_host_label(std::string_view endpoint) {
    auto url = platform::parse_url(endpoint);
    if (!url || url->host.text.empty()) return {};
    std::string host = url->host.text;
    while (!host.empty() && host.back() == '.') host.pop_back();
    if (url->port) host += ":" + std::to_string(*url->port);
    return host;
}

std::expected<std::string, CommandError> add_request_column(const storage::StoreHandle& store,
                                                            CustomHttpServices& services,
                                                            CustomHttpColumnRequest& request) {
    // Joins a transaction already open on the connection or begins one, so that the key, the saved
    // request and the column stand or fall together.
    auto tx = storage::Transaction::begin_or_join(store.connection());
    if (!tx) {
        // The steps that wipe a new key are not reached on this path, so its values are wiped
        // here.
        if (auto* k = std::get_if<key_choice::New>(&request.key)) {
            for (auto& field : k->fields) field.value.wipe();
        }
        return std::unexpected(CommandError(std::move(tx.error())));
    }
    auto field = add_request_column_steps(store, services, request);
    if (!field) return field;  // the transaction rolls back
    if (auto ok = tx->commit(); !ok) return std::unexpected(CommandError(std::move(ok.error())));
    return field;
}

std::expected<void, StorageError> update_saved_request(const storage::StoreHandle& store,
                                                       CustomHttpServices& services,
                                                       const CustomHttpRequestUpdate& update) {
    // The stored request is the base of the update: it supplies the id, the key reference and,
    // when none are sent, the bindings.
    auto loaded = services.load_method(store, update.method_id);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    if (!*loaded) return std::unexpected(StorageError::invalid_value("saved http request"));
    const model::CustomHttpMethodConfig& saved = (*loaded)->config;
    // A request with a key can change its endpoint only within the same origin, whoever asks.
    // Without a key the endpoint may move freely.
    if (saved.credential_id && !model::same_request_origin(saved.endpoint, update.endpoint)) {
        return std::unexpected(
            StorageError::invalid_argument("endpoint", std::string(kKeyMovedMessage)));
    }
    // Built afresh, so a field that is not set here takes its default and not the stored value.
    model::CustomHttpMethodConfig config;
    config.method_id = saved.method_id;
    config.credential_id = saved.credential_id;
    config.label = update.label;
    config.endpoint = update.endpoint;
    config.http_method = update.http_method;
    // An update without bindings keeps the stored ones; a value that is present replaces them,
    // even an empty one.
    config.bindings = update.bindings ? *update.bindings : saved.bindings;
    config.timeout_ms = update.timeout_ms;
    config.max_retries = update.max_retries;
    config.rate_limit = update.rate_limit;
    return services.save_method(store, config, update.description);
}

std::expected<std::vector<ListedCustomHttpRequest>, StorageError> list_saved_requests(
    const storage::StoreHandle& store, CustomHttpServices& services) {
    // The keys are read once and searched in memory for each request, which saves a lookup per
    // request.
    auto keys = services.list_keys(store);
    if (!keys) return std::unexpected(std::move(keys.error()));
    auto methods = services.list_methods(store);
    if (!methods) return std::unexpected(std::move(methods.error()));
    std::vector<ListedCustomHttpRequest> out;
    for (auto& method : *methods) {
        ListedCustomHttpRequest entry;
        entry.host_label = custom_http_host_label(method.config.endpoint);
        // key_name keeps its initial value when the request has no key or when its key is not in
        // the list.
        if (method.config.credential_id) {
            for (const auto& key : *keys) {
                if (key.credential_id == *method.config.credential_id) {
                    entry.key_name = key.name;
                    break;
                }
            }
        }
        // The move comes last because the host label and the key name above are read from
        // method.config.
        entry.request = std::move(method);
        out.push_back(std::move(entry));
    }
    return out;
}

std::expected<std::vector<ListedCustomHttpKey>, StorageError> list_request_keys(
    const storage::StoreHandle& store, CustomHttpServices& services) {
    auto keys = services.list_keys(store);
    if (!keys) return std::unexpected(std::move(keys.error()));
    std::vector<ListedCustomHttpKey> out;
    for (auto& key : *keys) {
        // Computed before the key is moved from on the next line.
        std::string label = custom_http_host_label(key.endpoint);
        out.push_back({std::move(key), std::move(label)});
    }
    return out;
}

// Deletes the request's keys and then its stored method in one transaction. A failure other than
// the refusal of a default key ends the work and rolls back the deletions made so far.
std::expected<void, StorageError> delete_saved_request(const storage::StoreHandle& store,
                                                       CustomHttpServices& services,
                                                       std::string_view method_id) {
    // Checked before the transaction is opened. A length of exactly 128 bytes still passes the
    // size test.
    if (method_id.size() > 128 || !model::is_valid_identifier(method_id)) {
        return std::unexpected(StorageError::invalid_value("method"));
    }
    auto tx = storage::Transaction::begin_or_join(store.connection());
    if (!tx) return std::unexpected(std::move(tx.error()));
    auto keys = services.list_keys(store);
    if (!keys) return std::unexpected(std::move(keys.error()));
    const std::string provider = provider_of(method_id);
    // The vault keeps a provider's default key while others remain; those go last.
    std::vector<std::string> deferred;
    // With keys A, B and C, where A is the default, A is refused and deferred, B and C go, and the
    // second loop then deletes A. Keys of other providers are passed over.
    for (const auto& key : *keys) {
        if (key.provider_id != provider) continue;
        auto deleted = services.delete_credential(store, key.credential_id);
        if (deleted) continue;
        if (deleted.error() != StorageError::invalid_value("provider credential default")) {
            return deleted;
        }
        deferred.push_back(key.credential_id);
    }
    for (const auto& id : deferred) {
        // In this second pass a refusal is final, whatever its cause, and rolls everything back.
        if (auto ok = services.delete_credential(store, id); !ok) return ok;
    }
    if (auto ok =
            storage::delete_custom_http_method(store.connection(), store.workspace_id(), method_id);
        !ok) {
        return ok;
    }
    return tx->commit();
}

// form_saves picks the capability: Edit when set, Read otherwise. The optional from load_method is
// passed through, so an empty one reaches the caller as a success, not as an error.
std::expected<std::optional<SavedCustomHttpRequest>, CommandError> load_saved_request_command(
    OpenWorkspace& workspace, const AccessState& access, CustomHttpServices& services,
    std::string method_id, bool form_saves) {
    return run_command(
        workspace, access, form_saves ? WorkspaceCapability::Edit : WorkspaceCapability::Read,
        [&](const storage::StoreHandle& store) { return services.load_method(store, method_id); });
}

// The body does nothing, so the result is purely the verdict of run_command on ManageIntegrations.
std::expected<void, CommandError> custom_http_access_check_command(OpenWorkspace& workspace,
                                                                   const AccessState& access) {
    return run_command(
        workspace, access, WorkspaceCapability::ManageIntegrations,
        [](const storage::StoreHandle&) -> std::expected<void, StorageError> { return {}; });
}

std::expected<std::string, CommandError> add_request_column_command(
    OpenWorkspace& workspace, const AccessState& access, CustomHttpServices& services,
    CustomHttpColumnRequest request) {
    // The body works on this copy of the request by reference, so it writes the ids into it and
    // wipes the key's values in place.
    auto result = run_command(workspace, access, WorkspaceCapability::Edit,
                              [&](const storage::StoreHandle& store) {
                                  return add_request_column(store, services, request);
                              });
    // A refused command never reached the body: the key's values still need wiping.
    if (auto* k = std::get_if<key_choice::New>(&request.key)) {
        // After a normal run the values have been wiped once already, so wipe must bear a second
        // call.
        for (auto& field : k->fields) field.value.wipe();
    }
    return result;
}

// Changing a stored request needs ManageIntegrations, although adding a column that saves a new
// request needs only Edit.
std::expected<void, CommandError> update_saved_request_command(OpenWorkspace& workspace,
                                                               const AccessState& access,
                                                               CustomHttpServices& services,
                                                               CustomHttpRequestUpdate update) {
    return run_command(workspace, access, WorkspaceCapability::ManageIntegrations,
                       [&](const storage::StoreHandle& store) {
                           return update_saved_request(store, services, update);
                       });
}

std::expected<std::vector<ListedCustomHttpRequest>, CommandError> list_saved_requests_command(
    OpenWorkspace& workspace, const AccessState& access, CustomHttpServices& services) {
    return run_command(
        workspace, access, WorkspaceCapability::Read,
        [&](const storage::StoreHandle& store) { return list_saved_requests(store, services); });
}

// Lists the keys, which takes ManageIntegrations. Listing the requests, each with the name of its
// key, takes only Read.
std::expected<std::vector<ListedCustomHttpKey>, CommandError> custom_http_command(
    OpenWorkspace& workspace, const AccessState& access, CustomHttpServices& services) {
    return run_command(
        workspace, access, WorkspaceCapability::ManageIntegrations,
        [&](const storage::StoreHandle& store) { return list_request_keys(store, services); });
}

std::expected<void, CommandError> delete_saved_request_command(OpenWorkspace& workspace,
                                                               const AccessState& access,
                                                               CustomHttpServices& services,
                                                               std::string method_id) {
    return run_command(workspace, access, WorkspaceCapability::ManageIntegrations,
                       [&](const storage::StoreHandle& store) {
                           return delete_saved_request(store, services, method_id);
                       });
}

}  // namespace zevadev::desktop_runtime
