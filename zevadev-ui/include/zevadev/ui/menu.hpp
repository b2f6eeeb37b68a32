#pragma once

// In-window menus and popovers. A menu is a view of entries shown as an overlay (a drop-down
// under its trigger, or a context menu at the pointer); it closes on a pick, on escape and on a
// press outside it. A popover wraps any content the same way, with the key context "Popover".

#include "zevadev/ui/element.hpp"
#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/view.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zevadev::ui {

struct MenuEntry {
    std::string id;  // element id of the entry row
    std::string caption;
    std::string icon;  // Lucide name, or empty
    bool enabled = true;
    std::string tooltip;          // shown on hover, also while disabled; none when empty
    std::optional<bool> checked;  // a check mark column when set
    bool separator = false;
    // Picking runs `on_select`, or dispatches `action` (by name) from the menu's window.
    std::function<void(Window&)> on_select;
    std::string action;

    static MenuEntry divider() {
        MenuEntry e;
        e.separator = true;
        return e;
    }
};

// Design notes: `highlighted` is an index into `entries` that is never a separator or a
// disabled entry (or none). `dismiss` runs at most once; the owner drops the menu in it.
class ContextMenu {
public:
    ContextMenu(std::string id, std::vector<MenuEntry> entries, std::function<void()> dismiss);

    Element render(ViewContext<ContextMenu>& cx);
    const FocusHandle& focus_handle() const { return focus_; }
    std::optional<std::size_t> highlighted() const { return highlighted_; }

private:
    void move(int step);
    void pick(std::size_t index, Window& w);
    void close();

    std::string id_;
    std::vector<MenuEntry> entries_;
    std::function<void()> dismiss_;
    std::optional<std::size_t> highlighted_;
    FocusHandle focus_ = FocusHandle::make();
    bool closed_ = false;
};

// Wraps popover content: the "Popover" key context, escape and presses outside call dismiss.
Element popover(ElementId id, Element content, FocusHandle focus, std::function<void()> dismiss);

}  // namespace zevadev::ui
