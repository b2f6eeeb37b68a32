/*
 * Provides undo, restore and the reading of earlier versions of a table. Reading commands ask for
 * the Read capability, changing ones for Edit, and all go through run_command. A refusal, or a
 * need for confirmation, is a successful VersionOutcome; the error side is kept for failures. Undo
 * and restore also exist as functions on a bare store handle, which hold the actual logic and are
 * wrapped by the commands.
 */
#include "zevadev/desktop_runtime/command/version_commands.hpp"

#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/restore.hpp"

namespace zevadev::desktop_runtime {

namespace {

using Cap = WorkspaceCapability;
using model::StorageError;

// Takes the outcome by value so that texts and lists can be moved out of it. The two special cases
// are tested first and the last line assumes RevertApplied; a further alternative in the variant
// needs its own branch, or std::get throws.
VersionOutcome from_revert(storage::RevertOutcome outcome) {
    if (auto* refused = std::get_if<storage::RevertRefused>(&outcome)) {
        return version_outcome::Refused{std::move(refused->sentence)};
    }
    if (auto* ask = std::get_if<storage::RevertNeedsConfirmation>(&outcome)) {
        return version_outcome::NeedsConfirmation{std::move(ask->conflicts),
                                                  std::move(ask->later_messages)};
    }
    return version_outcome::Applied{std::get<storage::RevertApplied>(outcome).commit_id};
}

}  // namespace

// The reading commands read through the writer handle, whose lock is the workspace lock the
// frame holds for the whole call; no second lock is needed to keep the connection to one thread.

std::expected<UndoState, CommandError> read_undo_state(OpenWorkspace& workspace,
                                                       const AccessState& access,
                                                       std::string table_id) {
    // The closure states its return type because it returns both an unexpected and a value, from
    // which no single type could be deduced.
    return run_command(
        workspace, access, Cap::Read,
        [&](const storage::StoreHandle& store) -> std::expected<UndoState, StorageError> {
            auto state = storage::table_undo_state(store, table_id);
            if (!state) return std::unexpected(state.error());
            return UndoState{std::move(state->undo_commit_id), std::move(state->redo_commit_id)};
        });
}

// Only looks for what would block an undo and changes nothing, hence Read and not Edit. The table
// may change before undo_change is called, so its outcome still has to be handled.
std::expected<UndoCheck, CommandError> check_undo(OpenWorkspace& workspace,
                                                  const AccessState& access, std::string table_id,
                                                  std::string commit_id) {
    return run_command(workspace, access, Cap::Read, [&](const storage::StoreHandle& store) {
        return storage::undo_blocker(store, table_id, commit_id);
    });
}

std::expected<VersionOutcome, CommandError> read_version_rows(OpenWorkspace& workspace,
                                                              const AccessState& access,
                                                              std::string table_id,
                                                              std::string commit_id) {
    return run_command(
        workspace, access, Cap::Read,
        [&](const storage::StoreHandle& store) -> std::expected<VersionOutcome, StorageError> {
            auto rows = storage::version_rows(store, table_id, commit_id);
            if (!rows) return std::unexpected(rows.error());
            // The store answers with either a sentence or rows. The sentence is its reason for not
            // showing the version and becomes Refused, so the caller sees it as an answer and not
            // as a failure.
            if (auto* refusal = std::get_if<std::string>(&*rows)) {
                return version_outcome::Refused{std::move(*refusal)};
            }
            return version_outcome::Rows{
                std::move(std::get<std::vector<storage::VersionRow>>(*rows))};
        });
}

// Does the undo on a handle the caller already has. It neither locks nor checks capabilities, so
// it must run inside a command or under equal protection. When the outcome is NeedsConfirmation,
// the caller can present the conflicts and call again with `confirmed` set.
std::expected<VersionOutcome, StorageError> undo_change_in_store(const storage::StoreHandle& store,
                                                                const std::string& table_id,
                                                                const std::string& commit_id,
                                                                bool confirmed) {
    auto outcome = storage::revert_table_change(store, table_id, commit_id, confirmed);
    if (!outcome) return std::unexpected(outcome.error());
    return from_revert(std::move(*outcome));
}

// Like undo_change_in_store, this leaves locking and capability checks to the caller. There is no
// confirmation step: a restore is either refused or applied.
std::expected<VersionOutcome, StorageError> restore_version_in_store(
    const storage::StoreHandle& store, const std::string& table_id, const std::string& commit_id) {
    // True for an empty id and for one made up of spaces, tabs or line breaks, which are stopped
    // before the store is asked. The id isn't trimmed: " abc " passes and reaches the store with
    // its spaces.
    if (commit_id.find_first_not_of(" \t\r\n") == std::string::npos) {
        return std::unexpected(StorageError::invalid_value("commit"));
    }
    auto outcome = storage::restore_table_to_version(store, table_id, commit_id);
    if (!outcome) return std::unexpected(outcome.error());
    if (auto* refused = std::get_if<storage::RestoreRefused>(&*outcome)) {
        return version_outcome::Refused{std::move(refused->sentence)};
    }
    return version_outcome::Applied{std::get<storage::RestoreApplied>(*outcome).commit_id};
}

// The `confirmed` flag passes through unchanged, so a first call should use false to learn about
// conflicts.
std::expected<VersionOutcome, CommandError> undo_change(OpenWorkspace& workspace,
                                                        const AccessState& access,
                                                        std::string table_id, std::string commit_id,
                                                        bool confirmed) {
    return run_command(workspace, access, Cap::Edit, [&](const storage::StoreHandle& store) {
        return undo_change_in_store(store, table_id, commit_id, confirmed);
    });
}

// Goes through restore_version_in_store, so a blank commit id is turned down inside the command,
// after run_command has been entered.
std::expected<VersionOutcome, CommandError> restore_version(OpenWorkspace& workspace,
                                                            const AccessState& access,
                                                            std::string table_id,
                                                            std::string commit_id) {
    return run_command(workspace, access, Cap::Edit, [&](const storage::StoreHandle& store) {
        return restore_version_in_store(store, table_id, commit_id);
    });
}

}  // namespace zevadev::desktop_runtime
