// The built-in provider pack: what it holds, its install slot, the start-up step and the lookups
// that read the pack in force. Cases that need a process without a pack run in a fresh one.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "zevadev/connector_kit/integration/catalog.hpp"
#include "zevadev/connectors/carried.hpp"
#include "zevadev/connectors/declared_integration.hpp"
#include "zevadev/connectors/provider_pack.hpp"
#include "zevadev/platform/diagnostic_log.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::connectors {
namespace {

namespace json = platform::json;

// Runs `body` in a newly started copy of this test binary, so the process-wide slots start
// empty; the test fails when any expectation inside fails.
template <class F>
void in_fresh_process(F body) {
    // In this style the child starts the binary again and runs up to this death test, rather than
    // continuing from a fork of the current memory. Packs installed by earlier tests are therefore
    // absent in the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Expectations that fail in the child are not recorded in the parent, so the exit code has to
    // carry them: 1 after any failure, 0 otherwise. A failed ASSERT inside the body returns from
    // the body alone, and the exit call is still reached.
    EXPECT_EXIT(
        {
            body();
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

std::mutex logged_mutex;
// Filled only inside fresh processes, so each test that reads it starts from an empty list.
std::vector<std::string> logged;
// Has the form of a diagnostic sink. The line arrives as a view, which owns nothing, so it is
// copied into a string before the call returns. The lock keeps the list whole if lines come from
// several threads.
void keep_line(std::string_view line) {
    std::lock_guard lock(logged_mutex);
    logged.emplace_back(line);
}

// Keeps the pack's order, which lets callers check positions as well as membership.
std::vector<std::string> ids_of(const ProviderPack& pack) {
    std::vector<std::string> ids;
    for (const CatalogEntry& p : pack.providers) ids.push_back(p.provider);
    return ids;
}

// Fixes the contents and the order of the built-in pack. Adding a provider, object or method
// changes the counts here, and several indexes in the later tests rest on the same order.
TEST(ProviderPack, HoldsEveryProviderObjectAndTable) {
    const ProviderPack& pack = force_provider_pack();
    const std::vector<std::string> ids = ids_of(pack);
    // A wrong count ends the test here, because the checks below index up to 25.
    ASSERT_EQ(ids.size(), 26u);
    // The first 24 places follow provider_order(). The two entries outside that order come after
    // them, zevadev at 24 and custom_http at 25, which gives the 26.
    for (std::size_t i = 0; i < 24; ++i) EXPECT_EQ(ids[i], provider_order()[i]);
    EXPECT_EQ(ids[0], "leadmagic");
    EXPECT_EQ(ids[14], "instantly");
    EXPECT_EQ(ids[24], "zevadev");
    EXPECT_EQ(ids[25], "custom_http");

    std::vector<std::string> objects;
    // Joining the provider and the object name into one string lets a single comparison check the
    // pairs, their number and their order.
    for (const ProviderObject& o : pack.objects) objects.push_back(o.provider + ":" + o.object.name);
    EXPECT_EQ(objects, (std::vector<std::string>{
                           "emailbison:campaigns", "emailbison:senders", "emailbison:tags",
                           "emailbison:reply_templates", "smartlead:campaigns",
                           "smartlead:clients", "smartlead:lead_categories",
                           "instantly:campaigns", "instantly:lead_lists", "instantly:tags"}));

    // This is one more than the 141 members of the method lock, because the custom request has a
    // summary but no lock member.
    EXPECT_EQ(pack.method_records.size(), 142u);
    EXPECT_EQ(pack.sequencer_profiles.size(), 3u);
    EXPECT_EQ(pack.table_method_pairs.size(), 3u);
    EXPECT_EQ(pack.waterfall_packs.size(), 3u);
    EXPECT_EQ(pack.waterfall_input_maps.size(), 19u);
    ASSERT_EQ(pack.input_key_aliases.size(), 1u);
    EXPECT_EQ(pack.input_key_aliases[0].given, "outputSchema");
    EXPECT_EQ(pack.input_key_aliases[0].declared, "schema");
    EXPECT_EQ(pack.method_locks, method_locks_text());
    // Compares function addresses: the pack carries the registry builder itself, not a list it has
    // already built.
    EXPECT_EQ(pack.registry, &build_integration_registry);
    EXPECT_EQ(&force_provider_pack(), &pack);  // built once

    const CatalogEntry& zevadev = pack.providers[24];
    EXPECT_EQ(zevadev.name, "Zevadev");
    EXPECT_EQ(zevadev.category, "Built in");
    EXPECT_EQ(zevadev.access, CatalogEntry::Access::built_in);
    EXPECT_TRUE(zevadev.connection.empty());
    EXPECT_FALSE(zevadev.timeout_ms);
    std::vector<std::string> zevadev_methods;
    for (const MethodCatalogEntry& m : zevadev.methods) zevadev_methods.push_back(m.id);
    EXPECT_EQ(zevadev_methods,
              (std::vector<std::string>{"send_row", "send_list", "find_rows", "people_search",
                                        "company_search", "find_work_email", "find_phone",
                                        "person_enrichment", "company_enrichment"}));
    // The two pickers that exist only here, the second bound to the chosen table.
    const CatalogInput& target = zevadev.methods[0].inputs[0];
    EXPECT_EQ(target.source, CatalogInput::SourceKind::Object);
    EXPECT_EQ(target.object, "zevadev_table");
    const CatalogInput& to_field = zevadev.methods[0].inputs[1].children[1];
    EXPECT_EQ(to_field.object, "zevadev_field");
    EXPECT_EQ(to_field.depends_on, std::vector<std::string>{"target_table"});
    // The default is stored with its own double quotes, so the inner quotes are part of the
    // expected text. The catalog lookup in the start-up test returns the same form.
    EXPECT_EQ(zevadev.methods[0].inputs[3].default_value, "\"supplied\"");
    EXPECT_EQ(zevadev.methods[3].result_path, "/results");

    const CatalogEntry& custom = pack.providers[25];
    EXPECT_EQ(custom.name, "HTTP request");
    EXPECT_EQ(custom.category, "Custom");
    EXPECT_EQ(custom.access, CatalogEntry::Access::saved_credential);
    ASSERT_EQ(custom.methods.size(), 1u);
    EXPECT_EQ(custom.methods[0].label, "HTTP request");
    EXPECT_EQ(custom.methods[0].description, "Call any HTTPS API with BYOK auth headers.");
    EXPECT_TRUE(custom.methods[0].inputs.empty());
}

// Collects provider:method keys from the catalog and from the summaries, compares the two sets,
// and then checks where zevadev's summaries sit and what a sample of records holds.
TEST(ProviderPack, SummariesCoverEveryMethodOnceInTheirRuns) {
    const ProviderPack& pack = force_provider_pack();
    // Every catalog method has exactly one summary and the other way round.
    std::set<std::string> methods, summarised;
    for (const CatalogEntry& p : pack.providers)
        for (const MethodCatalogEntry& m : p.methods) methods.insert(p.provider + ":" + m.id);
    for (const MethodSummary& s : pack.method_records) {
        const std::string key = std::string(s.provider) + ":" + std::string(s.method);
        // A set would silently absorb a repeated key and the comparison below would still pass, so
        // duplicates have to be caught at the moment of insertion.
        EXPECT_TRUE(summarised.insert(key).second) << key << " twice";
        EXPECT_FALSE(s.agent_description.empty()) << key;
        EXPECT_TRUE(s.agent_description.ends_with(".")) << key;
        EXPECT_FALSE(method_class_name(s.method_class).empty()) << key;
    }
    // Set equality covers both directions: a method without a summary and a summary without a
    // method each fail here.
    EXPECT_EQ(summarised, methods);

    // The built-in provider's summaries come in two runs: the write-back methods right after
    // adyntel's, the managed ones last.
    std::vector<std::size_t> zevadev_at;
    // Indexes are gathered in rising order, which the run checks below depend on.
    for (std::size_t i = 0; i < pack.method_records.size(); ++i)
        if (pack.method_records[i].provider == "zevadev") zevadev_at.push_back(i);
    ASSERT_EQ(zevadev_at.size(), 9u);
    EXPECT_EQ(pack.method_records[zevadev_at[0] - 1].provider, "adyntel");
    // The indexes rise, so a distance of 2 between the first and the third leaves no room for
    // another provider's record: the write-back run is three unbroken entries.
    EXPECT_EQ(zevadev_at[2], zevadev_at[0] + 2);
    // The fourth to ninth indexes run from 136 to 141, six places for six entries, so this run is
    // unbroken too. Index 141 is the last of the 142 records.
    EXPECT_EQ(zevadev_at[3], 136u);
    EXPECT_EQ(zevadev_at[8], 141u);

    // One expected summary. An empty max_results means the record must state no limit, which is
    // different from a limit of 0.
    struct Case {
        const char* provider;
        const char* method;
        const char* method_class;
        SideEffect side_effect;
        bool idempotent;
        std::optional<std::uint32_t> max_results;
    };
    // The sample shows that idempotent does not follow from the side effect being harmless:
    // sender_remove is destructive yet idempotent, while campaign_create is a write that is not.
    const Case cases[] = {
        {"leadmagic", "email_finder", "work_email", SideEffect::read, true, std::nullopt},
        {"serper", "reviews_row", "search.reviews", SideEffect::search, true, 20},
        {"emailbison", "sender_remove", "sequencer.admin", SideEffect::destructive, true,
         std::nullopt},
        {"emailbison", "campaign_create", "sequencer.campaign", SideEffect::write, false,
         std::nullopt},
        {"instantly", "verify_email", "email_verdict", SideEffect::read, true, std::nullopt},
        {"smartlead", "lead_status_in_campaign", "sequencer.lead", SideEffect::search, true, 100},
        {"custom_http", "request", "other", SideEffect::write, false, std::nullopt},
        {"zevadev", "people_search", "search.people", SideEffect::search, true, 50},
        {"apify", "maps_search", "search.maps", SideEffect::search, true, 150},
        {"parallel", "search", "ai.research", SideEffect::search, true, 10},
    };
    for (const Case& c : cases) {
        const auto s = std::find_if(pack.method_records.begin(), pack.method_records.end(),
                                    [&](const MethodSummary& m) {
                                        return m.provider == c.provider && m.method == c.method;
                                    });
        // Has to stop the test on a missing record, since the lines below dereference the
        // iterator.
        ASSERT_NE(s, pack.method_records.end()) << c.provider << ":" << c.method;
        EXPECT_EQ(method_class_name(s->method_class), c.method_class) << c.method;
        EXPECT_EQ(s->side_effect, c.side_effect) << c.method;
        EXPECT_EQ(s->idempotent, c.idempotent) << c.method;
        EXPECT_EQ(s->max_results, c.max_results) << c.method;
    }
}

// Checks the sequencer profiles first, then the waterfall packs, and last the links between packs,
// input maps and catalog, which refer to each other by text keys alone.
TEST(ProviderPack, SequencerProfilesWaterfallPacksAndInputMaps) {
    const ProviderPack& pack = force_provider_pack();
    std::vector<std::string> profiles;
    for (const SequencerProfile& p : pack.sequencer_profiles) {
        profiles.emplace_back(p.provider);
        // Only EmailBison writes variables in upper case and names its variable methods.
        EXPECT_EQ(p.variable_upper, p.provider == "emailbison");
        // Comparing two truth values tests both sides: emailbison must have the list, and the
        // other profiles must not. The neighbouring checks work the same way.
        EXPECT_EQ(p.custom_variables_list.has_value(), p.provider == "emailbison");
        EXPECT_EQ(!p.built_in_variables.empty(), p.provider == "emailbison");
        EXPECT_EQ(p.fallback_separator.has_value(), p.provider == "instantly");
        EXPECT_EQ(p.spintax_separator, '|');
        for (const char* section : {"## Roles", "## Copy syntax", "## Pitfalls"})
            EXPECT_NE(p.guide.find(section), std::string_view::npos) << p.provider << section;
        // The guide is free text, so this is a plain substring search. Renaming a role without
        // updating each provider's guide fails here.
        for (const char* role : {"campaign.create", "campaign.settings", "campaign.schedule",
                                 "campaign.mailboxes", "sequence.write", "sequence.read",
                                 "variable.create", "lead.push", "campaign.launch"})
            EXPECT_NE(p.guide.find(role), std::string_view::npos) << p.provider << " " << role;
    }
    // The order matters as well as the names, because the next lines reach instantly as index 1
    // and smartlead as index 2.
    EXPECT_EQ(profiles, (std::vector<std::string>{"emailbison", "instantly", "smartlead"}));
    EXPECT_EQ(pack.sequencer_profiles[1].bulk_push_max, 1000u);
    EXPECT_EQ(pack.sequencer_profiles[2].bulk_push_max, 400u);
    EXPECT_EQ(pack.sequencer_profiles[2].sequence_edit, SequenceEdit::paused_only);

    ASSERT_EQ(pack.waterfall_packs.size(), 3u);
    const WaterfallPack& finder = pack.waterfall_packs[0];
    EXPECT_EQ(finder.capability, ResultCapability::email_finder);
    // Copied into a vector so that the order is compared too: valid comes before catch_all.
    EXPECT_EQ(std::vector<OutcomeClass>(finder.accept.begin(), finder.accept.end()),
              (std::vector<OutcomeClass>{OutcomeClass::valid, OutcomeClass::catch_all}));
    ASSERT_TRUE(finder.strict);
    EXPECT_EQ(finder.strict_label, "Only accept valid emails");
    for (const WaterfallPack& w : pack.waterfall_packs.subspan(1)) EXPECT_FALSE(w.strict);
    EXPECT_EQ(pack.waterfall_packs[1].capability, ResultCapability::phone_finder);
    EXPECT_EQ(pack.waterfall_packs[2].capability, ResultCapability::email_validation);
    EXPECT_EQ(pack.waterfall_packs[2].members.size(), 5u);

    // Every pack member has an input map naming declared inputs of its method and inputs of
    // its pack; millionverifier has a map without a pack.
    auto declared = [&](std::string_view provider, std::string_view method,
                        std::string_view key) {
        for (const CatalogEntry& p : pack.providers)
            if (p.provider == provider)
                for (const MethodCatalogEntry& m : p.methods)
                    if (m.id == method)
                        for (const CatalogInput& in : m.inputs)
                            if (in.key == key) return true;
        return false;
    };
    // Goes from the maps to the catalog: the input that a map fills must be declared by that very
    // method.
    for (const WaterfallInputMap& m : pack.waterfall_input_maps)
        for (const WaterfallInputMapEntry& in : m.inputs)
            EXPECT_TRUE(declared(m.provider, m.method, in.input))
                << m.provider << ":" << m.method << " " << in.input;
    // Goes from the packs to the maps: each member needs a map, and what that map reads must be
    // among the inputs of the same pack.
    for (const WaterfallPack& w : pack.waterfall_packs)
        for (const MethodRef& member : w.members) {
            const auto map = std::find_if(
                pack.waterfall_input_maps.begin(), pack.waterfall_input_maps.end(),
                [&](const WaterfallInputMap& m) {
                    return m.provider == member.provider && m.method == member.method;
                });
            ASSERT_NE(map, pack.waterfall_input_maps.end()) << member.provider;
            for (const WaterfallInputMapEntry& in : map->inputs)
                EXPECT_TRUE(std::any_of(w.inputs.begin(), w.inputs.end(),
                                        [&](const WaterfallPackInput& p) {
                                            return p.key == in.waterfall_input;
                                        }))
                    << member.provider << " reads " << in.waterfall_input;
        }
    // Fixes the place of the map that no pack member leads to, which the loop over the packs does
    // not reach.
    EXPECT_EQ(pack.waterfall_input_maps[9].provider, "millionverifier");
}

// Compares each declared method with its entry in the lock text, so changing a method's inputs in
// the catalog without a matching lock entry fails here.
TEST(ProviderPack, LockHasAMemberForEveryMethodButTheCustomRequest) {
    const ProviderPack& pack = force_provider_pack();
    const json::Value lock = *json::parse(pack.method_locks);
    std::size_t methods = 0;
    for (const CatalogEntry& p : pack.providers)
        for (const MethodCatalogEntry& m : p.methods) {
            // Lock members use the same provider:method key as the summaries. The value is a list
            // of versions.
            const json::Value* versions = lock.find(p.provider + ":" + m.id);
            if (p.provider == "custom_http") {
                EXPECT_EQ(versions, nullptr);
                continue;
            }
            ++methods;
            ASSERT_NE(versions, nullptr) << p.provider << ":" << m.id;
            // The declaration is held against the last version in the list; earlier ones are not
            // compared with it.
            const json::Value& last = versions->items().back();
            // Built in the order the inputs are declared, in the array form the lock uses, so the
            // two can be compared directly.
            json::Value required = json::Value::array();
            for (const CatalogInput& in : m.inputs)
                if (in.required) required.push_back(json::Value::string(in.key));
            EXPECT_EQ(*last.find("required"), required) << p.provider << ":" << m.id;
            // Counts required and optional inputs alike. For a method with four inputs, two of
            // them required, the lock needs two names under required and four members under types.
            EXPECT_EQ(last.find("types")->size(), m.inputs.size()) << p.provider << ":" << m.id;
        }
    EXPECT_EQ(methods, 141u);
    // Each of the 141 methods was found in the lock, so an equal size also proves that the lock
    // holds no member for a method that is gone.
    EXPECT_EQ(lock.size(), 141u);
    // The managed methods share the contracts of the methods that serve them.
    for (const char* pair : {"find_work_email", "find_phone", "person_enrichment",
                             "company_enrichment", "company_search"})
        EXPECT_EQ(*lock.find(std::string("zevadev:") + pair),
                  *lock.find(std::string("blitz:") + pair))
            << pair;
    // Compared apart from the loop because the two method names differ, while the other pairs
    // share one name.
    EXPECT_EQ(*lock.find("zevadev:people_search"), *lock.find("blitz:find_people"));
    EXPECT_NE(*lock.find("zevadev:send_row"), *lock.find("zevadev:send_list"));
}

TEST(ProviderPack, InstallSlotTakesOnePackForGood) {
    in_fresh_process([] {
        // Before any install the lookups answer with null, nothing, an empty list or an error, and
        // none of them installs a pack on demand.
        EXPECT_EQ(provider_pack_in_force(), nullptr);
        EXPECT_FALSE(kit::registered_integration("prospeo"));
        EXPECT_TRUE(registered_integrations().empty());
        EXPECT_EQ(waterfall_pack(ResultCapability::email_finder).error().label(),
                  std::string_view("provider pack"));
        EXPECT_FALSE(pack_waterfall_tables());

        // A time-out above the longest allowed is refused before the slot is touched.
        ProviderPack slow = build_provider_pack();
        // One millisecond over the limit. Index 3 stands for any provider, and the other entries
        // keep their built values.
        slow.providers[3].timeout_ms = 300'001;
        EXPECT_EQ(install_provider_pack(slow).error().label(),
                  std::string_view("provider request timeout"));
        // Brings the time-out back to the limit, so the later refusal of this pack can come only
        // from the slot being taken.
        slow.providers[3].timeout_ms = 300'000;
        ProviderPack& limit = slow;

        const ProviderPack& built_in = force_provider_pack();
        EXPECT_TRUE(install_provider_pack(built_in));
        EXPECT_TRUE(install_provider_pack(built_in));  // the same pack again
        // The refused pack leaves the slot as it was, which the next line confirms by address.
        EXPECT_EQ(install_provider_pack(limit).error().label(), std::string_view("provider pack"));
        EXPECT_EQ(provider_pack_in_force(), &built_in);
    });
    // A catalog that already holds a built-in pack takes no other, and nothing is in force.
    in_fresh_process([] {
        // The kit catalog has a built-in slot of its own, filled here with an empty pack of the
        // kit's type. When that step refuses, the connectors' slot must stay empty too, or the two
        // would disagree about the pack in force.
        ASSERT_TRUE(kit::provider_catalog().install_built_in_pack(kit::ProviderPack{}));
        EXPECT_EQ(install_provider_pack(force_provider_pack()).error().label(),
                  std::string_view("provider pack"));
        EXPECT_EQ(provider_pack_in_force(), nullptr);
    });
    // 300,000 ms itself goes in.
    in_fresh_process([] {
        // Static because the slot keeps the address of the installed pack, not a copy, so the pack
        // has to live as long as the process.
        static ProviderPack limit = build_provider_pack();
        limit.providers[3].timeout_ms = 300'000;
        EXPECT_TRUE(install_provider_pack(limit));
    });
}

// Runs the real start-up step once and then reads the pack through each layer: the integration
// registry, the kit catalog, the sequencer and waterfall lookups, and the tables built for the
// waterfall form.
TEST(ProviderPack, StartUpInstallsThePackAndLookupsReadIt) {
    in_fresh_process([] {
        ASSERT_TRUE(start_provider_pack());
        EXPECT_EQ(provider_pack_in_force(), &force_provider_pack());
        // Two fewer than the 26 catalog providers: zevadev and custom_http are listed in the
        // catalog but have no registered integration, as the lookups below confirm.
        EXPECT_EQ(registered_integrations().size(), 24u);
        const auto bison = kit::registered_integration("emailbison");
        ASSERT_TRUE(bison);
        EXPECT_EQ(bison, kit::registered_integration("emailbison"));
        // Ids are matched by exact case.
        EXPECT_FALSE(kit::registered_integration("EmailBison"));
        EXPECT_FALSE(kit::registered_integration("zevadev"));
        EXPECT_FALSE(kit::registered_integration("custom_http"));

        // The catalog's lookups answer from the pack's catalog part.
        const kit::CatalogProvider* zevadev = kit::provider_catalog().find_provider("zevadev");
        ASSERT_NE(zevadev, nullptr);
        EXPECT_EQ(zevadev->name, "Zevadev");
        EXPECT_EQ(zevadev->credential_shape, kit::CredentialShape::built_in);
        EXPECT_EQ(kit::provider_catalog().providers().size(), 26u);
        EXPECT_EQ(kit::provider_catalog().providers().back()->id, "custom_http");
        EXPECT_EQ(kit::catalog_method_record("serper", "maps_row")->max_results, 10u);
        EXPECT_EQ(kit::catalog_method_record("serper", "maps_row")->method_class, "search.maps");
        EXPECT_EQ(kit::catalog_method_record("serper", "Maps_row"), nullptr);
        EXPECT_EQ(kit::catalog_built_in_method_gate("zevadev", "find_rows"),
                  kit::BuiltInGate::table_method);
        EXPECT_EQ(kit::catalog_built_in_method_gate("zevadev", "people_search"),
                  kit::BuiltInGate::restricted);
        const kit::CatalogMethod* bison_lead = kit::catalog_find_method("emailbison", "lead_get");
        ASSERT_NE(bison_lead, nullptr);
        // The prefix ends in a space because the key is appended to it directly. If the method
        // used another kind of authentication, std::get would throw and the case would fail.
        EXPECT_EQ(std::get<kit::ProviderAuth::Header>(bison_lead->auth.kind).prefix, "Bearer ");
        const kit::CatalogMethod* adyntel = kit::catalog_find_method("adyntel", "meta_ads");
        ASSERT_NE(adyntel, nullptr);
        EXPECT_EQ(std::get<kit::ProviderAuth::Fields>(adyntel->auth.kind).placements.size(), 2u);
        const kit::CatalogMethod* send_row = kit::catalog_find_method("zevadev", "send_row");
        ASSERT_NE(send_row, nullptr);
        EXPECT_TRUE(send_row->inputs[0].dynamic_source);
        EXPECT_EQ(send_row->inputs[0].source_code, 2u);
        EXPECT_EQ(send_row->inputs[3].default_value, "\"supplied\"");
        EXPECT_EQ(sequencer_profile("instantly")->variable_open, "{{");
        EXPECT_EQ(sequencer_profile("exa"), nullptr);
        EXPECT_EQ((*waterfall_pack(ResultCapability::phone_finder))->members.size(), 3u);
        // With a pack in force, a capability that has no waterfall gets its own label, distinct
        // from the "provider pack" label returned when nothing is installed.
        EXPECT_EQ(waterfall_pack(ResultCapability::record).error().label(),
                  std::string_view("waterfall capability"));
        EXPECT_EQ(waterfall_input_map("icypeas", "email_finder")->inputs[2].input,
                  "domain_or_company");
        EXPECT_TRUE(kit::catalog_method_pair_listed("zevadev", "find_rows"));
        EXPECT_FALSE(kit::catalog_method_pair_listed("zevadev", "people_search"));

        // The waterfall form's tables: the packs' capabilities and every mapped method of one.
        const auto tables = pack_waterfall_tables();
        ASSERT_TRUE(tables);
        ASSERT_EQ(tables->capabilities.size(), 3u);
        EXPECT_EQ(tables->capabilities[0].label, "Email Finder");
        EXPECT_EQ(tables->capabilities[0].inputs.size(), 5u);
        // Narrower than the pack's ordinary accept list, which also takes catch_all.
        EXPECT_EQ(tables->capabilities[0].valid_only_accept,
                  storage::AcceptList{OutcomeClass::valid});
        // Equal to the number of input maps, so a mapped method is listed even when no pack has it
        // as a member.
        EXPECT_EQ(tables->methods.size(), 19u);
        const auto* icypeas = storage::find_waterfall_method(*tables, "icypeas", "email_finder");
        ASSERT_NE(icypeas, nullptr);
        EXPECT_EQ(icypeas->provider_name, "Icypeas");
        EXPECT_EQ(icypeas->capability, ResultCapability::email_finder);
        EXPECT_EQ(storage::find_waterfall_method(*tables, "aiark", "mobile_phone_finder")->capability,
                  ResultCapability::phone_finder);
    });
}

// Swaps one definition for unreadable text and checks that start-up still succeeds, logs one line,
// and drops that provider from the catalog, the registry and the waterfall tables while the rest
// stay.
TEST(ProviderPack, AFailingDefinitionLeavesOnlyItsProviderUnavailable) {
    in_fresh_process([] {
        platform::set_diagnostic_sink(keep_line);
        // The carried texts with prospeo's replaced by a broken one.
        static DefinitionCell broken;
        const DefinitionSource source = [](std::string_view id) -> const ConnectorDefinition* {
            if (id != "prospeo") return connector_definition(id);
            // The text stops before its closing brace, so it cannot parse. The cell then holds no
            // definition and the source returns null for this id.
            load_definition_once(broken, "{\"format\": 2", parse_connector_definition, id);
            return broken.definition ? &*broken.definition : nullptr;
        };
        ASSERT_TRUE(start_provider_pack(source));
        // The sink is removed before the lines are read, so nothing logged by the checks below can
        // change the count.
        platform::set_diagnostic_sink(nullptr);
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_TRUE(logged[0].starts_with("integration declaration prospeo refused")) << logged[0];
        const ProviderPack* pack = provider_pack_in_force();
        ASSERT_NE(pack, nullptr);
        // One less than 26 in the catalog, and likewise 23 instead of 24 registered integrations
        // below.
        EXPECT_EQ(pack->providers.size(), 25u);
        EXPECT_FALSE(kit::provider_catalog().find_provider("prospeo"));
        EXPECT_FALSE(kit::catalog_find_method("prospeo", "enrich_person"));
        EXPECT_FALSE(kit::registered_integration("prospeo"));
        EXPECT_EQ(registered_integrations().size(), 23u);
        for (std::string_view id : provider_order()) {
            if (id != "prospeo") {
                EXPECT_TRUE(kit::registered_integration(id)) << id;
            }
        }
        // The waterfall tables leave its methods out.
        EXPECT_FALSE(storage::find_waterfall_method(*pack_waterfall_tables(), "prospeo",
                                                    "enrich_person"));
    });
}

TEST(ProviderPack, AFailedInstallIsLogged) {
    in_fresh_process([] {
        // An unchanged pack takes the slot first, so start-up then meets a slot already held by a
        // different object.
        static ProviderPack other = build_provider_pack();
        ASSERT_TRUE(install_provider_pack(other));
        platform::set_diagnostic_sink(keep_line);
        EXPECT_EQ(start_provider_pack().error().label(), std::string_view("provider pack"));
        platform::set_diagnostic_sink(nullptr);
        // Comparing the whole list checks that exactly one line was written, made of the fixed
        // text and the label of the returned error.
        EXPECT_EQ(logged, std::vector<std::string>{"provider pack not installed: provider pack"});
        // The failed start-up leaves the first pack in force.
        EXPECT_EQ(provider_pack_in_force(), &other);
    });
}

}  // namespace
}  // namespace zevadev::connectors
