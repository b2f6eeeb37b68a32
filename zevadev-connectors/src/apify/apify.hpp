#pragma once

// Apify runs one Actor per call; the search term and page-count rules, the contact-crawl body,
// the 408 class and the 400 message are code.

#include "zevadev/connectors/declared_integration.hpp"

namespace zevadev::connectors::apify {

// A whole number from 1 to `highest`, nothing for an absent, null or blank value, or
// InvalidValue labelled with `key` (static text).
Result<std::optional<std::int64_t>> bounded_whole_input(const platform::json::Value& input,
                                                        const char* key, std::int64_t highest);
// `maps_search`: 1 to 3 search terms and 1 to 50 places; InvalidValue "search_terms" or
// "max_places".
Result<void> apify_check_input(std::string_view method, const platform::json::Value& input);
// `website_contacts` only; InvalidValue "website" or "max_pages".
Result<std::optional<platform::json::Value>> apify_request_body(std::string_view method,
                                                                const platform::json::Value& input);

class ApifyIntegration : public DeclaredIntegration {
public:
    explicit ApifyIntegration(std::optional<std::string> base_url_override = std::nullopt)
        : DeclaredIntegration("apify", std::move(base_url_override)) {}

    Result<ProviderHttpRequest> build_request(std::string_view method,
                                              const platform::json::Value& input) const override;
    // 408 is a lost answer: the run may still finish and bill.
    kit::ProblemClass failure_class(std::optional<std::uint16_t> status,
                                    const platform::json::Value* body) const override;
    std::optional<std::string> provider_error_message(
        std::uint16_t status, const platform::json::Value& body) const override;

protected:
    Result<void> check_input(std::string_view method,
                             const platform::json::Value& input) const override;
    Result<std::optional<platform::json::Value>> request_body(
        std::string_view method, const platform::json::Value& input) const override;
};

}  // namespace zevadev::connectors::apify
