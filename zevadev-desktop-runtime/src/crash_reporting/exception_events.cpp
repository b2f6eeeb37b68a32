/*
 * Builds the JSON bodies for handled failures, state breaches and panics, and posts the first two
 * from detached threads. The report_* entry points look up the process-wide reporter, and the
 * *_with functions then check the key, the consent and a repeat limit before a body is built. Each
 * body starts from exception_list, gains its own fields and those of add_common, and ends in
 * body_of, which wraps the event in a batch of one. panic_body only returns its string, so sending
 * it is up to the caller.
 */
#include "zevadev/desktop_runtime/crash_reporting/exception_events.hpp"

#include <pthread.h>

#include <ctime>
#include <system_error>
#include <thread>

#include "zevadev/desktop_runtime/crash_reporting/reporter.hpp"
#include "zevadev/desktop_runtime/crash_reporting/send_limit.hpp"
#include "zevadev/desktop_runtime/telemetry/files.hpp"

namespace zevadev::desktop_runtime::crash_reporting {

namespace json = platform::json;

namespace {

json::Value text(std::string_view s) { return json::Value::string(std::string(s)); }

json::Value mechanism(bool handled) {
    json::Value m = json::Value::object();
    m.append("type", text("generic"));
    m.append("handled", json::Value::boolean(handled));
    return m;
}

void add_common(json::Value& props, const CrashReporter& reporter) {
    props.append("$process_person_profile", json::Value::boolean(false));
    props.append("$geoip_disable", json::Value::boolean(true));
    props.append("release", text("zevadev-desktop@" + reporter.release()));
    props.append("environment", text("production"));
    props.append("os", text("linux"));
}

// Device properties are merged after the event's own properties are attached, so the event's
// values win when a key is in both. Each call draws a new uuid, so building the same report twice
// gives two distinct events.
std::string body_of(const CrashReporter& reporter, json::Value properties) {
    json::Value event = json::Value::object();
    event.append("event", text("$exception"));
    event.append("distinct_id", text("zevadev-desktop"));
    event.append("uuid", text(telemetry::new_uuid_v4()));
    event.append("properties", std::move(properties));
    merge_device_properties(reporter, event);
    json::Value body = json::Value::object();
    body.append("api_key", text(reporter.api_key().value_or("")));
    json::Value batch = json::Value::array();
    batch.push_back(std::move(event));
    body.append("batch", std::move(batch));
    return json::to_compact(body);
}

json::Value exception_list(std::string_view type, std::string_view value, bool handled) {
    json::Value e = json::Value::object();
    e.append("type", text(type));
    e.append("value", text(value));
    e.append("mechanism", mechanism(handled));
    json::Value list = json::Value::array();
    list.push_back(std::move(e));
    return list;
}

// The thread owns its copies of the URL and body but holds only a raw transport pointer, so the
// transport must outlive the post. thread_name is also kept as a pointer and must stay valid, as a
// string literal does. Without a transport nothing is sent.
void send_detached(CrashReporter& reporter, std::string body, const char* thread_name) {
    CrashTransport* transport = reporter.transport();
    if (!transport) return;
    try {
        std::thread([transport, url = reporter.batch_url(), body = std::move(body), thread_name] {
            // Linux allows 15 characters plus the terminator here, and "handled-failure" uses all
            // 15, so a longer name would not be set.
            pthread_setname_np(pthread_self(), thread_name);
            transport->post(url, body);
        }).detach();
    } catch (const std::system_error&) {
        // The report is dropped.
    }
}

}  // namespace

std::string_view handled_failure_area_name(HandledFailureArea area) noexcept {
    switch (area) {
        case HandledFailureArea::StoreOpen: return "store_open";
        case HandledFailureArea::UpdateApply: return "update_apply";
        case HandledFailureArea::AgentInstall: return "agent_install";
    }
    // Reached only when the value matches none of the enumerators above, for example after a cast
    // from an integer.
    return "store_open";
}

// Walks the address from its top four bits down, so the result has 16 digits whatever the value:
// 0x1000 becomes 0x0000000000001000.
std::string format_address(std::uint64_t address) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "0x";
    for (int shift = 60; shift >= 0; shift -= 4) out.push_back(kHex[(address >> shift) & 0xf]);
    return out;
}

// Uses the first 16 bytes of the build id, cutting a longer one and padding a shorter one with
// zeros. The swaps reverse the first three UUID fields (4, 2 and 2 bytes): 01 02 03 04 05 06 07 08
// becomes 04 03 02 01 06 05 08 07, and the last eight bytes stay as they are.
std::string debug_id_from_build_id(const std::vector<std::uint8_t>& build_id) {
    std::array<std::uint8_t, 16> b{};
    for (std::size_t i = 0; i < b.size() && i < build_id.size(); ++i) b[i] = build_id[i];
    std::swap(b[0], b[3]);
    std::swap(b[1], b[2]);
    std::swap(b[4], b[5]);
    std::swap(b[6], b[7]);
    return telemetry::format_uuid(b);
}

// Replaces the whole code rather than stripping characters from it: "disk-full 2" passes, while
// "a/b" becomes "other" because of the slash. Codes must be 1 to 64 bytes long.
std::string checked_failure_code(std::string_view code) {
    if (code.empty() || code.size() > 64) return "other";
    for (char c : code) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == ' ' || c == '_' || c == '-';
        if (!ok) return "other";
    }
    return std::string(code);
}

// Fills in only the keys the event lacks, and leaves the event untouched when it has no
// "properties" object.
void merge_device_properties(const CrashReporter& reporter, json::Value& event) {
    json::Value* props = event.find("properties");
    if (!props || !props->is_object()) return;
    for (const auto& member : reporter.properties().members()) {
        if (!props->find(member.key)) props->append(member.key, member.value);
    }
}

// For UpdateApply and "disk full" the value is "update_apply: disk full" and the fingerprint
// "desktop:handled:update_apply". The code stays out of the fingerprint, so all codes of one area
// share it.
std::string handled_failure_body(const CrashReporter& reporter, HandledFailureArea area,
                                 std::string_view code) {
    const std::string name(handled_failure_area_name(area));
    const std::string checked = checked_failure_code(code);
    json::Value props = json::Value::object();
    props.append("$exception_list", exception_list("HandledFailure", name + ": " + checked, true));
    props.append("$exception_fingerprint", text("desktop:handled:" + name));
    props.append("$exception_level", text("error"));
    add_common(props, reporter);
    props.append("failure", text(name));
    props.append("code", text(checked));
    return body_of(reporter, std::move(props));
}

std::string state_breach_body(const CrashReporter& reporter, std::string_view transition) {
    const std::string t(transition);
    json::Value props = json::Value::object();
    props.append("$exception_list", exception_list("ImpossibleTransition", "column_run: " + t, true));
    // Must stay the same string that report_state_breach_with passes to add_breach_fingerprint, so
    // that the limit counts what the event is grouped by.
    props.append("$exception_fingerprint", text("desktop:state:column_run:" + t));
    props.append("$exception_level", text("error"));
    add_common(props, reporter);
    props.append("machine", text("column_run"));
    props.append("transition", text(t));
    return body_of(reporter, std::move(props));
}

std::string panic_body(const CrashReporter& reporter, std::string_view location,
                       const std::vector<std::uint64_t>& frames,
                       const std::vector<DebugImage>& images) {
    json::Value list = exception_list("Panic", location, false);
    json::Value stack = json::Value::object();
    stack.append("type", text("raw"));
    json::Value frame_list = json::Value::array();
    // Keeps the last 64 frames: with 70 frames, first is 6 and frames 0 to 5 are left out. The
    // image search below starts at the same index, so images used only by dropped frames are left
    // out too.
    const std::size_t first = frames.size() > 64 ? frames.size() - 64 : 0;
    for (std::size_t i = first; i < frames.size(); ++i) {
        json::Value f = json::Value::object();
        f.append("platform", text("linux"));
        f.append("instruction_addr", text(format_address(frames[i])));
        frame_list.push_back(std::move(f));
    }
    stack.append("frames", std::move(frame_list));
    // exception_list returns an array with exactly one entry, so index 0 exists. The stack has to
    // go in before list is moved into props.
    list.items()[0].append("stacktrace", std::move(stack));

    json::Value image_list = json::Value::array();
    std::size_t kept = 0;
    for (const auto& image : images) {
        // Counts images that were kept, not examined, so unused ones do not eat into the limit of
        // 64.
        if (kept == 64) break;
        bool used = false;
        for (std::size_t i = first; i < frames.size() && !used; ++i) {
            // The lower bound is tested first so that the unsigned subtraction cannot wrap, and
            // subtracting avoids the overflow that address plus size could cause. An image at
            // 0x1000 of size 0x200 holds 0x11ff but not 0x1200.
            used = frames[i] >= image.image_addr && frames[i] - image.image_addr < image.image_size;
        }
        if (!used) continue;
        ++kept;
        json::Value m = json::Value::object();
        m.append("type", text("elf"));
        m.append("debug_id", text(image.debug_id));
        if (!image.code_id.empty()) m.append("code_id", text(image.code_id));
        m.append("code_file", text(image.code_file));
        m.append("image_addr", text(format_address(image.image_addr)));
        m.append("image_vmaddr", text(format_address(image.image_vmaddr)));
        m.append("image_size", json::Value::from_u64(image.image_size));
        image_list.push_back(std::move(m));
    }
    json::Value props = json::Value::object();
    props.append("$exception_list", std::move(list));
    props.append("$exception_fingerprint", text("desktop:panic:" + std::string(location)));
    props.append("$exception_level", text("fatal"));
    props.append("$debug_images", std::move(image_list));
    add_common(props, reporter);
    return body_of(reporter, std::move(props));
}

bool report_handled_failure_with(CrashReporter& reporter, HandledFailureArea area,
                                 std::string_view code, std::uint64_t unix_time) {
    // Checked before admission, because admit_crash_report writes to disk and would use up the
    // day's slot for a report that is never sent.
    if (!reporter.api_key() || !reporter.enabled()) return false;
    const CrashRecord record{reporter.release(), "linux",
                             "desktop:handled:" + std::string(handled_failure_area_name(area)),
                             unix_time};
    // The location is recorded before the post is tried, so a post that fails is not repeated that
    // day for the same area and release.
    if (!admit_crash_report(reporter, record)) return false;
    send_detached(reporter, handled_failure_body(reporter, area, code), "handled-failure");
    // Means the report was admitted and handed over, not that it arrived: send_detached drops it
    // silently if no thread can be started.
    return true;
}

// The limit here lives in memory, not on disk, so a transition refused in this process can be
// reported again after a restart.
bool report_state_breach_with(CrashReporter& reporter, std::string_view transition) {
    if (!reporter.api_key() || !reporter.enabled()) return false;
    if (!reporter.add_breach_fingerprint("desktop:state:column_run:" + std::string(transition))) {
        return false;
    }
    send_detached(reporter, state_breach_body(reporter, transition), "state-breach");
    return true;
}

void report_handled_failure(HandledFailureArea area, std::string_view code) {
    CrashReporter* reporter = crash_reporter();
    if (!reporter) return;
    const std::time_t now = std::time(nullptr);
    // std::time returns -1 on failure, which would turn into a huge unsigned value, so it is
    // mapped to 0 and counts as day 0.
    report_handled_failure_with(*reporter, area, code, now > 0 ? static_cast<std::uint64_t>(now) : 0);
}

void report_state_breach(std::string_view transition) {
    if (CrashReporter* reporter = crash_reporter()) report_state_breach_with(*reporter, transition);
}

}  // namespace zevadev::desktop_runtime::crash_reporting
