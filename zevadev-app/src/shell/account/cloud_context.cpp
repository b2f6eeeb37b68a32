/*
 * Implements a one-message wake-up channel and a timed lock on the sign-in state, each pairing a
 * mutex with a condition variable whose predicate absorbs spurious wake-ups.
 */
#include "shell/account/cloud_context.hpp"

namespace zevadev::app {

void AccountChangeChannel::notify(bool close) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        if (close) {
            closed_ = true;
        } else {
            pending_ = true;
        }
    }
    cv_.notify_all();
}

bool AccountChangeChannel::wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return pending_ || closed_; });
    // Tested before `closed_`: a message pending at close is still delivered, and the following
    // call returns false.
    if (pending_) {
        pending_ = false;
        return true;
    }
    return false;
}

bool AccountChangeChannel::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

std::expected<std::unique_lock<std::mutex>, AccountError> lock_native_sign_in_state(
    NativeSignInState& state) {
    std::unique_lock lock(state.mutex);
    if (!state.cv.wait_for(lock, std::chrono::milliseconds(200), [&] { return !state.busy; }))
        return std::unexpected(
            AccountError{"ZEVADEV_AUTH_NATIVE", "Native account access is unavailable."});
    // Moved out still locked, so the caller holds the mutex until it drops the lock.
    return lock;
}

}  // namespace zevadev::app
