/*
 * Ties a background run to the grid that shows it. A watch is fed by two sources, the progress
 * channel and the outcome slot, and both wake it by posting a pump to the foreground executor.
 * Each pump applies the waiting events, and once the channel has closed and an outcome is there it
 * settles the grid and removes the watch from the shell. The slot is shared between the promise
 * and the watch and guarded by its mutex. A watch must be registered before its job is spawned, so
 * that both wakers are in place before the first event.
 */
#include "shell/table/run/run_watch.hpp"

#include <algorithm>

#include "shell/shell.hpp"
#include "shell/table/columns/field_change.hpp"
#include "shell/table/grid_delegate.hpp"
#include "shell/table/grid_view.hpp"
#include "zevadev/ui/table.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {

// The state of one watch; every member is touched on the UI thread only.
class RunWatch : public std::enable_shared_from_this<RunWatch> {
public:
    RunWatchBook book;
    // Weak, so that a watch does not keep a store open after its workspace is closed.
    std::weak_ptr<storage::GuardedStore> identity;
    bool had_workspace = false;
    // Set when a grid existed at registration. Without it the book holds no page generation from a
    // grid, and events are not applied.
    bool grid_captured = false;
    std::string table_name, column_name;
    RunWatchKind kind = RunWatchKind::Enrichment;
    RunProgressReceiver progress;
    std::shared_ptr<detail::RunOutcomeSlot> outcome;
    // Sticky: the close may be seen in one pump and the outcome only in a later one.
    bool channel_closed = false;
    ui::App* app = nullptr;
    ui::WeakEntity<Shell> shell;

    // Applies what arrived; at the end finishes and leaves the shell's list.
    void pump() {
        auto events = progress.take();
        channel_closed = channel_closed || events.second;
        std::optional<RunOutcome> result;
        // The outcome is looked at only after the close, so it cannot overtake events still in the
        // channel. If the channel is closed but the slot is still empty, this pump ends without a
        // result and the promise's waker brings another.
        if (channel_closed) {
            std::lock_guard lock(outcome->mutex);
            if (outcome->value)
                result = outcome->value;
            else if (outcome->closed)
                result = RunOutcome(false);
        }
        // Serves as the value to erase from the shell's list and as a reference that keeps this
        // object alive when the list drops its own.
        auto keep = shared_from_this();
        (void)shell.update([&](Shell& s, ui::EntityContext& cx) {
            for (auto& event : events.first) apply(s, event);
            if (result) {
                finish(s, *result);
                std::erase(s.run_watches, keep);
            }
            cx.notify();
        });
    }

private:
    bool same_workspace(const Shell& s) const {
        // Without a workspace at registration the identity is null, and an empty identity must not
        // count as a match.
        if (!s.open_workspace || !had_workspace) return false;
        return identity.lock() == s.open_workspace->workspace.writer;
    }
    bool shows_table(const Shell& s) const {
        const auto* entry = s.active_table_entry();
        return s.open_workspace && entry && entry->id == book.table_id && same_workspace(s);
    }
    // Reaches the delegate through the grid view and its table, notifies the table and hands back
    // f's answer. The answer is returned through every layer, so f must return a value; apply
    // returns 0 just for that.
    template <class F>
    auto with_grid(Shell& s, F f) {
        return s.grid->update([&](GridView& g, ui::EntityContext&) {
            return g.table().update([&](ui::Table& t, ui::EntityContext& tcx) {
                auto answer = f(t.delegate_as<GridDelegate>());
                tcx.notify();
                return answer;
            });
        });
    }

    void apply(Shell& s, const RunEvent& event) {
        if (!shows_table(s) || !grid_captured || !s.grid) return;
        with_grid(s, [&](GridDelegate& d) {
            apply_run_event_to_grid(event, d, book, s.load_generation);
            return 0;
        });
    }

    void finish(Shell& s, const RunOutcome& result) {
        if (!shows_table(s)) {
            // Grid updates are dropped; a failure is still told while its workspace is shown.
            if (!result && same_workspace(s))
                s.run_error =
                    run_failure_elsewhere_text(table_name, column_name, result.error(), kind);
            return;
        }
        // A failed outcome counts as nothing written, even when some events have already filled
        // cells.
        const bool wrote = result.has_value() && *result;
        bool settled = false;
        if (grid_captured && s.grid) {
            for (const auto& [run_id, run] : book.runs) {
                settled = with_grid(s, [&](GridDelegate& d) {
                    return settle_run_in_grid(d, run.field_id, run_id, wrote);
                });
            }
        }
        // A grid that could not be settled is replaced by a fresh load, but only if there is
        // something to show: with no runs in the book and an outcome of false the table is left
        // alone, while an outcome of true reloads it even with no runs.
        if (!settled && (!book.runs.empty() || wrote) && app) reload_active_table(s, *app);
        if (!result) s.run_error = result.error();
    }
};

RunOutcomePromise::RunOutcomePromise() : slot_(std::make_shared<detail::RunOutcomeSlot>()) {}

// A slot that already holds a value keeps it, since pump reads the value before the closed flag.
// Closing an empty slot still wakes the watch, which otherwise would wait forever for an outcome.
RunOutcomePromise::~RunOutcomePromise() {
    if (!slot_) return;  // moved from
    // Copied under the lock and called after it is released, so that the callback may take the
    // same mutex without a deadlock.
    std::function<void()> waker;
    {
        std::lock_guard lock(slot_->mutex);
        slot_->closed = true;
        waker = slot_->waker;
    }
    if (waker) waker();
}

void RunOutcomePromise::set(RunOutcome outcome) {
    std::function<void()> waker;
    {
        std::lock_guard lock(slot_->mutex);
        // The first outcome wins; later ones are dropped without a wake.
        if (slot_->value || slot_->closed) return;
        slot_->value = std::move(outcome);
        waker = slot_->waker;
    }
    if (waker) waker();
}

std::string run_failure_elsewhere_text(const std::string& table_name,
                                       const std::string& column_name,
                                       const std::string& sentence, RunWatchKind kind) {
    // Tested before the column, so an import never names one. For an enrichment, column "Email" in
    // table "Leads" gives "Couldn't run Email in Leads: " and the sentence; without a column it
    // speaks of the enrichments of Leads.
    if (kind == RunWatchKind::ListImport)
        return "Couldn't import rows into " + table_name + ": " + sentence;
    if (column_name.empty()) return "Couldn't run the enrichments of " + table_name + ": " + sentence;
    return "Couldn't run " + column_name + " in " + table_name + ": " + sentence;
}

void watch_run(Shell& shell, std::string table_id, RunProgressReceiver progress,
               const RunOutcomePromise& outcome, ui::Window& window,
               const std::optional<std::string>& column_id, RunWatchKind kind) {
    shell.run_error.reset();
    auto watch = std::make_shared<RunWatch>();
    watch->kind = kind;
    watch->book.table_id = std::move(table_id);
    watch->book.table_load_generation = shell.load_generation;
    if (shell.open_workspace) {
        watch->had_workspace = true;
        watch->identity = shell.open_workspace->workspace.writer;
        // The name is copied now because the failure sentence may be needed when another table is
        // shown.
        for (const auto& t : shell.open_workspace->tables)
            if (t.id == watch->book.table_id) watch->table_name = t.name;
    }
    if (shell.grid) {
        shell.grid->update([&](GridView& g, ui::EntityContext&) {
            g.table().update([&](ui::Table& t, ui::EntityContext&) {
                auto& d = t.delegate_as<GridDelegate>();
                watch->grid_captured = true;
                watch->book.captured = true;
                watch->book.page_generation = d.pages.page_generation();
                // Labels are looked up only when the grid has the watched table loaded. Otherwise
                // the column name stays empty and a later failure uses the wording without a
                // column.
                if (column_id && d.loaded_table && d.loaded_table->table_id == watch->book.table_id)
                    for (const auto& f : d.loaded_table->fields)
                        if (f.id == *column_id) watch->column_name = f.label;
            });
        });
    }
    watch->progress = std::move(progress);
    watch->outcome = outcome.slot();
    watch->app = &window.app();
    watch->shell = shell.self;
    shell.run_watches.push_back(watch);

    auto& foreground = window.app().executors().foreground();
    // The watch owns the slot and the slot owns the waker, so a strong reference here would form a
    // cycle and the watch would never be freed. A pump posted after the watch is gone finds
    // nothing to lock and does nothing.
    std::weak_ptr<RunWatch> weak = watch;
    auto waker = [weak, &foreground] {
        foreground.post([weak] {
            if (auto w = weak.lock()) w->pump();
        });
    };
    {
        std::lock_guard lock(watch->outcome->mutex);
        watch->outcome->waker = waker;
    }
    watch->progress.set_waker(waker);
    window.request_redraw();
}

void run_in_background(Shell& shell, std::string table_id,
                       const std::optional<std::string>& column_id, ui::Window& window,
                       std::function<RunOutcome(RunProgressSender)> body, RunWatchKind kind) {
    auto [sender, receiver] = open_run_progress_channel();
    RunOutcomePromise outcome;
    watch_run(shell, std::move(table_id), std::move(receiver), outcome, window, column_id, kind);
    // The job owns the only sender: the channel closes when the run returns.
    auto job = [body = std::move(body), sender = std::make_shared<std::optional<RunProgressSender>>(
                                            std::move(sender))]() mutable {
        // The sender moves into the body's parameter and ends with that call; the reset drops the
        // emptied holder. The channel is therefore closed before the outcome is delivered.
        auto result = body(std::move(**sender));
        sender->reset();
        return result;
    };
    // The promise travels inside the completion callback. If that callback is destroyed without
    // being called, the promise's destructor closes the slot, so the watch can still end.
    window.app()
        .executors()
        .spawn(std::move(job),
               [outcome = std::make_shared<RunOutcomePromise>(std::move(outcome))](
                   RunOutcome result) { outcome->set(std::move(result)); })
        .detach();
}

}  // namespace zevadev::app
