#pragma once

// Blitz: the search filter description (published as the input schema and used as the input
// check), the bodies, and the lookup answers are code.

#include "zevadev/connectors/declared_integration.hpp"

namespace zevadev::connectors::blitz {

// The JSON Schema of a search's input, none for the lookups.
std::optional<platform::json::Value> blitz_search_schema(std::string_view method);
Result<std::optional<platform::json::Value>> blitz_request_body(std::string_view method,
                                                                const platform::json::Value& input);
platform::json::Value blitz_lookup_answer(std::string_view method, const platform::json::Value& answer);

class BlitzIntegration : public DeclaredIntegration {
public:
    explicit BlitzIntegration(std::optional<std::string> base_url_override = std::nullopt)
        : DeclaredIntegration("blitz", std::move(base_url_override)) {}

    std::optional<platform::json::Value> ai_input_schema(std::string_view method) const override;
    Result<platform::json::Value> map_answer(std::string_view method, std::uint16_t status,
                                             const platform::json::Value& answer,
                                             const platform::json::Value& input) const override;

protected:
    Result<std::optional<platform::json::Value>> request_body(
        std::string_view method, const platform::json::Value& input) const override;
};

}  // namespace zevadev::connectors::blitz
