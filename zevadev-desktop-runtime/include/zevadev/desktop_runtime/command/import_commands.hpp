#pragma once

// Bringing rows into a table from outside: applying a prepared file import, and the list imports
// that page through a provider's list method as long-running jobs.

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "zevadev/desktop_runtime/command/command_error.hpp"
#include "zevadev/desktop_runtime/command/command_frame.hpp"
#include "zevadev/desktop_runtime/services/import_services.hpp"

namespace zevadev::desktop_runtime {

// Applies the scanned job to the table, one mapping per column. Every failure is a pair: the
// service's refusals, the invalid-input pair for a table or job id that is not 1 to 128 letters,
// digits or "_", and a store error's pair. A taken job is released on every path, also when the
// apply failed; after success it is forgotten.
std::expected<ImportResult, CommandError> apply_import_job(OpenWorkspace& workspace,
                                                           const AccessState& access,
                                                           ImportService& imports,
                                                           std::string table_id, std::string job_id,
                                                           std::vector<ImportMapping> mappings,
                                                           ImportRunSetting run_setting);

std::expected<ListImportStart, CommandError> start_list_import(OpenWorkspace& workspace,
                                                               const AccessState& access,
                                                               ListImportEngine& engine,
                                                               RunEngineState& state,
                                                               ListImportRequest request);
// The same for a snapshot the caller took at the start of its work.
std::expected<ListImportStart, CommandError> start_list_import_from(
    const AccessSnapshot& snapshot, OpenWorkspace& workspace, const AccessState& access,
    ListImportEngine& engine, RunEngineState& state, ListImportRequest request);

// Returns when the run returns; call from a background task. Neither the store lock nor the
// access lock is held while the pages run: the frame checks authorisation and access, then
// access is compared again after every page. When it changed, the job is asked to stop (the rows
// it imported stay), no further progress is reported, and the answer is ZEVADEV_AUTH_REVOKED.
std::expected<ListImportRunResult, CommandError> run_list_import(
    OpenWorkspace& workspace, const AccessState& access, ListImportEngine& engine,
    RunEngineState& state, std::string job_id,
    const std::function<void(const ListImportProgress&)>& progress);
// The same, access compared with `snapshot` (a job is run by the access that created it).
std::expected<ListImportRunResult, CommandError> run_list_import_from(
    const AccessSnapshot& snapshot, OpenWorkspace& workspace, const AccessState& access,
    ListImportEngine& engine, RunEngineState& state, std::string job_id,
    const std::function<void(const ListImportProgress&)>& progress);

std::expected<PreparedListImportRun, CommandError> resume_list_import(OpenWorkspace& workspace,
                                                                      const AccessState& access,
                                                                      ListImportEngine& engine,
                                                                      RunEngineState& state,
                                                                      std::string job_id);

// After a start: paused jobs without a run record get their paused record back; jobs that were
// running are prepared again, in the order read. The first preparation error ends it.
std::expected<std::vector<PreparedListImportRun>, CommandError> reconcile_list_imports(
    OpenWorkspace& workspace, const AccessState& access, ListImportEngine& engine,
    RunEngineState& state);

}  // namespace zevadev::desktop_runtime
