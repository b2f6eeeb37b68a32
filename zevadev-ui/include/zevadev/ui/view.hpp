#pragma once

// Views: entities that render an element tree from their state. A window renders its root view
// on every frame and each embedded child view in turn; `notify` on any drawn view asks its
// windows for a new frame.

#include "zevadev/ui/element.hpp"
#include "zevadev/ui/element_state.hpp"
#include "zevadev/ui/entity.hpp"

#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace zevadev::ui {

class Window;
class App;

// What a render call can reach: its window, the app, element state under its id path.
class RenderContext {
public:
    RenderContext(Window& window, std::string path) : window_(window), path_(std::move(path)) {}
    Window& window() { return window_; }
    App& app();
    // The id path text of the place this view is drawn at.
    const std::string& path() const { return path_; }

    // State of type S under this view's path plus `id`, made by init() when the previous frame
    // did not draw it. A different type under the same path ends the process.
    template <class S, class Init>
    S& element_state(const ElementId& id, Init&& init) {
        std::string p = path_.empty() ? id.text() : path_ + "/" + id.text();
        return element_state_store().get_or_insert<S>(p, std::forward<Init>(init));
    }

private:
    ElementStateStore& element_state_store();
    Window& window_;
    std::string path_;
};

template <class V>
class ViewContext : public RenderContext {
public:
    ViewContext(RenderContext& base, WeakEntity<V> self, EntityContext& ecx)
        : RenderContext(base), self_(std::move(self)), ecx_(ecx) {}
    WeakEntity<V> weak() const { return self_; }
    void notify() { ecx_.notify(); }

    // A listener that updates this view through its weak handle (nothing once it is released).
    template <class Ev, class F>
    std::function<void(const Ev&, EventContext&)> listener(F f) {
        return [self = self_, f = std::move(f)](const Ev& ev, EventContext& ecx) {
            (void)self.update([&](V& v, EntityContext& cx) { f(v, ev, ecx, cx); });
        };
    }

private:
    WeakEntity<V> self_;
    EntityContext& ecx_;
};

// A type-erased view entity: `Element render(ViewContext<V>&)` on V.
class AnyView {
public:
    AnyView() = default;
    template <class V>
    AnyView(const Entity<V>& e)  // NOLINT: views convert to elements implicitly
        : core_(e.core()), render_([e](RenderContext& rc) {
              return e.update([&](V& v, EntityContext& ecx) {
                  ViewContext<V> vc(rc, e.downgrade(), ecx);
                  return v.render(vc);
              });
          }) {}

    explicit operator bool() const { return core_ != nullptr; }
    EntityId entity_id() const { return core_->id(); }
    const std::shared_ptr<detail::EntityCore>& core() const { return core_; }
    Element render(RenderContext& cx) const { return render_(cx); }

private:
    std::shared_ptr<detail::EntityCore> core_;
    std::function<Element(RenderContext&)> render_;
};

}  // namespace zevadev::ui
