/*
 * Draws the history rail and runs the paged background reads that fill it. Opening or retrying
 * goes to refresh_history_panel, which swaps in fresh state if another table is active, raises the
 * generation and starts a load. The worker's answer comes back through apply_history_rail_page,
 * which takes it into the shell's history state or drops it. Wheel scrolling feeds the same loader
 * with the stored cursor. Rendering reads that state, and its clicks reach the shell through a
 * weak handle. The generation has to be raised before a load starts, because the load carries
 * along the value it finds.
 */
#include "shell/history/history_panel.hpp"

#include <array>

#include "shell/history/history_actions.hpp"
#include "shell/history/history_forms.hpp"
#include "shell/history/history_rows.hpp"
#include "shell/shell.hpp"
#include "shell/table/grid_slot.hpp"
#include "shell/ui/shell_widgets.hpp"
#include "shell/update_shell.hpp"
#include "zevadev/desktop_runtime/command/command_frame.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {
namespace {

using ui::Element;
using ui::px;
using ui::rems;

// More changes than a rail can usefully show are left to the version-control surface.
constexpr std::size_t kHistoryPageSize = 50;
// The next page is asked for once the end of the list is this close below the visible part.
constexpr double kNextPageMargin = 240;

// Integer division rounds toward zero, so a negative time with a remainder needs one second less
// to land in the right second: -1500 ms gives -1 - 1 = -2 s, while -1000 ms has no remainder and
// stays -1 s.
std::tm local_tm(std::int64_t utc_ms) {
    const std::time_t t = static_cast<std::time_t>(utc_ms / 1000 - (utc_ms % 1000 < 0 ? 1 : 0));
    std::tm out{};
    localtime_r(&t, &out);
    return out;
}

// Days since the epoch of a local calendar date, for comparing two dates.
long day_number(const std::tm& t) {
    // timegm reads the local date's fields as if they were UTC, which keeps zone offsets and
    // daylight-saving jumps out of the count. Both dates get the same hour, so a difference counts
    // calendar days and not spans of 24 hours: 23:59 and 00:01 two minutes later are one day
    // apart.
    std::tm copy = t;
    copy.tm_hour = 12;
    copy.tm_min = copy.tm_sec = 0;
    copy.tm_isdst = -1;
    return static_cast<long>(timegm(&copy) / 86400);
}

}  // namespace

// Tries the full name first and falls back to the account name when the full name is blank after
// trimming. With neither usable the result is empty, so callers need wording of their own for that
// case.
std::optional<std::string> history_own_name(const Shell& shell) {
    for (const auto* name :
         {&shell.full_name, shell.account_name ? &*shell.account_name : nullptr}) {
        if (!name) continue;
        auto trimmed = model::trim_white_space(*name);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    return std::nullopt;
}

// Kinds without a case of their own, field_renamed among them, get the pencil. history_row_icon
// draws the result and picks the colour separately, so a kind that should stand out needs a change
// there too.
std::string_view history_icon(storage::CommitKind kind) {
    using K = storage::CommitKind;
    switch (kind) {
        case K::table_created:
            return "table-2";
        case K::table_deleted:
        case K::field_deleted:
            return "minus";
        case K::field_added:
            return "plus";
        case K::view_changed:
            return "eye";
        case K::import_applied:
        case K::list_import_applied:
            return "file-up";
        case K::provider_results_applied:
            return "layers";
        case K::sync_applied:
            return "refresh-cw";
        case K::local_undo:
            return "undo-2";
        case K::reverted_to_version:
            return "rotate-ccw";
        default:
            return "pencil";
    }
}

// Goes by local calendar date: a change at 23:00 seen at 01:00 the next morning is "Yesterday",
// though only two hours old. commit_row_index and append_commit_rows both group by this text, so
// two neighbouring changes share a header exactly when their labels are equal.
std::string history_day_label(std::int64_t utc_ms, std::int64_t now_utc_ms) {
    const std::tm when = local_tm(utc_ms);
    const long days = day_number(local_tm(now_utc_ms)) - day_number(when);
    if (days <= 0) return "Today";  // a clock behind the commit still says today
    if (days == 1) return "Yesterday";
    std::array<char, 32> buffer{};
    // In an English locale 4 March comes out as "Mar 04". The character before the last is then
    // the 0 to drop, which leaves "Mar 4"; "Mar 10" has a 1 in that place and stays whole.
    const std::size_t n = std::strftime(buffer.data(), buffer.size(), "%b %d", &when);
    std::string text(buffer.data(), n);
    // "%b %-d" is not portable: drop the day's leading zero by hand.
    if (text.size() > 4 && text[text.size() - 2] == '0') text.erase(text.size() - 2, 1);
    return text;
}

// For the same table the old rows stay in place until the new first page arrives, so a refresh
// doesn't blank the list. For another table a fresh state is built and the parts worth keeping are
// moved over; anything not named here, the scroll handle included, starts anew.
void refresh_history_panel(Shell& shell, ui::App& app) {
    if (!shell.history_panel_open || !shell.open_workspace) return;
    const auto* active = shell.active_table_entry();
    if (!active) return;
    auto& h = shell.history;
    if (h.table_id != active->id) {
        // Another table: its own rows; the filter and sort stay as the user set them.
        TableHistory fresh;
        fresh.table_id = active->id;
        // The count must go on from the old value. If it restarted, going from table A to B and
        // back to A could reach a number already used, and a late answer from the first visit to A
        // would pass both the generation and the table check.
        fresh.generation = h.generation;
        fresh.query = std::move(h.query);
        fresh.forms = std::move(h.forms);
        // An open dropdown would be offering choices from the old table's facets, which the fresh
        // state no longer has.
        fresh.forms.open_dropdown.reset();
        fresh.form_focus = h.form_focus;
        fresh.menu_focus = h.menu_focus;
        h = std::move(fresh);
    }
    // Makes answers still under way stale. It has to come before the load, which captures the new
    // value as its own.
    ++h.generation;
    load_history_rail(shell, std::nullopt, app);
}

// Needs table_id to be set already, which refresh_history_panel sees to. The worker gets its own
// copies of what it reads, since the shell's state may change while it runs; the answer returns to
// the shell in the second callback.
void load_history_rail(Shell& shell, std::optional<std::string> cursor, ui::App& app) {
    auto& h = shell.history;
    if (!h.table_id || !shell.open_workspace) return;
    // Set before the task is spawned, so further wheel events during the read don't ask for the
    // same page again.
    h.loading = true;
    // Has to be read before the cursor is moved into the query below.
    const bool appending = cursor.has_value();
    // The cursor goes into a copy. The shell's own query keeps just the filter and sort, so the
    // next refresh begins at the first page again.
    auto query = h.query;
    query.cursor = std::move(cursor);
    auto workspace = shell.open_workspace->workspace;
    app.executors()
        .spawn(
            [workspace, access = shell.access, table_id = *h.table_id,
             source = collect_history_source(shell), query = std::move(query)]() mutable {
                return run_history_load(std::move(source), [&]() -> HistoryRailAnswer {
                    auto read = desktop_runtime::run_command(
                        workspace, *access, desktop_runtime::WorkspaceCapability::Read,
                        [&](const storage::StoreHandle& store) {
                            return storage::list_table_commits(store, table_id, query,
                                                               kHistoryPageSize);
                        });
                    // A failed read is turned into its display text here, which is what the rail
                    // later shows under its error notice.
                    return read ? HistoryRailAnswer(std::move(*read))
                                : std::unexpected(read.error().display());
                });
            },
            [self = shell.self, generation = h.generation, table_id = *h.table_id,
             appending](HistoryLoadAnswer answer) {
                (void)self.update([&](Shell& s, ui::EntityContext& cx) {
                    // The generation and table id are those from the start of the load, not
                    // current ones; comparing the two is how a late answer is recognised.
                    apply_history_rail_page(s, std::move(answer), generation, table_id, appending);
                    cx.notify();
                });
            })
        .detach();
}

void apply_history_rail_page(Shell& shell, HistoryLoadAnswer load, std::uint64_t generation,
                             const std::string& table_id, bool appending) {
    // Names are kept even when the page they came with is stale.
    keep_member_names(shell, std::move(load.fetched));
    auto& answer = load.page;
    const auto* active = shell.active_table_entry();
    auto& h = shell.history;
    // A stale answer leaves before the loading flag is cleared. After a reset that flag belongs to
    // the newer load, and clearing it would let a second read start beside it.
    if (!shell.open_workspace || !active || h.generation != generation || active->id != table_id)
        return;
    h.loading = false;
    if (!answer) {
        // Rows and cursor stay: the next scroll to the end asks for the same page again.
        h.error = std::move(answer.error());
        return;
    }
    // A following page comes from the same filter, so the choices from the first page stay valid
    // and its facets are not taken.
    if (appending) {
        for (auto& e : answer->entries) h.entries.push_back(std::move(e));
    } else {
        h.entries = std::move(answer->entries);
        h.facets = std::move(answer->facets);
    }
    // An empty next cursor ends the paging, because load_next_history_page returns without one.
    h.cursor = std::move(answer->next_cursor);
    h.error.reset();
}

// A stored error stops paging until a load succeeds and clears it. The retry button goes through
// refresh_history_panel and so starts over from the first page.
void load_next_history_page(Shell& shell, ui::App& app) {
    const auto& h = shell.history;
    if (h.loading || !h.cursor || h.error) return;
    const auto& scroll = h.scroll;
    // The lower edge of what is visible, in content coordinates. With an offset of 1000 and a
    // viewport of 600 it is 1600; adding the margin gives 1840, short of a content height of 2000,
    // so nothing loads. At an offset of 1200 the sum is 2040 and the next page is read.
    const double seen = scroll.offset().y + scroll.viewport().size.height;
    if (seen + kNextPageMargin < scroll.content_size().height) return;
    load_history_rail(shell, h.cursor, app);
}

// The flag is flipped first because refresh_history_panel does nothing while the panel counts as
// closed.
void toggle_history_panel(Shell& shell, ui::App& app) {
    shell.history_panel_open = !shell.history_panel_open;
    if (shell.history_panel_open) refresh_history_panel(shell, app);
}

namespace {

// n is the change's index in the loaded entries and makes the element ids distinct from row to
// row. Handlers hold copies of the commit ids and a weak shell handle, never references to e,
// because they run after this call has returned.
Element render_row(Shell& shell, ui::ViewContext<Shell>& cx, std::int64_t n,
                   const storage::TableHistoryCommit& e) {
    const ui::Theme& theme = cx.app().theme();
    auto self = cx.weak();
    const auto& h = shell.history;
    const bool highlighted = h.highlighted == e.commit_id;
    auto go_to = [self](const std::string& target, ui::Window& w) {
        update_shell_weak(self, w, [&](Shell& s, ui::Window& win, ui::EntityContext& c) {
            scroll_history_to_commit(s, target, win);
            c.notify();
        });
    };
    auto title_line =
        Element::div()
            .flex_row()
            .items_center()
            .gap(px(8))
            .child(history_row_icon(theme, e))
            .child(history_title(theme, n, e))
            .child(Element::text(e.short_id)
                       .id(ui::ElementId("history-ref", n))
                       .tooltip("Copy commit id")
                       .text_size(rems(0.75))
                       .text_color(theme.color("muted_text"))
                       .cursor(ui::CursorStyle::Pointer)
                       .on_click([id = e.commit_id](const ui::ClickEvent&, ui::EventContext& ecx) {
                           // Without this the click would also reach the row's own handler and
                           // request the commit's detail. The full id is copied, although the
                           // short one is shown.
                           ecx.stop_propagation();
                           ecx.window().app().platform().write_clipboard(id);
                       }))
            .child(render_history_overflow(shell, cx, n, e.commit_id, e.short_id));
    auto row = Element::div()
                   .id(ui::ElementId("history-row", n))
                   .flex_col()
                   .gap(px(2))
                   .py(px(4))
                   .px_(px(6))
                   .rounded(px(6))
                   .selected(highlighted)
                   .cursor(ui::CursorStyle::Pointer)
                   .child(std::move(title_line));
    if (highlighted) row.bg(theme.color("surface"));
    if (e.restored_to || e.undone_by) {
        auto links = Element::div().flex_row().gap(px(8)).pl(px(24));
        if (e.restored_to)
            links.child(history_link(
                theme, ui::ElementId("history-restored-to", n), "Go to " + e.restored_to->short_id,
                Element::icon("arrow-up-right").size(px(12)), e.restored_to->id, go_to));
        if (e.undone_by)
            links.child(history_link(theme, ui::ElementId("history-undone", n),
                                     "Undone by restore " + e.undone_by->short_id, std::nullopt,
                                     e.undone_by->id, go_to)
                            .tooltip("undone by restore " + e.undone_by->short_id));
        row.child(std::move(links));
    }
    row.child(
        Element::div().pl(px(24)).child(history_actor_time(theme, n, e)));
    if (h.expanded.contains(e.commit_id)) row.child(history_detail(theme, n, e));
    row.on_click([self, commit = e.commit_id](const ui::ClickEvent&, ui::EventContext& ecx) {
        update_shell_weak(self, ecx.window(), [&](Shell& s, ui::Window& w, ui::EntityContext& c) {
            // The table id is read at click time, when the rail may have moved to another table or
            // have none.
            if (s.history.table_id) request_commit_detail(s, *s.history.table_id, commit, w.app());
            c.notify();
        });
    });
    return row;
}

}  // namespace

Element render_history_panel(Shell& shell, ui::ViewContext<Shell>& cx) {
    if (shell.active_surface != kTableSurface || !shell.history_panel_open) return Element::div();
    const ui::Theme& theme = cx.app().theme();
    auto self = cx.weak();
    const auto* active = shell.active_table_entry();
    auto& h = shell.history;
    // False while the entries still belong to another table. Rows, error and empty text all depend
    // on it, and the rail counts as loading until a refresh has switched the state over.
    const bool mine = active && h.table_id == active->id;
    const bool loading = !mine || h.loading;
    auto title = Element::div().flex_col().grow().min_w(px(0)).child(
        Element::text("Table history").font_weight(500).text_size(rems(0.875)));
    if (active)
        title.child(Element::text(active->name).text_color(theme.color("muted_text")).truncate());
    auto header = Element::div()
                      .flex_row()
                      .items_center()
                      .gap(px(4))
                      .p(px(10))
                      .child(std::move(title))
                      .child(render_history_filter_button(shell, cx))
                      .child(render_history_sort_button(shell, cx))
                      .child(icon_button(theme, "history-close", "x", "Close table history")
                                 .on_click(on_shell_click(self, [](Shell& s, ui::Window& w) {
                                     // Focus returns to the grid, since the button that was
                                     // clicked disappears with the panel.
                                     s.history_panel_open = false;
                                     focus_grid(s, w);
                                 })));
    auto rail = Element::div()
                    .id("history-rail")
                    .flex_col()
                    .w(px(320))
                    .flex_none()
                    .h_full()
                    .border(1, theme.color("border"))
                    .child(std::move(header));
    // The notice sits above the list and doesn't replace it: when a later page fails, the rows
    // already loaded stay visible.
    if (mine && h.error)
        rail.child(error_notice(theme, "history-error", "cloud-off", "Couldn't load history",
                                *h.error))
            .child(Element::div()
                       .flex_row()
                       .justify(ui::Justify::Center)
                       .child(small_text_button(theme, "history-retry", "Try again")
                                  .on_click([self](const ui::ClickEvent&, ui::EventContext& ecx) {
                                      update_shell_weak(
                                          self, ecx.window(),
                                          [](Shell& s, ui::Window& w, ui::EntityContext& c) {
                                              refresh_history_panel(s, w.app());
                                              c.notify();
                                          });
                                  })));
    auto list = Element::div()
                    .id("history-list")
                    .flex_col()
                    .grow()
                    .min_h(px(0))
                    .overflow_y_scroll()
                    .track_scroll(h.scroll)
                    .p(px(10))
                    .gap(px(4));
    list.on_scroll_wheel([self](const ui::ScrollWheelEvent&, ui::EventContext& ecx) {
        update_shell_weak(self, ecx.window(), [](Shell& s, ui::Window& w, ui::EntityContext& c) {
            load_next_history_page(s, w.app());
            c.notify();
        });
    });
    // Read once per render, so that one pass can't label its rows against two different days
    // around midnight.
    const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    // Headers and rows have to be the list's first children, as commit_row_index counts positions
    // from the top; anything else belongs after them. Day headers are used just for the time sort,
    // because under another order the days would alternate and their headers repeat.
    if (mine) {
        append_commit_rows(list, theme, h.entries,
                           h.query.sort.field == storage::CommitSortField::time, now_ms,
                           [&](std::int64_t i, const storage::TableHistoryCommit& e) {
                               return render_row(shell, cx, i, e);
                           });
    }
    if (mine && h.entries.empty() && !loading)
        list.child(Element::text(applied_condition_count(h.query.conditions) > 0
                                     ? "No changes match these filters."
                                     : "No commits for this table yet. Edits, imports, and "
                                       "enrichments on this table will appear here.")
                       .id("history-empty")
                       .text_color(theme.color("muted_text")));
    // Comes last in the list, so while a further page is read it stands below the existing rows.
    if (loading) list.child(Element::text("Loading\u2026").text_color(theme.color("muted_text")));
    rail.child(std::move(list));
    return rail;
}

}  // namespace zevadev::app
