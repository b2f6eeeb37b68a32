/*
 * Carries run events from sender threads to one receiver through a queue under a mutex. `send`
 * appends and `take` empties the queue in one go, while `closed` and `receiver_gone` tell each end
 * that the other has left. Wakers are copied or swapped out under the lock and called or destroyed
 * after it, because a waker that calls `take` would lock the same mutex again.
 */
#include "shell/table/run/run_channel.hpp"

namespace zevadev::app {

namespace detail {
RunChannelSenders::~RunChannelSenders() {
    std::function<void()> waker;
    {
        std::lock_guard lock(state->mutex);
        state->closed = true;
        waker = state->waker;
    }
    if (waker) waker();
}
}  // namespace detail

bool RunProgressSender::send(RunEvent event) const {
    auto& state = *senders_->state;
    std::function<void()> waker;
    {
        std::unique_lock lock(state.mutex);
        state.not_full.wait(lock, [&] {
            return state.receiver_gone || state.capacity == 0 ||
                   state.queue.size() < state.capacity;
        });
        if (state.receiver_gone) return false;
        const bool was_empty = state.queue.empty();
        state.queue.push_back(std::move(event));
        // Only the event that finds the queue empty wakes the receiver: three sends before one
        // `take` give one call.
        if (was_empty) waker = state.waker;
    }
    if (waker) waker();
    return true;
}

RunProgressReceiver& RunProgressReceiver::operator=(RunProgressReceiver&& other) noexcept {
    if (this != &other) {
        // A plain move would drop the old state without setting `receiver_gone`, and senders
        // waiting on its full queue would never wake.
        release();
        state_ = std::move(other.state_);
    }
    return *this;
}

RunProgressReceiver::~RunProgressReceiver() { release(); }

void RunProgressReceiver::release() {
    if (!state_) return;
    std::deque<RunEvent> dropped;
    std::function<void()> waker;
    {
        std::lock_guard lock(state_->mutex);
        state_->receiver_gone = true;
        dropped.swap(state_->queue);
        waker.swap(state_->waker);  // may hold what owns this receiver: released outside
    }
    state_->not_full.notify_all();
    state_.reset();
}

void RunProgressReceiver::set_waker(std::function<void()> waker) {
    if (!state_) return;
    bool pending = false;
    std::function<void()> old;
    {
        std::lock_guard lock(state_->mutex);
        old = std::exchange(state_->waker, waker);
        // Events sent before a waker was set woke nobody, so the new one is called for them here.
        pending = !state_->queue.empty() || state_->closed;
    }
    if (pending && waker) waker();
}

std::pair<std::vector<RunEvent>, bool> RunProgressReceiver::take() {
    if (!state_) return {{}, true};
    std::vector<RunEvent> events;
    bool closed = false;
    {
        std::lock_guard lock(state_->mutex);
        events.reserve(state_->queue.size());
        for (auto& e : state_->queue) events.push_back(std::move(e));
        state_->queue.clear();
        closed = state_->closed;
    }
    // A drain can free many places at once, so every waiting sender is woken.
    state_->not_full.notify_all();
    return {std::move(events), closed};
}

std::pair<RunProgressSender, RunProgressReceiver> open_run_progress_channel(std::size_t capacity) {
    auto state = std::make_shared<detail::RunChannelState>();
    state->capacity = capacity;
    // Made in place: a temporary would close the channel when it goes.
    std::shared_ptr<detail::RunChannelSenders> senders(new detail::RunChannelSenders{state});
    return {RunProgressSender(std::move(senders)), RunProgressReceiver(std::move(state))};
}

}  // namespace zevadev::app
