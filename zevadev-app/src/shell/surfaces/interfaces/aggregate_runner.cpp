/*
 * Wraps the two ways of computing a chart block in one callable type, so a caller need not know
 * which source it holds. Each factory moves its handle or context into the closure, which keeps it
 * for the runner's life. A call blocks until it has the block's state and reports trouble as a
 * Failed state.
 */
#include "shell/surfaces/interfaces/aggregate_runner.hpp"

#include <string>
#include <utility>

#include "shell/surfaces/interfaces/explorer.hpp"
#include "zevadev/desktop_cloud/cloud_aggregate.hpp"
#include "zevadev/storage/tables/view_queries.hpp"

namespace zevadev::app {
namespace {

bool has_condition(const query::FilterGroup& group) {
    return storage::filter_condition_count(group) != 0;
}

}  // namespace

AggregateRunner local_aggregate_runner(WorkspaceStoreAccess handle) {
    using Call = AggregateRunner::element_type;
    return std::make_shared<const Call>(
        [handle = std::move(handle)](const query::AggregateSpec& spec,
                                     const query::FilterGroup& extra,
                                     desktop_runtime::ReadCancel cancel) {
            // With no condition in `extra` the query runs as given; an empty filter group is never
            // joined in.
            return read_block_chart(
                handle, has_condition(extra) ? query::aggregate_with_filter(spec, extra) : spec,
                std::move(cancel));
        });
}

AggregateRunner cloud_aggregate_runner(
    std::shared_ptr<const desktop_cloud::CloudWorkspaceContext> context) {
    using Call = AggregateRunner::element_type;
    return std::make_shared<const Call>(
        [context = std::move(context)](const query::AggregateSpec& spec,
                                       const query::FilterGroup& extra,
                                       desktop_runtime::ReadCancel) -> ChartBlockState {
            auto answer = desktop_cloud::run_cloud_aggregate(*context, spec, extra);
            // Code and message are copied into strings of their own because `answer` ends with
            // this call.
            if (!answer)
                return {ChartBlockState::Failed{std::string(answer.error().code),
                                                std::string(answer.error().message)}};
            return {ChartBlockState::Ready{std::move(*answer)}};
        });
}

}  // namespace zevadev::app
