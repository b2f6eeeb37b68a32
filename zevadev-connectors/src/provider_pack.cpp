/*
 * Assembles the provider pack from connector definitions, two providers made here and the fixed
 * tables, then puts one pack in force for the whole process. Starting runs in a fixed order: each
 * definition is asked for once, the pack is built, `install_provider_pack` hands a converted copy
 * to the kit's catalog, and only then is the pack published through `in_force`. The lookups
 * further down read that pointer without a lock and report a missing pack by null, an empty result
 * or an error. Packs are held by address, so an installed one must never be freed or changed.
 */
#include "zevadev/connectors/provider_pack.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <mutex>

#include "pack_tables.hpp"
#include "reading.hpp"
#include "zevadev/connectors/carried.hpp"
#include "zevadev/connectors/declared_integration.hpp"
#include "zevadev/platform/diagnostic_log.hpp"

namespace zevadev::connectors {

namespace {

using model::StorageError;
namespace json = platform::json;

// Order in which definitions are first asked for and in which object listings enter the pack. It
// holds the same 24 ids as `provider_ids`, and a new provider belongs in both: an id found only
// here would list objects without a catalog entry. Raising the array size without adding an id
// leaves an empty id at the end.
constexpr std::array<std::string_view, 24> accessor_ids{
    "leadmagic", "millionverifier", "findymail", "bounceban",  "reoon",    "prospeo",
    "icypeas",   "emailbison",      "blitz",     "smartlead",  "instantly", "serper",
    "parallel",  "spider",          "exa",       "anthropic",  "openai",   "leadocean",
    "theirstack", "apify",          "datagma",   "zenrows",    "aiark",    "adyntel"};
// Order of the providers in the pack's catalog; the built-in and the custom HTTP provider follow
// after these.
constexpr std::array<std::string_view, 24> provider_ids{
    "leadmagic", "bounceban", "reoon",     "millionverifier", "findymail", "prospeo",
    "icypeas",   "serper",    "blitz",     "emailbison",      "anthropic", "openai",
    "parallel",  "spider",    "instantly", "smartlead",       "exa",       "leadocean",
    "theirstack", "apify",    "datagma",   "zenrows",         "aiark",     "adyntel"};

// Five minutes. The limit itself is allowed: 300,000 passes and 300,001 makes the install fail.
constexpr std::uint64_t longest_timeout_ms = 300'000;

// Gives an empty string for a member that is missing or not a string, so callers can't tell those
// cases from an empty text.
std::string text_member(const json::Value& v, std::string_view key) {
    const json::Value* m = v.find(key);
    return m && m->is_string() ? m->as_string() : std::string();
}

// Items that are not strings are skipped and the rest keep their order; a missing list reads as an
// empty one.
std::vector<std::string> text_list(const json::Value& v, std::string_view key) {
    std::vector<std::string> out;
    if (const json::Value* m = v.find(key); m && m->is_array())
        for (const json::Value& item : m->items())
            if (item.is_string()) out.push_back(item.as_string());
    return out;
}

// The built-in provider from its carried method list. The text ships with the program and a
// test reads it whole, so a fault here is a build fault: it ends the process.
CatalogEntry read_zevadev_provider() {
    auto parsed = json::parse(builtin_methods_text());
    if (!parsed) std::abort();
    CatalogEntry e;
    e.provider = text_member(*parsed, "provider");
    e.name = text_member(*parsed, "name");
    e.category = text_member(*parsed, "category");
    e.logo = text_member(*parsed, "logo");
    e.access = CatalogEntry::Access::built_in;
    const std::string objects[] = {"zevadev_table", "zevadev_field"};
    const json::Value* methods = parsed->find("methods");
    if (!methods || !methods->is_array()) std::abort();
    std::size_t i = 0;
    for (const json::Value& m : methods->items()) {
        MethodCatalogEntry method;
        method.id = text_member(m, "id");
        method.label = text_member(m, "label");
        method.description = text_member(m, "description");
        if (const json::Value* p = m.find("result_path"); p && p->is_string())
            method.result_path = p->as_string();
        method.output_fields = text_list(m, "output_fields");
        method.output_paths = text_list(m, "output_paths");
        if (const json::Value* inputs = m.find("inputs")) {
            // The path names the method by its position for error messages: the third method's
            // inputs are read as "/methods/2/inputs", which is why `i` has to advance with the
            // loop.
            auto read = detail::read_catalog_inputs(
                *inputs, "/methods/" + std::to_string(i) + "/inputs", objects);
            if (!read) std::abort();
            method.inputs = std::move(*read);
        }
        // The managed methods run as their list-import or enrichment counterparts do.
        method.kind = method.result_path ? MethodKind::list_import : MethodKind::row_enrich;
        e.methods.push_back(std::move(method));
        ++i;
    }
    return e;
}

// This provider's access is not set to built-in, and its method lists no inputs. Its auth is not
// set here either: `catalog_provider` recognizes the id "custom_http" and gives the method saved
// header credentials.
CatalogEntry make_custom_http_provider() {
    CatalogEntry e;
    e.provider = "custom_http";
    e.name = "HTTP request";
    e.category = "Custom";
    e.logo = "zevadev";
    MethodCatalogEntry request;
    request.id = "request";
    request.label = "HTTP request";
    request.description = "Call any HTTPS API with BYOK auth headers.";
    request.kind = MethodKind::row_enrich;
    e.methods.push_back(std::move(request));
    return e;
}

// Null until an install succeeds, then set once for the rest of the process. The release store
// pairs with the acquire loads, so a thread that sees the pointer also sees the finished pack
// behind it.
std::atomic<const ProviderPack*> in_force{nullptr};
// Held over both the check of `in_force` and the install, so two threads can't both find it null
// and install different packs.
std::mutex install_lock;

bool lists(const ProviderPack& pack, std::string_view provider) {
    return std::any_of(pack.providers.begin(), pack.providers.end(),
                       [&](const CatalogEntry& c) { return c.provider == provider; });
}

// Copies one input with its children by recursion, to whatever depth they nest. `type` and
// `source` cross over as plain numbers, so renumbering those enums changes what the kit receives.
kit::CatalogInput catalog_input(const CatalogInput& in) {
    kit::CatalogInput out;
    out.key = in.key;
    out.required = in.required;
    out.label = in.label;
    out.description = in.description;
    out.choices = in.choices;
    out.default_value = in.default_value;
    out.example = in.example;
    out.dynamic_source = in.source == CatalogInput::SourceKind::Object;
    out.depends_on = in.depends_on;
    out.format = in.format;
    out.properties_from = in.properties_from;
    out.type_code = static_cast<std::uint8_t>(in.type);
    out.accepts_field = in.accepts_field;
    out.is_template = in.is_template;
    out.source_code = static_cast<std::uint8_t>(in.source);
    for (const CatalogInput& child : in.children) out.items.push_back(catalog_input(child));
    return out;
}

// Built-in access is tested first because `credential` has no say for such a provider. The last
// return serves a value that no case names.
kit::CredentialShape credential_shape(const CatalogEntry& e) {
    if (e.access == CatalogEntry::Access::built_in) return kit::CredentialShape::built_in;
    switch (e.credential) {
        case CredentialKind::api_key:
            return kit::CredentialShape::api_key;
        case CredentialKind::instance_url_token:
            return kit::CredentialShape::instance_url_token;
        case CredentialKind::instance_url_key_secret:
            return kit::CredentialShape::instance_url_key_secret;
        case CredentialKind::fields:
            return kit::CredentialShape::fields;
    }
    return kit::CredentialShape::api_key;
}

// Converts one catalog entry to the kit's form. The kinds of connection fields and methods are
// cast by number, so the enums on both sides have to keep the same numbering. A method's `auth`
// keeps its default unless the provider is custom HTTP or uses a saved credential.
kit::CatalogProvider catalog_provider(const CatalogEntry& e) {
    kit::CatalogProvider out;
    out.timeout_ms = e.timeout_ms;
    out.id = e.provider;
    out.name = e.name;
    out.category = e.category;
    out.logo = e.logo;
    for (const ConnectionField& f : e.connection) {
        kit::CatalogConnectionField field;
        field.kind = static_cast<kit::CatalogConnectionField::Kind>(f.kind);
        field.allowed_hosts = f.url_list;
        field.name = f.name;
        field.label = f.label;
        field.help = f.help;
        field.required = f.required;
        out.connection_fields.push_back(std::move(field));
    }
    for (const MethodCatalogEntry& m : e.methods) {
        kit::CatalogMethod method;
        method.id = m.id;
        method.label = m.label;
        method.description = m.description;
        // A custom HTTP key is the header fields saved for its request's origin.
        if (e.provider == "custom_http")
            method.auth = kit::ProviderAuth{kit::ProviderAuth::CredentialHeaders{}};
        else if (e.access == CatalogEntry::Access::saved_credential)
            method.auth = kit_provider_auth(m.auth, e.provider);
        for (const CatalogInput& in : m.inputs) method.inputs.push_back(catalog_input(in));
        method.one_of = m.one_of;
        method.output_fields = m.output_fields;
        method.output_paths = m.output_paths;
        method.result_path = m.result_path;
        method.example = m.example;
        method.logo = m.logo;
        method.kind = static_cast<kit::MethodKind>(m.kind);
        method.pagination = m.pagination;
        out.methods.push_back(std::move(method));
    }
    out.credential_shape = credential_shape(e);
    return out;
}

// Capabilities without a label here give an empty text, which would end up as the label in the
// store's tables.
std::string_view capability_label(ResultCapability c) {
    switch (c) {
        case ResultCapability::email_finder:
            return "Email Finder";
        case ResultCapability::email_validation:
            return "Email Validation";
        case ResultCapability::phone_finder:
            return "Phone Finder";
        default:
            return {};
    }
}

// The waterfall capability a method summary's class gives, if any.
std::optional<ResultCapability> summary_capability(MethodClass c) {
    // The same code number means something else under another kind, so the kind has to be tested
    // before the code is cast.
    if (c.kind != MethodClass::Kind::capability) return std::nullopt;
    switch (static_cast<SummaryCapability>(c.code)) {
        case SummaryCapability::work_email:
            return ResultCapability::email_finder;
        case SummaryCapability::email_verdict:
            return ResultCapability::email_validation;
        case SummaryCapability::phone:
            return ResultCapability::phone_finder;
    }
    return std::nullopt;
}

}  // namespace

// The code is an index into the table of its kind, so the order of the names is part of the
// contract. Code 1 is "email_verdict" as a capability but "search.company" as a category. A code
// past the end, such as category 20, gives an empty name.
std::string_view method_class_name(MethodClass c) noexcept {
    static constexpr std::string_view capabilities[] = {"work_email", "email_verdict", "phone"};
    static constexpr std::string_view categories[] = {
        "search.people",      "search.company", "search.web",      "search.maps",
        "search.reviews",     "search.jobs",    "enrich.person",   "enrich.company",
        "signal",             "ai.generate",    "ai.extract",      "ai.research",
        "web.scrape",         "crm.read",       "crm.write",       "sequencer.campaign",
        "sequencer.lead",     "sequencer.inbox", "sequencer.admin", "other"};
    if (c.kind == MethodClass::Kind::capability)
        return c.code < std::size(capabilities) ? capabilities[c.code] : std::string_view();
    return c.code < std::size(categories) ? categories[c.code] : std::string_view();
}

std::span<const std::string_view> accessor_order() { return accessor_ids; }
std::span<const std::string_view> provider_order() { return provider_ids; }

// Read on the first call and kept; the language makes that first call safe to race. Malformed text
// ends the process at this point.
const CatalogEntry& zevadev_provider() {
    static const CatalogEntry e = read_zevadev_provider();
    return e;
}

const CatalogEntry& custom_http_provider() {
    static const CatalogEntry e = make_custom_http_provider();
    return e;
}

// An id for which the source gives null is left out of providers and objects alike. The tables and
// the registry are taken whole, so they may still name such a provider; `waterfall_tables_of` and
// the registry readers drop those entries later.
ProviderPack build_provider_pack(const DefinitionSource& source) {
    ProviderPack pack;
    for (std::string_view id : provider_ids)
        if (const ConnectorDefinition* d = source(id)) pack.providers.push_back(d->catalog);
    pack.providers.push_back(zevadev_provider());
    pack.providers.push_back(custom_http_provider());
    pack.providers.shrink_to_fit();
    // A second pass over the other id order, because objects are listed in accessor order and not
    // in catalog order.
    for (std::string_view id : accessor_ids)
        if (const ConnectorDefinition* d = source(id))
            for (const ObjectListing& o : d->objects) pack.objects.push_back({std::string(id), o});
    pack.objects.shrink_to_fit();
    pack.method_records = detail::method_summary_table();
    pack.sequencer_profiles = detail::sequencer_profile_table();
    pack.method_locks = method_locks_text();
    pack.registry = build_integration_registry;
    pack.table_method_pairs = detail::write_back_method_table();
    pack.waterfall_packs = detail::waterfall_pack_table();
    pack.waterfall_input_maps = detail::waterfall_input_map_table();
    pack.input_key_aliases = detail::input_alias_table();
    return pack;
}

// Built once and never freed: `in_force` may keep this address until the process ends. Since each
// call returns the same object, installing it again counts as a repeat and not as a second pack.
const ProviderPack& force_provider_pack() {
    static const ProviderPack* const pack = new ProviderPack(build_provider_pack());
    return *pack;
}

namespace {
// Declared ahead because `catalog_pack` needs it before its definition near the end.
storage::ProviderPack waterfall_tables_of(const ProviderPack* pack);
}  // namespace

// Copies the pack into the kit's types, turning views into owned strings. The registry is the
// exception: its closure keeps a reference to `pack`, so the pack has to outlive the result.
kit::ProviderPack catalog_pack(const ProviderPack& pack) {
    kit::ProviderPack out;
    for (const CatalogEntry& e : pack.providers) out.providers.push_back(catalog_provider(e));
    // These records are filled by position, so a change in the kit's field order has to be matched
    // here.
    for (const MethodSummary& s : pack.method_records)
        out.method_records.push_back({s.max_results, std::string(s.provider),
                                      std::string(s.method), std::string(s.agent_description),
                                      std::string(method_class_name(s.method_class)),
                                      s.idempotent,
                                      static_cast<kit::MethodSideEffect>(s.side_effect)});
    for (const MethodRef& m : pack.table_method_pairs)
        out.table_method_pairs.emplace_back(std::string(m.provider), std::string(m.method));
    for (const InputAlias& a : pack.input_key_aliases)
        out.input_key_aliases.push_back({std::string(a.provider), std::string(a.method),
                                         std::string(a.given), std::string(a.declared)});
    out.waterfall_tables = waterfall_tables_of(&pack);
    if (pack.registry) {
        out.registry = [&pack] {
            kit::IntegrationList list;
            // Integrations are made when the closure runs, and those whose provider is not in the
            // pack are dropped, so the list never offers one without a catalog entry.
            for (IntegrationEntry& e : pack.registry(std::nullopt))
                if (lists(pack, e.provider))
                    list.emplace_back(std::string(e.provider), std::move(e.integration));
            return list;
        };
    }
    return out;
}

// Puts a pack in force once per process. Timeouts are checked before the lock is taken, so a pack
// with one that is too long is refused before anything is installed; a provider without a timeout
// passes.
std::expected<void, StorageError> install_provider_pack(const ProviderPack& pack) {
    for (const CatalogEntry& p : pack.providers)
        if (p.timeout_ms && *p.timeout_ms > longest_timeout_ms)
            return std::unexpected(StorageError::invalid_value("provider request timeout"));
    std::lock_guard lock(install_lock);
    // Compared by address, not by content: the same object again is a success that does nothing,
    // while an equal copy is refused.
    if (const ProviderPack* current = in_force.load(std::memory_order_acquire))
        return current == &pack ? std::expected<void, StorageError>{}
                                : std::unexpected(StorageError::invalid_value("provider pack"));
    // A refusal by the catalog returns before `in_force` is set, so the lookups go on as if no
    // pack existed and a later install may try again.
    if (auto installed = kit::provider_catalog().install_built_in_pack(catalog_pack(pack));
        !installed)
        return installed;
    // The store checks enrichment settings against the catalog from now on.
    kit::install_store_catalog_view();
    // Published last, so whoever sees the pack can count on the catalog and the store's view being
    // in place.
    in_force.store(&pack, std::memory_order_release);
    return {};
}

const ProviderPack* provider_pack_in_force() { return in_force.load(std::memory_order_acquire); }

namespace {

// Shared by both starts; they differ in where the pack comes from. `pack` is a plain function
// pointer, so the lambdas passed in can't capture and get the source as an argument. A failed
// install is logged and also returned.
std::expected<void, StorageError> start_with(const DefinitionSource& source,
                                             const ProviderPack& (*pack)(const DefinitionSource&)) {
    // Each refused definition is logged once by its cell; the pack goes in without it.
    for (std::string_view id : accessor_ids) (void)source(id);
    auto installed = install_provider_pack(pack(source));
    if (!installed)
        platform::diagnostic_log("provider pack not installed: " +
                                 std::string(installed.error().label()));
    return installed;
}

}  // namespace

// May be called repeatedly: the pack is the same object each time, so a later call succeeds
// without installing again.
std::expected<void, StorageError> start_provider_pack() {
    return start_with(connector_definition,
                      [](const DefinitionSource&) -> const ProviderPack& { return force_provider_pack(); });
}

// Builds a new pack on each call, so it is refused once another pack is in force.
std::expected<void, StorageError> start_provider_pack(const DefinitionSource& source) {
    // A pack in force lives for the rest of the process.
    return start_with(source, [](const DefinitionSource& s) -> const ProviderPack& {
        return *new ProviderPack(build_provider_pack(s));
    });
}

// Null means either that no pack is in force or that the provider has no profile. The pointer
// stays valid, since a pack in force is not freed.
const SequencerProfile* sequencer_profile(std::string_view provider) {
    const ProviderPack* pack = provider_pack_in_force();
    if (!pack) return nullptr;
    for (const SequencerProfile& s : pack->sequencer_profiles)
        if (s.provider == provider) return &s;
    return nullptr;
}

// The error text tells the two failures apart: "provider pack" before a start, "waterfall
// capability" when the pack has no entry for it.
std::expected<const WaterfallPack*, StorageError> waterfall_pack(ResultCapability capability) {
    const ProviderPack* pack = provider_pack_in_force();
    if (!pack) return std::unexpected(StorageError::invalid_value("provider pack"));
    for (const WaterfallPack& w : pack->waterfall_packs)
        if (w.capability == capability) return &w;
    return std::unexpected(StorageError::invalid_value("waterfall capability"));
}

// Both provider and method have to match; the same method id may occur under several providers.
const WaterfallInputMap* waterfall_input_map(std::string_view provider, std::string_view method) {
    const ProviderPack* pack = provider_pack_in_force();
    if (!pack) return nullptr;
    for (const WaterfallInputMap& m : pack->waterfall_input_maps)
        if (m.provider == provider && m.method == method) return &m;
    return nullptr;
}

namespace {

// The store's waterfall tables of a pack.
storage::ProviderPack waterfall_tables_of(const ProviderPack* pack) {
    storage::ProviderPack out;
    for (const WaterfallPack& w : pack->waterfall_packs) {
        storage::CapabilityPack c;
        c.capability = w.capability;
        c.label = std::string(capability_label(w.capability));
        for (const WaterfallPackInput& in : w.inputs)
            c.inputs.emplace_back(std::string(in.key), std::string(in.label));
        c.default_accept.assign(w.accept.begin(), w.accept.end());
        // Left unset when the pack has no strict list, which keeps "no strict list" distinct from
        // an empty one.
        if (w.strict) c.valid_only_accept = storage::AcceptList(w.strict->begin(), w.strict->end());
        out.capabilities.push_back(std::move(c));
    }
    // Every mapped method of a waterfall capability may be a step, members and others alike.
    for (const WaterfallInputMap& m : pack->waterfall_input_maps) {
        // A mapped method becomes a step only if four things are found: its summary, its provider
        // in this pack, a waterfall capability, and its catalog entry. A method summarized as
        // "work_email" becomes an `email_finder` step, while one classed "search.people" is
        // skipped.
        const auto summary =
            std::find_if(pack->method_records.begin(), pack->method_records.end(),
                         [&](const MethodSummary& r) {
                             return r.provider == m.provider && r.method == m.method;
                         });
        const auto provider =
            std::find_if(pack->providers.begin(), pack->providers.end(),
                         [&](const CatalogEntry& c) { return c.provider == m.provider; });
        // The map table is fixed but providers can be absent from the pack, so an entry without a
        // partner is passed over and not treated as an error.
        if (summary == pack->method_records.end() || provider == pack->providers.end()) continue;
        const auto capability = summary_capability(summary->method_class);
        if (!capability) continue;
        const auto method =
            std::find_if(provider->methods.begin(), provider->methods.end(),
                         [&](const MethodCatalogEntry& e) { return e.id == m.method; });
        if (method == provider->methods.end()) continue;
        storage::WaterfallMethod w;
        w.provider_id = std::string(m.provider);
        w.method_id = std::string(m.method);
        w.provider_name = provider->name;
        w.method_label = method->label;
        w.capability = *capability;
        for (const WaterfallInputMapEntry& in : m.inputs)
            w.inputs.push_back(
                {std::string(in.input), std::string(in.waterfall_input), in.required});
        out.methods.push_back(std::move(w));
    }
    return out;
}

}  // namespace

// Built anew on each call. No value means that no pack is in force, which differs from a pack with
// empty tables.
std::optional<storage::ProviderPack> pack_waterfall_tables() {
    const ProviderPack* pack = provider_pack_in_force();
    if (!pack) return std::nullopt;
    return waterfall_tables_of(pack);
}

// Calls the registry on each use and filters it as the closure in `catalog_pack` does; the result
// is empty before a start or without a registry.
std::vector<IntegrationEntry> registered_integrations() {
    const ProviderPack* pack = provider_pack_in_force();
    if (!pack || !pack->registry) return {};
    std::vector<IntegrationEntry> out;
    for (IntegrationEntry& e : pack->registry(std::nullopt))
        if (lists(*pack, e.provider)) out.push_back(std::move(e));
    return out;
}

}  // namespace zevadev::connectors
