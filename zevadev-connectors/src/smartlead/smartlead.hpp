/*
 * Declares the Smartlead integration as a set of overrides on DeclaredIntegration, along with two
 * free functions that hold the input and body rules and need no instance. The protected hooks only
 * forward to those functions.
 */
#pragma once

// Smartlead: the input check, the six provider bodies, the answers and the miss rules are code.

#include "zevadev/connectors/declared_integration.hpp"

namespace zevadev::connectors::smartlead {

Result<void> smartlead_check_input(std::string_view method, const platform::json::Value& input);
// An empty optional means the method has no body; refused input comes back as the error.
Result<std::optional<platform::json::Value>> smartlead_request_body(
    std::string_view method, const platform::json::Value& input);

class SmartleadIntegration : public DeclaredIntegration {
public:
    explicit SmartleadIntegration(std::optional<std::string> base_url_override = std::nullopt)
        : DeclaredIntegration("smartlead", std::move(base_url_override)) {}

    // Runs the input check itself before the base class builds the request.
    Result<ProviderHttpRequest> build_request(std::string_view method,
                                              const platform::json::Value& input) const override;
    Result<platform::json::Value> map_answer(std::string_view method, std::uint16_t status,
                                             const platform::json::Value& answer,
                                             const platform::json::Value& input) const override;
    // Expects the value made by map_answer, not the provider's raw answer.
    bool answer_is_miss(std::string_view method, const platform::json::Value& mapped) const override;

protected:
    Result<void> check_input(std::string_view method,
                             const platform::json::Value& input) const override;
    Result<std::optional<platform::json::Value>> request_body(
        std::string_view method, const platform::json::Value& input) const override;
};

}  // namespace zevadev::connectors::smartlead
