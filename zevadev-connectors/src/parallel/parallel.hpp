#pragma once

// Parallel's one keyword search: the body and the answer list are code.

#include "zevadev/connectors/declared_integration.hpp"

namespace zevadev::connectors::parallel {

// {search_queries, objective?, mode?, max_chars_total?, advanced_settings}; InvalidValue
// "search_queries" or "mode".
Result<platform::json::Value> parallel_request_body(const platform::json::Value& input);
// One object per result (url, title, publish_date, excerpts cut at 4,000 bytes); InvalidValue
// "parallel response".
Result<platform::json::Value> parallel_read_answer(const platform::json::Value& answer);

class ParallelIntegration : public DeclaredIntegration {
public:
    explicit ParallelIntegration(std::optional<std::string> base_url_override = std::nullopt)
        : DeclaredIntegration("parallel", std::move(base_url_override)) {}

    Result<platform::json::Value> map_answer(std::string_view method, std::uint16_t status,
                                             const platform::json::Value& answer,
                                             const platform::json::Value& input) const override;

protected:
    Result<std::optional<platform::json::Value>> request_body(
        std::string_view method, const platform::json::Value& input) const override;
};

}  // namespace zevadev::connectors::parallel
