/*
 * Appends timestamped lines to a log file under the user's data folder and folds runs of equal
 * lines into a count. append_log_line compares new text with the last one held in a mutex-guarded
 * state, ignoring the request id, and either raises a counter or goes through write_log_line,
 * which rotates, escapes and appends. A pending count reaches the file when a different line
 * arrives or flush_repeated_log_line runs, so one still pending at exit is lost without a flush.
 */
#include "zevadev/desktop_runtime/telemetry/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <limits>
#include <mutex>

#include "zevadev/platform/data_home.hpp"
#include "zevadev/platform/file_ops.hpp"

namespace zevadev::desktop_runtime::telemetry {
namespace {

constexpr std::uintmax_t kRotateAt = 1024 * 1024;
constexpr std::string_view kRequestIdMarker = " request_id=";

// A repeat_count of 0 means previous is not to be compared with, 1 means it was written once, and
// higher values are repeats still owed to the file.
struct LogState {
    std::mutex lock;
    std::string previous;
    std::uint64_t repeat_count = 0;
};

LogState& state() {
    static LogState s;
    return s;
}

std::string_view cut_request_id(std::string_view text) {
    const auto at = text.find(kRequestIdMarker);
    return at == std::string_view::npos ? text : text.substr(0, at);
}

std::string now_ms_text() {
    using namespace std::chrono;
    const auto since = system_clock::now().time_since_epoch();
    const long long ms = since.count() < 0 ? 0 : duration_cast<milliseconds>(since).count();
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, ms);
    return std::string(buffer, end);
}

// Loops because write may accept part of the data. On failure errno is left as write set it, for
// the caller to read.
bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Callers hold the state lock. Text logged three times yields its own line plus one ending in
// repeated=3, as the count includes the first.
std::error_code write_repeat_line(const std::filesystem::path& path, std::string_view previous,
                                  std::uint64_t count) {
    std::string line(cut_request_id(previous));
    line += " repeated=";
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, count);
    line.append(buffer, end);
    return write_log_line(path, line);
}

}  // namespace

std::optional<std::filesystem::path> log_folder() {
    auto home = platform::data_home();
    if (!home) return std::nullopt;
    return *home / "Zevadev" / "logs";
}

std::string escape_log_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass unchanged, which keeps UTF-8 text intact. Control bytes are
        // spelled out, so a newline cannot split one entry in two.
        if (byte >= 0x20 && byte != 0x7f) {
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            static constexpr char digits[] = "0123456789abcdef";
            out += "\\x";
            out += digits[byte >> 4];
            out += digits[byte & 0x0f];
        }
    }
    return out;
}

std::error_code write_log_line(const std::filesystem::path& path, std::string_view text) {
    std::error_code ec;
    if (path.has_parent_path()) {
        // A zero error number becomes EIO, since an error_code of value 0 would read as success.
        if (auto made = platform::create_private_folders(path.parent_path()); !made)
            return std::error_code(made.error().error_number ? made.error().error_number : EIO,
                                   std::generic_category());
    }
    struct stat st {};
    // The size is tested before the append, so the line that crosses 1 MiB still lands in the old
    // file. The rename replaces an earlier .1 copy.
    if (::stat(path.c_str(), &st) == 0 && static_cast<std::uintmax_t>(st.st_size) >= kRotateAt) {
        const std::filesystem::path old = path.string() + ".1";
        if (::rename(path.c_str(), old.c_str()) != 0)
            return std::error_code(errno, std::generic_category());
    }
    std::string line = now_ms_text();
    line += ' ';
    line += escape_log_text(text);
    line += '\n';
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return std::error_code(errno, std::generic_category());
    const bool ok = write_all(fd, line);
    // Saved before close, which may overwrite errno.
    const int saved = errno;
    ::close(fd);
    return ok ? std::error_code() : std::error_code(saved, std::generic_category());
}

void append_log_line(std::string text) {
    auto folder = log_folder();
    if (!folder) return;
    const std::filesystem::path path = *folder / "zevadev.log";
    LogState& s = state();
    std::lock_guard guard(s.lock);
    if (s.repeat_count != 0 && cut_request_id(s.previous) == cut_request_id(text)) {
        // Stops at the maximum, because wrapping to 0 would read as no previous line.
        if (s.repeat_count != std::numeric_limits<std::uint64_t>::max()) ++s.repeat_count;
        return;
    }
    const std::uint64_t pending = s.repeat_count;
    // Cleared before writing, so after a failed write the same text is tried again instead of
    // being counted as a repeat.
    s.repeat_count = 0;
    if (pending >= 2 && write_repeat_line(path, s.previous, pending)) return;
    if (!write_log_line(path, text)) {
        s.previous = std::move(text);
        s.repeat_count = 1;
    }
}

std::string request_id_log_suffix(const std::optional<std::string>& request_id) {
    if (!request_id || request_id->empty() || request_id->size() > 64) return {};
    for (const char c : *request_id) {
        // The allowed characters exclude spaces and line breaks, so the id stays one word behind
        // the marker that cut_request_id looks for.
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return {};
    }
    return std::string(kRequestIdMarker) + *request_id;
}

void flush_repeated_log_line() {
    auto folder = log_folder();
    LogState& s = state();
    std::lock_guard guard(s.lock);
    const std::uint64_t pending = s.repeat_count;
    s.repeat_count = 0;
    if (pending >= 2 && folder) write_repeat_line(*folder / "zevadev.log", s.previous, pending);
}

}  // namespace zevadev::desktop_runtime::telemetry
