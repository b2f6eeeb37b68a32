/*
 * Follows one table's status through the watch as it is absent, stored, replaced by a later state
 * and cleared.
 */
#include "zevadev/desktop_cloud/run_watch.hpp"

#include <gtest/gtest.h>

namespace zevadev::desktop_cloud {
namespace {

using desktop_runtime::enrichment::RunStatusState;
using desktop_runtime::enrichment::TableRunStatus;

TEST(CloudRunWatch, CachesOneCloudStatusPerTable) {
    CloudRunWatch watch;
    EXPECT_FALSE(cloud_run_watch_status(watch, "t1"));

    TableRunStatus running;
    running.state = RunStatusState::Running;
    running.run_id = "run_1";
    running.local = true;  // whatever the poller handed over, a cloud run is never local
    watch.put_status("t1", running);

    auto found = cloud_run_watch_status(watch, "t1");
    ASSERT_TRUE(found);
    EXPECT_FALSE(found->local);
    EXPECT_EQ(found->run_id, "run_1");
    // The lookup goes by table id, so the entry of t1 does not answer for t2.
    EXPECT_FALSE(cloud_run_watch_status(watch, "t2"));

    running.state = RunStatusState::Done;
    // A second put for the same table replaces the stored status, so Running is gone without a
    // clear in between.
    watch.put_status("t1", running);
    EXPECT_EQ(cloud_run_watch_status(watch, "t1")->state, RunStatusState::Done);
    watch.clear_status("t1");
    EXPECT_FALSE(cloud_run_watch_status(watch, "t1"));
}

}  // namespace
}  // namespace zevadev::desktop_cloud
