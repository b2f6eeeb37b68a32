#pragma once

// A new waterfall from the provider pack: one enrichment column per step and the result column,
// added after the table's fields in one commit. The pack is the built-in provider pack's
// description of the capabilities that offer waterfalls (their shared inputs and accept lists)
// and of the provider methods that serve each one; the store reads it, and each method's
// declared capability, through the installed catalog view.

#include <cstdint>
#include <expected>
#include <span>
#include <utility>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/field_type.hpp"
#include "zevadev/model/input_binding.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/tables/waterfalls.hpp"

namespace zevadev::storage {

class StoreHandle;

// The waterfall's inputs: shared input name to the id of the column holding that data.
using SharedInputs = std::map<std::string, std::string, std::less<>>;

struct CapabilityPack {
    ResultCapability capability = ResultCapability::email_finder;
    std::string label;  // "Email Finder"
    // The shared inputs in order: (input name, display label).
    std::vector<std::pair<std::string, std::string>> inputs;
    AcceptList default_accept;
    std::optional<AcceptList> valid_only_accept;
};

struct WaterfallMethodInput {
    std::string key;           // the method's own input key
    std::string shared_input;  // the waterfall's input it reads
    bool required = false;
};

struct WaterfallMethod {
    std::string provider_id;
    std::string method_id;
    std::string provider_name;  // display name
    std::string method_label;
    ResultCapability capability = ResultCapability::email_finder;
    std::vector<WaterfallMethodInput> inputs;
};

struct ProviderPack {
    std::vector<CapabilityPack> capabilities;
    std::vector<WaterfallMethod> methods;
};

enum class CredentialChoice : std::uint8_t { managed = 0, own_key = 1, unstated = 2 };

struct WaterfallStepSpec {
    std::string provider_id;
    std::string method_id;
    std::optional<std::string> credential_id;
    std::optional<AcceptList> accept;  // none: the pack's default (or strict) list
    CredentialChoice credential_choice = CredentialChoice::unstated;
};

struct PackWaterfallSpec {
    std::string label;
    std::vector<WaterfallStepSpec> steps;
    std::optional<std::uint32_t> max_credits_per_row;  // hundredths of a credit
    SharedInputs inputs;                               // shared input name -> field id
    bool strict = false;
    ResultCapability capability = ResultCapability::email_finder;
};

struct PackWaterfallRequest {
    PackWaterfallSpec spec;
};

struct CreatedWaterfall {
    WaterfallGroup group;
    std::string commit_id;
};

// The built-in pack's waterfall tables from the installed catalog view; InvalidValue "provider
// pack" without a view or a built-in pack.
std::expected<const ProviderPack*, model::StorageError> installed_waterfall_pack();
// The built-in pack's entry of the capability (the first); "provider pack" as above, "waterfall
// capability" when the pack has none.
std::expected<const CapabilityPack*, model::StorageError> provider_pack_for_capability(
    ResultCapability capability);

// The pack's entry of the capability, or null.
const CapabilityPack* find_capability_pack(const ProviderPack& pack, ResultCapability capability);
// The pack's method with that provider and method id, or null.
const WaterfallMethod* find_waterfall_method(const ProviderPack& pack, std::string_view provider_id,
                                             std::string_view method_id);
// "{label} · {provider's display name}" (the provider id when the pack has no name).
std::string waterfall_step_label(const ProviderPack& pack, std::string_view label,
                                 std::string_view provider_id);

// A managed step passes only for a provider of `managed_providers`; other choices always pass.
// InvalidValue "waterfall key".
std::expected<void, model::StorageError> check_waterfall_step_key(
    const WaterfallStepSpec& step, const std::optional<std::vector<std::string>>& managed_providers);

// The step method's inputs, each a field reference through the shared inputs, checked against
// the method's descriptor. InvalidValue "provider pack", "waterfall step" (no such waterfall
// method, or no descriptor), "waterfall input" (a method without inputs, a shared input naming no
// field of the table, no shared inputs for a method without required ones, a required key or
// every one-of group left out); MissingInput for an unmapped required input.
std::expected<model::InputMap, model::StorageError> bind_waterfall_step_inputs(
    const WaterfallStepSpec& step, ResultCapability capability, const SharedInputs& inputs,
    const std::set<std::string>& field_ids);

// A new step column without run condition: its key is unique among `keys`, which it joins;
// `ordinal` is its 1-based place among the table's fields. InvalidValue "waterfall step" for a
// method whose declared capability is another (or none), "waterfall key" for a managed step
// naming a saved key, "field", "field key", "field label" for the record.
std::expected<model::Field, model::StorageError> build_waterfall_step_field(
    const WaterfallStepSpec& step, ResultCapability capability, std::string_view label,
    const SharedInputs& inputs, const std::set<std::string>& field_ids,
    std::vector<std::string>& keys, std::uint64_t ordinal,
    std::optional<std::uint32_t> max_credits_per_row);

// The checked record of a result column. InvalidValue "field", "field key", "field label".
std::expected<model::Field, model::StorageError> build_waterfall_result_field(
    std::string id, std::string key, std::string label, model::FieldType field_type);

// The accept list of a step: the requested one in canonical order (InvalidValue "waterfall
// accept" when empty or naming a class the capability does not give), else the strict list
// ("waterfall strict" when the pack has none), else the default.
std::expected<AcceptList, model::StorageError> resolve_waterfall_accept(
    const CapabilityPack& pack, bool valid_only, const std::optional<AcceptList>& requested);

// ---- small utilities of the waterfall commands

using PositionedField = std::pair<model::Field, std::int64_t>;

std::vector<std::string> field_keys_of(std::span<const model::Field> fields);
std::set<std::string> field_id_set(std::span<const model::Field> fields);
// Whether a cap on credits per row is a price the column configuration can keep (0.01 to 255
// credits); a cap of 0 is a cap, but would be written as a field the store cannot read back.
bool is_storable_credit_cap(std::uint32_t hundredths);
// Each record with the position `start` + its index.
std::vector<PositionedField> number_new_fields(std::vector<model::Field> fields,
                                               std::int64_t start);
// The smallest credit cap of the step columns that have one (missing and non-enrichment steps
// ignored).
std::optional<std::uint32_t> waterfall_min_credit_cap(std::span<const model::Field> fields,
                                                      std::span<const std::string> step_ids);
// The run condition of an enrichment field, none for any other field or none set.
std::optional<std::string> enrichment_run_condition_text(std::span<const model::Field> fields,
                                                         std::string_view field_id);
// (provider id, method id) of an enrichment field type.
std::optional<std::pair<std::string, std::string>> enrichment_provider_method(
    const model::FieldType& field_type);
// The texts of `texts` that `set` lacks, in list order.
std::vector<std::string> strings_not_in_set(std::span<const std::string> texts,
                                            const std::set<std::string>& set);

// ---- the plan both waterfall commands end in

struct WaterfallPlanInput {
    std::span<const model::Field> table_fields;  // as loaded, in position order
    std::vector<PositionedField> records;        // new and changed columns to write
    std::string result_field_id;                 // among `records`
    std::vector<std::string> step_field_ids;     // in step order
    std::vector<AcceptList> step_accept;         // one per step
    std::vector<std::string> released_step_ids;  // steps no longer in the waterfall
    std::optional<std::string> run_condition;    // the waterfall's own
    ResultCapability capability = ResultCapability::email_finder;
};

struct WaterfallPlan {
    std::vector<PositionedField> records;
    std::string result_field_id;
    std::vector<std::string> step_field_ids;
    std::vector<AcceptList> step_accept;
    bool valid_only = false;
    ResultCapability capability = ResultCapability::email_finder;
    std::size_t new_column_count = 0;  // records whose id the table does not have yet
};

// Gives each step its run condition (the waterfall's, combined with the guard that keeps a later
// step off rows an earlier step answered), clears the released steps' and writes the result
// formula. InvalidValue "provider pack", "waterfall capability", "waterfall step" (a record that
// is neither the result, a step nor a released step, or not an enrichment field), "enrichment
// run condition"; InvalidFormulaExpression for a run condition that does not parse;
// InvalidArgument "run_condition" for one reading the waterfall's own columns.
std::expected<WaterfallPlan, model::StorageError> plan_waterfall_columns(WaterfallPlanInput input);

// Adds the waterfall with an "Add {capability label} waterfall" commit. `managed_providers`
// lists the providers whose managed key may be used (none in a local workspace). Errors:
// InvalidValue "table", "waterfall key", "field label", "waterfall steps", "provider pack",
// "waterfall capability", "waterfall accept", "waterfall strict", "waterfall step", "waterfall
// input", MissingInput, InvalidArgument "max_credits_per_row".
std::expected<CreatedWaterfall, model::StorageError> create_pack_waterfall(
    const StoreHandle& store, std::string_view table_id, const PackWaterfallRequest& request,
    const std::optional<std::vector<std::string>>& managed_providers = std::nullopt);

}  // namespace zevadev::storage
