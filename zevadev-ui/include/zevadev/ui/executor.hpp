#pragma once

// Foreground and background executors, cancel-on-drop task handles, timers and a clock that
// tests replace.
//
// Design notes
// - Foreground work runs only on the UI thread, in `ForegroundExecutor::run_ready`, in the order
//   posted; timers run when the clock reaches their due instant, earliest first, ties in the
//   order made. Posting is thread-safe and calls the waker so the event loop can run the queue.
// - A `Task` handle owns its work: dropping or cancelling it before the work ran means the work
//   (and, for a background job, its foreground continuation) never runs. `detach` gives the
//   work up to run on its own. A cancelled background job may still be running on its thread;
//   its `CancelToken` lets it stop early, and its result is dropped.
// - Idle: no ready foreground work, no due timer and no background job in flight.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>
#include <atomic>

namespace zevadev::ui {

// Monotonic instants as durations since the clock's own origin.
using Instant = std::chrono::nanoseconds;
using Duration = std::chrono::nanoseconds;

class Clock {
public:
    virtual ~Clock() = default;
    virtual Instant now() const = 0;
};

class SystemClock final : public Clock {
public:
    Instant now() const override;
};

// A clock that moves only when told to.
class FakeClock final : public Clock {
public:
    Instant now() const override { return now_.load(); }
    void advance(Duration d) { now_.store(now_.load() + d); }

private:
    std::atomic<Instant> now_{Instant{0}};
};

namespace detail {
struct TaskState {
    std::atomic<bool> cancelled{false};
    std::atomic<bool> finished{false};
};
}  // namespace detail

// Lets a background job see that its task was dropped.
class CancelToken {
public:
    explicit CancelToken(std::shared_ptr<detail::TaskState> s) : state_(std::move(s)) {}
    bool cancelled() const { return state_->cancelled.load(); }

private:
    std::shared_ptr<detail::TaskState> state_;
};

// A move-only handle to scheduled work; dropping it cancels the work unless detached.
class [[nodiscard]] Task {
public:
    Task() = default;
    explicit Task(std::shared_ptr<detail::TaskState> s) : state_(std::move(s)) {}
    Task(Task&& o) noexcept : state_(std::move(o.state_)) {}
    Task& operator=(Task&& o) noexcept {
        if (this != &o) {
            cancel();
            state_ = std::move(o.state_);
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { cancel(); }

    void cancel() {
        if (state_) state_->cancelled.store(true);
        state_.reset();
    }
    void detach() { state_.reset(); }
    bool finished() const { return state_ && state_->finished.load(); }
    bool valid() const { return state_ != nullptr; }

private:
    std::shared_ptr<detail::TaskState> state_;
};

class ForegroundExecutor {
public:
    explicit ForegroundExecutor(std::shared_ptr<Clock> clock);

    // Thread-safe; the work cannot be cancelled.
    void post(std::function<void()> work);
    Task spawn(std::function<void()> work);
    // Runs `work` once the clock has moved `delay` past now.
    Task after(Duration delay, std::function<void()> work);

    // Runs the work queued so far and the timers that are due; returns how many ran.
    std::size_t run_ready();
    bool has_ready() const;
    std::optional<Instant> next_timer() const;
    const Clock& clock() const { return *clock_; }

    // Called from any thread whenever work or a timer is added.
    void set_waker(std::function<void()> waker);

private:
    struct Timer {
        std::function<void()> work;
        std::shared_ptr<detail::TaskState> state;
    };
    void wake();
    std::shared_ptr<Clock> clock_;
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    std::multimap<std::pair<Instant, std::uint64_t>, Timer> timers_;
    std::uint64_t timer_seq_ = 0;
    std::function<void()> waker_;
};

class BackgroundExecutor {
public:
    explicit BackgroundExecutor(unsigned threads);
    ~BackgroundExecutor();
    BackgroundExecutor(const BackgroundExecutor&) = delete;
    BackgroundExecutor& operator=(const BackgroundExecutor&) = delete;

    void submit(std::function<void()> job);
    std::size_t in_flight() const;
    // Blocks until the number of jobs in flight changes or the timeout passes.
    void wait_for_progress(std::chrono::milliseconds timeout);

private:
    void worker();
    mutable std::mutex mutex_;
    std::condition_variable work_cv_, done_cv_;
    std::deque<std::function<void()>> jobs_;
    std::size_t in_flight_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// Both executors, with the pattern every view uses: a job on the pool, then a continuation on
// the UI thread that typically updates a view through its weak handle.
class Executors {
public:
    explicit Executors(std::shared_ptr<Clock> clock, unsigned background_threads = 4);

    ForegroundExecutor& foreground() { return foreground_; }
    BackgroundExecutor& background() { return background_; }
    const Clock& clock() const { return *clock_; }

    // Runs job(CancelToken) (or job()) on the pool and then done(result) (or done()) on the UI
    // thread, unless the task was dropped first.
    template <class Job, class Done>
    Task spawn(Job job, Done done) {
        auto state = std::make_shared<detail::TaskState>();
        background_.submit([this, state, job = std::move(job), done = std::move(done)]() mutable {
            if (state->cancelled.load()) return;
            CancelToken token(state);
            if constexpr (std::is_invocable_v<Job, const CancelToken&>) {
                using R = std::invoke_result_t<Job, const CancelToken&>;
                if constexpr (std::is_void_v<R>) {
                    job(token);
                    finish(state, [done = std::move(done)]() mutable { done(); });
                } else {
                    finish(state, [done = std::move(done), r = job(token)]() mutable {
                        done(std::move(r));
                    });
                }
            } else {
                using R = std::invoke_result_t<Job>;
                if constexpr (std::is_void_v<R>) {
                    job();
                    finish(state, [done = std::move(done)]() mutable { done(); });
                } else {
                    finish(state,
                           [done = std::move(done), r = job()]() mutable { done(std::move(r)); });
                }
            }
        });
        return Task(state);
    }

    // Runs until nothing is ready, no timer is due and no background job is in flight.
    void run_until_idle();

private:
    template <class C>
    void finish(const std::shared_ptr<detail::TaskState>& state, C continuation) {
        foreground_.post([state, c = std::move(continuation)]() mutable {
            if (!state->cancelled.load()) c();
            state->finished.store(true);
        });
    }
    std::shared_ptr<Clock> clock_;
    ForegroundExecutor foreground_;
    BackgroundExecutor background_;
};

}  // namespace zevadev::ui
