#pragma once

// The new table dialog of "Import CSV" in the create-table menu: the user names the table, which
// is created in the open workspace, made the active table, and then the CSV import into it
// starts. The creation runs on the background executor; the dialog stays open with the message
// when it fails, and closing the dialog does not stop it (a late failure goes to the sidebar).
//
// Element ids: "new-table-modal", "new-table-modal-body", "create-table-name",
// "create-table-error", "create-table-cancel", "create-table-submit".

#include <optional>
#include <string>

#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/text_input.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {

class Shell;

// The error shown under a create dialog's input and whether a creation runs.
struct CreateStatus {
    std::optional<std::string> error;
    bool busy = false;
};

// Error cleared, busy set.
void mark_create_busy(CreateStatus& status);
// The message shown, busy cleared.
void set_create_error(CreateStatus& status, std::string message);

// The name input's text, trimmed of white space at both ends.
std::string trimmed_input_text(const ui::Entity<ui::TextInput>& input);

// Opens a create dialog `View(shell, input)` over a fresh name input on the window's modal layer
// and focuses the input: its edits redraw the dialog and Enter runs `View::submit(weak, window)`.
// The input's subscription lives as long as the input, which the dialog alone holds.
template <class View>
void open_create_dialog(const ui::WeakEntity<Shell>& shell, ui::Window& window,
                        ui::TextInput::Options options) {
    auto input = ui::make_entity<ui::TextInput>(std::move(options));
    auto view = ui::make_entity<View>(shell, input);
    auto weak = view.downgrade();
    view.update([&](View& v, ui::EntityContext&) { v.set_self(weak); });
    ui::Window* w = &window;
    input.template subscribe<ui::TextInputEvent>([weak, w](const ui::TextInputEvent& e) {
        if (e.kind == ui::TextInputEvent::Kind::Changed) {
            (void)weak.update([](View&, ui::EntityContext& cx) { cx.notify(); });
        } else if (e.kind == ui::TextInputEvent::Kind::Enter) {
            View::submit(weak, *w);
        }
    }).detach();
    const ui::ModalHandle modal = window.push_modal(view);
    view.update([&](View& v, ui::EntityContext&) { v.set_modal(modal); });
    window.focus(input.read([](const ui::TextInput& in) { return in.focus_handle(); }));
}

// Opens the dialog on the window's modal layer and focuses the name input.
void open_new_table_dialog(const ui::WeakEntity<Shell>& shell, ui::Window& window);

// Hands the new table to the CSV import; the import's own entry point when the build has one.
void start_csv_import(Shell& shell, const std::string& table_id, ui::Window& window);

}  // namespace zevadev::app
