#pragma once

// The drill picker: one level of a tree of nested choices at a time, a back row to the level
// above, and a search over the shown level. An item with children opens its level; one without
// is a final pick that hands its action to the owner. The tree is immutable and shared, so the
// owner may hand a new one every frame; the entered path is re-resolved on every use.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "zevadev/ui/element.hpp"
#include "zevadev/ui/view.hpp"

namespace zevadev::ui {
class App;
class Window;
struct Theme;
}  // namespace zevadev::ui

namespace zevadev::app {

struct DrillItem;
using DrillLevel = std::shared_ptr<const std::vector<DrillItem>>;
using DrillAction = std::shared_ptr<const std::function<void(ui::Window&, ui::App&)>>;

struct DrillItem {
    std::string id;  // the row's element id
    std::string label;
    std::optional<std::string> detail;
    std::string icon;  // a built-in icon name or an asset path; empty for none
    DrillLevel children;
    DrillAction on_pick;
    bool current = false;
    bool has_children() const { return children && !children->empty(); }
};

// What confirming a row did: moved to another level, handed a final pick's action, or nothing.
struct DrillNavigated {};
using DrillOutcome = std::variant<std::monostate, DrillNavigated, DrillAction>;

class DrillPicks {
public:
    DrillPicks(std::string id, DrillLevel items) : id_(std::move(id)), items_(std::move(items)) {}

    const std::string& id() const { return id_; }
    const std::vector<std::size_t>& path() const { return path_; }
    const std::string& query() const { return query_; }

    // Replaces the top level; the path and the search stay.
    void set_items(DrillLevel items) {
        items_ = std::move(items);
        visible_.reset();
    }
    // The search text (trimmed by the caller).
    void search(std::string query) {
        query_ = std::move(query);
        visible_.reset();
    }

    // The level reached by walking the path, stopping at the first index out of range or at
    // an item without children.
    const std::vector<DrillItem>& current_level() const;
    // The labels along the path as far as it resolves, joined by " / ".
    std::string back_label() const;
    bool show_back() const { return !path_.empty() && query_.empty(); }
    // Indexes of the current level's items whose label contains the query, ignoring case.
    std::vector<std::size_t> visible_rows() const;
    // Visible rows, plus the back row when shown.
    std::size_t row_count() const;
    // The item of widget row `row` (none for the back row or a row past the list).
    const DrillItem* item_at(std::size_t row) const;

    // Up one level (the search emptied); false at the top level, where nothing changes.
    bool back();
    // Acts on widget row `row`: the back row goes up, an item with children goes in (the
    // search emptied), a final item hands its action.
    DrillOutcome confirm(std::size_t row);
    // The row to select after a move: the first item under the back row, else the first row.
    std::size_t first_row() const { return show_back() ? 1 : 0; }

    // As the searchable list's delegate: widget row `row` drawn as a 32 px row (the back row,
    // or an item's icon, label, detail, check mark and chevron), highlighted when selected;
    // none past the rows.
    std::optional<ui::Element> render_row(std::size_t row, bool selected,
                                          const ui::Theme& theme) const;
    ui::Element render_empty(const ui::Theme& theme) const;
    // The accessibility text of widget row `row`: "Back from …" for the back row, else the
    // label and ": detail" when there is one.
    std::string row_accessible_text(std::size_t row) const;

private:
    // The visible rows, worked out once per level, tree and search: every row drawn asks.
    const std::vector<std::size_t>& visible() const;

    std::string id_;
    DrillLevel items_;
    std::vector<std::size_t> path_;
    std::string query_;
    mutable std::optional<std::vector<std::size_t>> visible_;
};

// The dropdown "<id>" over the drill picker: `trigger` drawn in a button-like box inside the
// wrapper "trigger-width:<id>" (the full width it is given, 32 px tall), whose laid-out width
// the popup takes, never less than 280 px. Opened, the popover "<id>-menu" holds the searchable
// list "<id>-options" (at most 320 px of rows) over `items`, refreshed every frame; Escape goes
// up a level and at the top closes the popup. A final pick closes the popup, then runs the
// item's action. The picker's level and search last while the popup is drawn.
ui::Element drill_select(ui::RenderContext& cx, const std::string& id, DrillLevel items,
                         ui::Element trigger);

}  // namespace zevadev::app
