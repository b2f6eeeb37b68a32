#pragma once

// AI Ark's people and company searches: the search body with its row cap, the end of a search
// and the plan error code are code.

#include "zevadev/connectors/declared_integration.hpp"

namespace zevadev::connectors::aiark {

// A whole number or the default; InvalidValue "aiark search input".
Result<std::int64_t> aiark_search_integer(const platform::json::Value& input, std::string_view key,
                                          std::int64_t fallback);
// The body of `search_people` and `search_companies`, none for the other methods.
Result<std::optional<platform::json::Value>> aiark_search_body(std::string_view method,
                                                               const platform::json::Value& input);

class AiArkIntegration : public DeclaredIntegration {
public:
    explicit AiArkIntegration(std::optional<std::string> base_url_override = std::nullopt)
        : DeclaredIntegration("aiark", std::move(base_url_override)) {}

    // A last or empty page, or one past 10,000 rows, ends the search; else the declared paging.
    Result<std::optional<ListPageToken>> next_page_token(
        PaginationKind kind, const ListPageToken& current,
        const platform::json::Value& answer) const override;
    // "plan_without_api_access" for the 403 that says the plan has no API access.
    std::optional<std::string> provider_error_code(std::uint16_t status,
                                                   const platform::json::Value& body) const override;

protected:
    Result<std::optional<platform::json::Value>> request_body(
        std::string_view method, const platform::json::Value& input) const override;
};

}  // namespace zevadev::connectors::aiark
