#include "zevadev/desktop_runtime/crash_reporting/crash_record.hpp"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "zevadev/desktop_runtime/crash_reporting/reporter.hpp"
#include "zevadev/desktop_runtime/crash_reporting/send_limit.hpp"
#include "zevadev/desktop_runtime/telemetry/files.hpp"
#include "zevadev/platform/assert.hpp"
#include "zevadev/platform/file_ops.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::desktop_runtime::crash_reporting {

namespace fs = std::filesystem;
namespace json = platform::json;

namespace {

// A bounded text builder for the fatal path: no allocation, silently stops at capacity.
struct FixedText {
    char* data;
    std::size_t capacity;
    std::size_t size = 0;

    void put(char c) noexcept {
        if (size < capacity) data[size++] = c;
    }
    void put(std::string_view s) noexcept {
        for (char c : s) put(c);
    }
    void put_u64(std::uint64_t n) noexcept {
        char digits[20];
        std::size_t k = 0;
        do {
            digits[k++] = static_cast<char>('0' + n % 10);
            n /= 10;
        } while (n != 0);
        while (k > 0) put(digits[--k]);
    }
    void put_json_string(std::string_view s) noexcept {
        static constexpr char kHex[] = "0123456789abcdef";
        put('"');
        for (char c : s) {
            const auto u = static_cast<unsigned char>(c);
            if (c == '"' || c == '\\') {
                put('\\');
                put(c);
            } else if (u < 0x20) {
                put("\\u00");
                put(kHex[u >> 4]);
                put(kHex[u & 0xf]);
            } else {
                put(c);
            }
        }
        put('"');
    }
};

// Paths and the release copied at installation, so the hook reads only plain memory.
struct HookState {
    std::array<char, PATH_MAX> last{};
    std::array<char, PATH_MAX> last_tmp{};
    std::array<char, PATH_MAX> pending{};
    std::array<char, PATH_MAX> pending_tmp{};
    std::array<char, 64> release{};
    bool has_folder = false;
    const CrashReporter* reporter = nullptr;
};
HookState g_hook;

bool copy_path(std::array<char, PATH_MAX>& out, const fs::path& path) {
    const std::string& s = path.native();
    if (s.size() + 1 > out.size()) return false;
    std::memcpy(out.data(), s.c_str(), s.size() + 1);
    return true;
}

// open, write, fsync, close, rename: all async-signal-safe.
void write_file_safely(const char* tmp, const char* target, const char* data, std::size_t size) noexcept {
    const int fd = ::open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return;
        }
        done += static_cast<std::size_t>(n);
    }
    while (::fsync(fd) != 0 && errno == EINTR) {
    }
    ::close(fd);
    ::rename(tmp, target);
}

std::size_t encode_into(FixedText& out, std::string_view release, std::string_view location,
                        std::uint64_t unix_time) noexcept {
    out.put("{\"release\":");
    out.put_json_string(release);
    out.put(",\"os\":\"linux\",\"location\":");
    out.put_json_string(location);
    out.put(",\"unix_time\":");
    out.put_u64(unix_time);
    out.put('}');
    return out.size;
}

void crash_panic_hook(std::string_view /*message*/, std::string_view file, int line) noexcept {
    timespec now{};
    std::uint64_t unix_time = 0;
    if (::clock_gettime(CLOCK_REALTIME, &now) == 0 && now.tv_sec > 0) {
        unix_time = static_cast<std::uint64_t>(now.tv_sec);
    }
    char location[512];
    const std::size_t n = record_panic(file, line < 0 ? 0u : static_cast<std::uint32_t>(line), 0,
                                       unix_time, location, sizeof location);
    char line_buf[600];
    FixedText out{line_buf, sizeof line_buf};
    out.put("zevadev: panicked at ");
    out.put(std::string_view(location, n));
    out.put('\n');
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line_buf, out.size);
    // Ending here keeps the failure's message off standard error.
    std::abort();
}

}  // namespace

std::size_t format_short_location(std::string_view file, std::uint32_t line, std::uint32_t column,
                                  char* out, std::size_t capacity) noexcept {
    // Find where the last three non-empty pieces begin.
    std::size_t pieces = 0;
    std::size_t start = 0;
    std::size_t end = file.size();
    for (std::size_t i = file.size(); i > 0; --i) {
        const char c = file[i - 1];
        const bool sep = c == '/' || c == '\\';
        if (!sep && (i == 1 || file[i - 2] == '/' || file[i - 2] == '\\')) {
            ++pieces;
            start = i - 1;
            if (pieces == 3) break;
        }
    }
    while (end > start && (file[end - 1] == '/' || file[end - 1] == '\\')) --end;
    FixedText text{out, capacity};
    bool pending_sep = false;
    for (std::size_t i = start; i < end; ++i) {
        const char c = file[i];
        if (c == '/' || c == '\\') {
            pending_sep = true;
            continue;
        }
        if (pending_sep) text.put('/');
        pending_sep = false;
        text.put(c);
    }
    text.put(':');
    text.put_u64(line);
    text.put(':');
    text.put_u64(column);
    return text.size;
}

std::string short_location(std::string_view file, std::uint32_t line, std::uint32_t column) {
    std::string out(file.size() + 24, '\0');
    out.resize(format_short_location(file, line, column, out.data(), out.size()));
    return out;
}

std::string encode_crash_record(const CrashRecord& record) {
    json::Value object = json::Value::object();
    object.append("release", json::Value::string(record.release));
    object.append("os", json::Value::string(record.os));
    object.append("location", json::Value::string(record.location));
    object.append("unix_time", json::Value::from_u64(record.unix_time));
    return json::to_compact(object);
}

std::optional<CrashRecord> parse_crash_record(std::string_view text) {
    auto value = json::parse(text, {.duplicate_keys = json::DuplicateKeys::Reject});
    if (!value || !value->is_object()) return std::nullopt;
    const json::Value* release = value->find("release");
    const json::Value* os = value->find("os");
    const json::Value* location = value->find("location");
    const json::Value* time = value->find("unix_time");
    if (!release || !release->is_string() || !os || !os->is_string() || !location ||
        !location->is_string() || !time || !time->is_number() || !time->is_integer() ||
        !time->as_u64()) {
        return std::nullopt;
    }
    return CrashRecord{release->as_string(), os->as_string(), location->as_string(),
                       *time->as_u64()};
}

std::optional<CrashRecord> read_last_crash(const fs::path& data_folder) {
    auto bytes = platform::read_file(data_folder / kLastCrashFileName, 64 * 1024);
    if (!bytes) return std::nullopt;
    return parse_crash_record(platform::as_text(*bytes));
}

void install_crash_panic_hook(const CrashReporter& reporter) {
    g_hook = {};
    g_hook.reporter = &reporter;
    const std::string& release = reporter.release();
    std::memcpy(g_hook.release.data(), release.data(),
                std::min(release.size(), g_hook.release.size() - 1));
    if (const auto& folder = reporter.data_folder()) {
        std::error_code ec;
        fs::create_directories(*folder, ec);
        const fs::path last = *folder / kLastCrashFileName;
        const fs::path pending = *folder / kPendingCrashFileName;
        g_hook.has_folder = copy_path(g_hook.last, last) &&
                            copy_path(g_hook.last_tmp, telemetry::temporary_path_for(last)) &&
                            copy_path(g_hook.pending, pending) &&
                            copy_path(g_hook.pending_tmp, telemetry::temporary_path_for(pending));
    }
    platform::set_fatal_hook(&crash_panic_hook);
}

std::size_t record_panic(std::string_view file, std::uint32_t line, std::uint32_t column,
                         std::uint64_t unix_time, char* location, std::size_t capacity) noexcept {
    const std::size_t n = format_short_location(file, line, column, location, capacity);
    if (!g_hook.has_folder) return n;
    char json_buf[1024];
    FixedText out{json_buf, sizeof json_buf};
    encode_into(out, std::string_view(g_hook.release.data()), std::string_view(location, n),
                unix_time);
    write_file_safely(g_hook.last_tmp.data(), g_hook.last.data(), json_buf, out.size);
    if (g_hook.reporter && g_hook.reporter->enabled()) {
        write_file_safely(g_hook.pending_tmp.data(), g_hook.pending.data(), json_buf, out.size);
    }
    return n;
}

void send_pending_crash_report(CrashReporter& reporter,
                               const std::function<void(const CrashRecord&)>& send) {
    if (!reporter.data_folder()) return;
    const fs::path pending = *reporter.data_folder() / kPendingCrashFileName;
    auto bytes = platform::read_file(pending, 64 * 1024);
    if (!bytes) return;
    std::error_code ec;
    fs::remove(pending, ec);
    const auto record = parse_crash_record(platform::as_text(*bytes));
    if (!record || !reporter.enabled()) return;
    if (admit_crash_report(reporter, *record) && send) send(*record);
}

}  // namespace zevadev::desktop_runtime::crash_reporting
