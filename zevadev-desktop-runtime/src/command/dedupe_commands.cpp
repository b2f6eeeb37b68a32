#include "zevadev/desktop_runtime/command/dedupe_commands.hpp"

#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/dedupe_settings.hpp"

namespace zevadev::desktop_runtime {

namespace {
constexpr auto kRead = WorkspaceCapability::Read;
constexpr auto kEdit = WorkspaceCapability::Edit;
}  // namespace

std::expected<std::optional<model::TableDedupe>, CommandError> load_dedupe_keys_command(
    OpenWorkspace& workspace, const AccessState& access, std::string table_id) {
    return run_command(workspace, access, kRead, [&](const storage::StoreHandle& store) {
        return storage::load_table_dedupe(store.connection(), table_id);
    });
}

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

}  // namespace zevadev::desktop_runtime
