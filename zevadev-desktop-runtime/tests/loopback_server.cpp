#include "loopback_server.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <cctype>
#include <thread>

namespace zevadev::desktop_runtime::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

struct LoopbackServer::Impl {
    asio::io_context io;
    // Port 0 lets the system pick a free port, which base_url() reads back.
    tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
    std::thread thread;
    mutable std::mutex mutex;
    std::map<std::string, Reply> replies;
    std::vector<RecordedRequest> recorded;
    // Holds the sockets of hanging replies: releasing the last pointer would close the connection,
    // and the client would see an end instead of a wait.
    std::vector<std::shared_ptr<tcp::socket>> hung;

    void accept() {
        auto socket = std::make_shared<tcp::socket>(io);
        acceptor.async_accept(*socket, [this, socket](beast::error_code ec) {
            if (ec) return;
            serve(socket);
            // Re-arms the acceptor for the next connection; serve() has only started a read, so a
            // slow client does not block others.
            accept();
        });
    }

    void serve(std::shared_ptr<tcp::socket> socket) {
        // Buffer and request must outlive this call, so the read handler shares ownership of both.
        auto buffer = std::make_shared<beast::flat_buffer>();
        auto request = std::make_shared<http::request<http::string_body>>();
        http::async_read(*socket, *buffer, *request,
                         [this, socket, buffer, request](beast::error_code ec, std::size_t) {
                             if (ec) return;
                             answer(socket, *request);
                         });
    }

    void answer(std::shared_ptr<tcp::socket> socket, const http::request<http::string_body>& req) {
        RecordedRequest rec{std::string(req.method_string()), std::string(req.target()), {},
                            req.body()};
        for (const auto& field : req) {
            std::string name(field.name_string());
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return std::tolower(c); });
            // Names are stored in lower case for lookups, and a repeated header keeps its last
            // value.
            rec.headers[name] = std::string(field.value());
        }
        // Without a "?" find returns npos and substr keeps the whole target.
        std::string path = rec.target.substr(0, rec.target.find('?'));
        Reply reply{.status = 404};
        {
            std::lock_guard lock(mutex);
            // Recorded before anything is sent, so a client that has its reply will find the
            // request in requests().
            recorded.push_back(rec);
            if (auto it = replies.find(path); it != replies.end()) reply = it->second;
            if (reply.hang) {
                hung.push_back(socket);
                return;
            }
        }
        auto res = std::make_shared<http::response<http::string_body>>(
            static_cast<http::status>(reply.status), req.version());
        for (const auto& [name, value] : reply.headers) res->set(name, value);
        res->body() = reply.body;
        // Chunked encoding is how a reply withholds its length from the client.
        if (reply.announce_length) res->prepare_payload();
        else res->chunked(true);
        res->keep_alive(false);
        http::async_write(*socket, *res, [socket, res](beast::error_code, std::size_t) {
            beast::error_code ignored;
            socket->shutdown(tcp::socket::shutdown_send, ignored);
        });
    }
};

LoopbackServer::LoopbackServer() : impl_(std::make_unique<Impl>()) {
    // Must come before run(), which returns at once when no work is queued.
    impl_->accept();
    impl_->thread = std::thread([this] { impl_->io.run(); });
}

LoopbackServer::~LoopbackServer() {
    // Stopping makes run() return despite the pending accept; the join must follow, since
    // destroying a joinable thread ends the process.
    impl_->io.stop();
    impl_->thread.join();
}

std::string LoopbackServer::base_url() const {
    return "http://127.0.0.1:" + std::to_string(impl_->acceptor.local_endpoint().port());
}

void LoopbackServer::set_reply(const std::string& path, Reply reply) {
    std::lock_guard lock(impl_->mutex);
    impl_->replies[path] = std::move(reply);
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->recorded;
}

std::size_t LoopbackServer::count(const std::string& path) const {
    std::lock_guard lock(impl_->mutex);
    // Strips the query as the reply lookup does, so "/a?x=1" counts for "/a".
    return static_cast<std::size_t>(std::count_if(
        impl_->recorded.begin(), impl_->recorded.end(),
        [&](const RecordedRequest& r) { return r.target.substr(0, r.target.find('?')) == path; }));
}

}  // namespace zevadev::desktop_runtime::testing
