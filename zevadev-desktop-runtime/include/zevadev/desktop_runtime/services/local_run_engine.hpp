#pragma once

// The run engine of this process: one `EnrichmentEngine` whose registry is also the command
// layer's run map and the registry the window reads, and the `RunEngine` the command layer calls.
// The program installs it once at start-up; the run views, the auto-run drain and the table run
// take it from here.

#include <memory>
#include <optional>

#include "zevadev/desktop_runtime/enrichment/run_request.hpp"
#include "zevadev/desktop_runtime/services/run_engine.hpp"

namespace zevadev::desktop_runtime {

struct LocalRunEngine {
    std::shared_ptr<enrichment::EnrichmentEngine> engine;
    std::shared_ptr<RunEngineState> state;  // state->runs is engine->registry
    std::shared_ptr<RunEngine> runs;
};

// An engine over `engine` (its connectors decide how runs reach providers). Does not install.
LocalRunEngine make_local_run_engine(std::shared_ptr<enrichment::EnrichmentEngine> engine =
                                         std::make_shared<enrichment::EnrichmentEngine>());

// Makes the engine the process's and installs its registry (install_run_registry).
void install_local_run_engine(const LocalRunEngine& engine);
// The installed engine, or none before start-up installed one.
std::optional<LocalRunEngine> installed_local_run_engine();

}  // namespace zevadev::desktop_runtime
