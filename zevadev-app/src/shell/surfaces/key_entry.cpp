/*
 * Reads a typed provider key out of the sidebar's inputs, checks it, stores it from a background
 * job and brings the outcome back to the sidebar. `submit_key_entry` moves the input into a
 * `KeySaveRequest` and sets `saving`; `save_provider_key_job` picks the local or the cloud path by
 * the type held in `workspace`; `finish_key_save` clears `saving` and either records the message
 * or closes the entry. Between these steps an empty optional means success and a string is the
 * sentence to show. Secret inputs are emptied before the job starts, so after a failed save the
 * secrets have to be typed again.
 */
#include "shell/surfaces/key_entry.hpp"

#include <utility>

#include "shell/table/enrichment/sidebar.hpp"
#include "zevadev/connector_kit/integration/catalog.hpp"
#include "zevadev/desktop_cloud/cloud_errors.hpp"
#include "zevadev/desktop_runtime/command/provider_commands.hpp"
#include "zevadev/desktop_runtime/services/catalog_provider_services.hpp"
#include "zevadev/desktop_runtime/table/grid_edit_commands.hpp"
#include "zevadev/desktop_runtime/telemetry/client.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/ui/app.hpp"

namespace zevadev::app {

namespace dr = desktop_runtime;
namespace kit = connector_kit;

// The ids written out here start with the default `id_prefix` of `KeyEntryState`. Inputs for
// connection fields are not made here, so a fresh state has an empty `fields`.
KeyEntryState make_key_entry_state() {
    ui::TextInput::Options name;
    name.id = "enrichment-key-name";
    name.placeholder = "Key name";
    ui::TextInput::Options key;
    key.id = "enrichment-key-secret";
    key.placeholder = "Paste your API key";
    key.masked = true;
    KeyEntryState state;
    state.name_input = ui::make_entity<ui::TextInput>(name);
    state.key_input = ui::make_entity<ui::TextInput>(key);
    return state;
}

platform::SecretBytes take_trimmed_secret(std::string& text) {
    const std::string_view trimmed = model::trim_white_space(text);
    // `trimmed` is a view into `text`, so the bytes have to be taken before `wipe_string` runs
    // below. For example "  abc \n" gives the 3 bytes of "abc".
    platform::SecretBytes out(platform::ByteView(reinterpret_cast<const std::uint8_t*>(trimmed.data()),
                                                 trimmed.size()));
    platform::wipe_string(text);
    return out;
}

std::expected<KeyEntryInput, std::string> check_key_entry(KeyEntryInput input) {
    // A refusal returns without the input, whose buffers wipe themselves on release.
    if (model::is_blank(input.name)) return std::unexpected(std::string("Enter a name for this key."));
    // A key is demanded only when there are no connection fields. The values in `fields` are not
    // looked at here; `key_save_failure_text` has the sentence for an empty one that the save
    // refuses.
    if (input.key.empty() && input.fields.empty())
        return std::unexpected(std::string("Enter your API key."));
    input.name = std::string(model::trim_white_space(input.name));
    return input;
}

namespace {

// Replaces the first "{}" of `text`, which has to contain one. In "Enter your {}." it sits at
// index 11, so the result is the first 11 characters, then `a`, then the rest from index 13.
std::string with(std::string_view text, std::string_view a) {
    std::string out;
    const auto at = text.find("{}");
    out.append(text.substr(0, at));
    out.append(a);
    out.append(text.substr(at + 2));
    return out;
}

// Null for a null provider as well as for an unknown name, so the result of a catalog lookup can
// be passed in unchecked. The pointer leads into the provider's own `connection_fields` and lives
// no longer than they do.
const kit::CatalogConnectionField* declared_field(const kit::CatalogProvider* provider,
                                                  std::string_view name) {
    if (!provider) return nullptr;
    for (const auto& f : provider->connection_fields)
        if (f.name == name) return &f;
    return nullptr;
}

}  // namespace

// Only storage errors are reworded, and their label decides how: it is either "connection test" or
// the exact name of a declared field. An `EmptyValue` labelled "Token", for a provider that
// declares a field "Token", becomes "Enter your Token."; whatever matches no case keeps its own
// `display()` text.
std::string key_save_failure_text(const dr::CommandError& error, const std::string& provider_id) {
    if (!error.is_storage()) return error.display();
    const model::StorageError& e = error.storage();
    const kit::CatalogProvider* provider = kit::provider_catalog().find_provider(provider_id);
    using Kind = model::StorageErrorKind;
    if (e.kind() == Kind::InvalidValue && e.label() == "connection test")
        return with("{} refused these details. Check each one and try again.",
                    provider ? std::string_view(provider->name) : std::string_view("The provider"));
    if (const auto* field = declared_field(provider, e.label())) {
        if (e.kind() == Kind::EmptyValue) return with("Enter your {}.", field->name);
        if (e.kind() == Kind::InvalidValue) {
            // The inner call fills the first "{}" with the name and the outer call fills the one
            // left with `help`, so the `help` of a URL field has to read as a sample address.
            if (field->kind == kit::CatalogConnectionField::Kind::url)
                return with(with("Enter your {} as an https address, like {}.", field->name),
                            field->help);
            return with("Check your {} and try again.", field->name);
        }
    }
    return error.display();
}

namespace {

// Moves the key or the field values out of `request`, so a request serves for one save only.
std::optional<std::string> save_local(const LocalStoreAccess& local, KeySaveRequest& request) {
    auto services = dr::make_catalog_provider_services(kit::provider_catalog());
    auto workspace = local.workspace;
    std::expected<void, dr::CommandError> saved;
    // The flag picks the command, not the contents of `fields`: with connection fields the values
    // are tested and saved together, otherwise the single key is stored and `fields` is ignored.
    if (request.has_fields) {
        dr::SecretFields fields;
        for (auto& [name, value] : request.fields) fields.emplace_back(name, std::move(value));
        saved = dr::test_and_save_provider_connection(workspace, *local.access, *services,
                                                      request.provider, std::move(fields),
                                                      request.name);
    } else {
        saved = dr::store_provider_api_key(workspace, *local.access, *services, request.provider,
                                           request.name, std::move(request.key));
    }
    if (!saved) return key_save_failure_text(saved.error(), request.provider);
    // Reached only once the save has succeeded, so a refused key produces no event.
    dr::telemetry::capture_event_if_enabled(key_saved_event(request.provider));
    return std::nullopt;
}

// Checks run before anything is written: the vault must exist and allow a change, the provider
// must take a plain API key, and the existing keys must be listed. A failure at one of them
// returns its message with no key created.
std::optional<std::string> save_cloud(CloudKeyVault* vault, KeySaveRequest& request) {
    if (!vault) return std::string(desktop_cloud::cloud_errors::kDeviceCredentialUnavailable.message);
    if (auto guarded = vault->guard_vault_change(); !guarded)
        return std::string(guarded.error().message);
    const kit::CatalogProvider* provider = kit::provider_catalog().find_provider(request.provider);
    // `create_key` carries one key and a name, so a provider with connection fields, another
    // credential shape or no catalog entry cannot be expressed and is refused here.
    if (request.has_fields || !provider || provider->id == "custom_http" ||
        provider->credential_shape != kit::CredentialShape::api_key ||
        !provider->connection_fields.empty())
        return dr::CommandError(model::StorageError::invalid_value("provider rejects api key store"))
            .display();
    auto listed = vault->list_keys();
    if (!listed) return std::string(desktop_cloud::cloud_error_message(listed.error()));
    // Keys the instance holds do not count against a new workspace default.
    bool make_default = true;
    // The first key the workspace itself holds for a provider becomes the default. With one
    // instance-owned key listed for it, `make_default` stays true; with one workspace key it turns
    // false, and the new key is added beside the current default.
    for (const auto& k : *listed)
        if (k.provider_id == request.provider && !k.instance_owned) make_default = false;
    if (auto made = vault->create_key(request.provider, request.name, request.key, make_default);
        !made)
        return std::string(desktop_cloud::cloud_error_message(made.error()));
    return std::nullopt;
}

}  // namespace

// Each kind of workspace access ends in exactly one outcome. Preview access is refused as
// read-only, and access that is neither local nor fenced, such as `std::monostate`, reports the
// store as unavailable.
std::optional<std::string> save_provider_key_job(KeySaveRequest request) {
    std::optional<std::string> outcome;
    if (std::holds_alternative<PreviewStoreAccess>(request.workspace)) {
        outcome = std::string(dr::user_errors::kCloudPreviewReadOnly.message);
    } else if (const auto* local = std::get_if<LocalStoreAccess>(&request.workspace)) {
        outcome = save_local(*local, request);
    } else if (std::holds_alternative<desktop_cloud::FencedWorkspace>(request.workspace)) {
        outcome = save_cloud(request.cloud_vault.get(), request);
    } else {
        outcome = std::string(dr::user_errors::kStoreUnavailable.message);
    }
    // All branches come through here instead of returning early, because a refused save, or the
    // cloud path, which only lends the key to `create_key`, leaves the secrets still in `request`.
    request.key.wipe();
    for (auto& field : request.fields) field.second.wipe();
    return outcome;
}

namespace {

std::string read_input(const ui::Entity<ui::TextInput>& input) {
    return input.read([](const ui::TextInput& t) { return t.text(); });
}

void clear_input(const ui::Entity<ui::TextInput>& input) {
    input.update([](ui::TextInput& t, ui::EntityContext& cx) { t.set_text({}, true, cx); });
}

// Walks `entry.fields` to reach the secret inputs, so it has to run before `fields` is cleared.
// The name and non-secret values such as URLs stay as typed.
void clear_secret_inputs(KeyEntryState& entry) {
    clear_input(entry.key_input);
    for (const auto& f : entry.fields)
        if (f.secret) clear_input(f.input);
}

}  // namespace

// With `fields` empty the entry counts as a single-key one, and `check_key_entry` then insists on
// a key.
void open_key_entry(EnrichmentSidebar& sidebar, std::string provider_id) {
    sidebar.key_entry.provider = std::move(provider_id);
    sidebar.key_entry.fields.clear();
}

dr::telemetry::events::IntegrationKeySaved key_saved_event(std::string_view provider_id) {
    if (provider_id == "custom_http" || kit::provider_catalog().find_provider(provider_id))
        return {std::string(provider_id)};
    return {"other"};
}

void submit_key_entry(EnrichmentSidebar& sidebar, ui::WeakEntity<EnrichmentSidebar> self,
                      ui::App& app) {
    KeyEntryState& entry = sidebar.key_entry;
    if (!entry.provider || std::holds_alternative<std::monostate>(sidebar.key_store)) return;
    // One save at a time: a second submit is ignored until `finish_key_save` lowers the flag.
    if (entry.saving) return;
    KeyEntryInput input;
    input.name = read_input(entry.name_input);
    // A plain string holds the secret only until the next line, where `take_trimmed_secret` wipes
    // it. The loop below treats the field values the same way.
    std::string key_text = read_input(entry.key_input);
    input.key = take_trimmed_secret(key_text);
    for (const auto& f : entry.fields) {
        std::string value = read_input(f.input);
        input.fields.emplace_back(f.name, take_trimmed_secret(value));
    }
    auto checked = check_key_entry(std::move(input));
    if (!checked) {
        // The inputs have not been cleared yet, so after a refusal the user corrects what is
        // already typed.
        entry.error = std::make_pair(*entry.provider, std::move(checked.error()));
        return;
    }
    clear_secret_inputs(entry);
    entry.saving = true;
    entry.error.reset();

    auto request = std::make_shared<KeySaveRequest>();
    request->workspace = sidebar.key_store;
    request->cloud_vault = sidebar.cloud_vault;
    request->provider = *entry.provider;
    request->name = std::move(checked->name);
    request->key = std::move(checked->key);
    request->fields = std::move(checked->fields);
    request->has_fields = !entry.fields.empty();
    // Copied apart from the request, which the job moves from, and from the entry, which may be
    // closed or opened for another provider before the answer arrives.
    const std::string provider = *entry.provider;
    // The job holds the request alone; its buffers are wiped there whatever the outcome.
    app.executors()
        .spawn([request] { return save_provider_key_job(std::move(*request)); },
               [self, provider, app = &app](std::optional<std::string> failure) {
                   (void)self.update([&](EnrichmentSidebar& s, ui::EntityContext& cx) {
                       finish_key_save(s, self, provider, std::move(failure), *app);
                       cx.notify();
                   });
               })
        .detach();
}

void close_key_entry(EnrichmentSidebar& sidebar, ui::EntityContext& cx) {
    KeyEntryState& entry = sidebar.key_entry;
    entry.provider.reset();
    clear_secret_inputs(entry);
    entry.fields.clear();
    cx.notify();
}

void finish_key_save(EnrichmentSidebar& sidebar, ui::WeakEntity<EnrichmentSidebar> self,
                     const std::string& provider_id, std::optional<std::string> failure,
                     ui::App& app) {
    KeyEntryState& entry = sidebar.key_entry;
    entry.saving = false;
    if (failure) {
        // `provider` stays set, so the entry remains open with the message, which is tied to the
        // provider that was being saved.
        entry.error = std::make_pair(provider_id, std::move(*failure));
        return;
    }
    entry.provider.reset();
    clear_secret_inputs(entry);
    entry.fields.clear();
    // An open form has its key list loaded again so that the new key can show up. A method form
    // reloads the keys of its own provider, a waterfall form those of the provider just saved, and
    // other forms need nothing.
    if (const auto* method = std::get_if<std::unique_ptr<MethodForm>>(&sidebar.form))
        reload_provider_keys(self, sidebar, (*method)->provider_id, app);
    else if (std::holds_alternative<std::unique_ptr<WaterfallForm>>(sidebar.form))
        reload_provider_keys(self, sidebar, provider_id, app);
}

}  // namespace zevadev::app
