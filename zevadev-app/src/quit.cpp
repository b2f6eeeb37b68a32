#include "zevadev/app/quit.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "zevadev/ui/app.hpp"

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

std::atomic<bool> signal_quit{false};
int signal_pipe[2] = {-1, -1};

void on_termination_signal(int) {
    // Only async-signal-safe calls here; the UI thread does the rest.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signal_pipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

void quit_on_termination_signals(ui::App& app) {
    if (signal_pipe[0] >= 0) return;
    if (::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    // The notifier lives as long as the process: nothing is torn down at the end.
    auto* notifier = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated, [&app] {
        char bytes[16];
        while (::read(signal_pipe[0], bytes, sizeof bytes) > 0) {
        }
        signal_quit.store(true);
        app.quit();
    });
    struct sigaction action {};
    action.sa_handler = on_termination_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

bool quitting_by_signal() { return signal_quit.load(); }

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
