#pragma once

// What every run start of the table screen shares: the process's run integration service (the
// run engine and its shared state), the failure sentence a user sees, the check of the open
// workspace's kind, and the texts of run scopes.
//
// The service is the run engine the program installs at start-up; without one the run controls
// stay disabled and a run start fails with `kRunsUnavailable`.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <optional>
#include <string_view>

#include "zevadev/desktop_runtime/command/command_error.hpp"
#include "zevadev/desktop_runtime/services/local_run_engine.hpp"
#include "zevadev/desktop_runtime/services/run_engine.hpp"

namespace zevadev::ui {
class Window;
struct ModalHandle;
}  // namespace zevadev::ui

namespace zevadev::app {

class Shell;

inline constexpr std::string_view kRunsUnavailable =
    "Running enrichments isn't available in this version yet.";

// The process's run integration service: the installed local run engine (its shared state and
// the engine the command layer calls), or the sentence a run start fails with.
std::expected<desktop_runtime::LocalRunEngine, std::string> run_integration_service();

// The one sentence shown for a failed run start: a pair's sentence (never its code); for a store
// error the refusal sentence of its kind, else "Could not run this enrichment.".
std::string run_error_sentence(const desktop_runtime::CommandError& error);

// The open workspace as a run task sees it. A local store runs; the other two kinds refuse.
enum class WorkspaceStoreState : std::uint8_t { Local = 0, Fenced = 1, Opening = 2 };
inline constexpr desktop_runtime::UserError kFencedRefusal{
    "ZEVADEV_DEVICE_CREDENTIAL_UNAVAILABLE", "Cloud device credentials are unavailable."};
inline constexpr desktop_runtime::UserError kOpeningRefusal{
    "ZEVADEV_CLOUD_PREVIEW_READ_ONLY",
    "This workspace is still opening. Changes are available once it has opened."};
// None for a local store, else the refusal of a local-only run task.
std::optional<desktop_runtime::UserError> local_run_refusal(WorkspaceStoreState state);

// "the first 10 rows", "rows 5–12", "all rows", "this row" (counts not grouped).
std::string run_mode_scope_text(const desktop_runtime::EnrichmentRunMode& mode);

}  // namespace zevadev::app
