#pragma once

// The process's auto-run services: the store's grant, fingerprints, queue and audit statements,
// the local provider checks against the engine's catalog, and the drain of one table through
// the engine's column runs.

#include <memory>

#include "zevadev/desktop_runtime/enrichment/auto_run_drain.hpp"
#include "zevadev/desktop_runtime/services/auto_run_services.hpp"
#include "zevadev/desktop_runtime/services/local_run_engine.hpp"

namespace zevadev::desktop_runtime {

// Over `engine` (kept alive). `capture` receives the telemetry events; none: the process's
// client when telemetry is on.
std::shared_ptr<AutoRunServices> make_local_auto_run_services(
    const LocalRunEngine& engine, telemetry::EventCapture capture = {});

// The program installs its services once at start-up, beside its run engine; each window's
// table bar takes them from here. None before that (a window without them keeps the switch
// disabled).
void install_local_auto_run_services(std::shared_ptr<AutoRunServices> services);
std::shared_ptr<AutoRunServices> installed_local_auto_run_services();

}  // namespace zevadev::desktop_runtime
