#pragma once

// List imports from the table screen: the process's list-import service over the installed run
// engine, the run of one import started from its dialog under a run watch, and the settling of
// the jobs an earlier session left unfinished, once per installed workspace.
//
// An import's pages land in the table while it runs: after each committed page the active table
// is reloaded (one reload queued at a time), and the status bar follows the run through the run
// registry. The watch's outcome is whether rows were added, or the failure's sentence.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/table/run/run_service.hpp"
#include "shell/table/run/run_watch.hpp"
#include "zevadev/desktop_runtime/command/access_state.hpp"
#include "zevadev/desktop_runtime/command/command_frame.hpp"
#include "zevadev/desktop_runtime/services/import_services.hpp"
#include "zevadev/desktop_runtime/services/local_list_imports.hpp"
#include "zevadev/desktop_runtime/telemetry/events.hpp"

namespace zevadev::ui {
class App;
class Window;
}  // namespace zevadev::ui

namespace zevadev::app {

class Shell;

// What the list-import dialog hands over: table, provider, method, mappings, search input and
// the row and page limits, passed to the command layer unchanged.
using ListImportRunRequest = desktop_runtime::ListImportRequest;

// The list imports of `engine`, made at the first use for that engine and kept; an installed
// service goes first. The sentence of the failure when none can be made.
std::expected<std::shared_ptr<const desktop_runtime::LocalListImports>, std::string>
list_import_service(const desktop_runtime::LocalRunEngine& engine);
// Tests: list imports over their own catalog and provider stand-in (made over the installed run
// engine); none goes back to making the process's own.
void install_list_import_service(std::shared_ptr<const desktop_runtime::LocalListImports> service);

// Background body of one import: refuses a workspace that is not a local store, creates the job
// and runs it under one access snapshot (an access change in between refuses before any page),
// calls `on_page` after every committed page, and reports "import_finished" for every run that
// was started. True when rows were added.
RunOutcome list_import_run_background(std::optional<WorkspaceStoreState> state,
                                      desktop_runtime::OpenWorkspace workspace,
                                      std::shared_ptr<const desktop_runtime::AccessState> access,
                                      ListImportRunRequest request,
                                      const std::function<void()>& on_page,
                                      const desktop_runtime::telemetry::EventCapture& telemetry = {});

// The dialog's start: the main area shows the table again; with an open workspace the import
// runs in the background under a new run watch of its table (which clears the run notice).
void start_list_import_run(Shell& shell, ListImportRunRequest request, ui::Window& window);

// Background body of the settling: the count of jobs the command layer settled, or the
// sentence of its failure. A workspace that is not a local store refuses before the store is
// touched; the workspace's change notification is called after every settling.
std::expected<std::uint64_t, std::string> settle_list_imports_background(
    std::optional<WorkspaceStoreState> state, desktop_runtime::OpenWorkspace workspace,
    std::shared_ptr<const desktop_runtime::AccessState> access);

// Spawned by every workspace installation: settles in the background and, when some job was
// settled, reloads whichever table is active then. Failures are dropped unseen.
void settle_list_imports_task(Shell& shell, ui::App& app);

}  // namespace zevadev::app
