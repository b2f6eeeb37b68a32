// The grid's rows: the gutter with its row number or check box, and each cell's value drawn by
// its field type from the held rows only.
#include "shell/table/cell_links.hpp"
#include "shell/table/choice_colors.hpp"
#include "shell/table/enrichment_cells.hpp"
#include "shell/table/grid_delegate.hpp"
#include "shell/table/grid_palette.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/platform.hpp"
#include "zevadev/ui/style.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {

using model::FieldType;
using ui::Element;
using ui::px;
using namespace grid_palette;

// Rows are drawn in steps: render_row sets the theme flag and number color that the cell code
// reads, so it has to run before the row's cells are drawn. render_cell then sends column 0 to the
// gutter and the others to render_data_cell, which wraps render_cell_value with cursor, menu, note
// and run button. Click and hover handlers hold only a weak handle to the table and reach the
// delegate again through its update call. Hover and selection are keyed by record id, while the
// cursor and emitted events carry row positions.
Element GridDelegate::render_row(std::size_t row, ui::Window& w, ui::EntityContext&) {
    header_pass = false;
    dark_theme = w.app().theme().mode == ui::Appearance::Dark;
    row_number_color = w.app().theme().color("muted_text");
    auto element = Element::div().id(ui::ElementId("row", static_cast<std::int64_t>(row)));
    const GridRow* shown = row_at(row);
    // A position whose row is not held gives null and stays untinted, since selection is looked up
    // by record id.
    if (shown && row_selection.selects(shown->record_id)) element.bg(kHighlight.fade(0.1f));
    return element;
}

Element GridDelegate::render_cell(std::size_t row, std::size_t column, ui::Window&,
                                  ui::EntityContext&) {
    // The gutter takes column 0, so data columns start at 1 and column - 1 is the index into
    // column_order.
    return column == 0 ? render_gutter(row) : render_data_cell(row, column);
}

// Builds number or check box, then the expand button. A row that is not held gets an empty gutter
// with no handlers, because all of them need its record id or a row to act on.
Element GridDelegate::render_gutter(std::size_t position) {
    auto gutter =
        Element::div().id("gutter").flex_row().items_center().gap(px(6)).pl(px(10)).size_full();
    const GridRow* row = row_at(position);
    if (row == nullptr) return gutter;
    // The handler keeps the record id, not the position, so the hover stays with the record if
    // another row later takes this place.
    gutter.on_hover([weak = self_, id = row->record_id](bool inside, ui::EventContext&) {
        auto table = weak.upgrade();
        if (!table) return;
        table.update([&](ui::Table& t, ui::EntityContext& cx) {
            auto& grid = t.delegate_as<GridDelegate>();
            if (inside) {
                // Leaving clears the hover only while it still names this row. If the pointer goes
                // from row A to row B and B's enter arrives first, A's late leave must not wipe
                // B's hover.
                grid.hovered_row = id;
            } else if (grid.hovered_row == id) {
                grid.hovered_row.reset();
            }
            cx.notify();
        });
    });
    const bool selected = row_selection.selects(row->record_id);
    // The check box takes the number's place while the row is ticked or under the pointer. An
    // empty hovered_row equals no id, so without a hover only ticked rows show a box.
    if (selected || hovered_row == row->record_id) {
        auto check = Element::div()
                         .id(ui::ElementId("row-check", static_cast<std::int64_t>(position)))
                         .checked(selected)
                         .flex_row()
                         .items_center()
                         .justify_center()
                         .size(px(16))
                         .border(1, selected ? kHighlight : kNeutral)
                         .bg(selected ? kHighlight : ui::transparent())
                         .cursor(ui::CursorStyle::Pointer);
        if (selected)
            check.child(Element::icon("check")
                            .id(ui::ElementId("row-tick", static_cast<std::int64_t>(position)))
                            .size(px(12)));
        gutter.child(std::move(check)
                         .on_click([weak = self_, id = row->record_id](const ui::ClickEvent& event,
                                                                       ui::EventContext&) {
                             auto table = weak.upgrade();
                             if (!table) return;
                             table.update([&](ui::Table& t, ui::EntityContext& cx) {
                                 auto& grid = t.delegate_as<GridDelegate>();
                                 // The held ids are collected at the click, not when the row was
                                 // drawn, so the toggle works on the rows held at that moment. The
                                 // shift state comes from the press that began the click.
                                 grid.toggle_row_selection(id, grid.held_row_ids(),
                                                           event.down.modifiers.shift);
                                 cx.notify();
                             });
                         }));
    } else {
        // Positions count from 0 and the shown numbers from 1, so position 0 reads "1".
        gutter.child(Element::text(std::to_string(position + 1)).text_color(row_number_color));
    }
    gutter.child(
        Element::div()
            .id("row-expand")
            .tooltip("Expand row (Shift+Space)")
            .cursor(ui::CursorStyle::Pointer)
            .child(Element::icon("maximize-2").size(px(14)))
            .on_click([weak = self_, position](const ui::ClickEvent&, ui::EventContext& ecx) {
                // The row's own button: the click neither ticks nor moves the cursor.
                ecx.stop_propagation();
                (void)weak.update([&](ui::Table&, ui::EntityContext& tcx) {
                    // Only the position travels with the event, as it was when the row was drawn;
                    // whoever handles it has to find the record from that.
                    tcx.emit_event(GridRowExpandRequested{position});
                });
            }));
    return gutter;
}

// Layers one data cell: menu handler, highlight and cursor first, then either a page error, a
// pending run or the value with its note and run button. Each early return leaves out all the
// later layers.
Element GridDelegate::render_data_cell(std::size_t position, std::size_t column) {
    auto cell = Element::div()
                    .flex_row()
                    .items_center()
                    .size_full()
                    .px_(ui::rems(0.75))
                    .border_r(1, kBorder);
    // The subtraction is unsigned, so a column of 0 would wrap to a huge number and be turned away
    // by the same bounds test.
    if (!loaded_table || column - 1 >= column_order.size()) return cell;
    // From here on, column is the place on screen and field the index in the loaded table. With
    // column_order {2, 0, 1}, column 1 shows field 2.
    const std::size_t field = column_order[column - 1];
    // Attached before the row is looked up, so the menu also opens on cells whose row is not held.
    // The cursor moves to the cell first, so it already points there when the menu request goes
    // out.
    cell.on_mouse_down(ui::MouseButton::Right, [weak = self_, position, column](
                                                   const ui::MouseDownEvent& e, ui::EventContext&) {
        (void)weak.update([&](ui::Table& t, ui::EntityContext& tcx) {
            t.delegate_as<GridDelegate>().cursor = std::pair{position, column};
            tcx.emit_event(GridCellMenuRequested{position, column, e.position});
            tcx.notify();
        });
    });
    // The highlight is stored by field and the cursor below by screen column, so the two pairs
    // must not be mixed up.
    if (highlighted_cell == std::pair{position, field}) cell.bg(kHighlight.fade(0.2f));
    if (cursor == std::pair{position, column}) {
        // Absolute placement keeps the outline out of the flex row, so it does not push the value
        // aside.
        cell.child(Element::div().id("cell-cursor").absolute().inset(px(0)).border(1, kHighlight));
    }

    const GridRow* row = row_at(position);
    if (row == nullptr) {
        // A page that could not be read says so instead of showing blank rows.
        if (const std::string* error = pages.page_error(position);
            error && column == 1 && position % kGridPageSize == 0) {
            // Shown once per failed page, in the first data column of the page's first row. If
            // kGridPageSize were 100, that would be positions 0, 100, 200 and so on.
            cell.child(Element::text("Couldn't load these rows: " + *error)
                           .id(cell_id("page-error-", position, field))
                           .text_color(kErrorText)
                           .truncate());
        }
        return cell;
    }
    // render_cell_value indexes the fields with no check of its own and relies on this one.
    if (field >= loaded_table->fields.size()) return cell;
    // An enrichment cell: "Enriching" while a run is on it, else its run button over the cell's
    // right end, drawn last so that the pointer over the value is still over it.
    const bool run_hovered = run_hover_cell == std::pair{row->record_id, field};
    auto parts = enrichment_cell_parts(pages, *row, loaded_table->fields[field], position, field,
                                       run_hovered);
    // A pending run stands in for the value, so the note and the hover handler below are skipped
    // too.
    if (parts && parts->pending) {
        cell.child(std::move(parts->element));
        return cell;
    }
    // The cell is moved in and handed back with the value added. Every path in render_cell_value
    // returns it, so note and run button follow whatever the field type.
    cell = render_cell_value(std::move(cell), position, field, *row);
    // A status note rides after the value: its short text, the longer detail as its tooltip.
    if (const CellStatusNote* note = row->status_note(field)) {
        // Severity 2 and above is an error, exactly 1 is amber, and anything lower takes the
        // highlight color.
        const ui::Rgba tone = note->severity >= 2   ? kErrorText
                              : note->severity == 1 ? ui::rgb(251, 180, 32)
                                                    : kHighlight;
        cell.child(Element::text(note->text)
                       .id(cell_id("cell-note-", position, field))
                       .flex_none()
                       .px_(px(6))
                       .rounded(px(4))
                       .text_size(ui::rems(0.75))
                       .text_color(tone)
                       .bg(tone.fade(0.15f))
                       .tooltip(note->detail.value_or(note->text)));
    }
    if (parts) {
        // The handler has to be attached before the element is moved into the cell below. As in
        // the gutter, a leave clears the hover only if it still belongs to this cell.
        parts->element.on_hover(
            [weak = self_, key = std::pair{row->record_id, field}](bool inside, ui::EventContext&) {
                (void)weak.update([&](ui::Table& t, ui::EntityContext& cx) {
                    auto& grid = t.delegate_as<GridDelegate>();
                    if (inside) {
                        grid.run_hover_cell = key;
                    } else if (grid.run_hover_cell == key) {
                        grid.run_hover_cell.reset();
                    }
                    cx.notify();
                });
            });
        cell.child(std::move(parts->element));
    }
    return cell;
}

// Picks the drawing in order: a run badge replaces everything, an "Edited" mark goes before the
// value, then the field type decides. Kinds without a drawing of their own, and cases that break
// out of the switch, end as a link or plain text. Needs a loaded table and a field within its
// range.
Element GridDelegate::render_cell_value(Element cell, std::size_t position, std::size_t field,
                                        const GridRow& row) {
    const FieldType& type = loaded_table->fields[field].field_type;
    const std::string& text = row.display_text(field);
    if (const RunMark* badge = row.badge(field)) {
        auto element =
            Element::div().id(cell_id("badge-", position, field)).flex_row().items_center();
        // These two labels are matched by their exact wording and get no dot. Changing the text
        // where the label is made would bring the dot back.
        if (badge->label != "Condition not met" && badge->label != "Missing input") {
            element.child(Element::div()
                              .id(cell_id("badge-dot-", position, field))
                              .size(px(6))
                              .rounded(px(3))
                              .bg(kHighlight));
        }
        element.child(Element::text(badge->label));
        cell.child(std::move(element));
        return cell;
    }
    // No return here, unlike the badge: the value is still drawn after the mark.
    if (row.is_edited(field)) {
        cell.child(Element::text("Edited")
                       .id(cell_id("cell-edited-", position, field))
                       .px_(px(7))
                       .bg(kHighlight.fade(0.7f))
                       .tooltip("Edited. Filters and sorts use the computed value"));
    }

    switch (type.kind()) {
        case FieldType::Kind::Date:
            // Handled before the general empty case below, so an empty date shows a dash and not a
            // blank.
            cell.child(Element::text(text.empty() ? std::string("\u2013") : text)
                           .id(cell_id("date-cell-", position, field)));
            return cell;
        case FieldType::Kind::Formula:
        case FieldType::Kind::Boolean: {
            // Only formulas that yield a boolean share the check box; the others leave the switch
            // and are drawn as text.
            if (type.kind() == FieldType::Kind::Formula &&
                type.formula_definition().result_type != model::FormulaResultType::Boolean) {
                break;
            }
            // Only the exact text "true" ticks the box, so an empty value looks the same as false.
            const bool ticked = text == "true";
            auto box = Element::div()
                           .id(cell_id("bool-", position, field))
                           .size(px(16))
                           .checked(ticked)
                           .bg(ticked ? kHighlight : kNeutral);
            // A computed boolean shows its value but cannot be toggled.
            const bool toggles = type.kind() == FieldType::Kind::Boolean && column_info &&
                                 field < column_info->editable.size() &&
                                 column_info->editable[field];
            // A field beyond the end of the editable list, or missing column info, counts as not
            // editable. The size test comes first to keep the lookup in range.
            if (toggles) {
                box.cursor(ui::CursorStyle::Pointer)
                    .on_click([weak = self_, position, field](const ui::ClickEvent&,
                                                              ui::EventContext& ecx) {
                        ecx.stop_propagation();
                        (void)weak.update([&](ui::Table& t, ui::EntityContext&) {
                            t.delegate_as<GridDelegate>().toggle_boolean_cell(position, field);
                        });
                    });
            }
            if (ticked) box.child(Element::icon("check").size(px(12)));
            cell.child(
                Element::div().id(cell_id("bool-cell-", position, field)).child(std::move(box)));
            return cell;
        }
        case FieldType::Kind::SingleSelect:
        case FieldType::Kind::MultiSelect:
            // Without a list of names, or with empty text, the cell falls through to the plain
            // text path.
            if (const auto* listed = row.selected_names(field); listed && !text.empty()) {
                auto chips = Element::div().flex_row().gap(ui::rems(0.25));
                std::size_t index = 0;
                const auto* config = type.if_select();
                for (const auto& name : *listed) {
                    const model::SelectChoice* choice = nullptr;
                    if (config != nullptr) {
                        for (const auto& c : config->choices) {
                            if (c.id == name || c.name == name) choice = &c;
                        }
                    }
                    // Names that are no choice of the field (any more) are not shown.
                    if (choice == nullptr) continue;
                    const auto colors = choice_chip_colors(choice->color, dark_theme);
                    // The index grows only for chips that are drawn. For the names A, a removed
                    // choice and B, the chips get 0 and 1, and a repeated name still has its own
                    // id.
                    chips.child(Element::text(choice->name)
                                    .id(cell_id("select-chip-", position, index++))
                                    .px_(px(6))
                                    .rounded(px(4))
                                    .bg(ui::to_rgba(colors.background))
                                    .text_color(ui::to_rgba(colors.text)));
                }
                // If no name matched a choice, this adds an empty row of chips; the raw text is
                // not used in its place.
                cell.child(std::move(chips));
                return cell;
            }
            break;
        default:
            break;
    }
    if (text.empty()) {
        cell.child(Element::text(" "));
        return cell;
    }
    // Url and Email columns link by their kind; a plain text links when it reads as an address.
    std::optional<LinkKind> link_kind;
    if (type.kind() == FieldType::Kind::Text) link_kind = LinkKind::web;
    // A set entry for the column overrides the web default given to text fields; a zero entry
    // leaves the choice above as it was.
    if (columns.link_kinds && field < columns.link_kinds->size() && (*columns.link_kinds)[field])
        link_kind = static_cast<LinkKind>((*columns.link_kinds)[field]);
    if (link_kind) {
        // Text that yields no target falls through to the plain drawing below, so a link column
        // can hold ordinary text. The cell shows the text as stored, while the click opens the
        // target worked out from it.
        if (auto target = cell_link_target(*link_kind, text)) {
            cell.child(
                Element::text(text)
                    .id(cell_id("link-", position, field))
                    .truncate()
                    .text_color(kHighlight)
                    .cursor(ui::CursorStyle::Pointer)
                    .on_click([target = *target](const ui::ClickEvent&, ui::EventContext& ecx) {
                        ecx.window().app().platform().open_url(target);
                    }));
            return cell;
        }
    }
    cell.child(Element::text(text).truncate());
    return cell;
}

}  // namespace zevadev::app
