// Renaming a table in place in the sidebar's table list.
#include <algorithm>

#include "shell/shell.hpp"
#include "shell/sidebar/table_menu.hpp"
#include "shell/table/columns/field_change.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/ui/app.hpp"

namespace zevadev::app {

// Opens an input with the current name selected, so typing replaces it. A rename already open is
// replaced without being committed, because assigning `renaming_table` drops its input handle and
// subscription.
void Shell::begin_table_rename(const std::string& table_id, ui::App& app) {
    if (!open_workspace) return;
    const auto& list = open_workspace->tables;
    auto it =
        std::find_if(list.begin(), list.end(), [&](const auto& t) { return t.id == table_id; });
    if (it == list.end()) return;
    ui::TextInput::Options options;
    options.id = "table-rename-input";
    options.placeholder = "Table name";
    auto input = ui::make_entity<ui::TextInput>(options);
    input.update([&](ui::TextInput& t, ui::EntityContext& cx) {
        t.set_text(it->name, true, cx);
        t.select_all();
    });
    RenamingTable r{table_id, input, {}};
    // The subscription is stored with the rename and so ends with it. `self` is a weak handle, so
    // the input does not keep the shell alive.
    r.subscriptions.push_back(
        input.subscribe<ui::TextInputEvent>([self = self, &app](const ui::TextInputEvent& e) {
            if (e.kind != ui::TextInputEvent::Kind::Enter) return;
            (void)self.update([&](Shell& s, ui::EntityContext& cx) {
                s.commit_table_rename(app);
                cx.notify();
            });
        }));
    pending_focus = input.read([](const ui::TextInput& t) { return t.focus_handle(); });
    renaming_table = std::move(r);
}

void Shell::commit_table_rename(ui::App& app) {
    if (!renaming_table || !open_workspace) return;
    // The id and the text are copied out first, because the reset below destroys the object they
    // are read from.
    const std::string id = renaming_table->table_id;
    const std::string name(model::trim_white_space(
        renaming_table->input.read([](const ui::TextInput& t) { return t.text(); })));
    renaming_table.reset();
    pending_focus = focus_handle;
    // A blank or unchanged name ends the rename without writing anything.
    const auto& list = open_workspace->tables;
    const auto it =
        std::find_if(list.begin(), list.end(), [&](const auto& t) { return t.id == id; });
    // The comparison uses the trimmed text, so "  Leads " typed over "Leads" writes nothing. The
    // input is already closed and the focus returned by this point, so every outcome leaves the
    // rename ended.
    if (name.empty() || (it != list.end() && it->name == name)) return;
    const auto writer = open_workspace->workspace.writer;
    app.executors()
        .spawn(
            [access = shell_store_access(*this), id, name] {
                // Runs from captured copies only, since the shell may change while the store
                // works.
                return run_table_rename_job(access, id, name);
            },
            [self = self, writer,
             &app](std::expected<std::vector<storage::TableListEntry>, std::string> result) {
                (void)self.update([&](Shell& s, ui::EntityContext& cx) {
                    // An answer for a workspace that was closed or replaced since the start is
                    // dropped, whether it is a list or an error.
                    if (!s.open_workspace || s.open_workspace->workspace.writer != writer) return;
                    if (result) {
                        s.apply_table_list(std::move(*result), app);
                    } else {
                        s.action_error = "Couldn't rename the table: " + result.error();
                    }
                    cx.notify();
                });
            })
        .detach();
}

}  // namespace zevadev::app
