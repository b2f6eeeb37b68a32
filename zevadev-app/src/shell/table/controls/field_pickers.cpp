/*
 * Draws and runs the popup lists that choose a filter field, an operator or a sort field. The
 * shell's cache holds the list entities, and refresh_shell_field_pickers rebuilds and subscribes
 * to them when the grid's field list changes. Opening a list loads the row's present choice into
 * it and searches with empty text. Typing searches again in place, while Enter or a click emits
 * FieldPickConfirmed with a position among the matches. That event leads through
 * confirm_shell_field_pick to on_field_pick_confirmed, which writes the table state and returns
 * the next focus.
 */
#include "shell/table/controls/field_pickers.hpp"

#include <algorithm>

#include "shell/shell.hpp"
#include "shell/table/grid_palette.hpp"
#include "shell/table/grid_view.hpp"
#include "shell/table/panels/filter_form.hpp"
#include "shell/table/view_query/view_query_apply.hpp"
#include "shell/table/view_query/view_query.hpp"

namespace zevadev::app {

namespace {

using ui::Element;
using ui::px;

// Three empty lists rather than null pointers, because rendering and confirming dereference
// labels, icons and values without a check.
FieldPickOptions empty_options() {
    return {std::make_shared<const std::vector<std::string>>(),
            std::make_shared<const std::vector<std::string>>(),
            std::make_shared<const std::vector<FieldPickValue>>()};
}

ui::Entity<FieldPickerList> make_picker(FieldPickOptions options, PickerKind kind,
                                        std::size_t row) {
    auto list = ui::make_entity<FieldPickerList>(make_field_picks(std::move(options), kind), kind,
                                                 row);
    // The weak handle can be taken only once the entity exists, so the list gets it in a second
    // step. Without set_self the search input would have no listener.
    auto weak = list.downgrade();
    list.update([&](FieldPickerList& l, ui::EntityContext&) { l.set_self(weak); });
    return list;
}

}  // namespace

// Each row draws the option at matches[pos] but reports pos itself. With matches {4, 2}, the
// second row shows labels[2] and a click on it passes 1 to on_confirm.
Element render_field_picks(const FieldPicks& picks,
                           std::function<void(std::size_t position)> on_confirm) {
    auto list = Element::div().flex_col().gap(px(1));
    if (picks.matches.empty()) {
        return std::move(list).child(Element::div()
                              .id(picks.element_id_name + "-empty")
                              .px_(px(8))
                              .py(px(6))
                              .child(Element::text("No matches")));
    }
    const auto& labels = *picks.options.labels;
    const auto& icons = *picks.options.icons;
    for (std::size_t pos = 0; pos < picks.matches.size(); ++pos) {
        const std::size_t option = picks.matches[pos];
        // A skipped index does not renumber the rows after it, so element ids and reported
        // positions still agree with matches.
        if (option >= labels.size()) continue;
        const bool selected = picks.selected == pos;
        auto row = Element::div()
                       .id(ui::ElementId(picks.element_id_name, static_cast<std::int64_t>(pos)))
                       .flex_row()
                       .items_center()
                       .gap(px(6))
                       .px_(px(8))
                       .py(px(4))
                       .selected(selected)
                       .cursor(ui::CursorStyle::Pointer);
        if (selected) row.bg(grid_palette::kHighlight.fade(0.15f));
        // The icon list may be shorter than the labels; operator lists have no icons at all.
        if (option < icons.size()) row.child(Element::icon(icons[option]).size(px(14)));
        row.child(Element::text(labels[option]).truncate());
        row.on_click([on_confirm, pos](const ui::ClickEvent&, ui::EventContext&) {
            if (on_confirm) on_confirm(pos);
        });
        list.child(std::move(row));
    }
    return list;
}

FieldPickerList::FieldPickerList(FieldPicks picks, PickerKind kind, std::size_t row)
    : picks_(std::move(picks)), kind_(kind), row_(row) {
    ui::TextInput::Options options;
    // The parameter picks was moved from in the initialiser list, so the id must come from the
    // member.
    options.id = picks_.element_id_name + "-search";
    options.placeholder = kind == PickerKind::FilterOperator ? "Find an operator" : "Find a field";
    search_ = ui::make_entity<ui::TextInput>(options);
}

void FieldPickerList::set_self(ui::WeakEntity<FieldPickerList> self) {
    // Both captures are weak: the list owns this subscription and the input, and a strong handle
    // to the list in here would keep the list alive through its own member.
    subscriptions_.push_back(
        search_.subscribe<ui::TextInputEvent>([self, input = search_.downgrade()](
                                                  const ui::TextInputEvent& e) {
            if (e.kind != ui::TextInputEvent::Kind::Changed &&
                e.kind != ui::TextInputEvent::Kind::Enter)
                return;
            auto text = input.upgrade();
            if (!text) return;
            const auto query = text.read([](const ui::TextInput& t) { return t.text(); });
            (void)self.update([&](FieldPickerList& l, ui::EntityContext& cx) {
                if (e.kind == ui::TextInputEvent::Kind::Enter) {
                    // Enter with nothing selected confirms nothing, for instance when the typed
                    // text has no match.
                    if (l.picks_.selected) cx.emit_event(FieldPickConfirmed{*l.picks_.selected});
                    return;
                }
                search_field_picks(l.picks_, query);
                cx.notify();
            });
        }));
}

void FieldPickerList::clear_picker_query(ui::EntityContext&) {
    // Matches and selection stay as the last search left them; the next open_field_picker searches
    // again with empty text and resets both.
    picks_.query.clear();
    search_.update(
        [](ui::TextInput& t, ui::EntityContext& cx) { t.set_text(std::string(), true, cx); });
}

Element FieldPickerList::render(ui::ViewContext<FieldPickerList>& cx) {
    auto self = cx.weak();
    auto body = Element::div().id(picks_.element_id_name + "-list").flex_col().gap(px(4));
    // Operator lists are drawn without the search box, although the constructor makes the input
    // for every kind.
    if (kind_ != PickerKind::FilterOperator) body.child(Element::view(search_));
    // A click only emits the event, as Enter does, so both ways of confirming end in the same
    // subscriber.
    body.child(render_field_picks(picks_, [self](std::size_t position) {
        (void)self.update([&](FieldPickerList&, ui::EntityContext& lcx) {
            lcx.emit_event(FieldPickConfirmed{position});
        });
    }));
    return body;
}

void refresh_field_pickers(FieldPickerCache& cache, std::uint64_t field_list,
                           const std::vector<model::Field>& fields,
                           const std::vector<std::string>& icons, const TableToolsState& state) {
    // A cache that was never filled has field_list 0 and field_count 0, which could equal the
    // arguments, so the empty picker vector is what marks it as unbuilt.
    if (!cache.filter_field_pickers.empty() && cache.field_list == field_list &&
        cache.field_count == fields.size())
        return;
    auto options = field_pick_options(fields, icons, state);
    // Measured here because options is moved into the cache further down. One width serves all the
    // pickers.
    const float width = field_picker_popup_width(*options.labels);
    FieldPickerCache fresh;
    for (std::size_t row = 0; row < kFilterPickerRows; ++row) {
        fresh.filter_field_pickers.push_back(make_picker(options, PickerKind::FilterField, row));
        // What an operator list offers depends on its row's field, so it starts empty and is
        // filled at each opening.
        fresh.operator_pickers.push_back(
            make_picker(empty_options(), PickerKind::FilterOperator, row));
    }
    for (std::size_t row = 0; row < kSortPickerRows; ++row)
        fresh.sort_field_pickers.push_back(make_picker(options, PickerKind::SortField, row));
    fresh.field_list = field_list;
    fresh.field_count = fields.size();
    fresh.filter_field_options = options;
    fresh.sort_field_options = std::move(options);
    fresh.popup_width = width;
    // Replacing the cache whole also clears open_picker and drops the old subscriptions, so the
    // caller has to subscribe to the new pickers.
    cache = std::move(fresh);  // the previous pickers and lists go here
}

std::optional<ui::Entity<FieldPickerList>> field_picker(const FieldPickerCache& cache,
                                                        PickerKind kind, std::size_t row) {
    const auto& pickers = kind == PickerKind::FilterField      ? cache.filter_field_pickers
                          : kind == PickerKind::FilterOperator ? cache.operator_pickers
                                                               : cache.sort_field_pickers;
    // Rows past the pre-built ones have no picker: row 5 of the filter kinds or row 3 of the sort
    // kind gives nullopt.
    if (row >= pickers.size()) return std::nullopt;
    return pickers[row];
}

// Works out the new options and the present choice first and touches the cache and the list only
// afterwards. A refused opening therefore leaves an already open picker marked as it was.
std::optional<ui::Entity<FieldPickerList>> open_field_picker(FieldPickerCache& cache,
                                                             const TableToolsState& state,
                                                             PickerKind kind, std::size_t row) {
    auto picker = field_picker(cache, kind, row);
    if (!picker) return std::nullopt;
    std::optional<FieldPickOptions> replaced;
    std::optional<std::size_t> current;
    if (kind == PickerKind::FilterOperator) {
        auto offered = filter_row_operator_options(state, row);
        std::vector<FieldPickValue> values;
        // For operators the field_index slot carries the position in the offered list, not a
        // field. on_field_pick_confirmed hands it to pick_filter_operator as that position.
        for (std::size_t j = 0; j < offered.labels.size(); ++j) values.push_back({j, std::nullopt});
        // Without a filter row the list is empty and current stays unset, so nothing is selected.
        if (!offered.labels.empty()) current = offered.position;
        replaced = FieldPickOptions{
            std::make_shared<const std::vector<std::string>>(std::move(offered.labels)),
            std::make_shared<const std::vector<std::string>>(),
            std::make_shared<const std::vector<FieldPickValue>>(std::move(values))};
    } else {
        const bool filter = kind == PickerKind::FilterField;
        // Pickers exist for more rows than the state may hold: with two filter rows, field picker
        // 4 is there but filter_rows[4] is not. This must come before the indexing below.
        if (row >= (filter ? state.filter_rows.size() : state.sort_rows.size())) return std::nullopt;
        const auto& options = filter ? cache.filter_field_options : cache.sort_field_options;
        const auto field = filter ? state.filter_rows[row].field_index : state.sort_rows[row].field_index;
        const auto& path = filter ? state.filter_rows[row].path : state.sort_rows[row].path;
        current = current_field_option(*options.values, field, path);
    }
    cache.open_picker = picker;
    picker->update([&](FieldPickerList& list, ui::EntityContext& cx) {
        if (replaced) {
            list.picks().options = std::move(*replaced);
            // The prepared words belong to the labels just replaced; the search below prepares the
            // new ones.
            list.picks().prepared.reset();
        }
        // Must be set before the search, which selects the current option when the text is empty.
        // With six options and current 2, matches becomes 0 to 5 and selected becomes 2.
        list.picks().current = current;
        search_field_picks(list.picks(), "");
        cx.notify();
    });
    return picker;
}

FieldPickFocus on_field_pick_confirmed(FieldPickerCache& cache, TableToolsState& state,
                                       FieldPickerList& list, std::size_t position,
                                       ui::EntityContext& list_cx) {
    const auto& picks = list.picks();
    const std::size_t row = list.row();
    std::optional<FieldPickValue> value;
    // Two lookups, each with its own bound: position into matches, then that option into values.
    // With matches {4, 2}, position 1 picks values[2]. A position outside the matches writes
    // nothing, yet the steps below still run.
    if (position < picks.matches.size() && picks.matches[position] < picks.options.values->size())
        value = (*picks.options.values)[picks.matches[position]];
    if (value) {
        switch (list.kind()) {
            case PickerKind::FilterField:
                pick_filter_field(state, row, value->field_index, value->path);
                break;
            case PickerKind::FilterOperator:
                pick_filter_operator(state, row, value->field_index);
                break;
            case PickerKind::SortField:
                pick_sort_field(state, row, value->field_index, value->path);
                break;
        }
    }
    cache.open_picker.reset();
    list.clear_picker_query(list_cx);

    // Keeps the focus on an existing row: row 3 with two rows left gives 1, and no rows give 0.
    // The zero case is apart because count - 1 would wrap around.
    auto clamp = [row](std::size_t count) { return count == 0 ? 0 : std::min(row, count - 1); };
    switch (list.kind()) {
        case PickerKind::FilterField:
            // A new field may have changed the operator too, so the operator list of the same row
            // opens next.
            return {FieldPickFocus::Control::Operator, clamp(state.filter_rows.size()), true, false};
        case PickerKind::FilterOperator: {
            const std::size_t r = clamp(state.filter_rows.size());
            // Reads the operator after the pick has been written. One that takes a value opens the
            // value editor; one that takes none leaves nothing to type, so the focus stays and the
            // filter is applied. The emptiness test guards the index.
            if (!state.filter_rows.empty() && !is_no_value_operator(state.filter_rows[r].op))
                return {FieldPickFocus::Control::Value, r, true, false};
            return {FieldPickFocus::Control::Operator, r, false, true};
        }
        case PickerKind::SortField:
            break;
    }
    return {FieldPickFocus::Control::SortDirection, clamp(state.sort_rows.size()), false, false};
}

bool refresh_shell_field_pickers(Shell& shell, ui::App& app) {
    if (!shell.grid) return false;
    // The first picker's id stands for the whole set, since a refresh either keeps all pickers or
    // replaces all. It is unset before the first build, which then counts as a rebuild.
    const auto before = shell.field_pickers.filter_field_pickers.empty()
                            ? std::optional<ui::EntityId>()
                            : std::optional(shell.field_pickers.filter_field_pickers[0].id());
    shell.grid->read([&](const GridView& g) {
        refresh_field_pickers(shell.field_pickers, g.load_generation(), g.fields(),
                              g.column_info().icons, g.view_state());
    });
    auto& cache = shell.field_pickers;
    // Stops here when the pickers were kept, since subscribing to them a second time would handle
    // each confirm twice.
    if (cache.filter_field_pickers.empty() ||
        (before && *before == cache.filter_field_pickers[0].id()))
        return false;
    auto self = shell.self;
    // The subscriptions keep this raw pointer, so the App must outlive the cache's pickers.
    ui::App* app_ptr = &app;
    for (const auto* group :
         {&cache.filter_field_pickers, &cache.operator_pickers, &cache.sort_field_pickers}) {
        for (const auto& picker : *group) {
            cache.subscriptions.push_back(picker.subscribe<FieldPickConfirmed>(
                [self, app_ptr, list = picker.downgrade()](const FieldPickConfirmed& e) {
                    // The strong handle keeps the list alive through the whole confirm, whatever
                    // happens to the cache meanwhile.
                    auto strong = list.upgrade();
                    if (!strong) return;  // the list went with its cache
                    (void)self.update([&](Shell& s, ui::EntityContext& cx) {
                        if (!s.grid) return;
                        const auto next = confirm_shell_field_pick(s, *app_ptr, strong, e.position);
                        // The shell's one window, also when the desktop has not made it the
                        // active one.
                        ui::Window* w = app_ptr->active_window();
                        if (!w && !app_ptr->windows().empty()) w = app_ptr->windows().front();
                        if (next && w) follow_field_pick(s, *w, *next);
                        cx.notify();
                    });
                }));
        }
    }
    return true;
}

std::optional<ui::Entity<FieldPickerList>> open_shell_field_picker(Shell& shell, ui::App& app,
                                                                   PickerKind kind,
                                                                   std::size_t row) {
    // Comes first so that the list opened below shows the fields of the table now loaded.
    refresh_shell_field_pickers(shell, app);
    if (!shell.grid) return std::nullopt;
    return shell.grid->read([&](const GridView& g) {
        return open_field_picker(shell.field_pickers, g.view_state(), kind, row);
    });
}

std::optional<FieldPickFocus> confirm_shell_field_pick(Shell& shell, ui::App& app,
                                                       const ui::Entity<FieldPickerList>& list,
                                                       std::size_t position) {
    if (!shell.grid) return std::nullopt;
    // The list's update is nested in the grid's, because the pick reads from the list and writes
    // into the grid's state in one go.
    const auto focus = shell.grid->update([&](GridView& g, ui::EntityContext& gcx) {
        auto moved = list.update([&](FieldPickerList& l, ui::EntityContext& lcx) {
            return on_field_pick_confirmed(shell.field_pickers, g.column_state(), l, position,
                                           lcx);
        });
        gcx.notify();
        return moved;
    });
    // Runs after the grid's update has returned, so the new operator is already in the state and
    // the grid is not being updated here.
    if (focus.apply_first) apply_filter_inputs(shell, app, {});
    return focus;
}

}  // namespace zevadev::app
