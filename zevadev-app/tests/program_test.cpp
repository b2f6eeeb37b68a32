// Start-up after the staged update: an update that was put in place but could not be started
// must not leave this process running from the replaced install.
#include "zevadev/app/program.hpp"

#include <gtest/gtest.h>

#include "zevadev/desktop_runtime/update/apply.hpp"

namespace zevadev::app {
namespace {

using desktop_runtime::update::ApplyOutcome;

TEST(StagedUpdateAtLaunch, AnUpdateThatDidNotStartEndsAskingForARestart) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(continue_after_staged_update(ApplyOutcome::Installed), ::testing::ExitedWithCode(1),
                "zevadev-app: Zevadev was updated but could not restart\\. Open Zevadev again "
                "to use the new version\\.");
    // Nothing installed, or a failure already logged and kept for the updater: start-up goes on.
    for (auto outcome : {ApplyOutcome::NothingToInstall, ApplyOutcome::Failed})
        continue_after_staged_update(outcome);
}

}  // namespace
}  // namespace zevadev::app
