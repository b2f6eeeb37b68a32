#pragma once

// The one path by which a change of the open table's fields or view columns reaches the store.
// An action copies what it needs on the UI thread and starts a field change; its background step
// runs in the workspace's serial queue (`field_change_queue`) and goes through the store access
// of the workspace's kind; the completion updates the shell through its weak handle.
//
// run_field_change, by the kind of `WorkspaceStoreAccess`:
//   local:        run_command (access snapshot, store lock, authorisation, live access check,
//                 the member's desktop attribution), then the change hook on success;
//   role-fenced:  run_role_fenced_edit (the member's role, the claim, the store check, the
//                 role's capability), then the push wake signal on success;
//   preview:      refused: the workspace is still opening;
//   none:         refused: no store.
// Previews and layout writes ask for the read capability and neither run the change hook nor
// wake the push loop; a layout write's error is always the display text.

#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "shell/table/columns/field_change_queue.hpp"
#include "shell/table/store_access.hpp"
#include "zevadev/desktop_cloud/role_fenced_edit.hpp"
#include "zevadev/desktop_runtime/command/command_frame.hpp"
#include "zevadev/desktop_runtime/table/grid_edit_commands.hpp"
#include "zevadev/desktop_runtime/telemetry/events.hpp"
#include "zevadev/storage/maintenance.hpp"
#include "zevadev/ui/app.hpp"

namespace zevadev::app {

class Shell;

enum class FieldChangeKind : std::uint8_t {
    Edit = 0,     // changes table data: edit capability, change hook, push wake
    Preview = 1,  // reads only: read capability
    Layout = 2,   // a view's column layout: read capability, display text only
};

// The one sentence shown for a failed change: a pair's sentence; for a store error its guidance
// sentence when it has one (never for a layout write), else its display text.
std::string field_change_error_text(const desktop_runtime::CommandError& error,
                                    FieldChangeKind kind);

template <class Body>
using FieldChangeValue = typename desktop_runtime::CommandResult<Body>::value_type;

template <class Body>
using FieldChangeResult = std::expected<FieldChangeValue<Body>, std::string>;

// Runs `body(const storage::StoreHandle&)` (returning std::expected<T, E>) against the store the
// access reaches, on the calling (background) thread.
template <class Body>
FieldChangeResult<Body> run_field_change(const WorkspaceStoreAccess& access, FieldChangeKind kind,
                                         Body&& body) {
    using desktop_runtime::WorkspaceCapability;
    const auto capability =
        kind == FieldChangeKind::Edit ? WorkspaceCapability::Edit : WorkspaceCapability::Read;
    auto fail = [kind](const desktop_runtime::CommandError& e) -> FieldChangeResult<Body> {
        return std::unexpected(field_change_error_text(e, kind));
    };
    if (const auto* local = std::get_if<LocalStoreAccess>(&access)) {
        auto workspace = local->workspace;
        auto result = desktop_runtime::run_command(workspace, *local->access, capability, body);
        if (!result) return fail(result.error());
        if (kind == FieldChangeKind::Edit) desktop_runtime::notify_change(workspace);
        if constexpr (std::is_void_v<FieldChangeValue<Body>>) {
            return {};
        } else {
            return std::move(*result);
        }
    }
    if (const auto* fenced = std::get_if<desktop_cloud::FencedWorkspace>(&access)) {
        auto result = desktop_cloud::run_role_fenced_edit(*fenced, capability, body);
        if (!result) return fail(result.error());
        if (kind == FieldChangeKind::Edit && fenced->push_wake_signal)
            fenced->push_wake_signal->set();
        if constexpr (std::is_void_v<FieldChangeValue<Body>>) {
            return {};
        } else {
            return std::move(*result);
        }
    }
    if (std::holds_alternative<PreviewStoreAccess>(access))
        return fail(desktop_runtime::user_errors::kCloudPreviewReadOnly);
    return fail(desktop_runtime::user_errors::kStoreUnavailable);
}

// Reads with the read capability through the access of the workspace's kind; a cloud
// workspace still opening is read under its own lock, as the grid's pages are. A refusal or a
// store error is its display text.
template <class Body>
FieldChangeResult<Body> read_through_access(const WorkspaceStoreAccess& access, Body&& body) {
    if (const auto* preview = std::get_if<PreviewStoreAccess>(&access)) {
        std::lock_guard lock(preview->store->mutex);
        auto result = body(preview->store->writer);
        if (!result)
            return std::unexpected(
                desktop_runtime::CommandError(std::move(result.error())).display());
        if constexpr (std::is_void_v<FieldChangeValue<Body>>) {
            return {};
        } else {
            return std::move(*result);
        }
    }
    return run_field_change(access, FieldChangeKind::Preview, std::forward<Body>(body));
}

// The kind a new field of this type is counted under in "field_created".
desktop_runtime::telemetry::events::FieldCreated::Kind field_created_kind(
    const model::FieldType& type);
// Records "field_created" (telemetry permitting) for a field made through a local workspace's
// command path; the role-fenced path records nothing.
void record_field_created(const WorkspaceStoreAccess& access,
                          desktop_runtime::telemetry::events::FieldCreated::Kind kind);

// The store the access writes to (none for no workspace); names the workspace's serial queue.
std::shared_ptr<storage::GuardedStore> access_store(const WorkspaceStoreAccess& access);

// The shell's store access: local while a workspace is open, none otherwise.
WorkspaceStoreAccess shell_store_access(const Shell& shell);

// The id of the active table, when a workspace is open and the index names a table.
const std::string* active_table_id(const Shell& shell);

// Runs `job(access)` in the workspace's serial queue and then `done(result)` on the UI thread.
template <class R>
void enqueue_field_change(ui::App& app, WorkspaceStoreAccess access,
                          std::function<R(const WorkspaceStoreAccess&)> job,
                          std::function<void(R)> done) {
    auto queue = field_change_queue(access_store(access), app.executors().background());
    ui::ForegroundExecutor* ui_thread = &app.executors().foreground();
    queue->push([access = std::move(access), job = std::move(job), done = std::move(done),
                 ui_thread]() mutable {
        R result = job(access);
        ui_thread->post([done = std::move(done), result = std::move(result)]() mutable {
            done(std::move(result));
        });
    });
}

// The common completion: for the captured table, reload it on success or show the text in the
// table's error banner. A failure that lands after the user moved to another table is shown in
// the action toast naming its table (only the reload is skipped); a success then does nothing.
void finish_field_change(Shell& shell, const std::string& captured_table_id,
                         const std::optional<std::string>& error_text, ui::App& app);

// Opens the active table again (fields, view and first page), clearing the error banner.
void reload_active_table(Shell& shell, ui::App& app);

// Starts a change of the active table with the common completion: nothing when no workspace is
// open or no table is active. `body(const storage::StoreHandle&, const std::string& table_id)`.
// `after_success(access)` runs on the background thread once the change succeeded.
template <class Body>
void start_field_change(Shell& shell, ui::App& app, FieldChangeKind kind, Body body,
                        std::optional<std::string> table_id = std::nullopt,
                        std::function<void(const WorkspaceStoreAccess&)> after_success = nullptr);

// Weak handle of the shell for completions, kept apart so this header needs no shell.hpp.
ui::WeakEntity<Shell> shell_weak(const Shell& shell);

template <class Body>
void start_field_change(Shell& shell, ui::App& app, FieldChangeKind kind, Body body,
                        std::optional<std::string> table_id,
                        std::function<void(const WorkspaceStoreAccess&)> after_success) {
    if (!table_id) {
        const std::string* active = active_table_id(shell);
        if (!active) return;
        table_id = *active;
    }
    auto access = shell_store_access(shell);
    if (std::holds_alternative<std::monostate>(access)) return;
    using Opt = std::optional<std::string>;
    enqueue_field_change<Opt>(
        app, std::move(access),
        [kind, body = std::move(body), table_id = *table_id,
         after_success = std::move(after_success)](const WorkspaceStoreAccess& a) -> Opt {
            auto result = run_field_change(
                a, kind, [&](const storage::StoreHandle& store) { return body(store, table_id); });
            if (result && after_success) after_success(a);
            if (result) return std::nullopt;
            return std::move(result.error());
        },
        [self = shell_weak(shell), table_id = *table_id, app = &app](Opt error) {
            (void)self.update([&](Shell& s, ui::EntityContext& cx) {
                finish_field_change(s, table_id, error, *app);
                cx.notify();
            });
        });
}

}  // namespace zevadev::app
