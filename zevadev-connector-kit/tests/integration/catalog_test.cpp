/*
 * Exercises the provider catalog against in-memory fixtures: a built-in pack goes in first, served
 * providers may follow, and lookups, gates, descriptors and views are then compared with the
 * merged contents. The helpers at the top build the pack, the served providers and a stub
 * integration with fixed answers, so most expected values trace back to a literal in a helper.
 * Tests share no state, because each one that needs a catalog makes its own. Order matters within
 * a test, since served providers are refused until the built-in pack is in. Changing a helper
 * shifts expected counts, order and keys in several tests at once.
 */
#include "zevadev/connector_kit/integration/catalog.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace zevadev::connector_kit {
namespace {

namespace json = platform::json;

// An integration that declares some methods, with result rules for one of them.
class DeclaringIntegration final : public Integration {
public:
    // Does not check that with_rules names one of methods. The two are used independently, by
    // method_results and method_ids.
    DeclaringIntegration(std::vector<std::string> methods, std::string with_rules)
        : methods_(std::move(methods)), with_rules_(std::move(with_rules)) {
        // The declaration is filled whatever with_rules holds, and method_results decides which
        // method gets to see it. One default rule is enough for the catalog view to report
        // has_result_rules.
        results_.rules.push_back(ResultRule{});
        results_.capability = ResultCapability::email_finder;
    }
    ProviderIdentity provider_identity() const override { return {"stub"}; }
    // Tests tell two stubs registered under the same id apart by the length of this list. A
    // catalog method left out of it gets no descriptor.
    std::vector<std::string> method_ids() const override { return methods_; }
    std::optional<json::Value> ai_input_schema(std::string_view) const override { return {}; }
    Result<void> validate_input(std::string_view, const json::Value&) const override { return {}; }
    Result<void> validate_method_input(std::string_view, const json::Value&) const override {
        return {};
    }
    Result<json::Value> prepare_input_with_connection(std::string_view, const json::Value& input,
                                                      const std::optional<std::string>&) const override {
        return input;
    }
    Result<PreparedInput> prepare_input_without_connection(
        std::string_view, const json::Value& input, const std::optional<std::string>&) const override {
        return PreparedInput{input, std::nullopt};
    }
    Result<ProviderConnection> connection_from_credential(std::string_view) const override {
        return ProviderConnection{};
    }
    Result<void> test_connection(std::string_view, const RequestSender&) const override { return {}; }
    Result<ProviderHttpRequest> build_request(std::string_view, const json::Value&) const override {
        return ProviderHttpRequest{};
    }
    Result<json::Value> map_answer(std::string_view, std::uint16_t, const json::Value& answer,
                                   const json::Value&) const override {
        return answer;
    }
    Result<json::Value> map_method_answer(std::string_view, std::uint16_t, const json::Value& answer,
                                          const json::Value&) const override {
        return answer;
    }
    std::vector<std::string_view> dropped_answer_paths(std::string_view) const override { return {}; }
    // Hands out a pointer into this object, so a caller must keep the integration alive while it
    // reads the declaration. Every method other than with_rules_ gets null, meaning no
    // declaration.
    const ResultDeclaration* method_results(std::string_view method) const override {
        return method == with_rules_ ? &results_ : nullptr;
    }
    std::vector<std::pair<std::string_view, std::optional<std::string_view>>> overlaid_answer_keys(
        std::string_view) const override {
        return {};
    }
    bool answer_is_miss(std::string_view, const json::Value&) const override { return false; }
    Result<std::optional<ListPageToken>> next_page_token(PaginationKind, const ListPageToken&,
                                                         const json::Value&) const override {
        // A successful result holding no token, which is different from a failed result.
        return std::optional<ListPageToken>{};
    }
    ProblemClass failure_class(std::optional<std::uint16_t>, const json::Value*) const override {
        return ProblemClass::internal;
    }
    bool method_is_removed(std::string_view) const override { return false; }
    std::optional<std::string> provider_error_code(std::uint16_t, const json::Value&) const override {
        return {};
    }
    std::optional<std::string> provider_error_message(std::uint16_t, const json::Value&) const override {
        return {};
    }

private:
    std::vector<std::string> methods_;
    std::string with_rules_;
    // Must stay a member, because its address leaves the class through method_results.
    ResultDeclaration results_;
};

// Leaves the label empty unless one is given, and the view then derives it from the key: "domain"
// is shown as "Domain". Type, items, example and dependencies keep their defaults, and tests set
// them directly where they matter.
CatalogInput in(std::string key, bool required = false, std::optional<std::string> label = {}) {
    CatalogInput input;
    input.key = std::move(key);
    input.required = required;
    input.label = std::move(label);
    return input;
}

// The id doubles as the label, so a test that needs to tell the two apart sets the label itself.
CatalogMethod method(std::string id, MethodKind kind = MethodKind::row_enrich,
                     std::vector<CatalogInput> inputs = {}) {
    CatalogMethod m;
    m.id = std::move(id);
    m.label = m.id;
    m.kind = kind;
    m.inputs = std::move(inputs);
    return m;
}

// Name and logo repeat the id. The timeout keeps its default, which has to be within the limit for
// the pack to install.
CatalogProvider provider(std::string id, CredentialShape shape, std::vector<CatalogMethod> methods) {
    CatalogProvider p;
    p.id = std::move(id);
    p.name = p.id;
    p.category = "people";
    p.logo = p.id;
    p.credential_shape = shape;
    p.methods = std::move(methods);
    return p;
}

// The product's own provider, a declared provider, one without an integration, custom HTTP last.
ProviderPack built_in_pack() {
    // Tests reach into this pack by index, such as providers[1].methods[0], so new providers or
    // methods must not shift the existing positions. The last place matters too: served providers
    // are inserted just before it.
    ProviderPack pack;
    // Covers both gates of the built-in provider. send_row and find_rows also appear in
    // table_method_pairs below, while people_search does not and comes out as restricted.
    pack.providers.push_back(provider("zevadev", CredentialShape::built_in,
                                      {method("send_row", MethodKind::row_action),
                                       method("find_rows", MethodKind::row_enrich),
                                       method("people_search", MethodKind::list_import)}));
    // The optional first_name sits between two required inputs, so the split into required
    // {domain, last_name} and optional {first_name} also shows that declared order is kept. The
    // method "undeclared" is deliberately absent from the stub's method list.
    pack.providers.push_back(provider(
        "leadmagic", CredentialShape::api_key,
        {method("find_email", MethodKind::row_enrich,
                {in("domain", true), in("first_name"), in("last_name", true)}),
         method("undeclared"), method("export", MethodKind::provider_action)}));
    // Must follow the push_back above directly, since back() means the provider just added. Views
    // number these groups from 0: domain is in groups 0 and 1, first_name in group 1 only,
    // last_name in none.
    pack.providers.back().methods[0].one_of = {{"domain"}, {"first_name", "domain"}};
    pack.providers.push_back(provider("bare", CredentialShape::api_key, {method("lookup")}));
    pack.providers.push_back(provider("custom_http", CredentialShape::api_key, {method("request")}));
    // The leading 50 is read back as max_results.
    pack.method_records.push_back({50, "leadmagic", "find_email", "built-in text", "work_email", true,
                                   MethodSideEffect::read});
    // The registry is a function rather than a list, so each call makes new integration objects.
    // The test that compares pointers from two calls depends on this.
    pack.registry = [] {
        IntegrationList list;
        // Declares one method where the next entry declares two, so a count of 1 or 2 shows which
        // entry a lookup returned.
        list.emplace_back("leadmagic", std::make_shared<DeclaringIntegration>(
                                           std::vector<std::string>{"other"}, ""));
        // The later entry for an id wins.
        list.emplace_back("leadmagic", std::make_shared<DeclaringIntegration>(
                                           std::vector<std::string>{"find_email", "export"},
                                           "find_email"));
        return list;
    };
    // send_list is listed although the provider above has no such method: being a listed pair and
    // existing as a method are separate questions.
    pack.table_method_pairs = {{"zevadev", "send_row"}, {"zevadev", "send_list"}, {"zevadev", "find_rows"}};
    return pack;
}

// Builds a provider that passes the install checks, given a well-formed id and method ids. Tests
// for refusals start from it and spoil one value.
ServedProvider served(std::string id, std::vector<std::string> methods = {"search"}) {
    ServedProvider p;
    p.provider_id = std::move(id);
    p.name = "Served";
    p.category = "search";
    p.logo_key = "served";
    // The non-const reference lets each id be moved out of the by-value parameter.
    for (auto& m : methods) {
        ServedMethod sm;
        sm.id = std::move(m);
        sm.label = "Search";
        // These come back as the descriptor's required inputs, and the list below as its optional
        // ones.
        sm.input_fields = {"company", "country"};
        sm.optional_input_fields = {"limit"};
        sm.method_class = "search.company";
        sm.agent_description = "served text";
        p.methods.push_back(std::move(sm));
    }
    return p;
}

// Turns success and failure into one comparable string. error() is read only on the failing
// branch, where there is an error to read.
std::string label_of(const Result<void>& r) { return r ? "ok" : std::string(r.error().label()); }

// Copies the ids in list order, so the result stays valid after the provider list is gone.
std::vector<std::string> ids(std::span<const CatalogProvider* const> list) {
    std::vector<std::string> out;
    for (const auto* p : list) out.push_back(p->id);
    return out;
}

TEST(ProviderCatalog, AnswersNothingRestrictiveBeforeTheBuiltInPack) {
    ProviderCatalog catalog;
    EXPECT_TRUE(catalog.providers().empty());
    EXPECT_EQ(catalog.find_method("leadmagic", "find_email"), nullptr);
    // An empty catalog denies nothing. The same pair turns to false once the built-in pack is
    // installed.
    EXPECT_TRUE(catalog.method_allowed("zevadev", "people_search"));
    EXPECT_FALSE(catalog.provider_cloud_only("anything"));
    EXPECT_EQ(catalog.registered_integration("leadmagic"), nullptr);
    EXPECT_EQ(catalog.built_in_method_gate("zevadev", "find_rows"), BuiltInGate::not_built_in);
    // The refusal carries the pack's label, not a served-provider one, because the list itself is
    // fine and only the order is wrong.
    EXPECT_EQ(label_of(catalog.install_served_providers({served("cloud_search")})), "provider pack");
}

TEST(ProviderCatalog, GatesAndLookupsOverTheBuiltInPack) {
    ProviderCatalog catalog;
    ASSERT_TRUE(catalog.install_built_in_pack(built_in_pack()));
    // A second install fails even with equal contents, unlike served lists, where repeating the
    // same list succeeds.
    EXPECT_EQ(label_of(catalog.install_built_in_pack(built_in_pack())), "provider pack");
    struct Case {
        const char* provider;
        const char* method;
        bool found;
        bool allowed;
        BuiltInGate gate;
    };
    // found and allowed are independent: an unknown pair is not found yet still allowed, and only
    // the restricted pair is denied. Ids match exactly, so a capital letter or a trailing space
    // makes the lookup miss.
    const Case cases[] = {
        {"zevadev", "people_search", true, false, BuiltInGate::restricted},
        {"zevadev", "find_rows", true, true, BuiltInGate::table_method},
        {"leadmagic", "find_email", true, true, BuiltInGate::not_built_in},
        {"leadmagic", "nothing", false, true, BuiltInGate::not_built_in},
        {"LeadMagic", "find_email", false, true, BuiltInGate::not_built_in},
        {"leadmagic ", "find_email", false, true, BuiltInGate::not_built_in},
        {"unknown", "x", false, true, BuiltInGate::not_built_in},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(catalog.find_method(c.provider, c.method) != nullptr, c.found) << c.provider << c.method;
        EXPECT_EQ(catalog.method_allowed(c.provider, c.method), c.allowed) << c.provider << c.method;
        EXPECT_EQ(catalog.built_in_method_gate(c.provider, c.method), c.gate) << c.provider << c.method;
    }
    EXPECT_TRUE(catalog.method_pair_listed("zevadev", "send_list"));
    EXPECT_FALSE(catalog.provider_cloud_only("bare"));  // built-in, even without an integration
    // Two registry entries share this id, and the single lookup has to settle on one of them.
    auto integration = catalog.registered_integration("leadmagic");
    ASSERT_NE(integration, nullptr);
    EXPECT_EQ(integration->method_ids().size(), 2u);  // the later registry entry
}

TEST(ProviderCatalog, DescriptorsFollowTheDeclaredMethodsAndSplitInputs) {
    ProviderCatalog catalog;
    ASSERT_TRUE(catalog.install_built_in_pack(built_in_pack()));
    auto d = catalog.method_descriptor("leadmagic", "find_email");
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->required_inputs, (std::vector<std::string>{"domain", "last_name"}));
    EXPECT_EQ(d->optional_inputs, (std::vector<std::string>{"first_name"}));
    EXPECT_EQ(d->one_of.size(), 2u);
    // The method exists in the catalog, but the integration does not name it in method_ids, and
    // that decides whether it is described.
    EXPECT_FALSE(catalog.method_descriptor("leadmagic", "undeclared").has_value());
    // Without an integration: the product's own provider is described, a plain built-in one not.
    auto own = catalog.method_descriptor("zevadev", "people_search");
    ASSERT_TRUE(own.has_value());
    EXPECT_TRUE(own->required_inputs.empty());
    EXPECT_FALSE(catalog.method_descriptor("bare", "lookup").has_value());
}

TEST(ProviderCatalog, ServedProvidersJoinBeforeTheLastBuiltInAndCountAsCloudOnly) {
    ProviderCatalog catalog;
    ASSERT_TRUE(catalog.install_built_in_pack(built_in_pack()));
    EXPECT_EQ(ids(catalog.providers()),
              (std::vector<std::string>{"zevadev", "leadmagic", "bare", "custom_http"}));
    ASSERT_TRUE(catalog.install_served_providers({served("cloud_a"), served("cloud_b")}));
    // Both served providers land between "bare" and "custom_http" in the order they were given, so
    // the last built-in stays last.
    EXPECT_EQ(ids(catalog.providers()), (std::vector<std::string>{"zevadev", "leadmagic", "bare",
                                                                  "cloud_a", "cloud_b", "custom_http"}));
    EXPECT_TRUE(catalog.provider_cloud_only("cloud_a"));
    EXPECT_FALSE(catalog.provider_cloud_only("leadmagic"));
    auto d = catalog.method_descriptor("cloud_b", "search");
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->required_inputs, (std::vector<std::string>{"company", "country"}));
    EXPECT_EQ(d->optional_inputs, (std::vector<std::string>{"limit"}));
    const CatalogMethod* m = catalog.find_method("cloud_a", "search");
    ASSERT_NE(m, nullptr);
    // served() sets no auth, so credential headers are what the install gives a served method.
    EXPECT_TRUE(std::holds_alternative<ProviderAuth::CredentialHeaders>(m->auth.kind));
    const CatalogMethodRecord* record = catalog.method_record("cloud_a", "search");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->agent_description, "served text");
    // Built-in records remain reachable after the served ones join.
    EXPECT_EQ(catalog.method_record("leadmagic", "find_email")->max_results, 50u);
}

TEST(ProviderCatalog, RegisteredIntegrationsKeepPackOrderAndAreNewEachCall) {
    ProviderCatalog catalog;
    EXPECT_TRUE(catalog.registered_integrations().empty());
    ASSERT_TRUE(catalog.install_built_in_pack(built_in_pack()));
    const auto methods_of = [](const IntegrationList& list) {
        std::vector<std::pair<std::string, std::size_t>> out;
        // Reduces each entry to its id and method count, because the pointers differ from call to
        // call and cannot be compared with fixed values.
        for (const auto& [id, integration] : list) out.emplace_back(id, integration->method_ids().size());
        return out;
    };
    // The full list keeps both entries for the shared id, whereas registered_integration returns
    // only the later one.
    const std::vector<std::pair<std::string, std::size_t>> expected{{"leadmagic", 1}, {"leadmagic", 2}};
    auto first = catalog.registered_integrations();
    EXPECT_EQ(methods_of(first), expected);
    auto second = catalog.registered_integrations();
    ASSERT_EQ(second.size(), first.size());
    // The first list is still alive here, so its object's address cannot have been reused and
    // unequal pointers prove a new object.
    EXPECT_NE(second[0].second, first[0].second);
    // Served providers are cloud-only: they bring no integration of their own.
    ASSERT_TRUE(catalog.install_served_providers({served("cloud_a")}));
    EXPECT_EQ(methods_of(catalog.registered_integrations()), expected);
}

TEST(ProviderCatalog, ServedPackRecordWinsForAPairInBothPacks) {
    ProviderCatalog catalog;
    ProviderPack pack = built_in_pack();
    // Adds a record for a provider this pack does not contain. It is answered until the served
    // provider brings its own record for the same pair.
    pack.method_records.push_back({std::nullopt, "cloud_a", "search", "built-in copy", "other", false,
                                   MethodSideEffect::read});
    ASSERT_TRUE(catalog.install_built_in_pack(std::move(pack)));
    EXPECT_EQ(catalog.method_record("cloud_a", "search")->agent_description, "built-in copy");
    ASSERT_TRUE(catalog.install_served_providers({served("cloud_a")}));
    EXPECT_EQ(catalog.method_record("cloud_a", "search")->agent_description, "served text");
}

// Each case edits a list that starts with one valid provider. The plural label "served providers"
// stands for a problem with the list as a whole, such as its length or a clash with a built-in id.
// The singular "served provider" stands for one bad entry.
TEST(ServedProviders, ListChecksAndLimits) {
    using Edit = void (*)(std::vector<ServedProvider>&);
    struct Case {
        const char* name;
        Edit edit;
        const char* label;
    };
    const Case cases[] = {
        {"valid", [](std::vector<ServedProvider>&) {}, "ok"},
        {"16 providers",
         [](std::vector<ServedProvider>& l) {
             // The list already holds one provider, so it is emptied first to reach exactly 16,
             // the largest accepted length.
             l.clear();
             for (int i = 0; i < 16; ++i) l.push_back(served("p" + std::to_string(i)));
         },
         "ok"},
        {"17 providers",
         [](std::vector<ServedProvider>& l) {
             // One over the limit, with each entry valid by itself, so only the length can cause
             // the refusal.
             l.clear();
             for (int i = 0; i < 17; ++i) l.push_back(served("p" + std::to_string(i)));
         },
         "served providers"},
        {"built-in id last, after a bad one",
         [](std::vector<ServedProvider>& l) {
             // The first added entry is bad by its capital letter, yet the expected label is the
             // plural one: the clash with a built-in id is reported ahead of the per-entry fault.
             l.push_back(served("Bad"));
             l.push_back(served("leadmagic"));
         },
         "served providers"},
        {"upper-case id", [](std::vector<ServedProvider>& l) { l[0].provider_id = "Cloud"; }, "served provider"},
        {"empty id", [](std::vector<ServedProvider>& l) { l[0].provider_id.clear(); }, "served provider"},
        {"id of 65", [](std::vector<ServedProvider>& l) { l[0].provider_id = std::string(65, 'c'); }, "served provider"},
        {"method id with hyphen", [](std::vector<ServedProvider>& l) { l[0].methods[0].id = "a-b"; }, "served provider"},
        {"no methods", [](std::vector<ServedProvider>& l) { l[0].methods.clear(); }, "served provider"},
        {"65 methods",
         [](std::vector<ServedProvider>& l) {
             l[0] = served("cloud", std::vector<std::string>(65, "m"));
         },
         "served provider"},
        {"64 methods",
         [](std::vector<ServedProvider>& l) {
             std::vector<std::string> m;
             // The ids m0 to m63 are distinct and make exactly 64 methods, the most a provider may
             // have.
             for (int i = 0; i < 64; ++i) m.push_back("m" + std::to_string(i));
             l[0] = served("cloud", m);
         },
         "ok"},
        {"field kind URL",
         [](std::vector<ServedProvider>& l) { l[0].connection_fields.push_back({"base", "", "URL", {}, "", true}); },
         "served provider"},
        {"name of 4096", [](std::vector<ServedProvider>& l) { l[0].name = std::string(4096, 'n'); }, "ok"},
        {"name of 4097", [](std::vector<ServedProvider>& l) { l[0].name = std::string(4097, 'n'); }, "served provider"},
        {"empty logo", [](std::vector<ServedProvider>& l) { l[0].logo_key.clear(); }, "served provider"},
        {"empty label", [](std::vector<ServedProvider>& l) { l[0].methods[0].label.clear(); }, "ok"},
        {"65 input fields",
         [](std::vector<ServedProvider>& l) { l[0].methods[0].input_fields.assign(65, "x"); },
         "served provider"},
    };
    for (const Case& c : cases) {
        // A fresh catalog per case is needed because an accepted list blocks different ones, which
        // would make later cases fail for the wrong reason.
        ProviderCatalog catalog;
        ASSERT_TRUE(catalog.install_built_in_pack(built_in_pack()));
        std::vector<ServedProvider> list{served("cloud")};
        c.edit(list);
        EXPECT_EQ(label_of(catalog.install_served_providers(list)), c.label) << c.name;
        // A refused list is refused whole: of the 17 providers, for example, not even the first 16
        // are kept, and the four built-in ones remain.
        if (std::string_view(c.label) != "ok") {
            EXPECT_EQ(catalog.providers().size(), 4u) << c.name;  // untouched
        }
    }
}

TEST(ServedProviders, InstallOnceAndRefuseAnotherListUntilRestart) {
    ProviderCatalog catalog;
    ASSERT_TRUE(catalog.install_built_in_pack(built_in_pack()));
    // An empty list succeeds without using up the one install, since the real list is still
    // accepted below.
    EXPECT_TRUE(catalog.install_served_providers({}));
    EXPECT_FALSE(catalog.provider_cloud_only("cloud"));
    std::vector<ServedProvider> list{served("cloud")};
    list[0].connection_fields.push_back({"note", "Note", "text", {}, "", false});
    // The kind is matched by case: "url" is accepted here, while "URL" is refused in the table of
    // list checks.
    list[0].connection_fields.push_back({"base", "Base", "url", {"api.example.com"}, "", true});
    ASSERT_TRUE(catalog.install_served_providers(list));
    // Repeating an equal list is harmless and reports success.
    EXPECT_TRUE(catalog.install_served_providers(list));
    auto changed = list;
    // One changed label on one method is enough to make this a different list, which is refused
    // while the first one stays in force.
    changed[0].methods[0].label = "Search!";
    EXPECT_EQ(label_of(catalog.install_served_providers(changed)), "served providers");
    EXPECT_EQ(catalog.find_method("cloud", "search")->label, "Search");
    const auto* p = catalog.find_provider("cloud");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->connection_fields[0].kind, CatalogConnectionField::Kind::text);
    EXPECT_EQ(p->connection_fields[1].kind, CatalogConnectionField::Kind::url);
    EXPECT_EQ(p->connection_fields[1].allowed_hosts, (std::vector<std::string>{"api.example.com"}));
}

TEST(ServedProviders, ConcurrentInstallsOfDifferentListsLetOneWin) {
    ProviderCatalog catalog;
    ASSERT_TRUE(catalog.install_built_in_pack(built_in_pack()));
    // Sized before the threads start, so each thread writes only its own element and no
    // reallocation can move the strings under another thread.
    std::vector<std::string> labels(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        // i is captured by value because the loop goes on changing it. The rest is captured by
        // reference, which holds because all threads are joined before these locals go away.
        threads.emplace_back([&, i] {
            // Each thread offers a different id, so no two lists are equal and a second success
            // cannot come from a harmless repeat. The provider list is read right afterwards,
            // while other installs may still be running.
            labels[i] = label_of(catalog.install_served_providers({served("cloud_" + std::to_string(i))}));
            (void)catalog.providers();
        });
    }
    // Joining first makes every label written by the threads visible to the checks below.
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::count(labels.begin(), labels.end(), "ok"), 1);
    // Four built-in providers plus the single one from the winning list.
    EXPECT_EQ(catalog.providers().size(), 5u);
}

TEST(BuiltInPack, RefusesATimeoutOverFiveMinutes) {
    ProviderCatalog catalog;
    ProviderPack pack = built_in_pack();
    // Five minutes is 5 * 60 * 1000 = 300,000 ms, so this is one millisecond too long, and the
    // exact limit is accepted below.
    pack.providers[1].timeout_ms = 300'001;
    EXPECT_EQ(label_of(catalog.install_built_in_pack(std::move(pack))), "provider request timeout");
    // The pack was moved from, so it is built again. The same catalog accepts it, which shows that
    // a failed install does not count as the one allowed install.
    pack = built_in_pack();
    pack.providers[1].timeout_ms = 300'000;
    EXPECT_TRUE(catalog.install_built_in_pack(std::move(pack)));
}

TEST(CatalogProviderConnected, BuiltInAndCustomHttpAlwaysOthersWithAKey) {
    const std::vector<std::string> keys = {"leadmagic"};
    EXPECT_TRUE(catalog_provider_connected(provider("zevadev", CredentialShape::built_in, {}), {}));
    // Has the same credential shape as "bare" in the last check, so it is the id that makes this
    // provider connected without a key.
    EXPECT_TRUE(catalog_provider_connected(provider("custom_http", CredentialShape::api_key, {}), {}));
    EXPECT_TRUE(catalog_provider_connected(provider("leadmagic", CredentialShape::api_key, {}), keys));
    EXPECT_FALSE(catalog_provider_connected(provider("bare", CredentialShape::api_key, {}), keys));
}

TEST(CatalogView, SummariesGroupsAccessAndInputs) {
    ProviderCatalog catalog;
    ProviderPack pack = built_in_pack();
    // Refers into pack, so it may be used only until the pack is moved into the catalog, and
    // nothing may be added to these vectors meanwhile.
    auto& find_email = pack.providers[1].methods[0];
    // The view's summary stops after the first sentence and drops the part about cost.
    find_email.description = "Finds a work email. Costs one credit.";
    // Held as JSON text and parsed for the view. The default value on the next line does not
    // parse, and the view then has no default instead of failing.
    find_email.inputs[0].example = R"({"domain":"acme.com"})";
    find_email.inputs[0].default_value = "not json";
    find_email.inputs[1].label = "Given name";
    // A dynamic source is what makes the view report "dynamic" options. Inputs without one report
    // no options.
    find_email.inputs[2].dynamic_source = true;
    find_email.inputs[2].depends_on = {"domain"};
    // The dot inside "2.0" has no space after it and must not end the summary, so the whole
    // sentence is expected back.
    pack.providers[1].methods[1].description = "Version 2.0 of the lookup.";
    pack.providers[1].methods[2].description = "Exports";
    ASSERT_TRUE(catalog.install_built_in_pack(std::move(pack)));

    const auto own = build_catalog_view(catalog, *catalog.find_provider("zevadev"));
    EXPECT_EQ(own.access, "built_in");
    EXPECT_EQ(own.methods[0].group, "tables");  // send_row
    EXPECT_EQ(own.methods[1].group, "tables");  // find_rows
    EXPECT_EQ(own.methods[2].group, "search");  // people_search, a list import
    // Mirrors method_allowed: the restricted gate is the case that yields not_allowed.
    EXPECT_TRUE(own.methods[2].not_allowed);
    EXPECT_EQ(own.methods[2].built_in_gate, BuiltInGate::restricted);

    const auto view = build_catalog_view(catalog, *catalog.find_provider("leadmagic"));
    EXPECT_EQ(view.access, "credential");
    ASSERT_EQ(view.methods.size(), 3u);
    const auto& m = view.methods[0];
    EXPECT_EQ(m.summary, "Finds a work email.");
    EXPECT_EQ(m.group, "enrich");
    EXPECT_TRUE(m.has_result_rules);
    EXPECT_EQ(m.listing_count, 0u);
    EXPECT_EQ(m.listing_code, 4);
    ASSERT_EQ(m.inputs.size(), 3u);
    EXPECT_EQ(m.inputs[0].label, "Domain");
    EXPECT_EQ(m.inputs[0].one_of_groups, (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(m.inputs[1].one_of_groups, (std::vector<std::size_t>{1}));
    EXPECT_TRUE(m.inputs[2].one_of_groups.empty());
    ASSERT_TRUE(m.inputs[0].example.has_value());
    EXPECT_EQ(json::to_compact(*m.inputs[0].example), R"({"domain":"acme.com"})");
    EXPECT_FALSE(m.inputs[0].default_value.has_value());
    EXPECT_EQ(m.inputs[1].label, "Given name");
    EXPECT_EQ(m.inputs[2].options, "dynamic");
    EXPECT_EQ(m.inputs[2].depends_on, (std::vector<std::string>{"domain"}));
    EXPECT_FALSE(m.inputs[1].options.has_value());
    // Not declared by the integration: no input entries, key lists still filled.
    const auto& undeclared = view.methods[1];
    EXPECT_TRUE(undeclared.inputs.empty());
    EXPECT_EQ(undeclared.summary, "Version 2.0 of the lookup.");
    // The stub gives a declaration for find_email alone, so the other methods have no result
    // rules.
    EXPECT_FALSE(undeclared.has_result_rules);
    EXPECT_EQ(view.methods[2].group, "actions");
    EXPECT_EQ(view.methods[2].summary, "Exports");
    EXPECT_EQ(view.methods[0].required_inputs, (std::vector<std::string_view>{"domain", "last_name"}));
}

TEST(StoreCatalogView, AnswersTheStoreFromTheCatalog) {
    ProviderCatalog catalog;
    // Made before the pack is installed and used unchanged afterwards, so it must read the catalog
    // at each call rather than copy it. The catalog is declared first and is therefore destroyed
    // last.
    auto view = make_store_catalog_view(catalog);
    EXPECT_FALSE(view->built_in_installed());
    ProviderPack pack = built_in_pack();
    CatalogInput headers = in("headers");
    // The catalog input stores its type as a raw code, hence the cast. The method shape returns it
    // as the enum again.
    headers.type_code = static_cast<std::uint8_t>(storage::CatalogInputType::array);
    headers.items = {in("name"), in("value")};
    headers.accepts_field = false;
    pack.providers[1].methods[0].inputs.push_back(headers);
    // Maps the key company_domain to domain for this one method. Another method of the same
    // provider finds no alias.
    pack.input_key_aliases.push_back({"leadmagic", "find_email", "company_domain", "domain"});
    pack.providers[0].methods[1].label = "Find rows in table";
    pack.providers[0].methods[1].output_fields = {"found", "count", "matches"};
    pack.providers[0].methods[1].output_paths = {"/count"};
    // The pack being edited is still local, so the catalog has no tables to show yet.
    EXPECT_EQ(view->waterfall_tables(), nullptr);
    // Creates the empty optional's value, which must exist before capabilities can be added to it.
    pack.waterfall_tables.emplace();
    storage::CapabilityPack phones;
    phones.capability = storage::ResultCapability::phone_finder;
    pack.waterfall_tables->capabilities.push_back(std::move(phones));
    ASSERT_TRUE(catalog.install_built_in_pack(std::move(pack)));
    ASSERT_NE(view->waterfall_tables(), nullptr);
    EXPECT_EQ(view->waterfall_tables()->capabilities.at(0).capability,
              storage::ResultCapability::phone_finder);
    // The declared capability comes through the registered integration.
    EXPECT_EQ(view->method_capability("leadmagic", "find_email"),
              storage::ResultCapability::email_finder);
    EXPECT_EQ(view->method_capability("leadmagic", "export"), std::nullopt);  // no declaration
    EXPECT_EQ(view->method_capability("bare", "lookup"), std::nullopt);       // no integration

    EXPECT_TRUE(view->built_in_installed());
    EXPECT_TRUE(view->provider_listed("bare"));
    EXPECT_TRUE(view->method_backs_column("zevadev", "send_row"));
    EXPECT_FALSE(view->method_backs_column("zevadev", "people_search"));  // a list import
    EXPECT_FALSE(view->method_backs_column("leadmagic", "export"));       // a provider action
    EXPECT_EQ(view->built_in_method_gate("zevadev", "find_rows"), storage::CatalogGate::table_method);
    EXPECT_EQ(view->built_in_method_gate("zevadev", "people_search"), storage::CatalogGate::restricted);
    EXPECT_EQ(view->input_key_alias("leadmagic", "find_email", "company_domain"), "domain");
    EXPECT_EQ(view->input_key_alias("leadmagic", "export", "company_domain"), std::nullopt);
    auto shape = view->method_shape("leadmagic", "find_email");
    ASSERT_TRUE(shape.has_value());
    EXPECT_EQ(shape->required_inputs, (std::vector<std::string>{"domain", "last_name"}));
    // Three inputs from the fixture plus the headers input added above, which is why headers sits
    // at index 3.
    ASSERT_EQ(shape->inputs.size(), 4u);
    EXPECT_EQ(shape->inputs[3].type, storage::CatalogInputType::array);
    EXPECT_FALSE(shape->inputs[3].accepts_field);
    ASSERT_EQ(shape->inputs[3].items.size(), 2u);
    EXPECT_EQ(shape->inputs[3].items[1].key, "value");
    EXPECT_EQ(shape->one_of.size(), 2u);
    EXPECT_FALSE(view->method_shape("leadmagic", "undeclared").has_value());

    // The entry the table methods take their commit message and outputs from.
    EXPECT_TRUE(view->method_pair_listed("zevadev", "send_list"));
    EXPECT_FALSE(view->method_pair_listed("zevadev", "people_search"));
    EXPECT_FALSE(view->method_pair_listed("leadmagic", "find_email"));
    auto entry = view->find_method("zevadev", "find_rows");
    ASSERT_TRUE(entry.has_value());
    // Compares the entire entry, so the label and both output lists have to come through unchanged
    // and in order.
    EXPECT_EQ(*entry, (storage::CatalogMethodEntry{"zevadev", "find_rows", "Find rows in table",
                                                   {"found", "count", "matches"}, {"/count"}}));
    // Both halves of the pair must match: a known provider with an unknown method finds nothing,
    // nor does the reverse.
    EXPECT_FALSE(view->find_method("zevadev", "missing").has_value());
    EXPECT_FALSE(view->find_method("nobody", "find_rows").has_value());
}

TEST(CatalogInputLabel, WordsNamesAndFirstCapital) {
    struct Case {
        const char* key;
        const char* label;
    };
    // Each underscore becomes one space, so "page__size" keeps two and "_id" starts with one.
    // Certain words get a fixed spelling, such as IDs and URLs, and otherwise only the first
    // character is raised. That can lengthen the text: the two-byte sharp s becomes "SS". Its
    // literal is split in two because the following "e" would otherwise be read as part of the hex
    // escape.
    const Case cases[] = {
        {"linkedin_url", "LinkedIn URL"},
        {"company_domain", "Company domain"},
        {"person_id", "Person ID"},
        {"ids", "IDs"},
        {"first_name", "First name"},
        {"_id", " ID"},
        {"page__size", "Page  size"},
        {"urls_id", "URLs ID"},
        {"\xc3\x9f" "e", "SSe"},  // full upper-casing of the first character
        {"ID_x", "ID x"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(catalog_input_label(in(c.key)), c.label) << c.key;
    }
    // A given label is returned as it is, and the key is not consulted.
    EXPECT_EQ(catalog_input_label(in("first_name", false, "Given")), "Given");
}

}  // namespace
}  // namespace zevadev::connector_kit
