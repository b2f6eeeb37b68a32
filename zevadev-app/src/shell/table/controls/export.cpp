/*
 * Takes an export from request to written file by passing it back and forth between the background
 * executor and the UI thread. The preview is made in the background, the save dialog is opened
 * from the UI thread, the write runs in the background again, and its outcome is posted back to
 * the shell. Two shell fields carry the state: export_in_flight blocks a second start, and
 * export_state holds what the toast shows. While rows are written, a repeating timer samples a
 * counter shared with the writer. A path that ends the export while the shell lives must clear the
 * in-flight mark, or later exports are dropped.
 */
#include "shell/table/controls/export.hpp"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

#include "shell/table/columns/field_change.hpp"
#include "zevadev/desktop_cloud/fenced_export.hpp"
#include "zevadev/desktop_runtime/telemetry/client.hpp"
#include "zevadev/ui/app.hpp"

namespace zevadev::app {

namespace {

using desktop_runtime::CommandError;
using desktop_runtime::UserError;
namespace events = desktop_runtime::telemetry::events;

constexpr auto kPollEvery = std::chrono::milliseconds(100);

ExportErrorPair pair_of(const UserError& e) { return {std::string(e.code), std::string(e.message)}; }

std::filesystem::path home_folder() {
    // An empty HOME counts as unset and falls through to the user database.
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system states no limit, so a fixed size is used then.
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r also returns 0 when the user has no entry, leaving found null, so both checks are
    // needed. The directory string lies inside buf and is copied into the returned path before buf
    // goes away.
    if (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) == 0 && found)
        return found->pw_dir ? found->pw_dir : "";
    if (const char* tmp = std::getenv("TMPDIR")) return tmp;
    return "/tmp";
}

// Drops an export's in-flight mark; every end of the task passes here.
void end_export_task(const ui::WeakEntity<Shell>& weak) {
    (void)weak.update([](Shell& s, ui::EntityContext& cx) {
        // Clears the mark and leaves export_state alone. This serves a dismissed dialog, where the
        // state is already empty; a failed preview and a finished write clear the mark in their
        // own updates.
        s.export_in_flight = false;
        cx.notify();
    });
}

// Schedules a single tick that schedules the next one, storing the new task in the running state.
// The progress is held weakly, so a pending tick does not keep a finished export's counter alive.
ui::Task schedule_export_poll(ui::WeakEntity<Shell> weak, ui::App* app,
                              std::weak_ptr<desktop_runtime::ExportProgress> progress) {
    return app->executors().foreground().after(kPollEvery, [weak, app, progress] {
        (void)weak.update([&](Shell& s, ui::EntityContext& cx) {
            // A tick from an earlier export could find a newer one running. Comparing the progress
            // pointers ends the old chain there instead of letting it overwrite the newer poller.
            auto* run = std::get_if<ExportRunning>(&s.export_state);
            // A replaced state took its poller with it.
            if (!run || run->progress != progress.lock() || !run->poller) return;
            // The redraw depends on the count having moved, but the next tick is scheduled either
            // way; a slow stretch without new rows must not end the polling.
            if (show_export_progress(s)) cx.notify();
            *run->poller = schedule_export_poll(weak, app, progress);
        });
    });
}

void run_export_write(ui::WeakEntity<Shell> weak, ui::App* app, WorkspaceStoreAccess access,
                      std::shared_ptr<const TableExportServices> services,
                      desktop_runtime::ExportRequest request, ExportJobOutput prepared,
                      std::string path) {
    auto progress = std::make_shared<desktop_runtime::ExportProgress>();
    // A shell gone by now still gets its file written: the user chose the path.
    (void)weak.update([&](Shell& s, ui::EntityContext& cx) {
        // The preview's row count becomes the total the progress is shown against. This happens in
        // the current UI task, so the running state is in place before the posted outcome replaces
        // it.
        begin_export_progress(s, progress, prepared.preview.summary.row_count, *app);
        cx.notify();
    });
    auto* ui_thread = &app->executors().foreground();
    // The job owns copies of the access, services and request and refers to the shell only weakly,
    // so it can finish after the window has gone.
    app->executors().background().submit([=, preview = std::move(prepared.preview)]() mutable {
        auto result = export_write_job(access, *services, request, preview, path, progress);
        ui_thread->post([weak, result = std::move(result)] {
            (void)weak.update([&](Shell& s, ui::EntityContext& cx) {
                // The outcome and the cleared mark go into one update because spawn_table_export
                // checks both before it lets a new export start.
                finish_export(s, result.outcome, result.path);
                s.export_in_flight = false;
                cx.notify();
            });
        });
    });
}

}  // namespace

ExportErrorPair export_error_pair(const CommandError& error) {
    if (error.is_user()) return pair_of(error.user());
    // A storage failure is first mapped to a user error, so callers get a code and message of the
    // same form for both kinds.
    return pair_of(desktop_runtime::export_error_pair(error.storage()));
}

std::shared_ptr<const TableExportServices> store_table_export_services() {
    auto services = std::make_shared<TableExportServices>();
    // The write function stays empty, which makes export_write_job call export_table.
    services->exports = std::make_shared<desktop_runtime::StoreExportServices>();
    return services;
}

std::filesystem::path downloads_dir() {
    const auto home = home_folder();
    std::error_code ec;
    auto downloads = home / "Downloads";
    // The error_code overload makes a missing or unreadable folder yield false instead of
    // throwing, and the home folder is used.
    if (std::filesystem::is_directory(downloads, ec)) return downloads;
    return home;
}

std::expected<ExportJobOutput, ExportErrorPair> export_preview_job(
    const WorkspaceStoreAccess& access, const TableExportServices& services,
    desktop_runtime::ExportRequest request) {
    // Checked before the services, so a cloud preview reports that it is read-only even when no
    // export services are set.
    if (std::holds_alternative<PreviewStoreAccess>(access))
        return std::unexpected(pair_of(desktop_runtime::user_errors::kCloudPreviewReadOnly));
    if (!services.exports)
        return std::unexpected(pair_of(desktop_runtime::user_errors::kStoreUnavailable));
    if (const auto* fenced = std::get_if<desktop_cloud::FencedWorkspace>(&access)) {
        auto preview = desktop_cloud::fenced_preview_table_export(*fenced, *services.exports,
                                                                  std::move(request));
        if (!preview) return std::unexpected(export_error_pair(preview.error()));
        return ExportJobOutput{std::move(*preview), downloads_dir()};
    }
    const auto* local = std::get_if<LocalStoreAccess>(&access);
    if (!local) return std::unexpected(pair_of(desktop_runtime::user_errors::kStoreUnavailable));
    auto workspace = local->workspace;
    auto preview =
        desktop_runtime::preview_export(workspace, *local->access, *services.exports, request);
    if (!preview) return std::unexpected(export_error_pair(preview.error()));
    return ExportJobOutput{std::move(*preview), downloads_dir()};
}

events::ExportFinished export_finished_event(
    const std::expected<ExportOutcome, ExportErrorPair>& outcome,
    std::chrono::steady_clock::duration elapsed) {
    // A negative elapsed time is raised to zero: -5 ms is reported as 0.
    const auto duration = desktop_runtime::telemetry::Duration::of(
        std::max(std::chrono::nanoseconds(0),
                 std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed)));
    // Failed and cancelled exports report 0 rows even if some were written: a write cancelled
    // after 500 rows is recorded with 0. The receipt is the one source of a row count.
    if (!outcome) return {desktop_runtime::telemetry::Outcome::Failed, 0, duration};
    if (const auto* receipt = std::get_if<desktop_runtime::ExportReceipt>(&*outcome))
        return {desktop_runtime::telemetry::Outcome::Succeeded, receipt->rows_written, duration};
    return {desktop_runtime::telemetry::Outcome::Cancelled, 0, duration};
}

ExportWriteResult export_write_job(const WorkspaceStoreAccess& access,
                                   const TableExportServices& services,
                                   const desktop_runtime::ExportRequest& request,
                                   const desktop_runtime::ExportPreview& preview, std::string path,
                                   std::shared_ptr<desktop_runtime::ExportProgress> progress) {
    // Starts out as "store unavailable", so an access that matches none of the cases below returns
    // that error without further work. The path is filled in for failures too.
    ExportWriteResult result{std::unexpected(pair_of(desktop_runtime::user_errors::kStoreUnavailable)),
                             path, std::nullopt};
    if (std::holds_alternative<PreviewStoreAccess>(access)) {
        result.outcome = std::unexpected(pair_of(desktop_runtime::user_errors::kCloudPreviewReadOnly));
        return result;
    }
    // A cloud workspace's write records no telemetry.
    if (const auto* fenced = std::get_if<desktop_cloud::FencedWorkspace>(&access)) {
        // This branch does not consult services.write; a replacement write function affects local
        // workspaces alone.
        auto written =
            desktop_cloud::fenced_write_table_export(*fenced, request, preview, path, *progress);
        if (written) {
            result.outcome = std::move(*written);
        } else {
            result.outcome = std::unexpected(pair_of(written.error()));
        }
        return result;
    }
    const auto* local = std::get_if<LocalStoreAccess>(&access);
    if (!local) return result;
    const auto started = std::chrono::steady_clock::now();
    // The access is const here, while services.write takes a non-const workspace reference, so the
    // call gets a local copy.
    auto workspace = local->workspace;
    auto written =
        services.write
            ? services.write(workspace, *local->access, request, preview, path, *progress)
            : desktop_runtime::export_table(workspace, *local->access, request, preview, path,
                                            *progress);
    if (written) {
        result.outcome = std::move(*written);
    } else {
        result.outcome = std::unexpected(pair_of(written.error()));
    }
    // Built from the stored outcome, so it has to come after the outcome is set. The time covers
    // the whole write call, failed and cancelled ones included.
    result.event = export_finished_event(result.outcome, std::chrono::steady_clock::now() - started);
    desktop_runtime::telemetry::capture_event_if_enabled(*result.event);
    return result;
}

desktop_runtime::ExportRequest table_export_request(const std::string& table_id,
                                                    const ExportScope& scope) {
    desktop_runtime::ExportRequest request;
    request.table_id = table_id;
    request.format = desktop_runtime::ExportFormat::csv;
    switch (scope.kind) {
        case ExportScope::Kind::AllRows:
            request.scope = desktop_runtime::ExportAll{};
            break;
        case ExportScope::Kind::ViewRows:
            request.scope = desktop_runtime::ExportView{};
            break;
        case ExportScope::Kind::SelectedRows:
            // The record ids are copied into the request, so a later change of selection does not
            // alter an export already started.
            request.scope = desktop_runtime::ExportSelected{scope.record_ids};
            break;
    }
    return request;
}

void start_block_export(Shell& shell, desktop_runtime::ExportRequest request, ui::Window& window) {
    spawn_table_export(shell, std::move(request), window);
}

void spawn_table_export(Shell& shell, desktop_runtime::ExportRequest request, ui::Window& window) {
    // The mark covers the preview and the dialog, when export_state is still empty; the second
    // test covers a running state set without the mark. Returning before the reset below leaves
    // the current toast untouched for a dropped start.
    if (shell.export_in_flight || std::holds_alternative<ExportRunning>(shell.export_state))
        return;
    auto access = shell_store_access(shell);
    if (std::holds_alternative<std::monostate>(access) || !shell.export_services) return;
    // A finished or failed export's toast goes at once.
    shell.export_state = std::monostate{};
    // Set before the job is submitted, so a second click during the preview is already refused.
    shell.export_in_flight = true;

    ui::App* app = &window.app();
    auto weak = shell.self;
    auto services = shell.export_services;
    auto* ui_thread = &app->executors().foreground();
    app->executors().background().submit([=, request = std::move(request)]() mutable {
        // The request is copied and not moved, because the write after the dialog needs the same
        // one.
        auto prepared = export_preview_job(access, *services, request);
        ui_thread->post([=, prepared = std::move(prepared)]() mutable {
            if (!prepared) {
                (void)weak.update([&](Shell& s, ui::EntityContext& cx) {
                    fail_export(s, prepared.error().code);
                    s.export_in_flight = false;
                    cx.notify();
                });
                return;
            }
            // The dialog is asked only while the shell lives; its answer comes back through
            // the UI thread's queue, whenever the platform gives it.
            if (!weak.upgrade()) return;
            ui::FileDialogOptions options;
            options.title = "Export CSV";
            options.directory = (prepared->downloads / prepared->preview.summary.file_name).string();
            options.save = true;
            options.name_filters = {"CSV files (*.csv)"};
            // The dialog callback and the task it posts capture by copy; sharing the output spares
            // them a copy of the preview at each step.
            auto shared = std::make_shared<ExportJobOutput>(std::move(*prepared));
            app->platform().choose_file(
                options, [=](std::optional<std::string> path) {
                    ui_thread->post([=] {
                        // A dismissed dialog is not a failure: the mark is cleared and no toast
                        // appears.
                        if (!path || path->empty()) {
                            end_export_task(weak);
                            return;
                        }
                        // If the shell goes before the write begins, nothing is written; once it
                        // has begun, the write carries on without the shell.
                        if (!weak.upgrade()) return;
                        run_export_write(weak, app, access, services, request, *shared, *path);
                    });
                });
        });
    });
}

void begin_export_progress(Shell& shell, std::shared_ptr<desktop_runtime::ExportProgress> progress,
                           std::uint64_t total, ui::App& app) {
    // The weak pointer must be taken here, before progress is moved into the state below. The
    // first tick comes after the poll interval, when that state has been set.
    auto poller = std::make_shared<ui::Task>(
        schedule_export_poll(shell.self, &app, std::weak_ptr(progress)));
    shell.export_state = ExportRunning{std::move(progress), total, 0, std::move(poller)};
}

bool show_export_progress(Shell& shell) {
    auto* run = std::get_if<ExportRunning>(&shell.export_state);
    if (!run || !run->progress) return false;
    // The writer raises this counter from the background while the UI thread reads it. If it goes
    // from 0 to 250, this returns true once, then false until it moves again.
    const auto written = run->progress->rows_written.load();
    if (written == run->shown) return false;
    run->shown = written;
    return true;
}

void finish_export(Shell& shell, const std::expected<ExportOutcome, ExportErrorPair>& outcome,
                   const std::string& path) {
    // Each branch replaces the running state, and its poller goes with it. The count shown at the
    // end comes from the receipt, not from the last sample, and a cancelled write leaves no toast.
    // The in-flight mark is left to the caller.
    if (!outcome) {
        shell.export_state = ExportFailed{outcome.error().code};
    } else if (const auto* receipt = std::get_if<desktop_runtime::ExportReceipt>(&*outcome)) {
        shell.export_state = ExportDone{path, receipt->rows_written};
    } else {
        shell.export_state = std::monostate{};
    }
}

void fail_export(Shell& shell, std::string code) {
    // Sets the toast alone; the caller must clear export_in_flight as well, or the next start is
    // dropped.
    shell.export_state = ExportFailed{std::move(code)};
}

}  // namespace zevadev::app
