#include "shell/table/grid_delegate.hpp"

#include <algorithm>

#include "shell/table/cell_links.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/platform.hpp"
#include "zevadev/ui/style.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {

namespace {

using model::FieldType;
using ui::Element;
using ui::px;

constexpr ui::Rgba kHighlight = ui::rgb(59, 130, 246);
constexpr ui::Rgba kBorder = ui::rgb(229, 231, 235);
constexpr ui::Rgba kNeutral = ui::rgb(209, 213, 219);
constexpr ui::Rgba kRowNumberEven = ui::rgb(119, 190, 59);
constexpr ui::Rgba kRowNumberOdd = ui::rgb(251, 180, 32);
constexpr ui::Rgba kErrorText = ui::rgb(185, 28, 28);

std::string cell_id(std::string_view prefix, std::size_t position, std::size_t field) {
    std::string id(prefix);
    id += std::to_string(position);
    id += '-';
    id += std::to_string(field);
    return id;
}

}  // namespace

void GridDelegate::install_table(std::shared_ptr<const LoadedTable> table, std::size_t row_count,
                                 std::vector<std::size_t> order) {
    const bool same_table = loaded_table && table && loaded_table->table_id == table->table_id;
    if (!same_table) row_selection = {};
    loaded_table = std::move(table);
    column_order = std::move(order);
    pages.run_marks().clear();
    pages.reset_pages(row_count);
    if (!loaded_table || pending_new_row_table != loaded_table->table_id) {
        pending_new_row.reset();
        pending_new_row_table.reset();
    }
}

void GridDelegate::set_self(ui::WeakEntity<ui::Table> table) { self_ = std::move(table); }

void GridDelegate::run_page_cache(std::size_t start, std::size_t end) {
    if (!loaded_table) return;
    last_range = std::pair{start, end};
    auto starts = pages.request_window(start, end);
    if (starts.empty() || !requester_) return;
    std::vector<PageFetch> fetches;
    fetches.reserve(starts.size());
    for (std::size_t s : starts) fetches.push_back({loaded_table, s, pages.page_generation()});
    requester_(std::move(fetches));
}

bool GridDelegate::apply_page_answer(
    std::uint64_t generation, std::size_t page_start,
    const std::expected<std::vector<PositionedRow>, std::string>& answer) {
    const bool changed =
        answer ? pages.apply_page_answer(generation, page_start, *answer)
               : pages.apply_page_answer(generation, page_start, std::nullopt, answer.error());
    if (changed && pages.has_unrequested_refresh() && last_range) {
        run_page_cache(last_range->first, last_range->second);
    }
    return changed;
}

void GridDelegate::toggle_row_selection(const std::string& record_id,
                                        const std::vector<std::string>& held_ids, bool range) {
    if (row_selection.all_records) {
        // Leaving a whole-view selection keeps what the user can see selected.
        row_selection.all_records = false;
        row_selection.record_ids.insert(held_ids.begin(), held_ids.end());
    }
    auto clicked = std::find(held_ids.begin(), held_ids.end(), record_id);
    auto anchor = selection_anchor ? std::find(held_ids.begin(), held_ids.end(), *selection_anchor)
                                   : held_ids.end();
    if (range && clicked != held_ids.end() && anchor != held_ids.end()) {
        auto [from, to] = std::minmax(clicked, anchor);
        row_selection.record_ids.insert(from, to + 1);
    } else if (!row_selection.record_ids.erase(record_id)) {
        row_selection.record_ids.insert(record_id);
    }
    selection_anchor = record_id;
}

std::vector<std::string> GridDelegate::held_row_ids() const {
    auto ids = pages.held_record_ids();
    if (pending_new_row) ids.push_back(pending_new_row->record_id);
    return ids;
}

const GridRow* GridDelegate::row_at(std::size_t position) const {
    if (const GridRow* row = pages.row_at(position)) return row;
    if (position == pages.row_count() && pending_new_row) return &*pending_new_row;
    return nullptr;
}

std::size_t GridDelegate::row_count() const {
    return pages.row_count() + (pending_new_row ? 1 : 0);
}

void GridDelegate::visible_rows_changed(std::size_t start, std::size_t end, ui::Window&,
                                        ui::EntityContext&) {
    run_page_cache(start, end);
}

Element GridDelegate::render_row(std::size_t row, ui::Window&, ui::EntityContext&) {
    header_pass = false;
    auto element = Element::div().id(ui::ElementId("row", static_cast<std::int64_t>(row)));
    const GridRow* shown = row_at(row);
    if (shown && row_selection.selects(shown->record_id)) element.bg(kHighlight.fade(0.1f));
    return element;
}

Element GridDelegate::render_header_cell(std::size_t column, ui::Window&, ui::EntityContext&) {
    header_pass = true;
    auto cell = Element::div().id(ui::ElementId("th", static_cast<std::int64_t>(column)));
    if (column == 0 || !loaded_table || column - 1 >= column_order.size()) return cell;
    const std::size_t field = column_order[column - 1];
    if (field < loaded_table->fields.size()) {
        cell.child(Element::text(loaded_table->fields[field].label).truncate());
    }
    return cell;
}

Element GridDelegate::render_filler_cell(ui::Window&, ui::EntityContext&) {
    auto cell = Element::div().w(px(56 * ui_scale)).h_full();
    if (header_pass) {
        cell.child(Element::div().id("add-column").child(Element::icon("plus").size(px(16))));
    }
    return cell;
}

Element GridDelegate::render_cell(std::size_t row, std::size_t column, ui::Window&,
                                  ui::EntityContext&) {
    return column == 0 ? render_gutter(row) : render_data_cell(row, column);
}

Element GridDelegate::render_gutter(std::size_t position) {
    auto gutter = Element::div().id("gutter").flex_row().items_center().size_full();
    const GridRow* row = row_at(position);
    if (row == nullptr) return gutter;
    gutter.on_hover([weak = self_, id = row->record_id](bool inside, ui::EventContext&) {
        auto table = weak.upgrade();
        if (!table) return;
        table.update([&](ui::Table& t, ui::EntityContext& cx) {
            auto& grid = t.delegate_as<GridDelegate>();
            if (inside) {
                grid.hovered_row = id;
            } else if (grid.hovered_row == id) {
                grid.hovered_row.reset();
            }
            cx.notify();
        });
    });
    const bool selected = row_selection.selects(row->record_id);
    if (selected || hovered_row == row->record_id) {
        gutter.child(Element::div()
                         .id(ui::ElementId("row-check", static_cast<std::int64_t>(position)))
                         .checked(selected)
                         .size(px(16))
                         .border(1, kNeutral)
                         .cursor(ui::CursorStyle::Pointer)
                         .on_click([weak = self_, id = row->record_id](const ui::ClickEvent& event,
                                                                       ui::EventContext&) {
                             auto table = weak.upgrade();
                             if (!table) return;
                             table.update([&](ui::Table& t, ui::EntityContext& cx) {
                                 auto& grid = t.delegate_as<GridDelegate>();
                                 grid.toggle_row_selection(id, grid.held_row_ids(),
                                                           event.down.modifiers.shift);
                                 cx.notify();
                             });
                         }));
    } else {
        gutter.child(Element::text(std::to_string(position + 1))
                         .text_color(position % 2 == 0 ? kRowNumberEven : kRowNumberOdd));
    }
    gutter.child(Element::div()
                     .id("row-expand")
                     .tooltip("Expand row (Shift+Space)")
                     .child(Element::icon("maximize-2").size(px(14))));
    return gutter;
}

Element GridDelegate::render_data_cell(std::size_t position, std::size_t column) {
    auto cell = Element::div()
                    .flex_row()
                    .items_center()
                    .size_full()
                    .px_(ui::rems(0.75))
                    .border_r(1, kBorder);
    if (!loaded_table || column - 1 >= column_order.size()) return cell;
    const std::size_t field = column_order[column - 1];
    if (highlighted_cell == std::pair{position, field}) cell.bg(kHighlight.fade(0.2f));
    if (cursor == std::pair{position, column}) {
        cell.child(Element::div().id("cell-cursor").absolute().inset(px(0)).border(1, kHighlight));
    }

    const GridRow* row = row_at(position);
    if (row == nullptr) {
        // A page that could not be read says so instead of showing blank rows.
        if (const std::string* error = pages.page_error(position);
            error && column == 1 && position % kGridPageSize == 0) {
            cell.child(Element::text("Couldn't load these rows: " + *error)
                           .id(cell_id("page-error-", position, field))
                           .text_color(kErrorText)
                           .truncate());
        }
        return cell;
    }
    if (field >= loaded_table->fields.size()) return cell;
    const FieldType& type = loaded_table->fields[field].field_type;
    const std::string& text = row->display_text(field);

    if (const RunMark* badge = row->badge(field)) {
        auto element =
            Element::div().id(cell_id("badge-", position, field)).flex_row().items_center();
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
    if (row->is_edited(field)) {
        cell.child(Element::text("Edited")
                       .id(cell_id("cell-edited-", position, field))
                       .px_(px(7))
                       .bg(kHighlight.fade(0.7f))
                       .tooltip("Edited. Filters and sorts use the computed value"));
    }

    switch (type.kind()) {
        case FieldType::Kind::Date:
            cell.child(Element::text(text.empty() ? std::string("\u2013") : text)
                           .id(cell_id("date-cell-", position, field)));
            return cell;
        case FieldType::Kind::Boolean: {
            const bool ticked = text == "true";
            auto box = Element::div()
                           .id(cell_id("bool-", position, field))
                           .size(px(16))
                           .checked(ticked)
                           .bg(ticked ? kHighlight : kNeutral)
                           .cursor(ui::CursorStyle::Pointer);
            if (ticked) box.child(Element::icon("check").size(px(12)));
            cell.child(
                Element::div().id(cell_id("bool-cell-", position, field)).child(std::move(box)));
            return cell;
        }
        case FieldType::Kind::SingleSelect:
        case FieldType::Kind::MultiSelect:
            if (const auto* names = row->selected_names(field); names && !text.empty()) {
                auto chips = Element::div().flex_row().gap(ui::rems(0.25));
                std::size_t index = 0;
                for (const auto& name : *names) {
                    chips.child(Element::text(name).id(cell_id("select-chip-", position, index++)));
                }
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
    std::optional<LinkKind> link_kind;
    if (type.kind() == FieldType::Kind::Text) link_kind = LinkKind::web;
    if (type.kind() == FieldType::Kind::Url) link_kind = LinkKind::url_field;
    if (type.kind() == FieldType::Kind::Email) link_kind = LinkKind::email;
    if (link_kind) {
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
