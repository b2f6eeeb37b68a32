#pragma once

// Entities: state with shared ownership, reached from callbacks through weak handles.
//
// Design notes
// - An entity lives while at least one strong `Entity<T>` exists; `WeakEntity<T>` never keeps it
//   alive. When the last strong handle goes, the release observers run once and then the value
//   is destroyed.
// - States of one entity: idle -> leased (inside `update`) -> idle. Only the UI thread updates.
//   Invariant 1: an entity is leased at most once; a nested update of the same entity is a
//   programming error and ends the process.
// - Effects: `notify` and `emit_event` inside an update are queued, not run. The queue is flushed
// when
//   the outermost update of any entity ends (invariant 2: observers never run while a lease is
//   held), so an observer may update the entity that notified.
// - A weak update of a released entity runs nothing and returns `EntityError::Released`.

#include <any>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

namespace zevadev::ui {

enum class EntityError { Released };

using EntityId = std::uint64_t;

// A move-only registration; dropping it removes the observer.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    Subscription(Subscription&& o) noexcept : cancel_(std::exchange(o.cancel_, nullptr)) {}
    Subscription& operator=(Subscription&& o) noexcept {
        if (this != &o) {
            reset();
            cancel_ = std::exchange(o.cancel_, nullptr);
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }
    void reset() {
        if (auto c = std::exchange(cancel_, nullptr)) c();
    }
    // Keeps the observer for the life of the entity.
    void detach() { cancel_ = nullptr; }

private:
    std::function<void()> cancel_;
};

namespace detail {

class EntityCore : public std::enable_shared_from_this<EntityCore> {
public:
    EntityCore();
    virtual ~EntityCore();
    EntityCore(const EntityCore&) = delete;
    EntityCore& operator=(const EntityCore&) = delete;

    EntityId id() const { return id_; }
    bool leased() const { return leased_; }

    void begin_lease();
    void end_lease();  // flushes effects when this was the outermost lease

    void queue_notify();
    void queue_emit(std::type_index type, std::any event);

    Subscription observe_notify(std::function<void()> cb);
    Subscription subscribe(std::type_index type, std::function<void(const std::any&)> cb);
    Subscription on_release(std::function<void()> cb);

    // Runs the queued effects of every entity; a no-op while any lease is held.
    static void flush_effects();

    void run_notify_observers();
    void run_event_observers(std::type_index type, const std::any& event);
    void run_release_observers();

private:
    struct Observer {
        std::uint64_t key;
        std::function<void()> cb;
    };
    struct EventObserver {
        std::uint64_t key;
        std::type_index type;
        std::function<void(const std::any&)> cb;
    };
    EntityId id_;
    bool leased_ = false;
    bool released_ = false;
    std::uint64_t next_key_ = 1;
    std::shared_ptr<std::vector<Observer>> notify_observers_;
    std::shared_ptr<std::vector<EventObserver>> event_observers_;
    std::vector<std::function<void()>> release_observers_;
};

template <class T>
class EntitySlot final : public EntityCore {
public:
    template <class... A>
    explicit EntitySlot(A&&... args) : value(std::forward<A>(args)...) {}
    ~EntitySlot() override { run_release_observers(); }
    T value;
};

}  // namespace detail

// Handed to every update closure: the way to ask for a redraw or emit an event.
class EntityContext {
public:
    explicit EntityContext(detail::EntityCore& core) : core_(core) {}
    EntityId entity_id() const { return core_.id(); }
    // Asks everyone observing this entity (its windows among them) to redraw.
    void notify() { core_.queue_notify(); }
    template <class E>
    void emit_event(E event) {
        core_.queue_emit(typeid(E), std::any(std::move(event)));
    }

private:
    detail::EntityCore& core_;
};

template <class T>
class WeakEntity;

template <class T>
class Entity {
public:
    Entity() = default;
    template <class... A>
    static Entity make(A&&... args) {
        Entity e;
        e.slot_ = std::make_shared<detail::EntitySlot<T>>(std::forward<A>(args)...);
        return e;
    }

    explicit operator bool() const { return slot_ != nullptr; }
    EntityId id() const { return slot_->id(); }
    WeakEntity<T> downgrade() const;

    // Runs f(T&, EntityContext&) inside an exclusive lease and returns its result.
    template <class F>
    decltype(auto) update(F&& f) const {
        Lease lease(*slot_);
        EntityContext cx(*slot_);
        return std::forward<F>(f)(slot_->value, cx);
    }
    // Reads without effects; still refused while the entity is leased.
    template <class F>
    decltype(auto) read(F&& f) const {
        Lease lease(*slot_);
        return std::forward<F>(f)(static_cast<const T&>(slot_->value));
    }

    Subscription observe(std::function<void()> on_notify) const {
        return slot_->observe_notify(std::move(on_notify));
    }
    template <class E>
    Subscription subscribe(std::function<void(const E&)> cb) const {
        return slot_->subscribe(
            typeid(E), [cb = std::move(cb)](const std::any& a) { cb(*std::any_cast<E>(&a)); });
    }
    Subscription on_release(std::function<void()> cb) const {
        return slot_->on_release(std::move(cb));
    }

    std::shared_ptr<detail::EntityCore> core() const { return slot_; }
    friend bool operator==(const Entity& a, const Entity& b) { return a.slot_ == b.slot_; }

private:
    friend class WeakEntity<T>;
    struct Lease {
        explicit Lease(detail::EntityCore& c) : core(c) { core.begin_lease(); }
        ~Lease() { core.end_lease(); }
        detail::EntityCore& core;
    };
    std::shared_ptr<detail::EntitySlot<T>> slot_;
};

template <class T>
class WeakEntity {
public:
    WeakEntity() = default;

    // The strong handle, or an empty one when the entity is gone.
    Entity<T> upgrade() const {
        Entity<T> e;
        e.slot_ = slot_.lock();
        return e;
    }
    bool released() const { return slot_.expired(); }

    // Runs f(T&, EntityContext&) when the entity still lives; otherwise runs nothing.
    template <class F>
    auto update(F&& f) const
        -> std::expected<std::invoke_result_t<F, T&, EntityContext&>, EntityError> {
        using R = std::invoke_result_t<F, T&, EntityContext&>;
        Entity<T> strong = upgrade();
        if (!strong) return std::unexpected(EntityError::Released);
        if constexpr (std::is_void_v<R>) {
            strong.update(std::forward<F>(f));
            return {};
        } else {
            return strong.update(std::forward<F>(f));
        }
    }

private:
    friend class Entity<T>;
    std::weak_ptr<detail::EntitySlot<T>> slot_;
};

template <class T>
WeakEntity<T> Entity<T>::downgrade() const {
    WeakEntity<T> w;
    w.slot_ = slot_;
    return w;
}

template <class T, class... A>
Entity<T> make_entity(A&&... args) {
    return Entity<T>::make(std::forward<A>(args)...);
}

}  // namespace zevadev::ui
