#pragma once

// The clock of auto-run while a local workspace is open: the thread "zevadev-auto-run" wakes
// every few seconds, drains the workspace's auto-run queues through the command layer, backs off
// after failures (one log line each) and, after every wake-up, asks the UI thread to refresh the
// active table's auto-run status. Dropping the handle stops the thread when it next waits; a
// drain under way finishes first, on the thread's own copies of the store handles.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "zevadev/desktop_runtime/command/command_error.hpp"

namespace zevadev::desktop_runtime {
struct OpenWorkspace;
struct AccessState;
class AutoRunServices;
}  // namespace zevadev::desktop_runtime

namespace zevadev::app {

struct AutoRunDrainHooks {
    // One drain; the count of batches it moved.
    std::function<std::expected<std::uint32_t, desktop_runtime::CommandError>()> drain;
    // After every wake-up, from the drain thread.
    std::function<void()> tick;
    std::function<void(const std::string&)> log;
    std::chrono::milliseconds interval{5'000};
};

class AutoRunDrain {
public:
    ~AutoRunDrain();
    AutoRunDrain(const AutoRunDrain&) = delete;
    AutoRunDrain& operator=(const AutoRunDrain&) = delete;

    // Spawns the thread; none when it cannot be spawned.
    static std::unique_ptr<AutoRunDrain> start(AutoRunDrainHooks hooks);

    struct State;

private:
    explicit AutoRunDrain(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

// The ticks a drain skips after `failures` failures in a row: 1, 2, 4, 8, then 12.
std::uint32_t auto_run_backoff_ticks(std::uint32_t failures) noexcept;

// The drain of the open local workspace through the command layer.
std::function<std::expected<std::uint32_t, desktop_runtime::CommandError>()> workspace_auto_run_drain(
    const desktop_runtime::OpenWorkspace& workspace,
    std::shared_ptr<desktop_runtime::AccessState> access,
    std::shared_ptr<desktop_runtime::AutoRunServices> services);

}  // namespace zevadev::app
