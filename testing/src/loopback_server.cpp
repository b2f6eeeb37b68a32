/*
 * Serves scripted HTTP replies from one background thread, with a coroutine for each connection. A
 * connection passes through the TLS handshake if there is one, then loops in serve: read a
 * request, let record store it and choose a reply, then send that reply or act out its failure.
 * Test threads script replies and read the recorded requests through a mutex shared with record.
 * The listening socket is ready before the constructor returns, so clients may connect at once.
 */
#include "zevadev/testing/loopback_server.hpp"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <deque>
#include <thread>

namespace zevadev::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

std::string reason_for(int status) {
    std::string_view reason = http::obsolete_reason(static_cast<http::status>(status));
    return reason.empty() ? std::string("Status") : std::string(reason);
}

// The head of a scripted answer, and its body as framed on the wire.
std::pair<std::string, std::string> frame(const Reply& reply, bool keep_alive) {
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                       reason_for(reply.status) + "\r\n";
    // Scripted headers go out as given, alongside the framing headers added below.
    for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
    std::string body;
    if (reply.announce_length) {
        head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
        body = reply.body;
    } else {
        head += "Transfer-Encoding: chunked\r\n";
        constexpr std::size_t kChunk = 16 * 1024;
        char size_text[32];
        for (std::size_t at = 0; at < reply.body.size(); at += kChunk) {
            std::size_t n = std::min(kChunk, reply.body.size() - at);
            std::snprintf(size_text, sizeof size_text, "%zx\r\n", n);
            body += size_text;
            body.append(reply.body, at, n);
            body += "\r\n";
        }
        body += "0\r\n\r\n";
    }
    // Has to agree with what serve does next, so both take the same keep value.
    head += keep_alive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    head += "\r\n";
    return {std::move(head), std::move(body)};
}

}  // namespace

struct LoopbackServer::Impl {
    LoopbackOptions options;
    asio::io_context io;
    std::optional<asio::ssl::context> tls;
    tcp::acceptor acceptor{io};
    std::thread thread;
    mutable std::mutex mutex;
    std::map<std::string, Reply> replies;
    std::map<std::string, std::deque<Reply>> queued;
    std::vector<RecordedRequest> recorded;
    // Atomic because the server thread increments it while connections() reads it without the
    // mutex.
    std::atomic<std::size_t> accepted{0};

    explicit Impl(LoopbackOptions opts) : options(std::move(opts)) {
        // Opening, binding and listening happen in the constructor, so a bad address or a taken
        // port throws there, and port 0 has become a real port by the time port() is asked.
        tcp::endpoint endpoint(asio::ip::make_address(options.address), options.port);
        acceptor.open(endpoint.protocol());
        acceptor.set_option(tcp::acceptor::reuse_address(true));
        acceptor.bind(endpoint);
        acceptor.listen();
        if (options.tls) {
            tls.emplace(asio::ssl::context::tls_server);
            tls->use_certificate_chain(asio::buffer(options.tls->certificate_pem));
            tls->use_private_key(asio::buffer(options.tls->private_key_pem),
                                 asio::ssl::context::pem);
        }
    }

    asio::awaitable<void> accept_loop() {
        for (;;) {
            auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
            if (ec) co_return;
            // Numbered before the handshake, so a connection whose handshake fails still counts
            // and uses up its number.
            std::size_t id = ++accepted;
            beast::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);  // no 40 ms wait on small answers
            if (tls) {
                // Detached, so the accept loop moves on at once and a stalled connection does not
                // hold up the others.
                asio::co_spawn(io, serve_tls(std::move(socket), id), asio::detached);
            } else {
                asio::co_spawn(io, serve(beast::tcp_stream(std::move(socket)), id),
                               asio::detached);
            }
        }
    }

    asio::awaitable<void> serve_tls(tcp::socket socket, std::size_t id) {
        beast::ssl_stream<beast::tcp_stream> stream(std::move(socket), *tls);
        auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server,
                                                    asio::as_tuple(asio::use_awaitable));
        // Returning destroys the stream, which closes the socket; no request is recorded.
        if (ec) co_return;
        co_await serve(std::move(stream), id);
    }

    // Write errors are dropped: a client that has gone away shows up as an error on the next read.
    template <class Stream>
    asio::awaitable<void> write(Stream& stream, const std::string& bytes) {
        if (bytes.empty()) co_return;
        co_await asio::async_write(stream, asio::buffer(bytes),
                                   asio::as_tuple(asio::use_awaitable));
    }

    // Suspends only the calling connection; the shared thread goes on serving the rest.
    asio::awaitable<void> pause(std::chrono::milliseconds delay) {
        if (delay.count() <= 0) co_return;
        asio::steady_timer timer(io, delay);
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }

    template <class Stream>
    asio::awaitable<void> serve(Stream stream, std::size_t id) {
        // Lives across requests because a read may take in the start of the next request, which
        // must be kept for the next round.
        beast::flat_buffer buffer;
        for (;;) {
            // A parser handles a single message, so each request gets a new one.
            http::request_parser<http::string_body> parser;
            // Raises Beast's default limit of 1 MB for request bodies, so that large uploads can
            // be recorded.
            parser.body_limit(64 * 1024 * 1024);
            auto [ec, n] =
                co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
            // Covers a client that closed as well as a malformed or oversized request. Only
            // requests read in full reach record.
            if (ec) co_return;
            const auto& req = parser.get();
            // Recorded before any misbehaviour is acted out, so requests that get no answer are
            // counted too.
            Reply reply = record(req, id);
            if (reply.close_without_answer) co_return;
            if (reply.hang) {
                // In practice the wait ends when the server stops, which abandons the timer.
                co_await pause(std::chrono::hours(24));
                co_return;
            }
            co_await pause(reply.head_delay);
            // All three must hold. A raw reply always ends the connection, since its bytes need
            // not say where the answer ends.
            bool keep = options.keep_alive && req.keep_alive() && !reply.raw;
            if (reply.raw) {
                co_await write(stream, *reply.raw);
            } else {
                auto [head, body] = frame(reply, keep);
                if (reply.reset_mid_body) {
                    co_await write(stream, head);
                    // The head announces the full body but half the bytes follow: five of a
                    // ten-byte body. With chunked framing, half of the framed bytes are sent.
                    co_await write(stream, body.substr(0, body.size() / 2));
                    auto& socket = beast::get_lowest_layer(stream).socket();
                    beast::error_code ignored;
                    // Linger with a zero timeout makes close send a reset instead of an orderly
                    // end, so the client sees a broken connection.
                    socket.set_option(tcp::socket::linger(true, 0), ignored);
                    socket.close(ignored);
                    co_return;
                }
                if (reply.body_delay.count() > 0) {
                    // Written separately so that the client can receive the head while the body is
                    // still held back; without a delay both go out in one write.
                    co_await write(stream, head);
                    co_await pause(reply.body_delay);
                    co_await write(stream, body);
                } else {
                    co_await write(stream, head + body);
                }
            }
            if (!keep) {
                beast::error_code ignored;
                beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_send,
                                                                  ignored);
                // Drain until the client closes, so the answer is not cut by a reset.
                char sink[512];
                // Reads below the TLS layer, as the bytes are thrown away unread. Closing a socket
                // with unread input could send a reset and destroy an answer still on its way.
                for (;;) {
                    auto [rec, got] = co_await beast::get_lowest_layer(stream).socket().async_read_some(
                        asio::buffer(sink), asio::as_tuple(asio::use_awaitable));
                    if (rec || got == 0) break;
                }
                co_return;
            }
        }
    }

    // Stores the request and picks its reply in one step under the lock. The reply is returned by
    // value, so scripting the path again does not alter an answer already under way.
    Reply record(const http::request<http::string_body>& req, std::size_t id) {
        RecordedRequest rec{std::string(req.method_string()), std::string(req.target()), {},
                            req.body(), id};
        for (const auto& field : req) {
            std::string name(field.name_string());
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return std::tolower(c); });
            std::string& slot = rec.headers[name];
            // A repeated header is joined in order of arrival: values a and b become "a, b".
            slot = slot.empty() ? std::string(field.value()) : slot + ", " + std::string(field.value());
        }
        // Replies are matched without the query, so /v1?x=1 finds the script for /v1, while the
        // recorded target keeps the query. With no question mark, find gives npos and the whole
        // target is used.
        std::string path = rec.target.substr(0, rec.target.find('?'));
        std::lock_guard lock(mutex);
        recorded.push_back(rec);
        // The emptiness check matters because a path's queue stays in the map after its last reply
        // is taken.
        if (auto it = queued.find(path); it != queued.end() && !it->second.empty()) {
            Reply next = std::move(it->second.front());
            it->second.pop_front();
            return next;
        }
        if (auto it = replies.find(path); it != replies.end()) return it->second;
        return Reply{.status = 404};
    }
};

LoopbackServer::LoopbackServer() : LoopbackServer(LoopbackOptions{}) {}

LoopbackServer::LoopbackServer(LoopbackOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {
    // Spawned before the thread starts, because run() returns at once when the context has no
    // work. The pending accept then keeps it running.
    asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
    impl_->thread = std::thread([this] { impl_->io.run(); });
}

LoopbackServer::~LoopbackServer() {
    // Stopping makes run() return without waiting for open connections, so a hung or delayed reply
    // does not hold up teardown. The join must come before impl_ is destroyed, as the thread uses
    // its context.
    impl_->io.stop();
    impl_->thread.join();
}

std::string LoopbackServer::base_url() const {
    return std::string(impl_->tls ? "https://" : "http://") + impl_->options.address + ":" +
           std::to_string(port());
}

// Asks the socket instead of the options, which still say 0 when the system picked the port.
std::uint16_t LoopbackServer::port() const { return impl_->acceptor.local_endpoint().port(); }

void LoopbackServer::set_reply(const std::string& path, Reply reply) {
    std::lock_guard lock(impl_->mutex);
    impl_->replies[path] = std::move(reply);
}

void LoopbackServer::queue_reply(const std::string& path, Reply reply) {
    std::lock_guard lock(impl_->mutex);
    impl_->queued[path].push_back(std::move(reply));
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->recorded;
}

std::size_t LoopbackServer::count(const std::string& path) const {
    std::lock_guard lock(impl_->mutex);
    // Compares targets without their query, the same way record matches replies, so /v1?x=1 and
    // /v1 both count for /v1.
    return static_cast<std::size_t>(std::count_if(
        impl_->recorded.begin(), impl_->recorded.end(),
        [&](const RecordedRequest& r) { return r.target.substr(0, r.target.find('?')) == path; }));
}

std::size_t LoopbackServer::connections() const { return impl_->accepted.load(); }

}  // namespace zevadev::testing
