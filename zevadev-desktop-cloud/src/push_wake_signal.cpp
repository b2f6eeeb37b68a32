/*
 * A latched wake-up flag: set raises it, and a successful wait_for lowers it again, while is_set
 * only looks.
 */
#include "zevadev/desktop_cloud/push_wake_signal.hpp"

namespace zevadev::desktop_cloud {

void PushWakeSignal::set() {
    {
        std::lock_guard lock(mutex_);
        raised_ = true;
    }
    cv_.notify_all();
}

bool PushWakeSignal::wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // A set made before the wait is not lost, since the predicate is tested first. Several sets
    // before one wait count as one, and of several waiters only one takes the flag.
    if (!cv_.wait_for(lock, timeout, [this] { return raised_; })) return false;
    raised_ = false;
    return true;
}

bool PushWakeSignal::is_set() const {
    std::lock_guard lock(mutex_);
    return raised_;
}

}  // namespace zevadev::desktop_cloud
