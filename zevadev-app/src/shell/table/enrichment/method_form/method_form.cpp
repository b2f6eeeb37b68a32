/*
 * Turns a catalog method, plus the stored configuration when a column is being edited, into the
 * form state that the sidebar renders and edits. build_method_form works in a fixed order:
 * provider and method ids first, because fill_method_inputs looks the method up by them, then the
 * text inputs, then the stored bindings, some of which move into those inputs. The saved keys come
 * last. The remaining functions order keys for the pickers and map table fields to their icons.
 */
#include "shell/table/enrichment/method_form/method_form.hpp"

#include <algorithm>
#include <utility>

#include "shell/shell.hpp"
#include "shell/table/enrichment/condition.hpp"
#include "shell/table/enrichment/method_form/prompt_fields.hpp"
#include "shell/table/grid_columns.hpp"
#include "shell/table/grid_view.hpp"
#include "zevadev/connector_kit/integration/catalog.hpp"
#include "zevadev/storage/catalog_view.hpp"

namespace zevadev::app {

namespace kit = connector_kit;

ui::Entity<ui::TextInput> make_form_input(std::string id, std::string placeholder) {
    ui::TextInput::Options options;
    options.id = std::move(id);
    options.placeholder = std::move(placeholder);
    return ui::make_entity<ui::TextInput>(options);
}

namespace {

// Key and type must both match, because build_method_form looks for the stored value under the
// literal name "schema".
bool has_schema_input(const kit::CatalogMethod& method) {
    return std::any_of(method.inputs.begin(), method.inputs.end(), [](const kit::CatalogInput& i) {
        return i.key == "schema" &&
               i.type_code == static_cast<std::uint8_t>(storage::CatalogInputType::output_schema);
    });
}

}  // namespace

// The ids must be set beforehand. Input names are appended without clearing the lists, so a second
// call on the same form would list them twice.
void fill_method_inputs(MethodForm& form) {
    const kit::CatalogMethod* method = kit::catalog_find_method(form.provider_id, form.method_id);
    // An unknown method leaves the input lists empty. A known method of another kind is marked
    // unavailable too, but its inputs are still filled in below.
    form.method_available = method != nullptr && (method->kind == kit::MethodKind::row_enrich ||
                                                  method->kind == kit::MethodKind::row_action);
    if (!method) return;
    // The name is listed before the schema check, so a schema input still counts as required or
    // further although it gets no text input.
    for (const auto& input : method->inputs) {
        (input.required ? form.required_inputs : form.further_inputs).push_back(input.key);
        // The output fields editor stands in for the schema's input.
        if (input.type_code == static_cast<std::uint8_t>(storage::CatalogInputType::output_schema))
            continue;
        if (form.text_inputs.contains(input.key)) continue;
        ui::TextInput::Options options;
        options.id = "enrichment-typed-input-" + input.key;
        options.placeholder = "Type a value…";
        if (input.type_code == static_cast<std::uint8_t>(storage::CatalogInputType::template_)) {
            options.multiline = true;
            options.min_rows = 3;
            options.max_rows = 8;
            form.typed_inputs.insert(input.key);  // a prompt is always typed
        }
        // Bound inputs get a text input as well, so there is one ready when the user changes from
        // a field to a typed value.
        form.text_inputs.emplace(input.key, ui::make_entity<ui::TextInput>(options));
    }
    form.alternative_input_sets = method->one_of;
}

// A null map and an unknown id give the same empty string, so callers have one case to handle.
std::string field_icon(const FieldIcons* icons, const std::string& field_id) {
    if (!icons) return {};
    auto it = icons->find(field_id);
    return it == icons->end() ? std::string() : it->second;
}

std::shared_ptr<const FieldIcons> table_field_icons(const Shell& shell) {
    auto icons = std::make_shared<FieldIcons>();
    if (shell.grid)
        shell.grid->read([&](const GridView& g) {
            // The map holds its own strings, so it stays usable after the grid is gone.
            for (const auto& f : g.fields())
                icons->emplace(f.id, std::string(field_type_icon(f.label, f.field_type)));
        });
    return icons;
}

void order_saved_keys(std::vector<SavedKey>& keys) {
    // Two keys with the same flag compare as equal, which leaves their order to the stable sort:
    // A, B (default), C becomes B, A, C.
    std::stable_sort(keys.begin(), keys.end(), [](const SavedKey& a, const SavedKey& b) {
        return a.is_default && !b.is_default;
    });
}

std::vector<CredentialChoiceEntry> provider_credential_choices(bool managed_offered,
                                                               const std::vector<SavedKey>& keys) {
    // Pointers are sorted instead of the keys, so the caller's list keeps its order and no key is
    // copied. The list may come in sorted or not; the result is the same.
    std::vector<const SavedKey*> ordered;
    ordered.reserve(keys.size());
    for (const auto& k : keys) ordered.push_back(&k);
    std::stable_sort(ordered.begin(), ordered.end(), [](const SavedKey* a, const SavedKey* b) {
        return a->is_default && !b->is_default;
    });
    std::vector<CredentialChoiceEntry> out;
    for (const SavedKey* k : ordered) out.push_back({k->id, k->name});
    // The managed entry is last and has no `key_id`, so a caller that passes true must check for
    // an id before reading it.
    if (managed_offered) out.push_back({std::nullopt, kManagedKeyLabel});
    return out;
}

// `existing` pairs the column's label with its configuration. Both arguments may be given: the
// stored configuration then decides provider and method, while the pick supplies title, provider
// label, icon and suggestion.
MethodForm build_method_form(
    const std::optional<EnrichmentPick>& pick,
    const std::optional<std::pair<std::string, model::EnrichmentConfig>>& existing,
    std::vector<SavedKey> saved_keys, std::vector<FieldChoice> field_choices) {
    MethodForm form;
    form.field_choices = std::move(field_choices);
    if (existing) {
        const auto& config = existing->second;
        form.provider_id = config.provider_id;
        form.method_id = config.method_id;
        form.column_label = existing->first;
        form.title = existing->first;
        // A managed source wins even if a credential id is stored beside it. With neither, the
        // choice stays at the provider's default key.
        if (config.credential_source == model::CredentialSource::Managed)
            form.credential = {CredentialChoice::Kind::Managed, {}};
        else if (config.credential_id)
            form.credential = {CredentialChoice::Kind::SavedKey, *config.credential_id};
    }
    if (pick) {
        // A provider id is already present only when it came from the stored configuration, which
        // a pick must not replace.
        if (form.provider_id.empty()) {
            form.provider_id = pick->provider_id;
            form.method_id = pick->method_id;
        }
        form.title = pick->title;
        form.provider_label = pick->provider_label;
        form.icon_key = pick->icon_key;
        form.suggested_label = pick->title;
    }
    // Has to follow the ids above and precede the bindings below, which look for their text input
    // by name.
    fill_method_inputs(form);
    std::string output_path, first_n, condition;
    if (existing) {
        const auto& config = existing->second;
        form.loaded_config = config;
        form.bindings = config.input_map;
        // A stored prompt comes back as typed text naming fields by label.
        for (auto it = form.bindings.begin(); it != form.bindings.end();) {
            // Bindings that are not templates, or that have no text input, stay in the map. That
            // includes the schema, which is handled after the loop.
            const auto* t = it->second.if_template();
            auto input = form.text_inputs.find(it->first);
            if (!t || input == form.text_inputs.end()) {
                ++it;
                continue;
            }
            // Worked out before the erase below, because `t` points into the entry that goes away.
            const std::string shown =
                prompt_template_for_display(t->template_text, form.field_choices);
            input->second.update(
                [&](ui::TextInput& ti, ui::EntityContext& cx) { ti.set_text(shown, true, cx); });
            // Marking the input as typed and dropping its binding go together, so a prompt has one
            // source for its value.
            form.typed_inputs.insert(it->first);
            it = form.bindings.erase(it);
        }
        if (const kit::CatalogMethod* method =
                kit::catalog_find_method(form.provider_id, form.method_id);
            method && has_schema_input(*method)) {
            auto stored = form.bindings.find("schema");
            // The editor receives a pointer into the map, or null when no schema is stored, so the
            // entry may be erased only after this call.
            create_schema_editor(form, stored == form.bindings.end() ? nullptr : &stored->second);
            form.bindings.erase("schema");
        }
        output_path = config.output_path;
        // A stored 0 means no limit and leaves the input empty, which shows its "All rows"
        // placeholder; 250 is shown as "250".
        if (config.scope.first_n.n > 0) first_n = std::to_string(config.scope.first_n.n);
        if (config.run_condition) {
            // The input shows labels where the stored condition names field ids.
            std::vector<std::pair<std::string, std::string>> names;
            for (const auto& f : form.field_choices) names.emplace_back(f.id, f.label);
            condition = rewrite_condition_field_refs(config.run_condition->expression, names);
            form.condition_enabled = true;
        }
    } else if (const auto* method = kit::catalog_find_method(form.provider_id, form.method_id)) {
        if (has_schema_input(*method)) create_schema_editor(form, nullptr);
        // A new column takes the method's result path, else the first of its output paths, else
        // "/" for a method that declares neither.
        output_path = method->result_path            ? *method->result_path
                      : method->output_paths.empty() ? std::string("/")
                                                     : method->output_paths.front();
    }
    auto set = [](const ui::Entity<ui::TextInput>& input, const std::string& text) {
        input.update([&](ui::TextInput& t, ui::EntityContext& cx) { t.set_text(text, true, cx); });
    };
    // A new column has no label yet; its input stays empty and method_form_title falls back to the
    // suggestion.
    if (form.column_label) set(form.label_input, *form.column_label);
    set(form.output_path_input, output_path);
    set(form.first_n_input, first_n);
    set(form.condition_input, condition);
    order_saved_keys(saved_keys);
    // Read before the move on the next line, after which `saved_keys` can no longer be relied on.
    form.has_saved_keys = !saved_keys.empty();
    form.saved_keys = std::move(saved_keys);
    return form;
}

}  // namespace zevadev::app
