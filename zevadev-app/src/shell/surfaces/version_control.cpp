/*
 * Draws the page that lists a workspace's commits, with search, filter, sort and a date range, and
 * loads them page by page. A change to the query or the dates runs through reset_activity, which
 * empties the list and spawns a read; the answer returns through apply_activity_answer, which
 * drops it if the generation has moved on meanwhile. The page entity holds the state, and handlers
 * reach it through weak handles and ask for a redraw after changing it. follow_version_inputs has
 * to run once the entity exists, because the constructor leaves the search field unheard and gives
 * the calendar a callback that does nothing.
 */
#include "shell/surfaces/version_control.hpp"

#include <QLocale>

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

#include "shell/history/history_actions.hpp"
#include "shell/history/history_panel.hpp"
#include "shell/history/history_rows.hpp"
#include "shell/shell.hpp"
#include "shell/table/undo/undo_state.hpp"
#include "shell/ui/shell_elements.hpp"
#include "shell/ui/shell_widgets.hpp"
#include "shell/update_shell.hpp"
#include "zevadev/desktop_runtime/command/command_frame.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/model/time_zone.hpp"
#include "zevadev/query/filter_editor.hpp"
#include "zevadev/query/relative_date.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/executor.hpp"
#include "zevadev/ui/menu.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {
namespace {

namespace dr = desktop_runtime;
using ui::Element;
using ui::px;
using ui::rems;

// Scrolling this close to the list's end reads the next page.
constexpr double kNextPageMargin = 120;

// Drawing and row lookup take the present from this clock, while date presets count back from the
// page's reference_utc_ms.
std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Days since 1970-01-01 of a calendar date, as milliseconds of its local midnight.
std::optional<std::int64_t> local_midnight_ms(const ui::CalendarDate& d) {
    const std::chrono::year_month_day ymd{std::chrono::year(d.year), std::chrono::month(d.month),
                                          std::chrono::day(d.day)};
    // A date such as 30 February stops here; sys_days would otherwise carry it over into March.
    if (!ymd.ok()) return std::nullopt;
    // The day count is widened before the multiplication, since in 32 bits the product would
    // overflow from day 25 on. 1970-01-02 is day 1 and gives 86,400,000. The result is local time
    // and still has to pass through the zone to become UTC.
    return static_cast<std::int64_t>(std::chrono::sys_days(ymd).time_since_epoch().count()) *
           86'400'000;
}

// The instant is moved into the zone before its date is taken, so 23:30 UTC on 1 May is 2 May in a
// zone two hours ahead. A zone name that isn't found falls back to the default TimeZone rather
// than failing.
ui::CalendarDate calendar_day(std::int64_t utc_ms, const std::string& zone_name) {
    const auto zone = model::find_time_zone(zone_name).value_or(model::TimeZone());
    const auto local = model::to_local_date_time(zone, utc_ms);
    return ui::CalendarDate{static_cast<int>(local.year), local.month, local.day};
}

// Built without a listener: the constructor calls this before a weak handle to the page exists, so
// follow_version_inputs subscribes to the field later.
ui::Entity<ui::TextInput> make_search_input() {
    ui::TextInput::Options options;
    options.id = "vc-search-field";
    options.placeholder = "Search activity";
    return ui::make_entity<ui::TextInput>(options);
}

Element muted(const ui::Theme& theme, ui::ElementId id, std::string text) {
    return Element::text(std::move(text)).id(std::move(id)).text_color(theme.color("muted_text"));
}

// Runs `f(page)` in an update of the page from a click, then redraws it.
template <class F>
std::function<void(const ui::ClickEvent&, ui::EventContext&)> on_page_click(
    ui::WeakEntity<VersionControl> self, F f) {
    // Captures the page weakly, so a handler kept by an element does not keep the page alive. The
    // redraw is requested whatever f did, so functions passed in need no notify of their own.
    return [self, f = std::move(f)](const ui::ClickEvent&, ui::EventContext& ecx) mutable {
        (void)self.update([&](VersionControl& v, ui::EntityContext& c) {
            f(v, ecx.window(), c);
            c.notify();
        });
    };
}

// Hands the count caption to the shell's status bar; it redraws only for a new caption.
void publish_activity_count(const VersionControl& v) {
    auto caption = activity_count_caption(v.total_count);
    // While the total is unknown nothing is sent, so the status bar keeps its former caption
    // during a reload instead of blinking empty.
    if (!caption || !v.executors) return;
    // The caller is inside an update of the page, so the shell's update is posted to run on its
    // own afterwards instead of nested in it. The shell handle and caption are captured by value
    // because v may be gone by then.
    v.executors->foreground().post([shell = v.shell, caption = std::move(*caption)]() {
        (void)shell.update([&](Shell& s, ui::EntityContext& cx) {
            if (s.version_control_summary == caption) return;
            s.version_control_summary = caption;
            cx.notify();
        });
    });
}

// Empties what the last query loaded but keeps the expanded and highlighted commits and the facet
// options, so open rows stay open and the filter form still has its choices while the new first
// page is on its way.
void reset_list(VersionControl& vc) {
    // Answers still under way carry the old number and are refused by apply_activity_answer;
    // without this step, rows of the former query would land in the new list.
    ++vc.generation;
    vc.entries.clear();
    vc.next_cursor.reset();
    vc.total_count.reset();
    // The old offset could lie beyond the end of the new, shorter list.
    vc.scroll.set_offset({0, 0});
}

// Supplies the callbacks through which the filter and sort forms act on the page. Editing touches
// only the forms' own state; applying or clearing writes to the page's query and then reloads the
// list.
CommitFormHost page_host(const ui::WeakEntity<VersionControl>& self) {
    using Act = void (*)(VersionControl&, const ui::WeakEntity<VersionControl>&);
    // Act is a plain function pointer, so the lambdas passed to it can't capture anything; that is
    // why the weak handle is given to them as a second argument.
    auto act = [self](Act f) {
        return [self, f](ui::Window&) {
            (void)self.update([&](VersionControl& v, ui::EntityContext& c) {
                f(v, self);
                c.notify();
            });
        };
    };
    CommitFormHost host;
    host.edit = [self](ui::Window&, std::function<void(CommitForms&)> edit) {
        (void)self.update([&](VersionControl& v, ui::EntityContext& c) {
            // A draft edit only redraws. The list keeps showing the applied conditions until
            // apply_filter or apply_sort copies the draft into the query.
            edit(v.forms);
            c.notify();
        });
    };
    host.apply_filter = act([](VersionControl& v, const ui::WeakEntity<VersionControl>& s) {
        // The conditions have to be in v.query before reset_activity runs, because the load takes
        // a copy of the query when it starts. The three callbacks below keep the same order.
        apply_commit_filter(v.forms, v.query.conditions);
        reset_activity(v, s);
    });
    host.clear_filter = act([](VersionControl& v, const ui::WeakEntity<VersionControl>& s) {
        clear_commit_filter(v.forms, kVersionControlFormConfig, v.query.conditions);
        reset_activity(v, s);
    });
    host.apply_sort = act([](VersionControl& v, const ui::WeakEntity<VersionControl>& s) {
        apply_commit_sort(v.forms, v.query.sort);
        reset_activity(v, s);
    });
    host.clear_sort = act([](VersionControl& v, const ui::WeakEntity<VersionControl>& s) {
        clear_commit_sort(v.forms, v.query.sort);
        reset_activity(v, s);
    });
    return host;
}

// The shell's (table id, name) pairs, in list order; none without a workspace or a shell.
std::vector<std::pair<std::string, std::string>> shell_tables(const ui::WeakEntity<Shell>& shell) {
    // The pairs are copied out so that drawing can use them after the read of the shell has ended.
    std::vector<std::pair<std::string, std::string>> out;
    if (auto sh = shell.upgrade())
        sh.read([&](const Shell& s) {
            if (!s.open_workspace) return;
            for (const auto& t : s.open_workspace->tables) out.emplace_back(t.id, t.name);
        });
    return out;
}

// One of the page's two forms in its popover; a click away closes it.
Element form_popover(ui::ElementId id, Element body, ui::FocusHandle focus,
                     ui::WeakEntity<VersionControl> self, bool CommitForms::*open) {
    // The member pointer picks which flag the click away clears, so one helper serves both forms:
    // the filter button passes &CommitForms::filter_open and the sort button
    // &CommitForms::sort_open.
    return ui::popover(std::move(id), std::move(body), std::move(focus), [self, open] {
        (void)self.update([&](VersionControl& v, ui::EntityContext& c) {
            v.forms.*open = false;
            c.notify();
        });
    });
}

}  // namespace

// ---- state and loading

VersionControl::VersionControl(SurfaceWorkspace w, ui::WeakEntity<Shell> s, std::int64_t now_utc_ms)
    : workspace(std::move(w)),
      shell(std::move(s)),
      search(make_search_input()),
      calendar(ui::make_entity<ui::Calendar>(std::nullopt, [](ui::CalendarDate) {},
                                             calendar_day(now_utc_ms, workspace.time_zone),
                                             calendar_first_weekday(workspace.week_start))),
      reference_utc_ms(now_utc_ms) {}

// Gives the first and last UTC millisecond to list, both inclusive; an absent bound means no limit
// on that side. A preset takes precedence over custom days, and input that can't be resolved
// yields two absent bounds, hence an unlimited list rather than an empty one.
std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> activity_time_bounds(
    const std::optional<std::string>& preset, const std::optional<ui::CalendarDate>& start,
    const std::optional<ui::CalendarDate>& end, std::int64_t reference_utc_ms,
    const std::string& time_zone) {
    const auto zone = model::find_time_zone(time_zone).value_or(model::TimeZone());
    if (preset) {
        query::RelativeDateContext context;
        context.now_utc_ms = reference_utc_ms;
        context.zone = zone;
        // The preset is resolved against the reference time passed in and not the current clock,
        // so loads with the same reference and zone, such as successive pages, share one start.
        auto range = query::resolve_relative_date(*preset, context);
        if (!range || range->start.empty()) return {};
        auto first = query::parse_filter_date(range->start);
        if (!first) return {};
        // The upper bound stays open, so commits made after the reference time are listed too.
        return {model::local_to_utc_ms(zone, *first), std::nullopt};
    }
    if (!start) return {};
    const auto first = local_midnight_ms(*start);
    // A missing end means a range of one day.
    const auto last = local_midnight_ms(end.value_or(*start));
    if (!first || !last || *last < *first) return {};
    // The day is added in local time and only then converted, so a day of 23 or 25 hours still
    // ends at its own midnight. With 1970-01-02 as both days in UTC, the range runs from
    // 86,400,000 to 172,800,000 - 1 = 172,799,999, the last millisecond of that day.
    return {model::local_to_utc_ms(zone, *first),
            model::local_to_utc_ms(zone, *last + 86'400'000) - 1};
}

// Starts one read: the first page without a cursor, otherwise the page the cursor points to. The
// rows are appended on arrival, so a call without a cursor needs a list that has just been
// emptied, which is what reset_activity takes care of.
void reload_activity(VersionControl& vc, const ui::WeakEntity<VersionControl>& self,
                     std::optional<std::string> cursor) {
    // Returns before the loading flag is set, since no answer would ever come to clear it.
    if (!vc.workspace.store || !vc.workspace.access || !vc.executors) return;
    // Works on a copy: the time bounds and the cursor belong to this one load and are not written
    // back to the page's query.
    auto query = vc.query;
    std::tie(query.since_utc_ms, query.until_utc_ms) =
        activity_time_bounds(vc.date_preset, vc.custom_start, vc.custom_end, vc.reference_utc_ms,
                             vc.workspace.time_zone);
    // Has to be read before the cursor is moved into the query on the next line.
    const bool first_page = !cursor.has_value();
    query.cursor = std::move(cursor);
    // Holds load_more_activity back until the answer arrives.
    vc.loading = true;
    // The first function does the reading from captured values and touches no page state. The
    // second receives the answer and changes the page and shell through weak handles. The
    // generation is captured now, so that the answer can later be matched against the list it was
    // requested for.
    vc.executors
        ->spawn(
            [workspace = *vc.workspace.store, access = vc.workspace.access, source = vc.source,
             query = std::move(query)]() mutable {
                return run_history_load(std::move(source), [&]() -> ActivityAnswer {
                    // The store is read under the Read capability, and a refusal or failure
                    // becomes plain display text, which is what the page's error notice shows.
                    auto read = dr::run_command(workspace, *access, dr::WorkspaceCapability::Read,
                                                [&](const storage::StoreHandle& store) {
                                                    return storage::list_workspace_commits(
                                                        store, query, kActivityPageSize);
                                                });
                    if (!read) return std::unexpected(read.error().display());
                    return std::move(*read);
                });
            },
            [self, shell = vc.shell, generation = vc.generation,
             first_page](HistoryLoadAnswer answer) {
                // This happens ahead of the generation check, so member names fetched by a load
                // that has since been superseded are still kept.
                if (answer.fetched) {
                    // Later loads of the page reuse the names; the shell keeps them only for
                    // the directory it still holds.
                    (void)self.update([&](VersionControl& v, ui::EntityContext&) {
                        // The names are copied to the page first, because the shell's update below
                        // moves the fetched value away.
                        v.source.member_names = answer.fetched->names;
                        v.source.cloud_context.reset();
                    });
                    (void)shell.update([&](Shell& s, ui::EntityContext&) {
                        keep_member_names(s, std::move(answer.fetched));
                    });
                }
                (void)self.update([&](VersionControl& v, ui::EntityContext& cx) {
                    // An outdated answer changes nothing and so asks for no redraw.
                    if (apply_activity_answer(v, generation, std::move(answer.page), first_page))
                        cx.notify();
                });
            })
        .detach();
}

// Merges one load's answer into the page and returns whether the page needs a redraw. An error
// counts as a change, so it returns true as well; false is only for an answer from an older
// generation.
bool apply_activity_answer(VersionControl& vc, std::uint64_t generation, ActivityAnswer answer,
                           bool first_page) {
    // A newer load owns the loading flag.
    if (vc.generation != generation) return false;
    vc.loading = false;
    if (!answer) {
        // The rows and next_cursor stay as they were, so the list remains readable under the
        // notice, and scrolling near its end can request the same page again.
        vc.load_error = std::move(answer.error());
        return true;
    }
    // Pages accumulate: a further page goes behind the rows already shown, in the order the store
    // returned it.
    for (auto& e : answer->entries) vc.entries.push_back(std::move(e));
    vc.next_cursor = std::move(answer->next_cursor);
    // The total and the facets are taken from the first page alone; later pages leave them and the
    // status bar caption untouched.
    if (first_page) {
        vc.total_count = answer->total;
        vc.facet_options = std::move(answer->facets);
        publish_activity_count(vc);
    }
    // The error is cleared by a successful load and not by the start of one, so the notice stays
    // up while a retry is running.
    vc.load_error.reset();
    return true;
}

// The way to apply a changed query or date range. The reset has to come first: it raises the
// generation that reload_activity then captures. In the opposite order the new load would carry
// the old number and its own answer would be dropped.
void reset_activity(VersionControl& vc, const ui::WeakEntity<VersionControl>& self) {
    reset_list(vc);
    reload_activity(vc, self);
}

void load_more_activity(VersionControl& vc, const ui::WeakEntity<VersionControl>& self) {
    // A second request while one is running would use the same cursor and append the same rows
    // twice. Without a cursor there is no further page, or the first one hasn't arrived yet.
    if (vc.loading || !vc.next_cursor) return;
    // The lower edge of the visible part, measured from the top of the content. With content 2000
    // high and a viewport of 600, the next page is read from an offset of 1280 on, as 1280 + 600 +
    // 120 = 2000. Content shorter than the viewport passes at once.
    const double seen = vc.scroll.offset().y + vc.scroll.viewport().size.height;
    if (seen + kNextPageMargin < vc.scroll.content_size().height) return;
    // The generation is not raised here, so the page joins the present list, but a reset in the
    // meantime makes its answer outdated.
    reload_activity(vc, self, vc.next_cursor);
}

void set_activity_search(VersionControl& vc, const ui::WeakEntity<VersionControl>& self,
                         std::string_view text) {
    std::string trimmed(model::trim_white_space(text));
    // Compares the trimmed text, so typing a space after a word does not empty the list and read
    // it again.
    if (trimmed == vc.query.search) return;
    vc.query.search = std::move(trimmed);
    reset_activity(vc, self);
}

void open_search(VersionControl& vc, ui::Window& window) {
    vc.search_open = true;
    // The focus handle comes from the input entity, which exists even while the field is not
    // drawn, so it can be focused before the redraw that shows it.
    window.focus(vc.search.read([](const ui::TextInput& t) { return t.focus_handle(); }));
}

void close_search(VersionControl& vc, const ui::WeakEntity<VersionControl>& self) {
    vc.search_open = false;
    // Silent: the list is reset here, once, rather than by the input's change.
    vc.search.update([](ui::TextInput& t, ui::EntityContext& tcx) { t.set_text({}, true, tcx); });
    // Nothing was being searched, for instance when the field held only spaces, so the list is
    // already right and is not read again.
    if (vc.query.search.empty()) return;
    // The silent change of the field does not reach set_activity_search, so the query's text has
    // to be cleared by hand.
    vc.query.search.clear();
    reset_activity(vc, self);
}

// Returns true if the key closed the search; the caller uses that only to decide on a redraw, and
// the event travels on either way.
bool on_search_key_down(VersionControl& vc, const ui::WeakEntity<VersionControl>& self,
                        const ui::KeyDownEvent& event) {
    // Any modifiers: Shift+Escape closes too.
    if (event.keystroke.key != "escape") return false;
    close_search(vc, self);
    return true;
}

void pick_date_preset(VersionControl& vc, const ui::WeakEntity<VersionControl>& self,
                      std::optional<std::string> key) {
    // No key stands for Custom, which keeps the menu open because the calendar inside it is needed
    // next; a real preset closes it. This is read before the key is moved away.
    vc.date_menu_open = !key.has_value();
    vc.date_preset = std::move(key);
    // With Custom chosen, the list reloads at once with the last applied custom range, or without
    // time limits if none has been applied.
    reset_activity(vc, self);
}

// Collects the two ends of a range from single clicks and keeps the start no later than the end.
// Clicking 10, 14, 12 of a month gives start 10, then the range 10 to 14, then a new start at 12.
// Clicking 10 and then 8 moves the start to 8, and clicking one day twice gives a range of that
// day.
void pick_activity_day(VersionControl& vc, ui::CalendarDate day) {
    auto before = [](const ui::CalendarDate& a, const ui::CalendarDate& b) {
        // Tuples compare from left to right, so the year decides first, then the month, then the
        // day.
        return std::tie(a.year, a.month, a.day) < std::tie(b.year, b.month, b.day);
    };
    if (!vc.pick_start || vc.pick_end || before(day, *vc.pick_start)) {
        vc.pick_start = day;
        vc.pick_end.reset();
        return;
    }
    vc.pick_end = day;
}

bool apply_custom_range(VersionControl& vc, const ui::WeakEntity<VersionControl>& self) {
    // Half a range is refused and nothing changes, neither the applied dates nor the menu.
    if (!vc.pick_start || !vc.pick_end) return false;
    // The picks are copied and not cleared, so the menu still shows them when it is opened again
    // under Custom.
    vc.custom_start = vc.pick_start;
    vc.custom_end = vc.pick_end;
    // activity_time_bounds and date_range_label both put a preset before the custom days, so it
    // has to go for the range to take effect.
    vc.date_preset.reset();
    vc.date_menu_open = false;
    reset_activity(vc, self);
    return true;
}

// ---- texts

unsigned calendar_first_weekday(const std::optional<model::WeekStart>& week_start) {
    // The result counts weekdays from Sunday as 0, hence Monday 1 and Saturday 6. In the locale
    // branch, the remainder by 7 turns Qt's Sunday, 7, into 0 and leaves the other days as they
    // are.
    if (week_start) {
        switch (*week_start) {
            case model::WeekStart::Sunday: return 0;
            case model::WeekStart::Saturday: return 6;
            case model::WeekStart::Monday: return 1;
        }
    }
    // Qt counts Monday 1 to Sunday 7.
    return static_cast<unsigned>(QLocale::system().firstDayOfWeek()) % 7;
}

std::string format_day_with_ordinal(const ui::CalendarDate& date) {
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const unsigned d = date.day;
    const char* suffix = "th";
    // 11, 12 and 13 keep "th" although they end in 1, 2 and 3. So 12 gives "12th", while 22 passes
    // this test, has 22 % 10 == 2 and gives "22nd".
    if (d % 100 < 11 || d % 100 > 13) {
        if (d % 10 == 1) suffix = "st";
        if (d % 10 == 2) suffix = "nd";
        if (d % 10 == 3) suffix = "rd";
    }
    // A month outside 1 to 12 gets an empty name, which keeps the index inside the table.
    const char* month = date.month >= 1 && date.month <= 12 ? kMonths[date.month - 1] : "";
    return std::string(month) + " " + std::to_string(d) + suffix + ", " + std::to_string(date.year);
}

std::string date_preset_label(const std::optional<std::string>& preset) {
    if (!preset) return "Custom";
    // A key without a known label is shown as it is, so the button is never left without text on
    // that account.
    return query::relative_date_label(*preset).value_or(*preset);
}

std::string date_range_label(const VersionControl& vc) {
    // With Custom chosen but no range applied yet, the label is just "Custom". Once applied, it
    // reads like "May 1st, 2024 – May 3rd, 2024".
    if (vc.date_preset || !vc.custom_start) return date_preset_label(vc.date_preset);
    return format_day_with_ordinal(*vc.custom_start) + " \u2013 " +
           format_day_with_ordinal(vc.custom_end.value_or(*vc.custom_start));
}

std::optional<std::string> activity_count_caption(const std::optional<std::uint64_t>& total) {
    // An unknown total gives no caption at all, whereas a known total of zero still gives one.
    if (!total) return std::nullopt;
    return count_noun(*total, "change", "changes");
}

// Decides which text an empty list shows: that nothing matches the search or conditions, or that
// there is no activity yet. It looks at the applied conditions, not at a draft in the open form.
bool activity_has_filters(const VersionControl& vc) {
    return !vc.query.search.empty() || applied_condition_count(vc.query.conditions) > 0;
}

// ---- opening a table

void open_table_with_history(Shell& shell, const std::string& table_id, ui::App& app) {
    // Without an open workspace, or with an id that is not among its tables, the shell is left
    // unchanged.
    if (!shell.open_workspace) return;
    const auto& tables = shell.open_workspace->tables;
    for (std::size_t i = 0; i < tables.size(); ++i) {
        if (tables[i].id != table_id) continue;
        // Has to be noted before select_table, which makes this table the active one and would
        // hide whether it already was.
        const bool was_active = shell.has_active_table() && shell.active_table == i;
        shell.history_panel_open = true;
        shell.select_table(i, app);
        // Another table's rail loads when it is drawn; the same table's is read again here.
        if (was_active) refresh_history_panel(shell, app);
        return;
    }
}

// ---- drawing

namespace {

Element table_column(const ui::Theme& theme, const ui::WeakEntity<Shell>& shell,
                     const std::vector<std::pair<std::string, std::string>>& tables,
                     const std::string& table_id, std::int64_t row) {
    // Stays null when the shell no longer lists the commit's table; the row then shows a dash that
    // has no click or tooltip.
    const std::string* name = nullptr;
    for (const auto& [id, n] : tables)
        if (id == table_id) name = &n;
    auto link = Element::div().flex_row().items_center().gap(px(4)).flex_none().child(
        Element::icon("table-2").size(px(14)));
    if (!name)
        return std::move(link).child(muted(theme, ui::ElementId("vc-table-gone", row), "\u2013"));
    return std::move(link)
        .id(ui::ElementId("vc-table", row))
        .tooltip("Open " + *name + " with table history")
        .cursor(ui::CursorStyle::Pointer)
        .child(Element::text(*name))
        .on_click([shell, table_id](const ui::ClickEvent&, ui::EventContext& ecx) {
            // The link lies inside the row, whose own click handler would otherwise expand or
            // collapse it as well.
            ecx.stop_propagation();
            update_shell_weak(shell, ecx.window(),
                              [&](Shell& s, ui::Window& w, ui::EntityContext& c) {
                                  open_table_with_history(s, table_id, w.app());
                                  c.notify();
                              });
        });
}

// Highlights the commit and scrolls its row (day headers counted under the Time sort) to the
// top; a commit that is not loaded only changes the highlight.
void reveal_commit_in_list(VersionControl& v, const std::string& commit_id, ui::Window& window) {
    v.highlighted = commit_id;
    // Must be the same condition that render_activity_list passes to append_commit_rows. If the
    // two differed, the day headers would be counted in one place and not the other, and the list
    // would scroll to the wrong row.
    const bool grouped = v.query.sort.field == storage::CommitSortField::time;
    if (auto row = commit_row_index(v.entries, commit_id, grouped, now_ms()))
        scroll_list_to_row(window, ui::ElementId("vc-list"), v.scroll, *row);
}

// Builds one commit's row, with its detail below when expanded. The index n goes into the element
// ids to keep the rows apart, while expansion and highlight are looked up by commit id and so
// survive a reload that shifts the rows.
Element activity_row(VersionControl& v, const ui::Theme& theme,
                     const ui::WeakEntity<VersionControl>& self,
                     const std::vector<std::pair<std::string, std::string>>& tables,
                     std::int64_t n,
                     const storage::TableHistoryCommit& e) {
    const bool expanded = v.expanded.contains(e.commit_id);
    auto go_to = [self](const std::string& target, ui::Window& w) {
        (void)self.update([&](VersionControl& page, ui::EntityContext& c) {
            reveal_commit_in_list(page, target, w);
            c.notify();
        });
    };
    auto line = Element::div()
                    .flex_row()
                    .items_center()
                    .gap(px(8))
                    .child(history_row_icon(theme, e))
                    .child(history_title(theme, n, e));
    // Commits that name no table get no link here and, further down, no undo check on opening.
    if (e.table_id) line.child(table_column(theme, v.shell, tables, *e.table_id, n));
    line.child(muted(theme, ui::ElementId("history-ref", n), e.short_id)
                   .text_size(rems(0.75))
                   .flex_none());
    if (e.restored_to)
        line.child(history_link(theme, ui::ElementId("history-restored-to", n), "",
                                Element::icon("arrow-up-right").size(px(12)), e.restored_to->id,
                                go_to)
                       .tooltip("Go to " + e.restored_to->short_id));
    if (e.undone_by)
        line.child(history_link(theme, ui::ElementId("history-undone", n),
                                "undone by restore " + e.undone_by->short_id, std::nullopt,
                                e.undone_by->id, go_to)
                       .tooltip("Undone by restore " + e.undone_by->short_id));
    line.child(Element::icon(expanded ? "chevron-down" : "chevron-right")
                   .size(px(14))
                   .flex_none()
                   .text_color(theme.color("muted_text")));
    auto row = Element::div()
                   .id(ui::ElementId("history-row", n))
                   .flex_col()
                   .gap(px(2))
                   .py(px(6))
                   .px_(px(8))
                   .rounded(px(6))
                   .selected(v.highlighted == e.commit_id)
                   .cursor(ui::CursorStyle::Pointer)
                   .child(std::move(line));
    if (v.highlighted == e.commit_id) row.bg(theme.color("surface"));
    if (expanded) {
        // The detail and its action bar are built for expanded rows only, so collapsed ones cost
        // no read of the shell.
        auto detail = Element::div()
                          .flex_col()
                          .gap(rems(0.375))
                          .pl(rems(2))
                          .child(history_actor_time(theme, n, e));
        detail.child(history_detail(theme, n, e));
        // The bar is worked out with the shell's state of this drawing.
        if (auto sh = v.shell.upgrade()) {
            auto bar = sh.read([&](const Shell& s) {
                return history_action_bar(theme, s, v.shell, n, e.table_id, e.commit_id, e.short_id,
                                          false);
            });
            if (bar) detail.child(Element::div().pt(rems(0.25)).child(std::move(*bar)));
        }
        row.child(std::move(detail));
    }
    // The commit and table ids are copied into the handler, since e refers to an entry that a
    // reset of the list destroys.
    row.on_click([self, commit = e.commit_id, table = e.table_id](const ui::ClickEvent&,
                                                                  ui::EventContext& ecx) {
        // Carries the shell's handle out of the page's update, so that the shell is updated after
        // that update has ended and not within it.
        std::optional<ui::WeakEntity<Shell>> check;
        (void)self.update([&](VersionControl& page, ui::EntityContext& c) {
            // erase returns 0 if the row was closed, in which case it is opened now; otherwise the
            // erase itself has closed it and no undo check follows.
            if (page.expanded.erase(commit) == 0) {
                page.expanded.insert(commit);
                if (table) check = page.shell;
            }
            c.notify();
        });
        // Opening a row asks whether its change can be undone, so its bar can say.
        if (check && table)
            update_shell_weak(*check, ecx.window(),
                              [&](Shell& s, ui::Window& w, ui::EntityContext& c) {
                                  check_undo_blocker(s, *table, commit, w.app().executors());
                                  c.notify();
                              });
    });
    return row;
}

Element render_activity_list(VersionControl& v, const ui::Theme& theme,
                             const ui::WeakEntity<VersionControl>& self,
                             const std::vector<std::pair<std::string, std::string>>& tables,
                             std::int64_t now_utc_ms) {
    auto area = Element::div().flex_col().grow().min_h(px(0)).gap(px(8));
    // The notice is placed above the list and does not replace it, so rows loaded before the
    // failure remain visible.
    if (v.load_error) {
        area.child(error_notice(theme, "vc-error", "cloud-off", "Couldn't load activity",
                                *v.load_error))
            .child(Element::div()
                       .flex_row()
                       .justify(ui::Justify::Center)
                       .child(button_labeled(theme, "vc-retry", "Try again")
                                  .on_click(
                                      on_page_click(self, [self](VersionControl& page, ui::Window&,
                                                                 ui::EntityContext&) {
                                          // A retry reads from the first page again; it does not
                                          // resume at the page that failed.
                                          reset_activity(page, self);
                                      }))));
    }
    auto list = Element::div()
                    .id("vc-list")
                    .flex_col()
                    .gap(px(2))
                    .grow()
                    .min_h(px(0))
                    .overflow_y_scroll()
                    .track_scroll(v.scroll);
    list.on_scroll_wheel([self](const ui::ScrollWheelEvent&, ui::EventContext&) {
        (void)self.update([&](VersionControl& page, ui::EntityContext& c) {
            // Called on each wheel event; load_more_activity itself decides whether the end is
            // near enough and no load is running.
            load_more_activity(page, self);
            c.notify();
        });
    });
    // Day headers make sense only while the commits are ordered by time, so other sorts get plain
    // rows.
    append_commit_rows(list, theme, v.entries, v.query.sort.field == storage::CommitSortField::time,
                       now_utc_ms, [&](std::int64_t i, const storage::TableHistoryCommit& e) {
                           return activity_row(v, theme, self, tables, i, e);
                       });
    // The loading line follows the loaded rows, so it serves the first load and later pages alike,
    // and the empty text can't appear while an answer is pending.
    if (v.loading) {
        list.child(muted(theme, "vc-loading", "Loading\u2026"));
    } else if (v.entries.empty()) {
        list.child(muted(theme, "vc-empty",
                         activity_has_filters(v)
                             ? "No changes match these filters."
                             : "No workspace activity yet. Edits, imports, and enrichments will "
                               "appear here."));
    }
    area.child(std::move(list));
    return area;
}

Element date_menu(VersionControl& v, const ui::Theme& theme,
                  const ui::WeakEntity<VersionControl>& self, double trigger_width) {
    // The last entry has no key and stands for Custom. As date_preset is also absent in that case,
    // one comparison finds the current entry for presets and Custom alike.
    static const std::optional<std::string> kPresets[] = {
        std::string("past_7_days"), std::string("past_30_days"), std::string("past_120_days"),
        std::nullopt};
    // As wide as its trigger, but never too narrow for the calendar.
    auto options = Element::div()
                       .id("vc-date-options")
                       .flex_col()
                       .w(px(std::max(trigger_width, 280.0)))
                       .p(px(4))
                       .rounded(px(8))
                       .bg(theme.color("popover"))
                       .border(1, theme.color("border"));
    options.on_hover([self](bool inside, ui::EventContext&) {
        // Rows set the highlight on entry and ignore leaving; only leaving the whole panel clears
        // it. Moving from row to row therefore never passes through a state without a highlight.
        if (inside) return;
        (void)self.update([&](VersionControl& page, ui::EntityContext& c) {
            if (!page.date_highlight) return;
            page.date_highlight.reset();
            c.notify();
        });
    });
    for (std::size_t k = 0; k < std::size(kPresets); ++k) {
        const auto& key = kPresets[k];
        const bool current = key == v.date_preset;
        const std::string label = date_preset_label(key);
        auto row =
            Element::div()
                .id("vc-date-" + label)
                .flex_row()
                .items_center()
                .gap(px(6))
                .h(px(32))
                .w_full()
                .px_(px(6))
                .rounded(px(4))
                .cursor(ui::CursorStyle::Pointer)
                .checked(current)
                .child(current ? Element::icon("check").size(px(14)) : Element::div().size(px(14)))
                .child(Element::text(label).text_size(rems(0.875)));
        if (v.date_highlight == k) row.bg(theme.color("surface"));
        row.on_hover([self, k](bool inside, ui::EventContext&) {
            if (!inside) return;
            (void)self.update([&](VersionControl& page, ui::EntityContext& c) {
                // Without this test, hovering over the highlighted row again would cause a
                // needless redraw.
                if (page.date_highlight == k) return;
                page.date_highlight = k;
                c.notify();
            });
        });
        row.on_click(
            on_page_click(self, [self, key](VersionControl& page, ui::Window&, ui::EntityContext&) {
                pick_date_preset(page, self, key);
            }));
        options.child(std::move(row));
    }
    // The calendar and its fields appear under Custom only. The fields show the picks, which may
    // differ from the applied range until Apply is pressed.
    if (!v.date_preset) {
        auto field = [&](const char* id, const char* caption,
                         const std::optional<ui::CalendarDate>& day) {
            return captioned_control(
                theme, caption,
                Element::text(day ? format_day_with_ordinal(*day) : "Select date")
                    .id(id)
                    .h(px(30))
                    .px_(px(8))
                    .rounded(px(6))
                    .border(1, theme.color("border")));
        };
        options.child(
            Element::div()
                .flex_col()
                .gap(rems(0.5))
                .p(px(6))
                .child(Element::div()
                           .flex_row()
                           .gap(rems(0.5))
                           .child(field("vc-date-start", "Start date", v.pick_start))
                           .child(field("vc-date-end", "End date", v.pick_end)))
                .child(Element::view(v.calendar))
                .child(button_labeled(theme, "vc-date-apply", "Apply")
                           .disabled(!v.pick_start || !v.pick_end)
                           .on_click(on_page_click(
                               self, [self](VersionControl& page, ui::Window&, ui::EntityContext&) {
                                   // The result can be ignored: the button is disabled until both
                                   // picks are set, and a call without them would change nothing.
                                   apply_custom_range(page, self);
                               }))));
    }
    return options;
}

}  // namespace

// Builds the whole page anew from the entity's state. Values captured by the handlers are the weak
// handle and small copies, since they run after this drawing is over.
Element VersionControl::render(ui::ViewContext<VersionControl>& cx) {
    const ui::Theme& theme = cx.app().theme();
    auto self = cx.weak();
    auto page = Element::div().id("version-control").flex_col().gap(px(12)).grow().h_full();

    auto tab = [&](const char* id, const char* label, VersionControlPanel panel) {
        const bool on = open_panel == panel;
        auto t = Element::div()
                     .id(id)
                     .px_(px(10))
                     .h(px(28))
                     .flex_row()
                     .items_center()
                     .rounded(px(6))
                     .cursor(ui::CursorStyle::Pointer)
                     .selected(on)
                     .child(Element::text(label).text_size(rems(0.875)));
        if (on)
            t.bg(theme.color("surface"));
        else
            t.text_color(theme.color("muted_text"));
        return std::move(t).on_click(on_page_click(
            self,
            [panel](VersionControl& v, ui::Window&, ui::EntityContext&) { v.open_panel = panel; }));
    };
    page.child(Element::div()
                   .flex_row()
                   .gap(px(4))
                   .child(tab("vc-panel-activity", "Activity", VersionControlPanel::Activity))
                   .child(tab("vc-panel-approvals", "Approvals", VersionControlPanel::Approvals)));

    // This panel is fixed text and returns before the toolbar and the list are built. The activity
    // state is left alone, so switching back shows the same rows.
    if (open_panel == VersionControlPanel::Approvals) {
        page.child(Element::div()
                       .flex_col()
                       .gap(px(6))
                       .child(muted(theme, "vc-approvals-note",
                                    "Runs that need higher privilege to proceed. In-chat Ask "
                                    "prompts are not listed here."))
                       .child(Element::text("Sign in required.")
                                  .id("vc-approvals-error")
                                  .text_color(ui::rgb(0xea, 0x3c, 0x33))));
        return Element::div()
            .id("version-control-page")
            .flex_col()
            .grow()
            .h_full()
            .p(rems(1.5))
            .child(std::move(page));
    }

    // Toolbar: search, filter, sort, date range, export.
    auto toolbar = Element::div().flex_row().items_center().gap(px(6));
    if (!search_open) {
        toolbar.child(icon_button(theme, "vc-search", "search", "Search activity")
                          .on_click(on_page_click(
                              self, [](VersionControl& v, ui::Window& w, ui::EntityContext&) {
                                  open_search(v, w);
                              })));
    } else {
        // The field's keys (a view's element takes no listeners of its own, so its holder
        // hears them): Escape closes the search and goes on bubbling.
        auto field = Element::div().w(px(260)).child(Element::view(search)).on_key_down(
            [self](const ui::KeyDownEvent& e, ui::EventContext&) {
                (void)self.update([&](VersionControl& v, ui::EntityContext& c) {
                    // Only Escape changes the page here; typed text arrives through the
                    // subscription made in follow_version_inputs.
                    if (on_search_key_down(v, self, e)) c.notify();
                });
            });
        toolbar.child(Element::div()
                          .id("vc-search-area")
                          .flex_row()
                          .items_center()
                          .gap(px(4))
                          .child(std::move(field))
                          .child(icon_button(theme, "vc-search-close", "x", "Close search")
                                     .on_click(on_page_click(self,
                                                             [self](VersionControl& v, ui::Window&,
                                                                    ui::EntityContext&) {
                                                                 close_search(v, self);
                                                             }))));
    }

    const auto host = page_host(self);
    auto filter = toolbar_button(theme, "vc-filter", "list-filter", "Filter");
    // Counts the conditions in the query and not those in the form's draft, so the badge changes
    // on applying or clearing.
    if (const auto n = applied_condition_count(query.conditions); n > 0)
        filter.child(count_badge(n, theme.color("highlight"), ui::rgb(255, 255, 255))
                         .id("vc-filter-badge"));
    filter.on_click(on_page_click(self, [](VersionControl& v, ui::Window& w, ui::EntityContext&) {
        set_filter_form_open(v.forms, kVersionControlFormConfig, v.query.conditions,
                             !v.forms.filter_open);
        // set_filter_form_open has just changed the flag, so this tests the new state: focus moves
        // to the form on opening and is left alone on closing.
        if (v.forms.filter_open) w.focus(v.form_focus);
    }));
    auto filter_wrap = Element::div().flex_none().child(std::move(filter));
    if (forms.filter_open)
        filter_wrap.overlay(
            form_popover("vc-filter-form",
                         render_commit_filter_form(theme, kVersionControlFormConfig, forms,
                                                   facet_options, host),
                         form_focus, self, &CommitForms::filter_open),
            commit_form_anchor(kVersionControlFormConfig));
    toolbar.child(std::move(filter_wrap));

    auto sort = toolbar_button(theme, "vc-sort", "arrow-up-down", "Sort");
    // Any sort other than the default counts as one, so this badge never shows a number above 1.
    if (!query.sort.is_default())
        sort.child(count_badge(1, theme.color("highlight"), ui::rgb(255, 255, 255))
                       .id("vc-sort-badge"));
    sort.on_click(on_page_click(self, [](VersionControl& v, ui::Window& w, ui::EntityContext&) {
        set_sort_form_open(v.forms, v.query.sort, !v.forms.sort_open);
        if (v.forms.sort_open) w.focus(v.form_focus);
    }));
    auto sort_wrap = Element::div().flex_none().child(std::move(sort));
    if (forms.sort_open)
        sort_wrap.overlay(
            form_popover("vc-sort-form",
                         render_commit_sort_form(theme, kVersionControlFormConfig, forms, host),
                         form_focus, self, &CommitForms::sort_open),
            commit_form_anchor(kVersionControlFormConfig));
    toolbar.child(std::move(sort_wrap));

    // The trigger's width as last laid out, for the options panel.
    auto trigger_width = cx.element_state<std::shared_ptr<double>>(
        ui::ElementId("trigger-width:vc-date"), [] { return std::make_shared<double>(0); });
    // The lazy child fills the button and stores its laid-out width in the shared double, from
    // which date_menu takes its width at a later draw. It starts at 0, and until it is measured
    // the menu's minimum of 280 applies.
    auto date =
        Element::div()
            .id("vc-date")
            .flex_row()
            .items_center()
            .gap(px(6))
            .h(px(28))
            .px_(px(8))
            .flex_none()
            .rounded(px(6))
            .border(1, theme.color("border"))
            .cursor(ui::CursorStyle::Pointer)
            .child(Element::lazy([trigger_width](Element&, const ui::Bounds& box) {
                       *trigger_width = box.size.width;
                   })
                       .absolute()
                       .inset(px(0)))
            .child(Element::icon("calendar").size(px(14)))
            .child(Element::text(date_range_label(*this))
                       .id("vc-date-label")
                       .text_size(rems(0.875))
                       .max_w(px(400))
                       .truncate())
            .on_click(on_page_click(self, [](VersionControl& v, ui::Window& w, ui::EntityContext&) {
                v.date_menu_open = !v.date_menu_open;
                if (v.date_menu_open) w.focus(v.date_focus);
            }));
    if (date_menu_open)
        date.overlay(
            ui::popover("vc-date-range", date_menu(*this, theme, self, *trigger_width), date_focus,
                        [self] {
                            (void)self.update([&](VersionControl& v, ui::EntityContext& c) {
                                v.date_menu_open = false;
                                c.notify();
                            });
                        }),
            ui::OverlayAnchor{});
    toolbar.child(std::move(date));
    toolbar.child(icon_button(theme, "vc-export", "download", "Export activity").disabled());
    page.child(std::move(toolbar));

    // The table names are read from the shell at each drawing, so a renamed or removed table shows
    // correctly at the next one.
    page.child(render_activity_list(*this, theme, self, shell_tables(shell), now_ms()));

    auto root = Element::div()
                    .id("version-control-page")
                    .flex_col()
                    .grow()
                    .h_full()
                    .p(rems(1.5))
                    .child(std::move(page));
    // While a form is open, a layer over the whole page takes left presses. It closes both forms
    // and any open dropdown together, whereas a form's popover clears only its own flag. It is
    // added after the page content so that it lies over it.
    if (forms.filter_open || forms.sort_open)
        root.child(Element::div()
                       .id("vc-form-click-away")
                       .absolute()
                       .inset(px(0))
                       .on_mouse_down(ui::MouseButton::Left, [self](const ui::MouseDownEvent&,
                                                                    ui::EventContext&) {
                           (void)self.update([&](VersionControl& v, ui::EntityContext& c) {
                               v.forms.filter_open = v.forms.sort_open = false;
                               v.forms.open_dropdown.reset();
                               c.notify();
                           });
                       }));
    return root;
}

// Connects the search field and the calendar to the page, which needs a weak handle the
// constructor doesn't have. To be called once per page, because a second call would add another
// subscription to the search field.
void follow_version_inputs(const ui::Entity<VersionControl>& vc) {
    // The page owns both the subscription and the calendar, so strong handles in their callbacks
    // would form a cycle and keep the page alive.
    auto weak = vc.downgrade();
    vc.update([&](VersionControl& v, ui::EntityContext&) {
        auto weak_input = v.search.downgrade();
        v.subscriptions.push_back(
            v.search.subscribe<ui::TextInputEvent>([weak, weak_input](const ui::TextInputEvent& e) {
                if (e.kind != ui::TextInputEvent::Kind::Changed) return;
                auto in = weak_input.upgrade();
                if (!in) return;
                // The text is copied out first, so the read of the input has ended before the page
                // is updated, which may start a load.
                const std::string text = in.read([](const ui::TextInput& t) { return t.text(); });
                (void)weak.update([&](VersionControl& page, ui::EntityContext& cx) {
                    set_activity_search(page, weak, text);
                    cx.notify();
                });
            }));
        // The calendar reports its picks to the page's custom range.
        v.calendar = ui::make_entity<ui::Calendar>(
            std::nullopt,
            [weak](ui::CalendarDate day) {
                (void)weak.update([&](VersionControl& page, ui::EntityContext& cx) {
                    // A pick changes only pick_start and pick_end; the list waits for
                    // apply_custom_range.
                    pick_activity_day(page, day);
                    cx.notify();
                });
            },
            calendar_day(v.reference_utc_ms, v.workspace.time_zone),
            calendar_first_weekday(v.workspace.week_start));
    });
}

}  // namespace zevadev::app
