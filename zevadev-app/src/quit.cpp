#include "zevadev/app/quit.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace zevadev::app {
namespace {

std::mutex shutdown_mutex;
std::function<void()> shutdown_work;
bool shutdown_ran = false;

// Runs `body` on a thread named "zevadev-quit" and waits for it until the deadline. The thread
// is never joined: if it is stuck it dies with the process.
void run_bounded(std::function<void()> body, std::chrono::milliseconds deadline) {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    try {
        std::thread t([done, body = std::move(body)] {
            pthread_setname_np(pthread_self(), "zevadev-quit");
            body();
            done->set_value();
        });
        t.detach();
    } catch (const std::system_error&) {
        return;  // no thread: end at once
    }
    finished.wait_for(deadline);
}

}  // namespace

void quit_watchdog(int status) {
    run_bounded([] { std::fflush(stdout); }, std::chrono::seconds(1));
    _exit(status);
}

void exit_with_message(std::string_view message) {
    std::fprintf(stderr, "zevadev-app: %.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    quit_watchdog(1);
}

void set_shutdown_work(std::function<void()> work) {
    std::lock_guard lock(shutdown_mutex);
    shutdown_work = std::move(work);
}

void run_shutdown_work(int deadline_ms) {
    std::function<void()> work;
    {
        std::lock_guard lock(shutdown_mutex);
        if (shutdown_ran) return;
        shutdown_ran = true;
        work = std::move(shutdown_work);
    }
    if (work) run_bounded(std::move(work), std::chrono::milliseconds(deadline_ms));
}

}  // namespace zevadev::app
