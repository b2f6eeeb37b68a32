#pragma once

// The dashboard's aggregate runner: the one shared callable that computes a chart block, given
// the block's query and the filters that reach it (joined into the query only when they hold a
// condition). Two runners: the local one reads the workspace store through the access route of
// its kind under the read deadline; the cloud one has the cloud compute it over the open cloud
// workspace. Both may be called from any number of background tasks at once; a runner lives as
// long as the dashboard or a computation still holds it.

#include <functional>
#include <memory>

#include "shell/surfaces/interfaces/block.hpp"
#include "shell/table/store_access.hpp"
#include "zevadev/desktop_runtime/command/read_deadline.hpp"
#include "zevadev/query/aggregate.hpp"

namespace zevadev::desktop_cloud {
struct CloudWorkspaceContext;
}

namespace zevadev::app {

using AggregateRunner = std::shared_ptr<const std::function<ChartBlockState(
    const query::AggregateSpec&, const query::FilterGroup&, desktop_runtime::ReadCancel)>>;

// Over the store access `handle` holds now; it keeps that access until it is replaced.
AggregateRunner local_aggregate_runner(WorkspaceStoreAccess handle);
// Through the cloud of `context`; a failure is the block's error with the cloud's code.
AggregateRunner cloud_aggregate_runner(
    std::shared_ptr<const desktop_cloud::CloudWorkspaceContext> context);

}  // namespace zevadev::app
