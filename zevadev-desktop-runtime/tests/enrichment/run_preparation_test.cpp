/*
 * Checks the values worked out before a run makes its calls: the spacing between calls, the number
 * of workers, the credential key, the input names and the workspace match. The first two fit
 * together, since the 100 ms that a limit of 600 a minute yields is also the spacing for which the
 * worker table expects 40.
 */
#include "zevadev/desktop_runtime/enrichment/run_preparation.hpp"

#include <gtest/gtest.h>

namespace zevadev::desktop_runtime::enrichment {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(RunPreparationTest, CallSpacingFollowsThePublishedLimitAndTheFloor) {
    struct Case {
        const char* name;
        ProviderPacing pacing;
        std::chrono::nanoseconds floor;
        std::chrono::nanoseconds spacing;
    };
    // A minute divided by the limit gives the spacing: 60,000 / 7 is 8,571.4 ms, rounded up to
    // 8,572 so that the limit is not exceeded. A missing or zero limit falls back to 200 ms, and
    // the larger of spacing and floor is used.
    const Case cases[] = {
        {"600 a minute", {600, false}, {}, milliseconds(100)},
        {"7 a minute rounds up", {7, false}, {}, milliseconds(8'572)},
        {"no limit", {std::nullopt, false}, {}, milliseconds(200)},
        {"a zero limit", {0, false}, {}, milliseconds(200)},
        {"the floor wins", {600, false}, seconds(2), seconds(2)},
        {"the spacing wins", {std::nullopt, false}, milliseconds(150), milliseconds(200)},
    };
    for (const auto& c : cases) EXPECT_EQ(call_spacing(c.pacing, c.floor), c.spacing) << c.name;
    EXPECT_EQ(catalog_pacing("acme", "find"), ProviderPacing{});
}

TEST(RunPreparationTest, WorkerCountIsTheExpectedCallTimeOverTheSpacing) {
    struct Case {
        const char* name;
        bool long_running;
        std::chrono::nanoseconds spacing;
        std::uint32_t workers;
    };
    // The uncapped figures fit a call of 4 s: 4,000 / 100 = 40 and 4,000 / 200 = 20, while a 5 s
    // spacing still leaves one worker. Zero spacing yields the cap of 64 instead of a division by
    // zero; long-running calls have a lower cap of 16.
    const Case cases[] = {
        {"100 ms", false, milliseconds(100), 40},
        {"200 ms", false, milliseconds(200), 20},
        {"5 s", false, seconds(5), 1},
        {"no spacing is capped", false, {}, 64},
        {"long-running 1 s is capped", true, seconds(1), 16},
        {"long-running 10 s", true, seconds(10), 6},
    };
    for (const auto& c : cases)
        EXPECT_EQ(worker_count({std::nullopt, c.long_running}, c.spacing), c.workers) << c.name;
}

TEST(RunPreparationTest, CredentialProviderKeys) {
    struct Case {
        const char* name;
        std::string provider, method;
        std::optional<std::string> key;  // none: refused with `label`
        std::string_view label;
    };
    // The 120-character method passes its own check, but the prefix custom_http_ adds 12, and 132
    // characters are too many for the key, so that refusal names the provider and not the method.
    const Case cases[] = {
        {"custom HTTP", "custom_http", "mth_1", "custom_http_mth_1", ""},
        {"custom HTTP without a method", "custom_http", "", std::nullopt, "method"},
        {"custom HTTP, 129-byte method", "custom_http", std::string(129, 'm'), std::nullopt,
         "method"},
        {"custom HTTP, bad character", "custom_http", "m-1", std::nullopt, "method"},
        {"custom HTTP, key too long", "custom_http", std::string(120, 'm'), std::nullopt,
         "provider"},
        {"no provider", "", "find", "", ""},
        {"catalog provider", "acme", "find", "acme", ""},
    };
    for (const auto& c : cases) {
        model::EnrichmentConfig config;
        config.provider_id = c.provider;
        config.method_id = c.method;
        auto key = credential_provider_key(config);
        if (c.key) {
            ASSERT_TRUE(key) << c.name;
            EXPECT_EQ(*key, *c.key) << c.name;
        } else {
            ASSERT_FALSE(key) << c.name;
            EXPECT_EQ(key.error().label(), c.label) << c.name;
        }
    }
}

TEST(RunPreparationTest, InputKeyNamesAndTheWorkspaceCheck) {
    std::vector<platform::json::Value> inputs;
    for (const char* text : {R"({"name":"a","domain":"b"})", "null", R"({"company":1,"name":2})"})
        inputs.push_back(*platform::json::parse(text));
    // The names are merged over all inputs, sorted and without duplicates: name occurs twice but
    // is listed once, and the null input adds nothing.
    EXPECT_EQ(input_key_names(inputs), (std::vector<std::string>{"company", "domain", "name"}));
    EXPECT_TRUE(input_key_names({}).empty());

    EXPECT_TRUE(check_same_workspace("ws_1", "ws_1"));
    auto moved = check_same_workspace("ws_2", "ws_1");
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().kind(), model::StorageErrorKind::AuthorizationRevoked);
}

}  // namespace
}  // namespace zevadev::desktop_runtime::enrichment
