#pragma once

// The find and replace modal of one column: a preview of what would change, then the change in
// one undoable commit. The store does the matching, the fit check and the commit.
//
// Design notes
// - A preview is kept with the request it was made for. Replace is enabled only while the form
//   still asks exactly that (a preview that lands after an edit does not enable it), and it
//   applies the previewed request, so what is written is what the preview showed.
// - `busy` runs from a click on Preview or Replace to the run's outcome; it is the one guard
//   between runs of one form.
// - The modal is closed by its own handle: a run that finishes after the user closed it (and
//   perhaps opened another modal) closes nothing else.
// - Both commands go through the workspace's access of its kind with the edit capability (the
//   preview included, as an in-place edit would); a failure is one sentence.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "shell/table/store_access.hpp"
#include "shell/table/tool_modal.hpp"
#include "zevadev/storage/tables/find_replace.hpp"

namespace zevadev::ui {
class Window;
}

namespace zevadev::app {

class Shell;

namespace find_replace {

// What the form's options and texts ask for (`field_id` of the column).
struct FormInput {
    std::string find, replace;
    bool regex = false, case_insensitive = false, whole_cell = false, only_empty = false;
};

using PreviewSlot = ToolPreview<storage::FindReplaceRequest, storage::FindReplacePreview>;

}  // namespace find_replace

storage::FindReplaceRequest build_find_replace_request(const std::string& field_id,
                                                       const find_replace::FormInput& input);
bool same_find_replace_request(const storage::FindReplaceRequest& a,
                               const storage::FindReplaceRequest& b);

// "12 cells will change" and, with refusals, "; 3 cells would not fit this field and stay as
// they are".
std::string find_replace_summary(const storage::FindReplacePreview& preview);

// Preview: disabled while busy, and without a Find text unless only empty cells are filled.
bool find_replace_preview_enabled(const find_replace::FormInput& input, bool busy);
// Replace: a ready preview of at least one change, made for the request the form asks now.
bool find_replace_apply_enabled(const find_replace::PreviewSlot& slot,
                                const storage::FindReplaceRequest& current, bool busy);

// The guarded commands; a failure is its sentence.
std::expected<storage::FindReplacePreview, std::string> run_find_replace_preview(
    const WorkspaceStoreAccess& access, const std::string& table_id,
    const storage::FindReplaceRequest& request);
std::expected<void, std::string> run_find_replace_cells(const WorkspaceStoreAccess& access,
                                                        const std::string& table_id,
                                                        const storage::FindReplaceRequest& request);

// Opens "find-replace-modal" for the field at `column` of the open table; nothing without a
// workspace, an active table or such a column.
void open_find_replace_modal(Shell& shell, std::size_t column, ui::Window& window);

}  // namespace zevadev::app
