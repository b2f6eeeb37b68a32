#include "shell/table/edit_commit.hpp"

#include <gtest/gtest.h>

namespace zevadev::app {
namespace {

TEST(CellSaveOutcome, FailuresAreAlwaysReportedAndOnlyTheRowPatchIsGuarded) {
    const CellSaveOrigin origin{"tbl_1", "People", 7};
    const std::expected<void, std::string> ok;
    const std::expected<void, std::string> refused =
        std::unexpected(std::string("Access changed before this could run. Try again."));
    struct Case {
        const char* name;
        std::uint64_t current;
        const std::expected<void, std::string>* result;
        std::optional<std::string> error;
        bool patch;
    };
    const std::vector<Case> cases = {
        {"success on the same load", 7, &ok, std::nullopt, true},
        {"success after a switch patches nothing", 8, &ok, std::nullopt, false},
        {"failure on the same load", 7, &refused,
         "Access changed before this could run. Try again.", false},
        {"failure after a switch names the table", 8, &refused,
         "Couldn't save a change in People: Access changed before this could run. Try again.",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = cell_save_outcome(origin, c.current, *c.result);
        EXPECT_EQ(outcome.save_error, c.error);
        EXPECT_EQ(outcome.patch_row, c.patch);
    }
}

}  // namespace
}  // namespace zevadev::app
