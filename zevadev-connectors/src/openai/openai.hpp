#pragma once

// OpenAI's generate and extract calls through the Responses API: the input check, the body, the
// answer (text, JSON, sources, usage, cost) and the schema check are code.

#include "zevadev/connectors/declared_integration.hpp"

namespace zevadev::connectors::openai {

Result<void> openai_check_input(std::string_view method, const platform::json::Value& input);
Result<platform::json::Value> openai_request_body(std::string_view method,
                                                  const platform::json::Value& input);
Result<platform::json::Value> openai_read_answer(std::string_view method,
                                                 const platform::json::Value& answer);

class OpenAiIntegration : public DeclaredIntegration {
public:
    explicit OpenAiIntegration(std::optional<std::string> base_url_override = std::nullopt)
        : DeclaredIntegration("openai", std::move(base_url_override)) {}

    Result<ProviderHttpRequest> build_request(std::string_view method,
                                              const platform::json::Value& input) const override;
    Result<platform::json::Value> map_answer(std::string_view method, std::uint16_t status,
                                             const platform::json::Value& answer,
                                             const platform::json::Value& input) const override;
    // `extract` with a schema: the answer must be JSON that fits it.
    Result<platform::json::Value> map_method_answer(std::string_view method, std::uint16_t status,
                                                    const platform::json::Value& answer,
                                                    const platform::json::Value& input) const override;
    std::vector<std::string_view> dropped_answer_paths(std::string_view method) const override;
    std::vector<std::pair<std::string_view, std::optional<std::string_view>>> overlaid_answer_keys(
        std::string_view method) const override;

protected:
    Result<void> check_input(std::string_view method,
                             const platform::json::Value& input) const override;
    Result<std::optional<platform::json::Value>> request_body(
        std::string_view method, const platform::json::Value& input) const override;
};

}  // namespace zevadev::connectors::openai
