/*
 * Runs enrichment columns, either a whole table from an approved plan or a single column with the
 * waterfall steps after it. A table run plans again, compares the result with the approved plan,
 * registers the columns and starts one thread for each accepted one. The workers send their events
 * through an EventChannel to the calling thread, which reports progress and keeps checking that
 * access still matches the snapshot taken at the start. Lost access stops the runs and turns the
 * result into kRevoked. A single column run makes the same check inside its event sink.
 */
#include "zevadev/desktop_runtime/command/enrichment_run.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <iterator>
#include <limits>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <system_error>
#include <thread>

#include "zevadev/storage/tables/tables.hpp"
#include "zevadev/storage/tables/waterfalls.hpp"

namespace zevadev::desktop_runtime {

namespace {

using model::StorageError;

// The longest wait between two looks at access when no event arrives.
constexpr auto kCheckpointInterval = std::chrono::milliseconds(100);

// One event with the acknowledgement its column waits for.
struct Message {
    enrichment::RunEvent event;
    // No value is ever set. Destroying the promise makes the shared state ready with a
    // broken_promise error, and that is the signal; wait() returns on it without throwing, where
    // get() would throw.
    std::promise<void> ack;
};

// A bounded multi-producer, single-consumer channel. Closing the receiving side drops what is
// queued, which releases the columns waiting on those events, and makes every later send fail.
class EventChannel {
public:
    EventChannel(std::size_t capacity, std::size_t senders)
        : capacity_(capacity), senders_(senders) {}

    // Blocks while the queue is full. A false return means the receiver has closed and the message
    // was dropped, its acknowledgement with it.
    bool send(Message message) {
        std::unique_lock lock(mutex_);
        not_full_.wait(lock, [&] { return receiver_closed_ || queue_.size() < capacity_; });
        if (receiver_closed_) return false;
        queue_.push_back(std::move(message));
        not_empty_.notify_one();
        return true;
    }
    // Call this exactly once for each sender counted in the constructor. A missing call keeps
    // receive from ever reporting Closed, and one too many would wrap the unsigned count.
    void close_sender() {
        std::lock_guard lock(mutex_);
        --senders_;
        not_empty_.notify_all();
    }
    enum class Received : std::uint8_t { Message, Timeout, Closed };
    // A timeout leaves out untouched. Closed is reported only when no sender is left and the queue
    // is empty, so events sent before the last close_sender are still delivered.
    Received receive(Message& out, std::chrono::milliseconds wait) {
        std::unique_lock lock(mutex_);
        if (!not_empty_.wait_for(lock, wait, [&] { return !queue_.empty() || senders_ == 0; })) {
            return Received::Timeout;
        }
        if (queue_.empty()) return Received::Closed;
        out = std::move(queue_.front());
        queue_.pop_front();
        not_full_.notify_one();
        return Received::Message;
    }
    void close_receiver() {
        // Declared outside the locked block so that the messages are destroyed after the mutex is
        // released, and the columns they wake do not run into a held lock.
        std::deque<Message> dropped;
        {
            std::lock_guard lock(mutex_);
            receiver_closed_ = true;
            dropped.swap(queue_);
            not_full_.notify_all();
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable not_full_;
    std::condition_variable not_empty_;
    std::deque<Message> queue_;
    std::size_t capacity_;
    std::size_t senders_;
    bool receiver_closed_ = false;
};

// Compares with max - b because a + b could wrap before it is tested. With a = max - 1 and b = 3
// the result stays at max.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}
std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
    return a > std::numeric_limits<std::uint32_t>::max() - b
               ? std::numeric_limits<std::uint32_t>::max()
               : a + b;
}

// Columns must agree in number, order, provider and fingerprint, while the row count may shrink
// but not grow: with 50 rows approved, 40 pass and 51 fail.
bool plan_still_approved(const TableRunPlan& approved, const TableRunPlan& fresh) {
    if (approved.columns.size() != fresh.columns.size()) return false;
    for (std::size_t i = 0; i < fresh.columns.size(); ++i) {
        const auto& a = approved.columns[i];
        const auto& f = fresh.columns[i];
        if (a.column_id != f.column_id || a.provider_id != f.provider_id ||
            a.configuration_fingerprint != f.configuration_fingerprint || f.rows > a.rows) {
            return false;
        }
    }
    return true;
}

struct Accepted {
    ColumnRunRequest request;
    ColumnRunPlan plan;
    std::set<std::string> earlier;
    std::string run_id;
};

struct Registered {
    TableRunPlan plan;
    std::vector<Accepted> accepted;
    // Columns whose registration failed. They become failures in the result while the accepted
    // ones run.
    std::vector<ColumnRunFailure> refused;
};

}  // namespace

// Splits 128 evenly and rounds down: 3 columns get 42 each. The floor of 1 keeps a column from
// getting none, so 200 columns get 1 each and together exceed 128. Zero columns are handled apart
// because the division would be by zero.
std::uint32_t column_concurrency_share(std::size_t accepted_columns) noexcept {
    if (accepted_columns == 0) return 128;
    return static_cast<std::uint32_t>(std::max<std::size_t>(1, 128 / accepted_columns));
}

// Only plans. run_enrichment_table takes such a plan as approved and plans again before it starts
// anything.
std::expected<TableRunPlan, CommandError> preview_enrichment_table(
    OpenWorkspace& workspace, const AccessState& access, RunEngine& engine, RunEngineState& state,
    std::string table_id, std::optional<std::string> focus_column_id, EnrichmentRunMode mode,
    bool force) {
    return run_command_unlocked(
        workspace, access, WorkspaceCapability::Edit, [&](OpenWorkspace& ws) {
            return engine.plan_table_run(state, ws, table_id, focus_column_id, mode, force);
        });
}

// Runs each accepted column on its own thread while the calling thread hands the events to
// progress, so within one run progress is not called by two threads at once. A column waits in its
// sink until its event has been handled, and the call returns after the workers are joined.
std::expected<TableRunResult, CommandError> run_enrichment_table(
    OpenWorkspace& workspace, const AccessState& access, RunEngine& engine, RunEngineState& state,
    TableRunPlan approved, const std::function<void(const enrichment::RunEvent&)>& progress) {
    // Taken once and used for the frame, the attribution and each later access check, so a change
    // at any later point is measured against the same state.
    const AccessSnapshot snapshot = snapshot_workspace_access(access);
    // The frame covers authorisation, the access check, the plan re-check and registration;
    // the access lock is released when it returns.
    auto registered = run_command_unlocked_from(
        snapshot, workspace, access, WorkspaceCapability::Edit,
        [&](OpenWorkspace& ws) -> std::expected<Registered, StorageError> {
            auto fresh =
                engine.plan_table_run(state, ws, approved.table_id, approved.focus_column_id,
                                      approved.run_mode, approved.force);
            if (!fresh) return std::unexpected(fresh.error());
            // More rows or another provider would be work that was not approved, so a mismatch
            // ends the run before any column is registered.
            if (!plan_still_approved(approved, *fresh)) {
                return std::unexpected(StorageError::integration_parameter_mismatch());
            }
            Registered out{std::move(*fresh), {}, {}};
            std::set<std::string> earlier;
            for (const auto& column : out.plan.columns) {
                ColumnRunRequest request{out.plan.table_id, column.column_id, {}, {},
                                         out.plan.run_mode, out.plan.force,   {}};
                auto run_id = engine.register_run_intent(state, request);
                if (run_id) {
                    out.accepted.push_back(
                        Accepted{std::move(request), column, earlier, std::move(*run_id)});
                } else {
                    out.refused.push_back(ColumnRunFailure{column.column_id, run_id.error()});
                }
                // Inserted whether or not the registration worked. For columns A, B and C the sets
                // are {}, {A} and {A, B}, even if A was refused.
                earlier.insert(column.column_id);
            }
            return out;
        });
    if (!registered) return std::unexpected(registered.error());
    model::AttributionScope scope(desktop_attribution(snapshot.subject));

    // Holds the lock just for the comparison, so neither progress nor the stopping of runs happens
    // under it.
    auto access_current = [&] {
        std::shared_lock lock(access.mutex);
        return detail::snapshot_current(access.fields, snapshot);
    };
    std::vector<std::string> group;
    for (const auto& a : registered->accepted) group.push_back(a.run_id);
    {
        std::lock_guard lock(state.groups_mutex);
        state.run_groups.push_back(group);
    }
    // A stop can arrive after a run is registered but before its group is listed, and would then
    // miss the other runs. The runs are therefore checked once more, and a stop already requested
    // is passed on to the group.
    std::vector<std::string> early_stops;
    for (const auto& id : group)
        if (state.runs->is_stop_requested(id)) early_stops.push_back(id);
    for (const auto& id : early_stops) stop_run_groups_with(state, id);

    const std::size_t n = registered->accepted.size();
    const std::uint32_t share = column_concurrency_share(n);
    // The capacity is at least 1. With no accepted column there are 0 senders, so the first
    // receive reports Closed at once.
    EventChannel channel(std::max<std::size_t>(n, 1), n);
    // Sized in advance because each worker writes to its own slot through a pointer, so the vector
    // must not be resized while they run. The slots are read after the joins, which is why they
    // need no lock.
    std::vector<std::optional<std::expected<ColumnRunOutcome, StorageError>>> results(n);
    std::vector<std::thread> workers(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Accepted* column = &registered->accepted[i];
        auto* result = &results[i];
        try {
            // column and result are locals of this loop pass and are captured by value. The rest
            // is captured by reference, which holds because the workers are joined before those
            // locals go out of scope.
            workers[i] = std::thread([&, column, result] {
                RunEventSink sink = [&](enrichment::RunEvent event) {
                    std::promise<void> ack;
                    std::future<void> handled = ack.get_future();
                    if (!channel.send(Message{std::move(event), std::move(ack)})) return;
                    // Holds the sender back until the event loop destroys the message, so columns
                    // cannot run ahead of progress.
                    handled.wait();
                };
                *result =
                    engine.run_scheduled_column(state, workspace, column->request, column->run_id,
                                                column->earlier, column->plan.rows, share, sink);
                channel.close_sender();
            });
        } catch (const std::system_error&) {
            *result = std::unexpected(StorageError::storage_failed());
            channel.close_sender();
        }
    }

    bool revoked = false;
    auto stop_for_access = [&] {
        revoked = true;
        // One run id stands for the whole group. The list is empty when no column was accepted,
        // and front() must not be called then.
        if (!group.empty()) stop_run_groups_with(state, group.front(), "access");
    };
    // Goes on receiving after access is lost, but without calling progress: the workers are
    // released only as their messages are taken and dropped. The loop ends when the last sender
    // has closed and the queue is drained.
    while (true) {
        Message message;
        auto got = channel.receive(message, kCheckpointInterval);
        if (got == EventChannel::Received::Closed) break;
        if (!revoked && !access_current()) stop_for_access();
        if (got == EventChannel::Received::Message && !revoked) {
            progress(message.event);
            // Checked again because access may have changed while progress was running.
            if (!access_current()) stop_for_access();
        }
        // Dropping `message` releases the column that sent it.
    }
    channel.close_receiver();
    for (auto& worker : workers) {
        if (worker.joinable()) worker.join();
    }

    TableRunResult out;
    out.failures = std::move(registered->refused);
    bool stopped_by_user = false;
    for (std::size_t i = 0; i < n; ++i) {
        const Accepted& column = registered->accepted[i];
        // By now each slot has been filled, by its worker or by the catch above, so the optional
        // can be dereferenced.
        auto& result = *results[i];
        if (!result) {
            out.failures.push_back(ColumnRunFailure{column.plan.column_id, result.error()});
            continue;
        }
        out.total_count = saturating_add(out.total_count, result->total_count);
        out.total_count32 = saturating_add(out.total_count32, result->total_count32);
        // The stop reason is read from the run record. Without a record the column does not count
        // as stopped by the user.
        auto record = snapshot_run_record(state, result->run_id);
        if (record && record->stop_reason == "user") stopped_by_user = true;
        if (result->state != RunState::Finished) out.status = RunState::Failed;
        out.summaries.push_back(ColumnRunSummary{column.plan.column_id, std::move(*result)});
    }
    // Comes before the return for lost access, so the group is taken off the list in either case.
    remove_run_group(state, group);
    if (revoked) return std::unexpected(CommandError(user_errors::kRevoked));
    // Has the last word on the status, and a user stop outranks failures. One refused column and
    // one stopped by the user give Stopped; the refused column alone gives Failed. If neither
    // applies, the status set in the loop stands.
    if (!out.failures.empty() || stopped_by_user) {
        out.status = stopped_by_user ? RunState::Stopped : RunState::Failed;
    }
    return out;
}

}  // namespace zevadev::desktop_runtime

namespace zevadev::desktop_runtime {

namespace {

// The steps of the column's waterfall after it, in try order; none for a column of no waterfall.
std::expected<std::vector<std::string>, StorageError> later_waterfall_steps(
    OpenWorkspace& workspace, const std::string& table_id, const std::string& column_id) {
    std::vector<std::string> out;
    // No writer, no such table and no waterfall all give an empty list; only a failed read is an
    // error.
    if (!workspace.writer) return out;
    std::lock_guard lock(workspace.writer->mutex);
    auto table = storage::load_table(workspace.writer->writer, table_id);
    if (!table) return std::unexpected(std::move(table.error()));
    if (!*table) return out;
    const auto waterfall = storage::find_waterfall_of_field((*table)->fields, column_id);
    if (!waterfall) return out;
    const auto& steps = waterfall->step_field_ids;
    const auto here = std::ranges::find(steps, column_id);
    // For steps A, B and C, column A gives B and C, column B gives C, and column C gives an empty
    // list.
    if (here != steps.end()) out.assign(std::next(here), steps.end());
    return out;
}

}  // namespace

// Runs the column and then the later steps of its waterfall one at a time, and folds their
// outcomes into the first. Each run is registered in a frame of its own, against the one snapshot
// taken here.
std::expected<ColumnRunOutcome, CommandError> start_enrichment_column_run(
    OpenWorkspace& workspace, const AccessState& access, RunEngine& engine, RunEngineState& state,
    ColumnRunRequest request, const RunEventSink& sink) {
    const AccessSnapshot snapshot = snapshot_workspace_access(access);
    std::vector<std::string> later_steps;
    auto run_id = run_command_unlocked_from(
        snapshot, workspace, access, WorkspaceCapability::Edit,
        [&](OpenWorkspace& ws) -> std::expected<std::string, StorageError> {
            // Read before the run is registered, so a failure to load the table leaves no
            // registered run behind.
            auto later = later_waterfall_steps(ws, request.table_id, request.column_id);
            if (!later) return std::unexpected(std::move(later.error()));
            later_steps = std::move(*later);
            return engine.register_run_intent(state, request);
        });
    if (!run_id) return std::unexpected(run_id.error());
    model::AttributionScope scope(desktop_attribution(snapshot.subject));

    bool revoked = false;
    // The sink captures this by reference. It must be set to the id of each step before that step
    // starts, so that lost access stops the run in progress and not a finished one.
    std::string current_run = *run_id;
    const RunEventSink checked = [&](enrichment::RunEvent event) {
        if (revoked) return;
        bool current = false;
        {
            std::shared_lock lock(access.mutex);
            current = detail::snapshot_current(access.fields, snapshot);
        }
        if (!current) {
            revoked = true;
            stop_run_groups_with(state, current_run, "access");
            return;
        }
        if (sink) sink(std::move(event));
    };
    // There is no approved plan here, so the largest value stands where a table run passes the
    // planned row count. The share for one column is the full 128.
    auto outcome = engine.run_scheduled_column(state, workspace, request, *run_id, {},
                                               std::numeric_limits<std::uint64_t>::max(),
                                               column_concurrency_share(1), checked);
    // Looked at before the outcome, so that lost access is reported as kRevoked whatever the
    // stopped run returned.
    if (revoked) return std::unexpected(CommandError(user_errors::kRevoked));
    if (!outcome) return std::unexpected(CommandError(std::move(outcome.error())));

    // A step of a waterfall goes on through the steps after it, one after another: each skips
    // the rows an earlier step answered, so a row falls through until some step finds it.
    std::set<std::string> earlier{request.column_id};
    for (const auto& step : later_steps) {
        // Only a stop ends the chain. After a step that ended as Failed the next one still gets
        // its turn.
        if (outcome->state == RunState::Stopped) break;
        ColumnRunRequest next = request;
        next.column_id = step;
        auto next_id = run_command_unlocked_from(
            snapshot, workspace, access, WorkspaceCapability::Edit,
            [&](OpenWorkspace&) { return engine.register_run_intent(state, next); });
        if (!next_id) return std::unexpected(next_id.error());
        current_run = *next_id;
        auto ran = engine.run_scheduled_column(state, workspace, next, *next_id, earlier,
                                               std::numeric_limits<std::uint64_t>::max(),
                                               column_concurrency_share(1), checked);
        if (revoked) return std::unexpected(CommandError(user_errors::kRevoked));
        if (!ran) return std::unexpected(CommandError(std::move(ran.error())));
        outcome->total_count = saturating_add(outcome->total_count, ran->total_count);
        outcome->other_count = saturating_add(outcome->other_count, ran->other_count);
        outcome->total_count32 = saturating_add(outcome->total_count32, ran->total_count32);
        outcome->other_count32 = saturating_add(outcome->other_count32, ran->other_count32);
        // The counts add up over the steps, but the state is that of the last step run: Failed
        // followed by Finished reads as Finished.
        outcome->state = ran->state;
        // With A requested and B and C after it, B runs with {A} and C with {A, B}.
        earlier.insert(step);
    }
    return std::move(*outcome);
}

}  // namespace zevadev::desktop_runtime
