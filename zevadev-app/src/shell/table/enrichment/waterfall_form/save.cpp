#include "shell/table/enrichment/waterfall_form/save.hpp"

#include <utility>

#include "shell/shell.hpp"
#include "shell/table/columns/field_change.hpp"
#include "shell/table/enrichment/condition_refs.hpp"
#include "shell/table/enrichment/sidebar.hpp"
#include "shell/table/enrichment/waterfall_form/validation.hpp"
#include "zevadev/desktop_runtime/telemetry/log.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/storage/tables/table_commit.hpp"
#include "zevadev/ui/app.hpp"

namespace zevadev::app {

namespace {

using Kind = CredentialChoice::Kind;

std::string input_text(const ui::Entity<ui::TextInput>& input) {
    return std::string(
        model::trim_white_space(input.read([](const ui::TextInput& t) { return t.text(); })));
}

storage::SharedInputs shared_inputs(const WaterfallForm& form) {
    storage::SharedInputs out;
    const std::size_t n = std::min(form.pack_inputs.size(), form.input_mapping.size());
    for (std::size_t i = 0; i < n; ++i)
        if (form.input_mapping[i]) out.emplace(form.pack_inputs[i].first, *form.input_mapping[i]);
    return out;
}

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
    if (now.kind == Kind::DefaultKey || now == loaded) return std::nullopt;
    if (now.kind == Kind::Managed) return storage::WaterfallKeyChoice{storage::CredentialChoice::managed, {}};
    return storage::WaterfallKeyChoice{storage::CredentialChoice::own_key, now.key_id};
}

}  // namespace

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
    for (const auto& step : form.steps) {
        if (step.row.step_field_id) {
            edit.steps.emplace_back(storage::WaterfallEdit::ExistingStep{*step.row.step_field_id});
            if (auto change = key_change(step.row.credential, step.loaded_credential))
                edit.key_choices.emplace(*step.row.step_field_id, std::move(*change));
        } else {
            edit.steps.emplace_back(new_step(step.row));
        }
    }
    if (label != form.loaded_name.value_or("")) edit.label = label;
    if (form.input_mapping != form.loaded_mapping) edit.inputs = shared_inputs(form);
    if (form.valid_only != form.loaded_valid_only) edit.strict = form.valid_only;
    const std::string typed = input_text(form.condition);
    if (form.condition_enabled && !typed.empty()) {
        std::string resolved = resolve_condition_field_refs(typed, form.input_choices);
        if (resolved == form.loaded_condition) edit.run_condition = storage::WaterfallEdit::KeepCondition{};
        else edit.run_condition = std::move(resolved);
    } else if (form.loaded_condition) {
        edit.run_condition = storage::WaterfallEdit::ClearCondition{};
    }
    return request;
}

std::expected<void, std::string> save_waterfall_in_store(const WaterfallSaveRequest& request,
                                                         const WorkspaceStoreAccess& store,
                                                         const std::string& table_id) {
    auto saved = run_field_change(
        store, FieldChangeKind::Edit,
        [&](const storage::StoreHandle& handle) -> std::expected<void, model::StorageError> {
            if (const auto* create = std::get_if<storage::PackWaterfallRequest>(&request)) {
                auto made = storage::create_pack_waterfall(handle, table_id, *create);
                if (!made) return std::unexpected(std::move(made.error()));
                return {};
            }
            const auto& edit = std::get<storage::WaterfallEditRequest>(request);
            auto before = storage::read_head_commit(handle.connection(), handle.workspace_id());
            if (!before) return std::unexpected(std::move(before.error()));
            auto applied = storage::apply_waterfall_edit(handle, table_id, edit);
            if (applied) return {};
            auto after = storage::read_head_commit(handle.connection(), handle.workspace_id());
            if (after && *after != *before) {
                // Committed; only placing the steps in the view failed.
                desktop_runtime::telemetry::append_log_line(
                    "[zevadev-enrichment] waterfall " + edit.result_field_id +
                    " saved; placing its steps failed: " + applied.error().display());
                return {};
            }
            return std::unexpected(std::move(applied.error()));
        });
    if (!saved) return std::unexpected(std::move(saved.error()));
    return {};
}

void submit_waterfall_form(EnrichmentSidebar& sidebar, ui::WeakEntity<EnrichmentSidebar> self,
                           WaterfallSaveMode mode, ui::App& app) {
    (void)mode;  // a run after the save is the run views'; this saves only
    auto* slot = std::get_if<std::unique_ptr<WaterfallForm>>(&sidebar.form);
    if (!slot || sidebar.saving) return;
    if (!validate_waterfall_form(**slot).issues.empty()) return;
    sidebar.saving = true;
    sidebar.save_error.reset();
    auto request = std::make_shared<WaterfallSaveRequest>(build_waterfall_save_request(**slot));
    sidebar.tasks.push_back(app.executors().spawn(
        [request, store = sidebar.store, table = sidebar.table_id] {
            return save_waterfall_in_store(*request, store, table);
        },
        [self, app = &app, table = sidebar.table_id](std::expected<void, std::string> outcome) {
            ui::WeakEntity<Shell> shell;
            const bool saved = outcome.has_value();
            (void)self.update([&](EnrichmentSidebar& s, ui::EntityContext& cx) {
                s.saving = false;
                if (!saved) s.save_error = std::move(outcome.error());
                shell = s.shell;
                cx.notify();
            });
            if (!saved) return;
            (void)shell.update([&](Shell& sh, ui::EntityContext& cx) {
                close_enrichment_sidebar(sh);
                if (const std::string* active = active_table_id(sh); active && *active == table)
                    reload_active_table(sh, *app);
                cx.notify();
            });
        }));
}

}  // namespace zevadev::app
