/*
 * Turns the UI preferences into JSON text and back, and keeps that text in a file. Reading checks
 * each value by itself, so a value of the wrong type leaves only its own field at the default.
 * Writing emits the names and units the reader takes back, such as the zoom as a factor instead of
 * tenths. PendingPrefsWrite hands its copy to the first caller of write, which saves it through
 * write_ui_prefs under a process-wide lock.
 */
#include "state/prefs.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <mutex>
#include <sstream>
#include <utility>

#include "zevadev/desktop_runtime/telemetry/log.hpp"
#include "zevadev/platform/file_ops.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::app {
namespace {

namespace json = platform::json;

// Covers Unicode white space as well as ASCII, so a name padded with no-break spaces (0xA0) or
// ideographic spaces (0x3000) is trimmed too.
bool is_space(char32_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == 0x85 ||
           c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes one UTF-8 character at `i` (the input is valid UTF-8: it came from the JSON reader).
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The top bits of the lead byte give the length: 110 means two bytes, 1110 three. For 0xC2
    // 0xA0 the length is 2, the lead byte leaves 0xC2 & 0x1F = 2, and (2 << 6) | 0x20 gives 0xA0.
    len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    char32_t cp = len == 1 ? c : c & (0xFF >> (len + 1));
    // The size check stops a sequence cut short from being read past the view. The length still
    // counts the whole sequence, so a caller's next index can lie past the end.
    for (std::size_t k = 1; k < len && i + k < s.size(); ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return cp;
}

// Looks at the number's text before its value: a sign, point or exponent refuses it, and so does
// zero or a number without a 64-bit value.
std::optional<std::uint64_t> positive_whole(const json::Value& v) {
    if (!v.is_number()) return std::nullopt;
    const std::string& t = v.number_text();
    if (t.empty() || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    auto n = v.as_u64();
    if (!n || *n == 0) return std::nullopt;
    return n;
}

// A null pointer stands for a missing key and gives an empty list, as does a value that is no
// array. Unfit items are dropped and the rest keep their order.
std::vector<std::string> non_empty_strings(const json::Value* v) {
    std::vector<std::string> out;
    if (!v || !v->is_array()) return out;
    for (const auto& item : v->items())
        if (item.is_string() && !item.as_string().empty()) out.push_back(item.as_string());
    return out;
}

// As tolerant as non_empty_strings: a string that parse_tab_key gives no key for is dropped
// without losing its neighbours.
std::vector<TabKey> tab_keys(const json::Value* v) {
    std::vector<TabKey> out;
    if (!v || !v->is_array()) return out;
    for (const auto& item : v->items())
        if (item.is_string())
            if (auto key = parse_tab_key(item.as_string())) out.push_back(std::move(*key));
    return out;
}

// Mirrors the mapping in parse_ui_prefs; a number other than 1 or 2 is written as "system", which
// reads back as 0.
std::string_view appearance_name(std::uint8_t a) {
    return a == 2 ? "dark" : a == 1 ? "light" : "system";
}

// These names must match the ones parse_ui_prefs compares with, or a saved colour reads back as 0,
// which is "cyan".
std::string_view link_color_name(std::uint8_t c) {
    switch (c) {
        case 1:
            return "sea";
        case 2:
            return "ocean";
        case 3:
            return "green";
        case 4:
            return "yellow";
        default:
            return "cyan";
    }
}

}  // namespace

// parse_ui_prefs takes a stored zone only if it is in this list, so removing a name drops that
// choice for whoever saved it. The list is built on the first call and lives until the program
// ends, so the reference can be kept.
const std::vector<std::string_view>& time_zone_names() {
    static const std::vector<std::string_view> names = {"UTC",
                                                        "Pacific/Honolulu",
                                                        "America/Anchorage",
                                                        "America/Los_Angeles",
                                                        "America/Denver",
                                                        "America/Chicago",
                                                        "America/New_York",
                                                        "America/Toronto",
                                                        "America/Mexico_City",
                                                        "America/Bogota",
                                                        "America/Lima",
                                                        "America/Santiago",
                                                        "America/Sao_Paulo",
                                                        "America/Buenos_Aires",
                                                        "America/Halifax",
                                                        "Atlantic/Azores",
                                                        "Europe/London",
                                                        "Europe/Dublin",
                                                        "Europe/Lisbon",
                                                        "Africa/Lagos",
                                                        "Europe/Paris",
                                                        "Europe/Berlin",
                                                        "Europe/Amsterdam",
                                                        "Europe/Madrid",
                                                        "Europe/Rome",
                                                        "Europe/Stockholm",
                                                        "Europe/Warsaw",
                                                        "Africa/Cairo",
                                                        "Africa/Johannesburg",
                                                        "Europe/Athens",
                                                        "Europe/Istanbul",
                                                        "Europe/Moscow",
                                                        "Asia/Dubai",
                                                        "Asia/Kolkata",
                                                        "Asia/Bangkok",
                                                        "Asia/Singapore",
                                                        "Asia/Hong_Kong",
                                                        "Asia/Shanghai",
                                                        "Asia/Seoul",
                                                        "Asia/Tokyo",
                                                        "Australia/Perth",
                                                        "Australia/Adelaide",
                                                        "Australia/Sydney",
                                                        "Australia/Melbourne",
                                                        "Pacific/Auckland"};
    return names;
}

std::string normalize_full_name(std::string_view text) {
    std::size_t i = 0, len = 0;
    while (i < text.size() && is_space(decode_at(text, i, len))) i += len;
    std::size_t end = i;
    // Counts decoded characters, not bytes, so the cut never splits one: of 130 two-byte letters,
    // the first 240 bytes are kept.
    for (int count = 0; end < text.size() && count < 120; ++count) {
        decode_at(text, end, len);
        end += len;
    }
    // The end can overshoot when the last sequence is cut short, hence the min.
    std::string_view kept = text.substr(i, std::min(end, text.size()) - i);
    // Trim trailing white space by walking characters and remembering the last non-space end.
    std::size_t last = 0;
    // The body's decode_at sets len before the loop's step uses it. Trimming follows the cut, so a
    // space that was the 120th character goes too.
    for (std::size_t k = 0; k < kept.size(); k += len)
        if (!is_space(decode_at(kept, k, len))) last = k + len;
    return std::string(kept.substr(0, last));
}

UiPrefs parse_ui_prefs(std::string_view text) {
    UiPrefs p;
    auto doc = json::parse(text);
    // Text that does not parse, or whose root is no object, gives the defaults throughout.
    if (!doc || !doc->is_object()) return p;
    const json::Value& o = *doc;
    if (const auto* v = o.find("appearance"); v && v->is_string())
        p.appearance = v->as_string() == "dark" ? 2 : v->as_string() == "light" ? 1 : 0;
    // The factor becomes tenths, held to 7..20 before the narrowing cast: 1.25 gives 12.5, rounded
    // to 13, and 0.3 gives 3, raised to 7.
    if (const auto* v = o.find("uiZoom"); v && v->is_number())
        if (auto d = v->as_finite_double())
            p.ui_zoom = static_cast<std::uint8_t>(std::clamp(std::round(*d * 10), 7.0, 20.0));
    // Only rounded here; agent_panel_width_from applies the limits when the width is used.
    if (const auto* v = o.find("agentPanelWidth"); v && v->is_number())
        if (auto d = v->as_finite_double())
            p.agent_panel_width = static_cast<float>(std::round(*d));
    if (const auto* v = o.find("linkColor"); v && v->is_string()) {
        const auto& s = v->as_string();
        p.link_color = s == "sea" ? 1 : s == "ocean" ? 2 : s == "green" ? 3 : s == "yellow" ? 4 : 0;
    }
    if (const auto* v = o.find("agentSkipEscalationConfirm"); v && v->is_bool())
        p.skip_escalation_confirm = v->as_bool();
    if (const auto* v = o.find("fullName"); v && v->is_string())
        p.full_name = normalize_full_name(v->as_string());
    // A name outside the list leaves the zone unset. That includes "system", which the writer
    // stores for no zone, so the unset state survives a round trip.
    if (const auto* v = o.find("timezone"); v && v->is_string()) {
        const auto& names = time_zone_names();
        if (std::find(names.begin(), names.end(), v->as_string()) != names.end())
            p.time_zone = v->as_string();
    }
    // A count that is no positive whole number is skipped; emplace keeps the first usable count of
    // a repeated key.
    if (const auto* v = o.find("tableFreeze"); v && v->is_object())
        for (const auto& m : v->members())
            if (auto n = positive_whole(m.value)) p.table_freeze.emplace(m.key, *n);
    if (const auto* v = o.find("workspaces"); v && v->is_object())
        for (const auto& m : v->members()) {
            // A workspace that is no object is skipped, while an object without usable fields
            // still gets an entry with empty orders and no active table.
            if (!m.value.is_object()) continue;
            TabState t;
            t.tab_order = tab_keys(m.value.find("tabOrder"));
            if (const auto* a = m.value.find("activeTableId"); a && a->is_string())
                t.active_table_id = a->as_string();
            t.agent_tab_order = non_empty_strings(m.value.find("agentTabOrder"));
            // Of two members with the same id the later one holds.
            p.workspace_tabs.insert_or_assign(m.key, std::move(t));
        }
    return p;
}

UiPrefs read_ui_prefs(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::stringstream ss;
    ss << in.rdbuf();
    return parse_ui_prefs(ss.str());
}

// Builds the whole document anew from the struct, so a key the reader does not know is gone from
// the file after the next save.
std::string write_ui_prefs_text(const UiPrefs& p) {
    auto o = json::Value::object();
    o.set("appearance", json::Value::string(std::string(appearance_name(p.appearance))));
    // Zoom is kept in tenths; the file holds the factor (1.0 for 100 %).
    auto zoom =
        json::Value::number(std::to_string(p.ui_zoom / 10) + "." + std::to_string(p.ui_zoom % 10));
    // The text is put together from integer digits, so 13 is written as 1.3 and 7 as 0.7 without
    // binary rounding. Should number() refuse it, the factor falls back to 1.
    o.set("uiZoom", zoom ? std::move(*zoom) : json::Value::from_u64(1));
    // Every key is written; a missing or unusable width as null, no zone as "system".
    o.set("agentPanelWidth", p.agent_panel_width && std::isfinite(*p.agent_panel_width)
                                 ? json::Value::from_double(static_cast<double>(*p.agent_panel_width))
                                 : json::Value::null());
    o.set("linkColor", json::Value::string(std::string(link_color_name(p.link_color))));
    o.set("agentSkipEscalationConfirm", json::Value::boolean(p.skip_escalation_confirm));
    o.set("fullName", json::Value::string(p.full_name));
    o.set("timezone", json::Value::string(p.time_zone ? *p.time_zone : std::string("system")));
    auto freeze = json::Value::object();
    for (const auto& [id, n] : p.table_freeze) freeze.set(id, json::Value::from_u64(n));
    o.set("tableFreeze", std::move(freeze));
    auto workspaces = json::Value::object();
    // The map iterates in key order, so equal preferences give their workspaces in the same order
    // each time.
    for (const auto& [id, tabs] : p.workspace_tabs) {
        auto entry = json::Value::object();
        auto order = json::Value::array();
        for (const auto& k : tabs.tab_order) order.push_back(json::Value::string(tab_key_text(k)));
        entry.set("tabOrder", std::move(order));
        entry.set("activeTableId", tabs.active_table_id ? json::Value::string(*tabs.active_table_id)
                                                        : json::Value::null());
        auto agents = json::Value::array();
        for (const auto& c : tabs.agent_tab_order) agents.push_back(json::Value::string(c));
        entry.set("agentTabOrder", std::move(agents));
        workspaces.set(id, std::move(entry));
    }
    o.set("workspaces", std::move(workspaces));
    std::string out;
    json::write_pretty(o, out);
    out += '\n';
    return out;
}

// The text is built before the lock is taken, so other writers wait only for the file work.
bool write_ui_prefs(const UiPrefs& prefs, const std::filesystem::path& path) {
    const std::string text = write_ui_prefs_text(prefs);
    // Writes share the ".tmp" sibling: one at a time in the whole process.
    static std::mutex writing;
    // Held until the return, so the folder creation and the replacement of the file both finish
    // before another write starts.
    std::lock_guard lock(writing);
    (void)platform::create_private_folders(path.parent_path());
    return platform::write_file_atomic(path, platform::as_bytes(text)).has_value();
}

bool PendingPrefsWrite::write() {
    std::optional<UiPrefs> copy;
    {
        std::lock_guard lock(mutex_);
        // Taking the copy and leaving nullopt is one step under the lock, so two callers cannot
        // both get it. The file is written after the lock is released, and a later caller finds
        // nothing and returns at once.
        copy = std::exchange(prefs_, std::nullopt);
    }
    // A failed write is only logged: the old file stays and the next change writes again.
    if (copy && !write_ui_prefs(*copy, path_))
        desktop_runtime::telemetry::append_log_line("[zevadev] preferences not saved");
    // True means this call took the copy, even if saving it then failed.
    return copy.has_value();
}

// The limits apply at use, so the stored width stays as it was: 300 gives 360, 512.4 gives 512 and
// 900 gives 640.
float agent_panel_width_from(const UiPrefs& prefs) {
    if (!prefs.agent_panel_width) return 480.0f;
    return std::clamp(std::round(*prefs.agent_panel_width), 360.0f, 640.0f);
}

}  // namespace zevadev::app
