/*
 * Turns the text of a form's condition input into a preview of what a run would do to sample rows.
 * On the UI thread, refresh_condition_check copies what the check needs out of the sidebar and its
 * form, and hands debounced_check a job and an apply step. The job goes through `checked`, which
 * reads the store and folds a store error, a diagnostic or a counted result into one
 * ConditionPreview. The apply step puts that preview into the form if it is still the one the
 * check began with. The form's condition_check_task holds first the wait, then the job, so
 * assigning to it replaces whatever is pending.
 */
#include "shell/table/enrichment/condition.hpp"

#include <memory>
#include <optional>
#include <variant>

#include "shell/table/columns/field_change.hpp"
#include "shell/table/enrichment/braced_refs.hpp"
#include "shell/table/enrichment/column_save.hpp"
#include "shell/table/enrichment/sidebar.hpp"
#include "zevadev/desktop_runtime/services/store_run_condition_services.hpp"
#include "zevadev/storage/reads/query_store.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/text_input.hpp"

namespace zevadev::app {

namespace rt = desktop_runtime;

std::string rewrite_condition_field_refs(std::string_view text,
                                         const std::vector<std::pair<std::string, std::string>>& pairs) {
    // Pairs are searched in order, so the caller's order decides between equal names. With ("f1",
    // "f1") and ("City", "f2"), "{City} = {f1}" becomes "{f2} = {f1}".
    return rewrite_braced_refs(text, [&](std::string_view name) -> std::optional<std::string> {
        for (const auto& p : pairs)
            if (p.first == name) return p.second;
        return std::nullopt;
    });
}

namespace {

ConditionPreview failed(std::string message) {
    ConditionPreview out;
    out.state = ConditionPreview::Failed{std::move(message), std::nullopt};
    return out;
}

// A preview whose condition could not be evaluated at all says why; otherwise the sample rows
// with what the run would do to each, and the counts.
ConditionPreview preview_of(rt::RunConditionPreview preview) {
    if (preview.preview.diagnostic) return failed(std::move(preview.preview.diagnostic->message));
    ConditionPreview::Counted counted;
    // Labels and outcomes end up in two parallel vectors matched by position, so neither may be
    // filtered or reordered alone.
    for (auto& row : preview.preview.rows) counted.row_labels.push_back(std::move(row.label));
    counted.outcomes = std::move(preview.row_outcomes);
    counted.counts = preview.summary;
    ConditionPreview out;
    out.state = std::move(counted);
    return out;
}

// `check` gets the reader and the services by reference, and both end with the callback, so its
// result must own its data. It must return an expected holding a RunConditionPreview.
template <class Check>
ConditionPreview checked(const WorkspaceStoreAccess& store, Check check) {
    auto result = read_through_access(store, [&](const storage::StoreHandle& handle) {
        storage::QueryStore reads(handle);
        auto services = rt::make_store_run_condition_services();
        return check(reads, *services);
    });
    if (!result) return failed(std::move(result.error()));
    return preview_of(std::move(*result));
}

std::string text_of(const ui::Entity<ui::TextInput>& input) {
    return input.read([](const ui::TextInput& t) { return t.text(); });
}

// Empty text counts as blank too, since the search finds no character and gives npos.
bool blank(const std::string& text) {
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// Runs `job` in the background after the delay and hands its outcome to `apply` inside an update
// of the sidebar; the returned task (the wait, then the job) is the form's check slot.
template <class Job, class Apply>
ui::Task debounced_check(EnrichmentSidebar& sidebar, Job job, Apply apply) {
    ui::App* app = sidebar.app;
    auto self = sidebar.self;
    return app->executors().foreground().after(
        kConditionCheckDelay, [app, self, job = std::move(job), apply = std::move(apply)] {
            // The wait is over: the slot takes the background check in its place, so replacing
            // the form or the task still cancels it.
            (void)self.update([&](EnrichmentSidebar& s, ui::EntityContext&) {
                // The slot is looked up again after the wait instead of being captured before it,
                // because the sidebar may hold another form by now and a pointer into the old one
                // would dangle.
                ui::Task* slot = nullptr;
                if (auto* m = std::get_if<std::unique_ptr<MethodForm>>(&s.form))
                    slot = &(*m)->condition_check_task;
                else if (auto* w = std::get_if<std::unique_ptr<WaterfallForm>>(&s.form))
                    slot = &(*w)->condition_check_task;
                // A form of another kind has no slot, so the job is never started.
                if (!slot) return;
                *slot = app->executors().spawn(job, [self, apply](ConditionPreview preview) {
                    (void)self.update([&](EnrichmentSidebar& s2, ui::EntityContext& cx) {
                        // `apply` returns false when it stored nothing, which saves a needless
                        // redraw.
                        if (apply(s2, std::move(preview))) cx.notify();
                    });
                });
            });
        });
}

}  // namespace

ConditionPreview run_condition_check(const WorkspaceStoreAccess& store, const std::string& table_id,
                                     const model::EnrichmentConfig& config) {
    return checked(store, [&](storage::QueryStore& reads, rt::RunConditionServices& services) {
        return rt::preview_run_condition(reads, services, table_id, std::nullopt, config,
                                         kConditionPreviewRows);
    });
}

ConditionPreview run_waterfall_condition_check(const WorkspaceStoreAccess& store,
                                               const std::string& table_id,
                                               const std::string& field_id,
                                               const std::string& condition) {
    // The lambda names its return type because its two returns differ: an unexpected error and the
    // preview's own expected. A failure to build the configuration ends the check before a preview
    // is tried.
    return checked(store,
                   [&](storage::QueryStore& reads, rt::RunConditionServices& services)
                       -> std::expected<rt::RunConditionPreview, model::StorageError> {
                       auto config = rt::enrichment_config_with_run_condition(
                           reads, services, table_id, field_id, condition);
                       if (!config) return std::unexpected(std::move(config.error()));
                       return rt::preview_run_condition(reads, services, table_id, std::nullopt,
                                                        *config, kConditionPreviewRows);
                   });
}

// The two branches follow the same steps for the two form kinds that have a condition, so a change
// to one usually belongs in the other as well.
void refresh_condition_check(EnrichmentSidebar& sidebar) {
    if (auto* slot = std::get_if<std::unique_ptr<MethodForm>>(&sidebar.form)) {
        MethodForm& form = **slot;
        const std::string text = text_of(form.condition_input);
        // Without the app there is no executor to run the wait on, so that case clears the check
        // just as blank text or a switched-off condition does.
        if (blank(text) || !form.condition_enabled || !sidebar.app) {
            // The task is dropped together with the result, otherwise a pending check could still
            // fill in a preview for text that is gone.
            form.condition_check_task = {};
            form.condition = {};
            return;
        }
        // Kept only to compare identities in the apply step; it is never dereferenced there, as
        // the form may have been destroyed.
        MethodForm* started_for = &form;
        // The assignment restarts the wait. With changes at 0, 100 and 200 ms and a delay of 250
        // ms, the first two waits are replaced and one job starts at about 450 ms. The last
        // preview is left in place until the new one arrives, so the section does not go empty
        // while the user types.
        form.condition_check_task = debounced_check(
            sidebar,
            [store = sidebar.store, table_id = sidebar.table_id,
             config = build_method_enrichment_config(form, text)] {
                // Works on copies taken when the check was started, so the background thread does
                // not touch the form or its input.
                return run_condition_check(store, table_id, config);
            },
            [started_for](EnrichmentSidebar& s, ConditionPreview preview) {
                auto* m = std::get_if<std::unique_ptr<MethodForm>>(&s.form);
                if (!m || m->get() != started_for) return false;
                (*m)->condition = std::move(preview);
                (*m)->condition_check_task = {};
                return true;
            });
        return;
    }
    if (auto* slot = std::get_if<std::unique_ptr<WaterfallForm>>(&sidebar.form)) {
        WaterfallForm& form = **slot;
        const std::string text = text_of(form.condition);
        // The waterfall check finds its configuration by field id, so a form without one gets no
        // check and shows no preview.
        if (blank(text) || !form.field_id || !form.condition_enabled || !sidebar.app) {
            form.condition_check_task = {};
            form.condition_preview = {};
            return;
        }
        WaterfallForm* started_for = &form;
        form.condition_check_task = debounced_check(
            sidebar,
            [store = sidebar.store, table_id = sidebar.table_id, field_id = *form.field_id, text] {
                // Only the text is handed over; the configuration is built from the store inside
                // the job, unlike the method form's, which is built before the wait.
                return run_waterfall_condition_check(store, table_id, field_id, text);
            },
            [started_for](EnrichmentSidebar& s, ConditionPreview preview) {
                auto* w = std::get_if<std::unique_ptr<WaterfallForm>>(&s.form);
                // Both tests are needed: the sidebar may hold another kind of form, or a different
                // waterfall form than the one checked.
                if (!w || w->get() != started_for) return false;
                (*w)->condition_preview = std::move(preview);
                (*w)->condition_check_task = {};
                return true;
            });
    }
}

// Each call adds a subscription and removes none, so call it once per form input; a second call
// would restart the check twice for every change.
void watch_condition_input(EnrichmentSidebar& sidebar) {
    const ui::Entity<ui::TextInput>* input = nullptr;
    if (auto* m = std::get_if<std::unique_ptr<MethodForm>>(&sidebar.form))
        input = &(*m)->condition_input;
    else if (auto* w = std::get_if<std::unique_ptr<WaterfallForm>>(&sidebar.form))
        input = &(*w)->condition;
    if (!input) return;
    sidebar.subscriptions.push_back(
        input->subscribe<ui::TextInputEvent>([self = sidebar.self](const ui::TextInputEvent& e) {
            if (e.kind != ui::TextInputEvent::Kind::Changed) return;
            (void)self.update([](EnrichmentSidebar& s, ui::EntityContext& cx) {
                refresh_condition_check(s);
                // The refresh may have cleared the preview at once, so the sidebar is redrawn
                // without waiting for a check.
                cx.notify();
            });
        }));
}

}  // namespace zevadev::app
