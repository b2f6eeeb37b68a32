/*
 * Gathers a small description of the machine: OS version, time zone, locale, app version and a
 * privacy region derived from zone and locale. collect_device_context reads the system and hands
 * raw text to device_context_from, which takes its inputs as parameters and does the filtering.
 * Text values go through accept, which drops a value that is too long or has unexpected
 * characters. The app version is not part of collection and is filled in by
 * set_context_app_version.
 */
#include "zevadev/desktop_runtime/telemetry/device_context.hpp"

#include <date/tz.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace zevadev::desktop_runtime::telemetry {

namespace {

// Returns a view into the caller's text, so the result must not outlive it.
std::string_view trim(std::string_view s) {
    const auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

// Plain ASCII ranges, so the C locale has no influence on what accept lets through.
bool alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Rejects instead of repairing: empty text, more than max bytes, or one character outside letters,
// digits and extra gives nullopt. Nothing is truncated.
std::optional<std::string> accept(std::string_view text, std::size_t max, std::string_view extra) {
    if (text.empty() || text.size() > max) return std::nullopt;
    for (char c : text) {
        if (!alnum(c) && extra.find(c) == std::string_view::npos) return std::nullopt;
    }
    return std::string(text);
}

std::string_view cut_at_dot_or_at(std::string_view s) { return s.substr(0, s.find_first_of(".@")); }

// Compared with an upper-cased two-letter region code, so entries must be upper case.
constexpr std::array<std::string_view, 32> kConsentCountries = {
    "AT", "BE", "BG", "HR", "CY", "CZ", "DK", "EE", "FI", "FR", "DE", "GR", "HU", "IE", "IT", "LV",
    "LT", "LU", "MT", "NL", "PL", "PT", "RO", "SK", "SI", "ES", "SE", "IS", "LI", "NO", "GB", "CH"};
// Zones that need consent but lack the "Europe/" prefix. They are matched by full name, so an
// alternative spelling needs its own entry.
constexpr std::array<std::string_view, 7> kConsentZones = {
    "Asia/Nicosia",    "Atlantic/Faroe",  "Atlantic/Faeroe",   "Atlantic/Canary",
    "Atlantic/Azores", "Atlantic/Madeira", "Atlantic/Reykjavik"};

std::optional<std::string> os_version_from(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The first VERSION_ID line decides; if its value is rejected, later lines are not tried.
        // VERSION_ID="24.04" gives 24.04, with 11 being the length of the prefix.
        if (!line.starts_with("VERSION_ID=")) continue;
        std::string_view value = std::string_view(line).substr(11);
        while (!value.empty() && value.front() == '"') value.remove_prefix(1);
        while (!value.empty() && value.back() == '"') value.remove_suffix(1);
        return accept(trim(value), 16, ".");
    }
    return std::nullopt;
}

// LANGUAGE wins over the LC_ALL, LC_MESSAGES, LANG sequence, and just its first colon-separated
// entry counts. The encoding or modifier is then cut and underscores become hyphens, so
// de_DE.UTF-8 ends as de-DE.
std::optional<std::string> locale_from(const std::function<const char*(const char*)>& getenv) {
    std::string chosen;
    if (const char* language = getenv("LANGUAGE")) {
        std::string_view all(language);
        const std::string_view first = all.substr(0, all.find(':'));
        // A list that starts with a colon has an empty first entry and falls through to the other
        // variables.
        if (!first.empty()) chosen = std::string(first);
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (!chosen.empty()) break;
        if (const char* value = getenv(name); value && *value) chosen = value;
    }
    if (chosen.empty()) return std::nullopt;
    std::string cut(cut_at_dot_or_at(chosen));
    for (char& c : cut) {
        if (c == '_') c = '-';
    }
    return accept(trim(cut_at_dot_or_at(cut)), 24, "_-");
}

}  // namespace

std::string_view privacy_region_word(PrivacyRegion region) noexcept {
    switch (region) {
        case PrivacyRegion::ConsentRequired: return "eu";
        case PrivacyRegion::Americas: return "us";
        case PrivacyRegion::Other: return "other";
    }
    return "other";
}

// The time zone decides when it names a place; otherwise the locale's region part does. When
// neither gives an answer the result is ConsentRequired, the stricter choice.
PrivacyRegion privacy_region(const std::optional<std::string>& time_zone,
                             const std::optional<std::string>& locale) {
    // Names such as UTC or Etc/UTC say nothing about location, so they fall through to the locale.
    if (time_zone && time_zone->find('/') != std::string::npos && !time_zone->starts_with("Etc/")) {
        const std::string& tz = *time_zone;
        // Seven is the length of "Europe/"; a shorter name cannot match any of the tests below.
        if (tz.size() < 7) return PrivacyRegion::Other;
        if (tz.starts_with("Europe/")) return PrivacyRegion::ConsentRequired;
        for (std::string_view z : kConsentZones) {
            if (tz == z) return PrivacyRegion::ConsentRequired;
        }
        if (tz.starts_with("America/")) return PrivacyRegion::Americas;
        return PrivacyRegion::Other;
    }
    if (!locale) return PrivacyRegion::ConsentRequired;
    const std::string_view l = *locale;
    const auto sep = l.find_first_of("_-");
    if (sep == std::string_view::npos) return PrivacyRegion::ConsentRequired;
    std::string_view rest = l.substr(sep + 1);
    // Walks the parts after the language until one looks like a region. In zh-Hans-CN, Hans is
    // skipped for its length and CN gives Other; en-US gives Americas. A language alone, or no
    // region-like part, gives ConsentRequired.
    while (true) {
        const auto next = rest.find_first_of("_-");
        const std::string_view part = rest.substr(0, next);
        // The cast to unsigned char is needed because the ctype functions are undefined for
        // negative char values.
        const bool letters = part.size() == 2 && std::isalpha(static_cast<unsigned char>(part[0])) &&
                             std::isalpha(static_cast<unsigned char>(part[1]));
        const bool digits = part.size() == 3 && std::isdigit(static_cast<unsigned char>(part[0])) &&
                            std::isdigit(static_cast<unsigned char>(part[1])) &&
                            std::isdigit(static_cast<unsigned char>(part[2]));
        if (letters) {
            std::string code(part);
            for (char& c : code) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            for (std::string_view country : kConsentCountries) {
                if (code == country) return PrivacyRegion::ConsentRequired;
            }
            if (code == "US" || code == "CA") return PrivacyRegion::Americas;
            return PrivacyRegion::Other;
        }
        // A three-digit area code, as in es-419, counts as a region but is not looked up further.
        if (digits) return PrivacyRegion::Other;
        if (next == std::string_view::npos) return PrivacyRegion::ConsentRequired;
        rest = rest.substr(next + 1);
    }
}

DeviceContext device_context_from(const std::optional<std::string>& os_release,
                                  const std::optional<std::string>& zone_name,
                                  const std::function<const char*(const char*)>& getenv) {
    DeviceContext out;
    if (os_release) out.os_version = os_version_from(*os_release);
    if (zone_name) {
        const std::string_view name = trim(*zone_name);
        // An absolute path is not a zone name, though accept would allow its slashes.
        if (!name.starts_with("/")) out.time_zone = accept(name, 40, "/_+-");
    }
    out.locale = locale_from(getenv);
    // Must come after both fields are set. It sees the filtered values, so a rejected zone counts
    // as missing and the locale decides.
    out.region = privacy_region(out.time_zone, out.locale);
    return out;
}

DeviceContext collect_device_context() {
    std::optional<std::string> os_release;
    if (std::ifstream in("/etc/os-release"); in) {
        std::stringstream s;
        s << in.rdbuf();
        os_release = s.str();
    }
    std::optional<std::string> zone;
    try {
        // The library consults TZ first, then /etc/localtime.
        if (const char* tz = std::getenv("TZ"); tz && *tz) {
            // POSIX allows a leading colon in TZ, so :Europe/Paris is looked up as Europe/Paris.
            zone = std::string(date::locate_zone(*tz == ':' ? tz + 1 : tz)->name());
        } else {
            zone = std::string(date::current_zone()->name());
        }
    } catch (const std::exception&) {
        // An unknown zone or unreadable zone database makes the date library throw. The zone then
        // stays empty, and the region falls back to the locale.
        zone.reset();
    }
    return device_context_from(os_release, zone, [](const char* name) { return std::getenv(name); });
}

void set_context_app_version(DeviceContext& context, std::string_view version) {
    // A rejected version clears any value set before.
    context.app_version = accept(trim(version), 32, ".+-");
}

}  // namespace zevadev::desktop_runtime::telemetry
