/*
 * Runs update checks on a detached thread and brings their statuses back to the shell on the UI
 * thread. A status goes through one sink, which converts it on the updater thread and posts the
 * result; the posted work stores it in the shell and notifies. Requests travel the other way: an
 * observer takes a flag from the shell and passes it to the request channel, which the thread
 * shares and the shell's release closes.
 */
#include "shell/background/update_checker.hpp"

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include "help_actions.hpp"
#include "shell/background/thread_name.hpp"
#include "shell/background/ui_post.hpp"
#include "shell/shell.hpp"
#include "zevadev/desktop_runtime/net/http.hpp"
#include "zevadev/desktop_runtime/telemetry/log.hpp"
#include "zevadev/desktop_runtime/update/updater.hpp"

namespace zevadev::app {

namespace update = desktop_runtime::update;

// The branch is chosen at compile time by the alternative held. The last one takes whatever is not
// named above, so a new alternative with a message would show as Unavailable, and one without a
// message would not compile.
UpdateStatus shell_update_status(const update::UpdateStatus& status) {
    UpdateStatus out;
    std::visit(
        [&](const auto& s) {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, update::UpToDate>) {
                out.kind = UpdateStatus::UpToDate;
            } else if constexpr (std::is_same_v<S, update::CheckFailed>) {
                out.kind = UpdateStatus::CheckFailed;
                out.text = s.message;
            } else if constexpr (std::is_same_v<S, update::Downloading>) {
                out.kind = UpdateStatus::Downloading;
                // Clamped before narrowing: a percent of 300 would otherwise wrap to 44 in eight
                // bits, and -1 to 255.
                out.percent = static_cast<std::uint8_t>(std::clamp(s.percent, 0, 100));
                out.version = s.version;
            } else if constexpr (std::is_same_v<S, update::Staged>) {
                out.kind = UpdateStatus::Ready;
                out.version = s.version;
            } else if constexpr (std::is_same_v<S, update::StageFailed>) {
                out.kind = UpdateStatus::UpdateFailed;
                out.text = s.message;
            } else {
                out.kind = UpdateStatus::Unavailable;
                out.text = s.message;
            }
        },
        status);
    return out;
}

UpdateCheck running_program_update_check() {
    return [](const update::ProgressSink& progress) {
        // One client per check: a network change between checks leaves no stale connection.
        auto client = desktop_runtime::net::make_curl_client();
        return update::check_running_program(*client, kAppVersion, progress);
    };
}

std::shared_ptr<update::UpdateRequests> start_update_checker(const ui::Entity<Shell>& shell,
                                                             const std::shared_ptr<UiPost>& ui_post,
                                                             UpdateCheck check) {
    auto requests = std::make_shared<update::UpdateRequests>();
    const ui::WeakEntity<Shell> weak = shell.downgrade();
    // The sink runs on the updater thread; false ends the thread.
    auto sink = [weak, ui_post](const update::UpdateStatus& status) {
        if (weak.released()) return false;
        // The shell can still go away between the post and its run, so the work holds a weak
        // handle and ignores an update that finds nothing.
        return ui_post->post([weak, shown = shell_update_status(status)](ui::App&) {
            (void)weak.update([&](Shell& s, ui::EntityContext& ecx) {
                s.update_status = shown;
                ecx.notify();
            });
        });
    };
    update::UpdaterContext context{
        .check = [check, sink] { return check(sink); },
        .sink = sink,
    };
    try {
        // The thread is detached, so it keeps its own reference to the channel and owns its
        // context; it uses nothing that lives on this stack.
        std::thread([requests, context = std::move(context)] {
            name_this_thread("zevadev-updater");
            update::run_updater(*requests, context);
        }).detach();
    } catch (const std::system_error& e) {
        desktop_runtime::telemetry::append_log_line(std::string("update checker not started: ") +
                                                    e.what());
        return nullptr;
    }
    // A request from the user reaches the thread through the shell's flag.
    shell
        .observe([weak, requests] {
            (void)weak.update([&](Shell& s, ui::EntityContext&) {
                if (!s.update_check_requested) return;
                // Cleared before the request is passed on: the observer also runs for the
                // notifications the sink causes, and a flag left up would ask for another check
                // each time.
                s.update_check_requested = false;
                requests->request_check();
            });
        })
        .detach();
    shell.on_release([requests] { requests->close(); }).detach();
    return requests;
}

}  // namespace zevadev::app
