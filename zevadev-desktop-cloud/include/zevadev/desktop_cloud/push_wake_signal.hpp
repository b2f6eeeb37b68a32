#pragma once

// The wake-up of a cloud workspace's sync push loop: a local edit that changed the store sets
// it, and the loop, waiting on it, pushes soon instead of at its next round.
//
// Design notes: one flag under a mutex with a condition variable. `set` raises the flag and
// wakes every waiter; `wait_for` returns once the flag is up (lowering it, so one edit wakes the
// loop once) or when the time runs out.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zevadev::desktop_cloud {

class PushWakeSignal {
public:
    void set();
    // True when the flag was up (it is lowered), false after `timeout` without it.
    bool wait_for(std::chrono::milliseconds timeout);
    // Reads the flag without waiting or lowering it.
    bool is_set() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool raised_ = false;
};

}  // namespace zevadev::desktop_cloud
