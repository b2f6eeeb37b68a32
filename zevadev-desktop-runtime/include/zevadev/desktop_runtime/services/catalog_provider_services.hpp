#pragma once

// The provider commands' services over a provider catalog (its providers and the integrations of
// its pack) and the workspace's credential vault. Keys are put on requests with the request
// runner's own checks. What a key test does not need (connection forms and their test) is
// refused with InvalidValue "provider connection".

#include <functional>
#include <memory>

#include "zevadev/connector_kit/integration/catalog.hpp"
#include "zevadev/desktop_runtime/services/provider_services.hpp"

namespace zevadev::desktop_runtime {

// `catalog` must outlive the services; telemetry events go to `capture` (dropped when empty).
std::unique_ptr<ProviderServices> make_catalog_provider_services(
    const connector_kit::ProviderCatalog& catalog,
    std::function<void(const telemetry::TelemetryEvent&)> capture = {});

}  // namespace zevadev::desktop_runtime
