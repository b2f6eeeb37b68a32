/*
 * Builds what the waterfall editor shows from a table's fields, the provider catalog and the saved
 * keys. build_waterfall_model does the table and catalog reads, packs the catalog and keys into a
 * StepRowContext and hands over to build_waterfall_model_from. That function takes either a new
 * waterfall or the one behind a result column, and turns every method into a row through
 * build_step_row, which also picks the key. Both cases then share the ordering of offered steps,
 * the choice of input columns and the automatic matching. The first failure ends the build with
 * its text, so a caller never gets a half-filled model.
 */
#include "shell/table/enrichment/waterfall_model.hpp"

#include <algorithm>

#include "shell/table/columns/field_change.hpp"
#include "shell/table/enrichment/catalog_modal.hpp"
#include "shell/table/enrichment/sidebar.hpp"
#include "zevadev/connector_kit/integration/catalog.hpp"
#include "zevadev/connector_kit/integration/catalog_access.hpp"
#include "zevadev/storage/tables/pack_waterfalls.hpp"
#include "zevadev/storage/tables/tables.hpp"
#include "zevadev/storage/tables/waterfall_queries.hpp"

namespace zevadev::app {

namespace kit = connector_kit;

namespace {

using Kind = CredentialChoice::Kind;

const PickSourceProvider* find_provider(const StepRowContext& context, std::string_view id) {
    for (const auto& p : context.catalog)
        if (p.id == id) return &p;
    return nullptr;
}

// Takes the front key, so the list must already be in order_saved_keys order for the default key
// to win.
CredentialChoice first_key_or(const std::vector<SavedKey>& keys, CredentialChoice otherwise) {
    if (!keys.empty()) return {Kind::SavedKey, keys.front().id};
    return otherwise;
}

// Picks the key a row starts with. A stored choice is kept or drops to DefaultKey, which stands
// for no usable key; it is not swapped for another source. Without a hint, saved keys come before
// the managed key: with keys A and B and managed available the row gets A, with no keys it gets
// Managed, and with neither it gets DefaultKey.
CredentialChoice step_credential(const std::vector<SavedKey>& keys, bool managed,
                                 const std::optional<StepCredentialHint>& hint) {
    const CredentialChoice default_key{Kind::DefaultKey, {}};
    // A step stored as managed stays off the user's own keys even when the managed key is
    // unavailable here, so opening the editor does not quietly change who is billed.
    if (hint && hint->source == model::CredentialSource::Managed)
        return managed ? CredentialChoice{Kind::Managed, {}} : default_key;
    // The id is looked up only among this provider's keys. When it is gone, the remaining keys are
    // not tried, which leaves the choice to the user.
    if (hint && hint->credential_id) {
        for (const auto& k : keys)
            if (k.id == *hint->credential_id) return {Kind::SavedKey, k.id};
        return default_key;  // the key was deleted since
    }
    if (hint && hint->source == model::CredentialSource::Byok) return first_key_or(keys, default_key);
    return first_key_or(keys, managed ? CredentialChoice{Kind::Managed, {}} : default_key);
}

}  // namespace

bool StepRowContext::managed_available(std::string_view provider_id) const {
    // A missing list and an empty list both answer false for every provider.
    return managed_providers &&
           std::find(managed_providers->begin(), managed_providers->end(), provider_id) !=
               managed_providers->end();
}

std::expected<std::vector<SavedKey>, std::string> provider_saved_keys(const StepRowContext& context,
                                                                      std::string_view provider_id) {
    // An absent list and an empty one differ here: absent asks the store, while empty means there
    // are no keys and reads nothing.
    if (!context.preloaded_keys) return provider_keys_job(context.store, std::string(provider_id));
    std::vector<SavedKey> out;
    for (const auto& k : *context.preloaded_keys)
        if (k.provider_id == provider_id) out.push_back({k.id, k.name, k.is_default});
    return out;
}

std::expected<WaterfallStepRow, std::string> build_step_row(
    const StepRowContext& context, std::optional<std::string> step_field_id,
    const std::pair<std::string, std::string>& provider_method,
    const std::optional<StepCredentialHint>& hint) {
    const auto& [provider_id, method_id] = provider_method;
    auto keys = provider_saved_keys(context, provider_id);
    if (!keys) return std::unexpected(std::move(keys.error()));
    // Must run before step_credential, which treats the first key as the preferred one.
    order_saved_keys(*keys);

    WaterfallStepRow row;
    row.provider_id = provider_id;
    row.method_id = method_id;
    row.title = kit::provider_method_title(kit::provider_catalog(), provider_id, method_id);
    // The product icon stays unless the catalog has both the provider and this method. A known
    // provider with an unlisted method still gets its label, but not its icon.
    row.icon_key = std::string(kProductProviderKey);
    row.provider_label = provider_id;
    if (const PickSourceProvider* provider = find_provider(context, provider_id)) {
        row.provider_label = provider->label;
        for (const auto& m : provider->methods) {
            if (m.id != method_id) continue;
            row.icon_key = m.icon_key.value_or(provider->icon_key);
            break;
        }
    }
    // The credential is chosen before the keys are moved into the row on the next line; the other
    // way round it would search a moved-from list.
    row.credential = step_credential(*keys, context.managed_available(provider_id), hint);
    row.saved_keys = std::move(*keys);
    row.step_field_id = std::move(step_field_id);
    return row;
}

std::expected<WaterfallModel, std::string> build_waterfall_model_from(
    const std::vector<model::Field>& fields, const std::optional<std::string>& field_id,
    const StepRowContext& context) {
    using FieldKind = model::FieldType::Kind;
    WaterfallModel model;
    std::optional<storage::WaterfallGroup> group;
    if (field_id) {
        for (auto& g : storage::waterfall_groups_of_fields(fields)) {
            if (g.result_field_id != *field_id) continue;
            group = std::move(g);
            break;
        }
        if (!group) return std::unexpected(std::string("invalid waterfall"));
        // A new waterfall keeps the model's default capability. The pack, its inputs and the
        // candidate methods all follow from this value, so it has to be set before the pack is
        // looked up.
        model.capability = group->capability;
    }
    auto pack = storage::provider_pack_for_capability(model.capability);
    if (!pack) {
        // A pack without the capability means no editor for this waterfall.
        if (pack.error().label() == "waterfall capability")
            return std::unexpected(std::string("invalid waterfall"));
        return std::unexpected(pack.error().display());
    }
    model.pack_inputs = (*pack)->inputs;

    if (!group) {
        auto candidates = storage::waterfall_methods_for_capability(model.capability);
        if (!candidates) return std::unexpected(candidates.error().display());
        // The pack lists its members in its preferred order: those the user has a key for (or
        // the managed key serves) start as steps, the rest are offered.
        for (const auto& candidate : *candidates) {
            auto row = build_step_row(context, std::nullopt, candidate, std::nullopt);
            if (!row) return std::unexpected(std::move(row.error()));
            // For example, if A has a saved key, B has none and C is served by the managed key,
            // the steps become A, C and B is offered. With no usable key at all, the steps start
            // empty.
            auto& into = row->credential.kind != Kind::DefaultKey ? model.steps
                                                                  : model.recommended_steps;
            into.push_back(std::move(*row));
        }
        // One unset entry per pack input, because input_mapping is matched to pack_inputs by
        // position.
        model.input_mapping.assign(model.pack_inputs.size(), std::nullopt);
        model.name = "Work email";
    } else {
        auto bindings = storage::waterfall_shared_inputs(fields, *group);
        if (!bindings) return std::unexpected(bindings.error().display());
        // An unbound input still pushes an empty entry; skipping it would shift every later
        // binding onto the wrong input.
        for (const auto& [key, label] : model.pack_inputs) {
            auto bound = bindings->find(key);
            model.input_mapping.push_back(bound == bindings->end()
                                              ? std::nullopt
                                              : std::optional<std::string>(bound->second));
        }
        for (const auto& step_id : group->step_field_ids) {
            auto field = std::find_if(fields.begin(), fields.end(),
                                      [&](const model::Field& f) { return f.id == step_id; });
            // A step id without a column in the table is left out rather than failing the whole
            // editor.
            if (field == fields.end()) continue;
            const model::EnrichmentConfig* config = field->field_type.if_enrichment();
            if (!config) continue;  // changed to another type since
            auto row = build_step_row(context, step_id, {config->provider_id, config->method_id},
                                      StepCredentialHint{config->credential_source,
                                                         config->credential_id});
            if (!row) return std::unexpected(std::move(row.error()));
            model.steps.push_back(std::move(*row));
        }
        auto addable = storage::addable_waterfall_steps(fields, *group);
        if (!addable) return std::unexpected(addable.error().display());
        // Unlike in a new waterfall, a method with a usable key is only offered here, so the
        // existing steps stay as they were saved.
        for (const auto& candidate : *addable) {
            auto row = build_step_row(context, std::nullopt, candidate, std::nullopt);
            if (!row) return std::unexpected(std::move(row.error()));
            model.recommended_steps.push_back(std::move(*row));
        }
        for (const auto& f : fields)
            if (f.id == group->result_field_id) model.name = f.label;
        model.valid_only = group->valid_only;
        // The condition is looked up from the first step's column and the number of steps; a group
        // without steps passes an empty id.
        model.run_condition = storage::enrichment_field_run_condition(
            fields, group->step_field_ids.empty() ? std::string_view() : group->step_field_ids.front(),
            group->step_field_ids.size());
    }
    // Moves offered steps with a usable key to the front and keeps the order within each half: B
    // without a key, C with, D without, E with becomes C, E, B, D. In a new waterfall all of them
    // lack a key, so nothing moves.
    std::stable_sort(model.recommended_steps.begin(), model.recommended_steps.end(),
                     [](const WaterfallStepRow& a, const WaterfallStepRow& b) {
                         return a.credential.kind != Kind::DefaultKey &&
                                b.credential.kind == Kind::DefaultKey;
                     });

    // JSON and enrichment columns are offered only when the mapping already names them.
    std::vector<model::Field> offered;
    for (const auto& f : fields) {
        const auto kind = f.field_type.kind();
        const bool plain = kind != FieldKind::Json && kind != FieldKind::Enrichment;
        // Needs the mapping as it was loaded, so this loop has to come after both branches and
        // before the automatic matching.
        const bool mapped = std::find(model.input_mapping.begin(), model.input_mapping.end(),
                                      std::optional<std::string>(f.id)) != model.input_mapping.end();
        if (!plain && !mapped) continue;
        model.input_choices.push_back({f.id, f.label});
        offered.push_back(f);
    }
    // Copied before the matching below writes to input_mapping, so the stored bindings can still
    // be told from the matched ones.
    model.loaded_mapping = model.input_mapping;
    std::vector<std::string> input_keys;
    for (const auto& [key, label] : model.pack_inputs) input_keys.push_back(key);
    // Gets the offered columns rather than all fields, so the matching works from the same columns
    // as input_choices.
    storage::bind_inputs_by_semantics(input_keys, offered, model.input_mapping);
    return model;
}

std::expected<WaterfallModel, std::string> build_waterfall_model(
    const WorkspaceStoreAccess& store, const std::string& table_id,
    const std::optional<std::string>& field_id,
    const std::optional<std::vector<std::string>>& managed_providers) {
    auto table = read_through_access(store, [&](const storage::StoreHandle& handle) {
        return storage::load_table(handle, table_id);
    });
    if (!table) return std::unexpected(std::move(table.error()));
    // The outer result tells whether the read worked, the inner one whether the table exists. Both
    // must hold before the double dereference at the end.
    if (!*table) return std::unexpected(std::string("invalid table"));
    auto catalog = load_catalog_with_keys(store);
    if (!catalog) return std::unexpected(std::move(catalog.error()));
    StepRowContext context;
    context.catalog = std::move(catalog->providers);
    // With the keys held in the context, provider_saved_keys filters them in memory instead of
    // asking the store again for each row.
    context.preloaded_keys = std::move(catalog->keys);
    context.store = store;
    context.managed_providers = managed_providers;
    return build_waterfall_model_from((**table).fields, field_id, context);
}

}  // namespace zevadev::app
