#pragma once

// The updater thread: one check at once, then again on a schedule or when the user asks.
//
// Schedule after a check: one hour after UpToDate or Staged (the failure count resets); after a
// failed check or staging 5, 10, 20 and 40 minutes for the first four failures in a row and one
// hour from the fifth on; after Unavailable only on request. Waits run on the wall clock in
// slices of at most five minutes; a clock that goes backwards ends the wait. The thread ends
// when the application side of the request channel is gone or its status sink stops listening.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

#include "zevadev/desktop_runtime/update/check.hpp"

namespace zevadev::desktop_runtime::update {

// The wait before the next check after `status`; none: wait for a request. Updates `failures`.
std::optional<std::chrono::seconds> next_check_delay(const UpdateStatus& status, unsigned& failures);

// The request channel between the application and the updater thread.
class UpdateRequests {
public:
    using WallClock = std::function<std::chrono::system_clock::time_point()>;
    // Waits on `ready` for at most the slice (tests replace it to move a fake clock).
    using SliceWait = std::function<void(std::unique_lock<std::mutex>&, std::condition_variable&,
                                         std::chrono::seconds)>;
    explicit UpdateRequests(WallClock wall = {}, SliceWait wait = {});

    // Application side.
    void request_check();
    void close();

    enum class Wake { Requested, TimedOut, Closed };
    // Thread side: none means wait until a request comes.
    Wake wait(std::optional<std::chrono::seconds> delay);

private:
    WallClock wall_;
    SliceWait wait_slice_;
    std::mutex mutex_;
    std::condition_variable ready_;
    bool requested_ = false;
    bool closed_ = false;
};

struct UpdaterContext {
    std::function<UpdateStatus()> check;           // one check (or the pending launch failure)
    std::function<bool(const UpdateStatus&)> sink;  // false: nobody listens any more
};

// The thread body: returns when the channel is closed or the sink stops listening.
void run_updater(UpdateRequests& requests, const UpdaterContext& context);

// One check of the running program: the pending launch failure (reported as a handled failure)
// or check_and_stage_update with this build's feed, install and saved channel.
UpdateStatus check_running_program(net::HttpClient& client, std::string_view running_version,
                                   const ProgressSink& progress);

}  // namespace zevadev::desktop_runtime::update
