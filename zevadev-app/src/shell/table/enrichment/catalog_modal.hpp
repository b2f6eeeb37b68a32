#pragma once

// The modal in which a new enrichment column's method is chosen: a category column, a search
// field ("enrichment-catalog-search") and the picks. The catalog loads in the background; a pick
// closes the modal and opens the enrichment sidebar for it.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "shell/table/enrichment/picks.hpp"
#include "shell/table/store_access.hpp"
#include "zevadev/storage/credentials/provider_credentials.hpp"

namespace zevadev::ui {
class Window;
}

namespace zevadev::app {

class Shell;

// The catalog's providers as this workspace sees them (connected when a key is saved, built-in
// and custom HTTP providers always), or the display text of the failure.
std::expected<std::vector<PickSourceProvider>, std::string> load_catalog_job(
    const WorkspaceStoreAccess& store);

// The same providers with every saved key of them, in catalog order and each provider's keys in
// the vault's order.
struct CatalogWithKeys {
    std::vector<PickSourceProvider> providers;
    std::vector<storage::credentials::ProviderCredentialSummary> keys;
};
std::expected<CatalogWithKeys, std::string> load_catalog_with_keys(const WorkspaceStoreAccess& store);

// The body's message for a state, or none when the picks are shown.
enum class CatalogLoadState : std::uint8_t { Loading, Failed, Loaded };
std::optional<std::string> catalog_body_message(CatalogLoadState state, bool no_rows);

// The muted line under a pick's title.
std::string pick_subtitle(const EnrichmentPick& pick);

// Opens the modal for the active table; nothing without a workspace or an active table. Closes
// the history panel, the enrichment sidebar and the formula editor first.
void open_enrichment_catalog(Shell& shell, std::optional<InsertPosition> insert_at,
                             ui::Window& window);

// Installs the add-column menu's and the column header's way into the catalog, and the column
// menu's way into the sidebar of an existing column.
struct TableActionServices;
void install_enrichment_editor(TableActionServices& actions);

}  // namespace zevadev::app
