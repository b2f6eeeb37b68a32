/*
 * Turns clicks on history rows into shell state and background reads. Expanding a row or opening
 * its menu starts the undo check for that table and commit, and the action bar is built only once
 * `find_undo_blocker` has the answer. Opening a version brings its table forward, reads the
 * version on the executor and stores a `VersionPreview`, with `version_request_generation`
 * deciding whether an answer may still land. Commit ids kept in `shell.history` tell which rows
 * are expanded, which is highlighted and whose menu is open.
 */
#include "shell/history/history_actions.hpp"

#include <chrono>

#include "shell/history/history_rows.hpp"
#include "shell/history/history_panel.hpp"
#include "shell/shell.hpp"
#include "shell/ui/shell_widgets.hpp"
#include "shell/table/grid_columns.hpp"
#include "shell/table/undo/table_revert.hpp"
#include "shell/table/undo/undo_state.hpp"
#include "shell/update_shell.hpp"
#include "shell/table/version_actions.hpp"
#include "zevadev/desktop_runtime/command/command_frame.hpp"
#include "zevadev/desktop_runtime/command/version_commands.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/menu.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {
namespace {

namespace rt = desktop_runtime;
namespace json = platform::json;
using ui::Element;
using ui::px;
using ui::rems;

// Wall-clock time, not a steady clock, because the history's day headers depend on calendar time.
std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Null gives an empty text, so it looks the same as an empty string. A string is shown without
// quotes and anything else as compact JSON: the string "7" and the number 7 both read 7.
std::string cell_text(const json::Value& v) {
    if (v.is_null()) return {};
    if (v.is_string()) return v.as_string();
    return json::to_compact(v);
}

// The version as the preview draws it: the version's own fields and rows.
std::expected<VersionPreview, std::string> build_preview(const storage::TableVersion& version,
                                                         std::string table_id,
                                                         std::string commit_id, std::string label) {
    // No path in here fails; the expected type lets the background read return this result as its
    // own.
    VersionPreview v;
    v.table_id = std::move(table_id);
    v.commit_id = std::move(commit_id);
    v.label = std::move(label);
    // Names, icons and widths grow together, one entry for a field, so the same index means the
    // same column in all three and in each row below.
    for (const auto& f : version.fields) {
        v.column_names.push_back(f.label);
        v.icons.emplace_back(field_type_icon(f.label, f.field_type));
        v.column_widths.push_back(180);
    }
    // Rows follow the order of `record_ids`; `records` is only looked up. An id without a record
    // is skipped, so there can be fewer rows than ids.
    for (const auto& id : version.record_ids) {
        auto record = version.records.find(id);
        if (record == version.records.end()) continue;
        // Starts with one empty text for each field, so a row is as wide as the header even when
        // the record lacks values. With fields a, b, c and the single cell c = 5 the row becomes
        // "", "", "5". A cell whose field is not in this version matches no column and is dropped.
        std::vector<std::string> row(version.fields.size());
        for (const auto& [field_id, value] : record->second.cells)
            for (std::size_t i = 0; i < version.fields.size(); ++i)
                if (version.fields[i].id == field_id) row[i] = cell_text(value);
        v.rows.push_back(std::move(row));
    }
    return v;
}

Element action_menu(Shell& shell, ui::ViewContext<Shell>& cx, std::int64_t i,
                    const std::string& table_id, const std::string& commit_id,
                    const std::string& short_id) {
    const ui::Theme& theme = cx.app().theme();
    auto panel = Element::div()
                     .flex_col()
                     .w(px(224))
                     .p(px(6))
                     .rounded(px(8))
                     .bg(theme.color("popover"))
                     .border(1, theme.color("border"));
    // The table id given here is always present, so an empty result can only mean that the undo
    // check has not answered yet.
    auto bar = history_action_bar(theme, shell, cx.weak(), i, table_id, commit_id, short_id, true);
    // The actions show once the undo check has answered, so Undo is never offered wrongly.
    if (!bar) {
        panel.child(Element::text("Loading\u2026").p(px(6)).text_color(theme.color("muted_text")));
        return panel;
    }
    panel.child(std::move(*bar));
    return panel;
}

}  // namespace

std::optional<Element> history_action_bar(const ui::Theme& theme, const Shell& shell,
                                          const ui::WeakEntity<Shell>& self, std::int64_t i,
                                          const std::optional<std::string>& table_id,
                                          const std::string& commit_id, const std::string& short_id,
                                          bool in_menu) {
    if (!table_id) return std::nullopt;
    // The answer has three states: a null pointer while none is stored, a pointer to an empty
    // optional when nothing speaks against the undo, and a pointer to a text that holds the reason
    // against it. The first test below is on the pointer, the second on the optional.
    const auto* answer = find_undo_blocker(shell, *table_id, commit_id);
    if (!answer) return std::nullopt;
    auto bar = Element::div().id(ui::ElementId("history-actions", i)).flex_col().gap(rems(0.5));
    if (*answer)
        bar.child(Element::div()
                      .id(ui::ElementId("history-undo-reason", i))
                      .flex_row()
                      .items(ui::Align::Start)
                      .gap(rems(0.375))
                      .text_size(rems(0.75))
                      .text_color(theme.color("muted_text"))
                      .child(Element::icon("info").size(px(14)).flex_none())
                      .child(Element::text(**answer)));
    // One context serves all four buttons; the kind passed beside it sets Undo and Restore apart,
    // while Fork and Open share `Other`.
    const HistoryRowContext row{
        *table_id, commit_id, short_id, self, in_menu, shell.revert_in_flight, answer};
    using K = HistoryActionKind;
    auto buttons = Element::div().gap(rems(0.375));
    if (in_menu)
        buttons.flex_col();
    else
        buttons.flex_row().flex_wrap().items_center();
    buttons
        .child(history_action_button(theme, "history-undo", "undo-2", "Undo this change", K::Undo,
                                     row))
        .child(history_action_button(theme, "history-restore", "rotate-ccw", "Restore", K::Restore,
                                     row))
        .child(history_action_button(theme, "history-fork", "git-fork", "Fork", K::Other, row))
        .child(history_action_button(theme, "history-open-version", "eye", "Open at this version",
                                     K::Other, row));
    bar.child(std::move(buttons));
    return bar;
}

void request_commit_detail(Shell& shell, const std::string& table_id, const std::string& commit_id,
                           ui::App& app) {
    auto& h = shell.history;
    // `erase` returns 1 when the row was open, so this one call both tests and closes it, and
    // closing asks for no undo check.
    if (h.expanded.erase(commit_id) > 0) return;
    h.expanded.insert(commit_id);
    // A commit of a table other than the rail's still expands, but no undo check is started for
    // it. The same holds while the rail has no table, since an empty optional equals no id.
    if (h.table_id == table_id) check_undo_blocker(shell, table_id, commit_id, app.executors());
}

void scroll_history_to_commit(Shell& shell, const std::string& commit_id, ui::Window& window) {
    auto& h = shell.history;
    h.highlighted = commit_id;
    // Day headers are list rows too, but only under the time sort. A commit that comes after two
    // headers is then two rows further down than its place among the entries.
    const bool grouped = h.query.sort.field == storage::CommitSortField::time;
    const auto row = commit_row_index(h.entries, commit_id, grouped, now_ms());
    if (row) scroll_list_to_row(window, ui::ElementId("history-list"), h.scroll, *row);
}

void open_history_version(const ui::WeakEntity<Shell>& shell, ui::Window& window,
                          std::string table_id, std::string commit_id, std::string label) {
    update_shell_weak(shell, window, [&](Shell& s, ui::Window& w, ui::EntityContext& cx) {
        if (!s.open_workspace) return;
        // The version is shown beside its history, in its own table.
        s.history_panel_open = true;
        const auto& tables = s.open_workspace->tables;
        const auto* active = s.active_table_entry();
        // From another surface (the version-control page) the table is brought forward too,
        // or the version would be read where it cannot be seen.
        if (!active || active->id != table_id || s.active_surface != kTableSurface)
            for (std::size_t i = 0; i < tables.size(); ++i)
                if (tables[i].id == table_id) {
                    s.select_table(i, w.app());
                    break;
                }
        cx.notify();
        // Reads finish in any order; only the newest request's answer is shown.
        const std::uint64_t request = ++s.version_request_generation;
        // The background read works on its own copy of the workspace handle. The writer is kept
        // apart to recognise, when the answer comes, whether the same workspace is still open.
        auto workspace = s.open_workspace->workspace;
        const auto writer = workspace.writer;
        w.app()
            .executors()
            .spawn(
                [workspace, access = s.access, table_id, commit_id,
                 label]() mutable -> std::expected<VersionPreview, std::string> {
                    // The restore check is used here for reading: its restore point carries the
                    // table as it was after the commit, and nothing is restored.
                    auto read = rt::run_command(workspace, *access, rt::WorkspaceCapability::Read,
                                                [&](const storage::StoreHandle& store) {
                                                    return storage::check_table_restore(
                                                        store, table_id, commit_id);
                                                });
                    // There are two layers of failure: the command itself can fail, or it can
                    // succeed and hold a refusal text. Both end up as the same kind of error for
                    // the banner, except for the one refusal handled below.
                    if (!read) return std::unexpected(read.error().view_text());
                    if (const auto* refused = std::get_if<std::string>(&*read)) {
                        if (*refused != storage::version_sentences::kAlreadyCurrent)
                            return std::unexpected(*refused);
                        // The newest change: the version right after it is the table as it is.
                        auto live =
                            rt::run_command(workspace, *access, rt::WorkspaceCapability::Read,
                                            [&](const storage::StoreHandle& store) {
                                                return storage::load_table_version(store, table_id);
                                            });
                        if (!live) return std::unexpected(live.error().view_text());
                        return build_preview(*live, table_id, commit_id, label);
                    }
                    // Each refusal has returned by now, so the restore point is expected here;
                    // `std::get` would throw on any other alternative.
                    return build_preview(std::get<storage::TableRestorePoint>(*read).version,
                                         table_id, commit_id, label);
                },
                [self = s.self, writer, request](std::expected<VersionPreview, std::string> result) {
                    (void)self.update([&](Shell& sh, ui::EntityContext& c) {
                        // Drops the answer when the workspace was closed or replaced during the
                        // read, or when a newer request was made. With requests 4 and 5 running
                        // the counter stands at 5, so the answer to 4 is ignored even if it
                        // arrives last.
                        if (!sh.open_workspace || sh.open_workspace->workspace.writer != writer ||
                            sh.version_request_generation != request)
                            return;
                        if (result) {
                            sh.version_preview = std::move(*result);
                            // A good read also takes away the error text left by an earlier one.
                            sh.table_error.reset();
                        } else {
                            // A preview shown before stays under the error.
                            sh.table_error = result.error();
                        }
                        c.notify();
                    });
                })
            .detach();
    });
}

Element render_history_overflow(Shell& shell, ui::ViewContext<Shell>& cx, std::int64_t i,
                                const std::string& commit_id, const std::string& short_id) {
    const ui::Theme& theme = cx.app().theme();
    auto self = cx.weak();
    const auto& h = shell.history;
    // The click handler captures this state as drawn, so a click does the opposite of what the
    // user saw.
    const bool open = h.open_menu == commit_id;
    // Empty while the rail has no table; a click then does nothing, because the handler first
    // needs a rail table equal to this id.
    const std::string table_id = h.table_id.value_or("");
    auto button = icon_button(theme, "history-overflow", "ellipsis", "Actions for this change");
    button.id(ui::ElementId("history-overflow", i));
    button.on_click([self, open, commit_id, table_id](const ui::ClickEvent&,
                                                      ui::EventContext& ecx) {
        // Keeps the click from reaching the row under the button, which would toggle the row's
        // detail as well.
        ecx.stop_propagation();
        update_shell_weak(self, ecx.window(), [&](Shell& s, ui::Window& w, ui::EntityContext& c) {
            // A menu belongs to the rail's table; a row of another table opens nothing.
            if (!s.history.table_id || *s.history.table_id != table_id) return;
            if (open) {
                s.history.open_menu.reset();
            } else {
                s.history.open_menu = commit_id;
                // Asked on opening, because the menu shows only its loading text until this answer
                // is there.
                check_undo_blocker(s, table_id, commit_id, w.app().executors());
                // The popover is built with this same focus handle, so focus moves into the menu
                // as it opens.
                w.focus(s.history.menu_focus);
            }
            c.notify();
        });
    });
    if (open)
        button.overlay(ui::popover(ui::ElementId::prefixed("history-action-menu-", commit_id),
                                   action_menu(shell, cx, i, table_id, commit_id, short_id),
                                   shell.history.menu_focus,
                                   [self, commit_id] {
                                       (void)self.update([&](Shell& s, ui::EntityContext& c) {
                                           // Another row's menu may have been opened before this
                                           // popover is dismissed. `open_menu` then names that
                                           // other commit and must stay, so only this commit's own
                                           // entry is cleared.
                                           if (s.history.open_menu == commit_id)
                                               s.history.open_menu.reset();
                                           c.notify();
                                       });
                                   }),
                       history_overlay_anchor());
    return button;
}

}  // namespace zevadev::app
