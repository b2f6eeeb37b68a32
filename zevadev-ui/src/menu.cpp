/*
 * Builds and runs context menus as a tree: each menu keeps its entries, one highlighted index and
 * at most one open submenu, which is a menu of the same type. Keys and the mouse reach it through
 * handlers set up in render; they move the highlight, open a child or pick an entry. A pick closes
 * the menu, then passes up a chain of after_pick_ callbacks so that the menus above close too, and
 * posts the entry's handler to run later. A menu must have been rendered once before it opens a
 * child, because render stores the handle the child calls back through.
 */
#include "zevadev/ui/menu.hpp"

#include "zevadev/ui/app.hpp"

#include <algorithm>

namespace zevadev::ui {

ContextMenu::ContextMenu(std::string id, std::vector<MenuEntry> entries,
                         std::function<void()> dismiss)
    : id_(std::move(id)), entries_(std::move(entries)), dismiss_(std::move(dismiss)) {}

// Steps through the entries with wrap-around, skipping separators and disabled ones. With no
// highlight it starts just outside the list, so a step of 1 lands on 0 and a step of -1 on n - 1.
// With 4 entries and 3 highlighted, a step of 1 gives (3 + 1 + 4) % 4 = 0; the added n keeps the
// sum from going negative when stepping back from 0. After n tries without a usable entry the
// highlight stays as it was.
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

// Can be called between groups without checking whether the last group added anything: an empty
// list stays empty, and a list that already ends in a divider gets no second one.
void append_separator(std::vector<MenuEntry>& entries) {
    if (entries.empty() || entries.back().separator) return;
    entries.push_back(MenuEntry::divider());
}

void ContextMenu::close() {
    if (closed_) return;
    // Set before the callback runs, so a close() that comes back through dismiss returns at once
    // and dismiss runs a single time. The callback is moved to a local, so it does not die with
    // the member if the call destroys this menu.
    closed_ = true;
    submenu_.reset();
    submenu_index_.reset();
    // The owner may drop this menu in dismiss; run it after the current update.
    if (auto d = std::move(dismiss_)) d();
}

void ContextMenu::close_child() {
    submenu_.reset();
    submenu_index_.reset();
}

// Opens the submenu of an entry, or keeps it if it is already the open one, so its highlight
// survives. Does nothing for an index past the end or an entry without a submenu. Hovering passes
// a null window; a click or key passes the real one, which also moves the focus into the child.
void ContextMenu::open_child(std::size_t index, Window* w) {
    if (index >= entries_.size() || entries_[index].submenu.empty()) return;
    if (submenu_index_ != index || !submenu_) {
        auto parent = self_;
        auto child = make_entity<ContextMenu>(
            id_ + "/" + entries_[index].id, entries_[index].submenu, [parent, index] {
                // The child closed by itself (Escape, Left, a press elsewhere): drop it only.
                (void)parent.update([index](ContextMenu& m, EntityContext& ecx) {
                    // Another entry's submenu may have replaced this child by now; the index check
                    // keeps a late callback from closing the newer one.
                    if (m.submenu_index_ == index) m.close_child();
                    ecx.notify();
                });
            });
        child.update([&](ContextMenu& c, EntityContext&) {
            // A pick any level down closes every menu above it, up to the first one.
            c.after_pick_ = [parent] {
                (void)parent.update([](ContextMenu& m, EntityContext&) {
                    // Taken out before close(), which may drop this menu and the member with it.
                    // From a third-level menu the call runs in turn through the second and the
                    // first, where the callback is empty and the chain ends.
                    auto up = std::move(m.after_pick_);
                    m.close();
                    if (up) up();
                });
            };
            // A set parent_focus_ is also how render's handlers tell a nested menu from the first
            // one.
            c.parent_focus_ = focus_;
        });
        submenu_ = std::move(child);
        submenu_index_ = index;
    }
    if (w != nullptr) {
        submenu_->update([](ContextMenu& c, EntityContext& ecx) {
            // Keyboard users need a starting entry, so the first usable one is highlighted unless
            // the child already has a highlight from hovering.
            if (!c.highlighted_) c.move(1);
            ecx.notify();
        });
        w->focus(submenu_->read([](const ContextMenu& c) { return c.focus_handle(); }));
    }
}

void ContextMenu::pick(std::size_t index, Window& w) {
    if (index >= entries_.size()) return;
    const MenuEntry& e = entries_[index];
    if (e.separator || !e.enabled) return;
    if (!e.submenu.empty()) {
        open_child(index, &w);
        return;
    }
    // Copied, because e points into entries_ and close() may let the owner destroy this menu. The
    // after_pick_ chain is moved out for the same reason.
    auto on_select = e.on_select;
    std::string action = e.action;
    auto after_pick = std::move(after_pick_);
    close();
    if (after_pick) after_pick();
    // Run after this update ends: the handler may update the view that owns the menu.
    App& app = w.app();
    // Kept as a plain pointer that is compared with the open windows and used as a window only
    // once it is found there.
    Window* target = &w;
    app.executors().foreground().post([&app, target, on_select, action] {
        // The window may have closed before this ran.
        auto open = app.windows();
        if (std::find(open.begin(), open.end(), target) == open.end()) return;
        Window& w = *target;
        // The callback runs before the named action; an entry may carry either, both or neither.
        // An action the registry cannot build is skipped without a message.
        if (on_select) on_select(w);
        if (!action.empty())
            if (auto a = ActionRegistry::global().build(action)) w.dispatch_action(**a);
    });
}

// Makes a mark for a menu entry: a row of small colour squares. The colours are held by value
// because render calls the mark again each time it runs. An entry id of "a" with two colours gives
// the ids "a-swatch-0" and "a-swatch-1".
std::function<Element(const Theme&)> swatch_mark(std::string entry_id, std::vector<Rgba> colours) {
    return [entry_id = std::move(entry_id), colours = std::move(colours)](const Theme&) {
        Element strip = Element::div().flex_row().items_center().gap(px(2));
        for (std::size_t k = 0; k < colours.size(); ++k)
            strip.child(Element::div()
                            .id(ElementId(entry_id + "-swatch-" + std::to_string(k)))
                            .size(px(10))
                            .flex_none()
                            .rounded(px(2))
                            .bg(colours[k]));
        return strip;
    };
}

Element ContextMenu::render(ViewContext<ContextMenu>& cx) {
    auto self = cx.weak();
    // Refreshed on each render for open_child, whose callbacks reach this menu through it.
    self_ = self;
    Theme& theme = cx.app().theme();
    Element list =
        Element::div()
            .id(ElementId(id_))
            .key_context("Menu")
            .track_focus(focus_)
            .flex_col()
            .min_w(px(min_width_))
            .p(px(4))
            .bg(theme.color("popover"))
            .border(1, theme.color("border"))
            .rounded(rems(0.375))
            .shadow({{rgb(0, 0, 0, 0.16f), {0, 8}, 8, -3}, {rgb(0, 0, 0, 0.12f), {0, 3}, 3, -2}});
    if (max_height_) list.max_h(px(*max_height_)).overflow_y_scroll();
    list.on_press_outside([self](const MouseDownEvent&, EventContext&) {
        (void)self.update([](ContextMenu& m, EntityContext&) { m.close(); });
    });
    auto leave = [self](ActionContext& ax) {
        (void)self.update([&](ContextMenu& m, EntityContext&) {
            // The focus goes back to the parent before close(), which may drop this menu and
            // parent_focus_ with it.
            if (m.parent_focus_) ax.window().focus(*m.parent_focus_);
            m.close();
        });
    };
    list.on_action<menu::Cancel>([leave](const menu::Cancel&, ActionContext& ax) { leave(ax); });
    list.on_action<menu::SelectParent>([self, leave](const menu::SelectParent&, ActionContext& ax) {
        // The flag is read in one update and acted on after it has ended, since leave starts an
        // update of its own on the same menu. The first menu has no parent and ignores the key.
        bool child = false;
        (void)self.update(
            [&](ContextMenu& m, EntityContext&) { child = m.parent_focus_.has_value(); });
        if (child) leave(ax);
    });
    list.on_action<menu::SelectChild>([self](const menu::SelectChild&, ActionContext& ax) {
        (void)self.update([&](ContextMenu& m, EntityContext& ecx) {
            if (m.highlighted_) m.open_child(*m.highlighted_, &ax.window());
            ecx.notify();
        });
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
        if (e.danger) row.text_color(theme.color("danger"));
        if (!e.icon.empty()) row.child(Element::icon(e.icon).size(px(14)));
        // Without a hint the caption takes the free width. With one, the caption keeps its own
        // width and the hint fills the rest and is the part cut short.
        if (e.hint.empty()) {
            row.child(Element::text(e.caption).truncate().grow());
        } else {
            row.child(Element::text(e.caption).truncate().flex_none());
            row.child(Element::text(e.hint)
                          .text_size(rems(0.75))
                          .text_color(theme.color("muted_text"))
                          .truncate()
                          .grow());
        }
        if (e.mark) row.child(e.mark(theme).flex_none());
        const bool nested = !e.submenu.empty();
        if (nested) row.child(Element::icon("chevron-right").size(px(14)));
        if (nested && submenu_index_ == i && submenu_)
            row.overlay(Element::view(*submenu_), {OverlayAnchor::Corner::RightTop, {}, 4});
        row.on_click([self, i](const ClickEvent&, EventContext& ecx) {
            (void)self.update([&](ContextMenu& m, EntityContext& mcx) {
                m.pick(i, ecx.window());
                mcx.notify();
            });
        });
        row.on_hover([self, i, enabled = e.enabled, nested](bool on, EventContext&) {
            if (!on || !enabled) return;
            (void)self.update([i, nested](ContextMenu& m, EntityContext& ecx) {
                // Nothing would change: the entry is already highlighted and either has no submenu
                // or has it open. A nested entry reached by keyboard with its submenu still closed
                // goes on and opens it.
                if (m.highlighted_ == i && (m.submenu_index_ == i || !nested)) return;
                m.highlighted_ = i;
                // Hovering another entry closes an open submenu; a nested entry opens its own
                // without taking the focus.
                if (m.submenu_index_ != i) m.close_child();
                if (nested) m.open_child(i, nullptr);
                ecx.notify();
            });
        });
        list.child(std::move(row));
    }
    return list;
}

// Wraps content in a box that calls dismiss on a press outside or on Cancel. Both handlers share
// one copy of the callback, which may be empty. Unlike ContextMenu::close, nothing here limits it
// to one call.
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
