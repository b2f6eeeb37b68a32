#pragma once

// The dedupe dialog's commands: each is one store operation in the command frame, under the
// member's desktop attribution, returning what the store answered. Loading the rule only reads
// (read capability); the preview and the count read too but are part of editing the rule.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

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

}  // namespace zevadev::desktop_runtime
