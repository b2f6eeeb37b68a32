/*
 * Runs the jobs of one store in push order on a shared pool, without holding a pool thread while
 * idle. The first push into an idle queue submits a drain, and later pushes only append to the
 * list that drain is emptying. A registry of weak references lets callers with the same store and
 * pool share a queue without keeping it alive.
 */
#include "shell/table/columns/field_change_queue.hpp"

#include <map>
#include <utility>

#include "zevadev/ui/executor.hpp"

namespace zevadev::app {

void SerialQueue::push(std::function<void()> job) {
    bool start = false;
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        // Read and set under one lock, so of two pushes into an idle queue only the first submits
        // a drain.
        start = !draining_;
        draining_ = true;
    }
    if (start) pool_.submit([self = shared_from_this()] { self->drain(); });
}

void SerialQueue::drain() {
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(mutex_);
            if (jobs_.empty()) {
                // Cleared under the same lock as the empty check, so a push lands either before it
                // and is popped by this drain, or after it and starts a new one.
                draining_ = false;
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Runs without the mutex, so pushes, even from the job itself, need not wait for it to
        // end.
        job();
    }
}

std::shared_ptr<SerialQueue> field_change_queue(const std::shared_ptr<storage::GuardedStore>& store,
                                                ui::BackgroundExecutor& pool) {
    if (!store) return std::make_shared<SerialQueue>(pool);
    struct Entry {
        std::weak_ptr<storage::GuardedStore> store;
        std::weak_ptr<SerialQueue> queue;
        ui::BackgroundExecutor* pool = nullptr;
    };
    static std::mutex registry_mutex;
    static std::map<const storage::GuardedStore*, Entry> registry;
    std::lock_guard lock(registry_mutex);
    // Entries are keyed by raw address, so dead ones go first: a new store allocated at an old
    // store's address must not inherit its queue.
    std::erase_if(registry, [](const auto& kv) {
        return kv.second.store.expired() || kv.second.queue.expired();
    });
    auto& entry = registry[store.get()];
    if (auto queue = entry.queue.lock(); queue && entry.pool == &pool) return queue;
    auto queue = std::make_shared<SerialQueue>(pool);
    entry = {store, queue, &pool};
    return queue;
}

}  // namespace zevadev::app
