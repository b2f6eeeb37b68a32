#pragma once

// What the view tools' modals share: their option checkbox, the preview kept with the request it
// was made for, the background preview-or-change step, and the end of a change that succeeded
// (its own modal closed by handle, the table reloaded, undo read again).

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "shell/table/store_access.hpp"
#include "zevadev/ui/app.hpp"

#include "zevadev/ui/element.hpp"
#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::ui {
class App;
}

namespace zevadev::app {

class Shell;

// A preview with the request it was made for: an action runs only on the request previewed, and
// a late preview of an older form never enables it.
template <class Request, class Preview>
struct ToolPreview {
    enum class Kind : std::uint8_t { None, Failed, Ready } kind = Kind::None;
    std::string message;  // Failed
    Preview preview;      // Ready
    Request request;      // what the Ready preview was made for
};

// Where a tool modal's change goes: the workspace's store access, the table and field, the
// shell to reload and the modal's own handle.
struct ToolOpening {
    WorkspaceStoreAccess access;
    std::string table_id, field_id, title;
    ui::WeakEntity<Shell> shell;
    ui::ModalHandle modal;
};

// A ticked or clear box with its label; the caller adds the click.
ui::Element tool_checkbox(std::string id, std::string label, bool on);

// Whether `window` is still one of the app's windows.
bool window_still_open(ui::App& app, const ui::Window* window);

// Closes `modal` (only that one, wherever it is in the stack), then reloads the shell's active
// table and its undo state.
void finish_tool_change(ui::App& app, ui::Window& window, ui::ModalHandle modal,
                        const ui::WeakEntity<Shell>& shell);

// Runs a tool modal's Preview (the form's request as it is) or, with `apply`, its action (under
// the previewed request) in the background; one step at a time. The modal keeps `busy_`,
// `preview_` (a ToolPreview), `opening_` (a ToolOpening) and `current_request()`. A preview lands
// in `preview_` with its request; a failed action shows its sentence there; a done action closes
// the modal by its handle and reloads the table.
template <class Modal, class PreviewFn, class ApplyFn>
void start_tool_step(const ui::WeakEntity<Modal>& self, bool apply, ui::Window& window,
                     PreviewFn run_preview, ApplyFn run_apply) {
    using Slot = decltype(Modal::preview_);
    using Request = decltype(Slot::request);
    std::optional<Request> request;
    std::shared_ptr<ToolOpening> opening;
    (void)self.update([&](Modal& m, ui::EntityContext& cx) {
        if (m.busy_) return;
        request = apply ? m.preview_.request : m.current_request();
        opening = m.opening_;
        m.busy_ = true;
        cx.notify();
    });
    if (!request) return;
    ui::App* app = &window.app();
    ui::Window* origin = &window;
    if (!apply) {
        app->executors()
            .spawn([opening, request = *request,
                    run_preview] { return run_preview(opening->access, opening->table_id, request); },
                   [self, request = *request](auto result) {
                       (void)self.update([&](Modal& m, ui::EntityContext& cx) {
                           m.busy_ = false;
                           if (result) {
                               m.preview_ = {Slot::Kind::Ready, {}, std::move(*result), request};
                           } else {
                               m.preview_ = {Slot::Kind::Failed, std::move(result.error()), {}, {}};
                           }
                           cx.notify();
                       });
                   })
            .detach();
        return;
    }
    app->executors()
        .spawn([opening, request = *request,
                run_apply] { return run_apply(opening->access, opening->table_id, request); },
               [self, opening, app, origin](std::expected<void, std::string> result) {
                   if (!window_still_open(*app, origin)) return;
                   if (!result) {
                       (void)self.update([&](Modal& m, ui::EntityContext& cx) {
                           m.busy_ = false;
                           m.preview_ = {Slot::Kind::Failed, std::move(result.error()), {}, {}};
                           cx.notify();
                       });
                       return;
                   }
                   finish_tool_change(*app, *origin, opening->modal, opening->shell);
               })
        .detach();
}

}  // namespace zevadev::app
