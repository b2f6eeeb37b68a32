/*
 * Checks a waterfall form and gathers the reasons it cannot be saved. A live form is first reduced
 * to a plain summary, and the checks run on that summary alone, so they need no UI. Issues are
 * added in a fixed order of name, step count, step keys and inputs, which matters because the view
 * shows the first one above its buttons.
 */
#include "shell/table/enrichment/waterfall_form/validation.hpp"

#include "shell/table/enrichment/sidebar.hpp"
#include "zevadev/connector_kit/integration/catalog.hpp"
#include "zevadev/connector_kit/integration/catalog_access.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/storage/tables/pack_waterfalls.hpp"

namespace zevadev::app {

namespace kit = connector_kit;

namespace {

std::string step_title(const WaterfallSummary::Step& step) {
    return kit::provider_method_title(kit::provider_catalog(), step.provider_id, step.method_id);
}

// An input the method accepts but does not require is passed over, and the search goes on to the
// next one.
bool method_requires(const storage::WaterfallMethod& method, std::string_view shared_input) {
    for (const auto& in : method.inputs)
        if (in.shared_input == shared_input && in.required) return true;
    return false;
}

}  // namespace

std::vector<std::optional<std::string>> waterfall_input_needs(const WaterfallSummary& summary) {
    auto pack = storage::installed_waterfall_pack();
    if (!pack) return {};
    const storage::CapabilityPack* capability =
        storage::find_capability_pack(**pack, summary.capability);
    if (!capability) return {};
    std::vector<std::optional<std::string>> needs;
    for (const auto& [name, label] : capability->inputs) {
        std::optional<std::string> need;
        for (const auto& step : summary.steps) {
            const auto* method =
                storage::find_waterfall_method(**pack, step.provider_id, step.method_id);
            // A step whose method the pack does not know adds no need; the later steps are still
            // looked at.
            if (!method || !method_requires(*method, name)) continue;
            // Stopping here keeps the first step in try order: if the second and third steps both
            // require the input, only the second is named.
            need = step_title(step) + " needs " + label;
            break;
        }
        // Pushed even when no step needs the input, so that position i in the result stays pack
        // input i.
        needs.push_back(std::move(need));
    }
    return needs;
}

WaterfallValidation validate_waterfall_summary(const WaterfallSummary& summary) {
    using Kind = WaterfallIssue::Kind;
    WaterfallValidation out;
    if (summary.label.empty()) out.issues.push_back({Kind::Label, 0, "Name the column"});
    // Both limits are allowed values: 1 step is too few, 2 to 8 pass and 9 are too many.
    if (summary.steps.size() < kMinWaterfallSteps)
        out.issues.push_back(
            {Kind::Steps, 0, "Add at least " + std::to_string(kMinWaterfallSteps) + " providers"});
    else if (summary.steps.size() > kMaxWaterfallSteps)
        out.issues.push_back(
            {Kind::Steps, 0, "Use at most " + std::to_string(kMaxWaterfallSteps) + " providers"});
    for (std::size_t i = 0; i < summary.steps.size(); ++i)
        if (!summary.steps[i].has_key)
            out.issues.push_back({Kind::StepKey, i, step_title(summary.steps[i]) + " needs a key"});
    out.input_needs = waterfall_input_needs(summary);
    // Without any pack input there is nothing to compare with the bindings, so one general issue
    // blocks the save and the input check is skipped.
    if (out.input_needs.empty()) {
        out.issues.push_back({Kind::Steps, 0, "Providers are unavailable"});
        return out;
    }
    for (std::size_t i = 0; i < out.input_needs.size(); ++i) {
        // A binding list shorter than the pack's inputs counts as unbound past its end: with one
        // entry, input 2 is unbound and is reported if a step needs it.
        const bool bound = i < summary.inputs_bound.size() && summary.inputs_bound[i];
        if (out.input_needs[i] && !bound) out.issues.push_back({Kind::Input, i, *out.input_needs[i]});
    }
    return out;
}

WaterfallValidation validate_waterfall_form(const WaterfallForm& form) {
    WaterfallSummary summary;
    // Trimming makes a name of white space alone count as empty, which raises the Label issue.
    summary.label = std::string(model::trim_white_space(
        form.name.read([](const ui::TextInput& t) { return t.text(); })));
    for (const auto& step : form.steps)
        summary.steps.push_back({step.row.provider_id, step.row.method_id,
                                 step.row.credential.kind != CredentialChoice::Kind::DefaultKey});
    for (const auto& value : form.input_mapping) summary.inputs_bound.push_back(value.has_value());
    summary.capability = form.capability;
    return validate_waterfall_summary(summary);
}

std::optional<std::string> waterfall_issue_message(const WaterfallValidation& validation,
                                                   WaterfallIssue::Kind kind, std::size_t index) {
    // Label and Steps issues concern the whole form, so the index passed for them is ignored.
    const bool indexed = kind == WaterfallIssue::Kind::StepKey || kind == WaterfallIssue::Kind::Input;
    for (const auto& issue : validation.issues)
        if (issue.kind == kind && (!indexed || issue.index == index)) return issue.message;
    return std::nullopt;
}

}  // namespace zevadev::app
