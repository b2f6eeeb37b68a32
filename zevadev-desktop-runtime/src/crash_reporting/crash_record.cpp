/*
 * Leaves a small JSON record when the process hits a fatal failure and turns it into a report at a
 * later start. install_crash_panic_hook prepares everything slow or allocating in advance: paths,
 * release, loaded modules and the unwinder. The hook then works on fixed buffers, writing a
 * last-crash file and, if reporting is enabled, a pending file with stack addresses and the
 * modules they fall in. Later, send_pending_crash_report removes the pending file, checks it and
 * posts a body built from its text.
 */
#include "zevadev/desktop_runtime/crash_reporting/crash_record.hpp"

#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <limits.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "zevadev/desktop_runtime/crash_reporting/exception_events.hpp"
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
    // Borrowed memory that must outlive the builder. No terminator is written, so readers need
    // `size`.
    char* data;
    std::size_t capacity;
    std::size_t size = 0;

    // Once full, further characters are dropped, so size == capacity means that text may be
    // missing. record_panic relies on this to detect a cut record.
    void put(char c) noexcept {
        if (size < capacity) data[size++] = c;
    }
    void put(std::string_view s) noexcept {
        for (char c : s) put(c);
    }
    void put_u64(std::uint64_t n) noexcept {
        // The largest 64-bit value, 18446744073709551615, has exactly 20 digits. They are produced
        // from the last to the first and put out in reverse; the do loop makes 0 print as one
        // digit.
        char digits[20];
        std::size_t k = 0;
        do {
            digits[k++] = static_cast<char>('0' + n % 10);
            n /= 10;
        } while (n != 0);
        while (k > 0) put(digits[--k]);
    }
    // Escapes quotes, backslashes and control characters, the last as four hex digits: a line feed
    // (0x0a) ends in 000a. Bytes from 0x80 up are copied unchanged.
    void put_json_string(std::string_view s) noexcept {
        static constexpr char kHex[] = "0123456789abcdef";
        put('"');
        for (char c : s) {
            // Where char is signed, bytes from 0x80 up are negative and would pass the control
            // character test below; the cast prevents that.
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
    // Stays false without a data folder or when a path doesn't fit its buffer. record_panic then
    // formats the location but writes no file.
    bool has_folder = false;
    // Not owned. The reporter given to install_crash_panic_hook must stay alive as long as the
    // hook can run.
    const CrashReporter* reporter = nullptr;
};
// Filled by install_crash_panic_hook before the hook is registered and only read after that,
// without a lock.
HookState g_hook;

// The loaded modules as listed at installation, in plain memory for the fatal path.
struct ModuleSlot {
    // Texts are cut to fit and always end in a zero byte, so the fatal path can use them as C
    // strings.
    std::array<char, 128> code_file{};
    std::array<char, 40> debug_id{};
    std::array<char, 84> code_id{};
    // `vmaddr` is the lowest address stated in the module's own headers, `addr` is where that
    // address lies in this process, and `size` spans from the lowest to the highest loaded byte.
    std::uint64_t addr = 0, vmaddr = 0, size = 0;
};
// Modules beyond this number are not listed, and stack addresses inside them will have no matching
// image.
constexpr std::size_t kMaxModules = 256;
std::array<ModuleSlot, kMaxModules> g_modules;
std::size_t g_module_count = 0;
// Held while g_pending_buf is filled and written. A second thread failing meanwhile skips the
// pending file instead of waiting.
std::atomic_flag g_pending_busy = ATOMIC_FLAG_INIT;
char g_pending_buf[32768];

// Cuts the text to capacity - 1 bytes and adds a terminator: 200 bytes into 128 keeps 127. The
// capacity must be at least 1, as 0 would wrap around in the subtraction.
void copy_text(std::string_view text, char* out, std::size_t capacity) {
    const std::size_t n = std::min(text.size(), capacity - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// Callback of dl_iterate_phdr, run once per loaded object; a nonzero return ends the walk. It
// allocates, so it belongs to installation and not to the fatal path.
int collect_module(dl_phdr_info* info, std::size_t, void*) {
    if (g_module_count >= kMaxModules) return 1;
    std::uint64_t low = UINT64_MAX, high = 0;
    std::vector<std::uint8_t> build_id;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_LOAD) {
            // The range covers all loadable segments with the gaps between them: segments 0x0 to
            // 0x1000 and 0x2000 to 0x3500 give a size of 0x3500.
            low = std::min<std::uint64_t>(low, ph.p_vaddr);
            high = std::max<std::uint64_t>(high, ph.p_vaddr + ph.p_memsz);
        } else if (ph.p_type == PT_NOTE && build_id.empty()) {
            const auto* p = reinterpret_cast<const std::uint8_t*>(info->dlpi_addr + ph.p_vaddr);
            const auto* end = p + ph.p_memsz;
            while (p + sizeof(ElfW(Nhdr)) <= end) {
                const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(p);
                const std::uint8_t* name = p + sizeof(ElfW(Nhdr));
                // Names and descriptors in a note are padded to four bytes, so a name of 5 bytes
                // takes up 8. The same rounding leads to the next note further down.
                const std::uint8_t* desc = name + ((note->n_namesz + 3) & ~3u);
                // The length 4 counts the zero byte after "GNU", which memcmp compares too.
                if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 &&
                    std::memcmp(name, "GNU", 4) == 0 && desc + note->n_descsz <= end) {
                    build_id.assign(desc, desc + note->n_descsz);
                    break;
                }
                p = desc + ((note->n_descsz + 3) & ~3u);
            }
        }
    }
    // No loadable segment was found, so the object is passed over before a slot is used up.
    if (low == UINT64_MAX) return 0;
    ModuleSlot& slot = g_modules[g_module_count++];
    std::string path = info->dlpi_name ? info->dlpi_name : "";
    // The main program is normally reported with an empty name, so its path is taken from the
    // /proc link. If that can't be read, the name stays empty.
    if (path.empty()) {
        std::error_code ec;
        path = fs::read_symlink("/proc/self/exe", ec).string();
    }
    // Only the file name is kept, so the record doesn't contain the folders of the machine.
    const auto cut = path.find_last_of("/\\");
    copy_text(cut == std::string::npos ? path : path.substr(cut + 1), slot.code_file.data(),
              slot.code_file.size());
    copy_text(debug_id_from_build_id(build_id), slot.debug_id.data(), slot.debug_id.size());
    copy_text(platform::to_hex(build_id), slot.code_id.data(), slot.code_id.size());
    slot.addr = info->dlpi_addr + low;
    slot.vmaddr = low;
    slot.size = high - low;
    return 0;
}

// Writes all 16 digits, leading zeros included: 0xab becomes 0x00000000000000ab.
// pending_panic_body reads it back with strtoull in base 16, which accepts the prefix.
void put_hex(FixedText& out, std::uint64_t value) noexcept {
    static constexpr char kHex[] = "0123456789abcdef";
    out.put("0x");
    for (int shift = 60; shift >= 0; shift -= 4) out.put(kHex[(value >> shift) & 0xf]);
}

// Refuses a path that doesn't fit together with its terminator. A shortened path would name a
// different file.
bool copy_path(std::array<char, PATH_MAX>& out, const fs::path& path) {
    const std::string& s = path.native();
    if (s.size() + 1 > out.size()) return false;
    std::memcpy(out.data(), s.c_str(), s.size() + 1);
    return true;
}

// open, write, fsync, close, rename: all async-signal-safe.
void write_file_safely(const char* tmp, const char* target, const char* data, std::size_t size) noexcept {
    // Mode 0600 limits the file to its owner, and O_TRUNC clears what an interrupted attempt may
    // have left.
    const int fd = ::open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    std::size_t done = 0;
    while (done < size) {
        // write may take fewer bytes than offered, so the loop goes on from `done`. An interrupted
        // call is repeated; any other error gives up before the rename, and the target keeps its
        // former content.
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return;
        }
        done += static_cast<std::size_t>(n);
    }
    // Syncing before the rename keeps the target name from pointing at data not yet on disk. Only
    // an interruption is retried; after another error the rename still takes place.
    while (::fsync(fd) != 0 && errno == EINTR) {
    }
    ::close(fd);
    ::rename(tmp, target);
}

// Hand-written counterpart of encode_crash_record for the fatal path. Its keys must be those
// parse_crash_record asks for, and the closing brace must stay last, because record_panic drops it
// to append more fields.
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

// Saves the record first, then prints the location and ends the process. No column is known here,
// so 0 is passed, and a negative line also becomes 0. If the clock can't be read, the time stays
// 0.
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
        // A piece begins at a character that is no separator and either stands first or follows
        // one. Scanning backwards, the third such place is where the output starts; with fewer
        // pieces, the earliest one is.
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
        // A run of separators is remembered as one and written only when another character
        // follows, so a//b gives a/b.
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
    // The 24 spare bytes cover two colons and two 32-bit numbers of up to 10 digits each, 22 in
    // all, so nothing is cut.
    std::string out(file.size() + 24, '\0');
    out.resize(format_short_location(file, line, column, out.data(), out.size()));
    return out;
}

// For normal code, where allocating is fine. The fatal path uses encode_into, which must keep to
// the same keys.
std::string encode_crash_record(const CrashRecord& record) {
    json::Value object = json::Value::object();
    object.append("release", json::Value::string(record.release));
    object.append("os", json::Value::string(record.os));
    object.append("location", json::Value::string(record.location));
    object.append("unix_time", json::Value::from_u64(record.unix_time));
    return json::to_compact(object);
}

// All four fields must be present with the right type, and the time must fit an unsigned 64-bit
// integer. Other keys are ignored, which lets this read the pending file with its frames and
// images as well. Duplicate keys make the text invalid.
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

// Leaves the file in place. A file that can't be read and one that doesn't parse both give
// nullopt.
std::optional<CrashRecord> read_last_crash(const fs::path& data_folder) {
    auto bytes = platform::read_file(data_folder / kLastCrashFileName, 64 * 1024);
    if (!bytes) return std::nullopt;
    return parse_crash_record(platform::as_text(*bytes));
}

// Call this in normal operation, as it allocates and touches the file system. Modules loaded
// afterwards are missing from the list until it is called again.
void install_crash_panic_hook(const CrashReporter& reporter) {
    g_hook = {};
    g_hook.reporter = &reporter;
    const std::string& release = reporter.release();
    // g_hook was just zeroed, so copying at most 63 bytes leaves a terminator behind them.
    std::memcpy(g_hook.release.data(), release.data(),
                std::min(release.size(), g_hook.release.size() - 1));
    if (const auto& folder = reporter.data_folder()) {
        (void)platform::create_private_folders(*folder);
        const fs::path last = *folder / kLastCrashFileName;
        const fs::path pending = *folder / kPendingCrashFileName;
        // All four paths have to fit, since the hook tests this one flag before using them.
        g_hook.has_folder = copy_path(g_hook.last, last) &&
                            copy_path(g_hook.last_tmp, telemetry::temporary_path_for(last)) &&
                            copy_path(g_hook.pending, pending) &&
                            copy_path(g_hook.pending_tmp, telemetry::temporary_path_for(pending));
    }
    // backtrace() loads its unwinder on first use; do that now, not inside a failing process.
    void* warm[4];
    ::backtrace(warm, 4);
    // Starts the list afresh, so installing again doesn't add the modules twice.
    g_module_count = 0;
    ::dl_iterate_phdr(&collect_module, nullptr);
    // Registered last, when paths, release and modules are complete, so that the hook set here
    // can't start from half-filled state.
    platform::set_fatal_hook(&crash_panic_hook);
}

// Fills `location` in any case and returns its length. The short last-crash file is written before
// the stack is walked, so it already exists if the later steps go wrong.
std::size_t record_panic(std::string_view file, std::uint32_t line, std::uint32_t column,
                         std::uint64_t unix_time, char* location, std::size_t capacity) noexcept {
    const std::size_t n = format_short_location(file, line, column, location, capacity);
    if (!g_hook.has_folder) return n;
    char json_buf[1024];
    FixedText out{json_buf, sizeof json_buf};
    encode_into(out, std::string_view(g_hook.release.data()), std::string_view(location, n),
                unix_time);
    write_file_safely(g_hook.last_tmp.data(), g_hook.last.data(), json_buf, out.size);
    // The order matters: the busy flag is taken only when a report is wanted, so an early return
    // for a disabled reporter doesn't leave it set.
    if (!g_hook.reporter || !g_hook.reporter->enabled() || g_pending_busy.test_and_set()) return n;

    // The stack as raw addresses, outermost first, the 64 innermost kept; and the modules that
    // hold them. The event is built from this by the next start.
    void* raw[128];
    const int depth = ::backtrace(raw, 128);
    std::uint64_t frames[64];
    std::size_t count = 0;
    // backtrace puts the innermost call first, so counting down reverses the order. With a depth
    // of 100, raw[63] is written first and raw[0] last.
    for (int i = std::min(depth, 64) - 1; i >= 0; --i) {
        frames[count++] = reinterpret_cast<std::uintptr_t>(raw[i]);
    }
    FixedText pending{g_pending_buf, sizeof g_pending_buf};
    pending.put(std::string_view(json_buf, out.size - 1));  // without the closing brace
    pending.put(",\"frames\":[");
    for (std::size_t i = 0; i < count; ++i) {
        if (i) pending.put(',');
        pending.put('"');
        put_hex(pending, frames[i]);
        pending.put('"');
    }
    pending.put("],\"images\":[");
    bool first = true;
    for (std::size_t m = 0; m < g_module_count; ++m) {
        const ModuleSlot& slot = g_modules[m];
        bool used = false;
        for (std::size_t i = 0; i < count && !used; ++i) {
            // Subtracting after the lower bound test avoids forming addr + size, which could
            // overflow.
            used = frames[i] >= slot.addr && frames[i] - slot.addr < slot.size;
        }
        if (!used) continue;
        if (!first) pending.put(',');
        first = false;
        pending.put("{\"code_file\":");
        pending.put_json_string(slot.code_file.data());
        pending.put(",\"debug_id\":");
        pending.put_json_string(slot.debug_id.data());
        pending.put(",\"code_id\":");
        pending.put_json_string(slot.code_id.data());
        pending.put(",\"image_addr\":");
        pending.put_u64(slot.addr);
        pending.put(",\"image_vmaddr\":");
        pending.put_u64(slot.vmaddr);
        pending.put(",\"image_size\":");
        pending.put_u64(slot.size);
        pending.put('}');
    }
    pending.put("]}");
    // A completely full buffer counts as cut off, and nothing is written, because half a JSON
    // document couldn't be parsed at the next start.
    if (pending.size < pending.capacity) {
        write_file_safely(g_hook.pending_tmp.data(), g_hook.pending.data(), g_pending_buf, pending.size);
    }
    g_pending_busy.clear();
    return n;
}

// Gives a pending record one chance: the file is removed before it is parsed or sent, so a broken
// record, or a failure while sending, doesn't come back at each start. A disabled reporter also
// uses it up. `send` is called only if admit_crash_report agrees.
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

// Parses the text twice: parse_crash_record checks the basic fields, the plain parse gives access
// to frames and images. Those two lists may be missing, in which case they are passed on empty.
std::optional<std::string> pending_panic_body(const CrashReporter& reporter, std::string_view pending) {
    auto value = json::parse(pending);
    const auto record = parse_crash_record(pending);
    if (!value || !record) return std::nullopt;
    std::vector<std::uint64_t> frames;
    if (const json::Value* list = value->find("frames"); list && list->is_array()) {
        for (const auto& f : list->items()) {
            if (!f.is_string()) continue;
            frames.push_back(std::strtoull(f.as_string().c_str(), nullptr, 16));
        }
    }
    std::vector<DebugImage> images;
    if (const json::Value* list = value->find("images"); list && list->is_array()) {
        for (const auto& m : list->items()) {
            const auto str = [&](const char* k) {
                const json::Value* v = m.find(k);
                return v && v->is_string() ? v->as_string() : std::string();
            };
            // A missing or unsuitable number becomes 0, just as `str` above gives an empty text,
            // so one bad entry doesn't discard the whole report.
            const auto num = [&](const char* k) {
                const json::Value* v = m.find(k);
                return v && v->is_number() ? v->as_u64().value_or(0) : 0;
            };
            images.push_back({str("code_file"), str("debug_id"), str("code_id"), num("image_addr"),
                              num("image_vmaddr"), num("image_size")});
        }
    }
    return panic_body(reporter, record->location, frames, images);
}

void send_pending_crash_report(CrashReporter& reporter) {
    if (!reporter.data_folder()) return;
    const fs::path pending = *reporter.data_folder() / kPendingCrashFileName;
    auto bytes = platform::read_file(pending, 64 * 1024);
    if (!bytes) return;
    // The text has to be copied now, because the overload called next deletes the file before it
    // runs the callback.
    const std::string text(platform::as_text(*bytes));
    // Runs only for a record that was parsed and admitted. It ignores its argument and works from
    // the full text, as CrashRecord doesn't carry the frames and images.
    send_pending_crash_report(reporter, [&](const CrashRecord&) {
        if (!reporter.api_key() || !reporter.transport()) return;
        if (auto body = pending_panic_body(reporter, text)) reporter.transport()->post(reporter.batch_url(), *body);
    });
}

}  // namespace zevadev::desktop_runtime::crash_reporting
