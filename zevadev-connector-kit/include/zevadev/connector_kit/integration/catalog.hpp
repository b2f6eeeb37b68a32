#pragma once

// The process-wide provider catalog: which providers exist, which methods each offers, what
// those methods take and whether a method may run here. Two packs feed it, each installed once
// for the life of the process: the built-in pack (the carried connector definitions and the
// product's own provider, installed at start-up) and the served pack (the providers the cloud
// offers the signed-in account). Once installed nothing changes; lookups are exact byte
// comparisons and first matches in list order, and take no lock.
//
// The current provider list is empty without a built-in pack, the built-in providers while no
// served pack is installed (or the built-in pack has none), and otherwise the merged list: the
// built-in providers but the last, each replaced by a served provider of the same id, then the
// other served providers, then the last built-in one (custom HTTP, which so stays last).

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zevadev/connector_kit/integration/auth.hpp"
#include "zevadev/connector_kit/integration/integration.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/catalog_view.hpp"
#include "zevadev/storage/tables/pack_waterfalls.hpp"

namespace zevadev::connector_kit {

enum class CredentialShape : std::uint8_t {
    api_key = 0,
    instance_url_token = 1,
    instance_url_key_secret = 2,
    built_in = 3,  // the product supplies access; only its table methods run locally
    fields = 4,
};

enum class MethodKind : std::uint8_t { row_enrich = 0, row_action = 1, list_import = 2, provider_action = 3 };
enum class MethodSideEffect : std::uint8_t { read = 0, search = 1, write = 2, destructive = 3 };

struct CatalogConnectionField {
    enum class Kind : std::uint8_t { text = 0, secret = 1, url = 2 };
    Kind kind = Kind::text;
    std::vector<std::string> allowed_hosts;  // url fields only
    std::string name;
    std::string label;
    std::string help;
    bool required = false;
    friend bool operator==(const CatalogConnectionField&, const CatalogConnectionField&) = default;
};

// One input of a method as the connector definition declares it.
struct CatalogInput {
    std::string key;
    bool required = false;
    std::optional<std::string> label;
    std::string description;
    std::vector<std::string> choices;
    std::optional<std::string> default_value;  // JSON text
    std::optional<std::string> example;        // JSON text
    // Choices read from the provider at edit time, by the values of these inputs.
    bool dynamic_source = false;
    std::vector<std::string> depends_on;
    // Declaration details the view passes through unchanged.
    std::optional<std::string> format;
    std::optional<std::string> properties_from;
    // The definition's value type (string, email, domain, url, integer, number, boolean, enum,
    // array, object, template, output_schema, group) and binding flags.
    std::uint8_t type_code = 0;
    bool accepts_field = true;  // field references and paths
    bool is_template = false;   // templates
    std::uint8_t source_code = 0;
    std::vector<CatalogInput> items;  // an array's item inputs
    friend bool operator==(const CatalogInput&, const CatalogInput&) = default;
};

struct CatalogMethod {
    std::string id;
    std::string label;
    std::string description;
    ProviderAuth auth;
    std::vector<CatalogInput> inputs;
    std::vector<std::vector<std::string>> one_of;  // a call gives every key of some group
    std::vector<std::string> output_fields;
    std::vector<std::string> output_paths;
    std::optional<std::string> result_path;
    std::optional<std::string> example;  // JSON text of a sample input
    std::optional<std::string> logo;
    MethodKind kind = MethodKind::row_enrich;
    PaginationKind pagination = PaginationKind::none;
};

struct CatalogProvider {
    std::optional<std::uint64_t> timeout_ms;
    std::string id;
    std::string name;
    std::string category;
    std::string logo;
    std::vector<CatalogConnectionField> connection_fields;
    std::vector<CatalogMethod> methods;
    std::uint8_t auth_mode = 0;  // 1: connected through a sign-in
    CredentialShape credential_shape = CredentialShape::api_key;
};

struct CatalogMethodRecord {
    std::optional<std::uint32_t> max_results;
    std::string provider_id;
    std::string method_id;
    std::string agent_description;
    std::string method_class;  // "work_email", "search.people", ...
    bool idempotent = false;
    MethodSideEffect side_effect = MethodSideEffect::read;
};

using IntegrationList = std::vector<std::pair<std::string, std::shared_ptr<const Integration>>>;

struct ProviderPack {
    std::vector<CatalogProvider> providers;
    std::vector<CatalogMethodRecord> method_records;
    // Called once, on first use; a later entry for the same id wins.
    std::function<IntegrationList()> registry;
    // Methods of built-in providers that work on the workspace's own tables.
    std::vector<std::pair<std::string, std::string>> table_method_pairs;
    // Input keys a method renamed: provider id, method id, old key, new key.
    std::vector<std::array<std::string, 4>> input_key_aliases;
    // The waterfall tables the store builds waterfalls from (built-in pack only).
    std::optional<storage::ProviderPack> waterfall_tables;
};

inline constexpr std::uint64_t kMaxProviderTimeoutMs = 300'000;

// The provider lists the cloud serves, as its client reads them.
struct ServedConnectionField {
    std::string name;
    std::string label;
    std::string kind;  // "url", "secret" or "text"
    std::vector<std::string> allowed_hosts;
    std::string help;
    bool required = false;
    friend bool operator==(const ServedConnectionField&, const ServedConnectionField&) = default;
};

struct ServedMethod {
    std::string id;
    std::string label;
    std::string description;
    MethodKind kind = MethodKind::row_enrich;
    PaginationKind pagination = PaginationKind::none;
    std::optional<std::string> result_path;
    std::vector<std::string> input_fields;
    std::vector<std::string> optional_input_fields;
    std::vector<std::string> output_fields;
    std::optional<std::string> example_input;
    std::vector<std::string> output_paths;
    std::optional<std::string> logo_key;
    std::string method_class;
    MethodSideEffect side_effect = MethodSideEffect::read;
    bool idempotent = false;
    std::string agent_description;
    std::optional<std::uint32_t> max_results;
    friend bool operator==(const ServedMethod&, const ServedMethod&) = default;
};

struct ServedProvider {
    enum class AuthMode : std::uint8_t { api_key, o_auth };
    std::string provider_id;
    std::string name;
    std::string category;
    std::string logo_key;
    AuthMode auth_mode = AuthMode::api_key;
    CredentialShape credential_shape = CredentialShape::api_key;
    std::vector<ServedConnectionField> connection_fields;
    std::vector<ServedMethod> methods;
    friend bool operator==(const ServedProvider&, const ServedProvider&) = default;
};

enum class BuiltInGate : std::uint8_t { not_built_in, table_method, restricted };

struct CatalogMethodDescriptor {
    std::vector<std::string> required_inputs;
    std::vector<std::string> optional_inputs;
    std::span<const std::vector<std::string>> one_of;  // borrowed from the catalog
};

// One catalog's set-once slots. The program uses the process-wide one below; tests make their
// own.
class ProviderCatalog {
public:
    ProviderCatalog();
    ~ProviderCatalog();
    ProviderCatalog(const ProviderCatalog&) = delete;
    ProviderCatalog& operator=(const ProviderCatalog&) = delete;

    // InvalidValue "provider request timeout" for a time-out over 300,000 ms, "provider pack"
    // when a built-in pack is already installed.
    Result<void> install_built_in_pack(ProviderPack pack);
    // Checks the served list and installs it once; the same list again succeeds, another is
    // refused ("served providers") until restart. Labels "served providers", "served provider",
    // "provider pack", "provider request timeout"; a refusal leaves the catalog as it was.
    Result<void> install_served_providers(std::vector<ServedProvider> providers);

    std::span<const CatalogProvider* const> providers() const;
    const CatalogProvider* find_provider(std::string_view provider_id) const;
    const CatalogMethod* find_method(std::string_view provider_id, std::string_view method_id) const;
    bool method_pair_listed(std::string_view provider_id, std::string_view method_id) const;
    bool method_allowed(std::string_view provider_id, std::string_view method_id) const;
    BuiltInGate built_in_method_gate(std::string_view provider_id, std::string_view method_id) const;
    std::shared_ptr<const Integration> registered_integration(std::string_view provider_id) const;
    // Every installed integration in pack order: the built-in pack's, less those the served pack
    // also supplies, then the served pack's. Each call builds new objects for the caller to keep;
    // empty before the built-in pack.
    IntegrationList registered_integrations() const;
    bool provider_cloud_only(std::string_view provider_id) const;
    bool built_in_installed() const { return built_in() != nullptr; }
    // The first alias of the built-in pack for the method's old key.
    std::optional<std::string_view> input_key_alias(std::string_view provider_id,
                                                    std::string_view method_id,
                                                    std::string_view old_key) const;
    const CatalogMethodRecord* method_record(std::string_view provider_id,
                                             std::string_view method_id) const;
    std::optional<CatalogMethodDescriptor> method_descriptor(std::string_view provider_id,
                                                             std::string_view method_id) const;
    // The built-in pack's waterfall tables, or null.
    const storage::ProviderPack* waterfall_tables() const;
    // The capability of the method's declared result through the provider's integration.
    std::optional<storage::ResultCapability> method_capability(std::string_view provider_id,
                                                               std::string_view method_id) const;

private:
    struct Slot;
    const Slot* built_in() const { return built_in_.load(std::memory_order_acquire); }
    const Slot* served() const { return served_.load(std::memory_order_acquire); }
    bool is_built_in_provider(std::string_view provider_id) const;

    std::atomic<const Slot*> built_in_{nullptr};
    std::atomic<const Slot*> served_{nullptr};
    std::mutex install_mutex_;
    std::vector<ServedProvider> installed_served_;  // set with served_
    mutable std::once_flag merged_once_;
    mutable std::vector<const CatalogProvider*> merged_;
};

// The process-wide catalog; never destroyed.
ProviderCatalog& provider_catalog();

// Lookups of the process-wide catalog.
const CatalogMethod* catalog_find_method(std::string_view provider_id, std::string_view method_id);
bool catalog_method_pair_listed(std::string_view provider_id, std::string_view method_id);
// Of a built-in-shaped provider only its table methods; every method of any other provider.
bool catalog_method_allowed(std::string_view provider_id, std::string_view method_id);
BuiltInGate catalog_built_in_method_gate(std::string_view provider_id, std::string_view method_id);
// A new reference: the served pack's registry first, then the built-in pack's.
std::shared_ptr<const Integration> registered_integration(std::string_view provider_id);
IntegrationList registered_integrations();
// Listed, not a built-in pack provider, and without an integration.
bool catalog_provider_cloud_only(std::string_view provider_id);
// The served pack's record first, then the built-in pack's.
const CatalogMethodRecord* catalog_method_record(std::string_view provider_id,
                                                 std::string_view method_id);
// None for a method its integration does not declare, or without an integration unless the
// provider is built-in-shaped or cloud-only.
std::optional<CatalogMethodDescriptor> catalog_method_descriptor(std::string_view provider_id,
                                                                 std::string_view method_id);
Result<void> install_served_providers(std::vector<ServedProvider> providers);

// Built-in-shaped providers and custom HTTP count as connected; others when a key is saved.
bool catalog_provider_connected(const CatalogProvider& provider,
                                std::span<const std::string> providers_with_keys);

// ---- the agents' view of one provider --------------------------------------------------

struct CatalogInputView {
    std::string key;
    std::string label;
    std::vector<std::string> choices;
    std::string description;
    std::vector<std::size_t> one_of_groups;  // ascending
    std::vector<std::string> depends_on;
    std::optional<std::string> options;  // "dynamic"
    std::optional<std::string> format;
    std::optional<std::string> properties_from;
    std::optional<platform::json::Value> default_value;
    std::optional<platform::json::Value> example;
    bool required = false;
    std::uint8_t type_code = 0;
    bool accepts_field = true;
    bool is_template = false;
    std::uint8_t source_code = 0;
};

struct CatalogMethodView {
    std::vector<CatalogInputView> inputs;  // empty without a descriptor
    std::vector<std::string_view> required_inputs;
    std::vector<std::string_view> optional_inputs;
    std::string_view id;
    std::string_view label;
    std::string_view description;
    std::string_view summary;
    std::string_view group;  // "tables", "enrich", "actions", "search"
    std::span<const std::string> output_fields;
    std::span<const std::string> output_paths;
    const std::optional<std::string>* example = nullptr;
    const std::optional<std::string>* logo = nullptr;
    bool not_allowed = false;
    bool has_result_rules = false;
    BuiltInGate built_in_gate = BuiltInGate::not_built_in;
    MethodKind kind = MethodKind::row_enrich;
    // Set here only; their users in the agent gateway give them meaning.
    std::uint32_t listing_count = 0;
    std::uint8_t listing_code = 4;
};

struct CatalogProviderView {
    std::vector<CatalogMethodView> methods;
    std::string_view id;
    std::string_view name;
    std::string_view category;
    std::string_view logo;
    std::string_view access;  // "built_in" or "credential"
    std::span<const CatalogConnectionField> connection_fields;
    std::uint8_t auth_mode = 0;
    CredentialShape credential_shape = CredentialShape::api_key;
};

// Borrows the provider's texts; the provider must belong to the catalog's current list.
CatalogProviderView build_catalog_view(const ProviderCatalog& catalog,
                                       const CatalogProvider& provider);
CatalogProviderView build_catalog_view(const CatalogProvider& provider);

// Puts the process-wide catalog behind the store's catalog interface (once, at start-up, after
// the built-in pack is installed).
void install_store_catalog_view();
// The same over any catalog (tests).
std::unique_ptr<storage::CatalogView> make_store_catalog_view(const ProviderCatalog& catalog);

// The declared label, else the key's words with id, ids, url, urls and linkedin written as
// names and the first character upper-cased: "linkedin_url" gives "LinkedIn URL".
std::string catalog_input_label(const CatalogInput& input);

}  // namespace zevadev::connector_kit
