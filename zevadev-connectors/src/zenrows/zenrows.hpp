#pragma once

// ZenRows fetches pages with optional rendering and proxies; its input rules and the scrape
// answer are code, the rest is its definition.

#include "zevadev/connectors/declared_integration.hpp"

namespace zevadev::connectors::zenrows {

// True for JSON true or a text equal to "true" in any letter case after trimming.
bool input_flag_is_true(const platform::json::Value& input, std::string_view key);
// The input rules in order; InvalidValue "url", "custom http endpoint", "adaptive",
// "proxy_country", "wait", "css_extractor" or "outputs".
Result<void> zenrows_check_input(std::string_view method, const platform::json::Value& input);
Result<void> zenrows_check_selectors(const platform::json::Value& input);
Result<void> zenrows_check_data_types(const platform::json::Value& input);

class ZenRowsIntegration : public DeclaredIntegration {
public:
    explicit ZenRowsIntegration(std::optional<std::string> base_url_override = std::nullopt)
        : DeclaredIntegration("zenrows", std::move(base_url_override)) {}

    Result<ProviderHttpRequest> build_request(std::string_view method,
                                              const platform::json::Value& input) const override;
    // `scrape`: {"content" (cut at 50,000 bytes), "title"?}; other methods as declared.
    Result<platform::json::Value> map_answer(std::string_view method, std::uint16_t status,
                                             const platform::json::Value& answer,
                                             const platform::json::Value& input) const override;

protected:
    Result<void> check_input(std::string_view method,
                             const platform::json::Value& input) const override;
};

}  // namespace zevadev::connectors::zenrows
