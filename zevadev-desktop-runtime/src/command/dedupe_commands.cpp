/*
 * Runs the dedupe operations of a table as workspace commands. Each function wraps one storage
 * call in run_command, which passes it a StoreHandle, and gives back the outcome or the error.
 * Loading the settings takes the Read capability; the rest take Edit, previews and counts
 * included. Ids and settings are taken by value and lent to the storage call by reference while
 * the command runs.
 */
#include "zevadev/desktop_runtime/command/dedupe_commands.hpp"

#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/dedupe_settings.hpp"

namespace zevadev::desktop_runtime {

namespace {
constexpr auto kRead = WorkspaceCapability::Read;
constexpr auto kEdit = WorkspaceCapability::Edit;
}  // namespace

// Reads through the bare connection, where the other commands hand over the whole store.
std::expected<std::optional<model::TableDedupe>, CommandError> load_dedupe_keys_command(
    OpenWorkspace& workspace, const AccessState& access, std::string table_id) {
    return run_command(workspace, access, kRead, [&](const storage::StoreHandle& store) {
        return storage::load_table_dedupe(store.connection(), table_id);
    });
}

// The settings to try come from the argument, so they need not be the ones in force for the table.
std::expected<storage::DedupePreview, CommandError> preview_dedupe_command(
    OpenWorkspace& workspace, const AccessState& access, std::string table_id,
    model::TableDedupe settings) {
    return run_command(workspace, access, kEdit, [&](const storage::StoreHandle& store) {
        return storage::preview_dedupe(store, table_id, settings);
    });
}

std::expected<storage::TableDedupeOutcome, CommandError> set_table_dedupe_command(
    OpenWorkspace& workspace, const AccessState& access, std::string table_id,
    model::TableDedupe settings) {
    return run_command(workspace, access, kEdit, [&](const storage::StoreHandle& store) {
        return storage::set_table_dedupe(store, table_id, settings, false);
    });
}

std::expected<std::uint64_t, CommandError> count_existing_duplicates_command(
    OpenWorkspace& workspace, const AccessState& access, std::string table_id) {
    return run_command(workspace, access, kEdit, [&](const storage::StoreHandle& store) {
        return storage::count_existing_duplicates(store, table_id);
    });
}

std::expected<storage::DedupeRowsOutcome, CommandError> dedupe_rows_command(
    OpenWorkspace& workspace, const AccessState& access, std::string table_id,
    model::TableDedupe settings) {
    return run_command(workspace, access, kEdit, [&](const storage::StoreHandle& store) {
        return storage::dedupe_rows(store, table_id, settings, false);
    });
}

std::expected<std::uint64_t, CommandError> refresh_table_dedupe_index_command(
    OpenWorkspace& workspace, const AccessState& access, std::string table_id) {
    return run_command(workspace, access, kEdit, [&](const storage::StoreHandle& store) {
        return storage::refresh_table_dedupe_index(store, table_id);
    });
}

std::expected<storage::DedupeOutcome, CommandError> find_stored_duplicates_command(
    OpenWorkspace& workspace, const AccessState& access, std::string table_id,
    std::vector<storage::CellMap> rows) {
    // The lookup refreshes the key index first, so it runs as an edit of the table's upkeep.
    return run_command(workspace, access, kEdit, [&](const storage::StoreHandle& store) {
        // Holds one pointer per row in the same order, which spares a copy of each cell map. rows
        // must not grow or shrink until the call returns, or the pointers would dangle. With no
        // rows the list is empty and the call is still made.
        std::vector<const storage::CellMap*> pointers;
        for (const auto& row : rows) pointers.push_back(&row);
        return storage::find_stored_duplicates(store, table_id, pointers);
    });
}

}  // namespace zevadev::desktop_runtime
