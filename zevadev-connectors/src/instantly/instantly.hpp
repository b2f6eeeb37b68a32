#pragma once

// Instantly: the input check, every request body, the answers and the miss rules are code.

#include "zevadev/connectors/declared_integration.hpp"

namespace zevadev::connectors::instantly {

Result<void> instantly_check_input(std::string_view method, const platform::json::Value& input);
// The body of a method other than the three lists; InvalidValue "instantly operation" for those.
Result<platform::json::Value> instantly_request_body(std::string_view method,
                                                     const platform::json::Value& input);

class InstantlyIntegration : public DeclaredIntegration {
public:
    explicit InstantlyIntegration(std::optional<std::string> base_url_override = std::nullopt)
        : DeclaredIntegration("instantly", std::move(base_url_override)) {}

    Result<ProviderHttpRequest> build_request(std::string_view method,
                                              const platform::json::Value& input) const override;
    Result<platform::json::Value> map_answer(std::string_view method, std::uint16_t status,
                                             const platform::json::Value& answer,
                                             const platform::json::Value& input) const override;
    bool answer_is_miss(std::string_view method, const platform::json::Value& mapped) const override;
    // A body that says the verification is still pending is an unavailable provider.
    kit::ProblemClass failure_class(std::optional<std::uint16_t> status,
                                    const platform::json::Value* body) const override;

protected:
    Result<void> check_input(std::string_view method,
                             const platform::json::Value& input) const override;
    Result<std::optional<platform::json::Value>> request_body(
        std::string_view method, const platform::json::Value& input) const override;
};

}  // namespace zevadev::connectors::instantly
