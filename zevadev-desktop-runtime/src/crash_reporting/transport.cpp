/*
 * Sends a crash report on a detached thread and waits for the answer for at most wait_. The worker
 * and the caller share a Channel through a shared_ptr, so the worker can finish after the caller
 * has given up.
 */
#include "zevadev/desktop_runtime/crash_reporting/transport.hpp"

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace zevadev::desktop_runtime::crash_reporting {

namespace {
struct Channel {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<bool> value;
};
}  // namespace

bool HttpCrashTransport::post(const std::string& url, const std::string& body) {
    auto channel = std::make_shared<Channel>();
    try {
        std::thread worker([channel, url, body, make = make_client_] {
            pthread_setname_np(pthread_self(), "crash-report");
            bool ok = false;
            if (auto client = make ? make() : nullptr) ok = client->post_json(url, body, {});
            std::lock_guard lock(channel->mutex);
            channel->value = ok;
            channel->ready.notify_all();
        });
        // A late answer is dropped with the channel's last owner.
        worker.detach();
    } catch (const std::system_error&) {
        return false;
    }
    std::unique_lock lock(channel->mutex);
    // The predicate covers an answer set before the wait begins as well as spurious wakes; a
    // timeout leaves value empty, so post returns false.
    channel->ready.wait_for(lock, wait_, [&] { return channel->value.has_value(); });
    return channel->value.value_or(false);
}

}  // namespace zevadev::desktop_runtime::crash_reporting
