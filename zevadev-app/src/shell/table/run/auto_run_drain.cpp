/*
 * Runs a detached thread that waits out an interval, calls the drain hook, and skips later
 * wake-ups after failures. The thread and the handle share one State, so it lives until both have
 * let go. Its mutex is held while the tick hook runs but not during a drain, so a slow drain does
 * not hold up the handle's destructor.
 */
#include "shell/table/run/auto_run_drain.hpp"

#include <pthread.h>

#include <condition_variable>
#include <limits>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "zevadev/desktop_runtime/command/auto_run.hpp"
#include "zevadev/desktop_runtime/command/access_state.hpp"
#include "zevadev/desktop_runtime/command/command_frame.hpp"

namespace zevadev::app {

namespace rt = desktop_runtime;

struct AutoRunDrain::State {
    std::mutex mutex;
    std::condition_variable wake;
    bool stopped = false;
    AutoRunDrainHooks hooks;
};

namespace {

void drain_loop(const std::shared_ptr<AutoRunDrain::State>& state) {
    std::uint32_t failures = 0;
    std::uint32_t skip = 0;
    for (;;) {
        {
            std::unique_lock lock(state->mutex);
            // The predicate makes a spurious wake-up go on waiting; a timeout with stopped still
            // false falls through to the work below.
            if (state->wake.wait_for(lock, state->hooks.interval, [&] { return state->stopped; }))
                return;
        }
        if (skip > 0) {
            --skip;
        } else {
            auto drained = state->hooks.drain();
            if (drained) {
                failures = 0;
            } else {
                // Saturates instead of wrapping to 0, which would turn the backoff off.
                if (failures < std::numeric_limits<std::uint32_t>::max()) ++failures;
                // After a third failure skip is 4: four wake-ups only tick and the fifth drains,
                // about 25 seconds later at the default interval.
                skip = auto_run_backoff_ticks(failures);
                if (state->hooks.log) {
                    state->hooks.log("[zevadev] auto-run drain failed code=" +
                                     std::string(rt::storage_error_to_code(drained.error())) +
                                     " retry_in_ticks=" + std::to_string(skip));
                }
            }
        }
        // Under the lock: once the handle is dropped no tick reaches the UI any more, even when
        // a drain was under way.
        std::lock_guard lock(state->mutex);
        if (state->stopped) return;
        if (state->hooks.tick) state->hooks.tick();
    }
}

}  // namespace

std::uint32_t auto_run_backoff_ticks(std::uint32_t failures) noexcept {
    if (failures == 0) return 0;
    // The cap also keeps the shift below small: 4 failures give 1u << 3 = 8, and 5 or more give
    // 12.
    if (failures >= 5) return 12;
    return 1u << (failures - 1);
}

// Signals without joining, so the thread may still be finishing a drain on its own reference to
// the State.
AutoRunDrain::~AutoRunDrain() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopped = true;
    }
    state_->wake.notify_all();
}

std::unique_ptr<AutoRunDrain> AutoRunDrain::start(AutoRunDrainHooks hooks) {
    auto state = std::make_shared<State>();
    state->hooks = std::move(hooks);
    try {
        std::thread thread([state] {
            pthread_setname_np(pthread_self(), "zevadev-auto-run");
            drain_loop(state);
        });
        thread.detach();
    } catch (const std::system_error&) {
        return nullptr;
    }
    return std::unique_ptr<AutoRunDrain>(new AutoRunDrain(std::move(state)));
}

std::function<std::expected<std::uint32_t, rt::CommandError>()> workspace_auto_run_drain(
    const rt::OpenWorkspace& workspace, std::shared_ptr<rt::AccessState> access,
    std::shared_ptr<rt::AutoRunServices> services) {
    return [ws = workspace, access = std::move(access), services = std::move(services)]() mutable {
        return rt::drain_auto_runs(ws, *access, *services);
    };
}

}  // namespace zevadev::app
