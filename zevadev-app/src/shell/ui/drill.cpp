/*
 * Walks a tree of choices by keeping a path of item positions and resolving it against the current
 * tree at each use, so the tree can be swapped between frames. `DrillPicks` holds the path, the
 * query and a cached list of matching rows, and serves as delegate of the searchable list.
 * `drill_select` keeps the list and the open flag as element state, feeds in fresh items while
 * open, and turns confirmed rows into moves or a closing pick. Rows counted by the list include
 * the back row, which the delegate subtracts before it looks up an item.
 */
#include "shell/ui/drill.hpp"

#include <algorithm>

#include "zevadev/model/text.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/menu.hpp"
#include "zevadev/ui/searchable_list.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {
namespace {

// Stands in for a null tree; it is static so that references to it stay valid after the call.
const std::vector<DrillItem>& empty_level() {
    static const std::vector<DrillItem> none;
    return none;
}

}  // namespace

// The path itself is not shortened when it no longer fits. With path {2, 0} and a new top level of
// two items, the walk stops at once and gives the top level. The reference points into the tree,
// so it must not be kept across `set_items`.
const std::vector<DrillItem>& DrillPicks::current_level() const {
    const std::vector<DrillItem>* level = items_ ? items_.get() : &empty_level();
    for (std::size_t index : path_) {
        if (index >= level->size() || !(*level)[index].has_children()) break;
        level = (*level)[index].children.get();
    }
    return *level;
}

// Follows the same stopping rule as `current_level`, so the label names just the levels really
// entered: "Fields / Dates" becomes "Fields" if the second step no longer resolves.
std::string DrillPicks::back_label() const {
    std::string out;
    const std::vector<DrillItem>* level = items_ ? items_.get() : &empty_level();
    for (std::size_t index : path_) {
        if (index >= level->size() || !(*level)[index].has_children()) break;
        if (!out.empty()) out += " / ";
        out += (*level)[index].label;
        level = (*level)[index].children.get();
    }
    return out;
}

// Fills the cache on first use. Whatever changes the path, the query or the tree must reset
// `visible_`, or rows would point at positions of another level.
const std::vector<std::size_t>& DrillPicks::visible() const {
    if (visible_) return *visible_;
    const auto& level = current_level();
    std::vector<std::size_t> out;
    const std::string wanted = model::unicode_lower(query_);
    for (std::size_t i = 0; i < level.size(); ++i)
        if (wanted.empty() || model::unicode_lower(level[i].label).find(wanted) != std::string::npos)
            out.push_back(i);
    return visible_.emplace(std::move(out));
}

std::vector<std::size_t> DrillPicks::visible_rows() const { return visible(); }

// Three matching items one level down make four rows; while a search is on, the back row is hidden
// and they make three.
std::size_t DrillPicks::row_count() const { return visible().size() + (show_back() ? 1 : 0); }

// With the back row shown, widget row 2 is the second visible item, `rows[1]`. The null result
// stands both for the back row and for a row out of range.
const DrillItem* DrillPicks::item_at(std::size_t row) const {
    if (show_back()) {
        if (row == 0) return nullptr;
        --row;
    }
    const auto& rows = visible();
    if (row >= rows.size()) return nullptr;
    const auto& level = current_level();
    return rows[row] < level.size() ? &level[rows[row]] : nullptr;
}

// The query is cleared as well, because it filtered the level being left.
bool DrillPicks::back() {
    if (path_.empty()) return false;
    query_.clear();
    path_.pop_back();
    visible_.reset();
    return true;
}

// Rows are resolved afresh here, so a row that no longer exists yields the empty outcome rather
// than a wrong pick.
DrillOutcome DrillPicks::confirm(std::size_t row) {
    if (show_back() && row == 0) {
        back();
        return DrillNavigated{};
    }
    // This cannot wrap below zero, as row 0 with a back row has returned above.
    const std::size_t visible = show_back() ? row - 1 : row;
    const std::vector<std::size_t> rows = visible_rows();
    if (visible >= rows.size()) return std::monostate{};
    const auto& level = current_level();
    if (rows[visible] >= level.size()) return std::monostate{};
    const DrillItem& item = level[rows[visible]];
    if (item.has_children()) {
        // The path stores the position in the level, not the visible row: if a search leaves only
        // item 5, confirming row 0 pushes 5. The position is pushed before the query and cache are
        // cleared.
        path_.push_back(rows[visible]);
        query_.clear();
        visible_.reset();
        return DrillNavigated{};
    }
    // A final item without an action gives the empty outcome, which leaves the popup open.
    if (item.on_pick) return item.on_pick;
    return std::monostate{};
}

namespace {

using ui::Element;
using ui::px;
using ui::rems;

Element row_box(const ui::Theme& theme, std::string id, bool selected) {
    auto row = Element::div()
                   .id(std::move(id))
                   .flex_row()
                   .items_center()
                   .gap(px(6))
                   .h(px(32))
                   .px_(px(8))
                   .flex_none()
                   .rounded(px(4))
                   .text_size(rems(0.875))
                   .text_color(theme.color("text"))
                   .selected(selected)
                   .cursor(ui::CursorStyle::Pointer);
    if (selected) row.bg(theme.color("surface"));
    return row;
}

}  // namespace

std::optional<ui::Element> DrillPicks::render_row(std::size_t row, bool selected,
                                                  const ui::Theme& theme) const {
    // The list may ask for a row that a smaller tree or a narrower search has just removed.
    if (row >= row_count()) return std::nullopt;
    if (show_back() && row == 0)
        return row_box(theme, id_ + "-back", selected)
            .child(Element::icon("chevron-left").size(px(14)).text_color(theme.color("muted_text")))
            .child(Element::text(back_label()).grow().truncate());
    const DrillItem* item = item_at(row);
    if (!item) return std::nullopt;
    auto e = row_box(theme, item->id, selected);
    if (!item->icon.empty()) e.child(Element::icon(item->icon).size(rems(1)));
    e.child(Element::text(item->label).grow().truncate());
    if (item->detail)
        e.child(Element::text(*item->detail)
                    .flex_none()
                    .text_size(rems(0.75))
                    .text_color(theme.color("muted_text")));
    if (item->current) e.child(Element::icon("check").size(px(14)));
    if (item->has_children())
        e.child(Element::icon("chevron-right").size(px(14)).text_color(theme.color("muted_text")));
    return e;
}

Element DrillPicks::render_empty(const ui::Theme& theme) const {
    return Element::div()
        .id(id_ + "-empty")
        .flex_row()
        .items_center()
        .h(px(32))
        .px_(px(8))
        .child(Element::text("No matches").text_color(theme.color("muted_text")));
}

std::string DrillPicks::row_accessible_text(std::size_t row) const {
    if (show_back() && row == 0) return "Back from " + back_label();
    const DrillItem* item = item_at(row);
    if (!item) return {};
    return item->detail ? item->label + ": " + *item->detail : item->label;
}

namespace {

using DrillList = ui::SearchableList<DrillPicks>;

// What one dropdown keeps while it is drawn: the trigger's last laid-out width, whether the
// popup is open, and the popup's focus.
struct DrillSelectState {
    // The width and open flag are shared pointers because click, layout and dismiss handlers write
    // them after this drawing has ended, and the next one reads them.
    std::shared_ptr<double> trigger_width = std::make_shared<double>(0);
    std::shared_ptr<bool> open = std::make_shared<bool>(false);
    ui::FocusHandle focus = ui::FocusHandle::make();
};

// The picker's list while its popup is drawn, and its confirm subscription.
struct DrillPopupState {
    std::optional<ui::Entity<DrillList>> list;
    std::optional<ui::Subscription> confirm;
    bool focused = false;
};

// After going into or out of a level: the search emptied when it held text, the first row
// selected, the list scrolled to the top and the search field focused.
void reset_after_move(DrillList& l, bool clear_search, ui::Window& w) {
    // The caller tells whether there was text, since the delegate has emptied its own query by now
    // and the field still shows the old one.
    if (clear_search) l.set_search_text("");
    // Below the top level this is row 1, so confirming again takes the first item instead of going
    // back.
    l.select(l.delegate().first_row());
    auto scroll = l.scroll();
    scroll.set_offset({scroll.offset().x, 0});
    w.focus(l.search_input().read([](const ui::TextInput& t) { return t.focus_handle(); }));
    w.request_redraw();
}

}  // namespace

// Runs at each drawing: the wrapper and button are rebuilt, while the state found by element id
// carries over. Handlers change the plain open flag and must request a redraw themselves, as no
// entity is notified.
ui::Element drill_select(ui::RenderContext& cx, const std::string& id, DrillLevel items,
                         ui::Element trigger) {
    const ui::Theme& theme = cx.app().theme();
    const std::string wrapper_id = "trigger-width:" + id;
    auto& state = cx.element_state<DrillSelectState>(ui::ElementId(wrapper_id),
                                                     [] { return DrillSelectState{}; });
    auto open = state.open;
    ui::Window* window = &cx.window();
    auto button = Element::div()
                      .id(id)
                      .flex_row()
                      .items_center()
                      .size_full()
                      .px_(px(8))
                      .rounded(px(6))
                      .border(1, theme.color("border"))
                      .selected(*open)
                      .cursor(ui::CursorStyle::Pointer)
                      .child(std::move(trigger))
                      .on_click([open, window](const ui::ClickEvent&, ui::EventContext&) {
                          *open = !*open;
                          window->request_redraw();
                      });
    // A box laid out under the trigger learns the wrapper's width for the popup.
    auto width = state.trigger_width;
    // Absolute with no inset, this box covers the wrapper and takes its width. It is written
    // during layout, so the popup reads the width of an earlier layout.
    auto measure = Element::lazy([width](Element&, const ui::Bounds& box) { *width = box.size.width; })
                       .absolute()
                       .inset(px(0));
    auto wrapper = Element::div()
                       .id(wrapper_id)
                       .w_full()
                       .h(px(32))
                       .child(std::move(measure))
                       .child(std::move(button));
    // A closed dropdown stops before asking for the popup state, so no list is built for it.
    if (!*open) return wrapper;

    auto& popup = cx.element_state<DrillPopupState>(ui::ElementId(id + "-state"),
                                                    [] { return DrillPopupState{}; });
    // The list is made once per popup state; making it at each drawing would lose the path, the
    // search and the selection.
    if (!popup.list) {
        DrillList::Options options;
        options.id = id + "-options";
        options.row_height = 32;  // every row of the picker, the back row too
        popup.list = ui::make_entity<DrillList>(DrillPicks(id, items), options);
    }
    auto list = *popup.list;
    ui::App* app = &cx.app();
    if (!popup.confirm) {
        // The subscription is stored beside the list, so it holds the list weakly to avoid keeping
        // it alive.
        popup.confirm = list.subscribe<ui::ListConfirmed>(
            [weak = list.downgrade(), open, window, app](const ui::ListConfirmed& e) {
                auto l = weak.upgrade();
                if (!l) return;
                auto outcome = l.update([&](DrillList& dl, ui::EntityContext& lcx) {
                    // This has to be read before `confirm`, which clears the query when it moves
                    // to another level.
                    const bool searching = !dl.delegate().query().empty();
                    auto out = dl.delegate().confirm(e.row);
                    if (std::holds_alternative<DrillNavigated>(out)) {
                        reset_after_move(dl, searching, *window);
                        lcx.notify();
                    }
                    return out;
                });
                // The action runs after the list's update has ended and the popup is marked
                // closed, so it may open something else. An empty function still closes the popup.
                if (const auto* action = std::get_if<DrillAction>(&outcome)) {
                    *open = false;
                    window->request_redraw();
                    if (*action && **action) (**action)(*window, *app);
                }
            });
    }
    // A width of 0, before any layout, gives 280; a trigger 350 wide gives 350.
    const double popup_width = std::max(280.0, *width);
    list.update([&](DrillList& l, ui::EntityContext&) {
        // New items reach the open list here, and the path is then resolved against them.
        l.delegate().set_items(items);
        l.set_width(popup_width);
    });
    // Focus is taken once per popup state; taking it at each drawing would pull it back whenever
    // it moved elsewhere.
    if (!popup.focused) {
        popup.focused = true;
        window->focus(list.read([](const DrillList& l) {
            return l.search_input().read([](const ui::TextInput& t) { return t.focus_handle(); });
        }));
    }
    auto body = Element::div()
                    .p(px(4))
                    .rounded(px(8))
                    .bg(theme.color("popover"))
                    .border(1, theme.color("border"))
                    .on_action<ui::menu::Cancel>([list, window](const ui::menu::Cancel&,
                                                               ui::ActionContext& acx) {
                        // `back` changes nothing at the top level, where the false result lets the
                        // cancel action travel on to the popover. Below it, the action is used up
                        // by the move.
                        const bool went_back = list.update([&](DrillList& l, ui::EntityContext& lcx) {
                            const bool searching = !l.delegate().query().empty();
                            if (!l.delegate().back()) return false;
                            reset_after_move(l, searching, *window);
                            lcx.notify();
                            return true;
                        });
                        if (!went_back) acx.propagate();
                    })
                    .child(Element::view(list));
    wrapper.overlay(ui::popover(id + "-menu", std::move(body), state.focus, [open, window] {
        *open = false;
        window->request_redraw();
    }));
    return wrapper;
}

}  // namespace zevadev::app
