#pragma once

// Saving a table's rows from the window: the entry every export control calls, the task that
// leads one export from its preview through the save dialog to the written file, the two
// blocking jobs it runs on the background executor, and the folder the dialog opens in.
//
// An export is in flight from `spawn_table_export` until its task ends (save dialog included):
// a second start meanwhile is dropped, so two exports never race for the toast. The write
// reports progress only through `ExportProgress`; the window samples it every 100 ms and redraws
// only when the count moved. Every failure keeps its code alone: the toast picks its sentence.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "shell/shell.hpp"
#include "shell/table/store_access.hpp"
#include "zevadev/desktop_runtime/command/export_preview.hpp"
#include "zevadev/desktop_runtime/export/export_table.hpp"
#include "zevadev/desktop_runtime/telemetry/events.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {

// A failure as the export keeps it: the code decides the toast's sentence.
struct ExportErrorPair {
    std::string code;
    std::string message;
    friend bool operator==(const ExportErrorPair&, const ExportErrorPair&) = default;
};
ExportErrorPair export_error_pair(const desktop_runtime::CommandError& error);

using desktop_runtime::ExportOutcome;  // the receipt, or cancelled by the user

// The export subsystem as the window reaches it: the summary behind the preview, and the write
// of a previewed export (the workspace's own `export_table` unless a stand-in is given), which
// takes its locks and access re-check itself, raises `rows_written` and stops once `cancelled`
// is set.
struct TableExportServices {
    std::shared_ptr<desktop_runtime::ExportServices> exports;
    std::function<std::expected<ExportOutcome, desktop_runtime::UserError>(
        desktop_runtime::OpenWorkspace& workspace, const desktop_runtime::AccessState& access,
        const desktop_runtime::ExportRequest& request,
        const desktop_runtime::ExportPreview& preview, const std::filesystem::path& path,
        desktop_runtime::ExportProgress& progress)>
        write;
};

// The workspace store's own summary, audit and write.
std::shared_ptr<const TableExportServices> store_table_export_services();

// $HOME (else the user database's home, else $TMPDIR, else /tmp), its "Downloads" when that is
// a directory.
std::filesystem::path downloads_dir();

struct ExportJobOutput {
    desktop_runtime::ExportPreview preview;
    std::filesystem::path downloads;
};

// The preview through the workspace's access; the folder is looked up only after a preview.
std::expected<ExportJobOutput, ExportErrorPair> export_preview_job(
    const WorkspaceStoreAccess& access, const TableExportServices& services,
    desktop_runtime::ExportRequest request);

struct ExportWriteResult {
    std::expected<ExportOutcome, ExportErrorPair> outcome;
    std::string path;
    // What was recorded as "export_finished": local workspaces only.
    std::optional<desktop_runtime::telemetry::events::ExportFinished> event;
};

// The write of the chosen file; a local workspace records "export_finished" (telemetry
// permitting) with the outcome, the rows written and the time taken.
ExportWriteResult export_write_job(const WorkspaceStoreAccess& access,
                                   const TableExportServices& services,
                                   const desktop_runtime::ExportRequest& request,
                                   const desktop_runtime::ExportPreview& preview, std::string path,
                                   std::shared_ptr<desktop_runtime::ExportProgress> progress);

// The telemetry of a finished local write.
desktop_runtime::telemetry::events::ExportFinished export_finished_event(
    const std::expected<ExportOutcome, ExportErrorPair>& outcome,
    std::chrono::steady_clock::duration elapsed);

// Starts an export of the request, or drops it while another is in flight or no workspace is
// open. A finished or failed export's toast goes at once.
void spawn_table_export(Shell& shell, desktop_runtime::ExportRequest request, ui::Window& window);

// A dashboard block's export: its request (a table block or chart scope with the block's
// query) goes the way of every other export.
void start_block_export(Shell& shell, desktop_runtime::ExportRequest request, ui::Window& window);

// The request of a window entry: the open table's rows in the scope, as CSV.
desktop_runtime::ExportRequest table_export_request(const std::string& table_id,
                                                    const ExportScope& scope);

// Shell updates of the export task.
void begin_export_progress(Shell& shell, std::shared_ptr<desktop_runtime::ExportProgress> progress,
                           std::uint64_t total, ui::App& app);
// Copies `rows_written` for the toast; true when it moved (the shell then redraws).
bool show_export_progress(Shell& shell);
void finish_export(Shell& shell, const std::expected<ExportOutcome, ExportErrorPair>& outcome,
                   const std::string& path);
void fail_export(Shell& shell, std::string code);

}  // namespace zevadev::app
