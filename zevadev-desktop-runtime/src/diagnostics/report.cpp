/*
 * Builds a diagnostics report from the caller's inputs, the data folder and the log files, and
 * renders it as pretty-printed JSON. Crash fields, version, commit and locale pass through
 * sanitize_report_token, and log lines through is_shareable_log_line, before they enter the
 * report. What cannot be read or is rejected is left out or turned empty rather than failing the
 * whole report. Rendering reads only the finished report, so collecting has to come first.
 */
#include "zevadev/desktop_runtime/diagnostics/report.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "zevadev/desktop_runtime/telemetry/log.hpp"
#include "zevadev/platform/file_ops.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::desktop_runtime::diagnostics {

namespace fs = std::filesystem;
namespace json = platform::json;

namespace {

constexpr std::string_view kNodePin = "24.22.1";
constexpr std::string_view kPnpmPin = "11.28.8";
constexpr std::string_view kCursorPin = "2026.10.01-14929f9";
constexpr std::string_view kManifest = "zevadev-agent-adapters.sha256";

// Covers the code points Unicode counts as white space, not just ASCII, so a no-break space (0xa0)
// is trimmed too; zero width space (0x200b) lies just past the 0x2000 range and is kept.
bool is_unicode_space(char32_t c) {
    return c == ' ' || (c >= 0x09 && c <= 0x0d) || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
           c == 0x205f || c == 0x3000;
}

// Decodes the code point ending at `end` (exclusive) or starting at `at`, for trimming.
std::size_t utf8_len(unsigned char c) { return c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4; }

// Sets len to the bytes used, cut to what is left of s, so a truncated sequence never reads past
// the end; at must be below s.size(). For e3 80 80 the lead byte gives 3, and two shifts by 6 make
// 0x3000.
char32_t decode_at(std::string_view s, std::size_t at, std::size_t& len) {
    const auto c = static_cast<unsigned char>(s[at]);
    len = std::min(utf8_len(c), s.size() - at);
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[at + k]) & 0x3f);
    return cp;
}

std::string_view trim_unicode(std::string_view s) {
    for (;;) {
        if (s.empty()) return s;
        std::size_t len = 1;
        if (!is_unicode_space(decode_at(s, 0, len))) break;
        s.remove_prefix(len);
    }
    for (;;) {
        if (s.empty()) return s;
        // Walks back over continuation bytes (10xxxxxx) to the lead byte, so a multi-byte space
        // such as e3 80 80 is decoded and removed as one.
        std::size_t start = s.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xc0) == 0x80) --start;
        std::size_t len = 1;
        if (!is_unicode_space(decode_at(s, start, len))) break;
        s.remove_suffix(s.size() - start);
    }
    return s;
}

bool alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Lines of a tail from the last to the first; text after the last line feed counts when not
// empty.
std::vector<std::string_view> lines_backwards(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    std::reverse(out.begin(), out.end());
    return out;
}

bool regular_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// Accepts the crash record as an object or as a four-item array in the order release, os,
// location, unix_time. A missing file, a repeated key, a wrong type or a token that fails
// sanitizing drops the whole record.
std::optional<CrashSummary> read_crash(const fs::path& folder) {
    auto bytes = platform::read_file(folder / "last-crash.json", 4096);
    if (!bytes) return std::nullopt;
    auto value = json::parse(platform::as_text(*bytes), {.duplicate_keys = json::DuplicateKeys::Reject});
    if (!value) return std::nullopt;
    const json::Value *release = nullptr, *os = nullptr, *location = nullptr, *time = nullptr;
    if (value->is_object()) {
        release = value->find("release");
        os = value->find("os");
        location = value->find("location");
        time = value->find("unix_time");
    } else if (value->is_array() && value->items().size() == 4) {
        release = &value->items()[0];
        os = &value->items()[1];
        location = &value->items()[2];
        time = &value->items()[3];
    }
    if (!release || !release->is_string() || !os || !os->is_string() || !location ||
        !location->is_string() || !time || !time->is_number() || !time->is_integer() || !time->as_u64()) {
        return std::nullopt;
    }
    auto r = sanitize_report_token(release->as_string(), 64);
    auto l = sanitize_report_token(location->as_string(), 160);
    if (!r || !l) return std::nullopt;
    return CrashSummary{*r, *l, *time->as_u64()};
}

json::Value text_or_null(const std::optional<std::string>& s) {
    return s ? json::Value::string(*s) : json::Value();
}

json::Value counters(const std::map<std::string, std::uint64_t>& map) {
    json::Value o = json::Value::object();
    for (const auto& [k, v] : map) o.append(k, json::Value::from_u64(v));
    return o;
}

}  // namespace

// Trims first and then checks the byte length, so padding does not count toward limit. One
// character outside ASCII letters, digits and +-./:_@ rejects the whole text: en_US.UTF-8 passes,
// while a text with a space inside gives nullopt.
std::optional<std::string> sanitize_report_token(std::string_view text, std::size_t limit) {
    const std::string_view t = trim_unicode(text);
    if (t.empty() || t.size() > limit) return std::nullopt;
    for (char c : t) {
        if (!alnum(c) && std::string_view("+-./:_@").find(c) == std::string_view::npos) return std::nullopt;
    }
    return std::string(t);
}

// Returns text from at most the last limit bytes as valid UTF-8, and an empty string when the file
// cannot be opened or read. The text may be longer than limit, since each bad byte becomes three
// bytes.
std::string read_file_tail(const fs::path& path, std::size_t limit) {
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return {};
    struct stat st {};
    const std::uint64_t size = ::fstat(fd.get(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    // A 100-byte file with limit 40 starts at offset 60; a failed fstat counts as size 0 and reads
    // from the start.
    const off_t offset = size > limit ? static_cast<off_t>(size - limit) : 0;
    if (::lseek(fd.get(), offset, SEEK_SET) < 0) return {};
    std::string raw;
    raw.resize(limit);
    std::size_t got = 0;
    while (got < limit) {
        const ssize_t n = ::read(fd.get(), raw.data() + got, limit - got);
        if (n < 0) return {};
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    raw.resize(got);
    // Replace invalid UTF-8 with U+FFFD.
    std::string text;
    std::string_view rest = raw;
    while (!rest.empty()) {
        // Each round keeps the valid run and then replaces exactly one bad byte, so rest always
        // gets shorter and the loop ends.
        const std::size_t ok = json::valid_utf8_prefix(rest);
        text.append(rest.substr(0, ok));
        rest.remove_prefix(ok);
        if (!rest.empty()) {
            text.append("\xef\xbf\xbd");
            rest.remove_prefix(1);
        }
    }
    // The start may fall inside a line, so text up to the first line feed is dropped; with no line
    // feed there is nothing known to be a whole line.
    if (size > limit) {
        const auto nl = text.find('\n');
        if (nl == std::string::npos) return {};
        text.erase(0, nl + 1);
    }
    return text;
}

// Passes lines of up to 400 bytes shaped as digits, one space, then text starting with [zevadev.
// Capital letters, slashes, @ and non-ASCII bytes reject the line, which keeps out file paths and
// mail addresses.
bool is_shareable_log_line(std::string_view line) {
    if (line.size() > 400) return false;
    const auto space = line.find(' ');
    if (space == std::string_view::npos || space == 0) return false;
    for (std::size_t i = 0; i < space; ++i) {
        if (line[i] < '0' || line[i] > '9') return false;
    }
    const std::string_view rest = line.substr(space + 1);
    if (rest.size() < 8 || !rest.starts_with("[zevadev")) return false;
    std::size_t run = 0;
    for (char c : rest) {
        const bool lower_or_digit = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!lower_or_digit && std::string_view(" _.:=-[]{}\",()+?").find(c) == std::string_view::npos) {
            return false;
        }
        // Counts letters and digits in a row: 40 pass and the 41st rejects the line, so a long
        // unbroken string such as a 64-character hex digest does not get through.
        run = lower_or_digit ? run + 1 : 0;
        if (run > 40) return false;
    }
    return true;
}

// Goes through all of first before second, so first must be the newer text, and returns the newest
// line first. It stops at the first line that does not fit the budget, even if a shorter, older
// one would.
std::vector<std::string> tail_lines(std::string_view first, std::string_view second, std::size_t budget) {
    std::vector<std::string> out;
    for (std::string_view tail : {first, second}) {
        std::vector<std::string_view> lines = lines_backwards(tail);
        for (std::string_view line : lines) {
            if (line.empty() || !is_shareable_log_line(line)) continue;
            // Each quote counts twice because JSON escapes it with a backslash; a 50-byte line
            // with 4 quotes costs 50 + 4 + 8 = 62.
            const std::size_t cost =
                line.size() + static_cast<std::size_t>(std::count(line.begin(), line.end(), '"')) + 8;
            if (budget < cost) return out;
            budget -= cost;
            out.emplace_back(line);
        }
    }
    return out;
}

// Ignores a status that is empty, over 32 bytes or holds anything but a-z and underscore. At 32
// entries nothing more is stored, not even a new count for a known status; below that a repeated
// status overwrites its count, and a negative count becomes 0.
void add_run_status(StorageHealth& health, std::string_view status, std::int64_t count) {
    if (health.enrichment_runs.size() >= 32 || status.empty() || status.size() > 32) return;
    for (char c : status) {
        if (!((c >= 'a' && c <= 'z') || c == '_')) return;
    }
    health.enrichment_runs[std::string(status)] = count < 1 ? 0 : static_cast<std::uint64_t>(count);
}

fs::path pnpm_tool_dir(const fs::path& data_folder) {
    return data_folder / "agents" / "pnpm" / std::string(kPnpmPin);
}

// The format, os and arch fields are not set here and keep the values DiagnosticsReport starts
// with. Without a data folder there are no crash or agent entries, and without a log folder no log
// tail.
DiagnosticsReport collect_diagnostics_report(const DiagnosticsInputs& in) {
    DiagnosticsReport report;
    const auto logs = telemetry::log_folder();
    if (logs) telemetry::flush_repeated_log_line();
    if (in.workspace) {
        report.edition = in.workspace->edition;
        report.storage = in.workspace->storage;
    }
    report.version = sanitize_report_token(in.version, 32).value_or("");
    if (in.commit) report.commit = sanitize_report_token(*in.commit, 40);
    if (const char* lang = std::getenv("LANG"); lang && json::is_valid_utf8(lang)) {
        report.locale = sanitize_report_token(lang, 32);
    }
    if (in.data_folder) {
        report.last_crash = read_crash(*in.data_folder);
        const fs::path node = *in.data_folder / "agents" / "node" / std::string(kNodePin);
        const bool node_ok = regular_file(node / kManifest);
        report.agents.push_back({"node", std::string(kNodePin), node_ok});
        report.agents.push_back(
            {"pnpm", std::string(kPnpmPin), regular_file(pnpm_tool_dir(*in.data_folder) / kManifest)});
        // Counts as installed only when the pinned Node is there too, besides its own manifest.
        report.agents.push_back({"claude-and-codex-runtime", in.agent_runtime_fingerprint.value_or(""),
                                 node_ok && in.agent_runtime_dir &&
                                     regular_file(*in.agent_runtime_dir / kManifest)});
        report.agents.push_back(
            {"cursor", std::string(kCursorPin),
             regular_file(*in.data_folder / "agents" / "cursor" / std::string(kCursorPin) / kManifest)});
    }
    if (logs) {
        const std::string first = read_file_tail(*logs / "zevadev.log", 32768);
        // The second file gets only the bytes the first left over: after 30000 bytes it may give
        // 2768. The comparison stops the subtraction from wrapping when replaced bytes have grown
        // first past 32768.
        const std::string second =
            read_file_tail(*logs / "zevadev.log.1", first.size() >= 32768 ? 0 : 32768 - first.size());
        report.log_tail = tail_lines(first, second);
        // tail_lines gives the newest line first; the report holds the oldest first.
        std::reverse(report.log_tail.begin(), report.log_tail.end());
    }
    return report;
}

// Keeps every key in place and writes null for an absent commit, locale, storage or last_crash, so
// a reader can tell absent from empty.
std::string render_diagnostics_document(const DiagnosticsReport& r) {
    json::Value doc = json::Value::object();
    doc.append("format", json::Value::from_u64(r.format));
    json::Value app = json::Value::object();
    app.append("version", json::Value::string(r.version));
    app.append("commit", text_or_null(r.commit));
    doc.append("app", std::move(app));
    json::Value platform = json::Value::object();
    platform.append("os", json::Value::string(r.os));
    platform.append("arch", json::Value::string(r.arch));
    doc.append("platform", std::move(platform));
    doc.append("locale", text_or_null(r.locale));
    doc.append("edition", json::Value::string(r.edition));
    if (r.storage) {
        json::Value s = json::Value::object();
        s.append("schema_version", json::Value::from_u64(r.storage->schema_version));
        s.append("target_schema_version", json::Value::from_u64(r.storage->target_schema_version));
        s.append("enrichment_runs", counters(r.storage->enrichment_runs));
        s.append("sync_outbox", counters(r.storage->sync_outbox));
        doc.append("storage", std::move(s));
    } else {
        doc.append("storage", json::Value());
    }
    if (r.last_crash) {
        json::Value c = json::Value::object();
        c.append("release", json::Value::string(r.last_crash->release));
        c.append("location", json::Value::string(r.last_crash->location));
        c.append("unix_time", json::Value::from_u64(r.last_crash->unix_time));
        doc.append("last_crash", std::move(c));
    } else {
        doc.append("last_crash", json::Value());
    }
    json::Value agents = json::Value::array();
    for (const auto& a : r.agents) {
        json::Value o = json::Value::object();
        o.append("name", json::Value::string(a.name));
        o.append("pin", json::Value::string(a.pin));
        o.append("installed", json::Value::boolean(a.installed));
        agents.push_back(std::move(o));
    }
    doc.append("agents", std::move(agents));
    json::Value tail = json::Value::array();
    for (const auto& l : r.log_tail) tail.push_back(json::Value::string(l));
    doc.append("log_tail", std::move(tail));
    return json::to_pretty(doc);
}

}  // namespace zevadev::desktop_runtime::diagnostics
