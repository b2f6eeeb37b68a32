/*
 * Opens the enrichment sidebar, loads what its form needs in a background job and places the form
 * the result calls for. Opening creates the sidebar entity and starts run_sidebar_load, which
 * works on copied values; its result returns through a weak handle to apply_sidebar_load. That
 * step picks a method, HTTP request or waterfall form, or leaves none, and only then are the
 * form's inputs watched and the saved HTTP requests fetched. Later key reloads take the same path
 * of job, weak handle and update, and check which form is present when they arrive.
 */
#include "shell/table/enrichment/sidebar.hpp"

#include <algorithm>
#include <utility>

#include "shell/shell.hpp"
#include "shell/table/columns/field_change.hpp"
#include "shell/table/enrichment/condition.hpp"
#include "shell/table/enrichment/input_options.hpp"
#include "shell/table/enrichment/key_entry_block.hpp"
#include "shell/table/enrichment/method_form/method_body.hpp"
#include "shell/ui/shell_widgets.hpp"
#include "shell/update_shell.hpp"
#include "zevadev/desktop_runtime/services/store_custom_http_services.hpp"
#include "zevadev/storage/credentials/provider_credentials.hpp"
#include "zevadev/storage/reads/query_store.hpp"
#include "zevadev/storage/reads/record_paging.hpp"
#include "zevadev/storage/tables/sync_queue.hpp"
#include "zevadev/storage/tables/tables.hpp"
#include "zevadev/storage/tables/waterfall_queries.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/style.hpp"
#include "zevadev/ui/text_input.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {

using ui::Element;
using ui::px;

// Consulted twice, and both uses have to agree: the load skips listing keys for these providers,
// and placing the form does not open the key entry for them.
bool takes_no_key(std::string_view provider_id) {
    return provider_id == "custom_http" || provider_id == "waterfall" ||
           provider_id == kProductProviderKey;
}

std::string_view sidebar_form_kind(const SidebarForm& form) noexcept {
    // The cases are positions in the form variant, so reordering its alternatives changes which
    // word is returned.
    switch (form.index()) {
        case 1: return "Method";
        case 2: return "HTTP request";
        case 3: return "Waterfall";
        default: return "";
    }
}

std::expected<std::vector<SavedKey>, std::string> provider_keys_job(
    const WorkspaceStoreAccess& store, const std::string& provider_id) {
    auto listed = read_through_access(store, [&](const storage::StoreHandle& handle) {
        return storage::credentials::list_provider_credentials(handle, provider_id);
    });
    if (!listed) return std::unexpected(std::move(listed.error()));
    std::vector<SavedKey> keys;
    keys.reserve(listed->size());
    for (auto& k : *listed) keys.push_back({std::move(k.id), std::move(k.name), k.is_default});
    return keys;
}

// Collects everything in one record without touching the sidebar. The first failing read ends the
// load with its message and drops what was gathered; only the key listing may fail without that.
SidebarLoad run_sidebar_load(const WorkspaceStoreAccess& store, const SidebarLoadRequest& request) {
    SidebarLoadRecord record;
    auto table = read_through_access(store, [&](const storage::StoreHandle& handle) {
        return storage::load_table(handle, request.table_id);
    });
    if (!table) return std::unexpected(std::move(table.error()));
    // The result has two layers: the check above catches a failed read, this one a read that
    // succeeded but found no table.
    if (!*table) return std::unexpected(std::string("invalid table"));
    const auto& fields = (**table).fields;
    // Enrichment columns are not offered as field choices. The JSON trees further down are
    // gathered from all fields, enrichment columns included.
    for (const auto& f : fields)
        if (f.field_type.kind() != model::FieldType::Kind::Enrichment)
            record.field_choices.push_back({f.id, f.label});
    auto sources = read_through_access(
        store, [&](const storage::StoreHandle& handle)
                   -> std::expected<desktop_runtime::JsonSourceMap, model::StorageError> {
            storage::QueryStore reads(handle);
            // The sample records are read once and serve the trees of all fields. A field whose
            // tree is empty gets no entry in the map.
            auto samples = storage::sample_json_records(reads, request.table_id, fields);
            if (!samples) return std::unexpected(std::move(samples.error()));
            desktop_runtime::JsonSourceMap map;
            for (const auto& f : fields)
                if (auto tree = desktop_runtime::json_source_tree(f, *samples); !tree.empty())
                    map.emplace(f.id, std::move(tree));
            return map;
        });
    if (!sources) return std::unexpected(std::move(sources.error()));
    record.json_sources =
        std::make_shared<const desktop_runtime::JsonSourceMap>(std::move(*sources));

    std::optional<std::string> provider = request.chosen_provider;
    // Three cases follow: a new waterfall, an existing column opened as a waterfall, and an
    // existing column edited in its own form. A new column for another provider matches none of
    // them and goes on with the choices, trees and keys alone.
    if (!request.field_id && provider == "waterfall") {
        auto model = build_waterfall_model(store, request.table_id, std::nullopt,
                                           request.managed_providers);
        if (!model) return std::unexpected(std::move(model.error()));
        record.waterfall = std::move(*model);
    } else if (request.field_id && request.edit_as_waterfall) {
        auto model = build_waterfall_model(store, request.table_id, request.field_id,
                                           request.managed_providers);
        if (!model) return std::unexpected(std::move(model.error()));
        record.waterfall = std::move(*model);
    } else if (request.field_id) {
        const model::Field* found = nullptr;
        for (const auto& f : fields)
            if (f.id == *request.field_id) found = &f;
        // The column may have disappeared since the sidebar was asked for, so a missing id is an
        // error of the load and not a precondition.
        if (!found) return std::unexpected(std::string("invalid field"));
        if (found->field_type.kind() != model::FieldType::Kind::Enrichment)
            return std::unexpected(std::string("invalid field type"));
        record.existing_column.emplace(found->label, found->field_type.enrichment_config());
        if (auto note = storage::waterfall_step_note(fields, *request.field_id))
            record.step_note = std::string(*note);
        // A provider chosen in the request takes precedence; otherwise the column's own provider
        // decides whose keys are listed below.
        if (!provider) provider = record.existing_column->second.provider_id;
    }
    if (provider && !takes_no_key(*provider)) {
        // A failed listing is not reported: the form starts without keys.
        if (auto keys = provider_keys_job(store, *provider)) {
            record.saved_keys = std::move(*keys);
            order_saved_keys(record.saved_keys);
        }
    }
    auto linked = read_through_access(store, [](const storage::StoreHandle& handle) {
        return storage::workspace_syncs(handle.connection());
    });
    if (!linked) return std::unexpected(std::move(linked.error()));
    record.cloud_linked = *linked;
    return record;
}

// Takes the model by value and moves its parts into the form. The order matters: the labels, the
// shown condition and the enabled flag are derived from the model before input_choices and
// run_condition are moved out of it.
std::unique_ptr<WaterfallForm> build_waterfall_form(WaterfallModel model,
                                                    std::optional<std::string> field_id,
                                                    const ManagedPrices& prices) {
    auto form = std::make_unique<WaterfallForm>();
    ui::TextInput::Options name;
    name.id = "waterfall-name";
    name.placeholder = "Email Finder waterfall";
    ui::TextInput::Options condition;
    condition.id = "waterfall-condition";
    condition.placeholder = "{Email} != \"\"";
    form->name = ui::make_entity<ui::TextInput>(name);
    form->condition = ui::make_entity<ui::TextInput>(condition);
    std::vector<std::pair<std::string, std::string>> labels;
    for (const auto& c : model.input_choices) labels.emplace_back(c.id, c.label);
    // The input gets the condition rewritten with the id and label pairs, while loaded_condition
    // later receives the stored text as it is. Without a condition the input starts empty and the
    // switch is off.
    const std::string shown =
        model.run_condition ? rewrite_condition_field_refs(*model.run_condition, labels) : "";
    form->name.update([&](ui::TextInput& t, ui::EntityContext& cx) {
        t.set_text(model.name, true, cx);
    });
    form->condition.update([&](ui::TextInput& t, ui::EntityContext& cx) {
        t.set_text(shown, true, cx);
    });
    form->condition_enabled = model.run_condition.has_value();
    form->field_id = std::move(field_id);
    // One loop fills both lists; the address comparison below tells which of the two form lists
    // belongs to the current rows.
    for (auto* rows : {&model.steps, &model.recommended_steps}) {
        auto& into = rows == &model.steps ? form->steps : form->recommended_steps;
        for (auto& row : *rows) {
            // The credential is copied and the price looked up before the row is moved, since both
            // need the row's contents. The copy stays beside the row as the credential that was
            // loaded.
            CredentialChoice loaded = row.credential;
            auto price = managed_price(prices, row.provider_id, row.method_id);
            into.push_back({std::move(row), std::move(loaded), price});
        }
    }
    form->input_choices = std::move(model.input_choices);
    form->input_mapping = std::move(model.input_mapping);
    form->loaded_mapping = std::move(model.loaded_mapping);
    form->pack_inputs = std::move(model.pack_inputs);
    form->loaded_condition = std::move(model.run_condition);
    // Only an existing column has a loaded name; for a new waterfall it stays unset although the
    // name input is already filled.
    if (form->field_id) form->loaded_name = model.name;
    form->valid_only = form->loaded_valid_only = model.valid_only;
    form->capability = model.capability;
    return form;
}

namespace {

// The form the load stands for; the key entry opens for a method that has no key yet.
void place_sidebar_form(EnrichmentSidebar& sidebar, SidebarLoad load) {
    // The form is cleared first, so that a failed load, or a waterfall pick without a model,
    // leaves the sidebar with no form instead of the previous one.
    sidebar.form = std::monostate{};
    if (!load) {
        sidebar.load_error = std::move(load.error());
        return;
    }
    sidebar.load_error.reset();
    sidebar.step_note = std::move(load->step_note);
    sidebar.cloud_linked = load->cloud_linked;
    sidebar.json_sources = std::move(load->json_sources);
    // A waterfall model decides the form before the pick is looked at, because an existing column
    // can be opened as a waterfall without any pick.
    if (load->waterfall) {
        sidebar.form = build_waterfall_form(std::move(*load->waterfall), sidebar.field_id,
                                            sidebar.managed_prices);
        return;
    }
    const auto* pick = sidebar.pick ? &*sidebar.pick : nullptr;
    if (pick && pick->provider_id == "waterfall") return;  // no model: no form
    // A stored HTTP request column is edited in its own form, keeping its stored method.
    if (load->existing_column && load->existing_column->second.custom_http) {
        sidebar.form = std::make_unique<HttpForm>(build_http_form_for_column(
            std::move(load->field_choices), load->existing_column->first,
            load->existing_column->second));
        return;
    }
    // Checked after the stored column above, so a saved request is never replaced by a form that
    // is built from the field choices alone.
    if (pick && pick->provider_id == "custom_http") {
        sidebar.form = std::make_unique<HttpForm>(build_http_form(std::move(load->field_choices)));
        return;
    }
    // Each branch that builds a form moves the field choices out of the load. That works because
    // every earlier branch returns, so only one of them runs.
    auto form = std::make_unique<MethodForm>(build_method_form(sidebar.pick, load->existing_column,
                                                               std::move(load->saved_keys),
                                                               std::move(load->field_choices)));
    // The JSON fields' paths feed the source submenus and the prompt mentions.
    if (sidebar.json_sources) form->json_paths = *sidebar.json_sources;
    // Without a list of managed providers the method counts as not available that way, and a
    // missing key then matters below.
    form->managed_available =
        sidebar.managed_providers &&
        std::find(sidebar.managed_providers->begin(), sidebar.managed_providers->end(),
                  form->provider_id) != sidebar.managed_providers->end();
    // All three must hold: a provider without saved keys that is in the managed list opens without
    // the key entry.
    const bool needs_key =
        !form->has_saved_keys && !form->managed_available && !takes_no_key(form->provider_id);
    // The provider id is copied out because the form pointer is empty after the move. The key
    // entry opens last, when the sidebar already holds its form.
    const std::string provider = form->provider_id;
    sidebar.form = std::move(form);
    if (needs_key) open_key_entry(sidebar, provider);
}

}  // namespace

void apply_sidebar_load(EnrichmentSidebar& sidebar, SidebarLoad load) {
    // The form has to be in place first: the three calls after it get only the sidebar and work on
    // what it now holds. They also run after a failed load, when there is no form.
    place_sidebar_form(sidebar, std::move(load));
    watch_condition_input(sidebar);
    refresh_condition_check(sidebar);
    refresh_input_options(sidebar);
}

std::optional<Element> step_note_line(const EnrichmentSidebar& sidebar, const ui::Theme& theme) {
    if (!sidebar.step_note) return std::nullopt;
    return Element::text(*sidebar.step_note)
        .id("enrichment-step-note")
        .text_size(px(12))
        .text_color(theme.color("muted_text"));
}

// Gives one of three results: nothing for a workspace that is not local, a message when a read
// failed, or the lists. Callers tell them apart by the variant's alternative.
SavedHttpLoad read_saved_http_requests(const WorkspaceStoreAccess& store) {
    const auto* local = std::get_if<LocalStoreAccess>(&store);
    if (!local) return std::monostate{};
    auto services = desktop_runtime::make_store_custom_http_services();
    auto workspace = local->workspace;
    auto requests = desktop_runtime::list_saved_requests_command(workspace, *local->access, *services);
    if (!requests) return requests.error().display();
    SavedHttpLists lists;
    lists.requests = std::move(*requests);
    auto keys = desktop_runtime::custom_http_command(workspace, *local->access, *services);
    // Being forbidden to list the keys is tolerated: the requests are returned with an empty key
    // list. Any other failure here gives up the requests already read and returns its message.
    if (keys) {
        lists.keys = std::move(*keys);
    } else if (!(keys.error().is_user() &&
                 keys.error().user() == desktop_runtime::user_errors::kForbidden)) {
        return keys.error().display();
    }
    return lists;
}

void apply_saved_http_requests(EnrichmentSidebar& sidebar, SavedHttpLoad load) {
    // The form may have changed while the read was running; without an HTTP form the result is
    // dropped.
    auto* slot = std::get_if<std::unique_ptr<HttpForm>>(&sidebar.form);
    if (!slot) return;
    // The empty result matches neither branch, so for a workspace that is not local the lists are
    // not marked as loaded and no message appears.
    if (auto* failure = std::get_if<std::string>(&load)) {
        sidebar.http_message = std::move(*failure);
    } else if (auto* lists = std::get_if<SavedHttpLists>(&load)) {
        (*slot)->saved_requests = std::move(lists->requests);
        (*slot)->saved_keys = std::move(lists->keys);
        (*slot)->saved_lists_loaded = true;
    }
}

void load_saved_http_requests(ui::WeakEntity<EnrichmentSidebar> self, EnrichmentSidebar& sidebar,
                              ui::App& app) {
    // A message from an earlier attempt is cleared at the start, so it does not stand beside the
    // result of this one.
    sidebar.http_message.reset();
    // The job gets its own copy of the store access and the completion a weak handle, so neither
    // refers to the sidebar directly while the read runs.
    sidebar.tasks.push_back(app.executors().spawn(
        [store = sidebar.store] { return read_saved_http_requests(store); },
        [self](SavedHttpLoad load) {
            (void)self.update([&](EnrichmentSidebar& s, ui::EntityContext& cx) {
                apply_saved_http_requests(s, std::move(load));
                cx.notify();
            });
        }));
}

void apply_step_keys(WaterfallForm& form, const std::string& provider_id,
                     std::vector<SavedKey> keys) {
    // The list is ordered before it is handed out, since the first entry is the one that a step
    // without a key takes below.
    order_saved_keys(keys);
    for (auto* list : {&form.steps, &form.recommended_steps}) {
        for (auto& step : *list) {
            if (step.row.provider_id != provider_id) continue;
            // Copied rather than moved, because several steps in either list can belong to the
            // same provider. With a new key k1, a step on the default choice switches to k1, while
            // a step with another choice keeps it and only sees the longer list.
            step.row.saved_keys = keys;
            // A step without a key takes the new default, as a new step would.
            if (step.row.credential.kind == CredentialChoice::Kind::DefaultKey && !keys.empty())
                step.row.credential = {CredentialChoice::Kind::SavedKey, keys.front().id};
        }
    }
}

void apply_provider_keys(EnrichmentSidebar& sidebar,
                         std::expected<std::vector<SavedKey>, std::string> listing) {
    auto* slot = std::get_if<std::unique_ptr<MethodForm>>(&sidebar.form);
    // A failed listing, or a form that is no longer a method form, leaves the keys as they are.
    if (!slot || !listing) return;
    MethodForm& form = **slot;
    order_saved_keys(*listing);
    // Tested before the list is moved into the form. The flag is only raised here; an empty
    // listing leaves it unchanged.
    if (!listing->empty()) form.has_saved_keys = true;
    form.saved_keys = std::move(*listing);
    // Loads started for the old key list no longer count; a first key may make options loadable.
    refresh_input_options(sidebar);
}

void reload_provider_keys(ui::WeakEntity<EnrichmentSidebar> self, EnrichmentSidebar& sidebar,
                          const std::string& provider_id, ui::App& app) {
    // The provider id is captured by value in both functions, since the caller's string need not
    // live until the job ends.
    sidebar.tasks.push_back(app.executors().spawn(
        [store = sidebar.store, provider_id] { return provider_keys_job(store, provider_id); },
        [self, provider_id](std::expected<std::vector<SavedKey>, std::string> listing) {
            (void)self.update([&](EnrichmentSidebar& s, ui::EntityContext& cx) {
                // The kind of form is tested on arrival and not at the start of the job. A
                // waterfall spreads the keys over its matching steps; the other case goes to a
                // function that itself ignores a failed listing and any form but a method form.
                if (auto* waterfall = std::get_if<std::unique_ptr<WaterfallForm>>(&s.form)) {
                    if (listing) apply_step_keys(**waterfall, provider_id, std::move(*listing));
                } else {
                    apply_provider_keys(s, std::move(listing));
                }
                cx.notify();
            });
        }));
}

void open_enrichment_sidebar(Shell& shell, SidebarTarget target, ui::App& app) {
    // Without an active table or an accessible store nothing happens; both checks come before the
    // first change to the shell, so an open panel or sidebar stays untouched then.
    const std::string* table_id = active_table_id(shell);
    if (!table_id) return;
    auto access = shell_store_access(shell);
    if (std::holds_alternative<std::monostate>(access)) return;
    shell.history_panel_open = false;

    EnrichmentSidebar sidebar;
    sidebar.store = access;
    sidebar.key_store = access;
    sidebar.key_entry = make_key_entry_state();
    sidebar.table_fields = table_field_icons(shell);
    sidebar.table_id = *table_id;
    // A catalog pick stands for a new column, so the sidebar gets no field id even if the target
    // carries one. The request below follows the same rule, and the two must agree.
    if (target.kind != SidebarTarget::Kind::CatalogPick) sidebar.field_id = target.field_id;
    sidebar.pick = target.pick;
    sidebar.insert_at = target.insert_at;
    sidebar.shell = shell.self;
    sidebar.app = &app;
    sidebar.managed_providers = shell.managed_providers;
    sidebar.input_options = shell.cloud_input_options;
    sidebar.managed_prices = shell.managed_prices;
    auto entity = ui::make_entity<EnrichmentSidebar>(std::move(sidebar));
    auto weak = entity.downgrade();
    // The weak handle to itself can be stored only once the entity exists, hence this separate
    // update after construction.
    entity.update([&](EnrichmentSidebar& s, ui::EntityContext&) { s.self = weak; });

    // The request holds copies of what the job reads, so the job does not depend on the shell or
    // the sidebar while it runs.
    SidebarLoadRequest request;
    request.table_id = *table_id;
    if (target.kind != SidebarTarget::Kind::CatalogPick) request.field_id = target.field_id;
    if (target.pick) request.chosen_provider = target.pick->provider_id;
    request.edit_as_waterfall = target.kind == SidebarTarget::Kind::EditWaterfall;
    request.managed_providers = shell.managed_providers;

    entity.update([&](EnrichmentSidebar& s, ui::EntityContext&) {
        // Enter in either input submits the key entry.
        for (const auto* input : {&s.key_entry.name_input, &s.key_entry.key_input})
            s.subscriptions.push_back(subscribe_key_input(weak, *input, app));
        // The task is kept in the sidebar, and its completion reaches the sidebar only through the
        // weak handle, so a running load does not keep a closed sidebar alive.
        s.tasks.push_back(app.executors().spawn(
            [store = access, request] { return run_sidebar_load(store, request); },
            [weak, app = &app](SidebarLoad load) {
                (void)weak.update([&](EnrichmentSidebar& sb, ui::EntityContext& cx) {
                    // Has to run before the watchers below, which attach to the inputs of the form
                    // it creates. It may also open the key entry, which the check on the provider
                    // further down relies on.
                    apply_sidebar_load(sb, std::move(load));
                    watch_method_form_inputs(sb, weak);
                    watch_http_form_inputs(sb, weak);
                    // A first key: the entry opened by the load gets the provider's parts.
                    if (sb.key_entry.provider)
                        begin_key_entry(sb, weak, *sb.key_entry.provider, true, nullptr, *app);
                    // Started only now because the saved lists are dropped on arrival when there
                    // is no HTTP form to take them.
                    if (std::holds_alternative<std::unique_ptr<HttpForm>>(sb.form))
                        load_saved_http_requests(weak, sb, *app);
                    cx.notify();
                });
            }));
    });
    shell.formula_editor.reset();
    // Takes the place of a sidebar that was open before. This comes after the load has been
    // started, and the entity moved here is the one the weak handles refer to.
    shell.enrichment_sidebar = std::move(entity);
}

void open_sidebar_after_pick(Shell& shell, EnrichmentPick pick,
                             std::optional<InsertPosition> insert_at, const std::string& table_id,
                             ui::App& app) {
    // The pick was made for a particular table; if another one, or none, is active by now, the
    // pick is dropped instead of opening a sidebar on the wrong table.
    const std::string* active = active_table_id(shell);
    if (!active || *active != table_id) return;
    SidebarTarget target;
    target.kind = SidebarTarget::Kind::CatalogPick;
    target.pick = std::move(pick);
    target.insert_at = std::move(insert_at);
    open_enrichment_sidebar(shell, std::move(target), app);
}

void close_enrichment_sidebar(Shell& shell) { shell.enrichment_sidebar.reset(); }

std::optional<Element> render_enrichment_sidebar_slot(Shell& shell) {
    // On another surface, or with another table active, the sidebar is only hidden: the entity
    // stays in the shell, and its form shows up again unchanged when its own table returns.
    if (!shell.enrichment_sidebar || shell.active_surface != kTableSurface) return std::nullopt;
    const std::string* active = active_table_id(shell);
    const std::string table =
        shell.enrichment_sidebar->read([](const EnrichmentSidebar& s) { return s.table_id; });
    if (!active || *active != table) return std::nullopt;
    return Element::view(*shell.enrichment_sidebar);
}

}  // namespace zevadev::app
