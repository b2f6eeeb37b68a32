#include "zevadev/storage/tables/pack_waterfalls.hpp"

#include <algorithm>
#include <mutex>
#include <set>

#include "zevadev/model/ids.hpp"
#include "zevadev/model/import/aliases.hpp"
#include "zevadev/model/input_binding.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/field_insertion.hpp"
#include "zevadev/storage/tables/fields.hpp"
#include "zevadev/storage/tables/tables.hpp"

namespace zevadev::storage {

using model::EnrichmentConfig;
using model::FieldType;
using model::StorageError;

namespace {

std::unexpected<StorageError> invalid(const char* label) {
    return std::unexpected(StorageError::invalid_value(label));
}

// MissingInput names its input with a static text; the pack's labels are kept for the process.
const char* lasting_text(const std::string& text) {
    static std::mutex mutex;
    static std::set<std::string> texts;
    std::lock_guard lock(mutex);
    return texts.insert(text).first->c_str();
}

}  // namespace

const CapabilityPack* find_capability_pack(const ProviderPack& pack, ResultCapability capability) {
    for (const auto& entry : pack.capabilities)
        if (entry.capability == capability) return &entry;
    return nullptr;
}

const WaterfallMethod* find_waterfall_method(const ProviderPack& pack, std::string_view provider_id,
                                             std::string_view method_id) {
    for (const auto& method : pack.methods)
        if (method.provider_id == provider_id && method.method_id == method_id) return &method;
    return nullptr;
}

namespace {

std::string shared_input_label(const CapabilityPack& capability, const std::string& name) {
    for (const auto& [input, label] : capability.inputs)
        if (input == name) return label;
    return name;
}

bool is_storable_cap(std::uint32_t hundredths) { return hundredths >= 1 && hundredths <= 25'500; }

bool is_managed_allowed(const std::optional<std::vector<std::string>>& managed,
                        std::string_view provider_id) {
    return managed && std::find(managed->begin(), managed->end(), provider_id) != managed->end();
}

// The step's method inputs, each read through the waterfall's shared input map.
std::expected<model::InputMap, StorageError> bind_step_inputs(
    const WaterfallMethod& method, const CapabilityPack& capability,
    const std::map<std::string, std::string, std::less<>>& inputs,
    const std::set<std::string>& ids) {
    if (method.inputs.empty()) return invalid("waterfall input");
    const std::string title = method.provider_name + " · " + method.method_label;
    model::InputMap map;
    for (const auto& input : method.inputs) {
        auto it = inputs.find(input.shared_input);
        if (it == inputs.end()) {
            if (!input.required) continue;
            return std::unexpected(StorageError::missing_input(
                title, lasting_text(shared_input_label(capability, input.shared_input))));
        }
        if (!ids.contains(it->second)) return invalid("waterfall input");
        map.insert_or_assign(input.key, model::InputBinding::field_id(it->second));
    }
    if (map.empty()) return invalid("waterfall input");
    return map;
}

}  // namespace

std::expected<AcceptList, StorageError> resolve_waterfall_accept(
    const CapabilityPack& pack, bool valid_only, const std::optional<AcceptList>& requested) {
    if (!requested) {
        if (!valid_only) return pack.default_accept;
        if (!pack.valid_only_accept) return invalid("waterfall strict");
        return *pack.valid_only_accept;
    }
    auto allowed = capability_outcome_classes(pack.capability);
    if (requested->empty()) return invalid("waterfall accept");
    for (OutcomeClass outcome : *requested)
        if (std::find(allowed.begin(), allowed.end(), outcome) == allowed.end())
            return invalid("waterfall accept");
    AcceptList out;
    for (OutcomeClass outcome : allowed)
        if (std::find(requested->begin(), requested->end(), outcome) != requested->end())
            out.push_back(outcome);
    return out;
}

namespace {

std::optional<std::string> pack_provider_name(const ProviderPack& pack,
                                              std::string_view provider_id) {
    for (const auto& method : pack.methods)
        if (method.provider_id == provider_id && !method.provider_name.empty())
            return method.provider_name;
    return std::nullopt;
}

}  // namespace

std::string waterfall_step_label(const ProviderPack& pack, std::string_view label,
                                 std::string_view provider_id) {
    return std::string(model::trim_white_space(label)) + " · " +
           pack_provider_name(pack, provider_id).value_or(std::string(provider_id));
}

std::expected<model::InputMap, StorageError> bind_waterfall_step_inputs(
    const ProviderPack& pack, const CapabilityPack& capability, std::string_view provider_id,
    std::string_view method_id, const std::map<std::string, std::string, std::less<>>& inputs,
    const std::set<std::string>& field_ids) {
    const WaterfallMethod* method = find_waterfall_method(pack, provider_id, method_id);
    if (method == nullptr) return invalid("waterfall step");
    return bind_step_inputs(*method, capability, inputs, field_ids);
}

std::expected<Field, StorageError> build_waterfall_step_field(
    const ProviderPack& pack, const CapabilityPack& capability, const WaterfallStepSpec& step,
    std::string_view label, const std::map<std::string, std::string, std::less<>>& inputs,
    const std::set<std::string>& field_ids, std::vector<std::string>& keys, std::uint64_t ordinal,
    std::optional<std::uint32_t> max_credits_per_row) {
    const WaterfallMethod* method = find_waterfall_method(pack, step.provider_id, step.method_id);
    if (method == nullptr || method->capability != capability.capability) {
        return invalid("waterfall step");
    }
    auto bound = bind_step_inputs(*method, capability, inputs, field_ids);
    if (!bound) return std::unexpected(bound.error());
    if (step.credential_choice == CredentialChoice::managed && step.credential_id) {
        return invalid("waterfall key");
    }
    std::string step_label = waterfall_step_label(pack, label, step.provider_id);
    if (auto ok = check_field_label(step_label); !ok) return std::unexpected(ok.error());
    auto key = model::unique_field_key(step_label, keys, ordinal);
    if (!key) return std::unexpected(key.error());
    keys.push_back(key->key);

    EnrichmentConfig config;
    config.provider_id = step.provider_id;
    config.method_id = step.method_id;
    config.input_map = std::move(*bound);
    config.output_path =
        "/_zevadev_result/" + std::string(result_capability_key(capability.capability));
    config.scope.first_n = {10, 100'000};
    config.credential_id = step.credential_id;
    config.credential_source = step.credential_choice == CredentialChoice::managed
                                   ? model::CredentialSource::Managed
                                   : model::CredentialSource::Byok;
    if (max_credits_per_row) config.max_credits_per_row = model::CreditPrice{*max_credits_per_row};
    return new_field(std::move(key->id), std::move(key->key), std::move(step_label),
                     FieldType::enrichment(std::move(config)));
}

std::expected<CreatedWaterfall, StorageError> create_pack_waterfall(
    const StoreHandle& store, std::string_view table_id, const PackWaterfallRequest& request,
    const std::optional<std::vector<std::string>>& managed_providers) {
    const PackWaterfallSpec& spec = request.spec;
    if (!model::is_valid_identifier(table_id)) return invalid("table");
    auto loaded = load_table(store, table_id);
    if (!loaded) return std::unexpected(loaded.error());
    if (!*loaded) return invalid("table");
    const TableDefinition& table = **loaded;

    bool any_managed = false;
    for (const auto& step : spec.steps) {
        if (step.credential_choice != CredentialChoice::managed) continue;
        any_managed = true;
        if (!is_managed_allowed(managed_providers, step.provider_id))
            return invalid("waterfall key");
    }
    if (any_managed && !spec.max_credits_per_row) {
        return std::unexpected(StorageError::invalid_argument(std::string("max_credits_per_row"),
                                                              "max_credits_per_row_required"));
    }
    // The column configuration holds prices of 0.01 to 255 credits; a cap outside them would
    // be written as a field the store can no longer read.
    if (spec.max_credits_per_row && !is_storable_cap(*spec.max_credits_per_row)) {
        return invalid("credit price");
    }
    if (auto ok = check_field_label(spec.label); !ok) return std::unexpected(ok.error());
    if (spec.steps.size() < 2 || spec.steps.size() > 8) return invalid("waterfall steps");
    if (!request.pack) return invalid("provider pack");
    const CapabilityPack* capability = find_capability_pack(*request.pack, spec.capability);
    if (capability == nullptr) return invalid("waterfall capability");
    std::vector<AcceptList> accept;
    for (const auto& step : spec.steps) {
        auto list = resolve_waterfall_accept(*capability, spec.strict, step.accept);
        if (!list) return std::unexpected(list.error());
        accept.push_back(std::move(*list));
    }

    std::set<std::string> ids;
    std::vector<std::string> keys;
    for (const auto& field : table.fields) {
        ids.insert(field.id);
        keys.push_back(field.key);
    }
    const std::string label(model::trim_white_space(spec.label));
    const auto existing = static_cast<std::int64_t>(table.fields.size());
    std::vector<Field> steps;
    std::vector<std::string> step_ids;
    for (std::size_t n = 0; n < spec.steps.size(); ++n) {
        const WaterfallStepSpec& step = spec.steps[n];
        for (std::size_t m = 0; m < n; ++m) {
            if (spec.steps[m].provider_id == step.provider_id &&
                spec.steps[m].method_id == step.method_id)
                return invalid("waterfall steps");
        }
        auto field = build_waterfall_step_field(
            *request.pack, *capability, step, label, spec.inputs, ids, keys,
            static_cast<std::uint64_t>(existing) + n + 1, spec.max_credits_per_row);
        if (!field) return std::unexpected(field.error());
        step_ids.push_back(field->id);
        steps.push_back(std::move(*field));
    }

    // The later steps run only on rows no earlier step answered.
    const std::vector<std::string> excluded{"provider_response_lost"};
    auto texts = waterfall_formula_texts(step_ids, spec.capability, accept, excluded);
    auto conditions = combine_run_conditions(std::nullopt, texts.guards);
    FieldBatch batch;
    for (std::size_t n = 0; n < steps.size(); ++n) {
        if (conditions[n]) {
            auto config = steps[n].field_type.enrichment_config();
            config.run_condition = model::RecordPredicate{*conditions[n], {}, {}};
            steps[n].field_type = FieldType::enrichment(std::move(config));
        }
        auto field = new_field(steps[n].id, steps[n].key, steps[n].label, steps[n].field_type);
        if (!field) return std::unexpected(field.error());
        batch.entries.emplace_back(std::move(*field), existing + static_cast<std::int64_t>(n));
    }
    auto result_key = model::unique_field_key(
        label, keys, static_cast<std::uint64_t>(existing) + steps.size() + 1);
    if (!result_key) return std::unexpected(result_key.error());
    model::FormulaDefinition definition;
    definition.expression = texts.result_formula;
    definition.referenced_field_ids = step_ids;
    auto result = new_field(result_key->id, result_key->key, label, FieldType::formula(definition));
    if (!result) return std::unexpected(result.error());
    batch.entries.emplace_back(std::move(*result),
                               existing + static_cast<std::int64_t>(steps.size()));
    batch.message = "Add " + capability->label + " waterfall";
    batch.added_count = batch.entries.size();
    batch.kind = CommitKind::field_added;

    bool valid_only = spec.capability == ResultCapability::email_finder &&
                      std::all_of(accept.begin(), accept.end(), [](const AcceptList& list) {
                          return list == AcceptList{OutcomeClass::valid};
                      });
    WaterfallGroup group{result_key->id, step_ids, accept, valid_only, spec.capability};
    if (auto saved = save_field_batch(store, table_id, std::move(batch)); !saved) {
        return std::unexpected(saved.error());
    }
    auto head = read_head_commit(store.connection(), store.workspace_id());
    if (!head) return std::unexpected(head.error());
    return CreatedWaterfall{std::move(group), head->value_or("")};
}

}  // namespace zevadev::storage
