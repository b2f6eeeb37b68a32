/*
 * Supplies the non-template parts of a field change: wording its error, finding the store and
 * table it applies to, and showing its outcome in the shell. The access and table id are read from
 * the shell when a change starts, and the store behind that access picks the serial queue the
 * change waits in. When the change is done, the completion compares the table id captured at the
 * start with the one active by then. That comparison decides between a reload, the table's banner
 * and the action toast.
 */
#include "shell/table/columns/field_change.hpp"

#include "shell/shell.hpp"
#include "zevadev/desktop_runtime/telemetry/client.hpp"
#include "zevadev/storage/maintenance.hpp"

namespace zevadev::app {

std::string field_change_error_text(const desktop_runtime::CommandError& error,
                                    FieldChangeKind kind) {
    // Layout writes leave here first, so a store error's guidance sentence is not shown for them
    // even when it has one.
    if (kind == FieldChangeKind::Layout) return error.display();
    return error.view_text();
}

desktop_runtime::telemetry::events::FieldCreated::Kind field_created_kind(
    const model::FieldType& type) {
    using K = desktop_runtime::telemetry::events::FieldCreated::Kind;
    using T = model::FieldType::Kind;
    switch (type.kind()) {
        case T::Text:
            return K::Text;
        case T::Number:
            return K::Number;
        case T::Boolean:
            return K::Boolean;
        case T::Date:
            return K::Date;
        case T::Json:
            return K::Json;
        case T::Formula:
            return K::Formula;
        case T::Enrichment:
            return K::Enrichment;
        case T::Url:
            return K::Url;
        case T::Email:
            return K::Email;
        case T::Phone:
            return K::Phone;
        case T::SingleSelect:
            return K::SingleSelect;
        case T::MultiSelect:
            return K::MultiSelect;
    }
    // Reached only by a value outside the listed kinds, which is then counted as text. The switch
    // has no default, so a newly added kind needs its own case here or it is counted as text too.
    return K::Text;
}

void record_field_created(const WorkspaceStoreAccess& access,
                          desktop_runtime::telemetry::events::FieldCreated::Kind kind) {
    if (!std::holds_alternative<LocalStoreAccess>(access)) return;
    desktop_runtime::telemetry::capture_event_if_enabled(
        desktop_runtime::telemetry::events::FieldCreated{kind});
}

std::shared_ptr<storage::GuardedStore> access_store(const WorkspaceStoreAccess& access) {
    if (const auto* local = std::get_if<LocalStoreAccess>(&access)) return local->workspace.writer;
    if (const auto* fenced = std::get_if<desktop_cloud::FencedWorkspace>(&access))
        return fenced->store;
    if (const auto* preview = std::get_if<PreviewStoreAccess>(&access)) return preview->store;
    // No workspace means no store; field_change_queue answers a null store with an unshared queue,
    // in which the job can still run and report its refusal.
    return nullptr;
}

WorkspaceStoreAccess shell_store_access(const Shell& shell) {
    // Both the workspace and the access must be present. Otherwise the empty alternative is
    // returned, which start_field_change takes as a reason to queue nothing.
    if (!shell.open_workspace || !shell.access) return std::monostate{};
    return local_store_access(shell.open_workspace->workspace, shell.access);
}

const std::string* active_table_id(const Shell& shell) {
    // The index can outlive the list it pointed into: with 3 tables, an index of 3 or more gives
    // null. The returned pointer refers into the shell's own table list, so copy the id before
    // anything changes that list.
    if (!shell.open_workspace || shell.active_table >= shell.open_workspace->tables.size())
        return nullptr;
    return &shell.open_workspace->tables[shell.active_table].id;
}

ui::WeakEntity<Shell> shell_weak(const Shell& shell) { return shell.self; }

void reload_active_table(Shell& shell, ui::App& app) {
    if (!active_table_id(shell)) return;
    shell.open_table_at(shell.active_table, true, app);
}

void finish_field_change(Shell& shell, const std::string& captured_table_id,
                         const std::optional<std::string>& error_text, ui::App& app) {
    if (!shell.open_workspace) return;
    const std::string* active = active_table_id(shell);
    // Tables are compared by id because the same index may name another table by now.
    if (!active || *active != captured_table_id) {
        // The user has moved on; a failure must still be told, or it would pass for saved.
        if (!error_text) return;
        // The name stays empty when the captured table is no longer in the list, and the message
        // then leaves it out. For a table named Leads the toast reads: Couldn't save the change to
        // “Leads”, followed by the error text.
        std::string name;
        for (const auto& t : shell.open_workspace->tables)
            if (t.id == captured_table_id) name = t.name;
        shell.action_error =
            name.empty() ? "Couldn't save the change: " + *error_text
                         : "Couldn't save the change to \u201c" + name + "\u201d: " + *error_text;
        return;
    }
    // A failure leaves the table as it is shown and sets only the banner; the reload is kept for
    // success.
    if (error_text) {
        shell.table_error = *error_text;
        return;
    }
    reload_active_table(shell, app);
}

}  // namespace zevadev::app
