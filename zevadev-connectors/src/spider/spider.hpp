#pragma once

// Spider fetches one public https page per row; its body, input rules and answer are code.

#include "zevadev/connectors/declared_integration.hpp"

namespace zevadev::connectors::spider {

struct SpiderOptions {
    std::optional<std::string> request;  // fetch mode; none for smart
    std::optional<std::string> proxy;
    std::string return_format = "markdown";
};

// InvalidValue "request", "proxy" or "return_format".
Result<SpiderOptions> spider_request_options(const platform::json::Value& input);
// {"url", "request"?, "proxy"?, "return_format"}; InvalidValue "url", "custom http endpoint" or
// an option's label.
Result<platform::json::Value> spider_request_body(const platform::json::Value& input);

class SpiderIntegration : public DeclaredIntegration {
public:
    explicit SpiderIntegration(std::optional<std::string> base_url_override = std::nullopt)
        : DeclaredIntegration("spider", std::move(base_url_override)) {}

    // The first page only: "provider", "operation", then its url, status and content (cut at
    // 50,000 bytes). A page that reports an error is an invalid success body.
    Result<platform::json::Value> map_answer(std::string_view method, std::uint16_t status,
                                             const platform::json::Value& answer,
                                             const platform::json::Value& input) const override;

protected:
    Result<std::optional<platform::json::Value>> request_body(
        std::string_view method, const platform::json::Value& input) const override;
};

}  // namespace zevadev::connectors::spider
