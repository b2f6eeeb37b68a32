#pragma once

// Watch of the machine's network route: a thread "zevadev-network-watch" probes once a second
// which local IPv4 and IPv6 address the system would use to reach the outside, and reports a
// change that leaves at least one address. Together with resume from sleep this moves the
// process-wide `network_generation`, which cloud clients compare to rebuild their connections.
//
// Design notes
// - The thread touches only its stop channel, its report callback and its sockets.
// - Stop channel: closing it (or dropping the last `NetworkWatchHandle`) ends the thread at its
//   next wait, within about one second; the thread is never joined.
// - After the stop, the report callback is never called again: it is cleared under the
//   channel's lock, so no report reaches an owner that is gone.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zevadev::app {

// Raised by one on every network change or wake from sleep; starts at 0.
std::atomic<std::uint64_t>& network_generation();

// The local address a probe found, without its port; none when the probe failed.
struct ProbeAddress {
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{};  // IPv4 in the first four
    friend bool operator==(const ProbeAddress&, const ProbeAddress&) = default;
};
using ProbeResult = std::optional<ProbeAddress>;

// The local address the system would use to reach `target` from a UDP socket bound to `bind`
// ("0.0.0.0:0", "[::]:0"). Connecting a UDP socket only picks the route: nothing is sent.
ProbeResult route_probe(std::string_view bind, std::string_view target);

// The pair of probes taken each second: IPv4 then IPv6 towards documentation addresses.
struct ProbePair {
    ProbeResult v4, v6;
    friend bool operator==(const ProbePair&, const ProbePair&) = default;
};
ProbePair probe_routes();

// The shared stop channel and report path of one watch thread.
class StopChannel {
public:
    explicit StopChannel(std::function<void()> report) : report_(std::move(report)) {}
    // Ends the watch; later reports are dropped.
    void close();
    bool closed() const;
    // Waits until `deadline` or until closed; true when closed.
    bool wait_until(std::chrono::steady_clock::time_point deadline);
    // Runs the report callback unless closed.
    void report();

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool closed_ = false;
    std::function<void()> report_;
};

// Owner's end: closes the channel when dropped.
class NetworkWatchHandle {
public:
    explicit NetworkWatchHandle(std::shared_ptr<StopChannel> channel)
        : channel_(std::move(channel)) {}
    ~NetworkWatchHandle() { channel_->close(); }
    NetworkWatchHandle(const NetworkWatchHandle&) = delete;
    NetworkWatchHandle& operator=(const NetworkWatchHandle&) = delete;

private:
    std::shared_ptr<StopChannel> channel_;
};

// The thread's body: probes, then each `period` probes again and reports a changed pair that
// holds an address. Returns when the channel closes.
void network_watch(StopChannel& channel, const std::function<ProbePair()>& probe,
                   std::chrono::milliseconds period = std::chrono::seconds(1));

// Starts the detached thread "zevadev-network-watch" reporting through `report` (called on the
// watch thread). Error: the reason the thread could not start.
std::expected<std::unique_ptr<NetworkWatchHandle>, std::string> start_network_watch(
    std::function<void()> report, std::function<ProbePair()> probe = probe_routes);

}  // namespace zevadev::app
