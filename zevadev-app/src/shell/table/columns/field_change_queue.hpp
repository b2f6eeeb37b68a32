#pragma once

// The one line that every change of a workspace's fields and view columns waits in: jobs run
// one at a time on the background executor, in the order they were pushed, so two changes of
// one field reach the store in the order the user made them (a mutex alone would let a later
// one win the race to the lock).
//
// Design notes: `jobs` and `draining` are guarded by `mutex`. Idle (draining false, no jobs)
// -> push submits one drain to the pool -> the drain runs jobs until none is left -> idle. Only
// the drain pops, so at most one job runs at a time. A queue belongs to one workspace store;
// `field_change_queue` hands every caller the same queue while that store lives and work is
// pending (a pending job keeps its queue alive); an idle queue may be replaced by a new one.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace zevadev::storage {
struct GuardedStore;
}

namespace zevadev::ui {
class BackgroundExecutor;
}

namespace zevadev::app {

class SerialQueue : public std::enable_shared_from_this<SerialQueue> {
public:
    explicit SerialQueue(ui::BackgroundExecutor& pool) : pool_(pool) {}
    void push(std::function<void()> job);

private:
    void drain();

    ui::BackgroundExecutor& pool_;
    std::mutex mutex_;
    std::deque<std::function<void()>> jobs_;
    bool draining_ = false;
};

// The queue of the workspace whose store is `store` (a null store gets a queue of its own).
std::shared_ptr<SerialQueue> field_change_queue(const std::shared_ptr<storage::GuardedStore>& store,
                                                ui::BackgroundExecutor& pool);

}  // namespace zevadev::app
