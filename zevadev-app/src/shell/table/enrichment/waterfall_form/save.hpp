#pragma once

// Saving a waterfall form: the request it stands for (a new waterfall from the capability's pack,
// or the changes to an existing one) and the background save through the workspace's edit path,
// after which the sidebar closes and the table reloads.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "shell/table/store_access.hpp"
#include "zevadev/storage/tables/pack_waterfalls.hpp"
#include "zevadev/storage/tables/waterfall_edits.hpp"
#include "zevadev/ui/entity.hpp"

namespace zevadev::ui {
class App;
}

namespace zevadev::app {

class EnrichmentSidebar;
struct WaterfallForm;

enum class WaterfallSaveMode : std::uint8_t { SaveAndRun = 0, SaveAndForceRerun = 1, SaveOnly = 2 };

// A new waterfall, or an edit of the one whose result column the form was opened on.
using WaterfallSaveRequest =
    std::variant<storage::PackWaterfallRequest, storage::WaterfallEditRequest>;

// The form as a request. An edit sends the label, the inputs and valid-only only when they
// changed, every step (existing ones by their column), the condition change and the key changes
// of existing steps. Changes nothing.
WaterfallSaveRequest build_waterfall_save_request(const WaterfallForm& form);

// The background part: the request through the workspace's edit path; the message of a failure.
// An edit whose commit landed counts as saved even when placing its steps afterwards failed
// (that failure is logged), so saving again does not add the new steps twice.
std::expected<void, std::string> save_waterfall_in_store(const WaterfallSaveRequest& request,
                                                         const WorkspaceStoreAccess& store,
                                                         const std::string& table_id);

// Validates, then saves in the background unless a save runs; on success the sidebar closes and
// the active table reloads, on failure the form stays with `save_error`. Saving with a run starts
// no run here.
void submit_waterfall_form(EnrichmentSidebar& sidebar, ui::WeakEntity<EnrichmentSidebar> self,
                           WaterfallSaveMode mode, ui::App& app);

}  // namespace zevadev::app
