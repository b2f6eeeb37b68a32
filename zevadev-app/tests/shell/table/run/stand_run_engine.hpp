#pragma once

// The process's real run engine over a catalog, every provider call handed to `sender` (the
// loopback stand-in in tests), without the catalog's spacing of calls and without log lines.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "zevadev/connector_kit/integration/catalog.hpp"
#include "zevadev/desktop_runtime/enrichment/provider_call.hpp"
#include "zevadev/desktop_runtime/services/local_run_engine.hpp"

namespace zevadev::app::testing {

inline desktop_runtime::LocalRunEngine stand_run_engine(
    const connector_kit::ProviderCatalog& catalog,
    std::shared_ptr<desktop_runtime::ProviderSender> sender) {
    namespace en = desktop_runtime::enrichment;
    auto engine = std::make_shared<en::EnrichmentEngine>();
    engine->connectors.catalog = &catalog;
    engine->connectors.sender = [sender = std::move(sender)](const model::EnrichmentConfig&)
        -> std::expected<std::shared_ptr<desktop_runtime::ProviderSender>, model::StorageError> {
        return sender;
    };
    // The catalog's spacing of one call per 200 ms only slows a test down.
    engine->connectors.pacing = [](std::string_view, std::string_view) {
        return en::ProviderPacing{600'000, false};
    };
    engine->connectors.log = [](const std::string&) {};
    return desktop_runtime::make_local_run_engine(std::move(engine));
}

}  // namespace zevadev::app::testing
