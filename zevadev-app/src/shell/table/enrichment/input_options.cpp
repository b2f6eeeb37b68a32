/*
 * Loads the choices a provider lists for a method input and turns them into menu entries and
 * labels for the form. A refresh marks the inputs as loading and spawns one background load per
 * input; each outcome returns to the sidebar, is checked against the form's present state and is
 * stored in the form, where the menu and label functions read it. A local load goes through the
 * store twice, with the provider call between the two. The process-wide index supplies
 * integrations and sender, and its pointer is guarded by a mutex.
 */
#include "shell/table/enrichment/input_options.hpp"

#include <utility>
#include <variant>

#include "shell/table/columns/field_change.hpp"
#include "shell/table/enrichment/method_form/input_rows.hpp"
#include "shell/table/enrichment/sidebar.hpp"
#include "zevadev/connector_kit/integration/catalog.hpp"
#include "zevadev/desktop_runtime/enrichment/input_options.hpp"
#include "zevadev/desktop_runtime/enrichment/run_gateway.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/storage/audit_log.hpp"
#include "zevadev/storage/credentials/provider_credentials.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/ui/app.hpp"

namespace zevadev::app {

namespace kit = connector_kit;
namespace rt = desktop_runtime;
namespace json = platform::json;
using model::StorageError;

namespace {

// Guards the pointer below, not the index behind it, which is shared as const and read without a
// lock.
std::mutex index_mutex;
std::shared_ptr<const ProviderMethodIndex> index_in_use;

// Returns an index even when the HTTP runtime can't be built. That index has a failure sentence,
// no sender and no integrations, so callers must test the failure before using the sender.
std::shared_ptr<const ProviderMethodIndex> build_index() {
    auto index = std::make_shared<ProviderMethodIndex>();
    auto runtime = kit::new_provider_http_runtime(kit::ProviderHttpConfig{});
    if (!runtime) {
        index->failure = rt::enrichment_refusal_message(runtime.error());
        return index;
    }
    index->sender = std::shared_ptr<kit::ProviderHttpTransport>(std::move(*runtime));
    // A catalog provider without a registered integration gets no entry, and a local load for it
    // is refused later when the lookup misses.
    for (const kit::CatalogProvider* provider : kit::provider_catalog().providers())
        if (auto integration = kit::registered_integration(provider->id))
            index->integrations.emplace(provider->id, std::move(integration));
    return index;
}

std::string sentence(const StorageError& error) { return rt::enrichment_refusal_message(error); }

// What the first locked step hands on: the cloud's turn, or what the provider call needs.
struct CloudBound {};
// Owns everything the provider call needs, so the call can run after the store access has ended.
// The integration is held by shared pointer and stays alive even if the process's index is
// replaced meanwhile.
struct LocalCall {
    platform::SecretBytes secret;
    std::shared_ptr<const kit::Integration> integration;
    std::string workspace_id;
    // The same id goes into the approval record and the later call record, which ties the two
    // together.
    std::string request_id;
};
using Prepared = std::variant<CloudBound, LocalCall, StorageError>;

// Writes an explicit null for absent text, so the metadata has the same keys whether or not a
// search was given.
json::Value text_or_null(const std::optional<std::string>& text) {
    return text ? json::Value::string(*text) : json::Value::null();
}

// The request's start, read under the store access: cloud binding, the provider's access kind,
// the key, and the ProviderRunApproved record. Refusals travel in the value (an access refusal
// of the store is the read's own error text).
Prepared prepare_local_call(const storage::StoreHandle& handle, const InputOptionsRequest& request,
                            const kit::ObjectDeclaration& object,
                            const ProviderMethodIndex& index) {
    auto cloud = rt::workspace_uses_cloud(handle);
    if (!cloud) return std::move(cloud.error());
    // Leaves before the key is read and before any audit record is written, since the cloud source
    // answers instead.
    if (*cloud) return CloudBound{};
    const kit::CatalogProvider* provider =
        kit::provider_catalog().find_provider(object.provider_id);
    // A provider missing from the catalog passes this test; it can still be refused by the
    // integration lookup below.
    if (provider && provider->credential_shape == kit::CredentialShape::built_in)
        return StorageError::invalid_value("provider cloud only");
    auto secret = storage::credentials::load_provider_secret(
        handle, object.provider_id,
        request.credential_id ? std::optional<std::string_view>(*request.credential_id)
                              : std::nullopt);
    if (!secret) return std::move(secret.error());
    auto found = index.integrations.find(object.provider_id);
    if (found == index.integrations.end() || !found->second)
        return StorageError::invalid_value("provider");
    // One clock reading serves both the request id and the record's time. For provider "p1" at
    // 1700000000000 the id is "input_options_p1_1700000000000".
    auto now = model::now_utc_ms();
    if (!now) return std::move(now.error());
    LocalCall call{std::move(*secret), found->second, handle.workspace_id(),
                   "input_options_" + object.provider_id + "_" + std::to_string(*now)};
    json::Value metadata = json::Value::object();
    metadata.append("provider_id", json::Value::string(object.provider_id));
    metadata.append("operation", json::Value::string(object.read));
    metadata.append("for_method", json::Value::string(request.method));
    metadata.append("input", json::Value::string(request.input));
    metadata.append("search", text_or_null(request.search));
    const auto approved = rt::enrichment::build_run_audit_event(
        storage::AuditAction::ProviderRunApproved, storage::AuditDecision::AutoApproved,
        call.workspace_id, {}, call.request_id, metadata, *now);
    // The call is handed on only once the approval is recorded; if the write fails, the provider
    // is not contacted.
    if (auto ok = storage::record_audit_event(handle, approved); !ok) return std::move(ok.error());
    return call;
}

}  // namespace

// The build runs under the lock, so threads arriving together on first use wait for one build and
// share its result. A failed build is kept too, until the index is replaced.
std::shared_ptr<const ProviderMethodIndex> provider_method_index() {
    std::lock_guard lock(index_mutex);
    if (!index_in_use) index_in_use = build_index();
    return index_in_use;
}

// Loads already running keep the index they took; only later lookups see the replacement.
void set_provider_method_index(std::shared_ptr<const ProviderMethodIndex> index) {
    std::lock_guard lock(index_mutex);
    index_in_use = std::move(index);
}

InputOptionsOutcome load_input_options(InputOptionsRequest request,
                                       const WorkspaceStoreAccess& store,
                                       std::shared_ptr<CloudInputOptions> cloud,
                                       std::shared_ptr<const ProviderMethodIndex> index) {
    if (!index) index = provider_method_index();
    // Must come before any use of the sender, which is null in a failed index.
    if (index->failure) return std::unexpected(*index->failure);
    const auto object = rt::find_object_source(request.provider, request.method, request.input);
    if (!object) return std::unexpected(sentence(StorageError::invalid_value("input options")));
    // A managed key is refused before the store is touched, so this path leaves no audit record.
    if (request.credential_choice.kind == CredentialChoice::Kind::Managed)
        return std::unexpected(sentence(StorageError::invalid_value("input options managed")));

    // Refusals come back as a value inside the variant, which keeps them apart from a failure of
    // the access itself. The first kind still has to be turned into a sentence; the second is
    // already text.
    auto prepared = read_through_access(
        store, [&](const storage::StoreHandle& handle) -> std::expected<Prepared, StorageError> {
            return prepare_local_call(handle, request, *object, *index);
        });
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    if (auto* refused = std::get_if<StorageError>(&*prepared))
        return std::unexpected(sentence(*refused));
    if (std::holds_alternative<CloudBound>(*prepared)) {
        if (!cloud)
            return std::unexpected(sentence(StorageError::invalid_value("input options cloud")));
        auto listed = cloud->fetch_cloud_input_options(request);
        if (!listed) return std::unexpected(sentence(listed.error()));
        return std::move(*listed);
    }

    auto& call = std::get<LocalCall>(*prepared);
    json::Value depends_on = json::Value::object();
    for (const auto& [key, value] : request.depends_on) depends_on.append(key, value);
    // The result is held, not returned at once, because a failed call has to be recorded as well.
    auto fetched = rt::load_options_from_provider(*call.integration, *index->sender, call.secret,
                                                  *object, depends_on, request.search);
    call.secret = platform::SecretBytes();  // wiped now: the provider has had it
    auto end = model::now_utc_ms();
    if (!end) return std::unexpected(sentence(end.error()));

    json::Value metadata = json::Value::object();
    metadata.append("provider_id", json::Value::string(object->provider_id));
    metadata.append("operation", json::Value::string(object->read));
    metadata.append("for_method", json::Value::string(request.method));
    metadata.append("input", json::Value::string(request.input));
    // A failed call records 0 options and 0 pages, as an empty answer may; the decision below,
    // Failed or AutoApproved, tells them apart.
    metadata.append("options", json::Value::from_u64(fetched ? fetched->options.size() : 0));
    metadata.append("pages", json::Value::from_u64(fetched ? fetched->pages : 0));
    const auto called = rt::enrichment::build_run_audit_event(
        storage::AuditAction::ProviderCalled,
        fetched ? storage::AuditDecision::AutoApproved : storage::AuditDecision::Failed,
        call.workspace_id, {}, call.request_id, metadata, *end);
    auto written =
        read_through_access(store,
                            [&](const storage::StoreHandle& handle)
                                -> std::expected<std::optional<StorageError>, StorageError> {
                                // The write error travels as a value, so the caller can word it
                                // like the other storage errors.
                                if (auto ok = storage::record_audit_event(handle, called); !ok)
                                    return std::optional<StorageError>(std::move(ok.error()));
                                return std::optional<StorageError>();
                            });
    if (!written) return std::unexpected(std::move(written.error()));
    // A failed record outranks the provider's answer: even if 3 options were fetched, the user
    // gets the write error and no options.
    if (*written) return std::unexpected(sentence(**written));
    if (!fetched) return std::unexpected(sentence(fetched.error()));
    return std::move(fetched->options);
}

// Returns the choice together with the key id for the store. An explicit choice passes through
// unchanged, while the default is resolved to a concrete key, so a later change of that key can be
// noticed by comparing results.
std::pair<CredentialChoice, std::optional<std::string>> options_credential(const MethodForm& form) {
    using Kind = CredentialChoice::Kind;
    switch (form.credential.kind) {
        case Kind::Managed:
            return {form.credential, std::nullopt};
        case Kind::SavedKey:
            return {form.credential, form.credential.key_id};
        case Kind::DefaultKey:
            break;
    }
    const auto choices = provider_credential_choices(
        form.managed_available && form.saved_keys.empty(), form.saved_keys);
    if (choices.empty()) return {CredentialChoice{}, std::nullopt};
    // A first choice without a key id stands for the managed key. With a first choice of "k1" the
    // result is SavedKey "k1" and the id "k1".
    if (!choices.front().key_id) return {CredentialChoice{Kind::Managed, {}}, std::nullopt};
    return {CredentialChoice{Kind::SavedKey, *choices.front().key_id}, choices.front().key_id};
}

void refresh_input_options(EnrichmentSidebar& sidebar) {
    auto* slot = std::get_if<std::unique_ptr<MethodForm>>(&sidebar.form);
    if (!slot) return;
    MethodForm& form = **slot;
    // Raised before the checks below, so loads in flight go stale even when this refresh starts no
    // new ones.
    ++form.options_generation;
    if (!form.has_saved_keys && !form.managed_available && form.provider_id != "custom_http")
        return;
    const kit::CatalogMethod* method = kit::catalog_find_method(form.provider_id, form.method_id);
    if (!method || !sidebar.app) return;
    auto [choice, credential_id] = options_credential(form);
    for (const auto& input : method->inputs) {
        if (!rt::find_object_source(form.provider_id, form.method_id, input.key)) continue;
        // Replaces earlier options or a failure with the empty entry, which the menu shows as
        // loading, so choices from the previous key aren't offered meanwhile.
        form.input_options.insert_or_assign(input.key, InputOptionsEntry{});
        // Filled by position: the empty braces are depends_on and the nullopt is the search, so
        // reordering the struct's members would break this.
        InputOptionsRequest request{form.provider_id, form.method_id, input.key, {},
                                    credential_id,    std::nullopt,   choice};
        const std::uint64_t generation = form.options_generation;
        // The worker gets its own copies of the request, store and cloud source, because it runs
        // off the UI thread and must not touch the sidebar. The index argument is left out, so the
        // load takes the process's shared one.
        sidebar.tasks.push_back(sidebar.app->executors().spawn(
            [request, store = sidebar.store, cloud = sidebar.input_options] {
                return load_input_options(request, store, cloud);
            },
            [self = sidebar.self, request, generation](InputOptionsOutcome outcome) {
                (void)self.update([&](EnrichmentSidebar& s, ui::EntityContext& cx) {
                    if (apply_input_options(s, request, generation, std::move(outcome)))
                        cx.notify();
                });
            }));
    }
}

bool apply_input_options(EnrichmentSidebar& sidebar, const InputOptionsRequest& request,
                         std::uint64_t generation, InputOptionsOutcome outcome) {
    auto* slot = std::get_if<std::unique_ptr<MethodForm>>(&sidebar.form);
    if (!slot) return false;
    MethodForm& form = **slot;
    // If a refresh raised the generation from 4 to 5, a result started under 4 is dropped here and
    // can't overwrite the newer load's entry.
    if (form.options_generation != generation || form.provider_id != request.provider ||
        form.method_id != request.method)
        return false;
    // The key is resolved again from the form as it is now. A form on its default whose first
    // choice was "k1" at the start and is "k2" now drops the result.
    const auto [choice, credential_id] = options_credential(form);
    if (choice != request.credential_choice || credential_id != request.credential_id) return false;
    if (outcome)
        form.input_options.insert_or_assign(request.input, InputOptionsEntry(std::move(*outcome)));
    else
        form.input_options.insert_or_assign(request.input, InputOptionsEntry(outcome.error()));
    // A stored failure also counts as a change, since the menu has to show its sentence.
    return true;
}

// Gives none while loading, after a failure, when the input is bound to something other than a
// fixed value, or when no option has that value. If two options share a value, the first one's
// label is used.
std::optional<std::string> bound_option_label(const MethodForm& form,
                                              const std::string& input_name) {
    const auto entry = form.input_options.find(input_name);
    const auto bound = form.bindings.find(input_name);
    if (entry == form.input_options.end() || bound == form.bindings.end()) return std::nullopt;
    const auto* options = std::get_if<std::vector<kit::OptionItem>>(&entry->second);
    const auto* value = bound->second.if_value();
    if (!options || !value) return std::nullopt;
    for (const auto& option : *options)
        if (option.value == value->value) return option.label;
    return std::nullopt;
}

std::vector<SidebarMenuItem> input_option_menu_items(const MethodForm& form,
                                                     const std::string& input_name) {
    std::vector<SidebarMenuItem> items;
    const auto entry = form.input_options.find(input_name);
    if (entry == form.input_options.end()) return items;
    if (std::holds_alternative<std::monostate>(entry->second)) {
        items.push_back(menu_item("loading", "Loading\u2026", false, {}));
    } else if (const auto* failure = std::get_if<std::string>(&entry->second)) {
        items.push_back(menu_item("failed", *failure, false, {}));
    } else {
        const auto& options = std::get<std::vector<kit::OptionItem>>(entry->second);
        const auto bound = form.bindings.find(input_name);
        // Null when the input is unbound or not bound to a fixed value; then no option is marked.
        const auto* value = bound == form.bindings.end() ? nullptr : bound->second.if_value();
        for (std::size_t i = 0; i < options.size(); ++i) {
            const auto& option = options[i];
            items.push_back(menu_item(
                "option-" + std::to_string(i), option.label, value && value->value == option.value,
                [input_name, v = option.value](EnrichmentSidebar& s, ui::EntityContext&) {
                    // Binds the option's value, not its label. The handler holds its own copy,
                    // because a refresh may replace the option list before the entry is clicked.
                    apply_source_choice(s, input_name, model::InputBinding::value(v), false);
                }));
        }
    }
    return items;
}

}  // namespace zevadev::app
