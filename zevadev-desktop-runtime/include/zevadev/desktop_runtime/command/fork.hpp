#pragma once

// Forking a kept version of a table into a new table, as a command (the store's
// fork_table_from_version does the work in one immediate transaction).

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "zevadev/desktop_runtime/command/command_error.hpp"
#include "zevadev/desktop_runtime/command/command_frame.hpp"
#include "zevadev/storage/tables/tables.hpp"
#include "zevadev/storage/vc/table_fork.hpp"

namespace zevadev::desktop_runtime {

// The store command does the work; these are its names as the command layer's callers use them.
using storage::fork_table_name;
using storage::ForkRows;
using storage::kForkViewMissing;
using storage::kForkViewNotKept;

// Exactly one of new_table_id and notice is present.
struct ForkResult {
    std::vector<storage::TableListEntry> tables;  // read after the work
    std::optional<std::string> new_table_id;
    std::optional<std::string> notice;  // why the fork was refused
};

// Blocking; run on a background task. Store errors come back as the Storage case.
std::expected<ForkResult, CommandError> fork_table_version(OpenWorkspace& workspace,
                                                           const AccessState& access,
                                                           std::string table_id,
                                                           std::string commit_id, ForkRows rows);

}  // namespace zevadev::desktop_runtime
