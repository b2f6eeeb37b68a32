#pragma once

// The provider commands' services over a provider catalog (its providers and the integrations of
// its pack) and the workspace's credential vault. Keys are put on requests with the request
// runner's own checks. Connections are written as connection texts and tested through
// `transport`; without one the test is refused with InvalidValue "provider connection".

#include <functional>
#include <memory>

#include "zevadev/connector_kit/integration/catalog.hpp"
#include "zevadev/connector_kit/integration/http.hpp"
#include "zevadev/desktop_runtime/services/provider_services.hpp"

namespace zevadev::desktop_runtime {

// `catalog` must outlive the services; telemetry events go to `capture` (dropped when empty).
std::unique_ptr<ProviderServices> make_catalog_provider_services(
    const connector_kit::ProviderCatalog& catalog,
    telemetry::EventCapture capture = {},
    std::shared_ptr<connector_kit::ProviderHttpTransport> transport = nullptr);

}  // namespace zevadev::desktop_runtime
