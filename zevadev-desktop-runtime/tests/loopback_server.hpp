#pragma once

// A loopback HTTP/1.1 server for tests, standing in for the analytics service and the update
// feed. Each path answers with a scripted reply; every request is recorded.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zevadev::desktop_runtime::testing {

struct Reply {
    int status = 200;
    std::string body{};
    std::vector<std::pair<std::string, std::string>> headers{};
    bool announce_length = true;  // false: chunked, no Content-Length
    bool hang = false;            // never answer (until the server stops)
};

struct RecordedRequest {
    std::string method{};
    std::string target{};
    std::map<std::string, std::string> headers{};  // lower-case names
    std::string body{};
};

class LoopbackServer {
public:
    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // "http://127.0.0.1:<port>"
    std::string base_url() const;
    // Scripts the reply of a path; unscripted paths answer 404.
    void set_reply(const std::string& path, Reply reply);
    std::vector<RecordedRequest> requests() const;
    std::size_t count(const std::string& path) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_{};
};

}  // namespace zevadev::desktop_runtime::testing
