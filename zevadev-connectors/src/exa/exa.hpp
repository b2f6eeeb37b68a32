#pragma once

// Exa's answer, contents and search calls: bodies and answers are code.

#include "zevadev/connectors/declared_integration.hpp"

namespace zevadev::connectors::exa {

// The body of a method; InvalidValue labelled with the input at fault, "exa operation" for
// another method.
Result<platform::json::Value> exa_request_body(std::string_view method,
                                               const platform::json::Value& input);
// The mapped answer; InvalidValue "exa response" or "exa operation".
Result<platform::json::Value> exa_read_answer(std::string_view method,
                                              const platform::json::Value& answer);

class ExaIntegration : public DeclaredIntegration {
public:
    explicit ExaIntegration(std::optional<std::string> base_url_override = std::nullopt)
        : DeclaredIntegration("exa", std::move(base_url_override)) {}

    Result<platform::json::Value> map_answer(std::string_view method, std::uint16_t status,
                                             const platform::json::Value& answer,
                                             const platform::json::Value& input) const override;

protected:
    Result<std::optional<platform::json::Value>> request_body(
        std::string_view method, const platform::json::Value& input) const override;
};

}  // namespace zevadev::connectors::exa
