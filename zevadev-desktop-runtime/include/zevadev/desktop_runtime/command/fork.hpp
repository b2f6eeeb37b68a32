#pragma once

// A new table made from a kept version of a table: every field of the version under new ids, the
// chosen rows under new ids with their cells, a default view, a provenance record and one
// "Forked from …" commit, all in one immediate transaction. The source table is not touched.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "zevadev/desktop_runtime/command/command_error.hpp"
#include "zevadev/desktop_runtime/command/command_frame.hpp"
#include "zevadev/storage/tables/tables.hpp"

namespace zevadev::desktop_runtime {

// Which rows of the version the new table takes.
struct ForkRows {
    enum class Kind : std::uint8_t { All, InView, NoRows };
    Kind kind = Kind::All;
    std::string view_id;  // InView: a view kept with the version

    static ForkRows all() { return {Kind::All, {}}; }
    static ForkRows in_view(std::string view_id) { return {Kind::InView, std::move(view_id)}; }
    static ForkRows no_rows() { return {Kind::NoRows, {}}; }
};

// Exactly one of new_table_id and notice is present.
struct ForkResult {
    std::vector<storage::TableListEntry> tables;  // read after the work
    std::optional<std::string> new_table_id;
    std::optional<std::string> notice;  // why the fork was refused
};

inline constexpr std::string_view kForkViewMissing = "That view did not exist at this version.";
inline constexpr std::string_view kForkViewNotKept =
    "That view was not kept with this version, so Rows in view cannot be forked. Fork all rows "
    "or no rows instead.";

// The source table's current name cut to 73 bytes at a character boundary, trailing white space
// removed, then " (fork)".
std::string fork_table_name(std::string_view source_name);

// Blocking; run on a background task. Store errors come back as the Storage case.
std::expected<ForkResult, CommandError> fork_table_version(OpenWorkspace& workspace,
                                                           const AccessState& access,
                                                           std::string table_id,
                                                           std::string commit_id, ForkRows rows);

}  // namespace zevadev::desktop_runtime
