#pragma once

// The integrations of the carried providers: the registry builder, one entry per provider in a
// fixed order, the lookup by provider id and the verdict on a provider's answer to a key test.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/connector_kit/integration/integration.hpp"

namespace zevadev::connectors {

struct IntegrationEntry {
    std::string_view provider;  // static
    std::shared_ptr<const connector_kit::Integration> integration;
};

// 24 new integration objects, each with its own copy of the base address override (tests point
// every provider at a loopback server with it). Reads no definition.
std::vector<IntegrationEntry> build_integration_registry(
    const std::optional<std::string>& base_url_override = std::nullopt);

// Lookups by provider id go through the provider catalog (`registered_integration`), which
// holds the registry of the installed pack.

enum class KeyTestVerdict : std::uint8_t { Accepted, Rejected, RateLimited, Inconclusive };

// 2xx accepted; 401, 403 and a 400 whose "error_code" is "INVALID_API_KEY" rejected; 429 rate
// limited; anything else inconclusive.
KeyTestVerdict key_test_verdict(std::uint16_t status, const platform::json::Value& body);

}  // namespace zevadev::connectors
