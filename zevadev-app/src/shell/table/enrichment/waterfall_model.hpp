#pragma once

// What the waterfall editor is built from: a new e-mail finder waterfall or a table's existing
// waterfall read into its name, the fields offered for the pack's inputs and their mapping, the
// steps and the steps that could be added, and the run condition. Each step, and each method that
// could become one, is a row naming the provider's saved keys and the key the step uses. Only
// reads; the waterfall changes when the form is saved.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/table/enrichment/method_form/method_form.hpp"
#include "shell/table/enrichment/picks.hpp"
#include "shell/table/store_access.hpp"
#include "zevadev/model/enrichment_config.hpp"
#include "zevadev/storage/credentials/provider_credentials.hpp"
#include "zevadev/storage/tables/waterfalls.hpp"

namespace zevadev::app {

struct WaterfallStepRow {
    std::string provider_id, method_id;
    std::string title;           // "{provider} · {method}"
    std::string provider_label;  // the provider id when the catalog lacks the provider
    std::string icon_key;        // the method's, else the provider's; "zevadev" when unknown
    std::vector<SavedKey> saved_keys;          // default first
    std::optional<std::string> step_field_id;  // an existing step's column
    CredentialChoice credential;
    friend bool operator==(const WaterfallStepRow&, const WaterfallStepRow&) = default;
};

// The stored key choice of an existing step.
struct StepCredentialHint {
    std::optional<model::CredentialSource> source;
    std::optional<std::string> credential_id;
};

// Where the rows' catalog texts and saved keys come from. Preloaded keys are read from memory;
// without them each provider's keys are listed from `store`.
struct StepRowContext {
    std::vector<PickSourceProvider> catalog;
    std::optional<std::vector<storage::credentials::ProviderCredentialSummary>> preloaded_keys;
    WorkspaceStoreAccess store = std::monostate{};
    // Providers whose managed key may be used; none in a local workspace.
    std::optional<std::vector<std::string>> managed_providers;

    bool managed_available(std::string_view provider_id) const;
};

// The provider's saved keys in the listing's order; a failure only when they are read from the
// store (its display text).
std::expected<std::vector<SavedKey>, std::string> provider_saved_keys(const StepRowContext& context,
                                                                      std::string_view provider_id);

std::expected<WaterfallStepRow, std::string> build_step_row(
    const StepRowContext& context, std::optional<std::string> step_field_id,
    const std::pair<std::string, std::string>& provider_method,
    const std::optional<StepCredentialHint>& hint);

struct WaterfallModel {
    std::string name;  // the result column's label; "Work email" for a new waterfall
    std::vector<FieldChoice> input_choices;
    std::vector<std::optional<std::string>> input_mapping;   // one per pack input, pack order
    std::vector<std::optional<std::string>> loaded_mapping;  // before automatic matching
    std::vector<std::pair<std::string, std::string>> pack_inputs;  // (key, label)
    std::vector<WaterfallStepRow> steps;
    std::vector<WaterfallStepRow> recommended_steps;
    std::optional<std::string> run_condition;  // an existing waterfall's, with field ids
    bool valid_only = false;                   // every step keeps valid answers only
    storage::ResultCapability capability = storage::ResultCapability::email_finder;
};

// A new e-mail finder waterfall without `field_id`, else the waterfall whose result column is
// `field_id`. Failures: "invalid table", "invalid waterfall" (also for a step column),
// "invalid provider pack", or the display text of a store or key read.
std::expected<WaterfallModel, std::string> build_waterfall_model(
    const WorkspaceStoreAccess& store, const std::string& table_id,
    const std::optional<std::string>& field_id,
    const std::optional<std::vector<std::string>>& managed_providers);

// The same over a loaded table and a prepared row context (no store reads but the keys').
std::expected<WaterfallModel, std::string> build_waterfall_model_from(
    const std::vector<model::Field>& fields, const std::optional<std::string>& field_id,
    const StepRowContext& context);

}  // namespace zevadev::app
