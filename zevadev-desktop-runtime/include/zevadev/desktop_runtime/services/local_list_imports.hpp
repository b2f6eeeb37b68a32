#pragma once

// The process's list imports: the local runner and planning over the installed run engine (its
// registry, pacing and spend limits), the process's catalog and its registered integrations, and
// one guarded provider runtime for the pages.

#include <expected>
#include <memory>

#include "zevadev/desktop_runtime/services/import_services.hpp"
#include "zevadev/desktop_runtime/services/local_run_engine.hpp"
#include "zevadev/model/storage_error.hpp"

namespace zevadev::connector_kit {
class ProviderCatalog;
class ProviderHttpTransport;
}  // namespace zevadev::connector_kit

namespace zevadev::desktop_runtime {

struct LocalListImports {
    // The runner's context (its clock, sleep and log may be replaced before the first run).
    std::shared_ptr<enrichment::ListImportContext> context;
    std::shared_ptr<ListImportEngine> engine;
};

// The engine over `engine`, reading `catalog` (the process's when none) and its registered
// integrations, and sending through `transport` (a new guarded provider runtime when none).
// InvalidValue "provider http runtime" when no runtime can start. Both results keep everything
// they borrow alive.
std::expected<LocalListImports, model::StorageError> make_local_list_imports(
    const LocalRunEngine& engine, const connector_kit::ProviderCatalog* catalog = nullptr,
    std::shared_ptr<connector_kit::ProviderHttpTransport> transport = nullptr);

}  // namespace zevadev::desktop_runtime
