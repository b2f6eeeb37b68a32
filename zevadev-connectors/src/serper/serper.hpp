#pragma once

// Serper's web, map and review searches, each as a list import and as a per-row lookup: bodies,
// answers and paging are code.

#include "zevadev/connectors/declared_integration.hpp"

namespace zevadev::connectors::serper {

// The body of a method; InvalidValue "q" or "placeId".
Result<platform::json::Value> serper_request_body(std::string_view method,
                                                  const platform::json::Value& input);
// rating, snippet (else text), isoDate, author (/user/name, else author) of one review.
platform::json::Value serper_review_fields(const platform::json::Value& review);

class SerperIntegration : public DeclaredIntegration {
public:
    explicit SerperIntegration(std::optional<std::string> base_url_override = std::nullopt)
        : DeclaredIntegration("serper", std::move(base_url_override)) {}

    Result<platform::json::Value> map_answer(std::string_view method, std::uint16_t status,
                                             const platform::json::Value& answer,
                                             const platform::json::Value& input) const override;
    Result<std::optional<ListPageToken>> next_page_token(
        PaginationKind kind, const ListPageToken& current,
        const platform::json::Value& answer) const override;

protected:
    Result<std::optional<platform::json::Value>> request_body(
        std::string_view method, const platform::json::Value& input) const override;
};

}  // namespace zevadev::connectors::serper
