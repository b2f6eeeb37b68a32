#pragma once

// The stop of one cloud run or run group of the shown cloud workspace, as a cloud runs
// controller's `stop_run` performs it over the state it keeps (`CloudRunStopState`). Blocking;
// never on the UI thread.
//
// A key naming a run group: the cloud scope under the fence, the base address (only on the
// cloud's own hosts), the call prologue and the fence for reading, the access token (cached,
// renewed through the cloud's single-flight refresh, identity checked again), the stop call
// (once more with a fresh token after an authentication failure), the answer recorded on the
// group and the controller's notifier called.
// A key naming a live watched run: the watcher's session must still be the signed-in identity and
// the store the workspace's; with a cloud scope the stop also passes the fence for editing and the
// role policy, under the "local_edit" operation name unless one is set. The stop request's
// duration goes to the operation timing table.
// Every refusal that carries a code is logged through the refusal classifier; the answer is
// true only when the stop was accepted.

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/desktop_cloud/cloud_aggregate.hpp"
#include "zevadev/desktop_cloud/cloud_runs_controller.hpp"
#include "zevadev/desktop_cloud/refusal_classifier.hpp"
#include "zevadev/desktop_runtime/command/access_state.hpp"

namespace zevadev::storage {
class StoreHandle;
}

namespace zevadev::desktop_cloud {

// The cloud service's answer to a run group's stop.
struct RunGroupReply {
    std::string state;  // as the service names it ("stopping", "stopped", ...)
    std::optional<std::int64_t> updated_at_utc_ms;
    std::optional<std::int64_t> ended_at_utc_ms;
    friend bool operator==(const RunGroupReply&, const RunGroupReply&) = default;
};

struct ActiveCloudRunGroup {
    std::string key;
    std::optional<RunGroupReply> last_reply;  // the latest answer of the service
};

// A refused stop call: its code, and whether it was refused for authentication (the token is
// then renewed once and the call made again).
struct RunGroupStopFailure {
    std::string code;
    bool authentication = false;
};

// The one request of a run group's stop.
struct RunGroupStopCall {
    std::string_view base_url;  // already checked against the cloud's hosts
    const desktop_runtime::WorkspaceScope& scope;
    std::string_view group_key;  // checked with valid_run_group_key
};

// The cloud service's stop of a run group. Blocks on the network.
class RunGroupStopService {
public:
    virtual ~RunGroupStopService() = default;
    // The token is wiped by the caller as soon as this returns; an implementation keeps no copy.
    virtual std::expected<RunGroupReply, RunGroupStopFailure> stop_run_group(
        const RunGroupStopCall& call, const CloudAccessToken& token) = 0;
};

// One watched cloud enrichment run of the controller.
class ActiveCloudEnrichmentRun {
public:
    virtual ~ActiveCloudEnrichmentRun() = default;
    virtual std::string_view run_key() const = 0;
    // False once the watcher was stopped or ended, or its state could not be read.
    virtual bool live() const = 0;
    // The sign-in the run was started under.
    virtual desktop_runtime::AccountIdentity session() const = 0;
    // Whether the run belongs to the workspace's cloud scope (its stop is then role-fenced).
    virtual bool holds_cloud_scope() const = 0;
    // Marks the run as stop requested and wakes whoever waits on it. Forbidden when the store no
    // longer records the run as active, Rejected when it is already stopping or ended. The caller
    // holds the store's lock.
    virtual RunRefusalKind request_stop(const storage::StoreHandle& store) = 0;
};

// What a controller keeps for its stops. The two lists are guarded by their own mutexes, each
// held only to look up or record; no call is made under either.
struct CloudRunStopState {
    std::shared_ptr<const CloudWorkspaceContext> workspace;
    std::string cloud_base_url;
    std::vector<std::string> cloud_hosts;  // the API host and the sync host
    std::shared_ptr<RunGroupStopService> service;
    RunsChangedNotifier notifier;
    RefusalLog log = refusal_log();

    std::mutex groups_mutex;
    std::vector<ActiveCloudRunGroup> groups;
    std::mutex watchers_mutex;
    std::vector<std::shared_ptr<ActiveCloudEnrichmentRun>> watchers;
};

// 1 to 128 ASCII letters, digits and "_": the only keys that go into the stop call's path.
bool valid_run_group_key(std::string_view key);

// Nothing when `session` is still the signed-in identity, field by field: a subject missing on
// either side is AUTH_UNSIGNED, any other difference AUTH_REVOKED.
std::expected<void, desktop_runtime::UserError> check_session_identity(
    const desktop_runtime::AccessFields& account, const desktop_runtime::AccountIdentity& session);

// Stops the run group or the first live watched run with `run_key`; true when accepted.
bool stop_cloud_run_steps(CloudRunStopState& state, std::string_view run_key);

}  // namespace zevadev::desktop_cloud
