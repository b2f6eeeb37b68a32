#pragma once

// What the UI does with a finished cell write. A failure is always reported, also when the
// user has switched or reloaded the table meanwhile (then the text names the table it was
// for); only patching the shown row depends on the load generation still being current.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace zevadev::app {

struct CellSaveOrigin {
    std::string table_id;
    std::string table_name;
    std::uint64_t load_generation = 0;  // the shell's load generation when the edit started
};

struct CellSaveOutcome {
    std::optional<std::string> save_error;  // the banner text, none on success
    bool patch_row = false;                 // the written value may be put into the shown row
};

CellSaveOutcome cell_save_outcome(const CellSaveOrigin& origin, std::uint64_t current_generation,
                                  const std::expected<void, std::string>& result);

}  // namespace zevadev::app
