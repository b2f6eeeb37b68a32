#pragma once

// LeadMagic: the provider's own code and message for a refused input.

#include "zevadev/connectors/declared_integration.hpp"

namespace zevadev::connectors::leadmagic {

// The exact detail the provider sends when an e-mail search lacks a company.
inline constexpr std::string_view guidance_sentence =
    "Add a company domain or company_name so Email Finder can resolve the address. If you only "
    "have the B2B profile URL, use /v1/people/b2b-profile-to-email to get the work email directly.";

// "input_missing" for the guidance sentence, "provider_validation" for any other 400
// validation error, else none.
std::optional<std::string> leadmagic_error_code(std::uint16_t status, const platform::json::Value& body);
std::optional<std::string> leadmagic_error_message(std::uint16_t status,
                                                   const platform::json::Value& body);

class LeadMagicIntegration : public DeclaredIntegration {
public:
    explicit LeadMagicIntegration(std::optional<std::string> base_url_override = std::nullopt)
        : DeclaredIntegration("leadmagic", std::move(base_url_override)) {}

    std::optional<std::string> provider_error_code(std::uint16_t status,
                                                   const platform::json::Value& body) const override {
        return leadmagic_error_code(status, body);
    }
    std::optional<std::string> provider_error_message(
        std::uint16_t status, const platform::json::Value& body) const override {
        return leadmagic_error_message(status, body);
    }
};

}  // namespace zevadev::connectors::leadmagic
