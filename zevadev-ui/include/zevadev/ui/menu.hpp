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

struct Theme;

struct MenuEntry {
    std::string id;  // element id of the entry row
    std::string caption;
    std::string hint;  // a short muted description after the caption, or empty
    std::string icon;  // Lucide name, or empty
    // A small element after the caption (a badge, a marker), lined up at the row's end; the
    // builder gives it its own id. Built on each draw, as elements are not copied.
    std::function<Element(const Theme&)> mark;
    bool enabled = true;
    std::string tooltip;          // shown on hover, also while disabled; none when empty
    std::optional<bool> checked;  // a check mark column when set
    bool separator = false;
    bool danger = false;  // a destructive entry: caption and icon in the theme's danger colour
    // Picking runs `on_select`, or dispatches `action` (by name) from the menu's window.
    std::function<void(Window&)> on_select;
    std::string action;
    // When not empty the entry opens this nested menu beside it (on hover, Right or a pick)
    // instead of running anything; a pick inside it closes the whole menu.
    std::vector<MenuEntry> submenu;

    static MenuEntry divider() {
        MenuEntry e;
        e.separator = true;
        return e;
    }
};

// A mark of small filled squares (a colour scheme's first colours, say); square i has the element
// id "<entry id>-swatch-<i>".
std::function<Element(const Theme&)> swatch_mark(std::string entry_id, std::vector<Rgba> colours);

// Appends a separator unless the list is empty or already ends with one, so groups that are
// left out never leave two separators in a row or one at the top.
void append_separator(std::vector<MenuEntry>& entries);

// Design notes: `highlighted` is an index into `entries` that is never a separator or a
// disabled entry (or none). `dismiss` runs at most once; the owner drops the menu in it.
// Submenus: at most one is open, a child ContextMenu held by its parent under `submenu_index`
// and drawn as an overlay of that entry's row. The child's dismiss only drops it from the
// parent; a pick in the child closes the parent too (and so the whole chain).
class ContextMenu {
public:
    ContextMenu(std::string id, std::vector<MenuEntry> entries, std::function<void()> dismiss);

    Element render(ViewContext<ContextMenu>& cx);
    const FocusHandle& focus_handle() const { return focus_; }
    std::optional<std::size_t> highlighted() const { return highlighted_; }
    std::optional<std::size_t> open_submenu() const { return submenu_index_; }
    // The menu is at least this wide (180 px when never set).
    void set_min_width(double px) { min_width_ = px; }
    // Taller menus scroll; none: as tall as their entries.
    void set_max_height(double px) { max_height_ = px; }

private:
    void move(int step);
    void pick(std::size_t index, Window& w);
    void close();
    // Opens the submenu of entry `index` (closing another); with `w` the focus moves into it.
    void open_child(std::size_t index, Window* w);
    void close_child();

    std::string id_;
    std::vector<MenuEntry> entries_;
    std::function<void()> dismiss_;
    std::optional<std::size_t> highlighted_;
    FocusHandle focus_ = FocusHandle::make();
    bool closed_ = false;
    double min_width_ = 180;
    std::optional<double> max_height_;
    WeakEntity<ContextMenu> self_;  // set on each render
    std::optional<std::size_t> submenu_index_;
    std::optional<Entity<ContextMenu>> submenu_;
    // Set on a child: closes the parent after a pick; the parent's focus for Left and Escape.
    std::function<void()> after_pick_;
    std::optional<FocusHandle> parent_focus_;
};

// Wraps popover content: the "Popover" key context, escape and presses outside call dismiss.
Element popover(ElementId id, Element content, FocusHandle focus, std::function<void()> dismiss);

}  // namespace zevadev::ui
