#pragma once

// What every form of the enrichment sidebar draws around its content: the header with the
// column's name, Collapse and Close; the scrolling body; the footer with Cancel and the primary
// button; and the way their clicks reach the sidebar (a weak handle, so a click on a sidebar that
// was closed meanwhile does nothing). Also the price text the forms show beside a method.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zevadev/model/credit_price.hpp"
#include "zevadev/ui/element.hpp"
#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/text_input.hpp"
#include "zevadev/ui/view.hpp"

namespace zevadev::ui {
class App;
class Window;
struct Theme;
}  // namespace zevadev::ui

namespace zevadev::app {

class EnrichmentSidebar;

// "1.5–3 credits per row", "1 credit per record", "2 credits": the amount (a range when the
// prices differ) and the suffix of the catalog's charge unit code (0, 1: per row; 3, 4: none;
// others: per record). Forms pass 4 for a method the catalog lacks.
std::string price_text(model::CreditPrice low, model::CreditPrice high, std::uint8_t charge_unit);

using SidebarAction = std::function<void(EnrichmentSidebar&, ui::EntityContext&)>;

// Runs `action` once inside an update of the sidebar; nothing once the sidebar is released.
void update_enrichment_sidebar(const ui::WeakEntity<EnrichmentSidebar>& sidebar,
                               const SidebarAction& action);
// A click handler doing the same.
std::function<void(const ui::ClickEvent&, ui::EventContext&)> sidebar_click(
    ui::WeakEntity<EnrichmentSidebar> sidebar, SidebarAction action);

// Empties the shell's sidebar slot (nothing once the shell is gone); unsaved edits are dropped.
void close_sidebar(const EnrichmentSidebar& sidebar);

// The header's title block: the title text and the form's name input, wrapped in `input_id`
// ("enrichment-label", "waterfall-label").
struct RailTitle {
    std::string text;
    ui::Entity<ui::TextInput> name_input;
    std::string input_id;
};

// "enrichment-rail-header": logo, title ("enrichment-rail-title"), the capability line
// ("enrichment-rail-capability") when given, Collapse and Close.
ui::Element sidebar_header(ui::Element logo, RailTitle title, std::optional<std::string> capability,
                           ui::ViewContext<EnrichmentSidebar>& cx);

// "enrichment-rail-body": fills the rail and scrolls vertically.
ui::Element sidebar_body(ui::Element content);

// Cancel ("enrichment-cancel", disabled while saving; closes like Close) and the primary button
// ("enrichment-save", disabled unless the form is valid and no save runs). `submit` runs inside
// an update of the sidebar, never while it is saving.
ui::Element sidebar_footer(std::string primary_label, bool valid, bool saving, SidebarAction submit,
                           ui::ViewContext<EnrichmentSidebar>& cx);

// A row of a form: a caption ("{id}-label") over the content, the row carrying `id`.
ui::Element labelled_row(std::string id, std::string caption, ui::Element content,
                         const ui::Theme& theme);

// One item of a form's dropdown: its id is the trigger's id, "-" and `word`.
struct SidebarMenuItem {
    std::string word;
    std::string label;
    bool checked = false;
    SidebarAction action;  // none: the item does nothing
    // Instead of `action`, for items that move the focus.
    std::function<void(EnrichmentSidebar&, ui::EntityContext&, ui::Window&)> window_action;
    std::string icon;
    std::string hint;  // a short muted text after the label
    std::function<ui::Element(const ui::Theme&)> mark;  // a badge or marker at the entry's end
    std::vector<SidebarMenuItem> submenu;
    std::string id;  // when set, the entry's whole id in place of the trigger's id and `word`
};

// An item with a label, a mark and an action.
inline SidebarMenuItem menu_item(std::string word, std::string label, bool checked,
                                 SidebarAction action) {
    SidebarMenuItem item;
    item.word = std::move(word);
    item.label = std::move(label);
    item.checked = checked;
    item.action = std::move(action);
    return item;
}

// The look of a dropdown's trigger: the text and a chevron in a bordered box.
ui::Element dropdown_trigger(const ui::Theme& theme, std::string text);

// Redraws the sidebar whenever `input`'s text changes (the subscription is the sidebar's).
void redraw_on_change(EnrichmentSidebar& sidebar, const ui::WeakEntity<EnrichmentSidebar>& self,
                      const ui::Entity<ui::TextInput>& input);

// A dropdown menu's size: at least `min_width` and at least as wide as its trigger; taller
// than `max_height` it scrolls.
struct SidebarMenuSize {
    double min_width = 240;
    std::optional<double> max_height;
};

// Makes `trigger` open its menu ("dropdown-menu:{trigger_id}") under itself; a second click
// closes it. The items run inside an update of the sidebar.
ui::Element sidebar_dropdown(const EnrichmentSidebar& sidebar, ui::Element trigger,
                             const std::string& trigger_id, std::vector<SidebarMenuItem> items,
                             ui::ViewContext<EnrichmentSidebar>& cx, SidebarMenuSize size = {});
// The same, with the items made only when the menu opens (long lists drawn on every frame).
ui::Element sidebar_dropdown(const EnrichmentSidebar& sidebar, ui::Element trigger,
                             const std::string& trigger_id,
                             std::function<std::vector<SidebarMenuItem>()> make_items,
                             ui::ViewContext<EnrichmentSidebar>& cx, SidebarMenuSize size = {});

// The same bar with Cancel and the form's own buttons after it (the HTTP form's actions).
ui::Element sidebar_footer_buttons(std::vector<ui::Element> buttons, bool saving,
                                   ui::ViewContext<EnrichmentSidebar>& cx);

// The load-error row's Retry: reads the saved HTTP requests and keys again; nothing without a
// load error.
void retry_sidebar_load(EnrichmentSidebar& sidebar, ui::WeakEntity<EnrichmentSidebar> self,
                        ui::App& app);

}  // namespace zevadev::app
