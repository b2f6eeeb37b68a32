/*
 * Detects a change of the machine's outgoing route by asking the kernel which local address it
 * would pick, for IPv4 and for IPv6, and comparing each pair with the one before. The loop runs on
 * a detached thread that shares a stop channel with the handle given to the owner. The channel's
 * mutex guards both the closed flag and the callback, and closing it cuts the wait between probes
 * short. A failed probe counts as having no address, not as an error.
 */
#include "shell/background/network_watch.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "shell/background/thread_name.hpp"

namespace zevadev::app {

namespace {

// "a.b.c.d:port" or "[v6]:port" into a socket address.
bool parse_socket_address(std::string_view text, sockaddr_storage& out, socklen_t& len) {
    std::memset(&out, 0, sizeof out);
    // The last colon splits off the port, as IPv6 hosts hold colons too: "[::]:0" gives "[::]" and
    // "0".
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return false;
    std::string host(text.substr(0, colon));
    const std::string port_text(text.substr(colon + 1));
    // Five digits reach 99999 at most, so the sum below cannot overflow before the range check.
    if (port_text.empty() || port_text.size() > 5) return false;
    unsigned port = 0;
    for (char c : port_text) {
        if (c < '0' || c > '9') return false;
        port = port * 10 + static_cast<unsigned>(c - '0');
    }
    if (port > 65535) return false;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        auto* a = reinterpret_cast<sockaddr_in6*>(&out);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(static_cast<std::uint16_t>(port));
        if (inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &a->sin6_addr) != 1)
            return false;
        len = sizeof(sockaddr_in6);
        return true;
    }
    // Without brackets the host must be dotted IPv4: "::1:80" splits into "::1" and "80" and is
    // refused by inet_pton.
    auto* a = reinterpret_cast<sockaddr_in*>(&out);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<std::uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &a->sin_addr) != 1) return false;
    len = sizeof(sockaddr_in);
    return true;
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::atomic<std::uint64_t>& network_generation() {
    static std::atomic<std::uint64_t> generation{0};
    return generation;
}

ProbeResult route_probe(std::string_view bind_text, std::string_view target_text) {
    sockaddr_storage bind_addr{}, target{};
    socklen_t bind_len = 0, target_len = 0;
    if (!parse_socket_address(bind_text, bind_addr, bind_len)) return std::nullopt;
    // The family comes from the bind address, so the target has to be of the same family.
    Fd sock{::socket(bind_addr.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
    if (sock.fd < 0) return std::nullopt;
    if (::bind(sock.fd, reinterpret_cast<sockaddr*>(&bind_addr), bind_len) != 0)
        return std::nullopt;
    if (!parse_socket_address(target_text, target, target_len)) return std::nullopt;
    while (::connect(sock.fd, reinterpret_cast<sockaddr*>(&target), target_len) != 0)
        if (errno != EINTR) return std::nullopt;
    sockaddr_storage local{};
    socklen_t local_len = sizeof local;
    // A socket bound to the wildcard address gets a concrete local address only once connect has
    // picked a route, so it is read back here.
    if (::getsockname(sock.fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0)
        return std::nullopt;
    // The port is left out because it can differ between probes on an unchanged route. Unused
    // bytes stay zero, so two IPv4 results compare equal as whole arrays.
    ProbeAddress address;
    if (local.ss_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&local);
        std::memcpy(address.bytes.data(), &a->sin_addr, 4);
    } else if (local.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&local);
        address.v6 = true;
        std::memcpy(address.bytes.data(), &a->sin6_addr, 16);
    } else {
        return std::nullopt;
    }
    return address;
}

ProbePair probe_routes() {
    // Documentation addresses on the discard port: never reached, only routed.
    ProbePair pair;
    pair.v4 = route_probe("0.0.0.0:0", "192.0.2.1:9");
    pair.v6 = route_probe("[::]:0", "[2001:db8::1]:9");
    return pair;
}

void StopChannel::close() {
    // Declared outside the locked block so the callback and its captures are destroyed after the
    // mutex is released.
    std::function<void()> dropped;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped = std::move(report_);
        report_ = nullptr;
    }
    cv_.notify_all();
}

bool StopChannel::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

bool StopChannel::wait_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    // The predicate catches a close made before the wait began and ignores spurious wake-ups;
    // false means the deadline passed with the channel open.
    return cv_.wait_until(lock, deadline, [&] { return closed_; });
}

// The callback must not call into this channel, whose mutex is not recursive, and should return
// quickly because close() waits for it.
void StopChannel::report() {
    // Held while reporting, so close() cannot return while a report is under way.
    std::lock_guard lock(mutex_);
    if (!closed_ && report_) report_();
}

void network_watch(StopChannel& channel, const std::function<ProbePair()>& probe,
                   std::chrono::milliseconds period) {
    // The first pair is only the baseline and is not reported.
    ProbePair previous = probe();
    for (;;) {
        if (channel.wait_until(std::chrono::steady_clock::now() + period)) return;
        ProbePair now = probe();
        // Going offline (no address at all) is not a change anyone can act on.
        if (now != previous && (now.v4 || now.v6)) channel.report();
        // Stored even when nothing was reported: going from address A to none and back to A
        // reports once, on the return.
        previous = now;
    }
}

std::expected<std::unique_ptr<NetworkWatchHandle>, std::string> start_network_watch(
    std::function<void()> report, std::function<ProbePair()> probe) {
    auto channel = std::make_shared<StopChannel>(std::move(report));
    try {
        // The thread owns a share of the channel, so the channel outlives a dropped handle until
        // the loop has seen the close.
        std::thread([channel, probe = std::move(probe)] {
            name_this_thread("zevadev-network-watch");
            network_watch(*channel, probe);
        }).detach();
    } catch (const std::system_error& e) {
        return std::unexpected(std::string(e.what()));
    }
    return std::make_unique<NetworkWatchHandle>(channel);
}

}  // namespace zevadev::app
