#include "zevadev/connector_kit/integration/request_wipe.hpp"

#include <gtest/gtest.h>

namespace zevadev::connector_kit {
namespace {

bool all_zero(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] != 0) return false;
    }
    return true;
}

TEST(WipeProviderRequest, ZeroesUrlHeadersAndBodyStringsOverTheirCapacity) {
    ProviderHttpRequest request;
    request.url = "https://api.acme.test/v1?api_key=sk-live-1234567890abcdef";
    request.url.reserve(200);
    const char* url_buffer = request.url.data();
    const std::size_t url_capacity = request.url.capacity();
    request.headers = {{"Authorization", "Bearer sk-live-1234567890abcdef"}};
    request.body = *platform::json::parse(R"({"name":"alpha","n":5,"list":["b",{"x":"y"}]})");

    wipe_provider_request(request);

    EXPECT_TRUE(request.url.empty());
    EXPECT_EQ(request.url.data(), url_buffer);  // wiped in place, not reallocated
    EXPECT_TRUE(all_zero(url_buffer, url_capacity));
    EXPECT_TRUE(request.headers[0].first.empty());
    EXPECT_TRUE(request.headers[0].second.empty());
    EXPECT_EQ(platform::json::to_compact(*request.body), R"({"name":"","n":5,"list":["",{"x":""}]})");
}

TEST(WipeJsonStrings, DeepNestingDoesNotExhaustTheStack) {
    std::string text = std::string(100'000, '[') + "\"s\"" + std::string(100'000, ']');
    auto value = platform::json::parse(text, {.max_depth = 200'000});
    ASSERT_TRUE(value);
    wipe_json_strings(*value);
    const platform::json::Value* at = &*value;
    while (at->is_array()) at = &at->items()[0];
    EXPECT_EQ(at->as_string(), "");
}

}  // namespace
}  // namespace zevadev::connector_kit
