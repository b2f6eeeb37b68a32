/*
 * Draws the bar above a table's grid from the shell's state and wires its controls to shell
 * operations. render_table_top_bar gathers the active table, the enrichment columns and the grid's
 * view state first, then adds the controls in left-to-right order and gives the bar a callback for
 * those that do not fit. Clicks change flags and slots kept in Shell and its table_bar; the next
 * draw reads them to decide which popover, menu or search box to attach. Handlers hold a weak
 * handle to the shell rather than the references passed to the render functions, because they run
 * after the draw has returned.
 */
#include "shell/topbar/table_top_bar.hpp"

#include <utility>

#include "shell/shell.hpp"
#include "shell/surfaces/interfaces/menu.hpp"
#include "shell/status/plain_notice.hpp"
#include "shell/table/grid_slot.hpp"
#include "shell/ui/shell_elements.hpp"
#include "shell/ui/shell_widgets.hpp"
#include "shell/table/controls/filter_actions.hpp"
#include "shell/table/grid_view.hpp"
#include "shell/table/panels/table_panels.hpp"
#include "shell/topbar/auto_run.hpp"
#include "shell/topbar/gear_menu.hpp"
#include "shell/table/search.hpp"
#include "shell/history/history_panel.hpp"
#include "shell/table/undo/undo_state.hpp"
#include "shell/update_shell.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/menu.hpp"
#include "zevadev/ui/text_input.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {
namespace {

using ui::Element;
using ui::px;
using ui::rems;

// Shared by the Run button and the auto-run switch, so both give the same reason; each also puts
// its own name in front of it for a hidden description.
constexpr const char* kNeedsEnrichment = "Add an enrichment column to run it";

// Null when no table is active. The pointer leads into the shell's own table entry, so use it
// during the current draw and copy the string for anything that runs later.
const std::string* active_id(const Shell& shell) {
    return shell.has_active_table() ? &shell.active_table_entry()->id : nullptr;
}

// A labelled button of the bar with a leading icon.
Element bar_button(const ui::Theme& theme, std::string id, std::string icon, std::string label) {
    return toolbar_button(theme, std::move(id), std::move(icon), std::move(label));
}

// The drop-down under `button_id`: a click opens it with `entries()`, a second click closes it.
Element with_bar_menu(Element button, std::string button_id, std::string menu_id, Shell& shell,
                      ui::ViewContext<Shell>& cx,
                      std::function<std::vector<ui::MenuEntry>(Shell&)> entries) {
    // table_bar.open_menu is one slot for the whole bar, pairing the owning button's id with its
    // menu entity, so opening one drop-down replaces another. Callers must therefore pass distinct
    // button ids, here "run" and "table-settings".
    auto self = cx.weak();
    button.on_click([self, button_id, menu_id, entries = std::move(entries)](
                        const ui::ClickEvent&, ui::EventContext& ecx) {
        update_shell_weak(self, ecx.window(), [&](Shell& s, ui::Window& w, ui::EntityContext& c) {
            auto& open = s.table_bar.open_menu;
            // A click on the owning button empties the slot and returns before a menu is built.
            // With "run" open, a click on "table-settings" fails this test and goes on to replace
            // the menu.
            if (open && open->first == button_id) {
                open.reset();
                c.notify();
                return;
            }
            // `entries` runs at the click and not during the draw, so a closed menu costs nothing.
            // The callback keeps copies of the weak handle and the id, as the menu outlives this
            // handler.
            auto menu = ui::make_entity<ui::ContextMenu>(menu_id, entries(s), [self, button_id] {
                (void)self.update([&](Shell& sh, ui::EntityContext& cc) {
                    // By the time this menu reports that it is dismissed, another button's menu
                    // may hold the slot. Comparing the id keeps the late call from closing the
                    // newer menu.
                    if (sh.table_bar.open_menu && sh.table_bar.open_menu->first == button_id)
                        sh.table_bar.open_menu.reset();
                    cc.notify();
                });
            });
            // The focus handle has to be read before the next statement, which moves `menu` into
            // the slot.
            w.focus(menu.read([](const ui::ContextMenu& m) { return m.focus_handle(); }));
            open = std::pair{button_id, std::move(menu)};
            c.notify();
        });
    });
    // Button elements are rebuilt on each draw while the menu entity lives on in the slot, so an
    // open menu is attached again here to whichever button owns it.
    const auto& open = shell.table_bar.open_menu;
    if (open && open->first == button_id) button.overlay(Element::view(open->second));
    return button;
}

// A panel of the bar in its popover: escape or a press outside closes it.
Element panel(const ui::Theme& theme, Shell& shell, ui::ViewContext<Shell>& cx, std::string id,
              Element body, bool Shell::*flag, bool TableBarState::*bar_flag) {
    // Callers pass one member pointer and nullptr for the other: `flag` when the open state lives
    // in Shell (filter, sort, fields), `bar_flag` when it lives in table_bar (views, interfaces).
    // A new panel needs one of the two, or closing it would have no flag to clear.
    auto self = cx.weak();
    auto box = Element::div()
                   .flex_col()
                   .p(px(10))
                   .rounded(px(8))
                   .bg(theme.color("popover"))
                   .border(1, theme.color("border"))
                   .child(std::move(body));
    // The panels share the one panel_focus handle; the views, interfaces and fields buttons focus
    // it when they open theirs.
    return ui::popover(std::move(id), std::move(box), shell.table_bar.panel_focus,
                       [self, flag, bar_flag] {
                           (void)self.update([&](Shell& s, ui::EntityContext& c) {
                               // The open state is outside the popover, so the close callback has
                               // to clear it; otherwise the next draw would attach the same panel
                               // again.
                               if (flag) s.*flag = false;
                               if (bar_flag) s.table_bar.*bar_flag = false;
                               c.notify();
                           });
                       });
}

Element muted(const ui::Theme& theme, std::string text, std::string id = {}) {
    auto e = Element::text(std::move(text)).text_color(theme.color("muted_text"));
    if (!id.empty()) e.id(std::move(id));
    return e;
}

Element render_search(Shell& shell, ui::ViewContext<Shell>& cx) {
    const ui::Theme& theme = cx.app().theme();
    auto self = cx.weak();
    auto& bar = shell.table_bar;
    // The button stays while the box is open: a press with the input focused closes the box,
    // any other press (re)focuses the input.
    auto button =
        icon_button(theme, "search", "search",
                    "Search rows (the first 2,048 characters of each cell)")
            .on_mouse_down(ui::MouseButton::Left,
                           [self](const ui::MouseDownEvent& e, ui::EventContext&) {
                               (void)self.update([&](Shell& s, ui::EntityContext&) {
                                   auto& b = s.table_bar;
                                   // search_press is filled by the box's outside-press handler
                                   // further down, which has to see the press before this button
                                   // does. An equal position shows that both handlers are looking
                                   // at the same press; the stored bool then tells whether the
                                   // input had focus. With the box closed nothing is recorded, so
                                   // the result is false and the click takes the toggle path.
                                   b.search_close_on_click =
                                       b.search_press && b.search_press->first == e.position &&
                                       b.search_press->second;
                                   // The record is used up here, so a later press at the same
                                   // position is not judged by an old focus state.
                                   b.search_press.reset();
                               });
                           })
            .on_click(on_shell_click(self, [](Shell& s, ui::Window& w) {
                // Reading and clearing the flag in one step limits the decision to the click that
                // follows its press. A click that arrives with no recorded press finds false and
                // toggles.
                if (std::exchange(s.table_bar.search_close_on_click, false))
                    close_table_search(s);
                else
                    toggle_table_search(s, w);
            }));
    // Both tests are needed: the flag says whether the box is wanted, and the input entity is
    // dereferenced for its focus handle and its view below.
    if (!bar.search_open || !bar.search_input) return button;
    const auto input_focus =
        bar.search_input->read([](const ui::TextInput& t) { return t.focus_handle(); });
    auto box = Element::div()
                   .id("search-box")
                   .flex_row()
                   .items_center()
                   .gap(px(4))
                   .h(px(28))
                   .px_(px(6))
                   .flex_none()
                   .rounded(px(6))
                   .border(1, theme.color("border"))
                   .child(Element::div().w(px(180)).child(Element::view(*bar.search_input)));
    if (const auto& r = bar.search.results) {
        // Stepping needs somewhere to go: with a total of 0 or 1 both arrows are drawn disabled,
        // and from 2 on they work. Before there are any results, neither the counter nor the
        // arrows are added.
        const bool steps = r->total >= 2;
        box.child(muted(theme, search_counter_text(*r, bar.search.total_capped), "search-count"))
            .child(search_step_button(theme, self, "search-prev", "chevron-up", "Previous match",
                                      !steps, 0))
            .child(search_step_button(theme, self, "search-next", "chevron-down", "Next match",
                                      !steps, 1));
    }
    box.child(icon_button(theme, "close-search", "x", "Close search")
                  .on_click(on_shell_click(self, [](Shell& s, ui::Window&) { close_table_search(s); })));
    // A press on the search button also counts as outside the box. Focus is sampled during the
    // press because it may have moved by the time the click is handled; the button's own handlers
    // then decide from this record.
    box.on_press_outside([self, input_focus](const ui::MouseDownEvent& e, ui::EventContext& ecx) {
        const bool focused = ecx.window().is_focused(input_focus);
        (void)self.update([&](Shell& s, ui::EntityContext&) {
            s.table_bar.search_press = std::pair(e.position, focused);
        });
    });
    box.on_key_down([self](const ui::KeyDownEvent& e, ui::EventContext& ecx) {
        if (e.keystroke.key != "escape") return;
        // Escape is consumed here so that it closes the search and does not also reach handlers
        // further up, such as one that closes something else on the same key.
        ecx.stop_propagation();
        update_shell_weak(self, ecx.window(), [](Shell& s, ui::Window&, ui::EntityContext& c) {
            close_table_search(s);
            c.notify();
        });
    });
    return Element::div().flex_row().items_center().gap(px(4)).child(std::move(button)).child(
        std::move(box));
}

Element render_auto_run(Shell& shell, ui::ViewContext<Shell>& cx,
                        const std::vector<EnrichmentColumn>& columns) {
    const ui::Theme& theme = cx.app().theme();
    auto look = auto_run_switch_look(shell.table_bar.auto_run, active_id(shell));
    // Without the grant store no state is ever read: the switch says why it cannot be used.
    if (!shell.table_bar.auto_run_services) {
        // Set after the look is computed, so this overrides an enabled result and replaces its
        // tooltip, while `shown` and `on` stay as they were.
        look.enabled = false;
        look.tooltip = std::string(not_built::kAutoRun);
    }
    // An empty element stands in for the hidden switch, which lets the caller add the result
    // without a test.
    if (!look.shown) return Element::div();
    auto knob = Element::div().size(px(12)).rounded(px(6)).bg(ui::Rgba{1, 1, 1, 1});
    auto track =
        Element::div().flex_row().items_center().w(px(26)).h(px(16)).p(px(2)).rounded(px(8)).bg(
            look.on ? theme.color("highlight") : theme.color("border"));
    if (look.on) track.justify(ui::Justify::End);
    track.child(std::move(knob));
    auto toggle = Element::div()
                      .id("auto-run")
                      .flex_row()
                      .items_center()
                      .gap(px(6))
                      .h(px(28))
                      .px_(px(6))
                      .flex_none()
                      .rounded(px(6))
                      .checked(look.on)
                      .disabled(!look.enabled)
                      .tooltip(look.tooltip)
                      .opacity(look.enabled ? 1.0f : 0.5f)
                      .child(std::move(track))
                      .child(Element::text("Auto-run").text_size(rems(0.875)));
    if (look.description)
        toggle.child(Element::text(*look.description).id("auto-run-description").hidden());
    // A disabled switch gets neither the pointer cursor nor a click handler. The field ids are
    // copied into the handler because `columns` belongs to the draw in progress and is gone when
    // the click comes.
    if (look.enabled) {
        std::vector<std::string> ids;
        for (const auto& c : columns) ids.push_back(c.field_id);
        toggle.cursor(ui::CursorStyle::Pointer)
            .on_click(on_shell_click(
                cx.weak(), [ids](Shell& s, ui::Window& w) { toggle_auto_run(s, ids, w); }));
    }
    return toggle;
}

Element render_run(Shell& shell, ui::ViewContext<Shell>& cx,
                   const std::vector<EnrichmentColumn>& columns) {
    const ui::Theme& theme = cx.app().theme();
    auto button = bar_button(theme, "run", "play", "Run");
    // This test comes before the one for the run action, so a table without enrichment columns
    // gives that as its reason even when runs cannot be started at all.
    if (columns.empty()) {
        return unavailable(std::move(button), kNeedsEnrichment)
            .child(Element::text(std::string("Run: ") + kNeedsEnrichment)
                       .id("run-description")
                       .hidden());
    }
    if (!shell.table_bar.actions.start_table_run)
        return unavailable(std::move(button), not_built::kRun);
    // An unknown row count is passed on as 0. The count and the columns are captured by value: the
    // menu is built at a later click, from what the latest draw saw.
    const std::uint64_t rows = shell.view_row_count.value_or(0);
    auto self = cx.weak();
    return with_bar_menu(
        std::move(button), "run", "dropdown-menu:run", shell, cx,
        [columns, rows, self](Shell&) { return build_table_run_menu(columns, rows, self); });
}

// The "more" button that ends the bar when its items do not all fit; its menu holds those that
// left the bar, as they are (ids, clicks, their own drop-downs and panels).
Element render_bar_overflow(const ui::Theme& theme, ui::WeakEntity<Shell> self, bool open,
                            ui::FocusHandle focus, std::vector<Element> overflowed) {
    auto more = icon_button(theme, "table-bar-more", "ellipsis", "More table actions")
                    .selected(open)
                    .on_click(on_shell_click(self, [](Shell& s, ui::Window& w) {
                        s.table_bar.overflow_open = !s.table_bar.overflow_open;
                        if (s.table_bar.overflow_open) w.focus(s.table_bar.overflow_focus);
                    }));
    // While the menu is closed, the elements that left the bar are simply dropped with the vector;
    // the next draw builds them again. When all items fit there is nothing to show, whatever the
    // open flag says.
    if (!open || overflowed.empty()) return more;
    auto strip = Element::div()
                     .flex_row()
                     .flex_wrap()
                     .items_center()
                     .gap(px(4))
                     .p(px(6))
                     .max_w(px(360))
                     .rounded(px(8))
                     .bg(theme.color("popover"))
                     .border(1, theme.color("border"))
                     .shadow({{ui::rgb(0, 0, 0, 0.16f), {0, 8}, 8, -3}});
    // Elements are moved, not rebuilt, so a button that had its own panel or drop-down attached
    // brings it along into the strip.
    for (auto& e : overflowed) strip.child(std::move(e));
    more.overlay(ui::popover("table-bar-more-menu", std::move(strip), std::move(focus),
                             [self] {
                                 (void)self.update([](Shell& s, ui::EntityContext& c) {
                                     s.table_bar.overflow_open = false;
                                     c.notify();
                                 });
                             }),
                 ui::OverlayAnchor{ui::OverlayAnchor::Corner::BelowRight, {}, 4});
    return more;
}

}  // namespace

AutoRunSwitchLook auto_run_switch_look(const std::optional<TableAutoRunState>& state,
                                       const std::string* active_table_id) {
    AutoRunSwitchLook look;
    look.tooltip = "Run enrichment columns on new rows";
    // The held state may belong to a table that was open before. With state for "t1" and active
    // table "t2", the default look is returned: shown, off and disabled, with the general tooltip.
    // The same happens with no state or no active table.
    const bool belongs = state && active_table_id && state->table_id == *active_table_id;
    if (!belongs) return look;
    // State that matches the table but is not ready hides the switch, which differs from having no
    // state, where it stays visible but disabled.
    if (!state->ready) {
        look.shown = false;
        return look;
    }
    // The two flags are independent: on = true with runnable = false draws the knob at the "on"
    // end, yet the switch is disabled and explains why.
    look.on = state->on;
    look.enabled = state->runnable;
    if (!look.enabled) {
        look.tooltip = kNeedsEnrichment;
        look.description = std::string("Auto-run: ") + kNeedsEnrichment;
    }
    return look;
}

std::vector<EnrichmentColumn> enrichment_columns(const Shell& shell) {
    std::vector<EnrichmentColumn> out;
    if (!shell.grid) return out;
    shell.grid->read([&](const GridView& g) {
        // A grid whose table has no core yields an empty list, just as having no grid does.
        if (!g.table().core()) return;
        const auto& fields = g.fields();
        // visible_columns gives indices into `fields`, so its order becomes the order of the
        // result and hidden columns are left out. An index past the end of `fields` is skipped.
        // For example, visible {2, 0, 5} with four fields, where 0 and 2 are enrichments, gives
        // field 2 and then field 0.
        for (std::size_t index : visible_columns(g.view_state())) {
            if (index >= fields.size() || !fields[index].field_type.if_enrichment()) continue;
            const auto& titles = g.column_info().titles;
            // Titles are held apart from the fields and may be fewer; a column without one falls
            // back to its field's label.
            out.push_back(
                {fields[index].id, index < titles.size() ? titles[index] : fields[index].label});
        }
    });
    return out;
}

Element undo_redo_button(const ui::Theme& theme, std::string id, std::string icon,
                         std::string tooltip, std::string action, bool revert_in_flight,
                         bool enabled) {
    // icon_button gets an empty tooltip because tooltip_action supplies the text together with the
    // name of the action.
    return icon_button(theme, std::move(id), std::move(icon), std::string())
        .tooltip_action(std::move(tooltip), std::move(action))
        .disabled(!enabled || revert_in_flight);
}

Element search_step_button(const ui::Theme& theme, ui::WeakEntity<Shell> shell, std::string id,
                           std::string icon, std::string tooltip, bool disabled, int direction) {
    auto button =
        icon_button(theme, std::move(id), std::move(icon), std::move(tooltip)).disabled(disabled);
    // No handler is attached to a disabled button. When enabled, a direction of 1 steps forward
    // and any other value steps back, so callers should keep to 0 and 1.
    if (!disabled)
        button.on_click(on_shell_click(std::move(shell), [direction](Shell& s, ui::Window& w) {
            step_search_match(s, w.app(), direction == 1);
        }));
    return button;
}

Element render_table_top_bar(Shell& shell, ui::ViewContext<Shell>& cx) {
    const ui::Theme& theme = cx.app().theme();
    auto self = cx.weak();
    // May be null: the name is then drawn empty and the interfaces button is left out, while the
    // remaining controls are still added.
    const auto* active = shell.active_table_entry();
    const std::string* active_table = active_id(shell);
    const auto columns = enrichment_columns(shell);

    // What the grid knows of the open table's views and query.
    std::vector<ViewTab> views;
    // Without a grid these stay zero and `views` stays empty, so no count badges appear and the
    // views button falls back to its plain label.
    std::size_t active_view = 0, filters = 0, sorts = 0;
    if (shell.grid)
        shell.grid->read([&](const GridView& g) {
            const auto& v = g.view_state();
            // Copied, since the view state is only borrowed for the length of the read and the
            // names are used further down.
            views = v.view_tabs;
            active_view = v.active_view_index;
            // The applied conditions at every depth, not the panel's rows being edited.
            auto count = [](const auto& self, const query::FilterGroup& group) -> std::size_t {
                std::size_t n = group.conditions.size();
                for (const auto& child : group.groups) n += self(self, child);
                return n;
            };
            filters = count(count, v.filter.root);
            sorts = v.sorts.size();
        });

    auto bar = Element::div()
                   .id("table-top-bar")
                   .flex_row()
                   .items_center()
                   .gap(px(4))
                   .h(px(40))
                   .px_(px(12))
                   .flex_none()
                   .border_b(1, theme.color("border"));
    // The name keeps room for its first letters: when the bar narrows (a side panel open), the
    // buttons at its end move into the overflow menu before the name is only an ellipsis.
    bar.child(Element::text(active ? active->name : std::string())
                  .id("grid-table-name")
                  .font_weight(600)
                  .grow()
                  .min_w(px(40))
                  .truncate());
    bar.child(render_search(shell, cx));

    // Views: the names of the table's views; choosing one arrives with the view tools.
    {
        // The label is the active view's name if the index is in range. With no views, 0 < 0 is
        // false and "Views" is used, so the vector is never read out of bounds.
        auto button = bar_button(theme, "views", "layers",
                                 active_view < views.size() ? views[active_view].name : "Views")
                          .selected(shell.table_bar.views_panel_open)
                          .on_click(on_shell_click(self, [](Shell& s, ui::Window& w) {
                              s.table_bar.views_panel_open = !s.table_bar.views_panel_open;
                              if (s.table_bar.views_panel_open) w.focus(s.table_bar.panel_focus);
                          }));
        if (shell.table_bar.views_panel_open)
            button.overlay(panel(theme, shell, cx, "views-panel", render_views_list(shell, cx),
                                 nullptr, &TableBarState::views_panel_open));
        bar.child(std::move(button));
    }

    // The tooltip needs the table's name and the menu its id, hence the test. Like the views
    // panel, the open flag lives in table_bar.
    if (active) {
        auto button = icon_button(theme, "table-interfaces", "layout-dashboard",
                                  "Interfaces for " + active->name)
                          .selected(shell.table_bar.interfaces_open)
                          .on_click(on_shell_click(self, [](Shell& s, ui::Window& w) {
                              s.table_bar.interfaces_open = !s.table_bar.interfaces_open;
                              if (s.table_bar.interfaces_open) w.focus(s.table_bar.panel_focus);
                          }));
        if (shell.table_bar.interfaces_open)
            button.overlay(panel(theme, shell, cx, "table-interfaces-menu",
                                 render_table_interfaces_menu(shell, cx, active->id), nullptr,
                                 &TableBarState::interfaces_open));
        bar.child(std::move(button));
    }

    {
        auto button = bar_button(theme, "filter", "list-filter", "Filter")
                          .selected(shell.filter_panel_open)
                          .on_click(on_shell_click(self, [](Shell& s, ui::Window& w) {
                              // Closing only clears the flag, whereas opening goes through
                              // open_filter_panel, which also receives the window. Setting the
                              // flag directly to open the panel would skip that function's work.
                              if (s.filter_panel_open)
                                  s.filter_panel_open = false;
                              else
                                  open_filter_panel(s, w);
                          }));
        // The badge counts applied conditions, so it can differ from the number of rows in the
        // open panel. At zero no badge is added.
        if (filters > 0) button.child(count_badge(filters, theme.color("highlight"), ui::rgb(255, 255, 255))
                                          .id("filter-count"));
        if (shell.filter_panel_open)
            button.overlay(panel(theme, shell, cx, "filter-panel", render_filter_panel(shell, cx),
                                 &Shell::filter_panel_open, nullptr));
        bar.child(std::move(button));
    }
    {
        auto button = bar_button(theme, "sort", "arrow-up-down", "Sort")
                          .selected(shell.sort_panel_open)
                          .on_click(on_shell_click(self, [](Shell& s, ui::Window&) {
                              if (s.sort_panel_open) {
                                  s.sort_panel_open = false;
                              } else {
                                  open_sort_panel(s);
                                  // The form's handle is left in pending_focus instead of being
                                  // focused here, unlike the views and fields buttons, which call
                                  // focus on the window at once.
                                  s.pending_focus = s.table_panels.form_focus;
                              }
                          }));
        if (sorts > 0) button.child(count_badge(sorts, theme.color("highlight"), ui::rgb(255, 255, 255))
                                        .id("sort-count"));
        if (shell.sort_panel_open)
            button.overlay(panel(theme, shell, cx, "sort-panel", render_sort_panel(shell, cx),
                                 &Shell::sort_panel_open, nullptr));
        bar.child(std::move(button));
    }
    {
        // The flag is flipped first, so the test after it sees the new state and focus moves only
        // on opening.
        auto button = bar_button(theme, "fields", "sliders-horizontal", "Fields")
                          .selected(shell.fields_panel_open)
                          .on_click(on_shell_click(self, [](Shell& s, ui::Window& w) {
                              s.fields_panel_open = !s.fields_panel_open;
                              if (s.fields_panel_open) w.focus(s.table_bar.panel_focus);
                          }));
        if (shell.fields_panel_open)
            button.overlay(panel(theme, shell, cx, "fields-panel", render_fields_panel(shell, cx),
                                 &Shell::fields_panel_open, nullptr));
        bar.child(std::move(button));
    }

    bar.child(render_auto_run(shell, cx, columns));

    const bool reverting = shell.revert_in_flight;
    // Undo and redo differ in the target they test and in the bool passed to
    // run_table_undo_action: false undoes, true redoes. Either is enabled only when
    // undo_target_available accepts its target for the active table.
    bar.child(
        undo_redo_button(
            theme, "table-undo", "undo-2", "Undo", "zevadev::UndoTableChange", reverting,
            undo_target_available(shell.undo_table_id, shell.undo_target, active_table))
            .on_click(on_shell_click(
                self, [](Shell& s, ui::Window& w) { run_table_undo_action(s, false, w); })));
    bar.child(
        undo_redo_button(
            theme, "table-redo", "redo-2", "Redo", "zevadev::RedoTableChange", reverting,
            undo_target_available(shell.undo_table_id, shell.redo_target, active_table))
            .on_click(on_shell_click(
                self, [](Shell& s, ui::Window& w) { run_table_undo_action(s, true, w); })));
    bar.child(icon_button(theme, "history", "history", "History")
                  .selected(shell.history_panel_open)
                  .on_click(on_shell_click(
                      self, [](Shell& s, ui::Window& w) {
                          toggle_history_panel(s, w.app());
                          // The toggle has already run, so a false flag here means the panel was
                          // just closed; focus then goes to the grid rather than staying with the
                          // closed panel.
                          if (!s.history_panel_open) focus_grid(s, w);
                      })));

    const auto& actions = shell.table_bar.actions;
    GearMenuContext gear{self, export_running(shell), false};
    // An action that is not set converts to false, so the menu learns which of these operations
    // exist without calling them.
    gear.can_dedupe = static_cast<bool>(actions.open_dedupe_form);
    gear.can_import = static_cast<bool>(actions.open_csv_import);
    gear.can_export = static_cast<bool>(actions.spawn_table_export);
    // Without a row selection from the grid, has_selection keeps its initial value; an empty
    // selection counts as none.
    if (auto selection = grid_row_selection(shell)) gear.has_selection = !selection->empty();
    // `gear` is captured by value and the Shell argument ignored, so the menu shows the conditions
    // of the draw that made this button, not those found at the click.
    bar.child(with_bar_menu(icon_button(theme, "table-settings", "settings", "Table actions"),
                            "table-settings", "dropdown-menu:table-settings", shell, cx,
                            [gear](Shell&) { return gear_menu(gear); }));

    bar.child(render_run(shell, cx, columns));
    // The bar calls this with the items that do not fit. The open flag and focus handle are copied
    // now, so the callback draws the state this frame started from. Anything added to `bar` above
    // can end up in that list.
    bar.overflow_menu([&theme, self, open = shell.table_bar.overflow_open,
                       focus = shell.table_bar.overflow_focus](std::vector<Element> overflowed) {
        return render_bar_overflow(theme, self, open, focus, std::move(overflowed));
    });
    return bar;
}

}  // namespace zevadev::app
