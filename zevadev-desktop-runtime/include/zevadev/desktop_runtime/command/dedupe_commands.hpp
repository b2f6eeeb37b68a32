#pragma once

// The dedupe dialog's commands: each is one store operation in the command frame, under the
// member's desktop attribution, returning what the store answered. Loading the rule only reads
// (read capability); the preview and the count read too but are part of editing the rule.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "zevadev/desktop_runtime/command/command_error.hpp"
#include "zevadev/desktop_runtime/command/command_frame.hpp"
#include "zevadev/model/field_type_json.hpp"
#include "zevadev/storage/tables/dedupe_commands.hpp"

namespace zevadev::desktop_runtime {

// "Load dedupe keys": the table's stored rule, none when it has none.
std::expected<std::optional<model::TableDedupe>, CommandError> load_dedupe_keys_command(
    OpenWorkspace& workspace, const AccessState& access, std::string table_id);

// "Preview dedupe": the duplicate groups the tiers find, nothing written.
std::expected<storage::DedupePreview, CommandError> preview_dedupe_command(
    OpenWorkspace& workspace, const AccessState& access, std::string table_id,
    model::TableDedupe settings);

// "Set deduplication": the rule stored in one commit, with the duplicates already present.
std::expected<storage::TableDedupeOutcome, CommandError> set_table_dedupe_command(
    OpenWorkspace& workspace, const AccessState& access, std::string table_id,
    model::TableDedupe settings);

// "Count existing duplicates" under the stored rule; 0 without one.
std::expected<std::uint64_t, CommandError> count_existing_duplicates_command(
    OpenWorkspace& workspace, const AccessState& access, std::string table_id);

// "Remove duplicates": the duplicates the tiers find removed in one commit.
std::expected<storage::DedupeRowsOutcome, CommandError> dedupe_rows_command(
    OpenWorkspace& workspace, const AccessState& access, std::string table_id,
    model::TableDedupe settings);

// One bounded batch of the table's dedupe key index; the records still pending.
std::expected<std::uint64_t, CommandError> refresh_table_dedupe_index_command(
    OpenWorkspace& workspace, const AccessState& access, std::string table_id);

// The stored rows the incoming rows duplicate under the table's rule.
std::expected<storage::DedupeOutcome, CommandError> find_stored_duplicates_command(
    OpenWorkspace& workspace, const AccessState& access, std::string table_id,
    std::vector<storage::CellMap> rows);

}  // namespace zevadev::desktop_runtime
