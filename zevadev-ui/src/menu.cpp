#include "zevadev/ui/menu.hpp"

#include "zevadev/ui/app.hpp"

#include <algorithm>

namespace zevadev::ui {

ContextMenu::ContextMenu(std::string id, std::vector<MenuEntry> entries,
                         std::function<void()> dismiss)
    : id_(std::move(id)), entries_(std::move(entries)), dismiss_(std::move(dismiss)) {}

void ContextMenu::move(int step) {
    int n = static_cast<int>(entries_.size());
    if (n == 0) return;
    int at = highlighted_ ? static_cast<int>(*highlighted_) : (step > 0 ? -1 : n);
    for (int tries = 0; tries < n; ++tries) {
        at = (at + step + n) % n;
        if (!entries_[at].separator && entries_[at].enabled) {
            highlighted_ = static_cast<std::size_t>(at);
            return;
        }
    }
}

void ContextMenu::close() {
    if (closed_) return;
    closed_ = true;
    // The owner may drop this menu in dismiss; run it after the current update.
    if (auto d = std::move(dismiss_)) d();
}

void ContextMenu::pick(std::size_t index, Window& w) {
    if (index >= entries_.size()) return;
    const MenuEntry& e = entries_[index];
    if (e.separator || !e.enabled) return;
    auto on_select = e.on_select;
    std::string action = e.action;
    close();
    // Run after this update ends: the handler may update the view that owns the menu.
    App& app = w.app();
    Window* target = &w;
    app.executors().foreground().post([&app, target, on_select, action] {
        // The window may have closed before this ran.
        auto open = app.windows();
        if (std::find(open.begin(), open.end(), target) == open.end()) return;
        Window& w = *target;
        if (on_select) on_select(w);
        if (!action.empty())
            if (auto a = ActionRegistry::global().build(action)) w.dispatch_action(**a);
    });
}

Element ContextMenu::render(ViewContext<ContextMenu>& cx) {
    auto self = cx.weak();
    Theme& theme = cx.app().theme();
    Element list =
        Element::div()
            .id(ElementId(id_))
            .key_context("Menu")
            .track_focus(focus_)
            .flex_col()
            .min_w(px(180))
            .p(px(4))
            .bg(theme.color("popover"))
            .border(1, theme.color("border"))
            .rounded(rems(0.375))
            .shadow({{rgb(0, 0, 0, 0.16f), {0, 8}, 8, -3}, {rgb(0, 0, 0, 0.12f), {0, 3}, 3, -2}});
    list.on_press_outside([self](const MouseDownEvent&, EventContext&) {
        (void)self.update([](ContextMenu& m, EntityContext&) { m.close(); });
    });
    list.on_action<menu::Cancel>([self](const menu::Cancel&, ActionContext&) {
        (void)self.update([](ContextMenu& m, EntityContext&) { m.close(); });
    });
    list.on_action<menu::SelectNext>([self](const menu::SelectNext&, ActionContext&) {
        (void)self.update([](ContextMenu& m, EntityContext& ecx) {
            m.move(1);
            ecx.notify();
        });
    });
    list.on_action<menu::SelectPrev>([self](const menu::SelectPrev&, ActionContext&) {
        (void)self.update([](ContextMenu& m, EntityContext& ecx) {
            m.move(-1);
            ecx.notify();
        });
    });
    list.on_action<menu::Confirm>([self](const menu::Confirm&, ActionContext& ax) {
        (void)self.update([&](ContextMenu& m, EntityContext&) {
            if (m.highlighted_) m.pick(*m.highlighted_, ax.window());
        });
    });
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const MenuEntry& e = entries_[i];
        if (e.separator) {
            list.child(Element::div().h(px(1)).mt(px(4)).mb(px(4)).bg(theme.color("border")));
            continue;
        }
        Element row = Element::div()
                          .id(ElementId(e.id))
                          .flex_row()
                          .items_center()
                          .gap(rems(0.5))
                          .px_(rems(0.5))
                          .h(px(28))
                          .rounded(rems(0.25))
                          .disabled(!e.enabled)
                          .cursor(e.enabled ? CursorStyle::Pointer : CursorStyle::NotAllowed)
                          .hover({theme.color("surface"), {}, {}, {}});
        if (e.checked) row.checked(*e.checked);
        if (highlighted_ == i) row.selected().bg(theme.color("surface"));
        if (!e.enabled) row.opacity(0.5f);
        if (!e.tooltip.empty()) row.tooltip(e.tooltip);
        if (e.checked) {
            if (*e.checked)
                row.child(Element::icon("check").size(px(14)));
            else
                row.child(Element::div().size(px(14)).flex_none());
        }
        if (!e.icon.empty()) row.child(Element::icon(e.icon).size(px(14)));
        row.child(Element::text(e.caption).truncate());
        row.on_click([self, i](const ClickEvent&, EventContext& ecx) {
            (void)self.update([&](ContextMenu& m, EntityContext&) { m.pick(i, ecx.window()); });
        });
        row.on_hover([self, i, enabled = e.enabled](bool on, EventContext&) {
            if (!on || !enabled) return;
            (void)self.update([i](ContextMenu& m, EntityContext& ecx) {
                if (m.highlighted_ != i) {
                    m.highlighted_ = i;
                    ecx.notify();
                }
            });
        });
        list.child(std::move(row));
    }
    return list;
}

Element popover(ElementId id, Element content, FocusHandle focus, std::function<void()> dismiss) {
    auto d = std::make_shared<std::function<void()>>(std::move(dismiss));
    return Element::div()
        .id(std::move(id))
        .key_context("Popover")
        .track_focus(std::move(focus))
        .on_press_outside([d](const MouseDownEvent&, EventContext&) {
            if (*d) (*d)();
        })
        .on_action<menu::Cancel>([d](const menu::Cancel&, ActionContext&) {
            if (*d) (*d)();
        })
        .child(std::move(content));
}

}  // namespace zevadev::ui
