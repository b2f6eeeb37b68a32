#pragma once

// The enrichment sidebar's state: what it was opened for, the form of the chosen method kind,
// the key entry, and the background load that fills the form. Its full drawing, save and run
// belong to the sidebar views; until then it draws a least frame: the form's kind, its title and
// the key entry (open when the provider has no saved key), with the form's saved keys.
//
// Design notes
// - Only the latest load counts: the task is held by the sidebar, so a replaced sidebar cancels
//   its load, and a result for a released sidebar is dropped.
// - The form is replaced as a whole when a load is applied; nothing of the old form survives.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shell/surfaces/key_entry.hpp"
#include "shell/table/enrichment/condition_section.hpp"
#include "shell/table/enrichment/http_form.hpp"
#include "shell/table/enrichment/input_options.hpp"
#include "shell/table/enrichment/managed_prices.hpp"
#include "shell/table/enrichment/method_form/method_form.hpp"
#include "shell/table/enrichment/picks.hpp"
#include "shell/table/enrichment/waterfall_model.hpp"
#include "shell/table/store_access.hpp"
#include "zevadev/desktop_runtime/enrichment/json_sources.hpp"
#include "zevadev/ui/element.hpp"
#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/executor.hpp"
#include "zevadev/ui/menu.hpp"
#include "zevadev/ui/view.hpp"

namespace zevadev::ui {
class App;
class Window;
struct Theme;
}  // namespace zevadev::ui

namespace zevadev::desktop_cloud {
class CloudHttpVault;
}  // namespace zevadev::desktop_cloud

namespace zevadev::app {

class Shell;

// What the sidebar is for: an existing enrichment column, a waterfall column, or a catalog pick.
struct SidebarTarget {
    enum class Kind : std::uint8_t { EditEnrichment, EditWaterfall, CatalogPick } kind =
        Kind::CatalogPick;
    std::string field_id;                  // EditEnrichment, EditWaterfall
    std::optional<EnrichmentPick> pick;    // CatalogPick
    std::optional<InsertPosition> insert_at;
};

// A step row with the key choice it was loaded with (the save sends only changed keys).
struct WaterfallFormStep {
    WaterfallStepRow row;
    CredentialChoice loaded_credential;
    std::optional<model::CreditPrice> managed_price;  // per row on the managed key, when priced
};

struct WaterfallForm {
    ui::Entity<ui::TextInput> name;       // placeholder "Email Finder waterfall"
    ui::Entity<ui::TextInput> condition;  // the saved condition with field labels
    bool condition_enabled = false;             // the waterfall has a saved condition
    std::optional<std::string> field_id;        // the column the condition is tested against
    std::vector<WaterfallFormStep> steps, recommended_steps;
    std::vector<FieldChoice> input_choices;
    std::vector<std::optional<std::string>> input_mapping, loaded_mapping;
    std::vector<std::pair<std::string, std::string>> pack_inputs;  // (key, label)
    std::optional<std::string> loaded_name;                        // an existing waterfall's
    std::optional<std::string> loaded_condition;                   // with field ids
    bool valid_only = false, loaded_valid_only = false;
    std::optional<std::string> key_entry_provider;  // the step row showing the key entry
    ConditionPreview condition_preview;             // the last check of the condition
    ui::Task condition_check_task;                  // the pending check; dropping cancels it
    storage::ResultCapability capability = storage::ResultCapability::email_finder;
};

// The waterfall form of a loaded model; the condition input shows field labels. Each step has
// its method's managed price when `prices` lists one.
std::unique_ptr<WaterfallForm> build_waterfall_form(WaterfallModel model,
                                                    std::optional<std::string> field_id,
                                                    const ManagedPrices& prices = nullptr);

// None until a load is applied, or when the load failed.
using SidebarForm = std::variant<std::monostate, std::unique_ptr<MethodForm>,
                                 std::unique_ptr<HttpForm>, std::unique_ptr<WaterfallForm>>;

// Custom HTTP, waterfalls and the product's own provider take no provider key.
bool takes_no_key(std::string_view provider_id);

// "Method", "HTTP request", "Waterfall" or "" for none.
std::string_view sidebar_form_kind(const SidebarForm& form) noexcept;

struct SidebarLoadRequest {
    std::string table_id;
    std::optional<std::string> field_id;
    std::optional<std::string> chosen_provider;
    bool edit_as_waterfall = false;
    std::optional<std::vector<std::string>> managed_providers;
};

struct SidebarLoadRecord {
    std::vector<FieldChoice> field_choices;  // the table's fields but enrichment ones
    std::vector<SavedKey> saved_keys;        // of the provider, default first
    std::optional<std::pair<std::string, model::EnrichmentConfig>> existing_column;
    std::optional<WaterfallModel> waterfall;  // the waterfall pick, or a waterfall edited whole
    std::optional<std::string> step_note;     // an existing column that is a waterfall step
    bool cloud_linked = false;                // the workspace syncs with the cloud
    // The paths seen in the JSON fields' first 50 values, by field id; shared, never changed.
    std::shared_ptr<const desktop_runtime::JsonSourceMap> json_sources;
};

// A failure is one message text.
using SidebarLoad = std::expected<SidebarLoadRecord, std::string>;

// The background load: the table's fields, the paths in its JSON fields' sample values, the
// edited column or the waterfall, the step note, the provider's saved keys and whether the
// workspace is cloud-linked. Only reads.
SidebarLoad run_sidebar_load(const WorkspaceStoreAccess& store, const SidebarLoadRequest& request);

// The provider's saved keys, or the display text of the failure.
std::expected<std::vector<SavedKey>, std::string> provider_keys_job(
    const WorkspaceStoreAccess& store, const std::string& provider_id);

// The saved HTTP requests and keys of a local workspace: none for another kind of store, the
// lists, or one failure sentence. A member whose role may not read the keys gets the requests
// with no keys.
struct SavedHttpLists {
    std::vector<desktop_runtime::ListedCustomHttpRequest> requests;
    std::vector<desktop_runtime::ListedCustomHttpKey> keys;
};
using SavedHttpLoad = std::variant<std::monostate, SavedHttpLists, std::string>;
SavedHttpLoad read_saved_http_requests(const WorkspaceStoreAccess& store);

class EnrichmentSidebar {
public:
    WorkspaceStoreAccess store = std::monostate{};
    WorkspaceStoreAccess key_store = std::monostate{};
    std::shared_ptr<CloudKeyVault> cloud_vault;  // a cloud workspace's vault, when installed
    std::shared_ptr<desktop_cloud::CloudHttpVault> cloud_http_vault;  // its HTTP request keys
    std::shared_ptr<const FieldIcons> table_fields;  // the grid's icon of each field
    // Providers the shell may call on the managed key; none in a local workspace.
    std::optional<std::vector<std::string>> managed_providers;
    ManagedPrices managed_prices;  // of the open workspace; none in a local one
    std::optional<std::string> step_note;
    bool cloud_linked = false;
    // What the load found in the JSON fields' sample values (the path menus read it).
    std::shared_ptr<const desktop_runtime::JsonSourceMap> json_sources;
    // Where a cloud workspace's input options come from; none in a local workspace.
    std::shared_ptr<CloudInputOptions> input_options;
    KeyEntryState key_entry;
    SidebarForm form;
    std::string table_id;
    std::optional<std::string> field_id;
    std::optional<EnrichmentPick> pick;
    std::optional<InsertPosition> insert_at;
    std::optional<std::string> http_message;
    std::optional<std::string> load_error;  // the body reads "Could not load enrichment settings."
    std::optional<std::string> save_error;  // of the last failed create or update
    bool saving = false;                    // a create or update runs
    bool collapsed = false;                 // drawn as the narrow rail
    // The one open dropdown of the forms, under the id of its trigger.
    struct OpenMenu {
        std::string trigger_id;
        ui::Entity<ui::ContextMenu> menu;
    };
    std::optional<OpenMenu> open_menu;
    ui::WeakEntity<Shell> shell;
    // The sidebar's own handle and the application, for the tasks its forms start.
    ui::WeakEntity<EnrichmentSidebar> self;
    ui::App* app = nullptr;
    std::vector<ui::Subscription> subscriptions;
    std::vector<ui::Task> tasks;  // the load and key reloads; dropped with the sidebar

    ui::Element render(ui::ViewContext<EnrichmentSidebar>& cx);
};

// Puts the load result into the sidebar's form (UI thread), then starts the form's condition
// check and input options. A Method form of a provider without a saved key (and without the
// managed key) opens the key entry.
void apply_sidebar_load(EnrichmentSidebar& sidebar, SidebarLoad load);

// "enrichment-step-note": when the edited column is a waterfall step, when it runs.
std::optional<ui::Element> step_note_line(const EnrichmentSidebar& sidebar, const ui::Theme& theme);

// Only into an Http form: the lists replace the form's and mark them loaded; a failure goes to
// `http_message`.
void apply_saved_http_requests(EnrichmentSidebar& sidebar, SavedHttpLoad load);
// Clears `http_message` and reads the lists in the background.
void load_saved_http_requests(ui::WeakEntity<EnrichmentSidebar> self, EnrichmentSidebar& sidebar,
                              ui::App& app);

// After a key save: the Method form's keys read again (the has-keys flag is only ever set).
void apply_provider_keys(EnrichmentSidebar& sidebar,
                         std::expected<std::vector<SavedKey>, std::string> listing);
// After a key save in the waterfall form: every row of the provider lists the keys; a step of it
// without a key takes the first (default) one.
void apply_step_keys(WaterfallForm& form, const std::string& provider_id,
                     std::vector<SavedKey> keys);
void reload_provider_keys(ui::WeakEntity<EnrichmentSidebar> self, EnrichmentSidebar& sidebar,
                          const std::string& provider_id, ui::App& app);

// Opens the sidebar for the shell's active table, replacing any other; closes the formula
// editor and the history panel. Nothing without a workspace or an active table.
void open_enrichment_sidebar(Shell& shell, SidebarTarget target, ui::App& app);
// After a catalog pick: opens only while the active table is still `table_id`.
void open_sidebar_after_pick(Shell& shell, EnrichmentPick pick,
                             std::optional<InsertPosition> insert_at, const std::string& table_id,
                             ui::App& app);
void close_enrichment_sidebar(Shell& shell);

// The shell's slot: the sidebar beside the grid while the table surface shows its table.
std::optional<ui::Element> render_enrichment_sidebar_slot(Shell& shell);

}  // namespace zevadev::app
