/*
 * Builds the popover that lists the open workspace's tables, one clickable row each, and opens the
 * table that is chosen. The row index ties the parts together: it goes into the element id, marks
 * the focused row and is what select_table receives. Whether the popover is open is kept in the
 * shell's table_switcher_open, which a row click and the popover's own callback both clear. The
 * handlers outlive the drawing and reach the shell through a weak handle.
 */
#include "shell/status/table_switcher.hpp"

#include "shell/shell.hpp"
#include "shell/status/list_focus.hpp"
#include "shell/update_shell.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/menu.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {

using ui::Element;
using ui::px;
using ui::rems;

Element render_table_switcher(Shell& shell, ui::ViewContext<Shell>& cx) {
    const ui::Theme& theme = cx.app().theme();
    auto self = cx.weak();
    const auto& tables = shell.open_workspace->tables;
    const std::size_t active = shell.active_table;
    std::optional<std::size_t> focused;
    // list_focus is one slot that can belong to another list, so its row counts only when the list
    // id matches. The same id has to be passed to list_focus_row and list_focus_container below.
    if (shell.list_focus && shell.list_focus->list_id == "status-tables")
        focused = shell.list_focus->row;
    // The scroll handle is stored as element state under this key and made only when missing, so
    // the list keeps its scroll position when it is drawn again.
    auto& scroll = cx.element_state<ui::ScrollHandle>("status-table-scroll",
                                                      [] { return ui::ScrollHandle::make(); });
    auto list = Element::div()
                    .id("status-table-list")
                    .flex_col()
                    .max_h(px(280))
                    .overflow_y_scroll()
                    .track_scroll(scroll);
    for (std::size_t i = 0; i < tables.size(); ++i) {
        const bool is_active = i == active;
        auto option =
            Element::div()
                .id(ui::ElementId("status-table-option", static_cast<std::int64_t>(i)))
                .flex_row()
                .items_center()
                .gap(px(6))
                .w_full()
                .h(px(28))
                .flex_none()
                .px_(rems(0.5))
                .rounded(rems(0.375))
                .cursor(ui::CursorStyle::Pointer)
                .selected(is_active)
                .child(Element::icon("table-2").size(px(14)))
                .child(Element::text(tables[i].name).text_size(rems(0.875)).grow().truncate());
        if (is_active) option.child(Element::icon("check").size(px(14)));
        // An empty optional equals no index, so no row is highlighted without a focus. Focus is
        // tested before the active row, which gives a row that is both the full highlight and not
        // the fainter one.
        if (focused == i) {
            option.bg(theme.color("surface"));
        } else if (is_active) {
            option.bg(theme.color("surface").with_alpha(0.6f));
        }
        // The index and the active flag are captured by value, as both belong to a loop pass that
        // is long over when the click comes.
        option.on_click([self, i, is_active](const ui::ClickEvent&, ui::EventContext& ecx) {
            update_shell_weak(self, ecx.window(),
                              [&](Shell& s, ui::Window& w, ui::EntityContext& c) {
                                  s.table_switcher_open = false;
                                  c.notify();
                                  // Choosing the table that is already open only closes the
                                  // popover, which is why the flag is cleared before this test.
                                  if (is_active) return;
                                  // Cleared before the selection, so an older table choice that is
                                  // still pending does not remain beside this one.
                                  s.pending_table_id.reset();
                                  s.select_table(i, w.app());
                              });
        });
        list.child(list_focus_row(std::move(option), "status-tables", i, self));
    }
    auto box = Element::div()
                   .flex_col()
                   .w(px(256))
                   .p(px(6))
                   .font_weight(400)
                   .rounded(px(8))
                   .bg(theme.color("popover"))
                   .border(1, theme.color("border"))
                   .child(std::move(list));
    return ui::popover("status-table-menu",
                       list_focus_container(std::move(box), "status-tables", self),
                       shell.table_switcher_focus, [self] {
                           (void)self.update([](Shell& s, ui::EntityContext& c) {
                               s.table_switcher_open = false;
                               c.notify();
                           });
                       });
}

}  // namespace zevadev::app
