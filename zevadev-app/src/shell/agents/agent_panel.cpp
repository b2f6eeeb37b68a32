// The agent panel at the window's right edge and its resize handle.
#include <algorithm>
#include <cmath>

#include "shell/shell.hpp"
#include "shell/update_shell.hpp"
#include "zevadev/platform/uuid.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {
namespace {

using ui::Element;
using ui::px;
using ui::rems;

}  // namespace

// Appends a tab under a fresh UUID and makes it the active one. The returned key is also the
// chat's key in `agent_drafts`.
std::string start_new_agent_chat(Shell& shell) {
    std::string key = platform::new_uuid_v4();
    shell.agent_tabs.push_back(AgentTabEntry{key});
    shell.active_agent_tab = key;
    return key;
}

Element render_agent_panel(Shell& shell, ui::ViewContext<Shell>& cx) {
    const ui::Theme& theme = cx.app().theme();
    const double window_w = cx.window().size().width;
    // The panel leaves 520 px to the rest of the window and is at most 640 wide, but the floor of
    // 360 wins in a small window. A window of 1000 gives 480, one of 1400 gives 640, and one of
    // 800 would give 280 and so gets 360.
    const double maximum = std::max(std::min(window_w - 520, 640.0), 360.0);
    // Clamped again at each render because the window may have shrunk since the drag. The stored
    // width is left alone: 600 is drawn as 480 in a window of 1000 and as 600 again once there is
    // room.
    const double width =
        std::max(std::min<double>(std::round(shell.agent_panel_width), maximum), 360.0);
    const bool no_workspace = !shell.open_workspace;
    // A waiting prompt becomes the draft of a new chat. It is reset here so that the next render
    // does not open another chat for it, and it is taken even when no workspace is open.
    if (shell.pending_agent_prompt) {
        std::string prompt = std::move(*shell.pending_agent_prompt);
        shell.pending_agent_prompt.reset();
        shell.agent_drafts[start_new_agent_chat(shell)] = std::move(prompt);
    }
    auto self = cx.weak();
    auto handle =
        Element::div()
            .id("agent-resize")
            .w(rems(0.25))
            .h_full()
            .cursor(ui::CursorStyle::ResizeColumn)
            .tooltip("Resize agent panel")
            .on_drag<ReorderDrag>([] {
                return std::pair<ReorderDrag, ui::AnyView>{ReorderDrag{"agent-resize", {}},
                                                           ui::AnyView{}};
            })
            .on_drag_move<ReorderDrag>(
                [self](const ReorderDrag& d, ui::Point p, ui::EventContext& ecx) {
                    // The drag type alone does not identify this handle, so moves that carry
                    // another list name are ignored.
                    if (d.list != "agent-resize") return;
                    update_shell_weak(
                        self, ecx.window(), [&](Shell& s, ui::Window& w, ui::EntityContext& c) {
                            const double W = w.size().width;
                            const double max = std::max(std::min(W - 520, 640.0), 360.0);
                            // The panel ends at the window's right edge, so its width is the
                            // distance from the pointer to that edge. In a window of 1200, a
                            // pointer at 800 gives 400, while one at 1000 gives 200, which is
                            // raised to 360.
                            const double dw = std::round(W - p.x);
                            s.agent_panel_width =
                                static_cast<float>(std::max(std::min(dw, max), 360.0));
                            c.notify();
                        });
                });
    auto panel = Element::div()
                     .id("agent-panel")
                     .flex_col()
                     .items_center()
                     .justify_center()
                     .gap(px(4))
                     .w(px(width))
                     .flex_none()
                     .h_full()
                     .text_size(rems(0.875))
                     .border(1, theme.color("border"));
    if (no_workspace) {
        panel.child(Element::text("No workspace open.").id("agent-empty").font_weight(600))
            .child(Element::text("Open one from the workspace menu in the status bar.")
                       .text_color(theme.color("muted_text")));
    } else {
        // Agent chats arrive with the agent panel's own views; until then the active chat
        // shows only its unsent text.
        const std::string* draft = nullptr;
        // Looked up with `find`, since indexing would add an empty draft during a render. The
        // pointer stays valid because nothing below changes the map.
        if (shell.active_agent_tab) {
            auto it = shell.agent_drafts.find(*shell.active_agent_tab);
            if (it != shell.agent_drafts.end()) draft = &it->second;
        }
        if (draft)
            panel.justify(ui::Justify::Start)
                .child(Element::text(*draft).id("agent-draft").w_full().p(px(12)));
        else
            panel.child(Element::text("No agent chats yet.").id("agent-panel-empty"));
        panel.child(Element::text("Agents aren't available in this version yet.")
                        .text_color(theme.color("muted_text")));
    }
    return Element::div()
        .flex_row()
        .flex_none()
        .h_full()
        .child(std::move(handle))
        .child(std::move(panel));
}

}  // namespace zevadev::app
