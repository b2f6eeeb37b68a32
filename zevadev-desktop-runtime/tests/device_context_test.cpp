/*
 * Checks how a device context is built from an os-release text, a time zone and environment
 * variables, all handed in so that the host has no influence. The zone decides the privacy region
 * when it names a place; for a UTC zone, an unusable one or none, the locale variables decide.
 * With nothing usable at all the answer is the consent-required region, the strictest outcome. The
 * app version is set afterwards on an existing context.
 */
#include "zevadev/desktop_runtime/telemetry/device_context.hpp"

#include <gtest/gtest.h>

#include <map>

namespace zevadev::desktop_runtime::telemetry {
namespace {

// The lambda owns the map, so each pointer it hands out stays valid while the lookup is in use. An
// unset name gives nullptr, as getenv does, which is distinct from a variable set to "".
DeviceContext from(std::optional<std::string> os_release, std::optional<std::string> zone,
                   std::map<std::string, std::string> env) {
    return device_context_from(os_release, zone, [env = std::move(env)](const char* name) -> const char* {
        auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
    });
}

TEST(DeviceContext, OsVersion) {
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {"NAME=x\r\nVERSION_ID=\"22.04\"\r\n", "22.04"},
        {"VERSION_ID=12\nVERSION_ID=13\n", "12"},
        {"VERSION_ID=\"22 04\"\n", std::nullopt},
        {"VERSION_ID=rolling-1\n", std::nullopt},
        {"ID=arch\n", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(from(text, {}, {}).os_version, expected);
}

TEST(DeviceContext, Region) {
    using R = PrivacyRegion;
    // 8 + 33 = 41 characters. The rows that use it get the region of LANG although the text begins
    // with America/, so an overlong zone counts as none.
    const std::string long_zone = "America/" + std::string(33, 'x');
    const struct {
        std::optional<std::string> zone;
        std::map<std::string, std::string> env;
        R region;
    } cases[] = {
        {"Europe/Berlin", {{"LANG", "en_US.UTF-8"}}, R::ConsentRequired},
        {"America/Sao_Paulo", {}, R::Americas},
        {"Asia/Tokyo", {{"LANG", "de_DE.UTF-8"}}, R::Other},
        {"Atlantic/Reykjavik", {}, R::ConsentRequired},
        {"Etc/UTC", {{"LANG", "de_DE.UTF-8"}}, R::ConsentRequired},
        {"UTC", {{"LANG", "en_US.UTF-8"}}, R::Americas},
        {"UTC", {{"LANG", "ja_JP.UTF-8"}}, R::Other},
        {std::nullopt, {{"LANG", "C"}}, R::ConsentRequired},
        {std::nullopt, {{"LC_ALL", "POSIX"}}, R::ConsentRequired},
        {std::nullopt, {{"LANG", "es_419"}}, R::Other},
        {std::nullopt, {{"LANG", "zh-Hant-TW"}}, R::Other},
        {std::nullopt, {{"LANGUAGE", "fr_CA:en"}, {"LANG", "de_DE"}}, R::Americas},
        {std::nullopt, {{"LANGUAGE", ""}, {"LC_MESSAGES", "en_GB.UTF-8@euro"}}, R::ConsentRequired},
        {long_zone, {{"LANG", "en_US"}}, R::Americas},
        {long_zone, {{"LANG", "ja_JP"}}, R::Other},
        {std::nullopt, {}, R::ConsentRequired},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(from({}, c.zone, c.env).region, c.region) << c.zone.value_or("-");
    }
    EXPECT_EQ(from({}, long_zone, {}).time_zone, std::nullopt);
    // The encoding suffix is dropped and the underscore becomes a hyphen.
    EXPECT_EQ(from({}, {}, {{"LANG", "de_DE.UTF-8"}}).locale, "de-DE");
}

TEST(DeviceContext, AppVersion) {
    DeviceContext context;
    set_context_app_version(context, " 0.1.70+build-2 ");
    EXPECT_EQ(context.app_version, "0.1.70+build-2");
    // The context still holds the version set above, so this also shows that a rejected text of 33
    // characters clears the old value.
    set_context_app_version(context, std::string(33, '1'));
    EXPECT_EQ(context.app_version, std::nullopt);
    // Reads the real host, so this line holds only on Linux.
    EXPECT_EQ(collect_device_context().os_name, "Linux");
}

}  // namespace
}  // namespace zevadev::desktop_runtime::telemetry
