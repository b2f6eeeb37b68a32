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
class Window;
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

// The edit inside the caller's store frame: the waterfall's first step column, whose run runs
// the whole waterfall (none when it cannot be told). An edit whose commit landed counts as
// saved even when placing its steps afterwards failed (that failure is logged), so saving again
// does not add the new steps twice.
std::expected<std::optional<std::string>, model::StorageError> edit_waterfall_in_store(
    const storage::StoreHandle& handle, const std::string& table_id,
    const storage::WaterfallEditRequest& edit);

// The background part: the request through the workspace's edit path; the first step column of
// the saved waterfall, or the message of a failure.
std::expected<std::optional<std::string>, std::string> save_waterfall_in_store(
    const WaterfallSaveRequest& request, const WorkspaceStoreAccess& store,
    const std::string& table_id);

// Validates, then, unless a save runs: Save & run of an existing waterfall in a local
// workspace is handed to the shell (one background step edits and runs); any other save runs
// in the background, on success closing the sidebar and reloading the table (and, in a
// workspace other than a local one, running the saved column), on failure keeping the form with
// `save_error`.
void submit_waterfall_form(EnrichmentSidebar& sidebar, ui::WeakEntity<EnrichmentSidebar> self,
                           WaterfallSaveMode mode, ui::Window& window);

// "Force re-run every row?"; its confirm saves with `SaveAndForceRerun` while the sidebar lives.
void confirm_waterfall_force_rerun(ui::WeakEntity<EnrichmentSidebar> sidebar, ui::Window& window);

}  // namespace zevadev::app
