#pragma once

// Anthropic's generate and extract calls through the Messages API: the input check, the body, the
// answer (final text, JSON, sources, usage, cost) and the schema check are code.

#include "zevadev/connectors/declared_integration.hpp"

namespace zevadev::connectors::anthropic {

// 1 to 5, 3 when not given; InvalidValue "max_searches".
Result<std::int64_t> anthropic_max_searches(const platform::json::Value& input);
Result<void> anthropic_check_input(std::string_view method, const platform::json::Value& input);
Result<platform::json::Value> anthropic_request_body(std::string_view method,
                                                     const platform::json::Value& input);
// ProviderTransport "provider_response_too_large" for a cut answer, else
// "provider_invalid_success_body" for any answer it refuses.
Result<platform::json::Value> anthropic_read_answer(const platform::json::Value& answer);

class AnthropicIntegration : public DeclaredIntegration {
public:
    explicit AnthropicIntegration(std::optional<std::string> base_url_override = std::nullopt)
        : DeclaredIntegration("anthropic", std::move(base_url_override)) {}

    Result<ProviderHttpRequest> build_request(std::string_view method,
                                              const platform::json::Value& input) const override;
    Result<platform::json::Value> map_answer(std::string_view method, std::uint16_t status,
                                             const platform::json::Value& answer,
                                             const platform::json::Value& input) const override;
    Result<platform::json::Value> map_method_answer(std::string_view method, std::uint16_t status,
                                                    const platform::json::Value& answer,
                                                    const platform::json::Value& input) const override;

protected:
    Result<void> check_input(std::string_view method,
                             const platform::json::Value& input) const override;
    Result<std::optional<platform::json::Value>> request_body(
        std::string_view method, const platform::json::Value& input) const override;
};

}  // namespace zevadev::connectors::anthropic
