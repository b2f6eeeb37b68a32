#pragma once

// The provider request runner: the one way a request to an outside data provider leaves the
// application.
//
// A ProviderHttpRuntime sends each request on the calling thread, with the endpoint guard, a
// total deadline, a connect time-out, a body deadline and a body size limit, and reports a
// failure by the stage it stopped at (PreDispatch*: the request cannot have left; PostDispatch*:
// the provider may have seen it).
//
// The guard, on a runtime with block_private_networks:
//  1. the runner resolves the host itself and refuses the request when any address is not
//     public (a literal address is tested the same way);
//  2. the client connects only to the addresses checked in 1 (pinned, never resolved again),
//     and every socket it opens is tested again before it connects;
//  3. no proxy (configured or from the environment), no redirects, https only, TLS verified.
//
// Invariants of a send: at most one request leaves per call (a client that would re-send after
// a dead kept-alive connection is stopped and the call fails with PostDispatchIo); no header
// of the client's own is added (no content type, accept or expect); every buffer that held
// the URL, a header or the body is wiped before it is freed.
//
// Clients (each a connection pool) are cached per connect time-out, at most four per runtime;
// entries are never removed while the runtime lives.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "zevadev/model/custom_http.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/connector_kit/integration/provider_request.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::connector_kit {

using model::StorageError;

struct ProviderHttpResponse {
    std::uint16_t status = 0;
    HeaderPairs headers{};  // lower-case names; empty when the answer's headers broke a limit
    platform::json::Value body{};  // null for an empty body or a non-2xx body that is not JSON
};

// The answer of `send` and `send_cancellable`.
struct ProviderStatusBody {
    std::uint16_t status = 0;
    platform::json::Value body{};
};

// The outcome of `send_cancellable` when its token was cancelled before the call.
struct Cancelled {
    friend bool operator==(Cancelled, Cancelled) = default;
};

using CancellableResult = std::variant<Cancelled, ProviderStatusBody>;

// Shared cancellation flag; copies observe the same flag.
class CancellationToken {
public:
    CancellationToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
    void cancel() noexcept { flag_->store(true); }
    bool is_cancelled() const noexcept { return flag_->load(); }

private:
    std::shared_ptr<std::atomic<bool>> flag_;
};

struct ProviderHttpConfig {
    std::uint64_t default_timeout_ms = 8'000;
    std::uint64_t max_body_bytes = 1'048'576;
    std::uint64_t body_timeout_ms = 5'000;
    bool block_private_networks = true;
};

// The three time-outs of one request.
struct ProviderRequestTimeouts {
    std::chrono::milliseconds total{};
    std::chrono::microseconds connect{};  // half the total (exactly), at most 10 s
    std::chrono::milliseconds body{};
};

// Total: the request's own time-out capped at 300 s, else the runtime default; body: the same
// capped value, else the runtime's body time-out.
ProviderRequestTimeouts provider_request_timeouts(const ProviderHttpConfig& config,
                                                  std::optional<std::uint64_t> timeout_ms);

// A name lookup's failure, as the guard tells them apart.
enum class ResolveFailure : std::uint8_t { Failed, TimedOut };

// Looks a host name up within a time limit; the addresses in the resolver's order.
using ProviderResolver = std::function<std::expected<std::vector<model::IpAddress>, ResolveFailure>(
    const std::string& host, std::chrono::milliseconds limit)>;

// The system resolver (getaddrinfo) run on a helper thread and abandoned at the limit.
std::expected<std::vector<model::IpAddress>, ResolveFailure> resolve_with_system(
    const std::string& host, std::chrono::milliseconds limit);

// The guard's all-or-nothing rule over one lookup's answer: true when the answer is not empty
// and every address passes `is_non_public`.
bool all_addresses_public(const std::vector<model::IpAddress>& addresses,
                          const std::function<bool(const model::IpAddress&)>& is_non_public);

class ProviderHttpTransport {
public:
    virtual ~ProviderHttpTransport() = default;
    // Status and body; a token nobody cancels. Answer headers are wiped and dropped.
    virtual std::expected<ProviderStatusBody, StorageError> send(
        const ProviderHttpRequest& request) = 0;
    virtual std::expected<ProviderHttpResponse, StorageError> send_with_headers(
        const ProviderHttpRequest& request) = 0;
    // Cancelled, without any network activity, when the token is cancelled on entry; a later
    // cancellation gives PreDispatchCancelled or PostDispatchCancelled.
    virtual std::expected<CancellableResult, StorageError> send_cancellable(
        const ProviderHttpRequest& request, const CancellationToken& token) = 0;
};

// What tests replace so that the guard stays on against the loopback stand-in. Production code
// never builds one.
struct ProviderHttpTestHooks {
    ProviderResolver resolver{};                                // host lookups
    std::function<bool(const model::IpAddress&)> is_non_public{};  // the address test
    std::string ca_pem{};                    // the only trust anchor (PEM)
    std::optional<std::uint16_t> https_port{};  // connect here instead of port 443
};

class ProviderHttpRuntime final : public ProviderHttpTransport {
public:
    ~ProviderHttpRuntime() override;
    ProviderHttpRuntime(const ProviderHttpRuntime&) = delete;
    ProviderHttpRuntime& operator=(const ProviderHttpRuntime&) = delete;

    std::expected<ProviderStatusBody, StorageError> send(
        const ProviderHttpRequest& request) override;
    std::expected<ProviderHttpResponse, StorageError> send_with_headers(
        const ProviderHttpRequest& request) override;
    std::expected<CancellableResult, StorageError> send_cancellable(
        const ProviderHttpRequest& request, const CancellationToken& token) override;

    const ProviderHttpConfig& config() const noexcept;
    // Clients held by the cache (at most four).
    std::size_t cached_client_count() const;

    struct Impl;

private:
    friend std::expected<std::unique_ptr<ProviderHttpRuntime>, StorageError>
    new_provider_http_runtime(const ProviderHttpConfig& config);
    friend std::expected<std::unique_ptr<ProviderHttpRuntime>, StorageError>
    new_provider_http_runtime_for_tests(const ProviderHttpConfig& config,
                                        ProviderHttpTestHooks hooks);
    explicit ProviderHttpRuntime(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// InvalidValue "provider http runtime" when the HTTP client library cannot start.
std::expected<std::unique_ptr<ProviderHttpRuntime>, StorageError> new_provider_http_runtime(
    const ProviderHttpConfig& config);
// Test-only: the same runtime with its resolver, address test, trust anchor and port replaced.
std::expected<std::unique_ptr<ProviderHttpRuntime>, StorageError>
new_provider_http_runtime_for_tests(const ProviderHttpConfig& config, ProviderHttpTestHooks hooks);

// Answer-header limits: at most 64 pairs and 16,384 bytes of names and values.
inline constexpr std::size_t kMaxAnswerHeaders = 64;
inline constexpr std::size_t kMaxAnswerHeaderBytes = 16'384;

// Collects answer header lines into the kept list (see the runner's header rules).
class AnswerHeaders {
public:
    // One raw line as the client saw it, CR LF included or not.
    void add_line(std::string_view line);
    // A new answer head starts (an interim 1xx answer's headers are forgotten).
    void restart() noexcept;
    // The kept pairs; empty when a limit was broken.
    HeaderPairs take();
    ~AnswerHeaders();

private:
    HeaderPairs kept_;
    std::size_t bytes_ = 0;
    bool dropped_ = false;
};

// Overwrites every name and value over its capacity, then empties the list.
void wipe_header_pairs(HeaderPairs& headers) noexcept;
// Wipes and releases the list's memory.
void drop_header_pairs(HeaderPairs& headers) noexcept;

// True for an RFC 9110 token (1 or more of letters, digits and !#$%&'*+-.^_`|~).
bool is_http_token(std::string_view text) noexcept;

}  // namespace zevadev::connector_kit
