/*
 * Builds the frame shared by the enrichment forms and carries their input back to the sidebar. The
 * drawing functions return elements that are rebuilt from the sidebar's state; a click, menu
 * choice or text change goes through a weak handle into update_enrichment_sidebar, which changes
 * that state and asks for a redraw. The open dropdown is part of the state: a click stores the
 * menu under its trigger's id, and the next draw of that trigger hangs the menu under it. Closing
 * goes through the shell instead, which owns the sidebar's slot.
 */
#include "shell/table/enrichment/form_frame.hpp"

#include <memory>
#include <utility>

#include "shell/shell.hpp"
#include "shell/table/enrichment/sidebar.hpp"
#include "shell/ui/shell_widgets.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/menu.hpp"
#include "zevadev/ui/style.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {

using ui::Element;
using ui::px;

// A price counts hundredths of a credit, so 100 is one credit and takes the singular. A range
// keeps the plural even when it starts there: 100 and 300 give "1–3 credits", 100 and 100 give "1
// credit", each before the suffix.
std::string price_text(model::CreditPrice low, model::CreditPrice high, std::uint8_t charge_unit) {
    std::string amount;
    if (low != high)
        amount = model::format_credit_price(low) + "\u2013" + model::format_credit_price(high) +
                 " credits";
    else if (low.hundredths == 100)
        amount = "1 credit";
    else
        amount = model::format_credit_price(low) + " credits";
    switch (charge_unit) {
        case 0:
        case 1:
            return amount + " per row";
        case 3:
        case 4:
            return amount;
        default:
            return amount + " per record";
    }
}

// The lambda borrows `action` by reference, so it relies on update calling it before returning.
void update_enrichment_sidebar(const ui::WeakEntity<EnrichmentSidebar>& sidebar,
                               const SidebarAction& action) {
    // A released sidebar is not an error: it was closed under a late click.
    (void)sidebar.update([&](EnrichmentSidebar& s, ui::EntityContext& cx) { action(s, cx); });
}

// The handler owns the handle and the action because it outlives the draw that made it. It can run
// for several clicks, so the action must stand being called again.
std::function<void(const ui::ClickEvent&, ui::EventContext&)> sidebar_click(
    ui::WeakEntity<EnrichmentSidebar> sidebar, SidebarAction action) {
    return [sidebar = std::move(sidebar), action = std::move(action)](const ui::ClickEvent&,
                                                                      ui::EventContext&) {
        update_enrichment_sidebar(sidebar, action);
    };
}

// The slot belongs to the shell, so both the change and the redraw request are made there, not on
// the sidebar being closed.
void close_sidebar(const EnrichmentSidebar& sidebar) {
    (void)sidebar.shell.update([](Shell& s, ui::EntityContext& cx) {
        close_enrichment_sidebar(s);
        cx.notify();
    });
}

// Rebuilt on each draw around an input that lives on as an entity, so typed text survives. The
// full title is also set as the description, which keeps it available when the visible text is
// truncated.
Element sidebar_header(Element logo, RailTitle title, std::optional<std::string> capability,
                       ui::ViewContext<EnrichmentSidebar>& cx) {
    const ui::Theme& theme = cx.app().theme();
    auto self = cx.weak();
    auto title_block = Element::div()
                           .id("enrichment-rail-title")
                           .flex_col()
                           .gap(px(4))
                           .grow()
                           .min_w(px(0))
                           .description(title.text)
                           .child(Element::text(title.text)
                                      .font_weight(600)
                                      .truncate()
                                      .text_color(theme.color("text")))
                           .child(Element::div()
                                      .id(std::move(title.input_id))
                                      .w_full()
                                      .child(Element::view(title.name_input)));
    if (capability)
        title_block.child(Element::text(std::move(*capability))
                              .id("enrichment-rail-capability")
                              .text_size(px(12))
                              .text_color(theme.color("muted_text")));
    auto collapse = icon_button(theme, "enrichment-collapse", "panel-right-close", "Collapse");
    // Sets a flag and leaves the form alone, so unsaved edits survive a collapse, unlike Close
    // below.
    collapse.on_click(sidebar_click(self, [](EnrichmentSidebar& s, ui::EntityContext& c) {
        s.collapsed = true;
        c.notify();
    }));
    auto close = icon_button(theme, "enrichment-close", "close", "Close");
    close.on_click(
        sidebar_click(self, [](EnrichmentSidebar& s, ui::EntityContext&) { close_sidebar(s); }));
    return Element::div()
        .id("enrichment-rail-header")
        .flex_row()
        .items(ui::Align::Start)
        .gap(px(8))
        .p(px(12))
        .border_b(1, theme.color("border"))
        .child(std::move(logo))
        .child(std::move(title_block))
        .child(std::move(collapse))
        .child(std::move(close));
}

// The zero minimum height lets the body shrink below its content, so a long form scrolls here and
// does not push the footer out of view.
Element sidebar_body(Element content) {
    return Element::div()
        .id("enrichment-rail-body")
        .flex_col()
        .w_full()
        .grow()
        .min_h(px(0))
        .overflow_y_scroll()
        .child(std::move(content));
}

// While a save runs, Cancel is disabled and gets no handler, so it cannot close the sidebar
// midway. The caller's buttons follow in vector order and must deal with `saving` themselves.
Element sidebar_footer_buttons(std::vector<Element> buttons, bool saving,
                               ui::ViewContext<EnrichmentSidebar>& cx) {
    const ui::Theme& theme = cx.app().theme();
    auto cancel = button_labeled(theme, "enrichment-cancel", "Cancel");
    cancel.disabled(saving);
    if (!saving)
        cancel.on_click(sidebar_click(
            cx.weak(), [](EnrichmentSidebar& s, ui::EntityContext&) { close_sidebar(s); }));
    return Element::div()
        .id("enrichment-footer")
        .flex_row()
        .items_center()
        .justify(ui::Justify::End)
        .gap(px(8))
        .p(px(12))
        .border_t(1, theme.color("border"))
        .child(std::move(cancel))
        .children(std::move(buttons));
}

// `valid` and `saving` are values from the draw and decide whether a handler is attached at all.
// The handler then reads the sidebar's current `saving`, as the drawn one may be out of date by
// the click.
Element sidebar_footer(std::string primary_label, bool valid, bool saving, SidebarAction submit,
                       ui::ViewContext<EnrichmentSidebar>& cx) {
    const ui::Theme& theme = cx.app().theme();
    auto save = button_labeled(theme, "enrichment-save", std::move(primary_label));
    save.disabled(!valid || saving);
    if (valid && !saving)
        save.on_click(sidebar_click(
            cx.weak(), [submit = std::move(submit)](EnrichmentSidebar& s, ui::EntityContext& c) {
                if (s.saving) return;  // a second click before the redraw
                submit(s, c);
            }));
    std::vector<Element> buttons;
    buttons.push_back(std::move(save));
    return sidebar_footer_buttons(std::move(buttons), saving, cx);
}

Element labelled_row(std::string id, std::string caption, Element content, const ui::Theme& theme) {
    // Must be built before `id` is moved into the element below.
    std::string label_id = id + "-label";
    return Element::div()
        .id(std::move(id))
        .flex_col()
        .gap(px(4))
        .child(Element::text(std::move(caption))
                   .id(std::move(label_id))
                   .text_size(px(12))
                   .font_weight(500)
                   .text_color(theme.color("muted_text")))
        .child(std::move(content));
}

namespace {

// Moves the strings and actions out of `items` and calls itself for submenus with the same prefix.
// Words must therefore differ across the levels of one menu to keep ids apart: trigger "http-key"
// and word "new" give "http-key-new" at whatever depth.
std::vector<ui::MenuEntry> menu_entries(const ui::WeakEntity<EnrichmentSidebar>& self,
                                        const std::string& prefix,
                                        std::vector<SidebarMenuItem> items) {
    // With no item checked on this level, the entries keep their default `checked`, so plain
    // commands are not marked as unticked choices. A submenu decides this from its own items.
    bool any_checked = false;
    for (const auto& item : items) any_checked = any_checked || item.checked;
    std::vector<ui::MenuEntry> entries;
    for (auto& item : items) {
        ui::MenuEntry e;
        e.id = item.id.empty() ? prefix + "-" + item.word : item.id;
        e.caption = std::move(item.label);
        e.icon = std::move(item.icon);
        e.hint = std::move(item.hint);
        e.mark = std::move(item.mark);
        if (any_checked) e.checked = item.checked;
        if (!item.submenu.empty()) e.submenu = menu_entries(self, prefix, std::move(item.submenu));
        // The entry owns the actions, as it runs long after this call. `window_action` wins when
        // both are set, and the redraw is requested even when neither is.
        e.on_select = [self, action = std::move(item.action),
                       window_action = std::move(item.window_action)](ui::Window& w) {
            // The menu's dismissal drops it from the sidebar.
            update_enrichment_sidebar(self, [&](EnrichmentSidebar& s, ui::EntityContext& c) {
                if (window_action)
                    window_action(s, c, w);
                else if (action)
                    action(s, c);
                c.notify();
            });
        };
        entries.push_back(std::move(e));
    }
    return entries;
}

}  // namespace

Element sidebar_dropdown(const EnrichmentSidebar& sidebar, Element trigger,
                         const std::string& trigger_id, std::vector<SidebarMenuItem> items,
                         ui::ViewContext<EnrichmentSidebar>& cx, SidebarMenuSize size) {
    // Copying the maker function then copies a pointer, not the list. Each opening still takes a
    // fresh copy of the items, because menu_entries empties what it receives and the trigger can
    // be opened again.
    auto shared = std::make_shared<std::vector<SidebarMenuItem>>(std::move(items));
    return sidebar_dropdown(
        sidebar, std::move(trigger), trigger_id, [shared] { return *shared; }, cx, size);
}

// `make_items` runs in the click handler, and only when that click opens the menu. There is one
// open_menu slot, so opening a second dropdown replaces the first. `trigger_id` must stay the same
// between draws: the click, the dismissal and the overlay all find the menu by comparing it.
Element sidebar_dropdown(const EnrichmentSidebar& sidebar, Element trigger,
                         const std::string& trigger_id,
                         std::function<std::vector<SidebarMenuItem>()> make_items,
                         ui::ViewContext<EnrichmentSidebar>& cx, SidebarMenuSize size) {
    auto self = cx.weak();
    trigger.id(ui::ElementId(trigger_id))
        .cursor(ui::CursorStyle::Pointer)
        .on_click([self, trigger_id, size, make_items = std::move(make_items)](
                      const ui::ClickEvent&, ui::EventContext& ecx) {
            update_enrichment_sidebar(self, [&](EnrichmentSidebar& s, ui::EntityContext& c) {
                c.notify();
                if (s.open_menu && s.open_menu->trigger_id == trigger_id) {
                    s.open_menu.reset();  // the trigger's second click closes its menu
                    return;
                }
                auto menu = ui::make_entity<ui::ContextMenu>(
                    "dropdown-menu:" + trigger_id, menu_entries(self, trigger_id, make_items()),
                    [self, trigger_id] {
                        // The dismissal may arrive after another trigger's menu has taken the
                        // slot; comparing the ids keeps it from removing that newer menu.
                        update_enrichment_sidebar(
                            self, [&](EnrichmentSidebar& sb, ui::EntityContext& cc) {
                                if (sb.open_menu && sb.open_menu->trigger_id == trigger_id)
                                    sb.open_menu.reset();
                                cc.notify();
                            });
                    });
                menu.update([&](ui::ContextMenu& m, ui::EntityContext&) {
                    m.set_min_width(size.min_width);
                    if (size.max_height) m.set_max_height(*size.max_height);
                });
                // The focus handle is read here because the next statement moves the entity into
                // open_menu.
                ecx.window().focus(
                    menu.read([](const ui::ContextMenu& m) { return m.focus_handle(); }));
                s.open_menu = EnrichmentSidebar::OpenMenu{trigger_id, std::move(menu)};
            });
        });
    if (sidebar.open_menu && sidebar.open_menu->trigger_id == trigger_id)
        trigger.overlay(Element::view(sidebar.open_menu->menu),
                        ui::OverlayAnchor{.at_least_trigger_width = true});
    return trigger;
}

Element dropdown_trigger(const ui::Theme& theme, std::string text) {
    return Element::div()
        .flex_row()
        .items_center()
        .gap(px(6))
        .px_(px(10))
        .h(px(32))
        .rounded(px(6))
        .border(1, theme.color("border"))
        .child(Element::text(std::move(text)).truncate().grow())
        .child(Element::icon("chevron-down").size(px(14)));
}

// Titles and button states are computed while drawing, so without this redraw they would still
// show the result of the earlier text.
void redraw_on_change(EnrichmentSidebar& sidebar, const ui::WeakEntity<EnrichmentSidebar>& self,
                      const ui::Entity<ui::TextInput>& input) {
    sidebar.subscriptions.push_back(
        input.subscribe<ui::TextInputEvent>([self](const ui::TextInputEvent& e) {
            if (e.kind != ui::TextInputEvent::Kind::Changed) return;
            update_enrichment_sidebar(self,
                                      [](EnrichmentSidebar&, ui::EntityContext& c) { c.notify(); });
        }));
}

// `http_message` marks a load error, so a click that arrives when it is unset starts no second
// load.
void retry_sidebar_load(EnrichmentSidebar& sidebar, ui::WeakEntity<EnrichmentSidebar> self,
                        ui::App& app) {
    if (!sidebar.http_message) return;
    load_saved_http_requests(std::move(self), sidebar, app);
}

}  // namespace zevadev::app
