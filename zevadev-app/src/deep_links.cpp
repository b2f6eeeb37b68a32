/*
 * Filters links of the program's scheme, sorts them into invitation codes and interface ids, and
 * passes links between two copies of the program over a Unix socket. Command-line links wait in
 * startup_batch until drain_deep_links posts them to the UI thread; forwarded links are read on a
 * background thread and then posted there too. Both routes meet in handle_open_url, which queues
 * the extracted values in LinkHandlerState and calls on_link. A mutex guards the queues and the
 * sign-in context, but not startup_batch or on_link.
 */
#include "zevadev/app/deep_links.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "zevadev/desktop_runtime/telemetry/log.hpp"
#include "zevadev/platform/file_ops.hpp"
#include "zevadev/ui/app.hpp"

namespace zevadev::app {
namespace {

// The bytes are overwritten first because clear() only resets the length and leaves the old text
// in the buffer.
void wipe(std::string& s) {
    std::fill(s.begin(), s.end(), '\0');
    s.clear();
}

// Decodes each sequence to its code point so that overlong forms, surrogates and values past
// U+10FFFF are refused, not just bad byte patterns.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n;
        std::uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            // n counts the continuation bytes and cp starts with the lead byte's payload bits. C0
            // and C1 are left out because they could only encode values below 0x80, which need a
            // single byte.
            n = 1, cp = c & 0x1F;
        } else if ((c >> 4) == 0xE) {
            n = 2, cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3, cp = c & 0x07;
        } else {
            return false;
        }
        // i + n is the index of the sequence's last byte, so a sequence cut off by the end of the
        // text is refused before it is read.
        if (i + n >= s.size()) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d >> 6) != 2) return false;
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            cp = (cp << 6) | (d & 0x3F);
        }
        if ((n == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += n + 1;
    }
    return true;
}

// The length test comes first, so the loop can read the scheme's ten bytes. The scheme matches in
// either letter case. Refusing control bytes also keeps newlines out, which matters because
// forwarding separates links by newline.
bool is_link_argument(std::string_view a) {
    if (a.size() > kMaxLinkBytes || a.size() < 10) return false;
    constexpr std::string_view scheme = "zevadev://";
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != scheme[i]) return false;
    }
    for (unsigned char c : a)
        if (c < 32 || c == 32 || c == 127) return false;
    return valid_utf8(a);
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes "%2F" to "/" (2 * 16 + 15 = 47). A percent sign without two hex digits after it is kept
// as it stands, and "+" is not turned into a space.
std::string percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            const int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

}  // namespace

// Takes no lock, so no other thread may still be using the state.
LinkHandlerState::~LinkHandlerState() {
    for (auto& code : invite_codes_) wipe(code);
}

void LinkHandlerState::send_invite_code(std::string code) {
    {
        std::lock_guard lock(mutex_);
        invite_codes_.push_back(std::move(code));
    }
    // Called after the lock is released, because a callback that takes the code at once would
    // otherwise lock the same non-recursive mutex again. The callback is read without the mutex,
    // so it must not be replaced while a send may be running.
    if (on_link) on_link();
}

void LinkHandlerState::send_interface_id(std::string id) {
    {
        std::lock_guard lock(mutex_);
        interface_ids_.push_back(std::move(id));
    }
    if (on_link) on_link();
}

void LinkHandlerState::set_sign_in_context(std::weak_ptr<CloudContext> context) {
    std::lock_guard lock(mutex_);
    sign_in_context_ = std::move(context);
}

std::shared_ptr<CloudContext> LinkHandlerState::sign_in_context() {
    std::lock_guard lock(mutex_);
    // Gives null once the shell's access has been released; otherwise the returned pointer keeps
    // it alive while the caller uses it.
    return sign_in_context_.lock();
}

// Hands out one code per call, oldest first; a caller empties the queue by calling until it gets
// nullopt.
std::optional<std::string> LinkHandlerState::take_invite_code() {
    std::lock_guard lock(mutex_);
    if (invite_codes_.empty()) return std::nullopt;
    std::string code = std::move(invite_codes_.front());
    invite_codes_.pop_front();
    return code;
}

std::optional<std::string> LinkHandlerState::take_interface_id() {
    std::lock_guard lock(mutex_);
    if (interface_ids_.empty()) return std::nullopt;
    std::string id = std::move(interface_ids_.front());
    interface_ids_.pop_front();
    return id;
}

LinkBatch deep_link_args(const std::vector<std::string>& args) {
    LinkBatch batch;
    for (const auto& a : args) {
        if (!is_link_argument(a)) continue;
        batch.push_back(a);
        // The 65th qualifying link empties the result, so an oversized batch is refused whole and
        // not cut to its first 64.
        if (batch.size() > kMaxLinksPerBatch) return {};
    }
    return batch;
}

bool is_invitation_code(std::string_view code) {
    // 52 is the four characters of "inv_" plus 48 digits; the size test also makes begin() + 4
    // valid below.
    if (code.size() != 52 || !code.starts_with("inv_")) return false;
    return std::all_of(code.begin() + 4, code.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::optional<std::string> invite_link_code(std::string_view link) {
    if (link.size() > 512 || link.size() < 10) return std::nullopt;
    std::string scheme(link.substr(0, 7));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    if (scheme != "zevadev" || link.substr(7, 3) != "://") return std::nullopt;
    std::string_view rest = link.substr(10);
    if (rest.find('#') != std::string_view::npos) return std::nullopt;
    const auto q = rest.find('?');
    if (q == std::string_view::npos) return std::nullopt;
    std::string_view before = rest.substr(0, q), query = rest.substr(q + 1);
    const auto slash = before.find('/');
    std::string_view host = before.substr(0, slash);
    std::string_view path = slash == std::string_view::npos ? "" : before.substr(slash);
    // Userinfo and port would show as "@" or ":" in the authority; the host must be exact.
    if (host != "invite" || (!path.empty() && path != "/")) return std::nullopt;
    std::optional<std::string_view> pair;
    std::size_t start = 0;
    // Empty pieces are skipped, so "&code=X&" still holds one pair, while a second non-empty piece
    // refuses the link.
    while (start <= query.size()) {
        auto amp = query.find('&', start);
        if (amp == std::string_view::npos) amp = query.size();
        std::string_view piece = query.substr(start, amp - start);
        if (!piece.empty()) {
            if (pair) return std::nullopt;
            pair = piece;
        }
        start = amp + 1;
    }
    if (!pair) return std::nullopt;
    const auto eq = pair->find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    // Splitting at "&" and "=" comes before decoding, so an encoded separator stays part of the
    // value. An encoded key such as "%63ode" still matches.
    if (percent_decode(pair->substr(0, eq)) != "code") return std::nullopt;
    std::string code = percent_decode(pair->substr(eq + 1));
    if (!is_invitation_code(code)) {
        wipe(code);
        return std::nullopt;
    }
    return code;
}

std::optional<std::string> interface_link_id(std::string_view link) {
    constexpr std::string_view prefix = "zevadev://interface/";
    // The prefix is 20 bytes, so the limits leave an id of 1 to 128 characters. Unlike the invite
    // parser, this comparison is case-sensitive.
    if (!link.starts_with(prefix) || link.size() < 21 || link.size() > 148) return std::nullopt;
    std::string_view id = link.substr(prefix.size());
    const bool ok = std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    });
    if (!ok) return std::nullopt;
    return std::string(id);
}

void handle_open_url(LinkHandlerState& state, const LinkBatch& batch) {
    if (batch.size() > kMaxLinksPerBatch) return;
    for (const auto& link : batch) {
        if (auto code = invite_link_code(link)) {
            state.send_invite_code(std::move(*code));
        } else if (auto id = interface_link_id(link)) {
            state.send_interface_id(std::move(*id));
        }
        // Sign-in callbacks wait for the cloud sign-in, which this build does not have yet.
    }
}

void activate_windows(ui::App& app) {
    for (auto* w : app.windows()) app.activate(w);
}

void drain_deep_links(ui::App& app, const std::shared_ptr<LinkHandlerState>& state) {
    // Posted, so the work runs on the UI thread after the current call. The state is held by
    // shared pointer, but app by reference, so app must still exist then.
    app.executors().foreground().post([&app, state] {
        if (!state->startup_batch) return;
        LinkBatch batch = std::move(*state->startup_batch);
        // A moved-from optional still counts as set; the reset is what makes a second drain do
        // nothing.
        state->startup_batch.reset();
        handle_open_url(*state, batch);
        activate_windows(app);
    });
}

namespace {

// Both ends build the address here, so they agree on it. A path that does not fit in sun_path with
// its final zero byte gives nullopt, and forwarding is then unavailable.
std::optional<sockaddr_un> socket_address(const std::filesystem::path& data_folder) {
    const std::string path = (data_folder / ".instance.sock").string();
    sockaddr_un addr{};
    if (path.size() >= sizeof(addr.sun_path)) return std::nullopt;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return addr;
}

// Reads one connection's links (one per line), bounded in size and time.
LinkBatch read_forwarded(int fd) {
    // A read that waits two seconds without data fails and ends the loop; whatever arrived before
    // is still parsed.
    timeval tv{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string data;
    char buf[4096];
    // Room for 65 longest links with their newlines, 65 * 8193 = 532545 bytes. The spare slot lets
    // an oversized batch be recognised and refused by deep_link_args.
    const std::size_t cap = (kMaxLinksPerBatch + 1) * (kMaxLinkBytes + 1);
    while (data.size() < cap) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < data.size()) {
        auto nl = data.find('\n', start);
        if (nl == std::string::npos) nl = data.size();
        lines.push_back(data.substr(start, nl - start));
        start = nl + 1;
    }
    // Forwarded lines pass the same filter as command-line arguments, so the sender's own checks
    // are not relied on.
    return deep_link_args(lines);
}

}  // namespace

void listen_for_forwarded_links(ui::App& app, const std::filesystem::path& data_folder,
                                std::shared_ptr<LinkHandlerState> state) {
    const auto addr = socket_address(data_folder);
    if (!addr) return;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    // We hold the instance lock, so a socket file left here is a dead copy's.
    ::unlink(addr->sun_path);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 ||
        ::listen(fd, 4) != 0) {
        ::close(fd);
        desktop_runtime::telemetry::append_log_line("link forwarding not started");
        return;
    }
    // The socket file takes its mode from the umask; only the user may connect.
    (void)::chmod(addr->sun_path, platform::kPrivateFileMode);
    auto& foreground = app.executors().foreground();
    // The thread is detached and captures app and its foreground executor by reference, so both
    // must outlive it.
    std::thread([fd, &app, &foreground, state = std::move(state)] {
        for (;;) {
            const int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn < 0) {
                if (errno == EINTR) continue;
                return;
            }
            ucred peer{};
            socklen_t len = sizeof peer;
            const bool same_user =
                ::getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 &&
                peer.uid == ::getuid();
            // A peer of another user is closed without being read. Its empty batch then skips the
            // post below, so it does not bring the windows forward either.
            LinkBatch batch = same_user ? read_forwarded(conn) : LinkBatch{};
            ::close(conn);
            if (batch.empty()) continue;
            desktop_runtime::telemetry::append_log_line("[zevadev] links forwarded count=" +
                                                        std::to_string(batch.size()));
            // Queues are filled and windows raised on the UI thread, where on_link then runs as
            // well.
            foreground.post([&app, state, batch = std::move(batch)] {
                handle_open_url(*state, batch);
                activate_windows(app);
            });
        }
    }).detach();
}

bool forward_links_to_running_copy(const std::filesystem::path& data_folder,
                                   const LinkBatch& batch) {
    const auto addr = socket_address(data_folder);
    if (!addr || batch.empty()) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0;
    std::string data;
    for (const auto& link : batch) data += link + "\n";
    std::size_t sent = 0;
    while (ok && sent < data.size()) {
        // One send may take only part of the data, so the loop continues from what was sent.
        // MSG_NOSIGNAL turns a closed peer into an error return, where SIGPIPE would by default
        // end the process.
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) ok = false;
        else sent += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return ok;
}

}  // namespace zevadev::app
