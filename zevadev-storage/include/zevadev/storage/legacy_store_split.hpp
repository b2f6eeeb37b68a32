#pragma once

// Giving a workspace that still lives in the shared legacy database "projects/local.sqlite3" a
// file and a key entry of its own, without re-encrypting anything.
//
// Steps and what a crash between them leaves (I = the workspace id, P = "projects"):
//  1. the legacy key is stored a second time under "workspace-data-key-v1.I" (read back);
//  2. leftovers of an earlier attempt (P/I.sqlite3.relocating, P/I.sqlite3 and its companions)
//     are deleted: the registry does not point at them yet, so they are nobody's data;
//  3. a consistent byte copy of the legacy file is written to the staging file and renamed to
//     P/I.sqlite3, then opened and compared (workspace id, head commit, table count);
//  4. inside an immediate transaction on the legacy store, which keeps writers out, the head is
//     checked unchanged and the registry entry is pointed at P/I.sqlite3;
//  5. the legacy file is moved aside to "local.sqlite3.migrated" (or ".migrated.<n>"), which the
//     open of the workspace deletes later once it is safely out of use.
// A failure before 4 leaves the registry as it was; after 4 the entry already points at its own
// file and a later call moves the legacy file aside.

#include <expected>
#include <filesystem>
#include <string_view>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/workspace_registry.hpp"

namespace zevadev::storage {

// Renames the file to the first free moved-aside name; StorageFailed when that fails.
std::expected<std::filesystem::path, model::StorageError> move_legacy_aside(
    const std::filesystem::path& database);

// The workspace's entry as the registry holds it afterwards. InvalidValue("workspace not
// registered"); StorageFailed for a missing legacy key, a workspace key entry holding another
// key, a key not readable back, a leftover that cannot go, a copy that differs or a write to the
// workspace during the copy; the key store's, the folder check's and the store opens' errors.
std::expected<WorkspaceEntry, model::StorageError> relocate_legacy_store(
    const std::filesystem::path& data_folder, std::string_view workspace_id);

}  // namespace zevadev::storage
