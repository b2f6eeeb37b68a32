#pragma once

// Saving the sidebar's column: the checks that enable the primary button, the save request the
// form fills, the background job that writes it, and the application of its outcome.
//
// The outcome goes through the Shell, not only the sidebar: a save whose sidebar was closed or
// replaced meanwhile still reloads the table after a success and still shows a failure (in the
// table's error banner, naming the column), so no outcome is silently dropped.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "shell/table/enrichment/method_form/method_form.hpp"
#include "shell/table/enrichment/picks.hpp"
#include "shell/table/store_access.hpp"
#include "zevadev/desktop_runtime/command/custom_http_commands.hpp"
#include "zevadev/model/enrichment_config.hpp"
#include "zevadev/ui/entity.hpp"

namespace zevadev::ui {
class App;
}
namespace zevadev::desktop_cloud {
class CloudHttpVault;
}

namespace zevadev::app {

class EnrichmentSidebar;
class Shell;

// The input's text trimmed as an unsigned decimal with an optional "+"; empty, a sign alone,
// "-", other characters, an overflow or 0 give `fallback`.
std::uint64_t read_number(std::string_view text, std::uint64_t fallback);

// "Map Domain", "Map Name + Domain, or LinkedIn URL", or none when nothing blocks the inputs.
std::optional<std::string> method_blocked_note(const MethodForm& form);

// The method is offered, a key is there (or none is needed), the output path starts with "/",
// every required input is bound and some alternative set is complete.
bool can_create_method_column(const MethodForm& form);

// The configuration a method form saves, with the run condition already resolved (or none).
model::EnrichmentConfig build_method_enrichment_config(const MethodForm& form,
                                                       std::optional<std::string> run_condition);

// What a save hands to its job. Kinds: 0 HTTP used once, 1 HTTP saved as a template, 2 HTTP
// reusing a saved request, 3 method column. The key's header values wipe themselves.
struct ColumnSaveRequest {
    WorkspaceStoreAccess workspace = std::monostate{};
    std::uint8_t kind = 3;
    std::string table_id;
    std::optional<std::string> editing_field_id;
    std::optional<InsertPosition> placement;
    std::string label;
    model::EnrichmentConfig config;
    desktop_runtime::KeyChoice new_key = desktop_runtime::key_choice::None{};
    std::string description;
    std::string reused_method_id;
    std::optional<std::string> failure_message;
    // A role-fenced workspace's cloud vault, for the new key of an HTTP column.
    std::shared_ptr<desktop_cloud::CloudHttpVault> cloud_http_vault;
};

// Runs on a background thread: the column created or changed (and for a new HTTP column its
// key and template, in one transaction), or the message of the failure.
std::expected<void, std::string> column_save_job(ColumnSaveRequest request);

// The primary button: checks the form, fills the request, marks the sidebar saving and runs the
// job. Nothing while a save runs or while the form cannot be saved.
void start_column_save(EnrichmentSidebar& sidebar, ui::WeakEntity<EnrichmentSidebar> self,
                       ui::App& app);

// The job's outcome: into the sidebar when it is still the one that saved (a failure's sentence
// under the form, a success closes it), and into the Shell in any case (a success reloads the
// shown table; a failure without its sidebar goes to the table's error banner).
void apply_column_save_result(ui::WeakEntity<EnrichmentSidebar> sidebar,
                              ui::WeakEntity<Shell> shell, const std::string& table_id,
                              const std::string& label, std::expected<void, std::string> result,
                              ui::App& app);

}  // namespace zevadev::app
