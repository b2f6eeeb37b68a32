/*
 * Builds the searchable list of a pick popover, draws its rows and maps a shown row back to its
 * option. picker_list_state packs the labels into a FieldPicks, runs an empty search so that the
 * matches are filled before the first draw, and moves the result into a PickList. From then on a
 * display position goes through `matches` to an option index, which looks up the label or the
 * option row. The two field helpers work out which row is current and which fields can be offered
 * for a split.
 */
#include "shell/surfaces/interfaces/pick_popover.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

#include "shell/surfaces/interfaces/editor.hpp"
#include "shell/table/grid_palette.hpp"
#include "zevadev/ui/app.hpp"

namespace zevadev::app {

using ui::Element;
using ui::px;

std::optional<Element> PickRows::render_row(std::size_t row, bool selected,
                                            const ui::Theme& theme) const {
    if (row >= picks_.matches.size()) return std::nullopt;
    // When a search leaves matches {2, 5}, display row 1 draws labels[5]. The element id takes the
    // display position, so it names a place in the list and not an option.
    const std::size_t option = picks_.matches[row];
    const auto& labels = *picks_.options.labels;
    if (option >= labels.size()) return std::nullopt;
    auto e = Element::div()
                 .id(ui::ElementId(picks_.element_id_name, static_cast<std::int64_t>(row)))
                 .flex_row()
                 .items_center()
                 .h(px(28))
                 .px_(px(8))
                 .rounded(px(4))
                 .selected(selected)
                 .cursor(ui::CursorStyle::Pointer)
                 .text_color(theme.color("text"))
                 .child(Element::text(labels[option]).truncate());
    if (selected) e.bg(grid_palette::kHighlight.fade(0.15f));
    return e;
}

Element PickRows::render_empty(const ui::Theme& theme) const {
    return Element::div()
        .id(picks_.element_id_name + "-empty")
        .px_(px(8))
        .py(px(6))
        .child(Element::text("No matches").text_color(theme.color("muted_text")));
}

std::optional<FieldOption> PickRows::option_at(std::size_t position) const {
    if (position >= picks_.matches.size()) return std::nullopt;
    const std::size_t option = picks_.matches[position];
    // rows_ is checked against its own size, as nothing here enforces that it is as long as the
    // labels.
    if (option >= rows_.size()) return std::nullopt;
    return rows_[option];
}

ui::Entity<PickList> picker_list_state(std::vector<std::string> labels,
                                       std::vector<FieldOption> rows,
                                       std::optional<std::size_t> current,
                                       std::string row_id_prefix) {
    // Shared by all lists and counted up before use, so the ids run from 1 and no two lists get
    // the same one.
    static std::atomic<std::uint64_t> next_list{0};
    FieldPicks picks;
    picks.options.labels = std::make_shared<const std::vector<std::string>>(std::move(labels));
    // Pointers to empty vectors and not null ones, so that reading them finds no entries instead
    // of no vector.
    picks.options.icons = std::make_shared<const std::vector<std::string>>();
    picks.options.values = std::make_shared<const std::vector<FieldPickValue>>();
    picks.element_id_name = std::move(row_id_prefix);
    // A current row past the labels is dropped, and the list then starts without one.
    if (current && *current < picks.options.labels->size()) picks.current = current;
    search_field_picks(picks, "");  // every row, the current one highlighted
    // Read here because `picks` is moved into the list below.
    const auto highlighted = picks.selected;
    PickList::Options options;
    options.id = "interface-pick-" + std::to_string(++next_list);
    options.placeholder = "Search";
    options.width = kPickPopoverWidth - 8;
    options.max_height = kPickPopoverMaxHeight - 48;  // the search field's share
    auto list = ui::make_entity<PickList>(PickRows(std::move(picks), std::move(rows)), options);
    list.update([&](PickList& l, ui::EntityContext&) { l.select(highlighted); });
    return list;
}

std::size_t field_pick_current(const std::vector<std::pair<std::string, std::string>>& fields,
                               const std::optional<std::string>& current_id) {
    // Row 0 is the "none" row, so with fields a, b, c the id b gives 2. An id that is no longer
    // among the fields gives 0, the same as no id.
    if (!current_id) return 0;
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].first == *current_id) return i + 1;
    return 0;
}

std::vector<std::pair<std::string, std::string>> split_by_fields(
    const std::vector<model::Field>& fields) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& f : fields)
        if (splits_series(f, fields)) out.emplace_back(f.id, f.label);
    return out;
}

}  // namespace zevadev::app
