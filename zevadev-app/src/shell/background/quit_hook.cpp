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
#include "store/local_workspace.hpp"
#include "zevadev/app/quit.hpp"
#include "zevadev/desktop_runtime/telemetry/log.hpp"
#include "zevadev/ui/app.hpp"

namespace zevadev::app {
namespace {

// The open workspace's handles in locking order: the writer, then the reader. Closing runs in
// the reverse order, so the writer closes last and its close checkpoints and removes the log.
void add_workspace_locks(std::vector<QuitLock>& locks,
                         const std::shared_ptr<storage::GuardedStore>& writer,
                         const std::shared_ptr<desktop_runtime::GuardedReader>& reader) {
    if (writer)
        locks.push_back({&writer->mutex, writer, [writer] { close_store_handle(writer->writer); }});
    if (reader)
        locks.push_back({&reader->mutex, reader, [reader] { close_store_handle(reader->reader); }});
}

// Never released: the process ends while they are held.
void keep_until_exit(std::vector<std::unique_lock<std::mutex>> locks) {
    static auto* held = new std::vector<std::unique_lock<std::mutex>>();
    for (auto& lock : locks) held->push_back(std::move(lock));
}

}  // namespace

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
    auto taken = lock_handles_until(items.locks, deadline);
    close_locked_handles(items.locks, taken);
    return taken;
}

void close_locked_handles(const std::vector<QuitLock>& locks,
                          const std::vector<std::unique_lock<std::mutex>>& taken) {
    for (auto it = locks.rbegin(); it != locks.rend(); ++it) {
        if (!it->close) continue;
        // A handle whose lock was not taken is still in use elsewhere: it stays open.
        const bool locked = std::any_of(taken.begin(), taken.end(), [&](const auto& lock) {
            return lock.mutex() == it->mutex && lock.owns_lock();
        });
        if (locked) it->close();
    }
}

std::function<void()> pending_edit_write(Shell& shell, std::shared_ptr<QuitReport> report) {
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
        write = [connection = std::move(connection), decision = std::move(decision), text,
                 report = std::move(report)] {
            auto written = write_cell_text(connection, decision.record_id, decision.field_id, text,
                                           decision.field_type);
            if (written) return;
            desktop_runtime::telemetry::append_log_line("[zevadev] edit not saved at quit: " +
                                                        written.error());
            if (!report) return;
            std::lock_guard lock(report->mutex);
            report->edit_failure = written.error();
        };
    });
    return write;
}

QuitItems collect_quit_items(Shell& shell) {
    QuitItems items;
    // The typed text is written before anything is wound down, within the same deadline.
    if (auto write = pending_edit_write(shell, items.report))
        items.work.push_back(std::move(write));
    // A preferences save still waiting for its timer would die with the process.
    if (shell.prefs_pending)
        items.work.push_back([pending = shell.prefs_pending] { (void)pending->write(); });
    if (shell.cloud_context)
        items.work.push_back(
            [context = shell.cloud_context] { (void)release_account_access(*context); });
    if (shell.open_workspace) {
        const auto& w = shell.open_workspace->workspace;
        add_workspace_locks(items.locks, w.writer, w.reader);
    }
    return items;
}

std::function<void()> released_shell_shutdown(Shell& shell) {
    std::weak_ptr<storage::GuardedStore> writer;
    std::weak_ptr<desktop_runtime::GuardedReader> reader;
    if (shell.open_workspace) {
        writer = shell.open_workspace->workspace.writer;
        reader = shell.open_workspace->workspace.reader;
    }
    // The window is gone: a failed write is only logged.
    return [write = pending_edit_write(shell, nullptr), prefs = shell.prefs_pending, writer,
            reader] {
        QuitItems items;
        if (write) items.work.push_back(write);
        if (prefs) items.work.push_back([prefs] { (void)prefs->write(); });
        add_workspace_locks(items.locks, writer.lock(), reader.lock());
        keep_until_exit(run_quit_routine(std::move(items)));
    };
}

void install_shell_shutdown(const ui::Entity<Shell>& shell, ui::App& app) {
    const ui::WeakEntity<Shell> weak = shell.downgrade();
    app.on_quit([weak, &app] { return shell_quit_hook(weak, &app); });
    Shell* value = nullptr;
    shell.update([&](Shell& s, ui::EntityContext&) { value = &s; });
    // Release observers run before the released value is destroyed, so it can still be read.
    shell.on_release([value] { set_shutdown_work(released_shell_shutdown(*value)); }).detach();
}

void finish_quit(ui::App* app, const QuitReport& report, bool by_signal,
                 std::function<void()> end) {
    std::optional<std::string> failure;
    {
        std::lock_guard lock(report.mutex);
        failure = report.edit_failure;
    }
    if (!failure || by_signal || !app || !app->active_window()) {
        end();
        return;
    }
    app->platform().prompt(ui::PromptLevel::Warning, "Your last edit wasn't saved",
                           "The text you typed couldn't be written: " + *failure +
                               ". Zevadev is closing, so that text is lost.",
                           {"OK"}, [end = std::move(end)](auto) { end(); });
}

std::future<void> shell_quit_hook(const ui::WeakEntity<Shell>& shell, ui::App* app) {
    bool live = false;
    (void)shell.update([&](Shell& s, ui::EntityContext&) {
        live = true;
        QuitItems items = collect_quit_items(s);
        auto report = items.report;
        keep_until_exit(run_quit_routine(std::move(items)));
        // The handles are closed and their locks kept: nothing is written from here on.
        finish_quit(app, *report, quitting_by_signal(), [] { _exit(0); });
    });
    // A live shell ends the process (now, or once its warning is answered); the toolkit waits.
    if (live) return (new std::promise<void>())->get_future();  // never kept: the end is _exit
    std::promise<void> ready;
    ready.set_value();
    return ready.get_future();
}

}  // namespace zevadev::app
