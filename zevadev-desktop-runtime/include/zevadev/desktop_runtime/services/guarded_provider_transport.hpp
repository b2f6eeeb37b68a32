#pragma once

// The command layer's provider transport over the guarded provider request runner: the endpoint
// guard, no proxy, no redirects, https only, the body cap and the runner's deadlines. Header and
// query values (credentials) and the URL built from them are wiped when released.

#include <memory>

#include "zevadev/connector_kit/integration/http.hpp"
#include "zevadev/desktop_runtime/services/provider_services.hpp"

namespace zevadev::desktop_runtime {

// Sends through `runtime`, which the transport owns. The body of an answer is its compact JSON
// text ("null" for an empty body or a non-JSON error page).
std::unique_ptr<ProviderTransport> make_guarded_provider_transport(
    std::unique_ptr<connector_kit::ProviderHttpTransport> runtime);

// A transport on a runtime of the command layer's own settings (8 s, 1 MiB, 5 s body).
std::expected<std::unique_ptr<ProviderTransport>, model::StorageError> make_provider_transport();

}  // namespace zevadev::desktop_runtime
