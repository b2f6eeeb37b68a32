/*
 * Declares one factory per provider with code of its own. Each returns a shared pointer to a const
 * integration under the common base type, so callers never need the concrete class, and the
 * instance can be shared but not changed through it.
 */
#pragma once

// The providers whose integration adds code to its definition; each lives in src/<id>/.

#include <memory>
#include <optional>
#include <string>

#include "zevadev/connector_kit/integration/integration.hpp"

namespace zevadev::connectors::detail {

using IntegrationPtr = std::shared_ptr<const connector_kit::Integration>;
using Override = std::optional<std::string>;

IntegrationPtr make_emailbison_integration(Override base);
IntegrationPtr make_spider_integration(Override base);
IntegrationPtr make_parallel_integration(Override base);
IntegrationPtr make_zenrows_integration(Override base);
IntegrationPtr make_serper_integration(Override base);
IntegrationPtr make_apify_integration(Override base);
IntegrationPtr make_aiark_integration(Override base);
IntegrationPtr make_exa_integration(Override base);
IntegrationPtr make_icypeas_integration(Override base);
// The override is taken by value and moved into the integration's constructor as its base URL;
// without a value the constructor receives none.
IntegrationPtr make_prospeo_integration(Override base);
IntegrationPtr make_leadmagic_integration(Override base);
IntegrationPtr make_smartlead_integration(Override base);
IntegrationPtr make_instantly_integration(Override base);
IntegrationPtr make_openai_integration(Override base);
IntegrationPtr make_anthropic_integration(Override base);
IntegrationPtr make_blitz_integration(Override base);

}  // namespace zevadev::connectors::detail
