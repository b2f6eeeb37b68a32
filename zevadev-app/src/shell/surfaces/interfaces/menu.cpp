/*
 * Runs the popover that lists a table's interfaces and creates new ones. The first drawing makes
 * the menu, keeps it in element state and starts one background read; later drawings reuse it.
 * Background tasks take copies of what they need and come back through a weak handle, so an answer
 * for a menu that is gone changes nothing. Choosing a row and finishing a creation meet in one
 * function, which closes the popover and opens the interface in the shell.
 */
#include "shell/surfaces/interfaces/menu.hpp"

#include <expected>
#include <utility>

#include "shell/background/link_tasks.hpp"
#include "shell/shell.hpp"
#include "shell/surfaces/interfaces/frame_reads.hpp"
#include "shell/surfaces/surface_slots.hpp"
#include "zevadev/desktop_runtime/command/dashboard_commands.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/executor.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {

using ui::Element;
using ui::px;
using ui::rems;

TableMenu::TableMenu(SurfaceWorkspace w, std::string table, ui::WeakEntity<Shell> s,
                     ui::Executors* e)
    : workspace(std::move(w)), table_id(std::move(table)), shell(std::move(s)), executors(e) {}

void load_table_menu(TableMenu& menu, const ui::WeakEntity<TableMenu>& self) {
    // Without a store, an access or executors no read starts, and the menu keeps showing its
    // loading line.
    if (!menu.workspace.store || !menu.workspace.access || !menu.executors) return;
    menu.executors
        ->spawn(
            [workspace = *menu.workspace.store, access = menu.workspace.access,
             table = menu.table_id]() mutable {
                return read_through_frame(workspace, *access, [&](const storage::StoreHandle& s) {
                    return storage::list_interface_summaries(s, table);
                });
            },
            [self](std::expected<std::vector<storage::InterfaceSummary>, std::string> list) {
                (void)self.update([&](TableMenu& m, ui::EntityContext& cx) {
                    // A successful load leaves `error` alone, so the message of a creation that
                    // failed meanwhile stays visible.
                    if (list)
                        m.interfaces = std::move(*list);
                    else
                        m.error = std::move(list.error());
                    cx.notify();
                });
            })
        .detach();
}

void start_table_menu_create(TableMenu& menu, const ui::WeakEntity<TableMenu>& self) {
    if (menu.creating || !menu.workspace.store || !menu.workspace.access || !menu.executors)
        return;
    // Set on the UI thread before the task starts, so a second press returns at the check above
    // instead of creating a second interface.
    menu.creating = true;
    menu.error.reset();
    menu.executors
        ->spawn(
            [workspace = *menu.workspace.store, access = menu.workspace.access,
             table = menu.table_id]() mutable -> std::expected<std::string, std::string> {
                auto made = desktop_runtime::create_dashboard_command(workspace, *access, table);
                if (!made) return std::unexpected(made.error().display());
                return *made;
            },
            [self](std::expected<std::string, std::string> made) {
                ui::WeakEntity<Shell> shell;
                // The update body is skipped when the menu is gone, so `alive` stays false then.
                // The shell handle is copied out because the interface is opened after the menu's
                // own update has ended.
                bool alive = false;
                (void)self.update([&](TableMenu& m, ui::EntityContext& cx) {
                    alive = true;
                    // Cleared on success and failure alike, or the "New interface" row would stay
                    // without its click handler.
                    m.creating = false;
                    if (made)
                        shell = m.shell;
                    else
                        m.error = made.error();
                    cx.notify();
                });
                // A menu dropped with its popover opens nothing; the interface stays created.
                if (alive && made) open_from_table_menu(*made, shell);
            })
        .detach();
}

// Does its work in one update of the shell, so the closed popover and the opened interface are
// covered by the same redraw request.
void open_from_table_menu(const std::string& id, const ui::WeakEntity<Shell>& shell) {
    (void)shell.update([&](Shell& s, ui::EntityContext& cx) {
        s.table_bar.interfaces_open = false;
        open_interface(s, id);
        cx.notify();
    });
}

Element TableMenu::render(ui::ViewContext<TableMenu>& cx) {
    const ui::Theme& theme = cx.app().theme();
    auto self = cx.weak();
    auto small_muted = [&](std::string id, std::string text) {
        return Element::text(std::move(text))
            .id(std::move(id))
            .text_size(rems(0.8125))
            .text_color(theme.color("muted_text"))
            .px_(px(8))
            .py(px(6));
    };
    auto item = [&](Element e, std::size_t index) {
        // Shared by the interface rows and "New interface"; the index must be the one the hover
        // tracking at the end reports for the same element, or the wrong row lights up.
        e.flex_row().items_center().gap(px(8)).px_(px(8)).py(px(6)).rounded(px(6));
        if (is_hovered(hovered_row, kTableMenuRowGroup, index))
            e.selected().bg(theme.color("surface"));
        return e;
    };

    auto column = Element::div().id("table-interfaces-list").flex_col().w(px(260)).gap(px(2));
    // The loading line shows only until the first answer. An error and the list can appear
    // together: after a good load and a failed creation the error stands above the rows.
    if (!interfaces && !error)
        column.child(small_muted("table-interfaces-loading", "Loading interfaces\u2026"));
    if (error)
        column.child(Element::div().p(px(8)).child(Element::text(*error)
                                                       .id("table-interfaces-error")
                                                       .text_size(rems(0.8125))
                                                       .text_color(theme.color("danger"))));
    if (interfaces && interfaces->empty())
        column.child(small_muted("table-interfaces-empty", "No interfaces for this table yet."));
    if (interfaces) {
        for (std::size_t i = 0; i < interfaces->size(); ++i) {
            // `s` refers into the list, so the click handler below takes copies of the id and the
            // shell handle and does not depend on the list staying in place.
            const storage::InterfaceSummary& s = (*interfaces)[i];
            auto row = Element::div()
                           .id(ui::ElementId("table-interface", static_cast<std::int64_t>(i)))
                           .tooltip("Open interface " + s.name)
                           .cursor(ui::CursorStyle::Pointer)
                           .child(Element::icon("layout-dashboard").size(px(14)))
                           .child(Element::text(s.name).grow().truncate())
                           .on_click([id = s.id, shell = shell](const ui::ClickEvent&,
                                                                ui::EventContext&) {
                               open_from_table_menu(id, shell);
                           });
            column.child(item(std::move(row), i));
        }
    }

    // The creation row takes the index after the last interface: with three interfaces they use 0
    // to 2 and it uses 3; before the list has arrived it uses 0.
    const std::size_t new_index = interfaces ? interfaces->size() : 0;
    auto create = Element::div()
                      .id("table-interfaces-new")
                      .child(Element::icon("plus").size(px(14)))
                      .child(Element::text(creating ? "Creating interface\u2026" : "New interface"));
    // While a creation runs the row has neither pointer cursor nor click handler, and only its
    // caption tells of the work.
    if (!creating)
        create.cursor(ui::CursorStyle::Pointer)
            .on_click([self](const ui::ClickEvent&, ui::EventContext&) {
                (void)self.update([&](TableMenu& m, ui::EntityContext& mcx) {
                    start_table_menu_create(m, self);
                    mcx.notify();
                });
            });
    column.child(Element::div()
                     .flex_col()
                     .mt(px(4))
                     .pt(px(4))
                     .border_t(1, theme.color("border"))
                     .child(item(std::move(create), new_index)));
    // The rows and, after them, "New interface" at the index the rows end at.
    const std::size_t listed = interfaces ? interfaces->size() : 0;
    // The count is captured by value for this drawing. When the list arrives, the next drawing
    // passes a new count, which keeps the creation row's index in step with the one used above.
    track_rows_hover(column, self, &TableMenu::hovered_row, kTableMenuRowGroup,
                     [rows = indexed_rows("table-interface"),
                      listed](std::string_view id) -> std::optional<std::size_t> {
                         if (id == "table-interfaces-new") return listed;
                         // Other ids are left to the parser for "table-interface" rows, which
                         // yields a row index or none.
                         return rows(id);
                     });
    return column;
}

Element render_table_interfaces_menu(Shell& shell, ui::ViewContext<Shell>& cx,
                                     const std::string& table_id) {
    // This is a reference into the element state, so the assignment below is what keeps the menu
    // for later drawings. The optional starts empty to mark that no menu has been made yet.
    auto& kept = cx.element_state<std::optional<ui::Entity<TableMenu>>>(
        ui::ElementId("table-interfaces-" + table_id),
        [] { return std::optional<ui::Entity<TableMenu>>(); });
    if (!kept) {
        // The workspace is taken from the shell once, when the menu is made; later drawings do not
        // refresh it.
        auto made = ui::make_entity<TableMenu>(surface_workspace(shell), table_id, cx.weak(),
                                               &cx.app().executors());
        // The load gets a downgraded handle, so the running task does not keep the menu alive
        // after its popover closes.
        made.update([&](TableMenu& m, ui::EntityContext&) { load_table_menu(m, made.downgrade()); });
        kept = std::move(made);
    }
    return Element::view(*kept);
}

}  // namespace zevadev::app
