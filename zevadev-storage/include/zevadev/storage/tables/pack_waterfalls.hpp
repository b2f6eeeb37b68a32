#pragma once

// A new waterfall from the provider pack: one enrichment column per step and the result column,
// added after the table's fields in one commit. The pack is the application's description of
// the capabilities that offer waterfalls (their shared inputs and accept lists) and of the
// provider methods that serve each one; it arrives with the waterfall form's request.

#include <cstdint>
#include <expected>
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

// The form's request: the pack as the application loaded it (none when loading failed).
struct PackWaterfallRequest {
    std::optional<ProviderPack> pack;
    PackWaterfallSpec spec;
};

struct CreatedWaterfall {
    WaterfallGroup group;
    std::string commit_id;
};

// The pack's entry of the capability, or null.
const CapabilityPack* find_capability_pack(const ProviderPack& pack, ResultCapability capability);
// The pack's method with that provider and method id, or null.
const WaterfallMethod* find_waterfall_method(const ProviderPack& pack, std::string_view provider_id,
                                             std::string_view method_id);
// "{label} · {provider's display name}" (the provider id when the pack has no name).
std::string waterfall_step_label(const ProviderPack& pack, std::string_view label,
                                 std::string_view provider_id);

// The step method's inputs, each a field reference through the shared inputs. InvalidValue
// "waterfall step" (no such method), "waterfall input" (a method without inputs, or a shared
// input naming no field of the table); MissingInput for an unmapped required input.
std::expected<model::InputMap, model::StorageError> bind_waterfall_step_inputs(
    const ProviderPack& pack, const CapabilityPack& capability, std::string_view provider_id,
    std::string_view method_id, const SharedInputs& inputs, const std::set<std::string>& field_ids);

// A new step column without run condition: its key is unique among `keys`, which it joins;
// `ordinal` is its 1-based place among the table's fields. InvalidValue "waterfall step" for a
// method of another capability, "waterfall key" for a managed step naming a saved key.
std::expected<model::Field, model::StorageError> build_waterfall_step_field(
    const ProviderPack& pack, const CapabilityPack& capability, const WaterfallStepSpec& step,
    std::string_view label, const SharedInputs& inputs, const std::set<std::string>& field_ids,
    std::vector<std::string>& keys, std::uint64_t ordinal,
    std::optional<std::uint32_t> max_credits_per_row);

// The accept list of a step: the requested one in canonical order (InvalidValue "waterfall
// accept" when empty or naming a class the capability does not give), else the strict list
// ("waterfall strict" when the pack has none), else the default.
std::expected<AcceptList, model::StorageError> resolve_waterfall_accept(
    const CapabilityPack& pack, bool valid_only, const std::optional<AcceptList>& requested);

// Adds the waterfall with an "Add {capability label} waterfall" commit. `managed_providers`
// lists the providers whose managed key may be used (none in a local workspace). Errors:
// InvalidValue "table", "waterfall key", "field label", "waterfall steps", "provider pack",
// "waterfall capability", "waterfall accept", "waterfall strict", "waterfall step", "waterfall
// input", MissingInput, InvalidArgument "max_credits_per_row".
std::expected<CreatedWaterfall, model::StorageError> create_pack_waterfall(
    const StoreHandle& store, std::string_view table_id, const PackWaterfallRequest& request,
    const std::optional<std::vector<std::string>>& managed_providers = std::nullopt);

}  // namespace zevadev::storage
