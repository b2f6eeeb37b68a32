#pragma once

// The channel through which a run reports its events to the run watch on the UI thread.
//
// Design notes
// - Many senders (copies of one `RunProgressSender`), one receiver. The channel is closed when
//   the last sender copy is dropped; the receiver then takes what is left and sees it closed.
// - Bounded channels (the UI's run starts: 64 events) make a sender wait while the channel is
//   full, so a run never queues events without bound; the UI thread never waits. A capacity of
//   0 means unbounded (the background watch's channels).
// - The receiver's waker is called (on the sender's thread) when an event arrives in an empty
//   channel and when the channel closes; it posts one drain to the UI thread, so a burst of
//   events costs one wake-up.
// - Dropping the receiver drops what is queued and releases every waiting sender; later sends
//   are dropped (the run goes on).

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "zevadev/desktop_runtime/enrichment/run_request.hpp"

namespace zevadev::app {

using RunEvent = desktop_runtime::enrichment::RunEvent;

namespace detail {
struct RunChannelState {
    std::mutex mutex;
    std::condition_variable not_full;
    std::deque<RunEvent> queue;
    std::size_t capacity = 0;  // 0: unbounded
    bool closed = false;
    bool receiver_gone = false;
    std::function<void()> waker;
};
// Closes the channel when the last sender copy releases it.
struct RunChannelSenders {
    std::shared_ptr<RunChannelState> state;
    ~RunChannelSenders();
};
}  // namespace detail

class RunProgressSender {
public:
    explicit RunProgressSender(std::shared_ptr<detail::RunChannelSenders> senders)
        : senders_(std::move(senders)) {}
    // Waits while a bounded channel is full; false when the receiver is gone (event dropped).
    bool send(RunEvent event) const;

private:
    std::shared_ptr<detail::RunChannelSenders> senders_;
};

class RunProgressReceiver {
public:
    RunProgressReceiver() = default;
    explicit RunProgressReceiver(std::shared_ptr<detail::RunChannelState> state)
        : state_(std::move(state)) {}
    RunProgressReceiver(RunProgressReceiver&&) noexcept = default;
    RunProgressReceiver& operator=(RunProgressReceiver&& other) noexcept;
    RunProgressReceiver(const RunProgressReceiver&) = delete;
    RunProgressReceiver& operator=(const RunProgressReceiver&) = delete;
    ~RunProgressReceiver();

    // Called on a sender's thread when events wait or the channel closed; replaces the last.
    // Called at once when something already waits.
    void set_waker(std::function<void()> waker);
    // Everything queued, oldest first, and whether the channel is closed and now empty.
    std::pair<std::vector<RunEvent>, bool> take();

private:
    void release();
    std::shared_ptr<detail::RunChannelState> state_;
};

// A new empty channel; capacity 0 is unbounded.
std::pair<RunProgressSender, RunProgressReceiver> open_run_progress_channel(
    std::size_t capacity = 64);

}  // namespace zevadev::app
