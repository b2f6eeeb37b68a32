#include "shell/table/enrichment/method_form/method_form.hpp"

#include <algorithm>
#include <utility>

namespace zevadev::app {

ui::Entity<ui::TextInput> make_form_input(std::string id, std::string placeholder) {
    ui::TextInput::Options options;
    options.id = std::move(id);
    options.placeholder = std::move(placeholder);
    return ui::make_entity<ui::TextInput>(options);
}

void order_saved_keys(std::vector<SavedKey>& keys) {
    std::stable_sort(keys.begin(), keys.end(), [](const SavedKey& a, const SavedKey& b) {
        return a.is_default && !b.is_default;
    });
}

std::vector<CredentialChoiceEntry> provider_credential_choices(bool managed_offered,
                                                               const std::vector<SavedKey>& keys) {
    std::vector<const SavedKey*> ordered;
    ordered.reserve(keys.size());
    for (const auto& k : keys) ordered.push_back(&k);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const SavedKey* a, const SavedKey* b) { return a->is_default && !b->is_default; });
    std::vector<CredentialChoiceEntry> out;
    for (const SavedKey* k : ordered) out.push_back({k->id, k->name});
    if (managed_offered) out.push_back({std::nullopt, kManagedKeyLabel});
    return out;
}

MethodForm build_method_form(const std::optional<EnrichmentPick>& pick,
                             const std::optional<std::pair<std::string, model::EnrichmentConfig>>& existing,
                             std::vector<SavedKey> saved_keys) {
    MethodForm form;
    if (existing) {
        const auto& config = existing->second;
        form.provider_id = config.provider_id;
        form.method_id = config.method_id;
        form.column_label = existing->first;
        form.title = existing->first;
        if (config.credential_source == model::CredentialSource::Managed)
            form.credential = {CredentialChoice::Kind::Managed, {}};
        else if (config.credential_id)
            form.credential = {CredentialChoice::Kind::SavedKey, *config.credential_id};
    }
    if (pick) {
        if (form.provider_id.empty()) {
            form.provider_id = pick->provider_id;
            form.method_id = pick->method_id;
        }
        form.title = pick->title;
        form.provider_label = pick->provider_label;
        form.icon_key = pick->icon_key;
        form.suggested_label = pick->title;
    }
    if (form.column_label)
        form.label_input.update([&](ui::TextInput& t, ui::EntityContext& cx) {
            t.set_text(*form.column_label, true, cx);
        });
    order_saved_keys(saved_keys);
    form.has_saved_keys = !saved_keys.empty();
    form.saved_keys = std::move(saved_keys);
    return form;
}

HttpForm build_http_form() { return HttpForm{}; }

}  // namespace zevadev::app
