#pragma once

// One provider call end to end: the data-mode refusal, request building through the provider's
// integration, the claim of its intent and paid-call key, the attempt, the send and the
// settlement. `dispatch_integration_call` releases the store while the request is on the network
// and checks on return that the store still holds the same workspace; `dispatch_row_call` keeps
// the store locked for the whole call unless asked to release it.
//
// States a dispatch leaves a call in: refused before the claim (nothing written); claimed and
// released unsent (nothing left); claimed, attempt dispatched and settled; or claimed, attempt
// dispatched and record pending when an error ends it between the attempt and settling.

#include <memory>
#include <optional>
#include <string>

#include "zevadev/connector_kit/integration/catalog.hpp"
#include "zevadev/desktop_runtime/enrichment/call_credentials.hpp"
#include "zevadev/desktop_runtime/enrichment/provider_call.hpp"
#include "zevadev/storage/integration/attempts.hpp"
#include "zevadev/storage/maintenance.hpp"

namespace zevadev::desktop_runtime {

// Borrowed for the call.
struct DispatchContext {
    const connector_kit::Integration& integration;
    ProviderSender& sender;
    std::optional<std::string> credential;
    storage::SpendLimiter& limiter;
    const connector_kit::ProviderCatalog& catalog = connector_kit::provider_catalog();
};

struct RowDispatchContext {
    // Kept for callers; a row dispatch always releases the store during the request.
    bool release_lock = false;
    std::shared_ptr<storage::GuardedStore> store;
    DispatchContext dispatch;
};

struct BuiltProviderRequest {
    connector_kit::ProviderHttpRequest request;
    std::optional<DeferredOAuth> oauth;
};

// InvalidValue "integration provider" for an integration of another provider, "integration
// method" for a method the catalog lacks; the integration's and authentication's errors as is.
std::expected<BuiltProviderRequest, model::StorageError> build_provider_request(
    const connector_kit::Integration& integration, const storage::DispatchRequest& request,
    const platform::json::Value& prepared_input, const std::optional<std::string>& credential,
    const connector_kit::ProviderCatalog& catalog);

storage::DispatchOutcome dispatch_integration_call(storage::GuardedStore& store,
                                                   const DispatchContext& context,
                                                   const storage::DispatchRequest& request,
                                                   const connector_kit::CancellationToken& token,
                                                   const PageStep* page_step = nullptr);
storage::DispatchOutcome dispatch_row_call(const RowDispatchContext& context,
                                           const storage::DispatchRequest& request);

}  // namespace zevadev::desktop_runtime
