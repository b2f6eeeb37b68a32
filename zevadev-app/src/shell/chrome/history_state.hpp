#pragma once

// The one refresh after a change of the open table: the history panel (when open), the undo
// state and the short id of the table's newest commit in the status bar.
//
// Design notes
// - Every refresh raises `Shell::history_generation`; the undo-state read, the undo checks and
//   the newest-commit read carry the value they started under and are applied only while it is
//   still current. Refreshes run concurrently and finish in any order; only the newest lands.
// - `latest_commit_short_id` is cleared by every table open and read again by the refresh that
//   ends the load; until a read lands it keeps its previous value.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "zevadev/model/storage_error.hpp"

namespace zevadev::ui {
class App;
}

namespace zevadev::storage {
class StoreHandle;
}

namespace zevadev::app {

class Shell;

// Called by every edit, view tool, column operation, revert and table load once it has written
// or loaded; nothing but the panel's own refresh without an open workspace.
void refresh_history_state(Shell& shell, ui::App& app);

// The background read of the newest commit of the table (minor commits included): its short id,
// or none for a table without commits.
std::expected<std::optional<std::string>, model::StorageError> read_latest_commit(
    const storage::StoreHandle& store, const std::string& table_id);

// Applies a finished read; dropped when another table load or a newer refresh started since.
void apply_latest_commit(
    Shell& shell, std::uint64_t load_generation, std::uint64_t history_generation,
    const std::expected<std::optional<std::string>, std::string>& result);

}  // namespace zevadev::app
