#pragma once

// A loopback HTTP/1.1 server for tests, standing in for the analytics service, the update feed
// and the data providers. Each path answers with a scripted reply, and a reply can misbehave
// (stall, cut the body, reset, send raw bytes) so that clients meet the failures of real
// networks. Every request is recorded. With a TLS identity it speaks HTTPS only.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zevadev/testing/test_ca.hpp"

namespace zevadev::testing {

struct Reply {
    int status = 200;
    std::string body{};
    std::vector<std::pair<std::string, std::string>> headers{};
    bool announce_length = true;  // false: chunked, no Content-Length
    bool hang = false;            // never answer (until the server stops)
    // Misbehaviours, in the order they apply.
    std::chrono::milliseconds head_delay{0};  // wait before the answer head
    std::chrono::milliseconds body_delay{0};  // wait between the head and the body
    std::optional<std::string> raw{};         // bytes sent verbatim in place of head and body
    bool reset_mid_body = false;              // send half the body, then reset the connection
    bool close_without_answer = false;        // read the request, then close the connection
};

struct RecordedRequest {
    std::string method{};
    std::string target{};
    std::map<std::string, std::string> headers{};  // lower-case names
    std::string body{};
    std::size_t connection = 0;  // 1 for the first connection accepted, 2 for the next...
};

struct LoopbackOptions {
    std::optional<TlsIdentity> tls{};  // HTTPS with this identity; plain HTTP without
    bool keep_alive = false;           // answer several requests on one connection
    std::string address = "127.0.0.1";
    std::uint16_t port = 0;  // 0: a free port (a second address may take another server's port)
};

class LoopbackServer {
public:
    LoopbackServer();
    explicit LoopbackServer(LoopbackOptions options);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>"
    std::string base_url() const;
    std::uint16_t port() const;
    // Scripts the reply of a path; unscripted paths answer 404.
    void set_reply(const std::string& path, Reply reply);
    // Queues a one-time reply of a path: queued replies answer first, in order, then the set one.
    void queue_reply(const std::string& path, Reply reply);
    std::vector<RecordedRequest> requests() const;
    std::size_t count(const std::string& path) const;
    // Connections accepted so far (TLS handshakes that failed included).
    std::size_t connections() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_{};
};

}  // namespace zevadev::testing
