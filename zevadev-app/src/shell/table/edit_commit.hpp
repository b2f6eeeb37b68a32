#pragma once

// The commit of an in-place cell edit, from the committing key to the finished write.
//
// Design notes
// - At most one in-place editor (`InlineEdit`) and one expanded editor (`ExpandedEdit`) are
//   open. Each opening gets a new `editor_id`; a result or commit naming another id is stale.
// - States of an editor: open -> committing (`commit_pending`) -> closed after a successful
//   write, or open again (pending cleared, typed text kept) after a failed one. A second commit
//   while one is pending does nothing, so one editor never writes twice at once.
// - What the UI does with a finished write: a failure is always reported, also when the user
//   has switched or reloaded the table meanwhile (then the text names the table it was for);
//   only patching the shown row depends on the load generation still being current.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/cell_value.hpp"
#include "zevadev/model/field_type.hpp"

namespace zevadev::app {

struct CellSaveOrigin {
    std::string table_id;
    std::string table_name;
    std::uint64_t load_generation = 0;  // the shell's load generation when the edit started
};

struct CellSaveOutcome {
    std::optional<std::string> table_error;  // the banner text, none on success
    bool patch_row = false;                 // the written value may be put into the shown row
};

CellSaveOutcome cell_save_outcome(const CellSaveOrigin& origin, std::uint64_t current_generation,
                                  const std::expected<void, std::string>& result);

// The open in-place editor of one cell.
struct InlineEdit {
    std::uint64_t editor_id = 0;
    std::string record_id;
    std::size_t row = 0;          // record position
    std::size_t field_index = 0;  // into the table's fields
    std::string opened_text;      // what the editor opened with
    std::size_t highlighted_choice = 0;
    bool choice_editor = false;  // a select cell: the query input over the field's options
    bool commit_pending = false;
};

// The open multi-line editor of one cell.
struct ExpandedEdit {
    std::uint64_t editor_id = 0;
    std::string record_id;
    std::size_t row = 0;
    std::size_t field_index = 0;
    std::string opened_text;
    bool save_pending = false;
    bool no_write = false;  // a save only closes the editor
};

enum class CommitStep : std::uint8_t {
    Ignore,        // no write, no move
    CloseAndMove,  // no write; the editor closes and the cursor moves as asked
    Write,         // the write starts; the editor stays open until it finishes
};

struct CommitDecision {
    CommitStep step = CommitStep::Ignore;
    std::string record_id;
    std::string field_id;
    std::optional<model::FieldType> field_type;  // none when the field has no definition
};

// The first step of a commit of `text` by the editor `editor_id`: nothing for another or a
// pending editor or a field outside the table; an unchanged text and a select cell (written by
// its choice editor) close without a write; otherwise the editor is marked pending.
CommitDecision take_inline_edit(std::optional<InlineEdit>& edit, std::uint64_t editor_id,
                                const std::string& text, const std::vector<model::Field>& fields);

// A write of the editor `editor_id` finished. Success closes that editor (true); a failure
// clears its pending flag and leaves it open with its text (false). Another editor is left as
// it is.
bool finish_inline_commit(std::optional<InlineEdit>& edit, std::uint64_t editor_id, bool succeeded);

// The expanded editor's save: nothing for another or a pending editor or a field outside the
// table; an unchanged text or a no-write editor close it (CloseAndMove); else pending (Write,
// without a field type: the shown text is the value's plain text).
CommitDecision take_expanded_edit(std::optional<ExpandedEdit>& edit, std::uint64_t editor_id,
                                  const std::string& text, const std::vector<model::Field>& fields);

bool finish_expanded_save(std::optional<ExpandedEdit>& edit, std::uint64_t editor_id,
                          bool succeeded);

// Whether a cell opens the multi-line editor instead of the one-line one: a text or JSON cell
// whose text has a line break or more than 120 characters.
bool opens_expanded_editor(const model::FieldType& type, std::string_view text);

// The text a day picked in a date cell's editor puts into the editor ("YYYY-MM-DD" for a day
// alone). A field with a time of day keeps the cell's time of day in the field's zone (UTC when
// it names none or an unknown one), and the cell's value when the day is the same; the result
// is the instant in ISO form. An empty cell of such a field takes midnight in that zone.
std::string date_pick_text(int year, unsigned month, unsigned day,
                           const model::DateOptions& options,
                           std::optional<std::int64_t> current_utc_ms);

}  // namespace zevadev::app
