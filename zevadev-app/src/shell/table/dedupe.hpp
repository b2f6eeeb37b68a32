#pragma once

// Removing the duplicate rows of a table from one column's "Find duplicates…": the modal that
// previews what removing them would do and removes them in one undoable commit, and the guarded
// dedupe commands with the preview's one-line summary.
//
// Design notes
// - The first tier is always the clicked column; each ticked candidate adds a tier of its own,
//   in column order.
// - A preview is kept with the request it was made for: Remove duplicates is enabled only while
//   the form still asks exactly that, and it removes under the previewed request.
// - The modal closes by its own handle; a removal that lands late closes no other modal.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "shell/table/store_access.hpp"
#include "shell/table/tool_modal.hpp"
#include "zevadev/model/field_type.hpp"
#include "zevadev/model/field_type_json.hpp"
#include "zevadev/storage/tables/dedupe_commands.hpp"

namespace zevadev::ui {
class Window;
}

namespace zevadev::app {

class Shell;

namespace dedupe {

struct DedupeCandidate {
    std::string field_id;
    std::string title;
    bool selected = false;
};

// The result slot of a dedupe form, with the request a Ready preview was made for.
using PreviewState = ToolPreview<model::TableDedupe, storage::DedupePreview>;

}  // namespace dedupe

// Text, Number, Url, Email, Phone, SingleSelect and MultiSelect columns can be matched on.
bool is_dedupe_candidate_type(model::FieldType::Kind kind);

// The clicked column, then one tier per selected candidate in list order.
model::TableDedupe build_dedupe_request(const std::string& field_id,
                                        const std::vector<dedupe::DedupeCandidate>& candidates,
                                        bool keep_newest);

// "No duplicates found.", or "3 duplicate rows will be removed from 2 groups" with the filled
// and skipped parts.
std::string dedupe_preview_summary(const storage::DedupePreview& preview);

// Remove duplicates: a ready preview of rows to delete, made for the request asked now.
bool dedupe_apply_enabled(const dedupe::PreviewState& state, const model::TableDedupe& current,
                          bool busy);

// The guarded commands (edit capability, the preview included); a failure is its sentence.
std::expected<storage::DedupePreview, std::string> run_dedupe_preview(
    const WorkspaceStoreAccess& access, const std::string& table_id,
    const model::TableDedupe& request);
std::expected<void, std::string> run_dedupe_rows(const WorkspaceStoreAccess& access,
                                                 const std::string& table_id,
                                                 const model::TableDedupe& request);
// A table's standing settings: storing them edits (and signals); a batch of the key index and
// the stored settings read only.
std::expected<void, std::string> run_set_table_dedupe(const WorkspaceStoreAccess& access,
                                                      const std::string& table_id,
                                                      const model::TableDedupe& settings);
std::expected<std::uint64_t, std::string> run_dedupe_index_batch(
    const WorkspaceStoreAccess& access, const std::string& table_id);
std::expected<std::optional<model::TableDedupe>, std::string> run_load_dedupe_keys(
    const WorkspaceStoreAccess& access, const std::string& table_id);

// Opens "dedupe-modal" for the field at `column` of the open table; nothing without a workspace,
// an active table or such a column.
void open_dedupe_modal(Shell& shell, std::size_t column, ui::Window& window);

}  // namespace zevadev::app
