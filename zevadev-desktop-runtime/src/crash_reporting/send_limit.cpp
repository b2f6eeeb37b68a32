/*
 * Limits repeated crash reports by keeping a small file with the day, the release and the
 * locations already reported. admit_crash_report reads it through parse_sent_today, decides, and
 * writes the new state back through encode_sent_today, all under the reporter's send lock.
 */
#include "zevadev/desktop_runtime/crash_reporting/send_limit.hpp"

#include <array>

#include "zevadev/desktop_runtime/crash_reporting/reporter.hpp"
#include "zevadev/desktop_runtime/telemetry/files.hpp"
#include "zevadev/platform/file_ops.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::desktop_runtime::crash_reporting {

namespace json = platform::json;

// Accepts an object with the three named keys, or an array holding the same values in the order of
// kNames. Unknown keys are skipped, but a missing or repeated key or a wrong type rejects the
// whole text, which admit_crash_report treats like having no record.
std::optional<SentToday> parse_sent_today(std::string_view text) {
    auto value = json::parse(text);
    if (!value) return std::nullopt;
    std::array<const json::Value*, 3> slots{};
    static constexpr std::array<std::string_view, 3> kNames = {"day", "release", "locations"};
    if (value->is_object()) {
        for (const auto& member : value->members()) {
            for (std::size_t i = 0; i < kNames.size(); ++i) {
                if (member.key != kNames[i]) continue;
                if (slots[i]) return std::nullopt;
                slots[i] = &member.value;
            }
        }
    } else if (value->is_array() && value->items().size() == 3) {
        for (std::size_t i = 0; i < 3; ++i) slots[i] = &value->items()[i];
    } else {
        return std::nullopt;
    }
    if (!slots[0] || !slots[1] || !slots[2]) return std::nullopt;
    const auto day = slots[0]->is_number() && slots[0]->is_integer() ? slots[0]->as_u64() : std::nullopt;
    if (!day || !slots[1]->is_string() || !slots[2]->is_array()) return std::nullopt;
    SentToday out{.day = *day, .release = slots[1]->as_string(), .locations = {}};
    for (const auto& item : slots[2]->items()) {
        if (!item.is_string()) return std::nullopt;
        out.locations.push_back(item.as_string());
    }
    return out;
}

// Writes the object form, so a record read as an array changes form at the next admitted report.
std::string encode_sent_today(const SentToday& sent) {
    json::Value object = json::Value::object();
    object.append("day", json::Value::from_u64(sent.day));
    object.append("release", json::Value::string(sent.release));
    json::Value locations = json::Value::array();
    for (const auto& l : sent.locations) locations.push_back(json::Value::string(l));
    object.append("locations", std::move(locations));
    return json::to_compact(object);
}

bool admit_crash_report(const CrashReporter& reporter, const CrashRecord& record) {
    std::lock_guard lock(reporter.send_lock());
    if (!reporter.data_folder()) return false;
    const auto file = *reporter.data_folder() / kCrashSentFileName;
    // Whole days since the Unix epoch, so the count starts over at midnight UTC: 172799 gives day
    // 1 and 172800 gives day 2.
    const std::uint64_t today = record.unix_time / 86400;

    std::optional<SentToday> previous;
    if (auto bytes = platform::read_file(file, 64 * 1024)) {
        previous = parse_sent_today(platform::as_text(*bytes));
    }
    // Assumes a fresh record, which stands when the stored one is absent, unreadable or from
    // another day or release.
    SentToday next{.day = today, .release = record.release, .locations = {record.location}};
    if (previous && previous->day == today && previous->release == record.release) {
        // A full list refuses even new locations. Both refusals here leave the file unchanged.
        if (previous->locations.size() >= kMaxCrashLocationsPerDay) return false;
        for (const auto& l : previous->locations) {
            if (l == record.location) return false;
        }
        next = std::move(*previous);
        next.locations.push_back(record.location);
    }
    // The call returns an error that is false on success, hence the negation. A report whose
    // record could not be saved is refused, since otherwise the same location could be sent again
    // and again.
    return !telemetry::replace_file_atomically(file, encode_sent_today(next));
}

}  // namespace zevadev::desktop_runtime::crash_reporting
