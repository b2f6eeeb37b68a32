/*
 * Runs work on two sides: a foreground queue with timers, drained by whoever calls run_ready, and
 * a pool of background threads. post, spawn and after add foreground work under a mutex and call
 * the waker, while submit hands a job to the workers. in_flight_ counts a job from submit until it
 * has returned, which lets run_until_idle tell a quiet pool from a busy one. Foreground work is
 * run with no executor lock held, so it may post or schedule more.
 */
#include "zevadev/ui/executor.hpp"

namespace zevadev::ui {

Instant SystemClock::now() const {
    return std::chrono::duration_cast<Instant>(std::chrono::steady_clock::now().time_since_epoch());
}

ForegroundExecutor::ForegroundExecutor(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}

void ForegroundExecutor::set_waker(std::function<void()> waker) {
    std::lock_guard lock(mutex_);
    waker_ = std::move(waker);
}

// The waker is copied under the lock and called after it is released, so it may call back into
// this executor without deadlocking on mutex_.
void ForegroundExecutor::wake() {
    std::function<void()> w;
    {
        std::lock_guard lock(mutex_);
        w = waker_;
    }
    if (w) w();
}

void ForegroundExecutor::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    wake();
}

Task ForegroundExecutor::spawn(std::function<void()> work) {
    auto state = std::make_shared<detail::TaskState>();
    post([state, work = std::move(work)] {
        if (!state->cancelled.load()) work();
        state->finished.store(true);
    });
    return Task(state);
}

Task ForegroundExecutor::after(Duration delay, std::function<void()> work) {
    auto state = std::make_shared<detail::TaskState>();
    {
        std::lock_guard lock(mutex_);
        // The key pairs the due time with a running number, so timers due at the same instant stay
        // distinct and run in the order they were added.
        timers_.emplace(std::pair{clock_->now() + delay, timer_seq_++},
                        Timer{std::move(work), state});
    }
    wake();
    return Task(state);
}

std::size_t ForegroundExecutor::run_ready() {
    std::size_t ran = 0;
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex_);
        // Work posted by this batch lands in the emptied queue_ and waits for the next run_ready,
        // which keeps self-reposting work from looping here forever.
        batch.swap(queue_);
    }
    for (auto& work : batch) {
        work();
        ++ran;
    }
    // Timers one at a time, so a timer that schedules another due timer sees it run too.
    for (;;) {
        Timer timer;
        {
            std::lock_guard lock(mutex_);
            auto it = timers_.begin();
            if (it == timers_.end() || it->first.first > clock_->now()) break;
            timer = std::move(it->second);
            timers_.erase(it);
        }
        if (!timer.state->cancelled.load()) {
            timer.work();
            ++ran;
        }
        timer.state->finished.store(true);
    }
    return ran;
}

bool ForegroundExecutor::has_ready() const {
    std::lock_guard lock(mutex_);
    if (!queue_.empty()) return true;
    return !timers_.empty() && timers_.begin()->first.first <= clock_->now();
}

std::optional<Instant> ForegroundExecutor::next_timer() const {
    std::lock_guard lock(mutex_);
    // Cancelled timers still count until they come due; harmless, they run nothing.
    if (timers_.empty()) return std::nullopt;
    return timers_.begin()->first.first;
}

BackgroundExecutor::BackgroundExecutor(unsigned threads) {
    if (threads == 0) threads = 1;
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { worker(); });
}

BackgroundExecutor::~BackgroundExecutor() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_cv_.notify_all();
    // Workers leave only when jobs_ is empty, so destruction first runs the jobs still queued.
    for (auto& t : threads_) t.join();
}

void BackgroundExecutor::submit(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        ++in_flight_;
    }
    work_cv_.notify_one();
}

std::size_t BackgroundExecutor::in_flight() const {
    std::lock_guard lock(mutex_);
    return in_flight_;
}

void BackgroundExecutor::wait_for_progress(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // A job may finish between the caller's in_flight check and this line, and then the count may
    // not change again; the timeout ends the wait in that case.
    std::size_t seen = in_flight_;
    done_cv_.wait_for(lock, timeout, [&] { return in_flight_ != seen; });
}

void BackgroundExecutor::worker() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            work_cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) return;  // stopping with nothing left
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
        {
            std::lock_guard lock(mutex_);
            --in_flight_;
        }
        done_cv_.notify_all();
    }
}

Executors::Executors(std::shared_ptr<Clock> clock, unsigned background_threads)
    : clock_(clock), foreground_(clock), background_(background_threads) {}

void Executors::run_until_idle() {
    for (;;) {
        if (foreground_.run_ready() > 0) continue;
        if (background_.in_flight() == 0) {
            // A job may have posted its continuation just before finishing.
            if (foreground_.has_ready()) continue;
            // Idle covers due work alone: timers set for later stay in place and are not waited
            // for.
            return;
        }
        background_.wait_for_progress(std::chrono::milliseconds(50));
    }
}

}  // namespace zevadev::ui
