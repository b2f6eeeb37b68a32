#pragma once

// The history commands of a table: what Undo and Redo would act on, whether a change can be
// undone, undoing (or redoing) it, the rows of a kept version and restoring one. Each runs in the
// command frame and hands the store's answer back; a refusal is a successful result carrying the
// store's fixed sentence, never an error.

#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "zevadev/desktop_runtime/command/command_error.hpp"
#include "zevadev/desktop_runtime/command/command_frame.hpp"
#include "zevadev/storage/version_store.hpp"

namespace zevadev::desktop_runtime {

struct UndoState {
    std::optional<std::string> undo_commit_id;
    std::optional<std::string> redo_commit_id;
};

// Absent when the change can be undone, else the sentence why not.
using UndoCheck = std::optional<std::string>;

namespace version_outcome {
struct Refused {
    std::string sentence;
};
// Nothing was written; one list is filled.
struct NeedsConfirmation {
    std::vector<storage::CellRef> conflicting_cells;
    std::vector<std::string> later_changes;
};
struct Applied {
    std::string commit_id;
};
struct Rows {
    std::vector<storage::VersionRow> rows;
};
}  // namespace version_outcome

using VersionOutcome = std::variant<version_outcome::Refused, version_outcome::NeedsConfirmation,
                                    version_outcome::Applied, version_outcome::Rows>;

// Reads under the reader lock of the store handle as well as the workspace lock.
std::expected<UndoState, CommandError> read_undo_state(OpenWorkspace& workspace,
                                                       const AccessState& access,
                                                       std::string table_id);
std::expected<UndoCheck, CommandError> check_undo(OpenWorkspace& workspace,
                                                  const AccessState& access, std::string table_id,
                                                  std::string commit_id);
std::expected<VersionOutcome, CommandError> read_version_rows(OpenWorkspace& workspace,
                                                              const AccessState& access,
                                                              std::string table_id,
                                                              std::string commit_id);

// The store steps of the two writes below, for callers that reach the store another way (a
// role-fenced cloud workspace).
std::expected<VersionOutcome, model::StorageError> undo_change_in_store(
    const storage::StoreHandle& store, const std::string& table_id, const std::string& commit_id,
    bool confirmed);
std::expected<VersionOutcome, model::StorageError> restore_version_in_store(
    const storage::StoreHandle& store, const std::string& table_id, const std::string& commit_id);

// Writes a `local_undo` commit ("Undo: " + message, or "Redo"), or asks for confirmation while
// `confirmed` is false and the undo would touch cells or later changes.
std::expected<VersionOutcome, CommandError> undo_change(OpenWorkspace& workspace,
                                                        const AccessState& access,
                                                        std::string table_id, std::string commit_id,
                                                        bool confirmed);
// Writes a `reverted_to_version` commit "Restored to " + the version's short id.
std::expected<VersionOutcome, CommandError> restore_version(OpenWorkspace& workspace,
                                                            const AccessState& access,
                                                            std::string table_id,
                                                            std::string commit_id);

}  // namespace zevadev::desktop_runtime
