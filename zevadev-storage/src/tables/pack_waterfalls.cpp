/*
 * Creates a waterfall in a table: several enrichment columns, one per provider method, and a
 * formula column for their combined result. The request is checked against the installed provider
 * pack, each step becomes a field with bound inputs, and a planning stage then sets the steps' run
 * conditions and writes the result formula. The planner only works on values, and the creating
 * function saves its records as one batch. The list of field keys is shared and grows as fields
 * are built, so the order of building affects the keys. Step order ties ids, accept lists and
 * conditions together by index.
 */
#include "zevadev/storage/tables/pack_waterfalls.hpp"

#include <algorithm>
#include <set>

#include "zevadev/formula/enrichment.hpp"
#include "zevadev/formula/expr.hpp"
#include "zevadev/formula/parser.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/lasting_label.hpp"
#include "zevadev/model/import/aliases.hpp"
#include "zevadev/model/input_binding.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/storage/catalog_view.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/field_insertion.hpp"
#include "zevadev/storage/tables/fields.hpp"
#include "zevadev/storage/tables/tables.hpp"

namespace zevadev::storage {

using model::EnrichmentConfig;
using model::FieldType;
using model::StorageError;

namespace {

// The returned std::unexpected converts to any std::expected with a StorageError, so functions
// with different result types can share it.
std::unexpected<StorageError> invalid(const char* label) {
    return std::unexpected(StorageError::invalid_value(label));
}

}  // namespace

// A missing catalog view and a view without a pack give the same error. Success also means the
// view was not null, which the later direct uses of installed_catalog_view() in this code depend
// on. The caller does not own the pack.
std::expected<const ProviderPack*, StorageError> installed_waterfall_pack() {
    const CatalogView* view = installed_catalog_view();
    const ProviderPack* pack = view ? view->waterfall_tables() : nullptr;
    if (pack == nullptr) return invalid("provider pack");
    return pack;
}

std::expected<const CapabilityPack*, StorageError> provider_pack_for_capability(
    ResultCapability capability) {
    auto pack = installed_waterfall_pack();
    if (!pack) return std::unexpected(pack.error());
    const CapabilityPack* entry = find_capability_pack(**pack, capability);
    if (entry == nullptr) return invalid("waterfall capability");
    return entry;
}

// The result points into pack.capabilities, so it lasts only as long as the pack and that list
// stay unchanged. Null means no entry matches.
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

// Falls back to the raw input name when there is no capability entry or no label for it, so an
// error message still has something to show.
std::string shared_input_label(const CapabilityPack* capability, const std::string& name) {
    if (capability != nullptr)
        for (const auto& [input, label] : capability->inputs)
            if (input == name) return label;
    return name;
}

bool has_key(const model::InputMap& map, const std::string& key) {
    return map.find(key) != map.end();
}

}  // namespace

// Only managed steps are tested. No list of managed providers has the same effect as an empty one:
// a managed step is refused.
std::expected<void, StorageError> check_waterfall_step_key(
    const WaterfallStepSpec& step, const std::optional<std::vector<std::string>>& managed) {
    if (step.credential_choice != CredentialChoice::managed) return {};
    if (managed &&
        std::find(managed->begin(), managed->end(), step.provider_id) != managed->end())
        return {};
    return invalid("waterfall key");
}

// An explicit request overrides valid_only. Without one, the pack's default list is used, or its
// strict list when valid_only is set, and a pack with no strict list is then an error.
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
    // Walking the allowed list gives the pack's order and drops repeats in the request: with A, B,
    // C allowed, a request for C, A, C becomes A, C. The planner compares these lists for
    // equality, so one fixed form matters.
    AcceptList out;
    for (OutcomeClass outcome : allowed)
        if (std::find(requested->begin(), requested->end(), outcome) != requested->end())
            out.push_back(outcome);
    return out;
}

namespace {

// Methods with an empty provider name are passed over, so another method of the same provider can
// still supply it.
std::optional<std::string> pack_provider_name(const ProviderPack& pack,
                                              std::string_view provider_id) {
    for (const auto& method : pack.methods)
        if (method.provider_id == provider_id && !method.provider_name.empty())
            return method.provider_name;
    return std::nullopt;
}

}  // namespace

// Trims the label and adds the provider's name, or its id if the pack has no name: " Work email "
// with the unnamed provider p1 becomes "Work email · p1".
std::string waterfall_step_label(const ProviderPack& pack, std::string_view label,
                                 std::string_view provider_id) {
    return std::string(model::trim_white_space(label)) + " · " +
           pack_provider_name(pack, provider_id).value_or(std::string(provider_id));
}

// Translates shared inputs, which map a shared name to a field id, into the method's own input
// keys bound to those fields. The result must satisfy both the pack's required flags and the shape
// the catalog declares for the method.
std::expected<model::InputMap, StorageError> bind_waterfall_step_inputs(
    const WaterfallStepSpec& step, ResultCapability capability, const SharedInputs& inputs,
    const std::set<std::string>& field_ids) {
    auto pack = installed_waterfall_pack();
    if (!pack) return std::unexpected(pack.error());
    const WaterfallMethod* method = find_waterfall_method(**pack, step.provider_id, step.method_id);
    if (method == nullptr) return invalid("waterfall step");
    if (method->inputs.empty()) return invalid("waterfall input");
    const CapabilityPack* shared = find_capability_pack(**pack, capability);
    const std::string title = method->provider_name + " · " + method->method_label;
    auto missing = [&](const WaterfallMethodInput& input) {
        return std::unexpected(StorageError::missing_input(
            title, model::lasting_label(shared_input_label(shared, input.shared_input))));
    };
    // With nothing bound, the error names the first required input. A method whose inputs are all
    // optional gets the general error, since a step needs something to read.
    if (inputs.empty()) {
        for (const auto& input : method->inputs)
            if (input.required) return missing(input);
        return invalid("waterfall input");
    }
    model::InputMap map;
    for (const auto& input : method->inputs) {
        auto it = inputs.find(input.shared_input);
        if (it == inputs.end()) {
            if (input.required) return missing(input);
            continue;
        }
        // A binding may only name a field in the caller's set, so an id from elsewhere is refused
        // here and not when the step runs.
        if (!field_ids.contains(it->second)) return invalid("waterfall input");
        map.insert_or_assign(input.key, model::InputBinding::field_id(it->second));
    }
    // The pack's map is checked against what the method itself declares.
    auto shape = installed_catalog_view()->method_shape(step.provider_id, step.method_id);
    if (!shape) return invalid("waterfall step");
    for (const auto& key : shape->required_inputs)
        if (!has_key(map, key)) return invalid("waterfall input");
    // At least one group has to be bound completely. With the groups {a, b} and {c}, binding only
    // a fails, while a with b, or c alone, passes. An empty list sets no such condition.
    if (!shape->one_of.empty() &&
        std::none_of(shape->one_of.begin(), shape->one_of.end(), [&](const auto& group) {
            return std::all_of(group.begin(), group.end(),
                               [&](const std::string& key) { return has_key(map, key); });
        }))
        return invalid("waterfall input");
    return map;
}

// Builds one enrichment field without saving it. The new key is appended to keys, so the caller
// must pass the same vector for the following fields to keep their keys distinct.
std::expected<Field, StorageError> build_waterfall_step_field(
    const WaterfallStepSpec& step, ResultCapability capability, std::string_view label,
    const SharedInputs& inputs, const std::set<std::string>& field_ids,
    std::vector<std::string>& keys, std::uint64_t ordinal,
    std::optional<std::uint32_t> max_credits_per_row) {
    auto pack = installed_waterfall_pack();
    if (!pack) return std::unexpected(pack.error());
    // Being listed in the pack is not enough: the catalog must give the method the very capability
    // the waterfall asks for.
    if (installed_catalog_view()->method_capability(step.provider_id, step.method_id) !=
        capability)
        return invalid("waterfall step");
    auto bound = bind_waterfall_step_inputs(step, capability, inputs, field_ids);
    if (!bound) return std::unexpected(bound.error());
    // A managed step uses no credential of its own, so naming one contradicts the choice.
    if (step.credential_choice == CredentialChoice::managed && step.credential_id) {
        return invalid("waterfall key");
    }
    std::string step_label = waterfall_step_label(**pack, label, step.provider_id);
    if (auto ok = check_field_label(step_label); !ok) return std::unexpected(ok.error());
    auto key = model::unique_field_key(step_label, keys, ordinal);
    if (!key) return std::unexpected(key.error());
    keys.push_back(key->key);

    EnrichmentConfig config;
    config.provider_id = step.provider_id;
    config.method_id = step.method_id;
    config.input_map = std::move(*bound);
    config.output_path = "/_zevadev_result/" + std::string(result_capability_key(capability));
    config.scope.first_n = {10, 100'000};
    config.credential_id = step.credential_id;
    // Every choice other than managed is stored as Byok.
    config.credential_source = step.credential_choice == CredentialChoice::managed
                                   ? model::CredentialSource::Managed
                                   : model::CredentialSource::Byok;
    if (max_credits_per_row) config.max_credits_per_row = model::CreditPrice{*max_credits_per_row};
    return new_field(std::move(key->id), std::move(key->key), std::move(step_label),
                     FieldType::enrichment(std::move(config)));
}

std::expected<Field, StorageError> build_waterfall_result_field(std::string id, std::string key,
                                                                std::string label,
                                                                FieldType field_type) {
    return new_field(std::move(id), std::move(key), std::move(label), std::move(field_type));
}

std::vector<std::string> field_keys_of(std::span<const Field> fields) {
    std::vector<std::string> keys;
    keys.reserve(fields.size());
    for (const auto& field : fields) keys.push_back(field.key);
    return keys;
}

std::set<std::string> field_id_set(std::span<const Field> fields) {
    std::set<std::string> ids;
    for (const auto& field : fields) ids.insert(field.id);
    return ids;
}

// Takes hundredths of a credit, so 250 means 2.50 credits. Both ends are allowed, while 0 and
// 25'501 fail.
bool is_storable_credit_cap(std::uint32_t hundredths) {
    return hundredths >= 1 && hundredths <= 25'500;
}

// Keeps the order of the fields and gives them consecutive positions: three fields from start 5
// get 5, 6 and 7.
std::vector<PositionedField> number_new_fields(std::vector<Field> fields, std::int64_t start) {
    std::vector<PositionedField> out;
    out.reserve(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i)
        out.emplace_back(std::move(fields[i]), start + static_cast<std::int64_t>(i));
    return out;
}

// Finds the lowest cap among the given steps. Ids without a field, fields that are no enrichment
// and steps without a cap are skipped, so caps of 300, none and 120 give 120. The result is empty
// when no step has a cap.
std::optional<std::uint32_t> waterfall_min_credit_cap(std::span<const Field> fields,
                                                      std::span<const std::string> step_ids) {
    std::optional<std::uint32_t> cap;
    for (const auto& id : step_ids) {
        auto field = std::find_if(fields.begin(), fields.end(),
                                  [&](const Field& f) { return f.id == id; });
        const EnrichmentConfig* config =
            field == fields.end() ? nullptr : field->field_type.if_enrichment();
        if (config && config->max_credits_per_row) {
            cap = std::min(cap.value_or(config->max_credits_per_row->hundredths),
                           config->max_credits_per_row->hundredths);
        }
    }
    return cap;
}

std::optional<std::string> enrichment_run_condition_text(std::span<const Field> fields,
                                                         std::string_view field_id) {
    return enrichment_field_run_condition(fields, field_id, 1);
}

std::optional<std::pair<std::string, std::string>> enrichment_provider_method(
    const FieldType& field_type) {
    const EnrichmentConfig* config = field_type.if_enrichment();
    if (config == nullptr) return std::nullopt;
    return std::pair{config->provider_id, config->method_id};
}

// Keeps the order of texts, and repeats too.
std::vector<std::string> strings_not_in_set(std::span<const std::string> texts,
                                            const std::set<std::string>& set) {
    std::vector<std::string> out;
    for (const auto& text : texts)
        if (!set.contains(text)) out.push_back(text);
    return out;
}

namespace {

constexpr const char* kOwnColumns =
    "a waterfall's run condition cannot read the waterfall's own columns";

bool contains(std::span<const std::string> ids, std::string_view id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The fields the condition reads, with every formula field that reads one of them, directly or
// through other formula fields.
std::set<std::string> condition_closure(std::set<std::string> closure,
                                        std::span<const Field> fields) {
    bool grew = true;
    // Repeats until a whole pass adds nothing, because a formula may be listed before the one it
    // reads. From {A}, with C reading B and B reading A, and C listed first, the first pass adds
    // B, the second C, and the third ends the loop. Formulas that read each other cannot keep it
    // going, since an id is added only once.
    while (grew) {
        grew = false;
        for (const auto& field : fields) {
            const auto* formula = field.field_type.if_formula();
            if (formula == nullptr || closure.contains(field.id)) continue;
            if (std::any_of(formula->referenced_field_ids.begin(),
                            formula->referenced_field_ids.end(),
                            [&](const std::string& ref) { return closure.contains(ref); })) {
                closure.insert(field.id);
                grew = true;
            }
        }
    }
    return closure;
}

}  // namespace

// Works out the final form of the records to write, new or existing, and saves nothing. The result
// record gets its formula. Any other record must be an enrichment field that is either a current
// step, which gets a condition, or a released step, which loses its own. The input is taken by
// value because its parts are changed and moved into the plan.
std::expected<WaterfallPlan, StorageError> plan_waterfall_columns(WaterfallPlanInput input) {
    auto capability = provider_pack_for_capability(input.capability);
    if (!capability) return std::unexpected(capability.error());
    WaterfallPlan plan;
    plan.capability = input.capability;
    // Each list must be exactly {valid}, so one further outcome in a single step makes this false.
    // With no lists at all, std::all_of gives true.
    plan.valid_only = input.capability == ResultCapability::email_finder &&
                      std::all_of(input.step_accept.begin(), input.step_accept.end(),
                                  [](const AcceptList& list) {
                                      return list == AcceptList{OutcomeClass::valid};
                                  });
    // Later steps also stay off rows where an earlier step's answer was lost.
    const std::vector<std::string> excluded{"provider_response_lost"};
    auto texts = waterfall_formula_texts(input.step_field_ids, input.capability,
                                         input.step_accept, excluded);
    // The entry at index i is used below for the step at index i, so step_field_ids must be in
    // running order.
    auto conditions = combine_run_conditions(input.run_condition, texts.guards);

    // The checking list: the table's fields, each replaced by the record to write of its id.
    std::vector<Field> checking;
    std::set<std::string> seen;
    // Records go in first and each id is taken once, so a pending record hides the saved field.
    // For the table A, B, C and the records B', D, the list is filled as D, B', C, A and reversed
    // to A, C, B', D. Walking backwards also lets the last of two entries with one id win.
    for (auto it = input.records.rbegin(); it != input.records.rend(); ++it)
        if (seen.insert(it->first.id).second) checking.push_back(it->first);
    for (auto it = input.table_fields.rbegin(); it != input.table_fields.rend(); ++it)
        if (seen.insert(it->id).second) checking.push_back(*it);
    std::reverse(checking.begin(), checking.end());
    // The ids include columns not yet saved, so a step's condition can refer to new steps of the
    // same plan.
    formula::FieldIdSet checking_ids(seen.begin(), seen.end());

    // Only the caller's own condition is examined here, not the combined texts, because the guards
    // are built from the step ids themselves.
    if (input.run_condition) {
        auto parsed = formula::parse_formula(*input.run_condition);
        if (!parsed) {
            return std::unexpected(
                StorageError::invalid_formula_expression(parsed.error().display()));
        }
        auto closure = condition_closure(formula::formula_field_refs(*parsed), checking);
        bool own = closure.contains(input.result_field_id) ||
                   std::any_of(input.step_field_ids.begin(), input.step_field_ids.end(),
                               [&](const std::string& id) { return closure.contains(id); });
        if (own) {
            return std::unexpected(
                StorageError::invalid_argument(std::string("run_condition"), kOwnColumns));
        }
    }

    // The smaller size keeps both indexes in range. The span looks into input.step_field_ids, so
    // that vector must not be moved until the loop is done.
    const std::size_t conditioned = std::min(input.step_field_ids.size(), conditions.size());
    const std::span<const std::string> conditioned_ids(input.step_field_ids.data(), conditioned);
    for (auto& [field, position] : input.records) {
        if (field.id == input.result_field_id) {
            // Replaces whatever type the result field had, including the empty formula of a new
            // one, and skips the enrichment test meant for steps.
            field.field_type = FieldType::formula(waterfall_formula_definition(
                input.step_field_ids, input.capability, input.step_accept));
            continue;
        }
        const EnrichmentConfig* old = field.field_type.if_enrichment();
        if (old == nullptr) return invalid("waterfall step");
        std::optional<std::string> condition;
        if (auto at = std::find(conditioned_ids.begin(), conditioned_ids.end(), field.id);
            at != conditioned_ids.end()) {
            condition = conditions[static_cast<std::size_t>(at - conditioned_ids.begin())];
        } else if (!contains(input.released_step_ids, field.id)) {
            // A record that is neither a current nor a released step has no place in this plan.
            return invalid("waterfall step");
        }
        // A full copy is needed because old points into the field type that is replaced below.
        // Clearing the condition first means a released step ends with none, and a current step
        // does not keep an outdated one.
        EnrichmentConfig config = *old;
        config.run_condition.reset();
        if (condition) {
            // Validation comes before the text is moved into the predicate, and a failure abandons
            // the whole plan.
            if (!formula::validate_enrichment_run_condition(*condition, checking_ids))
                return invalid("enrichment run condition");
            config.run_condition = model::RecordPredicate{std::move(*condition), {}, {}};
        }
        field.field_type = FieldType::enrichment(std::move(config));
    }

    std::set<std::string> loaded_ids;
    for (const auto& field : input.table_fields) loaded_ids.insert(field.id);
    // Counts the records whose ids the table does not have yet, and must do so before the records
    // are moved into the plan. A new waterfall of three steps gives 4.
    plan.new_column_count = static_cast<std::size_t>(
        std::count_if(input.records.begin(), input.records.end(),
                      [&](const PositionedField& r) { return !loaded_ids.contains(r.first.id); }));
    plan.records = std::move(input.records);
    plan.result_field_id = std::move(input.result_field_id);
    plan.step_field_ids = std::move(input.step_field_ids);
    plan.step_accept = std::move(input.step_accept);
    return plan;
}

// Checks the request, builds the fields in memory, plans them and saves them in one batch, so an
// error before the save leaves the table as it was. Returns the ids and settings of the waterfall
// with the head commit id read after the save.
std::expected<CreatedWaterfall, StorageError> create_pack_waterfall(
    const StoreHandle& store, std::string_view table_id, const PackWaterfallRequest& request,
    const std::optional<std::vector<std::string>>& managed_providers) {
    const PackWaterfallSpec& spec = request.spec;
    if (!model::is_valid_identifier(table_id)) return invalid("table");
    auto loaded = load_table(store, table_id);
    if (!loaded) return std::unexpected(loaded.error());
    if (!*loaded) return invalid("table");
    const TableDefinition& table = **loaded;

    // Keys are checked for managed steps alone, and a single managed step makes the credit cap
    // compulsory for the request.
    bool any_managed = false;
    for (const auto& step : spec.steps) {
        if (step.credential_choice != CredentialChoice::managed) continue;
        any_managed = true;
        if (auto ok = check_waterfall_step_key(step, managed_providers); !ok)
            return std::unexpected(ok.error());
    }
    if (any_managed && !spec.max_credits_per_row) {
        return std::unexpected(StorageError::invalid_argument(std::string("max_credits_per_row"),
                                                              "max_credits_per_row_required"));
    }
    // The column configuration holds prices of 0.01 to 255 credits; a cap outside them would
    // be written as a field the store can no longer read.
    if (spec.max_credits_per_row && !is_storable_credit_cap(*spec.max_credits_per_row)) {
        return invalid("credit price");
    }
    if (auto ok = check_field_label(spec.label); !ok) return std::unexpected(ok.error());
    if (spec.steps.size() < 2 || spec.steps.size() > 8) return invalid("waterfall steps");
    auto capability = provider_pack_for_capability(spec.capability);
    if (!capability) return std::unexpected(capability.error());
    // Holds one list per step at the same index. Steps that name no outcomes take the pack's
    // default or strict list, so they can differ within one waterfall.
    std::vector<AcceptList> accept;
    for (const auto& step : spec.steps) {
        auto list = resolve_waterfall_accept(**capability, spec.strict, step.accept);
        if (!list) return std::unexpected(list.error());
        accept.push_back(std::move(*list));
    }

    // Taken before any step is built and not extended afterwards, so a step's inputs can bind only
    // to columns the table already had, never to a sibling step.
    const std::set<std::string> ids = field_id_set(table.fields);
    std::vector<std::string> keys = field_keys_of(table.fields);
    const std::string label(model::trim_white_space(spec.label));
    const auto existing = static_cast<std::int64_t>(table.fields.size());
    std::vector<Field> steps;
    std::vector<std::string> step_ids;
    for (std::size_t n = 0; n < spec.steps.size(); ++n) {
        const WaterfallStepSpec& step = spec.steps[n];
        // Compares with the earlier steps only, which covers each pair once. The same provider may
        // appear again with a different method.
        for (std::size_t m = 0; m < n; ++m) {
            if (spec.steps[m].provider_id == step.provider_id &&
                spec.steps[m].method_id == step.method_id)
                return invalid("waterfall steps");
        }
        // Ordinals count from one and positions from zero. In a table of 5 fields, three steps get
        // ordinals 6, 7, 8 and positions 5, 6, 7, and the result column gets ordinal 9 and
        // position 8.
        auto field = build_waterfall_step_field(step, spec.capability, label, spec.inputs, ids,
                                                keys, static_cast<std::uint64_t>(existing) + n + 1,
                                                spec.max_credits_per_row);
        if (!field) return std::unexpected(field.error());
        step_ids.push_back(field->id);
        steps.push_back(std::move(*field));
    }
    // Made after the step keys have joined the list, so the result key is kept distinct from them
    // too. The size is read before the result joins steps.
    auto result_key = model::unique_field_key(
        label, keys, static_cast<std::uint64_t>(existing) + steps.size() + 1);
    if (!result_key) return std::unexpected(result_key.error());
    // The plan writes the result formula over this placeholder.
    auto result = build_waterfall_result_field(result_key->id, result_key->key, label,
                                               FieldType::formula(model::FormulaDefinition{}));
    if (!result) return std::unexpected(result.error());
    // Appended last so that number_new_fields places the result column to the right of its steps.
    steps.push_back(std::move(*result));

    WaterfallPlanInput input;
    input.table_fields = table.fields;
    input.records = number_new_fields(std::move(steps), existing);
    input.result_field_id = result_key->id;
    input.step_field_ids = step_ids;
    input.step_accept = std::move(accept);
    input.capability = spec.capability;
    auto plan = plan_waterfall_columns(std::move(input));
    if (!plan) return std::unexpected(plan.error());

    FieldBatch batch;
    batch.entries = std::move(plan->records);
    batch.message = "Add " + (*capability)->label + " waterfall";
    // Read after the move, from the batch that now holds the records. The whole batch counts as
    // added because every field was built in this call.
    batch.added_count = batch.entries.size();
    batch.kind = CommitKind::field_added;
    // Assembled from the parts of the plan that the batch does not take, and handed out only if
    // the save succeeds.
    WaterfallGroup group{std::move(plan->result_field_id), std::move(plan->step_field_ids),
                         std::move(plan->step_accept), plan->valid_only, plan->capability};
    if (auto saved = save_field_batch(store, table_id, std::move(batch)); !saved) {
        return std::unexpected(saved.error());
    }
    // Has to follow the save, or it would give the commit that was the head before the batch. A
    // workspace with no head yields an empty commit id.
    auto head = read_head_commit(store.connection(), store.workspace_id());
    if (!head) return std::unexpected(head.error());
    return CreatedWaterfall{std::move(group), head->value_or("")};
}

}  // namespace zevadev::storage
