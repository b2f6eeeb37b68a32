/*
 * Builds the list import engine together with everything its context borrows, using the run
 * engine's limits and run registry so that both share them. A missing catalog or transport is
 * replaced by a default one, and the integrations are then collected from the catalog.
 */
#include "zevadev/desktop_runtime/services/local_list_imports.hpp"

#include <vector>

#include "zevadev/connector_kit/integration/catalog.hpp"
#include "zevadev/connector_kit/integration/http.hpp"
#include "zevadev/desktop_runtime/enrichment/list_import.hpp"
#include "zevadev/desktop_runtime/enrichment/provider_call.hpp"
#include "zevadev/platform/assert.hpp"

namespace zevadev::desktop_runtime {

namespace {

namespace kit = connector_kit;

// What the runner's context borrows, owned together with it.
struct Parts {
    // Members are built in declaration order and destroyed in reverse, so context must stay last:
    // it uses the sender, the limiter and the integrations. this->transport is needed because the
    // parameter of that name has already been moved from.
    Parts(const kit::ProviderCatalog& catalog, std::shared_ptr<kit::ProviderHttpTransport> transport,
          const LocalRunEngine& engine)
        : transport(std::move(transport)),
          sender(*this->transport),
          limiter(engine.engine->spend_limiter),
          context(catalog, sender, *limiter, *engine.state->runs, engine.engine->rate_limits) {}
    std::shared_ptr<kit::ProviderHttpTransport> transport;
    RunnerSender sender;
    std::shared_ptr<storage::SpendLimiter> limiter;
    // Owns the integrations that context.integrations refers to by raw pointer.
    std::vector<std::shared_ptr<const kit::Integration>> integrations;
    enrichment::ListImportContext context;
};

}  // namespace

std::expected<LocalListImports, model::StorageError> make_local_list_imports(
    const LocalRunEngine& engine, const kit::ProviderCatalog* catalog,
    std::shared_ptr<kit::ProviderHttpTransport> transport) {
    ZV_ASSERT(engine.engine && engine.state && engine.state->runs, "list imports: no run engine");
    const kit::ProviderCatalog& in_force = catalog != nullptr ? *catalog : kit::provider_catalog();
    if (!transport) {
        auto runtime = kit::new_provider_http_runtime(kit::ProviderHttpConfig{});
        if (!runtime) return std::unexpected(runtime.error());
        transport = std::shared_ptr<kit::ProviderHttpTransport>(std::move(*runtime));
    }
    auto parts = std::make_shared<Parts>(in_force, std::move(transport), engine);
    for (const kit::CatalogProvider* provider : in_force.providers()) {
        auto integration = in_force.registered_integration(provider->id);
        // A provider listed without a registered integration is left out of the imports.
        if (!integration) continue;
        // The raw pointer has to be taken before the next line moves the owner away.
        parts->context.integrations.emplace(provider->id, integration.get());
        parts->integrations.push_back(std::move(integration));
    }
    // This pointer leads to the context but shares ownership of the whole Parts object, so
    // transport, sender and integrations live as long as anyone holds the context.
    std::shared_ptr<enrichment::ListImportContext> context(parts, &parts->context);
    std::shared_ptr<ListImportEngine> imports = new_local_list_import_engine(context);
    return LocalListImports{std::move(context), std::move(imports)};
}

}  // namespace zevadev::desktop_runtime
