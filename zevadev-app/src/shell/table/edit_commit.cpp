#include "shell/table/edit_commit.hpp"

namespace zevadev::app {

CellSaveOutcome cell_save_outcome(const CellSaveOrigin& origin, std::uint64_t current_generation,
                                  const std::expected<void, std::string>& result) {
    const bool current = origin.load_generation == current_generation;
    CellSaveOutcome outcome;
    outcome.patch_row = current && result.has_value();
    if (!result) {
        outcome.save_error =
            current ? result.error()
                    : "Couldn't save a change in " + origin.table_name + ": " + result.error();
    }
    return outcome;
}

}  // namespace zevadev::app
