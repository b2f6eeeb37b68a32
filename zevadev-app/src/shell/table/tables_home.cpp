/*
 * Draws a start page that lists a workspace's tables by how recently they changed, and keeps that
 * page between frames. The slot function makes the home once, ties it to its search input, passes
 * its redraws on to the shell and starts one background read of update times. Each drawing copies
 * the shell's tables, filters and groups the copy, and builds a row per match. Clicks and hovers
 * come back through weak handles that change the home or the shell and notify. The groups point
 * into the copied list, so they must not outlive the drawing.
 */
#include "shell/table/tables_home.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "shell/sidebar/create_table_menu.hpp"
#include "shell/shell.hpp"
#include "shell/update_shell.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/menu.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {
namespace {

using ui::Element;
using ui::px;
using ui::rems;

constexpr std::int64_t kDay = 86'400'000;

std::int64_t now_utc_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Changes only the bytes a to z, so the bytes of multi-byte UTF-8 characters pass through
// unchanged.
std::string upper_ascii(std::string s) {
    for (auto& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

}  // namespace

// Breaks the time into local calendar fields, clears the time of day and converts back. At UTC+2,
// 100'000'000 is 05:46:40 local time, and the result is 79'200'000, which is 22:00 UTC on the day
// before.
std::int64_t local_day_start_ms(std::int64_t now_ms) {
    const std::time_t secs = static_cast<std::time_t>(now_ms / 1000);
    std::tm local{};
    if (!localtime_r(&secs, &local)) return now_ms;
    local.tm_hour = local.tm_min = local.tm_sec = 0;
    // Lets mktime work out whether daylight saving holds at midnight. The flag from `now_ms` can
    // differ on the day the clocks change, which would shift the result by an hour.
    local.tm_isdst = -1;
    const std::time_t midnight = std::mktime(&local);
    // mktime moves a midnight that the clocks skipped to a later hour.
    if (midnight == static_cast<std::time_t>(-1) || local.tm_hour != 0 || local.tm_min != 0)
        return now_ms;
    return static_cast<std::int64_t>(midnight) * 1000;
}

// Picks the largest unit that fits and truncates: 5'400'000 ms, or 90 minutes, gives "1h".
std::string time_since(std::int64_t now_ms, std::int64_t updated_ms) {
    const std::int64_t d = now_ms - updated_ms;
    // An update time ahead of the clock counts as no time passed; its negative `d` takes the
    // minutes branch and gives "0m".
    const std::int64_t c = d > 0 ? d : 0;
    if (d < 3'600'000) return std::to_string(c / 60'000) + "m";
    if (d < kDay) return std::to_string(c / 3'600'000) + "h";
    return std::to_string(c / kDay) + "d";
}

// Filters, sorts, then deals the entries into groups. The result holds pointers into `tables`, so
// that vector must stay alive and unchanged while the groups are used.
std::vector<RecencyGroup> group_tables(const std::vector<storage::TableListEntry>& tables,
                                       std::string_view query,
                                       const std::optional<std::string>& recency,
                                       std::int64_t day0) {
    // A query of white space alone trims to an empty key, which matches every table.
    const std::string key = model::unicode_lower(model::trim_white_space(query));
    std::vector<const storage::TableListEntry*> matches;
    for (const auto& t : tables)
        if (key.empty() || model::unicode_lower(t.name).find(key) != std::string::npos)
            matches.push_back(&t);
    // Sorting once before the entries are dealt out leaves each group newest first without a sort
    // of its own.
    std::stable_sort(matches.begin(), matches.end(), [](const auto* a, const auto* b) {
        return a->updated_at_utc_ms > b->updated_at_utc_ms;
    });
    // The limits count back from local midnight, not from the current time. With `day0` at day 100
    // they are days 93 and 70.
    const std::int64_t b7 = day0 - 7 * kDay, b30 = day0 - 30 * kDay;
    std::vector<RecencyGroup> groups;
    // All the groups are made up front, in label order, so that the index computed below picks the
    // right one.
    for (const char* label : kRecencyLabels) groups.push_back({label, {}});
    for (const auto* t : matches) {
        const std::int64_t u = t->updated_at_utc_ms;
        // Lower limits are inclusive: an update exactly at `b7` falls in "Past 7 days", one a
        // millisecond earlier in "Past 30 days". Times in the future land in "Today".
        const std::size_t g = u >= day0 ? 0 : u >= b7 ? 1 : u >= b30 ? 2 : 3;
        groups[g].entries.push_back(t);
    }
    // Groups are removed only after the filling, since an earlier removal would shift the indices.
    // The filter compares label texts, so `recency` has to hold one of kRecencyLabels to match
    // anything.
    std::erase_if(groups, [&](const RecencyGroup& g) {
        return g.entries.empty() || (recency && g.label != *recency);
    });
    return groups;
}

// The shell's element state keeps the home alive, so the home refers back to the shell weakly; a
// strong handle would close a cycle.
TablesHome::TablesHome(ui::WeakEntity<Shell> s, ui::Entity<ui::TextInput> input)
    : shell(std::move(s)), search(std::move(input)) {}

Element TablesHome::render(ui::ViewContext<TablesHome>& cx) {
    const ui::Theme& theme = cx.app().theme();
    auto self = cx.weak();
    // One reading of the clock serves both the day boundary and the row ages, so they agree within
    // a drawing.
    const std::int64_t now = now_utc_ms();
    // A copy taken under the read, because the rows are built after it ends. It stays empty when
    // the shell is gone or no workspace is open, and the page then shows its empty message.
    std::vector<storage::TableListEntry> tables;
    if (auto s = shell.upgrade())
        s.read([&](const Shell& sh) {
            if (sh.open_workspace) tables = sh.open_workspace->tables;
        });
    const auto groups = group_tables(tables, query, recency, local_day_start_ms(now));
    const std::string trimmed(model::trim_white_space(query));
    const ui::Rgba muted = theme.color("muted_text");

    // Built on demand, because only the topmost header carries the control and its element id
    // should appear once.
    auto recency_control = [&] {
        auto control =
            Element::div()
                .id("home-recency")
                .flex_row()
                .items_center()
                .gap(px(4))
                .cursor(ui::CursorStyle::Pointer)
                .child(Element::icon("arrow-up-down").size(rems(0.875)).text_color(muted))
                .child(Element::text("Filter by recency").text_color(muted))
                .on_click([self](const ui::ClickEvent&, ui::EventContext& ecx) {
                    (void)self.update([&](TablesHome& home, ui::EntityContext& c) {
                        // A click while the menu is open closes it again instead of building a
                        // second one.
                        if (home.recency_menu) {
                            home.recency_menu.reset();
                            c.notify();
                            return;
                        }
                        std::vector<ui::MenuEntry> entries;
                        // The empty optional comes first and stands for no filter; it is captioned
                        // "All time".
                        std::vector<std::optional<std::string>> values = {std::nullopt};
                        for (const char* l : kRecencyLabels) values.emplace_back(l);
                        for (const auto& v : values) {
                            ui::MenuEntry e;
                            const std::string label = v ? *v : "All time";
                            e.id = "home-recency-" + label;
                            e.caption = label;
                            // Compares optionals, so "All time" is the ticked entry while no
                            // filter is set.
                            e.checked = v == home.recency;
                            // `v` is captured by copy, since the list of values is gone by the
                            // time an entry is chosen.
                            e.on_select = [self, v](ui::Window&) {
                                (void)self.update([&](TablesHome& h, ui::EntityContext& cc) {
                                    h.recency = v;
                                    cc.notify();
                                });
                            };
                            entries.push_back(std::move(e));
                        }
                        // The closing callback clears the home's handle, so the next drawing
                        // leaves the overlay out and the next click opens a new menu.
                        auto menu = ui::make_entity<ui::ContextMenu>(
                            "dropdown-menu:home-recency", std::move(entries), [self] {
                                (void)self.update([](TablesHome& h, ui::EntityContext& cc) {
                                    h.recency_menu.reset();
                                    cc.notify();
                                });
                            });
                        // Focus has to be taken before the handle is moved into the home below, as
                        // `menu` cannot be read after that.
                        ecx.window().focus(
                            menu.read([](const ui::ContextMenu& m) { return m.focus_handle(); }));
                        home.recency_menu = std::move(menu);
                        c.notify();
                    });
                });
        if (recency_menu) control.overlay(Element::view(*recency_menu));
        return control;
    };
    auto header = [&](std::size_t position, const std::string& label) {
        auto h = Element::div()
                     .id(ui::ElementId("home-group", static_cast<std::int64_t>(position)))
                     .flex_row()
                     .items_center()
                     .justify_between()
                     .child(Element::text(upper_ascii(label))
                                .text_size(rems(0.75))
                                .font_weight(500)
                                .text_color(muted));
        // Position 0 is the first group shown, whichever label it has, so the control stays at the
        // top when "Today" is empty.
        if (position == 0) h.child(recency_control());
        return h;
    };

    auto list = Element::div()
                    .id("home-list")
                    .flex_col()
                    .gap(rems(1.5))
                    .grow()
                    .min_h(px(0))
                    .overflow_y_scroll()
                    .on_hover([self](bool entered, ui::EventContext&) {
                        // Rows ignore the pointer leaving them, so the highlight is cleared here,
                        // once the pointer leaves the whole list.
                        if (entered) return;
                        (void)self.update([](TablesHome& h, ui::EntityContext& c) {
                            // The hovered pair names its list as well as the row; an entry under
                            // another name is left alone.
                            if (!h.hovered || h.hovered->first != "tables-home") return;
                            h.hovered.reset();
                            c.notify();
                        });
                    });
    // The header is drawn even without groups, because it carries the recency control: a filter
    // that hides every table could not be undone otherwise.
    if (groups.empty()) {
        list.child(Element::div()
                       .flex_col()
                       .gap(px(8))
                       .child(header(0, recency ? *recency : std::string("Past 7 days")))
                       .child(Element::text(trimmed.empty()
                                                ? std::string("No tables in this time range.")
                                                : "No tables match \u201c" + trimmed + "\u201d.")
                                  .id("home-empty")
                                  .text_size(rems(0.875))
                                  .text_color(muted)));
    }
    // Counts rows across the groups, so each row has its own hover index: after a first group of
    // two rows, the second group starts at 2.
    std::size_t position = 0;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        auto section = Element::div().flex_col().gap(rems(0.25)).child(header(g, groups[g].label));
        for (const auto* t : groups[g].entries) {
            const std::size_t n = position++;
            auto row =
                Element::div()
                    .id(ui::ElementId::prefixed("home-table-", t->id))
                    .flex_row()
                    .items_center()
                    .gap(rems(0.75))
                    .w_full()
                    .py(rems(0.625))
                    .px_(rems(0.75))
                    .rounded(rems(0.375))
                    .cursor(ui::CursorStyle::Pointer)
                    .child(Element::icon("table").size(rems(1)).text_color(muted))
                    .child(Element::text(t->name)
                               .text_size(rems(0.875))
                               .font_weight(500)
                               .grow()
                               .truncate())
                    .child(Element::text(time_since(now, t->updated_at_utc_ms))
                               .text_size(rems(0.75))
                               .text_color(muted))
                    .on_hover([self, n](bool entered, ui::EventContext& ecx) {
                        // Leaving is handled by the list, and rows do not light up while something
                        // is dragged over them.
                        if (!entered || ecx.window().drag_payload()) return;
                        (void)self.update([&](TablesHome& h, ui::EntityContext& c) {
                            const std::pair<std::string, std::size_t> p{"tables-home", n};
                            // Skips the redraw when this row is already the hovered one.
                            if (h.hovered == p) return;
                            h.hovered = p;
                            c.notify();
                        });
                    })
                    .on_click([shell_ref = shell, id = t->id](const ui::ClickEvent&,
                                                              ui::EventContext& ecx) {
                        // The row keeps the table's id rather than its index or pointer: the
                        // shell's list may have changed since the drawing, and the pointers refer
                        // to a copy that is gone. The id is looked up in the current list, and a
                        // click on a table no longer there does nothing.
                        update_shell_weak(shell_ref, ecx.window(),
                                          [&](Shell& s, ui::Window& w, ui::EntityContext& c) {
                                              if (!s.open_workspace) return;
                                              const auto& list = s.open_workspace->tables;
                                              for (std::size_t k = 0; k < list.size(); ++k)
                                                  if (list[k].id == id) {
                                                      s.select_table(k, w.app());
                                                      c.notify();
                                                      return;
                                                  }
                                          });
                    });
            if (hovered && hovered->first == "tables-home" && hovered->second == n)
                row.bg(theme.color("surface"));
            section.child(std::move(row));
        }
        list.child(std::move(section));
    }

    auto search_row = Element::div().flex_row().items_center().gap(rems(0.5)).child(
        Element::div()
            .id("home-search")
            .flex_row()
            .items_center()
            .gap(px(6))
            .grow()
            .h(rems(2.5))
            .px_(px(10))
            .rounded(px(6))
            .border(1, theme.color("border"))
            .child(Element::icon("search").size(rems(0.875)).text_color(muted))
            .child(Element::view(search).grow()));
    // Built without a click of its own; the shell's menu helper wires it below, and it stays inert
    // if the shell is gone.
    Element create = Element::div()
                         .id("home-create-table")
                         .flex_row()
                         .items_center()
                         .gap(px(6))
                         .h(rems(2.5))
                         .px_(px(12))
                         .rounded(px(6))
                         .border(1, theme.color("border"))
                         .cursor(ui::CursorStyle::Pointer)
                         .child(Element::icon("plus").size(px(14)))
                         .child(Element::text("Create table"));
    if (auto s = shell.upgrade()) {
        // The create menu's state lives in the shell, which all three create buttons share.
        std::optional<Element> wired;
        // The helper needs the shell and a view context for it, so one is made from the home's
        // context inside the shell's update. The optional carries the finished element out of the
        // closure.
        s.update([&](Shell& sh, ui::EntityContext& ecx) {
            ui::ViewContext<Shell> scx(cx, shell, ecx);
            wired = with_create_table_menu(std::move(create), "home-create-table", sh, scx);
        });
        search_row.child(std::move(*wired));
    } else {
        search_row.child(std::move(create));
    }

    // Takes the smaller of 7.5 rem and 18% of the window height, so low windows lose less room. At
    // 16 px per rem and a height of 600 that is min(120, 108) = 108.
    const double top = std::min(7.5 * cx.window().rem_size(), 0.18 * cx.window().size().height);
    return Element::div()
        .id("tables-home")
        .flex_col()
        .items_center()
        .grow()
        .h_full()
        .bg(theme.color("background"))
        .pl(rems(1.5))
        .pr(rems(1.5))
        .pb(rems(1.5))
        .pt(px(top))
        .child(Element::div()
                   .flex_col()
                   .gap(rems(1))
                   .w_full()
                   .max_w(rems(36))
                   .h_full()
                   .child(std::move(search_row))
                   .child(std::move(list)));
}

// Makes the home on the first frame that draws it; later frames find the slot filled and only
// return its view.
Element render_tables_home_slot(Shell& shell, ui::ViewContext<Shell>& cx) {
    // Held by reference, so the assignment at the end of the set-up is what keeps the home for the
    // next frame.
    auto& slot = cx.element_state<std::optional<ui::Entity<TablesHome>>>(
        "tables-home", [] { return std::optional<ui::Entity<TablesHome>>(); });
    if (!slot) {
        ui::TextInput::Options options;
        options.id = "home-search-input";
        options.placeholder = "Search tables";
        auto input = ui::make_entity<ui::TextInput>(options);
        auto home = ui::make_entity<TablesHome>(cx.weak(), input);
        auto weak_home = home.downgrade();
        auto weak_input = input.downgrade();
        // The home owns this subscription and the input, so the callback holds both weakly; strong
        // handles would keep the home alive through itself.
        auto typed = input.subscribe<ui::TextInputEvent>(
            [weak_home, weak_input](const ui::TextInputEvent& e) {
                if (e.kind != ui::TextInputEvent::Kind::Changed) return;
                auto in = weak_input.upgrade();
                if (!in) return;
                const std::string text = in.read([](const ui::TextInput& t) { return t.text(); });
                (void)weak_home.update([&](TablesHome& h, ui::EntityContext& c) {
                    // Rendering filters by this copy of the text, not by the input, so it has to
                    // follow each change.
                    h.query = text;
                    c.notify();
                });
            });
        auto shell_weak = cx.weak();
        // The home is drawn inside the shell's view, so a change in the home also asks the shell
        // to draw again.
        auto redraw = home.observe([shell_weak] {
            (void)shell_weak.update([](Shell&, ui::EntityContext& c) { c.notify(); });
        });
        // Storing both subscriptions in the home ties their lifetime to it.
        home.update([&](TablesHome& h, ui::EntityContext&) {
            h.subscriptions.push_back(std::move(typed));
            h.subscriptions.push_back(std::move(redraw));
        });
        // Update times of the tables, read once per home; a failure leaves them as they were.
        if (shell.open_workspace) {
            // The job works on its own copies, as the shell may close or replace the workspace
            // while the read runs.
            auto workspace = shell.open_workspace->workspace;
            // Kept to recognise the workspace when the answer arrives.
            const auto writer = workspace.writer;
            cx.app()
                .executors()
                .spawn(
                    [workspace, access = shell.access,
                     store_id = shell.open_workspace->store_workspace_id]() mutable {
                        return load_table_list(workspace, *access, store_id);
                    },
                    [shell_weak, writer](
                        std::expected<std::vector<storage::TableListEntry>, std::string> fresh) {
                        if (!fresh) return;
                        (void)shell_weak.update([&](Shell& s, ui::EntityContext& c) {
                            // An answer that arrives after the workspace was closed or another was
                            // opened is dropped, so it cannot touch a different list.
                            if (!s.open_workspace || s.open_workspace->workspace.writer != writer)
                                return;
                            // Only the update times are taken over, matched by id. Tables missing
                            // from the answer keep their old time, and new ones in it are not
                            // added.
                            for (auto& t : s.open_workspace->tables)
                                for (const auto& f : *fresh)
                                    if (f.id == t.id) {
                                        t.updated_at_utc_ms = f.updated_at_utc_ms;
                                        break;
                                    }
                            c.notify();
                        });
                    })
                .detach();
        }
        // Filled without waiting for the read, so the page appears at once with the times the
        // shell already has.
        slot = std::move(home);
    }
    return Element::view(*slot).grow().h_full();
}

}  // namespace zevadev::app
