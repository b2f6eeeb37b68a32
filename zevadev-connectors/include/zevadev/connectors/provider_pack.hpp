#pragma once

// The built-in provider pack: the one record through which the program reaches its carried
// connectors. It collects the catalog records of the definitions that parsed, the built-in and
// custom HTTP providers, the agents' method records, the sequencer profiles, the registry
// builder, the provider objects, the table methods, the waterfall packs with their input maps,
// the input key aliases and the method lock text. Everything in it is immutable.
//
// Installing it puts its catalog part into the provider catalog (whose lookups the rest of the
// program uses) and the pack itself in force for what only this pack carries (waterfalls,
// sequencer profiles, objects, the lock). Both slots are set once and never replaced.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zevadev/connector_kit/integration/catalog.hpp"
#include "zevadev/connectors/carried.hpp"
#include "zevadev/connectors/definition.hpp"
#include "zevadev/connectors/registry.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/tables/pack_waterfalls.hpp"

namespace zevadev::connectors {

// What a method's answer is: a normalised capability or a category.
enum class SummaryCapability : std::uint8_t { work_email, email_verdict, phone };
enum class SummaryCategory : std::uint8_t {
    search_people,
    search_company,
    search_web,
    search_maps,
    search_reviews,
    search_jobs,
    enrich_person,
    enrich_company,
    signal,
    ai_generate,
    ai_extract,
    ai_research,
    web_scrape,
    crm_read,
    crm_write,
    sequencer_campaign,
    sequencer_lead,
    sequencer_inbox,
    sequencer_admin,
    other,
};
struct MethodClass {
    enum class Kind : std::uint8_t { capability, category };
    Kind kind = Kind::category;
    std::uint8_t code = 0;
    friend bool operator==(const MethodClass&, const MethodClass&) = default;
};
// "work_email", "search.people", ...
std::string_view method_class_name(MethodClass c) noexcept;

enum class SideEffect : std::uint8_t { read, search, write, destructive };

// The agent-facing line of one method.
struct MethodSummary {
    std::optional<std::uint32_t> max_results;
    std::string_view provider;
    std::string_view method;
    std::string_view agent_description;
    MethodClass method_class;
    bool idempotent = true;
    SideEffect side_effect = SideEffect::read;
};

enum class SequenceVariants : std::uint8_t { steps_as_variants, variants_array, none };
enum class SequenceEdit : std::uint8_t { in_place_by_id, replace_whole, paused_only, none };

// The vendor facts of an outreach provider.
struct SequencerProfile {
    std::optional<std::uint32_t> bulk_push_max;
    std::string_view variable_open, variable_close;
    std::string_view spintax_open, spintax_close;
    char spintax_separator = '|';
    std::optional<char> fallback_separator;
    bool variable_upper = false;
    std::string_view provider;
    std::string_view guide;  // Markdown for agents
    std::optional<std::string_view> custom_variables_list, custom_variables_create;
    std::span<const std::string_view> built_in_variables;
    SequenceVariants variants = SequenceVariants::none;
    SequenceEdit sequence_edit = SequenceEdit::none;
};

struct ProviderObject {
    std::string provider;
    ObjectListing object;
};

struct MethodRef {
    std::string_view provider;
    std::string_view method;
    friend bool operator==(const MethodRef&, const MethodRef&) = default;
};

struct WaterfallPackInput {
    std::string_view key;
    std::string_view label;
    bool required = false;
};

struct WaterfallPack {
    std::span<const WaterfallPackInput> inputs;
    std::span<const MethodRef> members;  // in step order
    std::span<const OutcomeClass> accept;
    std::optional<std::span<const OutcomeClass>> strict;
    std::optional<std::string_view> strict_label;
    ResultCapability capability = ResultCapability::email_finder;
};

struct WaterfallInputMapEntry {
    std::string_view input;            // the method's input key
    std::string_view waterfall_input;  // the waterfall's input it reads
    bool required = false;
};

struct WaterfallInputMap {
    std::string_view provider;
    std::string_view method;
    std::span<const WaterfallInputMapEntry> inputs;
};

// An input given under `given` is taken as the declared input `declared`.
struct InputAlias {
    std::string_view provider, method, given, declared;
};

using RegistryBuilder = std::vector<IntegrationEntry> (*)(const std::optional<std::string>&);

struct ProviderPack {
    std::vector<CatalogEntry> providers;
    std::span<const MethodSummary> method_records;
    std::span<const SequencerProfile> sequencer_profiles;
    std::string_view method_locks;
    RegistryBuilder registry = nullptr;
    std::vector<ProviderObject> objects;
    std::span<const MethodRef> table_method_pairs;  // the methods on the workspace's own tables
    std::span<const WaterfallPack> waterfall_packs;
    std::span<const WaterfallInputMap> waterfall_input_maps;
    std::span<const InputAlias> input_key_aliases;
};

// The provider's parsed definition or null; the carried accessor unless a test brings its own.
using DefinitionSource = std::function<const ConnectorDefinition*(std::string_view provider)>;

// The ids of the carried definitions in accessor order (start-up checks and objects follow it)
// and in provider order (the catalog follows it).
std::span<const std::string_view> accessor_order();
std::span<const std::string_view> provider_order();

// The catalog records of the two providers without a definition file.
const CatalogEntry& zevadev_provider();
const CatalogEntry& custom_http_provider();

// A new pack over `source`: the catalog records of the definitions it yields in provider order,
// then the built-in and custom HTTP providers; the objects in accessor order; the fixed tables.
ProviderPack build_provider_pack(const DefinitionSource& source = connector_definition);
// The built-in pack, built on first call (concurrent callers wait for the one that builds).
const ProviderPack& force_provider_pack();

// The provider catalog's part of the pack: its providers with their methods, the method
// records, the table methods and a registry of the listed providers' integrations only (a
// provider whose definition failed has none).
connector_kit::ProviderPack catalog_pack(const ProviderPack& pack);

// Puts `pack` in force and its catalog part into the provider catalog. InvalidValue "provider
// request timeout" when a provider's time-out is above 300,000 ms; "provider pack" when another
// pack is in force or the catalog already holds a built-in pack. Installing the pack in force
// again succeeds.
std::expected<void, model::StorageError> install_provider_pack(const ProviderPack& pack);
// The pack in force, or null.
const ProviderPack* provider_pack_in_force();

// The start-up step: forces every carried definition (each one refused is logged once and
// leaves only its provider unavailable), builds the built-in pack and installs it. A failed
// install is logged as "provider pack not installed: {label}" and returned; the program goes
// on without a pack.
std::expected<void, model::StorageError> start_provider_pack();
// The same over other definition texts (a build whose carried texts differ): the pack is built
// from `source` instead of being the built-in one.
std::expected<void, model::StorageError> start_provider_pack(const DefinitionSource& source);

// What only this pack carries, from the pack in force. Provider, method record, table method
// and alias lookups are the provider catalog's.
const SequencerProfile* sequencer_profile(std::string_view provider);
// InvalidValue "provider pack" without a pack in force, "waterfall capability" for a capability
// without a pack.
std::expected<const WaterfallPack*, model::StorageError> waterfall_pack(
    ResultCapability capability);
const WaterfallInputMap* waterfall_input_map(std::string_view provider, std::string_view method);
// The pack's integrations of its listed providers, new objects on each call; empty without a
// pack in force.
std::vector<IntegrationEntry> registered_integrations();

// The waterfall form's view of the pack in force: every pack capability with its inputs and
// accept lists, and every mapped method of a waterfall capability with its input map and
// display names. None without a pack in force.
std::optional<storage::ProviderPack> pack_waterfall_tables();

}  // namespace zevadev::connectors
