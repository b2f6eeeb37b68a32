/*
 * Loads the active table's commits in the background and draws them as a side rail grouped by
 * local day. load_table_history marks shell.history as loading and later fills in its entries or
 * its error; render_history_panel reads that same state and starts a load itself only from the
 * retry button. The table id in the state tells whether it belongs to the table on screen, and its
 * generation number tells whether an arriving answer is still the latest one asked for.
 */
#include "shell/history_panel.hpp"

#include <array>

#include "shell/shell.hpp"
#include "shell/shell_widgets.hpp"
#include "shell/update_shell.hpp"
#include "zevadev/desktop_runtime/command/command_frame.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {
namespace {

using ui::Element;
using ui::px;
using ui::rems;

// More changes than a rail can usefully show are left to the version-control surface.
constexpr std::size_t kHistoryLimit = 500;

// Rounds down to whole seconds before converting, because integer division rounds towards zero:
// -1500 ms gives -1, and the negative remainder takes it to -2. Times from the epoch on need no
// correction.
std::tm local_tm(std::int64_t utc_ms) {
    const std::time_t t = static_cast<std::time_t>(utc_ms / 1000 - (utc_ms % 1000 < 0 ? 1 : 0));
    std::tm out{};
    localtime_r(&t, &out);
    return out;
}

// Days since the epoch of a local calendar date, for comparing two dates.
long day_number(const std::tm& t) {
    // Reads the local calendar date as if it were UTC, so neighbouring dates differ by exactly 1
    // even when a clock change makes the local day 23 or 25 hours long. Fixing the time at noon
    // drops the hour of the commit: 2 January 1970 gives 129600 / 86400 = 1 at any time of day.
    std::tm copy = t;
    copy.tm_hour = 12;
    copy.tm_min = copy.tm_sec = 0;
    copy.tm_isdst = -1;
    return static_cast<long>(timegm(&copy) / 86400);
}

}  // namespace

// The names returned are string literals, so the view stays valid after the call. Removing a table
// and removing a field share one icon, and the rail also tints those two kinds red.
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
        case K::reverted_to_version:
            return "undo-2";
        // A kind without a case of its own, including one added later, is shown as a plain edit.
        default:
            return "pencil";
    }
}

std::string history_day_label(std::int64_t utc_ms, std::int64_t now_utc_ms) {
    const std::tm when = local_tm(utc_ms);
    // Compares calendar dates rather than elapsed hours: a commit from 23:59 is "Yesterday" two
    // minutes later. A date ahead of now gives a negative number and falls through to the written
    // date.
    const long days = day_number(local_tm(now_utc_ms)) - day_number(when);
    if (days == 0) return "Today";
    if (days == 1) return "Yesterday";
    std::array<char, 32> buffer{};
    const std::size_t n = std::strftime(buffer.data(), buffer.size(), "%b %d", &when);
    // In "Sep 05" the second character from the end is the zero, so the text becomes "Sep 5"; in
    // "Sep 10" it is a 1 and stays. strftime returns 0 if the text does not fit, and the length
    // test then keeps the index in range.
    std::string text(buffer.data(), n);
    // "%b %-d" is not portable: drop the day's leading zero by hand.
    if (text.size() > 4 && text[text.size() - 2] == '0') text.erase(text.size() - 2, 1);
    return text;
}

void load_table_history(Shell& shell, ui::App& app) {
    // A closed panel loads nothing, so the open flag must be set before this is called.
    if (!shell.history_panel_open || !shell.open_workspace) return;
    const auto* active = shell.active_table_entry();
    if (!active) return;
    auto& h = shell.history;
    if (h.table_id != active->id) {
        // Another table's rows and error are dropped at once, but the generation carries over.
        // Starting it again from zero could let a late answer for the earlier table match a new
        // load's number.
        h = TableHistory{active->id, {}, false, std::nullopt, h.generation};
    }
    // Makes the answer of any load still running stale. Two quick calls take, say, 4 and 5, and
    // only the answer carrying 5 is accepted.
    const std::uint64_t generation = ++h.generation;
    // Entries and error are left alone, so a reload keeps showing what was there until its answer
    // arrives.
    h.loading = true;
    auto workspace = shell.open_workspace->workspace;
    // Kept as the workspace's identity, to notice on return that another one has been opened.
    const auto writer = workspace.writer;
    app.executors()
        .spawn(
            [workspace, access = shell.access, table_id = active->id]() mutable {
                // Runs on the background task with its own copies of the workspace, access and
                // table id, so it does not read the shell. The store is reached under the Read
                // capability.
                auto read = desktop_runtime::run_command(
                    workspace, *access, desktop_runtime::WorkspaceCapability::Read,
                    [&](const storage::StoreHandle& store) {
                        return storage::list_table_history(store, table_id, kHistoryLimit);
                    });
                // A failure is turned into its display text here, since the panel keeps and shows
                // the error as a string.
                return read ? std::expected<std::vector<storage::TableHistoryEntry>, std::string>(
                                  std::move(*read))
                            : std::unexpected(read.error().display());
            },
            [self = shell.self, writer, generation](
                std::expected<std::vector<storage::TableHistoryEntry>, std::string> result) {
                (void)self.update([&](Shell& s, ui::EntityContext& cx) {
                    // A stale answer leaves before it clears the loading flag, because that flag
                    // may now belong to a newer load.
                    if (!s.open_workspace || s.open_workspace->workspace.writer != writer ||
                        s.history.generation != generation)
                        return;
                    s.history.loading = false;
                    if (result) {
                        s.history.entries = std::move(*result);
                        s.history.error.reset();
                    } else {
                        // Rows already shown stay under the notice.
                        s.history.error = result.error();
                    }
                    cx.notify();
                });
            })
        .detach();
}

// Builds the rail from the current state on each draw: header, error notice if there is one, then
// the scrolling list. Off the table surface or with the panel closed it gives an empty element.
Element render_history_panel(Shell& shell, ui::ViewContext<Shell>& cx) {
    if (shell.active_surface != kTableSurface || !shell.history_panel_open) return Element::div();
    const ui::Theme& theme = cx.app().theme();
    auto self = cx.weak();
    const auto* active = shell.active_table_entry();
    const auto& h = shell.history;
    // The stored history may still be that of the table shown before. Its rows and error are then
    // held back and the rail reads as loading.
    const bool mine = active && h.table_id == active->id;
    const bool loading = !mine || h.loading;
    // The zero minimum width lets the title column shrink, so a long table name is cut short
    // instead of pushing the buttons out.
    auto title = Element::div().flex_col().grow().min_w(px(0)).child(
        Element::text("Table history").font_weight(500).text_size(rems(0.875)));
    if (active)
        title.child(Element::text(active->name).text_color(theme.color("muted_text")).truncate());
    // Filtering and sorting the rail come with the version-control surface's forms.
    auto header =
        Element::div()
            .flex_row()
            .items_center()
            .gap(px(4))
            .p(px(10))
            .child(std::move(title))
            .child(
                icon_button(theme, "history-filter", "filter", "Filter table history").disabled())
            .child(icon_button(theme, "history-sort", "arrow-up-down", "Sort table history")
                       .disabled())
            .child(icon_button(theme, "history-close", "x", "Close table history")
                       .on_click(on_shell_click(
                           self, [](Shell& s, ui::Window&) { s.history_panel_open = false; })));
    auto rail = Element::div()
                    .id("history-rail")
                    .flex_col()
                    .w(px(320))
                    .flex_none()
                    .h_full()
                    .border(1, theme.color("border"))
                    .child(std::move(header));
    if (mine && h.error)
        rail.child(Element::div()
                       .id("history-error")
                       .flex_col()
                       .gap(px(4))
                       .m(px(10))
                       .p(px(10))
                       .rounded(px(6))
                       .border(1, theme.color("border"))
                       .child(Element::div()
                                  .flex_row()
                                  .items_center()
                                  .gap(px(6))
                                  .child(Element::icon("cloud-off").size(px(20)))
                                  .child(Element::text("Couldn't load history").font_weight(500)))
                       .child(Element::text(*h.error).text_color(theme.color("muted_text")))
                       .child(small_text_button(theme, "history-retry", "Try again")
                                  .on_click([self](const ui::ClickEvent&, ui::EventContext& ecx) {
                                      // The click handler holds the shell weakly, so the button
                                      // does not keep it alive.
                                      update_shell_weak(
                                          self, ecx.window(),
                                          [](Shell& s, ui::Window& w, ui::EntityContext& c) {
                                              // The load itself notifies only when its answer
                                              // arrives; the notify after it is what makes the
                                              // loading line appear straight away.
                                              load_table_history(s, w.app());
                                              c.notify();
                                          });
                                  })));
    // Growing with a zero minimum height confines the list to the space below the header, so that
    // its rows scroll inside it.
    auto list = Element::div()
                    .id("history-list")
                    .flex_col()
                    .grow()
                    .min_h(px(0))
                    .overflow_y_scroll()
                    .p(px(10))
                    .gap(px(4));
    // Read once before the loop, so all rows are labelled against the same moment even if midnight
    // passes while drawing.
    const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    if (mine) {
        // Starts out empty, so the first row gets a header whatever its label.
        std::optional<std::string> last_label;
        for (std::size_t i = 0; i < h.entries.size(); ++i) {
            const auto& e = h.entries[i];
            auto label = history_day_label(e.created_at_utc_ms, now_ms);
            // A header is drawn where the label changes: Today, Today, Yesterday puts one above
            // rows 0 and 2. This relies on entries of one day standing together; a day split in
            // two would get two headers. Each header takes the index of the row below it, which
            // keeps the ids distinct.
            if (label != last_label)
                list.child(Element::text(label)
                               .id(ui::ElementId("day-header", static_cast<std::int64_t>(i)))
                               .text_size(rems(0.75))
                               .font_weight(500)
                               .text_color(theme.color("muted_text")));
            // Moved only after the header has used the label.
            last_label = std::move(label);
            const auto n = static_cast<std::int64_t>(i);
            const bool red = e.kind == storage::CommitKind::table_deleted ||
                             e.kind == storage::CommitKind::field_deleted;
            auto icon = Element::icon(std::string(history_icon(e.kind))).size(px(16));
            if (red) icon.text_color(ui::rgb(0xdc, 0x26, 0x26));
            list.child(Element::div()
                           .id(ui::ElementId("history-row", n))
                           .flex_row()
                           .items_center()
                           .gap(px(8))
                           .py(px(4))
                           .child(std::move(icon))
                           .child(Element::text(e.message)
                                      .id(ui::ElementId("history-title", n))
                                      .grow()
                                      .truncate())
                           .child(Element::text(e.short_id)
                                      .id(ui::ElementId("history-ref", n))
                                      .tooltip("Copy commit id")
                                      .text_size(rems(0.75))
                                      .text_color(theme.color("muted_text"))
                                      .cursor(ui::CursorStyle::Pointer)
                                      .on_click([id = e.commit_id](const ui::ClickEvent&,
                                                                   ui::EventContext& ecx) {
                                          // Copies the full commit id, not the short one shown.
                                          // The handler owns its copy, since the entries can be
                                          // replaced by a later load.
                                          ecx.window().app().platform().write_clipboard(id);
                                      })));
        }
    }
    if (mine && h.entries.empty() && !loading)
        list.child(Element::text("No commits for this table yet. Edits, imports, and enrichments "
                                 "on this table will appear here.")
                       .id("history-empty")
                       .text_color(theme.color("muted_text")));
    // Comes after the rows, so during a reload it appears beneath those already listed.
    if (loading) list.child(Element::text("Loading\u2026").text_color(theme.color("muted_text")));
    rail.child(std::move(list));
    return rail;
}

}  // namespace zevadev::app
