// The grid's header row: field headers, the corner check box and the add-column filler.
#include <cmath>

#include "shell/table/grid_delegate.hpp"
#include "shell/table/grid_palette.hpp"
#include "zevadev/app/actions.hpp"
#include "zevadev/ui/style.hpp"

namespace zevadev::app {

namespace {

// A drag preview that draws nothing.
struct NoPreview {
    ui::Element render(ui::ViewContext<NoPreview>&) { return ui::Element::div(); }
};

}  // namespace

using ui::Element;
using ui::px;
using namespace grid_palette;

// Grid column 0 is the corner, and column n shows the field at `column_order[n - 1]`: with an
// order of {2, 0}, column 1 draws field 2. The handlers hold the weak table handle instead of
// `this` and reach the delegate through the table when they run.
Element GridDelegate::render_header_cell(std::size_t column, ui::Window&, ui::EntityContext&) {
    // render_filler_cell adds its "+" button only while this is set. It is set ahead of the early
    // returns so that drawing the corner counts too.
    header_pass = true;
    if (column == 0) return render_corner();
    // Column 0 has already returned, so `column - 1` cannot wrap around here.
    if (!loaded_table || column - 1 >= column_order.size()) return Element::div();
    const std::size_t field = column_order[column - 1];
    // Keyed by the field, not the column, so an id survives column moves.
    auto cell = Element::div()
                    .id(ui::ElementId("th", static_cast<std::int64_t>(field)))
                    .flex_row()
                    .items_center()
                    .gap(px(6))
                    .size_full()
                    .px_(px(8));
    // The column order is kept apart from the fields, so an index past the field list gives a
    // blank cell without handlers instead of a read out of range.
    if (field >= loaded_table->fields.size()) return cell;
    const std::string& field_id = loaded_table->fields[field].id;
    // The selection holds field ids, not indexes, so the highlight stays with its field when
    // columns move.
    if (std::find(column_selection.begin(), column_selection.end(), field_id) !=
        column_selection.end()) {
        cell.bg(kHighlight.fade(0.15f)).selected();
    }
    // The column facts may be absent or cover fewer fields than the table, so the index is checked
    // before an icon is read.
    if (column_info && field < column_info->icons.size()) {
        cell.child(Element::icon(column_info->icons[field]).size(px(14 * ui_scale)));
    }
    // Both the field and its input must be set; otherwise the header falls back to the label.
    if (renaming_field == field && rename_input) {
        // The height follows the UI scale less a fixed 10 px: 34 px at scale 1, and 45 px at scale
        // 1.25.
        auto input = Element::div()
                         .id("column-rename-input")
                         .grow()
                         .h(px(std::round(44 * ui_scale) - 10))
                         .border(1, kNeutral)
                         .rounded(px(4))
                         .child(Element::view(rename_input));
        // Escape drops the typed name; nothing is saved on that path.
        input.on_action<zevadev::CellEscape>(
            [weak = self_](const zevadev::CellEscape&, ui::ActionContext&) {
                (void)weak.update([](ui::Table& t, ui::EntityContext& tcx) {
                    auto& grid = t.delegate_as<GridDelegate>();
                    // The two are cleared together because the header needs both to show the
                    // input; the notify then asks for a redraw with the label.
                    grid.renaming_field.reset();
                    grid.rename_input = {};
                    tcx.notify();
                });
            });
        cell.child(std::move(input));
    } else {
        cell.child(Element::text(loaded_table->fields[field].label).truncate());
    }
    cell.on_click([weak = self_, field](const ui::ClickEvent& e, ui::EventContext&) {
        // The right button opens the column menu and leaves the selection to it.
        if (e.down.button != ui::MouseButton::Left) return;
        // A press and release far apart were a drag of the header, not a click.
        const auto dx = e.up.position.x - e.down.position.x;
        const auto dy = e.up.position.y - e.down.position.y;
        // Squared distances are compared, which saves a root: the limit is 5 px. A move of (3, 4)
        // gives 25 and is still a click, while (4, 4) gives 32 and is not.
        if (dx * dx + dy * dy > 25) return;
        (void)weak.update([&](ui::Table& t, ui::EntityContext& tcx) {
            const auto& m = e.down.modifiers;
            t.delegate_as<GridDelegate>().select_column_by_click(field, m.shift, m.secondary);
            tcx.notify();
        });
    });
    // Dragging the header moves the column; the grid draws its own ghost, so the toolkit's
    // preview stays empty.
    cell.on_drag<ColumnDragPayload>([weak = self_, column] {
        (void)weak.update([&](ui::Table& t, ui::EntityContext& tcx) {
            t.delegate_as<GridDelegate>().begin_column_drag(column, 0);
            tcx.notify();
        });
        // The payload carries the grid column and not the field index, as a drag works on places
        // in the displayed order.
        return std::pair{ColumnDragPayload{column}, ui::AnyView(ui::make_entity<NoPreview>())};
    });
    cell.on_mouse_down(ui::MouseButton::Right,
                       [weak = self_, field](const ui::MouseDownEvent& e, ui::EventContext&) {
                           (void)weak.update([&](ui::Table&, ui::EntityContext& tcx) {
                               // The press changes nothing in the delegate; it is only announced
                               // on the table entity, with the field index for the listener.
                               tcx.emit_event(GridColumnMenuRequested{field, e.position});
                           });
                       });
    // Added last, so the caption follows the label or the rename input in the row. Fields without
    // a lookup caption get none.
    if (column_info && field < column_info->lookup_captions.size() &&
        column_info->lookup_captions[field]) {
        cell.child(Element::text(*column_info->lookup_captions[field])
                       .id(ui::ElementId("th-source", static_cast<std::int64_t>(field)))
                       .text_size(ui::rems(0.75))
                       .text_color(kNeutral)
                       .truncate());
    }
    return cell;
}

// Stacks the mark and the check box as two absolute layers and switches between them by opacity,
// so the corner keeps its layout when the selection changes.
Element GridDelegate::render_corner() {
    const std::size_t rows = pages.row_count();
    // Without `all_records`, the number of ticked ids is compared with the record count, which
    // leaves out a pending new row. The `rows > 0` test keeps an empty table from showing a tick,
    // since 0 == 0 would hold.
    const bool checked =
        row_selection.all_records || (rows > 0 && row_selection.record_ids.size() == rows);
    // A partial selection, say 3 of 10 rows, makes this true and `checked` false: the box stays
    // visible but has no tick.
    const bool any = row_selection.checked_count() > 0;
    auto corner = Element::div()
                      .id("grid-corner")
                      .group("grid-corner")
                      .flex_row()
                      .items_center()
                      .justify_center()
                      .size_full();
    // With nothing ticked the corner shows the product mark and, under the pointer, the box.
    auto mark = Element::icon("table")
                    .id("grid-corner-mark")
                    .absolute()
                    .inset(px(0))
                    .size(px(16))
                    .opacity(any ? 0.0f : 1.0f);
    // The hover swap is set up only while nothing is ticked: the mark goes to opacity 0 here and
    // the box to 1 below. With a selection the box shows whether or not the pointer is there.
    if (!any) mark.group_hover("grid-corner", ui::StyleRefinement{{}, {}, {}, 0.0f});
    auto box = Element::div()
                   .id("all-check")
                   .absolute()
                   .inset(px(0))
                   .flex_row()
                   .items_center()
                   .justify_center()
                   .size(px(16))
                   .border(1, kNeutral)
                   .checked(checked)
                   .bg(checked ? kHighlight : ui::transparent())
                   .opacity(any ? 1.0f : 0.0f)
                   .cursor(ui::CursorStyle::Pointer)
                   .on_click([weak = self_](const ui::ClickEvent&, ui::EventContext&) {
                       (void)weak.update([](ui::Table& t, ui::EntityContext& cx) {
                           // The box keeps no state of its own; select_all_rows() decides between
                           // clearing and selecting, and the redraw reads the result back from
                           // `row_selection`.
                           t.delegate_as<GridDelegate>().select_all_rows();
                           cx.notify();
                       });
                   });
    if (!any) box.group_hover("grid-corner", ui::StyleRefinement{{}, {}, {}, 1.0f});
    if (checked) box.child(Element::icon("check").size(px(12)));
    // Both layers share one centred square, so they line up with the header texts.
    corner.child(Element::div().size(px(16)).child(std::move(mark)).child(std::move(box)));
    return corner;
}

// The width repeats the formula of filler_width(), so the two must be changed together.
Element GridDelegate::render_filler_cell(ui::Window&, ui::EntityContext&) {
    auto cell = Element::div().w(px(56 * ui_scale)).h_full();
    if (header_pass) {
        cell.flex_row().items_center().justify_center().child(
            Element::div()
                .id("add-column")
                .tooltip("Add column")
                .cursor(ui::CursorStyle::Pointer)
                .child(Element::icon("plus").size(px(16)))
                .on_click([weak = self_](const ui::ClickEvent& e, ui::EventContext& ecx) {
                    // Keeps the click from also reaching handlers on the elements around the
                    // button.
                    ecx.stop_propagation();
                    // The icon is 16 px square around the press.
                    const ui::Bounds anchor{{e.down.position.x - 8, e.down.position.y - 8},
                                            {16, 16}};
                    (void)weak.update([&](ui::Table&, ui::EntityContext& tcx) {
                        // The box is centred on the press and not on the drawn icon: a press at
                        // (100, 20) gives a box starting at (92, 12).
                        tcx.emit_event(GridAddColumnRequested{anchor});
                    });
                }));
    }
    return cell;
}

}  // namespace zevadev::app
