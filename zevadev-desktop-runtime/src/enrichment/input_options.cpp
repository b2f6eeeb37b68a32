/*
 * Supports choosing values for enrichment inputs and explaining refusals. find_object_source looks
 * up which provider object can list the values of an input, and load_options_from_provider fetches
 * that list with a key. workspace_uses_cloud tells whether the workspace's data mode goes beyond
 * local only. enrichment_refusal_message turns the storage errors of such calls into a sentence
 * for the user.
 */
#include "zevadev/desktop_runtime/enrichment/input_options.hpp"

#include <utility>

#include "zevadev/connector_kit/integration/catalog.hpp"
#include "zevadev/connectors/provider_pack.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/workspace_row.hpp"

namespace zevadev::desktop_runtime {

namespace kit = connector_kit;
using model::StorageError;
using model::StorageErrorKind;

namespace {

// Translates the connector pack's description of an object into the form the fetch code takes. The
// strings are copied, so the result does not depend on the pack staying loaded.
kit::ObjectDeclaration declaration_of(const std::string& provider,
                                      const connectors::ObjectListing& o) {
    kit::ObjectDeclaration d;
    d.provider_id = provider;
    d.name = o.name;
    d.read = o.read;
    d.items = o.items;
    // An empty label is left unset rather than copied, and the paging parts below are likewise set
    // only when the pack gives them.
    if (!o.label.empty()) d.label = o.label;
    d.id = o.id;
    // Only the presence of a property is passed on, not its content.
    d.property = o.property.has_value();
    for (const auto& [input, from] : o.params) d.params.push_back({input, from});
    for (const auto& [input, value] : o.fixed) d.fixed.push_back({input, value});
    if (o.page_size)
        d.page_size = kit::ObjectDeclaration::PageSize{o.page_size->input, o.page_size->size};
    if (o.cursor) d.cursor = kit::ObjectDeclaration::Cursor{o.cursor->input, o.cursor->next};
    if (o.page) d.page = kit::ObjectDeclaration::Page{o.page->input, o.page->current, o.page->size};
    return d;
}

struct Sentence {
    std::string_view label;
    std::string_view text;
};

// Each label has to equal, byte for byte, the label an InvalidValue error is raised with.
// Rewording one side alone makes the user see the general fallback sentence instead.
constexpr Sentence kRefusals[] = {
    {"not allowed", "This provider is turned off for this workspace."},
    {"approved total", "Rows were added since you approved this run. Run it again to review."},
    {"approval required", "This run needs approval in Permissions."},
    {"enrichment column", "This table has no enrichment columns."},
    {"run already active", "This column is already running."},
    {"provider credential", "Add an API key for this provider first."},
    {"provider cloud only", "This search runs in cloud workspaces with Zevadev credits."},
    {"input options cloud", "Could not reach the cloud for this list. Type the ID instead."},
    {"upstream run active",
     "A column this one reads is still running. Run it again when that run ends."},
    {"provider coming soon", "Connecting this provider from the desktop is coming soon."},
    {"run dependency cycle", "These columns read each other, so none can run first."},
    {"enrichment run range",
     "Enter a row range that starts at 1 or later and ends at or after its start."},
    {"web search cloud only",
     "Web search runs in Cloud workspaces. Turn it off to run this column here."},
    {"input options own key",
     "Vendor lists are read with your own key. Add one in Settings or type the ID."},
    {"input options managed",
     "This list needs your own key for this provider. Add one in Settings or type the ID."},
    {"custom http key origin",
     "Enter the key again to allow this HTTP request to use it for this host and port."},
    {"input options auth failed", "This key was refused. Check it in Settings."},
    {"input options rate limited", "The provider is busy. Try again in a moment."},
    {"provider_http_cloud_mode_no_local_egress", "Sign in to run this in a cloud workspace."},
};

}  // namespace

// Goes from provider to method to input, then from the object named by that input to its
// declaration. A gap at any step, including no pack in force, gives nullopt, which means the input
// has no list to offer.
std::optional<kit::ObjectDeclaration> find_object_source(std::string_view provider_id,
                                                         std::string_view method_id,
                                                         std::string_view input_key) {
    const connectors::ProviderPack* pack = connectors::provider_pack_in_force();
    if (pack == nullptr) return std::nullopt;
    const connectors::CatalogInput* input = nullptr;
    // Only the first entry with a matching provider is searched; the break at its end skips later
    // ones, even if the method was not found.
    for (const auto& entry : pack->providers) {
        if (entry.provider != provider_id) continue;
        for (const auto& method : entry.methods) {
            if (method.id != method_id) continue;
            for (const auto& i : method.inputs)
                if (i.key == input_key) input = &i;
        }
        break;
    }
    // An input may draw its values from another kind of source, or name no object; neither can be
    // listed here.
    if (input == nullptr || input->source != connectors::CatalogInput::SourceKind::Object ||
        input->object.empty())
        return std::nullopt;
    // The provider is compared as well as the name, so two providers may each declare an object
    // called, say, "lists" without being mixed up.
    for (const auto& declared : pack->objects)
        if (declared.provider == provider_id && declared.object.name == input->object)
            return declaration_of(declared.provider, declared.object);
    return std::nullopt;
}

std::expected<bool, StorageError> workspace_uses_cloud(const storage::StoreHandle& store) {
    auto mode = storage::read_workspace_data_mode(store.connection());
    if (!mode) return std::unexpected(mode.error());
    // A workspace without a stored data mode counts as local.
    if (!*mode) return false;
    // A mode stored for another workspace must not decide for this one. It is reported as revoked
    // authorization, which enrichment_refusal_message turns into a request to sign in.
    if ((*mode)->workspace_id != store.workspace_id())
        return std::unexpected(StorageError::authorization_revoked());
    return (*mode)->mode != storage::DataMode::local_only;
}

// The key is a view onto the secret's own bytes, which avoids a second copy of it in memory. It is
// valid only while the secret lives and has no terminating zero, so its length must travel with
// it.
std::expected<kit::InputOptions, StorageError> load_options_from_provider(
    const kit::Integration& integration, kit::ProviderHttpTransport& transport,
    const platform::SecretBytes& secret, const kit::ObjectDeclaration& object,
    const platform::json::Value& depends_on, const std::optional<std::string>& search) {
    const std::string_view key(reinterpret_cast<const char*>(secret.data()), secret.size());
    return kit::fetch_input_options(kit::provider_catalog(), integration, transport, key, object,
                                    depends_on, search);
}

// InvalidValue is split further by label, while the other kinds handled here have one sentence
// each. An unlisted label or kind falls through to the general sentence, so the result is never
// empty and internal labels do not reach the user.
std::string enrichment_refusal_message(const StorageError& error) {
    switch (error.kind()) {
        case StorageErrorKind::InvalidValue:
            for (const auto& s : kRefusals)
                if (s.label == error.label()) return std::string(s.text);
            break;
        case StorageErrorKind::IntegrationParameterMismatch:
            return "The table changed. Run it again.";
        case StorageErrorKind::IntegrationSpendCapExceeded:
            return "Run limit reached. Try again later.";
        case StorageErrorKind::AuthorizationRevoked:
            return "Sign in to run this in a cloud workspace.";
        case StorageErrorKind::CloudOnlyCredential:
            return "This provider's key lives in the cloud. Add your own key to run it locally, "
                   "or run this column in the cloud.";
        case StorageErrorKind::UpstreamNotRun:
            return "A column this one reads has not run on these rows. Run it first, or use Run "
                   "with upstream.";
        default:
            break;
    }
    return "Could not run this enrichment.";
}

}  // namespace zevadev::desktop_runtime
