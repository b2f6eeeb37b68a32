#pragma once

// Prospeo: every body, the check that an answer is a match or a declared miss, and the classes
// of its error codes are code.

#include "zevadev/connectors/declared_integration.hpp"

namespace zevadev::connectors::prospeo {

Result<platform::json::Value> prospeo_request_body(std::string_view method,
                                                   const platform::json::Value& input);
bool prospeo_answer_usable(std::string_view method, std::uint16_t status,
                           const platform::json::Value& answer);
std::optional<kit::ProblemClass> prospeo_failure_class(std::optional<std::uint16_t> status,
                                                       const platform::json::Value* body);

class ProspeoIntegration : public DeclaredIntegration {
public:
    explicit ProspeoIntegration(std::optional<std::string> base_url_override = std::nullopt)
        : DeclaredIntegration("prospeo", std::move(base_url_override)) {}

    // InvalidValue "prospeo response" for an answer that is neither a match nor a declared miss.
    Result<platform::json::Value> map_answer(std::string_view method, std::uint16_t status,
                                             const platform::json::Value& answer,
                                             const platform::json::Value& input) const override;
    kit::ProblemClass failure_class(std::optional<std::uint16_t> status,
                                    const platform::json::Value* body) const override;

protected:
    Result<std::optional<platform::json::Value>> request_body(
        std::string_view method, const platform::json::Value& input) const override;
};

}  // namespace zevadev::connectors::prospeo
