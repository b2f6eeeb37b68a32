/*
 * Turns the waterfall form into a storage request, writes it in the background and then optionally
 * runs the saved column. The form is read once, on submit, into a request that either creates a
 * waterfall or edits one; the store job works only on that copy. Running an existing waterfall in
 * a plain local store is handed to the shell whole, while every other save goes through a task
 * held by the sidebar. The sidebar's saving flag spans both ways and keeps a second submit out.
 */
#include "shell/table/enrichment/waterfall_form/save.hpp"

#include <utility>

#include "shell/edit/confirm_dialog.hpp"
#include "shell/shell.hpp"
#include "shell/table/columns/field_change.hpp"
#include "shell/table/enrichment/condition_refs.hpp"
#include "shell/table/enrichment/sidebar.hpp"
#include "shell/table/enrichment/form_frame.hpp"
#include "shell/table/enrichment/waterfall_form/validation.hpp"
#include "shell/table/run/column_run.hpp"
#include "shell/table/run/waterfall_run.hpp"
#include "shell/update_shell.hpp"
#include "zevadev/desktop_runtime/telemetry/client.hpp"
#include "zevadev/desktop_runtime/telemetry/events.hpp"
#include "zevadev/desktop_runtime/telemetry/log.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/storage/tables/table_commit.hpp"
#include "zevadev/storage/tables/tables.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {

namespace {

using Kind = CredentialChoice::Kind;

// Trimmed, so a text of spaces alone counts as empty and spaces around a name make no change.
std::string input_text(const ui::Entity<ui::TextInput>& input) {
    return std::string(
        model::trim_white_space(input.read([](const ui::TextInput& t) { return t.text(); })));
}

// Pairs inputs and mappings by position and leaves out unmapped ones: inputs (name, domain) with
// mapping (f1, none) give only name -> f1. If the lists differ in length, the surplus of the
// longer one is ignored.
storage::SharedInputs shared_inputs(const WaterfallForm& form) {
    storage::SharedInputs out;
    const std::size_t n = std::min(form.pack_inputs.size(), form.input_mapping.size());
    for (std::size_t i = 0; i < n; ++i)
        if (form.input_mapping[i]) out.emplace(form.pack_inputs[i].first, *form.input_mapping[i]);
    return out;
}

// Only a saved key carries a credential id. The default key is sent as unstated, without naming a
// key.
storage::WaterfallStepSpec new_step(const WaterfallStepRow& row) {
    storage::WaterfallStepSpec spec;
    spec.provider_id = row.provider_id;
    spec.method_id = row.method_id;
    switch (row.credential.kind) {
        case Kind::Managed: spec.credential_choice = storage::CredentialChoice::managed; break;
        case Kind::SavedKey:
            spec.credential_choice = storage::CredentialChoice::own_key;
            spec.credential_id = row.credential.key_id;
            break;
        case Kind::DefaultKey: spec.credential_choice = storage::CredentialChoice::unstated; break;
    }
    return spec;
}

// The key change of an existing step, when there is one to send.
std::optional<storage::WaterfallKeyChoice> key_change(const CredentialChoice& now,
                                                      const CredentialChoice& loaded) {
    // The default key never counts as a change, whatever was loaded. With saved key k1 loaded, k1
    // sends nothing, k2 sends own_key with k2, and the managed key sends managed with an empty id.
    if (now.kind == Kind::DefaultKey || now == loaded) return std::nullopt;
    if (now.kind == Kind::Managed) return storage::WaterfallKeyChoice{storage::CredentialChoice::managed, {}};
    return storage::WaterfallKeyChoice{storage::CredentialChoice::own_key, now.key_id};
}

}  // namespace

// The presence of field_id chooses between create and edit. A create states its values outright;
// an edit lists all steps but sends name, inputs and strictness only where they differ from the
// loaded ones, so the loaded_ fields must stay as the load set them.
WaterfallSaveRequest build_waterfall_save_request(const WaterfallForm& form) {
    const std::string label = input_text(form.name);
    if (!form.field_id) {
        storage::PackWaterfallRequest request;
        request.spec.label = label;
        for (const auto& step : form.steps) request.spec.steps.push_back(new_step(step.row));
        request.spec.inputs = shared_inputs(form);
        request.spec.strict = form.valid_only;
        request.spec.capability = form.capability;
        return request;
    }
    storage::WaterfallEditRequest request;
    request.result_field_id = *form.field_id;
    auto& edit = request.edit;
    // The whole list goes out in form order, with existing steps named by their field id and new
    // ones by a full spec. A removed step is simply absent from it.
    for (const auto& step : form.steps) {
        if (step.row.step_field_id) {
            edit.steps.emplace_back(storage::WaterfallEdit::ExistingStep{*step.row.step_field_id});
            // An existing step's key travels apart from the step, under its field id; a new step
            // has its key inside the spec.
            if (auto change = key_change(step.row.credential, step.loaded_credential))
                edit.key_choices.emplace(*step.row.step_field_id, std::move(*change));
        } else {
            edit.steps.emplace_back(new_step(step.row));
        }
    }
    // A missing loaded name compares as empty text, so an empty input then sends no label.
    if (label != form.loaded_name.value_or("")) edit.label = label;
    // One changed mapping sends the whole set of mapped inputs, not just the changed entry.
    if (form.input_mapping != form.loaded_mapping) edit.inputs = shared_inputs(form);
    if (form.valid_only != form.loaded_valid_only) edit.strict = form.valid_only;
    const std::string typed = input_text(form.condition);
    if (form.condition_enabled && !typed.empty()) {
        // Labels are resolved to field ids before comparing, because the loaded condition is
        // stored with ids; comparing the typed text would report a change that nobody made.
        std::string resolved = resolve_condition_field_refs(typed, form.input_choices);
        if (resolved == form.loaded_condition) edit.run_condition = storage::WaterfallEdit::KeepCondition{};
        else edit.run_condition = std::move(resolved);
    } else if (form.loaded_condition) {
        // Reached when the condition was switched off or emptied though one was saved. With none
        // saved and none typed, run_condition is left as it was built.
        edit.run_condition = storage::WaterfallEdit::ClearCondition{};
    }
    return request;
}

std::optional<std::string> first_waterfall_column(const storage::WaterfallGroup& group) {
    if (group.step_field_ids.empty()) return std::nullopt;
    return group.step_field_ids.front();
}

// Tells a failed edit from one that was stored but failed afterwards, by comparing the workspace's
// head commit before and after. An unmoved head returns the edit's own error; a moved head counts
// as saved, possibly without a column to run.
std::expected<std::optional<std::string>, model::StorageError> edit_waterfall_in_store(
    const storage::StoreHandle& handle, const std::string& table_id,
    const storage::WaterfallEditRequest& edit) {
    // Must be read before the edit is applied, or there is nothing to compare with.
    auto before = storage::read_head_commit(handle.connection(), handle.workspace_id());
    if (!before) return std::unexpected(std::move(before.error()));
    auto applied = storage::apply_waterfall_edit(handle, table_id, edit);
    if (applied) return first_waterfall_column(applied->group);
    auto after = storage::read_head_commit(handle.connection(), handle.workspace_id());
    // If the second read fails too, the edit's error is returned, not the read's.
    if (!after || *after == *before) return std::unexpected(std::move(applied.error()));
    // Committed; only placing the steps in the view failed.
    desktop_runtime::telemetry::append_log_line("[zevadev-enrichment] waterfall " +
                                                edit.result_field_id +
                                                " saved; placing its steps failed: " +
                                                applied.error().display());
    // The failed call gave no group, so it is looked up again by its result field. A failure here
    // yields no column instead of an error, since the edit is already stored.
    auto table = storage::load_table(handle, table_id);
    if (!table || !*table) return std::nullopt;
    for (const auto& group : storage::waterfall_groups_of_fields((*table)->fields))
        if (group.result_field_id == edit.result_field_id) return first_waterfall_column(group);
    return std::nullopt;
}

std::expected<std::optional<std::string>, std::string> save_waterfall_in_store(
    const WaterfallSaveRequest& request, const WorkspaceStoreAccess& store,
    const std::string& table_id) {
    auto saved = run_field_change(
        store, FieldChangeKind::Edit,
        [&](const storage::StoreHandle& handle)
            -> std::expected<std::optional<std::string>, model::StorageError> {
            if (const auto* create = std::get_if<storage::PackWaterfallRequest>(&request)) {
                auto made = storage::create_pack_waterfall(handle, table_id, *create);
                if (!made) return std::unexpected(std::move(made.error()));
                return first_waterfall_column(made->group);
            }
            return edit_waterfall_in_store(handle, table_id,
                                           std::get<storage::WaterfallEditRequest>(request));
        });
    // A new waterfall made through a local workspace's command path is counted; an edit, or a
    // member's copy of a cloud workspace, is not.
    const auto* create = std::get_if<storage::PackWaterfallRequest>(&request);
    if (saved && create && std::holds_alternative<LocalStoreAccess>(store))
        desktop_runtime::telemetry::capture_event_if_enabled(
            desktop_runtime::telemetry::events::EnrichmentColumnCreated{
                desktop_runtime::telemetry::ColumnKind::Waterfall, create->spec.steps.size()});
    return saved;
}

// Does nothing without a waterfall form, during another save, or while validation finds issues.
void submit_waterfall_form(EnrichmentSidebar& sidebar, ui::WeakEntity<EnrichmentSidebar> self,
                           WaterfallSaveMode mode, ui::Window& window) {
    auto* slot = std::get_if<std::unique_ptr<WaterfallForm>>(&sidebar.form);
    if (!slot || sidebar.saving) return;
    if (!validate_waterfall_form(**slot).issues.empty()) return;
    auto request = build_waterfall_save_request(**slot);
    const bool local = std::holds_alternative<LocalStoreAccess>(sidebar.store);
    // Both callbacks below keep this raw pointer, so the window must outlive them.
    ui::Window* w = &window;
    if (mode != WaterfallSaveMode::SaveOnly && local &&
        std::holds_alternative<storage::WaterfallEditRequest>(request)) {
        // The shell closes this sidebar, so it takes the request after this update; until then
        // the saving flag keeps a second click from applying the edit twice.
        sidebar.saving = true;
        window.app().executors().foreground().post(
            [shell = sidebar.shell, w, table = sidebar.table_id,
             edit = std::get<storage::WaterfallEditRequest>(std::move(request)),
             force = mode == WaterfallSaveMode::SaveAndForceRerun]() mutable {
                update_shell_weak(shell, *w, [&](Shell& s, ui::Window& win, ui::EntityContext& cx) {
                    save_and_run_waterfall(s, std::move(edit), table, force, win);
                    cx.notify();
                });
            });
        return;
    }
    // An earlier failure's message is cleared as the new attempt starts.
    sidebar.saving = true;
    sidebar.save_error.reset();
    auto shared = std::make_shared<WaterfallSaveRequest>(std::move(request));
    // Only a store other than a plain local one runs the saved column afterwards: locally
    // Save & run of an existing waterfall took the way above, and a new one has no Save & run.
    const bool return_column = !local;
    // The task is held by the sidebar. The job gets copies of the store access and table id, so it
    // never touches the form.
    sidebar.tasks.push_back(window.app().executors().spawn(
        [shared, store = sidebar.store, table = sidebar.table_id] {
            return save_waterfall_in_store(*shared, store, table);
        },
        [self, w, table = sidebar.table_id, mode,
         return_column](std::expected<std::optional<std::string>, std::string> outcome) {
            // The shell handle is copied out while the sidebar can still be reached, because the
            // next step closes it.
            ui::WeakEntity<Shell> shell;
            const bool saved = outcome.has_value();
            (void)self.update([&](EnrichmentSidebar& s, ui::EntityContext& cx) {
                s.saving = false;
                if (!saved) s.save_error = std::move(outcome.error());
                shell = s.shell;
                cx.notify();
            });
            // After a failure the sidebar stays open with its message and the form as typed, ready
            // for another try.
            if (!saved) return;
            const auto column = return_column ? *outcome : std::nullopt;
            (void)shell.update([&](Shell& sh, ui::EntityContext& cx) {
                close_enrichment_sidebar(sh);
                // The user may have switched tables during the save; another table is then left
                // alone.
                if (const std::string* active = active_table_id(sh); active && *active == table)
                    reload_active_table(sh, w->app());
                cx.notify();
            });
            if (!column || mode == WaterfallSaveMode::SaveOnly) return;
            // SaveOnly has returned above, so whatever is not SaveAndRun here is the forced rerun.
            const RunScope scope{mode == WaterfallSaveMode::SaveAndRun ? RunScope::Kind::All
                                                                       : RunScope::Kind::ForceAll};
            update_shell_weak(shell, *w, [&](Shell& sh, ui::Window& win, ui::EntityContext& cx) {
                run_column_with_scope(sh, *column, scope, win);
                cx.notify();
            });
        }));
}

// The form is read and validated only on confirming, so the save takes the form as it stands then,
// and the saving check applies again.
void confirm_waterfall_force_rerun(ui::WeakEntity<EnrichmentSidebar> sidebar, ui::Window& window) {
    ConfirmDialog confirm;
    confirm.message = "Force re-run every row?";
    confirm.body = "Rows that already have a result are called again.";
    confirm.confirm_label = "Force re-run";
    confirm.on_confirm = [sidebar](ui::Window& w) {
        update_enrichment_sidebar(sidebar, [sidebar, &w](EnrichmentSidebar& s, ui::EntityContext& cx) {
            submit_waterfall_form(s, sidebar, WaterfallSaveMode::SaveAndForceRerun, w);
            cx.notify();
        });
    };
    (void)open_confirm_dialog(window, std::move(confirm));
}

}  // namespace zevadev::app
