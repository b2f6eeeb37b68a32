#pragma once

// Typing a provider key without leaving the table: the key entry's state, its checks, the save
// into the local vault (or the cloud workspace's vault) and the sentences a failed save shows.
//
// Every copy of a typed key or of a secret connection value is a wiping buffer: it is zeroed over
// its whole capacity before release, on failure paths too. The key input is cleared as soon as a
// valid submit has read it.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/table/store_access.hpp"
#include "zevadev/desktop_cloud/cloud_request_error.hpp"
#include "zevadev/desktop_runtime/command/command_error.hpp"
#include "zevadev/desktop_runtime/telemetry/events.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/text_input.hpp"

namespace zevadev::ui {
class App;
}

namespace zevadev::app {

class EnrichmentSidebar;

// One connection field of a provider that takes several values; URL fields are not secret.
struct KeyEntryField {
    std::string name;
    bool secret = true;
    ui::Entity<ui::TextInput> input;
};

// The key entry of the enrichment sidebar. Closed while `provider` is none.
struct KeyEntryState {
    std::string id_prefix = "enrichment-key";  // of every element id of the entry
    std::optional<std::string> provider;
    std::vector<KeyEntryField> fields;
    std::optional<std::pair<std::string, std::string>> error;  // provider id, message
    ui::Entity<ui::TextInput> name_input, key_input;
    bool saving = false;
};

// The name and key inputs ("enrichment-key-name", "enrichment-key-secret", masked).
KeyEntryState make_key_entry_state();

// One saved key of the workspace's cloud vault.
struct CloudVaultKey {
    std::string id, provider_id, name;
    bool is_default = false;
    bool instance_owned = false;  // held for the whole instance rather than this workspace
};

// The workspace's cloud vault as the key save needs it; the cloud client behind it checks the
// member's role and the device credential. Failures are the cloud's kinds.
class CloudKeyVault {
public:
    virtual ~CloudKeyVault() = default;
    virtual std::expected<void, desktop_runtime::UserError> guard_vault_change() = 0;
    virtual std::expected<std::vector<CloudVaultKey>, desktop_cloud::CloudRequestError> list_keys() = 0;
    virtual std::expected<void, desktop_cloud::CloudRequestError> create_key(
        const std::string& provider_id, const std::string& name, const platform::SecretBytes& key,
        bool make_default) = 0;
};

// One save, owned by the job that runs it.
struct KeySaveRequest {
    WorkspaceStoreAccess workspace = std::monostate{};
    std::shared_ptr<CloudKeyVault> cloud_vault;  // for a role-fenced (cloud) workspace
    std::vector<std::pair<std::string, platform::SecretBytes>> fields;
    std::string provider;
    std::string name;
    platform::SecretBytes key;
    bool has_fields = false;
};

// What the inputs held, trimmed; the key and values in wiping buffers.
struct KeyEntryInput {
    std::string name;
    platform::SecretBytes key;
    std::vector<std::pair<std::string, platform::SecretBytes>> fields;
};

// Trims `text` (Unicode white space at both ends) into a wiping buffer and wipes `text`.
platform::SecretBytes take_trimmed_secret(std::string& text);

// "Enter a name for this key." for an empty name; "Enter your API key." for an empty key of a
// provider without connection fields. A refused input is wiped before this returns.
std::expected<KeyEntryInput, std::string> check_key_entry(KeyEntryInput input);

// The sentence of a failed save, from the command layer's error: a refused connection test names
// the provider, a missing or invalid declared connection field names the field.
std::string key_save_failure_text(const desktop_runtime::CommandError& error,
                                  const std::string& provider_id);

// Runs on a background thread: the connection or the key into the workspace's vault. Wipes the
// request's secrets whatever the outcome; none means saved.
std::optional<std::string> save_provider_key_job(KeySaveRequest request);

// The sidebar's operations (UI thread, inside an update of the sidebar).
void submit_key_entry(EnrichmentSidebar& sidebar, ui::WeakEntity<EnrichmentSidebar> self,
                      ui::App& app);
void close_key_entry(EnrichmentSidebar& sidebar, ui::EntityContext& cx);
void finish_key_save(EnrichmentSidebar& sidebar, ui::WeakEntity<EnrichmentSidebar> self,
                     const std::string& provider_id, std::optional<std::string> failure,
                     ui::App& app);
// Marks the key entry open for `provider_id` (no connection fields; `begin_key_entry` makes them).
void open_key_entry(EnrichmentSidebar& sidebar, std::string provider_id);

// The "integration_key_saved" event of a local save: the provider id for "custom_http" and for a
// provider of the catalog, "other" otherwise.
desktop_runtime::telemetry::events::IntegrationKeySaved key_saved_event(std::string_view provider_id);

}  // namespace zevadev::app
