#pragma once

// Options of method inputs that name one of the provider's own objects (a campaign, a lead list,
// a sender): loaded for the method form when its load is applied, after a key was added and when
// the form's key changes, and offered in the input's source menu.
//
// Design notes
// - A refresh bumps the form's options generation and marks every listed input loading; a load
//   result counts only while the form is the same kind, generation, provider, method and key
//   it was started for. Results for a released sidebar are dropped.
// - A local load reads the key and writes a ProviderRunApproved audit record under the store
//   access, calls the provider with the store free, and writes a ProviderCalled record whatever
//   the provider answered. A cloud-bound workspace asks the sidebar's cloud options source.
// - Every failure ends as one sentence; the key's bytes are wiped when the load ends.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/table/enrichment/form_frame.hpp"
#include "shell/table/enrichment/method_form/method_form.hpp"
#include "shell/table/store_access.hpp"
#include "zevadev/connector_kit/integration/http.hpp"
#include "zevadev/connector_kit/integration/integration.hpp"
#include "zevadev/connector_kit/integration/object_options.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::app {

class EnrichmentSidebar;

// One load of a method input's options.
struct InputOptionsRequest {
    std::string provider, method, input;
    std::vector<std::pair<std::string, platform::json::Value>>
        depends_on;                            // the form's other inputs
    std::optional<std::string> credential_id;  // absent: the provider's default key
    std::optional<std::string> search;
    CredentialChoice credential_choice;
};

// A cloud-bound workspace's options source. Its producer is the cloud client of the served
// catalog, which this build does not have: only tests install one. Blocking; a refusal is an
// InvalidValue labelled "input options cloud", "input options own key", "input options auth
// failed", "input options rate limited" or "not allowed".
class CloudInputOptions {
public:
    virtual ~CloudInputOptions() = default;
    virtual std::expected<std::vector<connector_kit::OptionItem>, model::StorageError>
    fetch_cloud_input_options(const InputOptionsRequest& request) = 0;
};

// What local loads call providers with: each catalog provider's integration and the one guarded
// sender they share. A failed build keeps its sentence, which every load then returns.
struct ProviderMethodIndex {
    std::map<std::string, std::shared_ptr<const connector_kit::Integration>, std::less<>>
        integrations;
    std::shared_ptr<connector_kit::ProviderHttpTransport> sender;
    std::optional<std::string> failure;
};

// Built from the process's catalog on first use.
std::shared_ptr<const ProviderMethodIndex> provider_method_index();
// Replaces the process's index (tests send to a stand-in provider); null builds it again.
void set_provider_method_index(std::shared_ptr<const ProviderMethodIndex> index);

// The options, or the sentence for the user.
using InputOptionsOutcome = std::expected<std::vector<connector_kit::OptionItem>, std::string>;

// One load (background thread): the method input's object listing at the provider with the
// user's key, or the cloud source's answer in a cloud-bound workspace.
InputOptionsOutcome load_input_options(InputOptionsRequest request,
                                       const WorkspaceStoreAccess& store,
                                       std::shared_ptr<CloudInputOptions> cloud,
                                       std::shared_ptr<const ProviderMethodIndex> index = nullptr);

// The key a load uses for the form: its own choice; on the provider's default, the first
// credential choice (a saved key, else the managed key when offered, else the default key).
std::pair<CredentialChoice, std::optional<std::string>> options_credential(const MethodForm& form);

// Restarts the loads of every input of the form's method that names an object (UI thread). Only
// for a Method form whose provider has a key (saved, or managed), or custom HTTP.
void refresh_input_options(EnrichmentSidebar& sidebar);

// Stores a load's outcome unless it went stale; true when stored.
bool apply_input_options(EnrichmentSidebar& sidebar, const InputOptionsRequest& request,
                         std::uint64_t generation, InputOptionsOutcome outcome);

// The source menu's entries for an input with options ("{menu}-options-loading", "-options-error",
// "-options-none", or one "-option-{i}" per option, marked when bound to its value); none for an
// input without options.
std::vector<SidebarMenuItem> input_option_menu_items(const MethodForm& form,
                                                     const std::string& input_name);

// The label of the loaded option whose value the input is bound to, or none.
std::optional<std::string> bound_option_label(const MethodForm& form,
                                              const std::string& input_name);

}  // namespace zevadev::app
