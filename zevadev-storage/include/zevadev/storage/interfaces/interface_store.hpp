#pragma once

// The workspace's dashboards: one row of `local_interfaces` per interface, holding the whole
// definition as the definition writer's compact text.
//
// Invariants:
//  1. `table_id`, `container_id` and `name` of a row are always written from the same
//     definition, in the same statement, as its `definition_json`.
//  2. A change lands with its commit and, when the workspace syncs, its outbox row in one
//     transaction: all three or none.
//  3. A save or delete carries the revision token of the copy its caller holds; the store
//     compares it with the token of the stored copy inside the writing transaction.
//  4. A load never refuses a definition because its tables changed: blocks that no longer fit
//     come back as problems, in page order then block order, at most one per block.
//
// Deleting a table deletes its table-scoped dashboards through the foreign key; no commit or
// sync operation is written for them.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/query/interface.hpp"
#include "zevadev/query/interface_edit.hpp"

struct sqlite3;

namespace zevadev::storage {

class StoreHandle;
struct CommitRow;

inline constexpr std::size_t kMaxWorkspaceInterfaces = 200;
inline constexpr std::size_t kMaxInterfaceJsonBytes = 32'768;

struct BlockProblem {
    std::string page_id;
    std::string block_id;
    std::string message;
    friend bool operator==(const BlockProblem&, const BlockProblem&) = default;
};

struct LoadedInterface {
    query::Interface interface;
    std::string revision;
    std::vector<BlockProblem> problems;
    std::int64_t updated_at_utc_ms = 0;
};

// The stored definition with its token and problems. EmptyValue "project"/"interface" for a
// blank id; InvalidValue "interface" when there is no such row; StorageFailed when the stored
// text does not read. Reads inside the caller's transaction when one is open.
std::expected<LoadedInterface, model::StorageError> load_interface_checked(
    const StoreHandle& store, std::string_view workspace_id, std::string_view interface_id);

// The stored definition, or none; StorageFailed when it does not read.
std::expected<std::optional<query::Interface>, model::StorageError> read_interface(
    sqlite3* db, std::string_view workspace_id, std::string_view interface_id);

// Inside the caller's transaction: the upsert, its commit and its sync operation.
// InvalidValue "interface workspace", "interface json" (over 32,768 bytes), "interface count"
// (a new one beside 200), "table" (its table is not in the workspace).
std::expected<void, model::StorageError> write_interface(sqlite3* db,
                                                         std::string_view workspace_id,
                                                         const query::Interface& iface,
                                                         const CommitRow& commit);

// Creates (no expected revision) or updates (the stored copy's token) in its own transaction,
// or in the caller's; InvalidValue "interface revision" otherwise. Returns the stored state.
std::expected<LoadedInterface, model::StorageError> save_interface(
    const StoreHandle& store, std::string_view workspace_id, const query::Interface& iface,
    const std::optional<std::string>& expected_revision, const CommitRow& commit);

// One block change (add, replace, move, remove) to a page of the stored definition under its
// revision, in its own transaction or the caller's. Returns the stored state.
std::expected<LoadedInterface, model::StorageError> save_interface_block_change(
    const StoreHandle& store, std::string_view workspace_id, std::string_view interface_id,
    std::string_view page_id, const query::BlockChange& change,
    std::string_view expected_revision, const CommitRow& commit);

// Deletes under the revision rule. A stored definition that no longer reads (written by
// another version) has no token to compare and is deleted without one.
// The table a stored interface is scoped to, read without its definition (which may be one
// this version cannot read). InvalidValue "interface" without the row.
std::expected<std::optional<std::string>, model::StorageError> stored_interface_table_id(
    const StoreHandle& store, std::string_view workspace_id, std::string_view interface_id);

std::expected<void, model::StorageError> delete_stored_interface(
    const StoreHandle& store, std::string_view workspace_id, std::string_view interface_id,
    std::string_view expected_revision, const CommitRow& commit);

}  // namespace zevadev::storage
