#pragma once

// Delivery of one crash event with a bounded wait: the post runs on a short-lived
// "crash-report" thread and the caller waits at most five seconds for its answer.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "zevadev/desktop_runtime/net/http.hpp"

namespace zevadev::desktop_runtime::crash_reporting {

class CrashTransport {
public:
    virtual ~CrashTransport() = default;
    // True when the service accepted the body in time.
    virtual bool post(const std::string& url, const std::string& body) = 0;
};

class HttpCrashTransport final : public CrashTransport {
public:
    using ClientFactory = std::function<std::unique_ptr<net::HttpClient>()>;
    explicit HttpCrashTransport(ClientFactory make_client,
                                std::chrono::milliseconds wait = std::chrono::seconds(5))
        : make_client_(std::move(make_client)), wait_(wait) {}
    bool post(const std::string& url, const std::string& body) override;

private:
    ClientFactory make_client_;
    std::chrono::milliseconds wait_;
};

}  // namespace zevadev::desktop_runtime::crash_reporting
