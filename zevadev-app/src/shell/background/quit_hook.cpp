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
#include "shell/edit/cell_writes.hpp"
#include "shell/edit/grid_editing.hpp"
#include "shell/shell.hpp"
#include "shell/table/edit_commit.hpp"
#include "shell/table/grid_view.hpp"
#include "zevadev/app/quit.hpp"
#include "zevadev/ui/app.hpp"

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

std::function<void()> pending_edit_write(Shell& shell) {
    if (!shell.grid) return {};
    std::function<void()> write;
    shell.grid->update([&](GridView& grid, ui::EntityContext&) {
        GridEditing& editing = grid.editing();
        if (!editing.editor_open() || !editing.inline_edit()) return;
        // Decided on a copy: the editor stays as it is for the last frames before the end.
        std::optional<InlineEdit> edit = editing.inline_edit();
        const std::string text = editing.editor_text().value_or(std::string());
        auto decision = take_inline_edit(edit, edit->editor_id, text, grid.fields());
        // Unchanged text, a select cell, or a write of this editor already running (it holds
        // the writer, whose lock the quit then waits for).
        if (decision.step != CommitStep::Write) return;
        desktop_runtime::WorkspaceConnection connection =
            desktop_runtime::LocalConnection{grid.workspace(), grid.access()};
        write = [connection = std::move(connection), decision = std::move(decision), text] {
            (void)write_cell_text(connection, decision.record_id, decision.field_id, text,
                                  decision.field_type);
        };
    });
    return write;
}

QuitItems collect_quit_items(Shell& shell) {
    QuitItems items;
    // The typed text is written before anything is wound down, within the same deadline.
    if (auto write = pending_edit_write(shell)) items.work.push_back(std::move(write));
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

std::function<void()> released_shell_shutdown(Shell& shell) {
    struct WeakLock {
        std::mutex* mutex;
        std::weak_ptr<const void> handle;
    };
    std::vector<WeakLock> handles;
    if (shell.open_workspace) {
        const auto& w = shell.open_workspace->workspace;
        if (w.writer) handles.push_back({&w.writer->mutex, w.writer});
        if (w.reader) handles.push_back({&w.reader->mutex, w.reader});
    }
    return [write = pending_edit_write(shell), handles = std::move(handles)] {
        QuitItems items;
        if (write) items.work.push_back(write);
        for (const auto& h : handles)
            if (auto alive = h.handle.lock()) items.locks.push_back({h.mutex, std::move(alive)});
        // Never released: the process ends while they are held.
        static auto* held = new std::vector<std::unique_lock<std::mutex>>();
        for (auto& lock : run_quit_routine(std::move(items))) held->push_back(std::move(lock));
    };
}

void install_shell_shutdown(const ui::Entity<Shell>& shell, ui::App& app) {
    const ui::WeakEntity<Shell> weak = shell.downgrade();
    app.on_quit([weak] { return shell_quit_hook(weak); });
    Shell* value = nullptr;
    shell.update([&](Shell& s, ui::EntityContext&) { value = &s; });
    // Release observers run before the released value is destroyed, so it can still be read.
    shell.on_release([value] { set_shutdown_work(released_shell_shutdown(*value)); }).detach();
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
