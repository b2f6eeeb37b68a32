#pragma once

// The coarse facts about this machine that telemetry and crash events carry, and the user's
// privacy region, which decides whether reporting waits for consent. Every text taken from the
// machine passes a character set and a length limit or is dropped, never shortened.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zevadev::desktop_runtime::telemetry {

enum class PrivacyRegion : std::uint8_t { ConsentRequired = 0, Americas = 1, Other = 2 };

// "eu", "us" or "other".
std::string_view privacy_region_word(PrivacyRegion region) noexcept;

struct DeviceContext {
    std::optional<std::string> os_version{};
    std::optional<std::string> app_version{};
    std::optional<std::string> time_zone{};
    std::optional<std::string> locale{};
    std::string os_name = "Linux";
    std::string arch = "x86_64";
    PrivacyRegion region = PrivacyRegion::ConsentRequired;
};

// Reads /etc/os-release, the system time zone and the locale variables.
DeviceContext collect_device_context();

// The same from given sources (for tests): the os-release text (none: unreadable), the time
// zone's IANA name (none: unnamed or unknown) and an environment lookup.
DeviceContext device_context_from(const std::optional<std::string>& os_release,
                                  const std::optional<std::string>& zone_name,
                                  const std::function<const char*(const char*)>& getenv);

// Sets app_version when the trimmed text has 1 to 32 letters, digits, ".", "+" or "-".
void set_context_app_version(DeviceContext& context, std::string_view version);

// The region from the accepted time zone and locale.
PrivacyRegion privacy_region(const std::optional<std::string>& time_zone,
                             const std::optional<std::string>& locale);

}  // namespace zevadev::desktop_runtime::telemetry
