#include "shell/background/quit_hook.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <thread>
#include <utility>

#include "shell/account/account_release.hpp"
#include "shell/background/thread_name.hpp"
#include "shell/shell.hpp"

namespace zevadev::app {

std::vector<std::unique_lock<std::mutex>> lock_handles_until(
    const std::vector<QuitLock>& locks, std::chrono::steady_clock::time_point deadline) {
    std::vector<std::unique_lock<std::mutex>> taken;
    std::vector<std::mutex*> seen;
    for (const auto& item : locks) {
        if (!item.mutex) continue;
        if (std::find(seen.begin(), seen.end(), item.mutex) != seen.end()) continue;
        seen.push_back(item.mutex);
        std::unique_lock lock(*item.mutex, std::try_to_lock);
        while (!lock.owns_lock() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            (void)lock.try_lock();
        }
        if (lock.owns_lock()) taken.push_back(std::move(lock));
    }
    return taken;
}

std::vector<std::unique_lock<std::mutex>> run_quit_routine(QuitItems items,
                                                           std::chrono::milliseconds budget) {
    const auto deadline = std::chrono::steady_clock::now() + budget;
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    try {
        std::thread([done, work = std::move(items.work)] {
            name_this_thread("zevadev-quit");
            for (const auto& step : work)
                if (step) step();
            std::fflush(stdout);
            done->set_value();
        }).detach();
        // The thread is never joined: whatever it still does at the deadline ends with the
        // process.
        finished.wait_until(deadline);
    } catch (const std::system_error&) {
        // No quit thread: nothing is wound down, the handles are still locked in time.
    }
    return lock_handles_until(items.locks, deadline);
}

QuitItems collect_quit_items(Shell& shell) {
    QuitItems items;
    if (shell.cloud_context)
        items.work.push_back(
            [context = shell.cloud_context] { (void)release_account_access(*context); });
    if (shell.open_workspace) {
        const auto& w = shell.open_workspace->workspace;
        if (w.writer) items.locks.push_back({&w.writer->mutex, w.writer});
        if (w.reader) items.locks.push_back({&w.reader->mutex, w.reader});
    }
    return items;
}

std::future<void> shell_quit_hook(const ui::WeakEntity<Shell>& shell) {
    (void)shell.update([](Shell& s, ui::EntityContext&) {
        auto held = run_quit_routine(collect_quit_items(s));
        // The locks stay taken: the process ends while holding them.
        _exit(0);
    });
    std::promise<void> ready;
    ready.set_value();
    return ready.get_future();
}

}  // namespace zevadev::app
