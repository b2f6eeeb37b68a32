/*
 * Makes a list row both the start of a drag and a place the drag can pass over. Starting a drag
 * records the list and index in a payload and in the shell's list_drag; entering another row of
 * the same list runs the move callback and writes the new index back to both. The list is thus
 * reordered during the drag, with no separate drop step here.
 */
#include "shell/ui/sortable_row.hpp"

#include "shell/shell.hpp"
#include "shell/update_shell.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {

using ui::Element;
using ui::px;
using ui::rems;

namespace {

// The floating card that follows the pointer while a reorderable item is dragged.
class Lifted {
public:
    Lifted(std::string label, ui::Size size, std::optional<std::string> icon)
        : label_(std::move(label)), size_(size), icon_(std::move(icon)) {}

    Element render(ui::ViewContext<Lifted>& cx) {
        const ui::Theme& theme = cx.app().theme();
        auto card = Element::div()
                        .id("drag-preview")
                        .flex_row()
                        .items_center()
                        .gap(px(6))
                        .w(px(size_.width))
                        .h(px(size_.height))
                        .p(rems(0.5))
                        .rounded(rems(0.375))
                        .bg(theme.color("popover"))
                        .border(1, theme.color("border"))
                        .shadow({ui::Shadow{ui::rgb(0, 0, 0, 0.1f), {0, 1}, 3, 0},
                                 ui::Shadow{ui::rgb(0, 0, 0, 0.1f), {0, 1}, 2, -1}});
        // Label and icon are copied, not moved, because the card can be rendered more than once.
        if (icon_) card.child(Element::icon(*icon_).size(px(14)));
        card.child(Element::text(label_).truncate());
        return card;
    }

private:
    std::string label_;
    ui::Size size_;
    std::optional<std::string> icon_;
};

}  // namespace

Element sortable_row(Element item, std::string list, std::size_t index, std::string label,
                     std::optional<std::string> icon, ui::Size preview, ui::WeakEntity<Shell> self,
                     ui::Window* window,
                     std::function<bool(Shell&, std::size_t, std::size_t)> move) {
    item.cursor(ui::CursorStyle::Grab);
    // The captures are copies because the callback runs long after this function returns. The
    // window is a raw pointer dereferenced at that time, so it must be non-null and still exist
    // when a drag starts.
    item.on_drag<ReorderDrag>([self, window, list, index, label, icon, preview] {
        // The index is shared so that the hover handlers of different rows read and advance the
        // same position, even through copies of the payload.
        ReorderDrag drag{list, std::make_shared<std::size_t>(index)};
        update_shell_weak(self, *window, [&](Shell& s, ui::Window&, ui::EntityContext& c) {
            s.open_context_menu.reset();
            s.list_drag = std::pair{list, index};
            c.notify();
        });
        return std::pair<ReorderDrag, ui::AnyView>{
            drag, ui::AnyView(ui::make_entity<Lifted>(label, preview, icon))};
    });
    item.on_hover([self, list, index, move = std::move(move)](bool entered, ui::EventContext& ecx) {
        if (!entered) return;
        const std::any* payload = ecx.window().drag_payload();
        // The pointer form of any_cast gives null for a payload of another type instead of
        // throwing, so other kinds of drag are ignored.
        const auto* drag = payload ? std::any_cast<ReorderDrag>(payload) : nullptr;
        // Items of another list never take part in this list's reorder.
        if (!drag || drag->list != list || !drag->index || *drag->index == index) return;
        update_shell_weak(self, ecx.window(), [&](Shell& s, ui::Window&, ui::EntityContext& c) {
            // A refused move leaves the index alone. Dragging row 2 over row 3 calls move(s, 2,
            // 3); if it returns true the index becomes 3, and entering row 4 next calls move(s, 3,
            // 4).
            if (!move(s, *drag->index, index)) return;
            *drag->index = index;
            // The shell's record is advanced only if it is still set and still names this list.
            if (s.list_drag && s.list_drag->first == list) s.list_drag->second = index;
            c.notify();
        });
    });
    return item;
}

}  // namespace zevadev::app
