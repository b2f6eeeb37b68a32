/*
 * Reads and writes the small JSON file that holds the telemetry consent choice, an analytics id, a
 * linked account and a version. Reading leans towards refusal: a file that exists but cannot be
 * read or judged sound yields denied consent and no ids. read_telemetry_file fetches the bytes,
 * judge_telemetry_text applies the rules to them, and write_telemetry_file encodes values and
 * replaces the file.
 */
#include "zevadev/desktop_runtime/telemetry/telemetry_file.hpp"

#include <array>
#include <cerrno>

#include "zevadev/desktop_runtime/telemetry/files.hpp"
#include "zevadev/platform/file_ops.hpp"

namespace zevadev::desktop_runtime::telemetry {

namespace fs = std::filesystem;
namespace json = platform::json;

namespace {

// Large enough for any valid record; a bigger file is not one of ours.
constexpr std::size_t kMaxFileSize = 64 * 1024;

// Strips ASCII whitespace by an explicit list, so the result does not vary with the locale.
std::string_view trim(std::string_view s) {
    const auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

// The length limit applies after trimming, and one character outside the ASCII letters, digits and
// extra refuses the whole text.
std::optional<std::string> checked_text(std::string_view text, std::size_t max,
                                        std::string_view extra) {
    text = trim(text);
    if (text.empty() || text.size() > max) return std::nullopt;
    for (char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        extra.find(c) != std::string_view::npos;
        if (!ok) return std::nullopt;
    }
    return std::string(text);
}

// The common answer for doubtful input. It sets no id, account or version, so nothing from a
// rejected file is carried on.
TelemetryFileValues denied() { return {.consent = Consent::Denied}; }

// A member that may be missing or null: nullopt on a wrong type, else the optional text.
std::optional<std::optional<std::string>> optional_text(const json::Value* value) {
    if (!value || value->is_null()) return std::optional<std::string>{};
    if (!value->is_string()) return std::nullopt;
    return std::optional<std::string>(value->as_string());
}

}  // namespace

// For example, " ab-1 " is accepted as "ab-1", while "a b" is refused for its inner space.
std::optional<std::string> valid_account_id(std::string_view text) {
    return checked_text(text, 64, "-_");
}

std::optional<std::string> valid_stored_version(std::string_view text) {
    return checked_text(text, 32, ".+-");
}

// An unset analytics id is written as null, while linked and version are left out. Values are not
// checked here, and an id that is not a UUID would make the next read deny consent.
std::string encode_telemetry_file(const TelemetryFileValues& values) {
    json::Value object = json::Value::object();
    write_consent_field(object, values.consent);
    object.append("analytics_id",
                  values.analytics_id ? json::Value::string(*values.analytics_id) : json::Value());
    if (values.linked) object.append("linked", json::Value::string(*values.linked));
    if (values.version) object.append("version", json::Value::string(*values.version));
    return json::to_compact(object);
}

// Strict about some members and lenient about others. A missing consent, a malformed id or a wrong
// JSON type denies everything, while a linked account or version with bad text is just dropped.
TelemetryFileValues judge_telemetry_text(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed) return denied();

    // The four members, from the object form or the array form.
    std::array<const json::Value*, 4> slots{};
    static constexpr std::array<std::string_view, 4> kNames = {"consent", "analytics_id",
                                                               "linked", "version"};
    if (parsed->is_object()) {
        // Walks the members itself to notice a repeated name: two consent entries leave no clear
        // answer, so they count as denied. Unknown names are skipped.
        for (const auto& member : parsed->members()) {
            for (std::size_t i = 0; i < kNames.size(); ++i) {
                if (member.key != kNames[i]) continue;
                if (slots[i]) return denied();
                slots[i] = &member.value;
            }
        }
    } else if (parsed->is_array() && parsed->items().size() == 4) {
        // The array form depends on position, in the same order as kNames.
        for (std::size_t i = 0; i < 4; ++i) slots[i] = &parsed->items()[i];
    } else {
        return denied();
    }

    if (!slots[0]) return denied();
    const auto consent = consent_from_json(*slots[0]);
    const auto id = optional_text(slots[1]);
    const auto linked = optional_text(slots[2]);
    const auto version = optional_text(slots[3]);
    if (!consent || !id || !linked || !version) return denied();
    if (*id && !is_uuid_text(**id)) return denied();

    TelemetryFileValues out{.consent = *consent, .analytics_id = *id};
    // A failed check gives nullopt here, which clears this one value and leaves consent standing.
    if (*linked) out.linked = valid_account_id(**linked);
    if (*version) out.version = valid_stored_version(**version);
    return out;
}

TelemetryFileValues read_telemetry_file(const std::optional<fs::path>& data_folder) {
    if (!data_folder) return denied();
    auto bytes = platform::read_file(*data_folder / kTelemetryFileName, kMaxFileSize);
    if (!bytes) {
        // A missing file means nothing has been stored yet, so default values are returned. Other
        // errors, such as a permission failure or an oversized file, count as denied.
        if (bytes.error().kind == platform::FileErrorKind::Io && bytes.error().error_number == ENOENT) {
            return {};
        }
        return denied();
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    // Checked before parsing, so text that is not UTF-8 is denied without reaching the parser.
    if (!json::is_valid_utf8(text)) return denied();
    return judge_telemetry_text(text);
}

std::expected<void, std::string> write_telemetry_file(const std::optional<fs::path>& data_folder,
                                                      const TelemetryFileValues& values) {
    if (!data_folder) return std::unexpected(std::string(kNoAppDataDir));
    if (auto ec = replace_file_atomically(*data_folder / kTelemetryFileName,
                                          encode_telemetry_file(values))) {
        return std::unexpected(ec.message());
    }
    return {};
}

}  // namespace zevadev::desktop_runtime::telemetry
