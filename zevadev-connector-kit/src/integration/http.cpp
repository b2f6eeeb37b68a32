/*
 * Sends provider requests through libcurl with bounded time, size and retries, and reports how far
 * a failed one got. A send picks a client by its connect time-out, parses the URL, checks the
 * target addresses if private networks are blocked, vets the headers, then runs one blocking
 * transfer. Callbacks record what happens in a Transfer, and its flags decide the error
 * afterwards. Name lookups run on a shared worker pool so that a caller can stop waiting. Runtimes
 * must come from the factory functions, which initialise libcurl first. Buffers that held headers
 * or body text are wiped on release.
 */
#include "zevadev/connector_kit/integration/http.hpp"

#include <curl/curl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "zevadev/platform/bytes.hpp"
#include "zevadev/platform/url.hpp"

namespace zevadev::connector_kit {

namespace {

using model::IpAddress;
using model::ProviderTransportKind;
using Clock = std::chrono::steady_clock;

// Five minutes; a longer time-out asked for by a request is cut to this.
constexpr std::uint64_t kMaxRequestTimeoutMs = 300'000;
constexpr std::chrono::microseconds kMaxConnectTimeout = std::chrono::seconds(10);
// Each cached client holds a pool of open connections, and the key is a time-out that requests can
// vary freely, so the cache needs a bound.
constexpr std::size_t kMaxCachedClients = 4;
constexpr long kMaxIdleConnections = 64;

StorageError transport(ProviderTransportKind kind) { return StorageError::provider_transport(kind); }

// Plain ASCII arithmetic, so the result does not depend on the locale and bytes outside A to Z
// stay as they are.
char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool iequals(std::string_view a, std::string_view b) noexcept {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// The characters HTTP allows in a header name. Space, colon, CR, LF, NUL and bytes above 0x7F all
// fail, which is what keeps a name from ending its own line.
bool is_tchar(unsigned char c) noexcept {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// ---- name lookups -------------------------------------------------------------------------

std::optional<IpAddress> from_sockaddr(const sockaddr* address) {
    // No address or an unknown family gives nullopt. system_lookup skips such an entry, while
    // on_open_socket refuses it, since it cannot be checked.
    if (address == nullptr) return std::nullopt;
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        std::array<std::uint8_t, 4> octets{};
        // The socket structure holds the address in network order, so a plain copy puts the first
        // octet at index 0 on every host.
        std::memcpy(octets.data(), &v4->sin_addr, 4);
        return IpAddress::v4(octets);
    }
    if (address->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        std::array<std::uint8_t, 16> octets{};
        std::memcpy(octets.data(), &v6->sin6_addr, 16);
        return IpAddress::v6(octets);
    }
    return std::nullopt;
}

// Rebuilds the numbers the serializers expect from bytes in network order: octets 1, 2, 3, 4 give
// 0x01020304, and the IPv6 bytes 0x20, 0x01 give the piece 0x2001. Brackets matter in a curl pin,
// where a colon also separates the fields.
std::string address_text(const IpAddress& address, bool bracket_v6) {
    if (address.family == IpAddress::Family::V4) {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | address.bytes[static_cast<std::size_t>(i)];
        return platform::serialize_ipv4(v);
    }
    std::array<std::uint16_t, 8> pieces{};
    for (std::size_t i = 0; i < 8; ++i) {
        pieces[i] = static_cast<std::uint16_t>(address.bytes[2 * i] << 8 | address.bytes[2 * i + 1]);
    }
    std::string text = platform::serialize_ipv6(pieces);
    return bracket_v6 ? "[" + text + "]" : text;
}

// For address literals only: a host that is not IPv4 is read as IPv6, so the caller must rule out
// a domain first, as run does. The piece 0x2001 splits into the bytes 0x20 and 0x01.
IpAddress from_url_host(const platform::UrlHost& host) {
    if (host.kind == platform::UrlHostKind::IPv4) {
        return IpAddress::v4({static_cast<std::uint8_t>(host.ipv4 >> 24),
                              static_cast<std::uint8_t>(host.ipv4 >> 16),
                              static_cast<std::uint8_t>(host.ipv4 >> 8),
                              static_cast<std::uint8_t>(host.ipv4)});
    }
    std::array<std::uint8_t, 16> octets{};
    for (std::size_t i = 0; i < 8; ++i) {
        octets[2 * i] = static_cast<std::uint8_t>(host.ipv6[i] >> 8);
        octets[2 * i + 1] = static_cast<std::uint8_t>(host.ipv6[i]);
    }
    return IpAddress::v6(octets);
}

// Blocks for as long as the system resolver takes, so callers go through race_lookup. The result
// may be an empty list when no entry has a usable family; all_addresses_public then turns it down.
std::expected<std::vector<IpAddress>, ResolveFailure> system_lookup(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Naming one socket type keeps getaddrinfo from returning each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) {
        return std::unexpected(ResolveFailure::Failed);
    }
    std::vector<IpAddress> out;
    // Keeps the first of equal addresses and the resolver's order, which later becomes the order
    // of the pinned list.
    for (addrinfo* at = found; at != nullptr; at = at->ai_next) {
        if (auto address = from_sockaddr(at->ai_addr)) {
            if (std::find_if(out.begin(), out.end(), [&](const IpAddress& seen) {
                    return seen.family == address->family && seen.bytes == address->bytes;
                }) == out.end()) {
                out.push_back(*address);
            }
        }
    }
    ::freeaddrinfo(found);
    return out;
}

enum class LookupEnd : std::uint8_t { Done, TimedOut, Cancelled };

using LookupResult = std::expected<std::vector<IpAddress>, ResolveFailure>;

// Blocking lookups run on a few long-lived worker threads, so that a request does not pay for
// starting and tearing down a thread (and the page-table work that costs every core). A
// waiter that gives up (limit or token) leaves its lookup to finish on the worker; the answer is
// dropped. Workers are added while every one is busy, up to a cap; beyond it jobs queue.
class LookupPool {
public:
    // Shared by the waiter and a worker through shared_ptr, so it outlives whichever side leaves
    // first. The mutex guards the result; run belongs to the worker once the job is queued.
    struct Job {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<LookupResult> result;
        std::function<LookupResult()> run;
    };

    static LookupPool& instance() {
        static LookupPool* pool = new LookupPool();  // never destroyed: workers may outlive main
        return *pool;
    }

    // The job is queued before a worker is started, and both happen under the mutex, so a new
    // worker finds it on its first check. The thread can be detached because the pool is never
    // destroyed.
    void submit(std::shared_ptr<Job> job) {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(job));
        if (idle_ == 0 && workers_ < kMaxWorkers) {
            ++workers_;
            std::thread([this] { work(); }).detach();
        }
        ready_.notify_one();
    }

private:
    static constexpr std::size_t kMaxWorkers = 16;

    // Holds the pool mutex except while a lookup runs, so queue_ and idle_ change only under it.
    // Jobs leave in the order they came; a worker never exits but goes back to waiting.
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            ready_.wait(lock, [this] { return !queue_.empty(); });
            --idle_;
            auto job = std::move(queue_.front());
            queue_.erase(queue_.begin());
            // Must be released before the lookup: holding it would make submitters and the other
            // workers wait for a slow name server.
            lock.unlock();
            LookupResult result = job->run();
            {
                std::lock_guard job_lock(job->mutex);
                job->result = std::move(result);
                // Frees what the callable captured as soon as it has run, even if a waiter still
                // holds the job.
                job->run = nullptr;
            }
            job->done.notify_all();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<std::shared_ptr<Job>> queue_;
    std::size_t workers_ = 0;
    std::size_t idle_ = 0;
};

// Runs a blocking lookup on the pool and waits for it, the limit or the token, whichever comes
// first.
std::pair<LookupEnd, LookupResult> race_lookup(std::function<LookupResult()> lookup,
                                               std::chrono::milliseconds limit,
                                               const CancellationToken* token) {
    // The callable may still run after this function has returned, so it must own what it uses;
    // both callers capture by value.
    auto job = std::make_shared<LookupPool::Job>();
    job->run = std::move(lookup);
    LookupPool::instance().submit(job);
    // The limit also covers time spent queued behind other lookups. With all 16 workers stuck, a
    // waiter still returns at its deadline.
    const auto deadline = Clock::now() + limit;
    std::unique_lock lock(job->mutex);
    for (;;) {
        // Tested before the token and the clock, so an answer that is already there wins over a
        // cancellation or a limit reached at the same moment. The loop also absorbs spurious
        // wake-ups.
        if (job->result) return {LookupEnd::Done, std::move(*job->result)};
        if (token != nullptr && token->is_cancelled()) {
            return {LookupEnd::Cancelled, std::unexpected(ResolveFailure::Failed)};
        }
        const auto now = Clock::now();
        if (now >= deadline) return {LookupEnd::TimedOut, std::unexpected(ResolveFailure::TimedOut)};
        // A short slice when a token may fire, so that a cancellation is seen soon.
        const auto slice = token != nullptr ? std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(20))
                                            : deadline - now;
        job->done.wait_for(lock, slice);
    }
}

// ---- curl plumbing --------------------------------------------------------------------------

std::once_flag curl_init_once;
bool curl_ready = false;

// Global initialisation runs once per process, even with several runtimes created at the same
// time. A failure is remembered and not tried again, so later factory calls fail too.
bool init_curl() {
    std::call_once(curl_init_once, [] { curl_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return curl_ready;
}

// A connection pool and TLS session cache shared by the requests of one connect time-out.
class Client {
public:
    // The lock callbacks are set before any data is shared, since transfers on several threads
    // will use the share at once. The user pointer is the raw object, which stays put because the
    // client lives on the heap behind a shared_ptr.
    static std::shared_ptr<Client> make() {
        auto client = std::shared_ptr<Client>(new Client());
        if (client->share_ == nullptr) return nullptr;
        curl_share_setopt(client->share_, CURLSHOPT_LOCKFUNC, &Client::lock);
        curl_share_setopt(client->share_, CURLSHOPT_UNLOCKFUNC, &Client::unlock);
        curl_share_setopt(client->share_, CURLSHOPT_USERDATA, client.get());
        if (curl_share_setopt(client->share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK ||
            curl_share_setopt(client->share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) !=
                CURLSHE_OK) {
            return nullptr;
        }
        return client;
    }
    ~Client() {
        // Runs before the mutexes are destroyed, which matters as the cleanup itself calls the
        // lock callbacks. By then no easy handle may use the share; run keeps its own reference
        // for the whole transfer to ensure that.
        if (share_ != nullptr) curl_share_cleanup(share_);
    }
    CURLSH* share() const noexcept { return share_; }

private:
    Client() : share_(curl_share_init()) {}
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        // One mutex per kind of shared data, so work on the session cache does not wait for the
        // connection pool. The modulo keeps an unexpected kind inside the array.
        static_cast<Client*>(user)->mutexes_[static_cast<std::size_t>(data) % kLocks].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Client*>(user)->mutexes_[static_cast<std::size_t>(data) % kLocks].unlock();
    }
    static constexpr std::size_t kLocks = 8;
    CURLSH* share_ = nullptr;
    std::mutex mutexes_[kLocks];
};

// A curl header list whose entries are wiped before it is freed.
class HeaderList {
public:
    HeaderList() = default;
    ~HeaderList() {
        for (curl_slist* node = list_; node != nullptr; node = node->next) {
            if (node->data != nullptr) platform::secure_wipe(node->data, std::strlen(node->data));
        }
        curl_slist_free_all(list_);
    }
    HeaderList(const HeaderList&) = delete;
    HeaderList& operator=(const HeaderList&) = delete;
    // libcurl copies the text, so the local line can be wiped at once. On failure the old list
    // stays valid and is still wiped and freed by the destructor.
    bool append(std::string line) {
        curl_slist* grown = curl_slist_append(list_, line.c_str());
        platform::wipe_string(line);
        if (grown == nullptr) return false;
        list_ = grown;
        return true;
    }
    curl_slist* get() const noexcept { return list_; }

private:
    curl_slist* list_ = nullptr;
};

// A text that held request data, wiped when it goes.
struct WipedText {
    std::string text;
    WipedText() = default;
    explicit WipedText(std::string t) : text(std::move(t)) {}
    WipedText(const WipedText&) = delete;
    WipedText& operator=(const WipedText&) = delete;
    ~WipedText() { platform::wipe_string(text); }
};

struct EasyFree {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

}  // namespace

// ---- public helpers -----------------------------------------------------------------------

ProviderRequestTimeouts provider_request_timeouts(const ProviderHttpConfig& config,
                                                  std::optional<std::uint64_t> timeout_ms) {
    // A time-out given by the request is capped and also replaces the body limit; without one both
    // values come from the config. For 5001 ms the connect share is 5001 * 500 = 2,500,500
    // microseconds; from 20,000 ms upwards it stays at ten seconds.
    std::uint64_t total = timeout_ms ? std::min(*timeout_ms, kMaxRequestTimeoutMs)
                                     : config.default_timeout_ms;
    std::uint64_t body = timeout_ms ? total : config.body_timeout_ms;
    // Exactly half, kept in microseconds so an odd count of milliseconds loses nothing.
    auto connect = std::min(std::chrono::microseconds(total * 500), kMaxConnectTimeout);
    return {std::chrono::milliseconds(total), connect, std::chrono::milliseconds(body)};
}

std::expected<std::vector<IpAddress>, ResolveFailure> resolve_with_system(
    const std::string& host, std::chrono::milliseconds limit) {
    // The host is captured by copy because the lookup may go on after the time limit. With no
    // token the wait needs no short slices.
    auto [end, result] = race_lookup([host] { return system_lookup(host); }, limit, nullptr);
    if (end == LookupEnd::TimedOut) return std::unexpected(ResolveFailure::TimedOut);
    return result;
}

bool all_addresses_public(const std::vector<IpAddress>& addresses,
                          const std::function<bool(const IpAddress&)>& is_non_public) {
    // No addresses means nothing was checked, so it counts as a refusal; none_of alone would be
    // true for an empty list. One non-public address among several is enough to refuse the whole
    // list.
    if (addresses.empty()) return false;
    return std::none_of(addresses.begin(), addresses.end(), is_non_public);
}

bool is_http_token(std::string_view text) noexcept {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return is_tchar(static_cast<unsigned char>(c));
    });
}

// Wipes before clear, as clear only ends the strings' lives and leaves their characters in freed
// memory. The vector keeps its capacity; drop_header_pairs gives that back as well.
void wipe_header_pairs(HeaderPairs& headers) noexcept {
    for (auto& [name, value] : headers) {
        platform::wipe_string(name);
        platform::wipe_string(value);
    }
    headers.clear();
}

void drop_header_pairs(HeaderPairs& headers) noexcept {
    wipe_header_pairs(headers);
    HeaderPairs().swap(headers);
}

// Called at each status line, so headers of an interim answer do not mix with the final ones, and
// a limit broken in an earlier block does not affect the next.
void AnswerHeaders::restart() noexcept {
    wipe_header_pairs(kept_);
    bytes_ = 0;
    dropped_ = false;
}

AnswerHeaders::~AnswerHeaders() { drop_header_pairs(kept_); }

void AnswerHeaders::add_line(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // Once a block has broken a limit, its remaining lines are ignored until restart.
    if (dropped_ || line.empty()) return;
    const std::size_t colon = line.find(':');
    std::string_view name = colon == std::string_view::npos ? line : line.substr(0, colon);
    std::string_view value = colon == std::string_view::npos ? std::string_view{}
                                                             : line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    for (unsigned char c : value) {
        // Skips this one header and keeps the others. The test runs before the limits, so a
        // skipped header uses up none of the count or byte budget.
        if ((c < 0x20 && c != '\t') || c > 0x7E) return;  // not visible ASCII: left out
    }
    // The limits are all or nothing: a line without a colon, a bad name or one header too many
    // discards the whole block, so a caller never takes a partial set for a complete one. A name
    // of 128 characters still passes, 129 does not.
    const bool breaks_limit = kept_.size() >= kMaxAnswerHeaders || colon == std::string_view::npos ||
                              name.empty() || name.size() > 128 || !is_http_token(name) ||
                              value.size() > 4096 ||
                              bytes_ + name.size() + value.size() > kMaxAnswerHeaderBytes;
    if (breaks_limit) {
        wipe_header_pairs(kept_);
        dropped_ = true;
        return;
    }
    // Names are stored in lower case, so a lookup in the kept headers can compare exactly.
    std::string lowered(name);
    for (char& c : lowered) c = ascii_lower(c);
    bytes_ += name.size() + value.size();
    kept_.emplace_back(std::move(lowered), std::string(value));
}

// Moves the headers out and leaves the collector empty; after a broken limit the result is empty
// as well.
HeaderPairs AnswerHeaders::take() {
    HeaderPairs out;
    if (!dropped_) out.swap(kept_);
    wipe_header_pairs(kept_);
    return out;
}

// ---- the runtime --------------------------------------------------------------------------

struct ProviderHttpRuntime::Impl {
    // The config and hooks are set by the factory functions before the runtime is handed out and
    // are only read afterwards, so cache_mutex guards just the cache.
    ProviderHttpConfig config;
    std::optional<ProviderHttpTestHooks> hooks;
    mutable std::mutex cache_mutex;
    std::vector<std::pair<std::chrono::microseconds, std::shared_ptr<Client>>> cache;

    bool is_non_public(const IpAddress& address) const {
        return hooks && hooks->is_non_public ? hooks->is_non_public(address)
                                             : model::is_non_public_ip(address);
    }

    // Returns a shared_ptr copy made under the lock, so the client stays usable after the mutex is
    // released.
    std::shared_ptr<Client> find_client(std::chrono::microseconds connect) const {
        std::lock_guard lock(cache_mutex);
        for (const auto& [key, client] : cache) {
            if (key == connect) return client;
        }
        return nullptr;
    }

    // The cached client of this connect time-out, or a new one (cached while there is room).
    std::shared_ptr<Client> client_for(std::chrono::microseconds connect) {
        if (auto hit = find_client(connect)) return hit;
        auto built = Client::make();  // never under the mutex
        if (built == nullptr) return nullptr;
        std::lock_guard lock(cache_mutex);
        // Looks again because another thread may have added a client for the same time-out while
        // this one was being built. Using the first keeps such requests on one connection pool;
        // the spare is discarded.
        for (const auto& [key, client] : cache) {
            if (key == connect) return client;
        }
        // With the cache full, the new client serves this one request and goes away with it, so
        // its connections are not reused.
        if (cache.size() < kMaxCachedClients) cache.emplace_back(connect, built);
        return built;
    }

    std::expected<ProviderHttpResponse, StorageError> run(const ProviderHttpRequest& request,
                                                          const CancellationToken& token);
};

namespace {

// What the callbacks of one transfer learn.
struct Transfer {
    // Lives on the stack of run for a single transfer. curl_easy_perform calls the callbacks on
    // the calling thread, so the fields need no lock. The flags keep the reason for a stop, which
    // the curl code alone would not tell.
    const ProviderHttpRuntime::Impl* runtime = nullptr;
    const CancellationToken* token = nullptr;
    CURL* easy = nullptr;
    std::uint64_t max_body = 0;
    std::chrono::milliseconds body_timeout{};
    WipedText body;
    AnswerHeaders headers;
    bool head_done = false;
    Clock::time_point body_deadline{};
    int sends = 0;
    bool resent = false;
    bool cancelled = false;
    bool body_timed_out = false;
    bool too_large = false;
    bool refused_address = false;

    // True when the exchange must stop now.
    bool should_stop() {
        // The flags stay set once raised, so map_failure sees the cause later. The body limit
        // counts only after the final head, because body_deadline has no meaning before that.
        if (token->is_cancelled()) cancelled = true;
        if (head_done && Clock::now() >= body_deadline) body_timed_out = true;
        return cancelled || body_timed_out;
    }
};

// libcurl passes one complete header line per call. Returning n goes on, and any other value
// aborts the transfer, so 0 is the way to stop here.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        t->headers.restart();
        return n;
    }
    // The blank line ends a header block. For a final status it starts the body clock, a fixed
    // deadline that arriving data does not extend.
    if (line == "\r\n" || line == "\n") {
        long status = 0;
        curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 100 && status < 200) return n;  // an interim answer; the real head follows
        t->head_done = true;
        t->body_deadline = Clock::now() + t->body_timeout;
        curl_off_t announced = -1;
        curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        // Stops before any body is read when the announced length is already over the limit. The
        // length is -1 when unknown, and then only the running check in on_body applies.
        if (announced > 0 && static_cast<std::uint64_t>(announced) > t->max_body) {
            t->too_large = true;
            return 0;
        }
        // Done after the limit check, so the peer's number can never reserve more than max_body.
        // It also saves regrowing the buffer, which would leave unwiped copies behind.
        if (announced > 0) t->body.text.reserve(static_cast<std::size_t>(announced));
        return n;
    }
    t->headers.add_line(line);
    return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    // Checked for each piece of data, so a steady stream cannot run past the deadline between
    // progress calls.
    if (t->should_stop()) return 0;
    // libcurl checks only an announced length; a chunked or unannounced body is capped here.
    if (t->body.text.size() + n > t->max_body) {
        t->too_large = true;
        return 0;
    }
    t->body.text.append(data, n);
    return n;
}

// libcurl also calls this while no data moves, about once a second, so a silent peer does not hide
// a cancellation or an expired body limit. A non-zero return aborts the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(user)->should_stop() ? 1 : 0;
}

// Called once per request put on a connection: a second call means libcurl is about to send
// the request again (after a reused connection died), which a provider may see twice.
int on_prereq(void* user, char* primary_ip, char*, int, int) {
    auto* t = static_cast<Transfer*>(user);
    if (++t->sends > 1) {
        t->resent = true;
        return CURL_PREREQFUNC_ABORT;
    }
    if (t->runtime->config.block_private_networks && primary_ip != nullptr) {
        // A reused pooled connection opens no socket and so skips on_open_socket; this test covers
        // it before the request goes out. An address that cannot be parsed is refused too.
        auto address = IpAddress::parse(primary_ip);
        if (!address || t->runtime->is_non_public(*address)) {
            t->refused_address = true;
            return CURL_PREREQFUNC_ABORT;
        }
    }
    return CURL_PREREQFUNC_OK;
}

// Last check before a new connection, made on the address libcurl is really about to use. A bad
// socket makes the connect fail, and refused_address tells map_failure why.
curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
    auto* t = static_cast<Transfer*>(user);
    if (t->runtime->config.block_private_networks) {
        auto ip = from_sockaddr(&address->addr);
        if (!ip || t->runtime->is_non_public(*ip)) {
            t->refused_address = true;
            return CURL_SOCKET_BAD;
        }
    }
    return ::socket(address->family, address->socktype, address->protocol);
}

// Failures to reach the peer or agree on TLS. map_failure reads them as "not sent" only when no
// send was counted.
bool connection_failure(CURLcode rc) {
    switch (rc) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_ENGINE_INITFAILED:
            return true;
        default:
            return false;
    }
}

// Failures while data moves in either direction. After a send they leave open whether the provider
// acted on the request.
bool body_transfer_failure(CURLcode rc) {
    switch (rc) {
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_BAD_CONTENT_ENCODING:
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_SSL_SHUTDOWN_FAILED:
            return true;
        default:
            return false;
    }
}

// Our own flags come first: a callback that stops a transfer yields only a general abort or write
// error from libcurl. After them the send count decides: a time-out with no send is
// PreDispatchConnect, the same code after a send is PostDispatchTimeout. What fits neither stays
// UnknownAmbiguous, so no claim is made about delivery.
StorageError map_failure(const Transfer& t, CURLcode rc) {
    if (t.refused_address) return StorageError::invalid_value("custom http endpoint");
    if (t.resent) return transport(ProviderTransportKind::PostDispatchIo);
    if (t.too_large) return transport(ProviderTransportKind::ResponseTooLarge);
    if (t.cancelled) return transport(ProviderTransportKind::PostDispatchCancelled);
    if (t.body_timed_out) return transport(ProviderTransportKind::PostDispatchTimeout);
    const bool dispatched = t.sends > 0;
    if (!dispatched && (connection_failure(rc) || rc == CURLE_OPERATION_TIMEDOUT)) {
        return transport(ProviderTransportKind::PreDispatchConnect);
    }
    if (rc == CURLE_OPERATION_TIMEDOUT) return transport(ProviderTransportKind::PostDispatchTimeout);
    if (dispatched && body_transfer_failure(rc)) {
        return transport(ProviderTransportKind::PostDispatchIo);
    }
    return transport(ProviderTransportKind::UnknownAmbiguous);
}

bool has_header(const HeaderPairs& headers, std::string_view name) {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& pair) { return iequals(pair.first, name); });
}

}  // namespace

std::expected<ProviderHttpResponse, StorageError> ProviderHttpRuntime::Impl::run(
    const ProviderHttpRequest& request, const CancellationToken& token) {
    // The steps below go from cheap checks to the transfer itself; up to curl_easy_perform the
    // request has not been sent, so an early return leaves the provider untouched.
    const ProviderRequestTimeouts timeouts = provider_request_timeouts(config, request.timeout_ms);

    // Declared before the easy handle and so destroyed after it, as the share must outlive every
    // handle that uses it.
    auto client = client_for(timeouts.connect);
    if (client == nullptr) return std::unexpected(StorageError::invalid_value("provider http client"));

    auto url = platform::parse_url(request.url);
    if (!url || url->host.text.empty()) {
        return std::unexpected(StorageError::invalid_value("provider request url"));
    }
    const std::uint16_t port = url->port_or_default();
    const bool domain = url->host.kind == platform::UrlHostKind::Domain;

    // Pre-dispatch check: the addresses checked here are the only ones the client may use.
    std::vector<IpAddress> checked;
    if (config.block_private_networks) {
        if (domain) {
            // Drops a fraction of a millisecond: 2,500,500 microseconds become a 2500 ms limit.
            // This wait comes before the transfer and is not part of curl's own time-outs.
            const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(timeouts.connect);
            ProviderResolver lookup = hooks && hooks->resolver
                                          ? hooks->resolver
                                          : ProviderResolver([](const std::string& host,
                                                                std::chrono::milliseconds) {
                                                return system_lookup(host);
                                            });
            // The resolver and host are copied into the callable, since a cancelled or late lookup
            // may still be running after this request has returned.
            auto [end, found] = race_lookup(
                [lookup, limit, host = url->host.text] { return lookup(host, limit); }, limit,
                &token);
            if (end == LookupEnd::Cancelled) {
                return std::unexpected(transport(ProviderTransportKind::PreDispatchCancelled));
            }
            if (end == LookupEnd::TimedOut || !found) {
                return std::unexpected(transport(ProviderTransportKind::PreDispatchDns));
            }
            checked = std::move(*found);
        } else {
            // An address literal needs no lookup, but passes the same public-address test as a
            // resolved name.
            checked.push_back(from_url_host(url->host));
        }
        if (!all_addresses_public(checked, [this](const IpAddress& a) { return is_non_public(a); })) {
            return std::unexpected(StorageError::invalid_value("custom http endpoint"));
        }
    }

    // Header names and values from cells or agents: CR, LF or a non-token name would let the
    // caller write headers (or a second request) of its own.
    for (const auto& [name, value] : request.headers) {
        if (!is_http_token(name) || !model::validate_request_header_value(value)) {
            return std::unexpected(transport(ProviderTransportKind::UnknownAmbiguous));
        }
    }
    HeaderList headers;
    bool headers_ok = true;
    for (const auto& [name, value] : request.headers) {
        // "Name;" is libcurl's way to send an empty value ("Name:" would remove the header).
        headers_ok = headers_ok && headers.append(value.empty() ? name + ";" : name + ": " + value);
    }
    // Nothing of the client's own: no Accept, no Expect: 100-continue, no form content type.
    for (std::string_view own : {"Accept", "Expect", "Content-Type"}) {
        if (!has_header(request.headers, own)) headers_ok = headers_ok && headers.append(std::string(own) + ":");
    }
    if (!headers_ok) return std::unexpected(StorageError::invalid_value("provider request body"));

    // Declared before the easy handle because libcurl keeps only a pointer to POST data; the text
    // must stay alive and unchanged through the transfer.
    WipedText body_text;
    if (request.body) {
        // A text body is sent as it stands, without JSON quotes; other values are written as
        // compact JSON.
        if (request.body->is_string()) body_text.text = request.body->as_string();
        else platform::json::write_compact(*request.body, body_text.text);
    }

    std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
    if (easy == nullptr) return std::unexpected(StorageError::invalid_value("provider http client"));
    CURL* e = easy.get();

    Transfer t;
    t.runtime = this;
    t.token = &token;
    t.easy = e;
    t.max_body = config.max_body_bytes;
    t.body_timeout = timeouts.body;

    WipedText href(url->href());
    std::uint16_t connect_port = port;
    // Only a test hook can redirect, and only HTTPS on port 443; the URL, and with it the Host
    // header and the TLS name, stays the same.
    if (hooks && hooks->https_port && url->scheme == "https" && port == 443) {
        connect_port = *hooks->https_port;
    }
    HeaderList resolve_pins;
    HeaderList connect_to;
    if (config.block_private_networks && domain) {
        // Hands libcurl the checked addresses in the form "host:port:addr1,addr2", so it does no
        // lookup of its own that could give another answer. The port must be the one really
        // connected to, as libcurl matches pins by host and port.
        std::string pin = url->host.text + ":" + std::to_string(connect_port) + ":";
        for (std::size_t i = 0; i < checked.size(); ++i) {
            pin += (i == 0 ? "" : ",") + address_text(checked[i], true);
        }
        if (!resolve_pins.append(pin)) return std::unexpected(StorageError::invalid_value("provider http client"));
        curl_easy_setopt(e, CURLOPT_RESOLVE, resolve_pins.get());
    }
    if (connect_port != port) {
        // Reads as "from host:443 to host:8443" for a hook port of 8443.
        connect_to.append(url->host.text + ":" + std::to_string(port) + ":" + url->host.text + ":" +
                          std::to_string(connect_port));
        curl_easy_setopt(e, CURLOPT_CONNECT_TO, connect_to.get());
    }

    curl_easy_setopt(e, CURLOPT_URL, href.text.c_str());
    curl_easy_setopt(e, CURLOPT_SHARE, client->share());
    // Each call's own multi handle would keep only four idle connections in the shared pool,
    // so parallel callers would close each other's and pay a TLS handshake per request.
    curl_easy_setopt(e, CURLOPT_MAXCONNECTS, kMaxIdleConnections);
    // Keeps libcurl from using signals for time-outs, which would not be usable with several
    // threads sending at once.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, config.block_private_networks ? "https" : "http,https");
    // An empty proxy switches off those from the environment. Through a proxy the connected
    // address would be the proxy's, and the address checks would say nothing about the target.
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
    // A redirect is returned as an ordinary answer. Following it would lead to a host that has not
    // gone through the lookup and pinning above.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (hooks && !hooks->ca_pem.empty()) {
        // Not copied by libcurl; the bytes belong to the hooks, which live as long as the runtime.
        curl_blob ca{hooks->ca_pem.data(), hooks->ca_pem.size(), CURL_BLOB_NOCOPY};
        curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &ca);
    }
    // Never 0, which libcurl reads as "no limit".
    const long connect_ms = std::max<long>(1, static_cast<long>((timeouts.connect.count() + 999) / 1000));
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(timeouts.total.count())));
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    const std::string_view verb = http_method_name(request.method);
    const std::string verb_text(verb);
    if (request.body || request.method == ProviderHttpMethod::Post) {
        // The explicit size lets a body contain NUL bytes. A POST without a body also comes here
        // and sends one of zero length.
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_text.text.size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, body_text.text.c_str());
    } else if (request.method == ProviderHttpMethod::Get) {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    }
    // Set for every request, because POSTFIELDS alone would turn a PUT or PATCH into a POST, and a
    // DELETE without a body would go out as a GET.
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, verb_text.c_str());
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &on_prereq);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, &t);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &on_open_socket);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, &t);

    const CURLcode rc = curl_easy_perform(e);
    if (rc != CURLE_OK) return std::unexpected(map_failure(t, rc));
    if (t.resent || t.refused_address) return std::unexpected(map_failure(t, rc));

    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    ProviderHttpResponse response;
    response.status = static_cast<std::uint16_t>(status);
    response.headers = t.headers.take();
    // An empty body is accepted with any status and leaves response.body untouched.
    if (!t.body.text.empty()) {
        auto parsed = platform::json::parse(t.body.text);
        if (parsed) {
            // An unreadable body is an error only for 200 to 299, where the caller expects a
            // result. For other statuses the code matters more than the text, so the response goes
            // back without a body.
            response.body = std::move(*parsed);
        } else if (status >= 200 && status <= 299) {
            drop_header_pairs(response.headers);
            return std::unexpected(transport(ProviderTransportKind::InvalidSuccessBody));
        }
    }
    return response;
}

ProviderHttpRuntime::ProviderHttpRuntime(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ProviderHttpRuntime::~ProviderHttpRuntime() = default;

const ProviderHttpConfig& ProviderHttpRuntime::config() const noexcept { return impl_->config; }

// Takes the lock because sends on other threads may be adding clients.
std::size_t ProviderHttpRuntime::cached_client_count() const {
    std::lock_guard lock(impl_->cache_mutex);
    return impl_->cache.size();
}

std::expected<ProviderHttpResponse, StorageError> ProviderHttpRuntime::send_with_headers(
    const ProviderHttpRequest& request) {
    return impl_->run(request, CancellationToken());
}

// Wipes the answer headers before returning, as this form hands back only status and body;
// send_with_headers is the one that keeps them.
std::expected<ProviderStatusBody, StorageError> ProviderHttpRuntime::send(
    const ProviderHttpRequest& request) {
    auto response = impl_->run(request, CancellationToken());
    if (!response) return std::unexpected(std::move(response.error()));
    drop_header_pairs(response->headers);
    return ProviderStatusBody{response->status, std::move(response->body)};
}

std::expected<CancellableResult, StorageError> ProviderHttpRuntime::send_cancellable(
    const ProviderHttpRequest& request, const CancellationToken& token) {
    // A token already cancelled gives a normal Cancelled result with nothing started. A
    // cancellation seen later, inside run, comes back as a transport error instead.
    if (token.is_cancelled()) return CancellableResult(Cancelled{});
    auto response = impl_->run(request, token);
    if (!response) return std::unexpected(std::move(response.error()));
    drop_header_pairs(response->headers);
    return CancellableResult(ProviderStatusBody{response->status, std::move(response->body)});
}

// The only way to a runtime, apart from the test variant that calls it: libcurl must be
// initialised before the first client or handle is made.
std::expected<std::unique_ptr<ProviderHttpRuntime>, StorageError> new_provider_http_runtime(
    const ProviderHttpConfig& config) {
    if (!init_curl()) return std::unexpected(StorageError::invalid_value("provider http runtime"));
    auto impl = std::make_unique<ProviderHttpRuntime::Impl>();
    impl->config = config;
    return std::unique_ptr<ProviderHttpRuntime>(new ProviderHttpRuntime(std::move(impl)));
}

std::expected<std::unique_ptr<ProviderHttpRuntime>, StorageError>
new_provider_http_runtime_for_tests(const ProviderHttpConfig& config, ProviderHttpTestHooks hooks) {
    auto runtime = new_provider_http_runtime(config);
    // Set before the runtime is returned, so no send can run at the same time and the hooks need
    // no lock.
    if (runtime) (*runtime)->impl_->hooks = std::move(hooks);
    return runtime;
}

}  // namespace zevadev::connector_kit
