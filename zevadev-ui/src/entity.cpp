/*
 * Queues the notifications and events of entities and delivers them to their observers once the
 * outermost update has finished. begin_lease and end_lease bracket an update, queue_notify and
 * queue_emit add to the thread's pending list, and the end_lease that brings lease_depth back to
 * zero drains it through flush_effects. Lease depth, queue and flushing flag are per thread, so an
 * update on one thread does not hold back another's effects. Observers are removed through the
 * Subscription returned on registration.
 */
#include "zevadev/ui/entity.hpp"

#include "zevadev/platform/assert.hpp"

#include <algorithm>
#include <atomic>

namespace zevadev::ui::detail {
namespace {

// type and event matter for emitted events alone; a notify leaves them at void and empty. The weak
// pointer lets an entity die with effects still queued.
struct PendingEffect {
    std::weak_ptr<EntityCore> entity;
    bool is_notify = true;
    std::type_index type = typeid(void);
    std::any event;
};

// Effects are per thread: only the UI thread updates entities, but tests may build their own.
thread_local int lease_depth = 0;
thread_local std::vector<PendingEffect> pending;
thread_local bool flushing = false;
std::atomic<EntityId> next_entity_id{1};

}  // namespace

EntityCore::EntityCore()
    : id_(next_entity_id.fetch_add(1)),
      notify_observers_(std::make_shared<std::vector<Observer>>()),
      event_observers_(std::make_shared<std::vector<EventObserver>>()) {}

EntityCore::~EntityCore() = default;

void EntityCore::begin_lease() {
    ZV_ASSERT(!leased_, "entity updated while already leased (nested update)");
    leased_ = true;
    ++lease_depth;
}

void EntityCore::end_lease() {
    leased_ = false;
    --lease_depth;
    if (lease_depth == 0) flush_effects();
}

void EntityCore::queue_notify() {
    // One redraw request per entity per flush is enough.
    for (const auto& p : pending)
        if (p.is_notify && p.entity.lock().get() == this) return;
    pending.push_back({weak_from_this(), true, typeid(void), {}});
}

void EntityCore::queue_emit(std::type_index type, std::any event) {
    pending.push_back({weak_from_this(), false, type, std::move(event)});
}

void EntityCore::flush_effects() {
    if (lease_depth != 0 || flushing) return;
    flushing = true;
    // Observers may queue more effects; keep draining until quiet.
    while (!pending.empty()) {
        // The batch is taken out of pending before it runs, because observers push to pending and
        // would invalidate the iteration. Their effects, and those of leases they end, form the
        // next batch: the nested flush_effects returns at once while flushing is set.
        auto batch = std::exchange(pending, {});
        for (auto& effect : batch) {
            auto entity = effect.entity.lock();
            if (!entity) continue;
            if (effect.is_notify)
                entity->run_notify_observers();
            else
                entity->run_event_observers(effect.type, effect.event);
        }
    }
    flushing = false;
}

Subscription EntityCore::observe_notify(std::function<void()> cb) {
    std::uint64_t key = next_key_++;
    notify_observers_->push_back({key, std::move(cb)});
    std::weak_ptr<std::vector<Observer>> list = notify_observers_;
    return Subscription([list, key] {
        if (auto l = list.lock())
            std::erase_if(*l, [key](const Observer& o) { return o.key == key; });
    });
}

Subscription EntityCore::subscribe(std::type_index type, std::function<void(const std::any&)> cb) {
    std::uint64_t key = next_key_++;
    event_observers_->push_back({key, type, std::move(cb)});
    std::weak_ptr<std::vector<EventObserver>> list = event_observers_;
    return Subscription([list, key] {
        if (auto l = list.lock())
            std::erase_if(*l, [key](const EventObserver& o) { return o.key == key; });
    });
}

Subscription EntityCore::on_release(std::function<void()> cb) {
    release_observers_.push_back(std::move(cb));
    // A cancel sets its slot to null instead of erasing it, so the indexes held by later
    // subscriptions stay right.
    std::size_t index = release_observers_.size() - 1;
    // The release list dies with the entity; a cancel after that must not touch it.
    std::weak_ptr<std::vector<Observer>> alive = notify_observers_;
    return Subscription([this, alive, index] {
        if (alive.lock() && index < release_observers_.size()) release_observers_[index] = nullptr;
    });
}

void EntityCore::run_notify_observers() {
    // Copy: an observer may subscribe or unsubscribe while we iterate.
    auto observers = *notify_observers_;
    for (auto& o : observers) {
        // The copy may hold observers that an earlier callback has just cancelled, so the live
        // list is asked again by key before each call.
        bool still = std::any_of(notify_observers_->begin(), notify_observers_->end(),
                                 [&](const Observer& x) { return x.key == o.key; });
        if (still) o.cb();
    }
}

void EntityCore::run_event_observers(std::type_index type, const std::any& event) {
    auto observers = *event_observers_;
    for (auto& o : observers)
        if (o.type == type) o.cb(event);
}

void EntityCore::run_release_observers() {
    if (released_) return;
    // Set before the callbacks run, so a release triggered from one of them returns at once and no
    // callback runs twice.
    released_ = true;
    auto observers = std::exchange(release_observers_, {});
    notify_observers_->clear();
    for (auto& cb : observers)
        if (cb) cb();
}

}  // namespace zevadev::ui::detail
