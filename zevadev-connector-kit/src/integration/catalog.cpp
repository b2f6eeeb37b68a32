/*
 * Keeps the providers and methods the process knows, in a built-in pack and an optional pack of
 * served providers that can only follow it. Each pack sits in a Slot that is published once
 * through an atomic pointer and then stays until the catalog is destroyed, so lookups return plain
 * pointers into it without locking. Lookups combine the two packs, and most give an empty or
 * permissive answer while no built-in pack is installed. On top of them sit free functions for the
 * process-wide catalog, an adapter that answers the store's questions, and the builders of the
 * display view.
 */
#include "zevadev/connector_kit/integration/catalog.hpp"

#include <algorithm>

#include "zevadev/model/text.hpp"
#include "zevadev/storage/catalog_view.hpp"

namespace zevadev::connector_kit {

using model::StorageError;

// A pack as installed, with its provider list as pointers and its registry filled on first use.
struct ProviderCatalog::Slot {
    // The pointers in providers refer to elements of this pack, so its provider vector must not
    // change after construction. The once_flag makes the slot impossible to copy or move, which
    // helps to keep them valid.
    ProviderPack pack;
    std::vector<const CatalogProvider*> providers;
    mutable std::once_flag registry_once;
    mutable std::map<std::string, std::shared_ptr<const Integration>, std::less<>> registry;

    // The pointers are taken from the member after the move, not from the parameter, which dies
    // when the constructor returns.
    explicit Slot(ProviderPack p) : pack(std::move(p)) {
        providers.reserve(pack.providers.size());
        for (const auto& provider : pack.providers) providers.push_back(&provider);
    }

    std::shared_ptr<const Integration> integration(std::string_view provider_id) const {
        // The first lookup runs the pack's registry function and later ones read the finished map,
        // so no lock is needed after that. Concurrent first callers wait for it. If the function
        // lists an id twice, the later entry wins, and a pack without the function leaves the map
        // empty.
        std::call_once(registry_once, [this] {
            if (!pack.registry) return;
            for (auto& [id, integration] : pack.registry()) registry[id] = std::move(integration);
        });
        auto it = registry.find(provider_id);
        return it == registry.end() ? nullptr : it->second;
    }

    bool lists_pair(std::string_view provider_id, std::string_view method_id) const {
        return std::any_of(pack.table_method_pairs.begin(), pack.table_method_pairs.end(),
                           [&](const auto& pair) {
                               return pair.first == provider_id && pair.second == method_id;
                           });
    }

    // Returns the first match as a pointer into the pack, or null when the pack has no record for
    // the pair.
    const CatalogMethodRecord* record(std::string_view provider_id,
                                      std::string_view method_id) const {
        for (const auto& r : pack.method_records) {
            if (r.provider_id == provider_id && r.method_id == method_id) return &r;
        }
        return nullptr;
    }
};

namespace {

std::unexpected<StorageError> refuse(const char* label) {
    return std::unexpected(StorageError::invalid_value(label));
}

// A provider without a timeout passes, and the maximum itself is still allowed.
bool timeouts_ok(const ProviderPack& pack) {
    return std::all_of(pack.providers.begin(), pack.providers.end(), [](const auto& p) {
        return !p.timeout_ms || *p.timeout_ms <= kMaxProviderTimeoutMs;
    });
}

// These bounds apply to served providers only. Text is measured in bytes, not characters, and the
// entry limit holds for each list separately.
constexpr std::size_t kMaxServedProviders = 16;
constexpr std::size_t kMaxServedEntries = 64;
constexpr std::size_t kMaxServedText = 4096;

// Accepts ids such as "find_people2" of up to 64 bytes; capitals, hyphens and an empty id fail.
bool is_served_id(std::string_view id) {
    return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

bool short_text(std::string_view text) { return text.size() <= kMaxServedText; }
bool short_optional(const std::optional<std::string>& text) { return !text || short_text(*text); }
bool filled_text(std::string_view text) { return !text.empty() && short_text(text); }
bool short_list(const std::vector<std::string>& list) {
    return list.size() <= kMaxServedEntries &&
           std::all_of(list.begin(), list.end(), [](const auto& s) { return short_text(s); });
}

// Checks one served provider in full before any of it is converted. Connection fields may be
// absent, but at least one method is required. The field kind must be one of three known words,
// which lets served_pack treat whatever is neither "url" nor "secret" as text.
bool served_provider_ok(const ServedProvider& p) {
    if (p.connection_fields.size() > kMaxServedEntries) return false;
    for (const auto& f : p.connection_fields) {
        if (!is_served_id(f.name) || !short_text(f.label) || !short_text(f.help) ||
            !short_list(f.allowed_hosts) ||
            (f.kind != "url" && f.kind != "secret" && f.kind != "text")) {
            return false;
        }
    }
    if (p.methods.empty() || p.methods.size() > kMaxServedEntries) return false;
    for (const auto& m : p.methods) {
        if (!is_served_id(m.id) || !short_text(m.label) || !short_text(m.description) ||
            !short_text(m.agent_description) || !short_optional(m.result_path) ||
            !short_optional(m.example_input) || !short_optional(m.logo_key) ||
            !short_list(m.input_fields) || !short_list(m.optional_input_fields) ||
            !short_list(m.output_fields) || !short_list(m.output_paths)) {
            return false;
        }
    }
    return is_served_id(p.provider_id) && filled_text(p.name) && filled_text(p.category) &&
           filled_text(p.logo_key);
}

// Converts checked entries into the same form as a built-in pack, copying from the list so that
// the caller can still keep it. It fills in no registry and no table pairs, so these providers add
// nothing to lookups of either.
ProviderPack served_pack(const std::vector<ServedProvider>& list) {
    ProviderPack pack;
    for (const auto& served : list) {
        CatalogProvider provider;
        provider.id = served.provider_id;
        provider.name = served.name;
        provider.category = served.category;
        provider.logo = served.logo_key;
        provider.auth_mode = served.auth_mode == ServedProvider::AuthMode::o_auth ? 1 : 0;
        provider.credential_shape = served.credential_shape;
        for (const auto& f : served.connection_fields) {
            CatalogConnectionField field;
            // Hosts are kept for a URL field only. A "text" field matches neither branch and stays
            // at the default kind.
            if (f.kind == "url") {
                field.kind = CatalogConnectionField::Kind::url;
                field.allowed_hosts = f.allowed_hosts;
            } else if (f.kind == "secret") {
                field.kind = CatalogConnectionField::Kind::secret;
            }
            field.name = f.name;
            field.label = f.label;
            field.help = f.help;
            field.required = f.required;
            provider.connection_fields.push_back(std::move(field));
        }
        for (const auto& m : served.methods) {
            CatalogMethod method;
            method.id = m.id;
            method.label = m.label;
            method.description = m.description;
            // Served methods all take their headers from the credential itself, which
            // apply_provider_auth parses into names and values.
            method.auth = ProviderAuth{ProviderAuth::CredentialHeaders{}};
            // Required inputs come before optional ones, and comparing the list's address tells
            // which of the two is being read. A key in both lists yields two inputs, one required
            // and one not.
            for (const auto* keys : {&m.input_fields, &m.optional_input_fields}) {
                for (const auto& key : *keys) {
                    CatalogInput input;
                    input.key = key;
                    input.required = keys == &m.input_fields;
                    method.inputs.push_back(std::move(input));
                }
            }
            method.output_fields = m.output_fields;
            method.output_paths = m.output_paths;
            method.result_path = m.result_path;
            method.example = m.example_input;
            method.logo = m.logo_key;
            method.kind = m.kind;
            method.pagination = m.pagination;
            provider.methods.push_back(std::move(method));
            // Facts about running a method go into a separate record, found again by provider and
            // method id through method_record.
            pack.method_records.push_back({m.max_results, served.provider_id, m.id,
                                           m.agent_description, m.method_class, m.idempotent,
                                           m.side_effect});
        }
        pack.providers.push_back(std::move(provider));
    }
    return pack;
}

}  // namespace

ProviderCatalog::ProviderCatalog() = default;

// The atomics own their slots, so this ends the life of every provider, method and record pointer
// handed out.
ProviderCatalog::~ProviderCatalog() {
    delete built_in_.load();
    delete served_.load();
}

// Only the first call can succeed. The exchange needs a null pointer, so a later pack is refused
// and its slot is freed by the unique_ptr.
Result<void> ProviderCatalog::install_built_in_pack(ProviderPack pack) {
    if (!timeouts_ok(pack)) return refuse("provider request timeout");
    auto slot = std::make_unique<Slot>(std::move(pack));
    const Slot* expected = nullptr;
    // The release half of this ordering makes the finished slot visible to a reader that acquires
    // the pointer.
    if (!built_in_.compare_exchange_strong(expected, slot.get(), std::memory_order_acq_rel)) {
        return refuse("provider pack");
    }
    // The atomic owns the slot from here; without the release it would be freed on return while
    // readers still use it.
    slot.release();
    return {};
}

const storage::ProviderPack* ProviderCatalog::waterfall_tables() const {
    const Slot* base = built_in();
    if (base == nullptr || !base->pack.waterfall_tables) return nullptr;
    return &*base->pack.waterfall_tables;
}

// Gives nothing if the provider has no integration or the method declares no results. The shared
// pointer is held until the capability has been copied out, since the declaration is reached
// through it.
std::optional<storage::ResultCapability> ProviderCatalog::method_capability(
    std::string_view provider_id, std::string_view method_id) const {
    auto integration = registered_integration(provider_id);
    if (!integration) return std::nullopt;
    const ResultDeclaration* results = integration->method_results(method_id);
    if (results == nullptr) return std::nullopt;
    return results->capability;
}

// Installs the list as a whole or not at all. An empty list succeeds and installs nothing, so a
// real list may still follow. Once one is in place, the same list is accepted again without effect
// and a different one is refused.
Result<void> ProviderCatalog::install_served_providers(std::vector<ServedProvider> list) {
    if (list.empty()) return {};
    // Serialises installers, so the comparison with installed_served_ and its later update can't
    // interleave with another call.
    std::lock_guard lock(install_mutex_);
    if (served() != nullptr) {
        if (list == installed_served_) return {};
        return refuse("served providers");
    }
    if (list.size() > kMaxServedProviders) return refuse("served providers");
    // A served provider may not reuse the id of a built-in one, so a single clash refuses the
    // whole list.
    if (const Slot* base = built_in()) {
        for (const auto& p : list) {
            if (std::any_of(base->pack.providers.begin(), base->pack.providers.end(),
                            [&](const auto& b) { return b.id == p.provider_id; })) {
                return refuse("served providers");
            }
        }
    }
    for (const auto& p : list) {
        if (!served_provider_ok(p)) return refuse("served provider");
    }
    ProviderPack pack = served_pack(list);
    // The built-in pack has to come first, because lookups such as providers() return nothing
    // without it.
    if (built_in() == nullptr) return refuse("provider pack");
    if (!timeouts_ok(pack)) return refuse("provider request timeout");
    auto slot = std::make_unique<Slot>(std::move(pack));
    // The list is moved only after served_pack has copied from it. It is kept for comparison with
    // a repeated call and cleared again if the exchange below fails.
    installed_served_ = std::move(list);
    const Slot* expected = nullptr;
    if (!served_.compare_exchange_strong(expected, slot.get(), std::memory_order_acq_rel)) {
        installed_served_.clear();
        return refuse("provider pack");
    }
    slot.release();
    return {};
}

// Without a built-in pack the result is empty, even if served providers exist. With only the
// built-in pack it is that pack's own list. Otherwise a merged list is built once and reused,
// which works because neither pack changes after its installation, and the returned span stays
// valid as long as the catalog.
std::span<const CatalogProvider* const> ProviderCatalog::providers() const {
    const Slot* base = built_in();
    if (base == nullptr) return {};
    const Slot* extra = served();
    // The empty case must return here, since the merge below reads the last built-in provider.
    if (extra == nullptr || base->providers.empty()) return base->providers;
    std::call_once(merged_once_, [&] {
        const auto served_with_id = [&](const CatalogProvider* p) {
            for (const CatalogProvider* s : extra->providers) {
                if (s->id == p->id) return s;
            }
            return p;
        };
        // Stops before the last built-in provider, which is added after the served ones and so
        // keeps its final place. Built-ins a, b, c with served x, y give a, b, x, y, c.
        for (std::size_t i = 0; i + 1 < base->providers.size(); ++i) {
            merged_.push_back(served_with_id(base->providers[i]));
        }
        for (const CatalogProvider* s : extra->providers) {
            if (!is_built_in_provider(s->id)) merged_.push_back(s);
        }
        merged_.push_back(served_with_id(base->providers.back()));
    });
    return merged_;
}

bool ProviderCatalog::is_built_in_provider(std::string_view provider_id) const {
    const Slot* base = built_in();
    return base != nullptr &&
           std::any_of(base->pack.providers.begin(), base->pack.providers.end(),
                       [&](const auto& p) { return p.id == provider_id; });
}

// Scans the merged list, so built-in and served providers are found alike, and returns null for an
// unknown id.
const CatalogProvider* ProviderCatalog::find_provider(std::string_view provider_id) const {
    for (const CatalogProvider* p : providers()) {
        if (p->id == provider_id) return p;
    }
    return nullptr;
}

// The method belongs to the provider's pack, so the pointer lives as long as the catalog.
const CatalogMethod* ProviderCatalog::find_method(std::string_view provider_id,
                                                  std::string_view method_id) const {
    const CatalogProvider* provider = find_provider(provider_id);
    if (provider == nullptr) return nullptr;
    for (const auto& m : provider->methods) {
        if (m.id == method_id) return &m;
    }
    return nullptr;
}

bool ProviderCatalog::method_pair_listed(std::string_view provider_id,
                                         std::string_view method_id) const {
    for (const Slot* slot : {built_in(), served()}) {
        if (slot != nullptr && slot->lists_pair(provider_id, method_id)) return true;
    }
    return false;
}

// Restricts only providers of the built-in credential shape, whose methods must be listed as table
// pairs. An unknown provider is allowed too, so true doesn't prove that the method exists.
bool ProviderCatalog::method_allowed(std::string_view provider_id,
                                     std::string_view method_id) const {
    if (built_in() == nullptr) return true;
    const CatalogProvider* provider = find_provider(provider_id);
    if (provider == nullptr || provider->credential_shape != CredentialShape::built_in) return true;
    return method_pair_listed(provider_id, method_id);
}

// Splits the same decision three ways: method_allowed is false exactly where this answers
// restricted. Callers can thus tell a listed table method from a provider the rule doesn't cover.
BuiltInGate ProviderCatalog::built_in_method_gate(std::string_view provider_id,
                                                  std::string_view method_id) const {
    if (built_in() == nullptr) return BuiltInGate::not_built_in;
    const CatalogProvider* provider = find_provider(provider_id);
    if (provider == nullptr || provider->credential_shape != CredentialShape::built_in) {
        return BuiltInGate::not_built_in;
    }
    return method_pair_listed(provider_id, method_id) ? BuiltInGate::table_method
                                                      : BuiltInGate::restricted;
}

// An integration from the served pack wins over a built-in one with the same id. The shared
// pointer lets the caller keep the integration in use.
std::shared_ptr<const Integration> ProviderCatalog::registered_integration(
    std::string_view provider_id) const {
    const Slot* base = built_in();
    if (base == nullptr) return nullptr;
    if (const Slot* extra = served()) {
        if (auto found = extra->integration(provider_id)) return found;
    }
    return base->integration(provider_id);
}

// Calls the packs' registry functions anew each time instead of reading the maps the slots keep,
// so the returned list belongs to the caller. If the packs give a and b, and b and c, the result
// is the built-in a followed by the served b and c.
IntegrationList ProviderCatalog::registered_integrations() const {
    const Slot* base = built_in();
    if (base == nullptr || !base->pack.registry) return {};
    IntegrationList list = base->pack.registry();
    const Slot* extra = served();
    if (extra == nullptr || !extra->pack.registry) return list;
    IntegrationList served_list = extra->pack.registry();
    // Has to run before the insert: afterwards it would also remove the served entries, and the
    // ids it compares with would have been moved away.
    std::erase_if(list, [&](const auto& pair) {
        return std::any_of(served_list.begin(), served_list.end(),
                           [&](const auto& s) { return s.first == pair.first; });
    });
    list.insert(list.end(), std::make_move_iterator(served_list.begin()),
                std::make_move_iterator(served_list.end()));
    return list;
}

// True for a provider that is in the catalog but is not built in and has no integration registered
// here. An unknown provider gives false, so false alone doesn't mean it can run locally.
bool ProviderCatalog::provider_cloud_only(std::string_view provider_id) const {
    if (built_in() == nullptr || find_provider(provider_id) == nullptr) return false;
    return !is_built_in_provider(provider_id) && registered_integration(provider_id) == nullptr;
}

std::optional<std::string_view> ProviderCatalog::input_key_alias(std::string_view provider_id,
                                                                 std::string_view method_id,
                                                                 std::string_view old_key) const {
    const Slot* base = built_in();
    if (base == nullptr) return std::nullopt;
    // An alias row holds provider, method, old key and new key in that order. The first match
    // wins, and the returned view points into the pack.
    for (const auto& alias : base->pack.input_key_aliases) {
        if (alias[0] == provider_id && alias[1] == method_id && alias[2] == old_key) return alias[3];
    }
    return std::nullopt;
}

const CatalogMethodRecord* ProviderCatalog::method_record(std::string_view provider_id,
                                                          std::string_view method_id) const {
    // The served pack is asked first, so its record takes precedence if both packs describe the
    // same pair.
    for (const Slot* slot : {served(), built_in()}) {
        if (slot == nullptr) continue;
        if (const CatalogMethodRecord* r = slot->record(provider_id, method_id)) return r;
    }
    return nullptr;
}

// Tells which inputs a method takes, or nothing if it can't be described. A provider with an
// integration must declare the method there, unless the pair is a listed table method. In the
// other cases the provider has to be of the built-in credential shape or cloud only.
std::optional<CatalogMethodDescriptor> ProviderCatalog::method_descriptor(
    std::string_view provider_id, std::string_view method_id) const {
    const CatalogMethod* method = find_method(provider_id, method_id);
    if (method == nullptr) return std::nullopt;
    const bool listed = method_pair_listed(provider_id, method_id);
    auto integration = registered_integration(provider_id);
    bool described = false;
    if (integration != nullptr && !listed) {
        // A method in the catalog that the integration doesn't declare gets no descriptor, so a
        // catalog entry alone is not enough.
        const auto declared = integration->method_ids();
        if (std::find(declared.begin(), declared.end(), method_id) == declared.end()) {
            return std::nullopt;
        }
        described = true;
    } else {
        integration.reset();
        const CatalogProvider* provider = find_provider(provider_id);
        described = provider != nullptr && provider->credential_shape == CredentialShape::built_in;
        if (!described) described = provider_cloud_only(provider_id);
    }
    if (!described) return std::nullopt;
    CatalogMethodDescriptor descriptor;
    // Each key goes to one of two lists, and both keep the catalog's order.
    for (const auto& input : method->inputs) {
        (input.required ? descriptor.required_inputs : descriptor.optional_inputs)
            .push_back(input.key);
    }
    descriptor.one_of = method->one_of;
    return descriptor;
}

// Created on first use, which the language makes thread-safe, and never destroyed. Pointers into
// the catalog therefore stay valid even while other static objects are torn down at exit.
ProviderCatalog& provider_catalog() {
    static ProviderCatalog* catalog = new ProviderCatalog();
    return *catalog;
}

// This and the functions after it ask the process-wide catalog, for callers that hold no catalog
// of their own.
const CatalogMethod* catalog_find_method(std::string_view provider_id, std::string_view method_id) {
    return provider_catalog().find_method(provider_id, method_id);
}
bool catalog_method_pair_listed(std::string_view provider_id, std::string_view method_id) {
    return provider_catalog().method_pair_listed(provider_id, method_id);
}
bool catalog_method_allowed(std::string_view provider_id, std::string_view method_id) {
    return provider_catalog().method_allowed(provider_id, method_id);
}
BuiltInGate catalog_built_in_method_gate(std::string_view provider_id, std::string_view method_id) {
    return provider_catalog().built_in_method_gate(provider_id, method_id);
}
std::shared_ptr<const Integration> registered_integration(std::string_view provider_id) {
    return provider_catalog().registered_integration(provider_id);
}
IntegrationList registered_integrations() { return provider_catalog().registered_integrations(); }
bool catalog_provider_cloud_only(std::string_view provider_id) {
    return provider_catalog().provider_cloud_only(provider_id);
}
const CatalogMethodRecord* catalog_method_record(std::string_view provider_id,
                                                 std::string_view method_id) {
    return provider_catalog().method_record(provider_id, method_id);
}
std::optional<CatalogMethodDescriptor> catalog_method_descriptor(std::string_view provider_id,
                                                                 std::string_view method_id) {
    return provider_catalog().method_descriptor(provider_id, method_id);
}
Result<void> install_served_providers(std::vector<ServedProvider> providers) {
    return provider_catalog().install_served_providers(std::move(providers));
}

namespace {

// Copies an input with its nested items, calling itself for each level.
storage::CatalogInputShape input_shape(const CatalogInput& input) {
    storage::CatalogInputShape shape;
    shape.key = input.key;
    // The number is cast without a check, so type_code and the store's enum must keep the same
    // numbering.
    shape.type = static_cast<storage::CatalogInputType>(input.type_code);
    shape.accepts_field = input.accepts_field;
    shape.is_template = input.is_template;
    shape.choices = input.choices;
    for (const auto& item : input.items) shape.items.push_back(input_shape(item));
    return shape;
}

// The store's questions answered from a catalog.
class StoreCatalogView final : public storage::CatalogView {
public:
    // Keeps a reference only, so the catalog must outlive the view.
    explicit StoreCatalogView(const ProviderCatalog& catalog) : catalog_(catalog) {}

    bool built_in_installed() const override { return catalog_.built_in_installed(); }
    bool provider_listed(std::string_view provider_id) const override {
        return catalog_.find_provider(provider_id) != nullptr;
    }
    // Only the two row kinds can fill a column; imports, provider actions and unknown methods
    // answer false.
    bool method_backs_column(std::string_view provider_id,
                             std::string_view method_id) const override {
        const CatalogMethod* method = catalog_.find_method(provider_id, method_id);
        return method != nullptr &&
               (method->kind == MethodKind::row_enrich || method->kind == MethodKind::row_action);
    }
    storage::CatalogGate built_in_method_gate(std::string_view provider_id,
                                              std::string_view method_id) const override {
        // The cast goes by number, so both gate enums must list their values in the same order.
        return static_cast<storage::CatalogGate>(catalog_.built_in_method_gate(provider_id, method_id));
    }
    // Needs both the descriptor and the method: the descriptor gives the key lists and one-of
    // groups, the method gives the full inputs with their types and choices.
    std::optional<storage::CatalogMethodShape> method_shape(std::string_view provider_id,
                                                            std::string_view method_id) const override {
        auto descriptor = catalog_.method_descriptor(provider_id, method_id);
        const CatalogMethod* method = catalog_.find_method(provider_id, method_id);
        if (!descriptor || method == nullptr) return std::nullopt;
        storage::CatalogMethodShape shape;
        for (const auto& input : method->inputs) shape.inputs.push_back(input_shape(input));
        shape.required_inputs = std::move(descriptor->required_inputs);
        shape.optional_inputs = std::move(descriptor->optional_inputs);
        shape.one_of.assign(descriptor->one_of.begin(), descriptor->one_of.end());
        return shape;
    }
    std::optional<std::string> input_key_alias(std::string_view provider_id,
                                               std::string_view method_id,
                                               std::string_view old_key) const override {
        auto alias = catalog_.input_key_alias(provider_id, method_id, old_key);
        if (!alias) return std::nullopt;
        // Copies the text, so the store's result doesn't depend on the pack's memory.
        return std::string(*alias);
    }
    std::optional<storage::CatalogMethodEntry> find_method(
        std::string_view provider_id, std::string_view method_id) const override {
        const CatalogMethod* method = catalog_.find_method(provider_id, method_id);
        if (method == nullptr) return std::nullopt;
        return storage::CatalogMethodEntry{std::string(provider_id), method->id, method->label,
                                           method->output_fields, method->output_paths};
    }
    bool method_pair_listed(std::string_view provider_id,
                            std::string_view method_id) const override {
        return catalog_.method_pair_listed(provider_id, method_id);
    }
    std::optional<std::string> provider_display_name(std::string_view provider_id) const override {
        const CatalogProvider* provider = catalog_.find_provider(provider_id);
        if (provider == nullptr) return std::nullopt;
        return provider->name;
    }
    std::optional<std::string> provider_logo_name(std::string_view provider_id) const override {
        const CatalogProvider* provider = catalog_.find_provider(provider_id);
        if (provider == nullptr) return std::nullopt;
        return provider->logo;
    }
    std::optional<std::string> provider_category(std::string_view provider_id) const override {
        const CatalogProvider* provider = catalog_.find_provider(provider_id);
        if (provider == nullptr) return std::nullopt;
        return provider->category;
    }
    std::optional<storage::ResultCapability> method_capability(
        std::string_view provider_id, std::string_view method_id) const override {
        return catalog_.method_capability(provider_id, method_id);
    }
    const storage::ProviderPack* waterfall_tables() const override {
        return catalog_.waterfall_tables();
    }

private:
    const ProviderCatalog& catalog_;
};

}  // namespace

std::unique_ptr<storage::CatalogView> make_store_catalog_view(const ProviderCatalog& catalog) {
    return std::make_unique<StoreCatalogView>(catalog);
}

// The view is made once and never deleted, so the pointer passed to the store stays valid until
// the process ends. A repeated call passes the same view.
void install_store_catalog_view() {
    static const StoreCatalogView* view = new StoreCatalogView(provider_catalog());
    storage::install_catalog_view(view);
}

bool catalog_provider_connected(const CatalogProvider& provider,
                                std::span<const std::string> providers_with_keys) {
    // These providers count as connected without a key of the user's; any other needs its id in
    // the list.
    if (provider.credential_shape == CredentialShape::built_in || provider.id == "custom_http") {
        return true;
    }
    return std::find(providers_with_keys.begin(), providers_with_keys.end(), provider.id) !=
           providers_with_keys.end();
}

// ---- view ------------------------------------------------------------------------------------

namespace {

// Cuts after the first full stop that a space follows, so "Finds people. Needs a key." gives
// "Finds people." while "v1.2" is not split. Without such a stop the whole text is returned. The
// result is a view into the description.
std::string_view first_sentence(std::string_view description) {
    const std::size_t stop = description.find(". ");
    return stop == std::string_view::npos ? description : description.substr(0, stop + 1);
}

std::string_view method_group(const ProviderCatalog& catalog, const CatalogProvider& provider,
                              const CatalogMethod& method) {
    // A listed table pair is grouped as "tables" whatever its kind, so this test must come before
    // the switch.
    if (catalog.method_pair_listed(provider.id, method.id)) return "tables";
    switch (method.kind) {
    case MethodKind::row_enrich: return "enrich";
    case MethodKind::list_import: return "search";
    case MethodKind::row_action:
    case MethodKind::provider_action: return "actions";
    }
    return "actions";
}

// Text that isn't valid JSON is treated like missing text, so one bad default or example doesn't
// stop the view from being built.
std::optional<platform::json::Value> parsed_or_absent(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto value = platform::json::parse(*text);
    if (!value) return std::nullopt;
    return std::move(*value);
}

CatalogInputView input_view(const CatalogInput& input, const CatalogMethodDescriptor& descriptor) {
    CatalogInputView view;
    view.key = input.key;
    view.label = catalog_input_label(input);
    view.choices = input.choices;
    view.description = input.description;
    // Records the index of each one-of group that names this input. With groups {email} and
    // {email, phone}, email gets 0 and 1, and phone gets 1. The indexes refer to the order in the
    // descriptor.
    for (std::size_t g = 0; g < descriptor.one_of.size(); ++g) {
        const auto& group = descriptor.one_of[g];
        if (std::find(group.begin(), group.end(), input.key) != group.end()) {
            view.one_of_groups.push_back(g);
        }
    }
    // Dependencies are passed on only for inputs with a dynamic source; for others depends_on
    // stays unset.
    if (input.dynamic_source) {
        view.options = "dynamic";
        view.depends_on = input.depends_on;
    }
    view.format = input.format;
    view.properties_from = input.properties_from;
    view.default_value = parsed_or_absent(input.default_value);
    view.example = parsed_or_absent(input.example);
    view.required = input.required;
    view.type_code = input.type_code;
    view.accepts_field = input.accepts_field;
    view.is_template = input.is_template;
    view.source_code = input.source_code;
    return view;
}

}  // namespace

// Gathers what a display needs about one provider, with the answers of several catalog lookups
// worked into each method. The example and logo members point into the provider, so it must
// outlive the view.
CatalogProviderView build_catalog_view(const ProviderCatalog& catalog,
                                       const CatalogProvider& provider) {
    CatalogProviderView view;
    view.id = provider.id;
    view.name = provider.name;
    view.category = provider.category;
    view.logo = provider.logo;
    view.access = provider.credential_shape == CredentialShape::built_in ? "built_in" : "credential";
    view.connection_fields = provider.connection_fields;
    view.auth_mode = provider.auth_mode;
    view.credential_shape = provider.credential_shape;
    // Fetched once for all methods and held through the loop, because the result declarations are
    // read through it.
    auto integration = catalog.registered_integration(provider.id);
    for (const auto& method : provider.methods) {
        CatalogMethodView m;
        m.id = method.id;
        m.label = method.label;
        m.description = method.description;
        m.summary = first_sentence(method.description);
        m.group = method_group(catalog, provider, method);
        // A method without a descriptor shows no detailed inputs, but its required and optional
        // keys are still filled in below.
        if (auto descriptor = catalog.method_descriptor(provider.id, method.id)) {
            for (const auto& input : method.inputs) m.inputs.push_back(input_view(input, *descriptor));
        }
        for (const auto& input : method.inputs) {
            (input.required ? m.required_inputs : m.optional_inputs).push_back(input.key);
        }
        m.output_fields = method.output_fields;
        m.output_paths = method.output_paths;
        m.example = &method.example;
        m.logo = &method.logo;
        m.not_allowed = !catalog.method_allowed(provider.id, method.id);
        const ResultDeclaration* results =
            integration ? integration->method_results(method.id) : nullptr;
        m.has_result_rules = results != nullptr && !results->rules.empty();
        m.built_in_gate = catalog.built_in_method_gate(provider.id, method.id);
        m.kind = method.kind;
        view.methods.push_back(std::move(m));
    }
    return view;
}

CatalogProviderView build_catalog_view(const CatalogProvider& provider) {
    return build_catalog_view(provider_catalog(), provider);
}

// Uses the input's own label if it has one, otherwise builds one from the key. "linkedin_url"
// becomes "LinkedIn URL" and "company_name" becomes "Company name": known words get a fixed
// spelling, and of the others only the first is capitalised.
std::string catalog_input_label(const CatalogInput& input) {
    if (input.label) return *input.label;
    std::string out;
    std::size_t start = 0;
    bool first = true;
    for (;;) {
        const std::size_t end = input.key.find('_', start);
        const std::string_view word =
            std::string_view(input.key).substr(start, end == std::string::npos ? std::string::npos
                                                                               : end - start);
        if (!first) out.push_back(' ');
        std::string_view replaced;
        if (word == "id") replaced = "ID";
        else if (word == "ids") replaced = "IDs";
        else if (word == "url") replaced = "URL";
        else if (word == "urls") replaced = "URLs";
        else if (word == "linkedin") replaced = "LinkedIn";
        if (!replaced.empty()) {
            // The empty check keeps next_code_point from reading an empty word, which a key
            // starting with an underscore produces.
            out += replaced;
        } else if (first && !word.empty()) {
            std::size_t pos = 0;
            // Works on a code point rather than a byte, so a first letter of several bytes isn't
            // torn apart; the rest of the word follows from pos.
            out += model::upper_code_point(model::next_code_point(word, pos));
            out += word.substr(pos);
        } else {
            out += word;
        }
        first = false;
        // No further underscore means this was the last word. The test comes after the append, so
        // a key without any underscore still gives its one word.
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

}  // namespace zevadev::connector_kit
