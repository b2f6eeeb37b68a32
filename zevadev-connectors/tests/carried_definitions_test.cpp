// The carried definitions against the provider table they were written from, the smallest one
// key by key, the one-time cells, and the method lock made from them.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "method_lock.hpp"
#include "zevadev/connectors/carried.hpp"
#include "zevadev/platform/diagnostic_log.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/testing/temp_dir.hpp"

namespace zevadev::connectors {
namespace {

namespace json = platform::json;

// What one provider's definition must say, flattened to plain values and joined texts so that a
// whole list is compared in one check. Rows are filled by position, and several neighbouring
// members are strings, so swapping two of them still compiles and shows up only as a failed
// comparison.
struct Row {
    std::string id, name, category;
    Tier tier;
    std::uint32_t version;
    CredentialKind credential;
    // Empty means the definition sets no rate. The window is then expected to be empty too, so the
    // two always appear together.
    std::optional<std::uint32_t> rpm;  // window 60000 whenever given
    // Empty means the definition names no timeout of its own, which differs from a timeout of
    // zero.
    std::optional<std::uint64_t> timeout_ms;
    bool long_running;
    ResendPolicy resend;
    std::string methods;   // ids in file order, ", "-joined
    std::string auth;      // "header NAME|PREFIX", "query NAME" or "fields"
    std::string sections;  // of results, pages, objects N, errors, outputs, miss, test, connection
    std::string results;   // names in byte order, ", "-joined
};

using T = Tier;
using C = CredentialKind;
using R = ResendPolicy;
// One word for an absent value that converts to both optional types in Row, although they hold
// integers of different widths.
constexpr auto none = std::nullopt;

// The rows are built on the first call and the same vector is returned from then on. Callers rely
// on this when they take begin() and end() from separate calls: with a fresh vector per call those
// iterators would belong to different containers.
const std::vector<Row>& provider_table() {
    // Row order is free, since the test sorts the ids before comparing. Inside a row, long method
    // lists are neighbouring literals that the compiler glues together, so a piece that is
    // continued must end in a comma and a space. Without them two ids would merge into one.
    static const std::vector<Row> rows = {
        {"emailbison", "EmailBison", "Sequences", T::official, 3, C::instance_url_token, 600, none,
         false, R::never,
         "campaign_create, campaign_update, campaign_list, campaign_get, lead_list, lead_get, "
         "sender_list, sender_get, reply_list, reply_thread, tags_list, custom_variables_list, "
         "custom_variables_create, lead_create, lead_update, lead_enroll, lead_add_to_campaign, "
         "campaign_pause, campaign_resume, campaign_schedule_create, sender_attach, sender_remove, "
         "sequence_create, sequence_update, reply_send, reply_compose, reply_forward, mark_read, "
         "mark_unread, mark_interested, mark_not_interested, reply_template_list",
         "header Authorization|Bearer ", "results pages objects 4 connection", "lead_create"},
        {"theirstack", "TheirStack", "Search", T::official, 1, C::api_key, 240, none, false,
         R::until_received, "find_jobs, find_companies, company_technographics",
         "header Authorization|Bearer ", "results pages", "technographics"},
        {"millionverifier", "MillionVerifier", "Email enrichment", T::community, 1, C::api_key,
         9600, 30000, false, R::until_received, "email_validation", "query api", "results outputs",
         "email_validation"},
        {"exa", "Exa", "Search", T::official, 1, C::api_key, 600, 150000, true, R::until_received,
         "answer, contents, search", "header x-api-key|", "results", "contents"},
        {"aiark", "AI Ark", "People", T::official, 1, C::api_key, 300, none, false,
         R::until_received, "search_people, search_companies, export_person, mobile_phone_finder",
         "header X-TOKEN|", "results pages errors", "export_person, mobile_phone"},
        {"apify", "Apify", "Search", T::official, 1, C::api_key, 60, 300000, true, R::never,
         "maps_search, website_contacts, linkedin_profile", "header Authorization|Bearer ",
         "results errors", "contacts, profile"},
        {"blitz", "Blitz", "People", T::official, 1, C::api_key, 1200, none, false,
         R::until_received,
         "find_people, find_work_email, company_search, find_phone, person_enrichment, "
         "company_enrichment",
         "header x-api-key|", "results pages", "company, find_phone, find_work_email, person"},
        {"reoon", "Reoon", "Email enrichment", T::official, 1, C::api_key, none, none, false,
         R::until_received, "email_validation_quick, email_validation", "query key",
         "results outputs", "email_validation"},
        {"openai", "OpenAI", "AI", T::official, 1, C::api_key, 500, 300000, true, R::until_received,
         "generate, extract", "header Authorization|Bearer ", "", ""},
        {"serper", "Serper", "Search", T::official, 1, C::api_key, 3000, none, false,
         R::until_received, "search, maps, reviews, search_row, maps_row, reviews_row",
         "header X-API-KEY|", "results pages", "maps_row, reviews_row, search_row"},
        {"spider", "Spider", "Fetch", T::official, 1, C::api_key, 10000, 150000, true,
         R::until_received, "scrape", "header Authorization|Bearer ", "", ""},
        {"adyntel", "Adyntel", "Ads intelligence", T::official, 1, C::fields, none, 90000, true,
         R::never, "meta_ads, google_ads, linkedin_ads, tiktok_ads, domain_keywords", "fields",
         "results test connection",
         "domain_keywords, google_ads, linkedin_ads, meta_ads, tiktok_ads"},
        {"datagma", "Datagma", "People", T::community, 1, C::api_key, none, none, false,
         R::until_received, "enrich_person, enrich_company, phone_finder", "query apiId", "results",
         "company, person, phone"},
        {"icypeas", "Icypeas", "Email enrichment", T::official, 1, C::api_key, 600, none, false,
         R::until_received, "email_finder, email_validation, reverse_email_lookup",
         "header Authorization|", "results outputs",
         "email_finder, email_validation, reverse_email_lookup"},
        {"prospeo", "Prospeo", "Email enrichment", T::official, 1, C::api_key, 20, none, false,
         R::until_received,
         "enrich_person, enrich_person_linkedin, enrich_person_email, enrich_company",
         "header X-KEY|", "results outputs", "enrich_company, enrich_person, enrich_person_record"},
        {"zenrows", "ZenRows", "Fetch", T::community, 1, C::api_key, none, 200000, true,
         R::until_received, "scrape, extract_css, page_data", "query apikey", "results errors",
         "extracted, page, page_data"},
        {"parallel", "Parallel", "Search", T::official, 1, C::api_key, 600, 150000, true,
         R::until_received, "search", "header x-api-key|", "", ""},
        {"anthropic", "Anthropic", "AI", T::official, 1, C::api_key, 50, 300000, true,
         R::until_received, "generate, extract", "header x-api-key|", "", ""},
        {"bounceban", "BounceBan", "Email enrichment", T::official, 1, C::api_key, 1500, 90000,
         false, R::until_received, "email_validation", "header Authorization|",
         "results errors outputs", "email_validation"},
        {"findymail", "Findymail", "Email enrichment", T::official, 1, C::api_key, none, none,
         false, R::until_received,
         "email_finder, email_finder_linkedin, email_validation, phone_finder, "
         "reverse_email_lookup, company_lookup, tech_lookup",
         "header Authorization|Bearer ", "results errors",
         "company_lookup, email_finder, email_validation, phone_finder, tech_lookup"},
        {"instantly", "Instantly", "Email outreach", T::official, 2, C::api_key, 6000, none, false,
         R::never,
         "verify_email, lead_find, lead_add_to_campaign, leads_bulk_add, lead_update, "
         "campaign_list, campaign_create, campaign_activate, campaign_pause, lead_lists_list, "
         "tag_list",
         "header Authorization|Bearer ", "results pages objects 3",
         "lead_find, leads_bulk_add, verify_email"},
        {"leadmagic", "LeadMagic", "Email enrichment", T::official, 1, C::api_key, 600, none, false,
         R::until_received,
         "email_finder, email_validation, profile_search, email_from_profile, mobile_finder, "
         "company_search, job_change_detector, role_finder, profile_lookup, technographics",
         "header X-API-Key|", "results outputs miss",
         "company_search, email_finder, email_from_profile, email_validation, job_change_detector, "
         "mobile_finder, profile_lookup, profile_search, role_finder, technographics"},
        {"leadocean", "LeadOcean", "People", T::official, 1, C::api_key, 300, none, false,
         R::until_received,
         "find_leads, find_companies, get_lead, get_company, lookup_personal_email, lookup_phone, "
         "reverse_lookup",
         "header x-api-key|", "results pages", "company, lead, personal_email, phone, reverse"},
        {"smartlead", "Smartlead", "Sequences", T::official, 1, C::api_key, 60, none, false,
         R::never,
         "lead_lookup, lead_status_in_campaign, campaign_list, campaign_create, "
         "campaign_set_status, leads_add_to_campaign, lead_add_to_campaign, lead_update, "
         "lead_update_category, lead_remove, client_list, lead_category_list",
         "query api_key", "results pages objects 3",
         "campaign_set_status, lead_remove, lead_update_category, leads_add"},
    };
    return rows;
}

// The separator is written only once the output holds something, so an empty list gives an empty
// text, as the openai row expects for its results. Parts should not be empty: {"", "a"} gives just
// "a", which hides the first part.
std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : ", ") + p;
    return out;
}

// Writes the authentication in the form used by Row::auth. The prefix is kept exactly, including a
// trailing space, so "Bearer " differs from "Bearer", and a header without a prefix ends in the
// bar, as in "header x-api-key|". For fields only the word is given; where the values go is
// checked in the connection test.
std::string auth_text(const ProviderAuth& auth) {
    switch (auth.kind) {
        case ProviderAuth::Kind::Header:
            return "header " + auth.name + "|" + auth.prefix;
        case ProviderAuth::Kind::Query:
            return "query " + auth.name;
        case ProviderAuth::Kind::Fields:
            return "fields";
    }
    // Reached only for a kind outside the three cases. The empty text equals no row's auth, so
    // such a kind fails the comparison.
    return "";
}

// Lists the optional parts a definition has, in one fixed order that the rows must follow, because
// the result is compared as text. An absent part adds nothing, so a definition with none of them
// gives an empty text, as for spider.
std::string sections_text(const ConnectorDefinition& d) {
    std::vector<std::string> s;
    if (!d.results.empty()) s.push_back("results");
    if (d.pages) s.push_back("pages");
    // Objects are the one part shown with a count. emailbison with four of them, results, pages
    // and a connection gives "results pages objects 4 connection".
    if (!d.objects.empty()) s.push_back("objects " + std::to_string(d.objects.size()));
    if (!d.errors.empty()) s.push_back("errors");
    if (!d.outputs.empty()) s.push_back("outputs");
    if (d.miss) s.push_back("miss");
    if (d.test) s.push_back("test");
    if (!d.catalog.connection.empty()) s.push_back("connection");
    std::string out;
    for (const std::string& p : s) out += (out.empty() ? "" : " ") + p;
    return out;
}

// Takes every carried id through three readings: the raw text, a direct parse and the shared
// definition from connector_definition. The row is compared with the shared one, since that is
// what callers get.
TEST(CarriedDefinitions, EveryCarriedTextLoadsAndMatchesTheProviderTable) {
    const auto ids = carried_provider_ids();
    std::vector<std::string> expected;
    for (const Row& r : provider_table()) expected.push_back(r.id);
    // The table is in no particular order while the carried ids are expected in byte order.
    // Comparing whole vectors then catches a missing, an extra and a repeated id alike.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.end()), expected);  // all 24, nothing else
    for (std::string_view id : ids) {
        const auto row = std::find_if(provider_table().begin(), provider_table().end(),
                                      [&](const Row& r) { return r.id == id; });
        // Stops the test before row is dereferenced, which would be undefined for an id the table
        // lacks.
        ASSERT_NE(row, provider_table().end()) << id << " is not a provider of the table";
        const std::string text(*carried_definition_text(id));
        // Parsed directly first because a failure here carries the path and message of the fault,
        // while connector_definition is only checked for a null pointer.
        const auto parsed = parse_connector_definition(text);
        ASSERT_TRUE(parsed) << id << ": " << parsed.error().path << " " << parsed.error().message;
        const ConnectorDefinition* d = connector_definition(id);
        ASSERT_NE(d, nullptr) << id;
        const CatalogEntry& c = d->catalog;
        EXPECT_EQ(c.provider, row->id);
        EXPECT_EQ(c.name, row->name) << id;
        EXPECT_EQ(c.category, row->category) << id;
        // The logo has no column of its own: it must be named after the provider id.
        EXPECT_EQ(c.logo, row->id) << id;
        EXPECT_EQ(d->tier, row->tier) << id;
        EXPECT_EQ(d->version, row->version) << id;
        EXPECT_EQ(c.credential, row->credential) << id;
        EXPECT_EQ(c.requests_per_minute, row->rpm) << id;
        // The window follows from the rate. serper has 3000 requests, so 60000 is expected; reoon
        // has no rate, so no window may be set either.
        EXPECT_EQ(c.window_ms, row->rpm ? std::optional<std::uint32_t>(60000) : std::nullopt) << id;
        EXPECT_EQ(c.timeout_ms, row->timeout_ms) << id;
        EXPECT_EQ(c.long_running, row->long_running) << id;
        EXPECT_EQ(d->resend, row->resend) << id;
        // Methods live in two lists, one for the catalog and one for building requests. Both must
        // hold the same ids at the same positions, so that an index taken in one also fits the
        // other.
        std::vector<std::string> methods, requests;
        for (const MethodCatalogEntry& m : c.methods) methods.push_back(m.id);
        for (const RequestDeclaration& m : d->methods) requests.push_back(m.id);
        EXPECT_EQ(joined(methods), row->methods) << id;
        EXPECT_EQ(requests, methods) << id;
        // Authentication is stored with each method, so all of them are compared with the single
        // text of the row, not just the first.
        for (const MethodCatalogEntry& m : c.methods)
            EXPECT_EQ(auth_text(m.auth), row->auth) << id << " " << m.id;
        EXPECT_EQ(sections_text(*d), row->sections) << id;
        std::vector<std::string> results;
        // The names are taken in the order the container yields them, without sorting. The match
        // with the row therefore also depends on that order being byte order.
        for (const auto& [name, declaration] : d->results) results.push_back(name);
        EXPECT_EQ(joined(results), row->results) << id;
        // No carried definition uses extra headers or tombstones. The first one that does needs
        // this check changed and a column in the table.
        EXPECT_TRUE(d->headers.empty() && d->tombstones.empty()) << id;

        // The written form the table does not show: first key, indentation, note.
        EXPECT_TRUE(text.starts_with("{\n  \"$schema\": \"../../connector.schema.json\",\n")) << id;
        // The text is read once more as plain JSON so that the note can be looked up by its key in
        // the file itself.
        const json::Value file = *json::parse(text);
        // Exactly these four providers carry no note. The check works both ways: a note added to
        // one of them fails, and so does one removed from another provider.
        const bool noteless =
            id == "emailbison" || id == "reoon" || id == "instantly" || id == "smartlead";
        EXPECT_EQ(file.find("note") == nullptr, noteless) << id;
        // emailbison alone has no fixed base address. Its connection asks for an instance_url
        // instead, as the next test shows.
        EXPECT_EQ(d->base_url.empty(), id == "emailbison") << id;
    }
}

TEST(CarriedDefinitions, ConnectionsOfTheTwoVendorsThatHaveOne) {
    // The connection fields of one provider as name, label and kind, in the order in which they
    // are declared.
    struct Expected {
        std::string provider;
        std::vector<std::tuple<std::string, std::string, ConnectionKind>> fields;
    };
    const Expected cases[] = {
        {"emailbison",
         {{"instance_url", "Instance URL", ConnectionKind::url},
          {"api_token", "API token", ConnectionKind::secret}}},
        {"adyntel",
         {{"api_key", "API key", ConnectionKind::secret},
          {"email", "Account email", ConnectionKind::secret}}},
    };
    for (const Expected& e : cases) {
        const ConnectorDefinition* d = connector_definition(e.provider);
        ASSERT_NE(d, nullptr) << e.provider;
        // The sizes must agree before the loop, which indexes both lists with the same i.
        ASSERT_EQ(d->catalog.connection.size(), e.fields.size()) << e.provider;
        for (std::size_t i = 0; i < e.fields.size(); ++i) {
            const ConnectionField& f = d->catalog.connection[i];
            EXPECT_EQ(f.name, std::get<0>(e.fields[i])) << e.provider;
            EXPECT_EQ(f.label, std::get<1>(e.fields[i])) << e.provider;
            EXPECT_EQ(f.kind, std::get<2>(e.fields[i])) << e.provider;
            EXPECT_TRUE(f.required) << e.provider;
            // All four fields are mandatory, and none of them, not even the URL field of
            // emailbison, brings a list of URLs.
            EXPECT_TRUE(f.url_list.empty()) << e.provider;
        }
        // adyntel is the one provider whose credentials travel as fields, so it is the only case
        // with placements to follow, and the only one in the table with a connection test request.
        if (e.provider == "adyntel") {
            ASSERT_TRUE(d->test);
            EXPECT_EQ(d->test->verb, Verb::POST);
            EXPECT_EQ(d->test->path, "/credits_check");
            const ProviderAuth& auth = d->catalog.methods.at(0).auth;
            ASSERT_EQ(auth.placements.size(), 2u);
            // Each credential goes into the request body under its own field name, which is why
            // both halves of a placement are compared with the same text: api_key with api_key,
            // then email with email. The order is that of the connection fields.
            for (std::size_t i = 0; i < 2; ++i) {
                EXPECT_EQ(auth.placements[i].kind, PlacementKind::body);
                EXPECT_EQ(auth.placements[i].first, std::get<0>(e.fields[i]));
                EXPECT_EQ(auth.placements[i].second, std::get<0>(e.fields[i]));
            }
        }
    }
}

// Walks through the one definition small enough to spell out, so that a loader that drops or
// misreads a key shows up here, even where the provider table has no column for it.
TEST(CarriedDefinitions, MillionverifierKeyByKey) {
    const ConnectorDefinition* d = connector_definition("millionverifier");
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->base_url.starts_with("https://"));
    const ProviderAuth& auth = d->catalog.methods.at(0).auth;
    EXPECT_EQ(auth.kind, ProviderAuth::Kind::Query);
    EXPECT_EQ(auth.name, "api");
    EXPECT_TRUE(d->catalog.connection.empty());

    // Output name, path in the provider's answer, and kind. Some names change on the way: /result
    // becomes status, and /role becomes the boolean is_role. The order counts because the
    // comparison goes by index.
    const std::vector<std::tuple<std::string, std::string, OutputKind>> outputs = {
        {"status", "/result", OutputKind::text},
        {"email", "/email", OutputKind::text},
        {"quality", "/quality", OutputKind::text},
        {"subresult", "/subresult", OutputKind::text},
        {"is_role", "/role", OutputKind::bool_},
        {"is_free", "/free", OutputKind::bool_},
        {"did_you_mean", "/didyoumean", OutputKind::text},
        {"error", "/error", OutputKind::text}};
    ASSERT_EQ(d->outputs.size(), outputs.size());
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        EXPECT_EQ(d->outputs[i].to, std::get<0>(outputs[i]));
        // The source is a list of paths. Here it must hold exactly one, so an added fallback path
        // would fail.
        EXPECT_EQ(d->outputs[i].from, std::vector<std::string>{std::get<1>(outputs[i])});
        EXPECT_EQ(d->outputs[i].kind, std::get<2>(outputs[i]));
    }

    ASSERT_EQ(d->results.size(), 1u);
    // The map holds pointers to declarations, hence the dereference. at() throws for a missing
    // name, which ends the test with a failure and does not insert an empty entry.
    const ResultDeclaration& r = *d->results.at("email_validation");
    EXPECT_EQ(r.capability, ResultCapability::email_validation);
    ASSERT_EQ(r.fields.size(), 1u);
    EXPECT_EQ(r.fields[0], (std::pair<std::string, std::string>{"reason", "/subresult"}));
    // Status text, outcome and whether the answer is billable. A disposable address counts as
    // invalid and is billable, like ok and invalid, while catch_all, unknown and error are not.
    const std::vector<std::tuple<std::string, OutcomeClass, bool>> rules = {
        {"ok", OutcomeClass::valid, true},           {"invalid", OutcomeClass::invalid, true},
        {"disposable", OutcomeClass::invalid, true}, {"catch_all", OutcomeClass::catch_all, false},
        {"unknown", OutcomeClass::unknown, false},   {"error", OutcomeClass::error, false}};
    ASSERT_EQ(r.rules.size(), rules.size());
    for (std::size_t i = 0; i < rules.size(); ++i) {
        // The rules look at /status, the name that the first output above gives to the provider's
        // /result.
        EXPECT_EQ(r.rules[i].at, "/status");
        EXPECT_EQ(r.rules[i].test, RuleTest::equals);
        EXPECT_EQ(r.rules[i].equals, std::get<0>(rules[i]));
        EXPECT_EQ(r.rules[i].outcome, std::get<1>(rules[i]));
        EXPECT_EQ(r.rules[i].billable, std::get<2>(rules[i]));
    }
    EXPECT_TRUE(r.settled.empty());
    EXPECT_FALSE(r.source.empty());

    ASSERT_EQ(d->catalog.methods.size(), 1u);
    const MethodCatalogEntry& m = d->catalog.methods[0];
    EXPECT_EQ(m.label, "Email Validation");
    EXPECT_EQ(m.kind, MethodKind::row_enrich);
    EXPECT_EQ(m.verb, Verb::GET);
    EXPECT_EQ(m.path, "/api/v3");
    ASSERT_EQ(m.inputs.size(), 1u);
    EXPECT_EQ(m.inputs[0].key, "email");
    EXPECT_EQ(m.inputs[0].type, InputType::email);
    EXPECT_TRUE(m.inputs[0].required);
    // Seven of the eight outputs are offered as fields: error is left out. The order is also a
    // different one, with email ahead of status, so this list cannot be derived from the outputs.
    EXPECT_EQ(m.output_fields, (std::vector<std::string>{"email", "status", "quality", "subresult",
                                                         "is_role", "is_free", "did_you_mean"}));
    EXPECT_TRUE(m.example);
    EXPECT_EQ(m.result, "email_validation");
    // Compares addresses, not contents: the method must share the declaration held in the results
    // map and not own an equal copy.
    EXPECT_EQ(m.result_declaration.get(), d->results.at("email_validation").get());

    const RequestDeclaration& req = d->methods.at(0);
    // Two request fields stand against a single input. The email comes from the caller, while
    // timeout is a fixed value that goes into the query as the text 20 and is not offered as an
    // input.
    ASSERT_EQ(req.fields.size(), 2u);
    EXPECT_EQ(req.fields[0].input, "email");
    EXPECT_EQ(req.fields[0].location, FieldLocation::query);
    EXPECT_EQ(req.fields[0].kind, FieldKind::text);
    EXPECT_EQ(req.fields[1].input, "timeout");
    EXPECT_EQ(req.fields[1].location, FieldLocation::query);
    EXPECT_EQ(req.fields[1].kind, FieldKind::fixed);
    EXPECT_EQ(req.fields[1].value, "20");
}

// Atomic because eight threads may reach the parser at once, and a plain counter could lose an
// increment and so hide a second parse.
std::atomic<int> parses{0};
// Passes the text on to the real parser after counting the call. The yield invites other threads
// to run while this parse is still open, which makes a cell that lets two callers through more
// likely to be caught.
std::expected<ConnectorDefinition, DefinitionFault> counting_parse(std::string_view text) {
    parses.fetch_add(1);
    std::this_thread::yield();
    return parse_connector_definition(text);
}

// Guards logged, because a line may arrive from whichever thread does the loading.
std::mutex logged_mutex;
std::vector<std::string> logged;
// The sink is a plain function without state of its own, so the lines go to a global list. They
// are copied into strings because a view may not outlive the call.
void keep_line(std::string_view line) {
    std::lock_guard lock(logged_mutex);
    logged.emplace_back(line);
}

// Runs the same race twice, with a text that loads and with one that is refused, since a failed
// load must settle the cell just as a good one does.
TEST(CarriedDefinitions, OneParsePerCellWhateverTheCallers) {
    const std::string text(*carried_definition_text("millionverifier"));
    platform::set_diagnostic_sink(keep_line);
    for (const std::string& t : {text, std::string("{ broken")}) {
        // Both records start afresh for each text. Clearing without the lock works because the
        // threads of the previous round have been joined.
        parses = 0;
        logged.clear();
        // A new cell per text is needed: once done, a cell is not parsed again, so a reused one
        // would keep the first result.
        DefinitionCell cell;
        std::vector<std::thread> threads;
        // The threads borrow the cell and the text by reference, so they must all be joined before
        // this round of the loop ends.
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&] { load_definition_once(cell, t, counting_parse, "acme"); });
        for (std::thread& th : threads) th.join();
        // A ninth call, made after the race is over, tells a finished cell from one that merely
        // held the others back. Without it, a cell that retries after a failure could go
        // unnoticed.
        load_definition_once(cell, t, counting_parse,
                             "acme");  // a done cell, also one that failed, stays done
        // One parse for nine calls, for the good text and the broken one alike.
        EXPECT_EQ(parses.load(), 1);
        EXPECT_EQ(cell.definition.has_value(), t == text);
        // A refused text is logged once, naming its provider.
        if (t == text) {
            EXPECT_TRUE(logged.empty());
        } else {
            // Checked before logged[0] is read. Nine callers may give only one line, or a broken
            // definition would fill the log.
            ASSERT_EQ(logged.size(), 1u);
            // The name acme comes from the argument, since a text that cannot be read has no
            // provider to offer. The slash is the root path: the fault lies with the text as a
            // whole.
            EXPECT_TRUE(logged[0].starts_with("integration declaration acme refused at /: ")) << logged[0];
        }
    }
    // Takes the sink away again so that lines logged by later tests do not end up in this list.
    platform::set_diagnostic_sink(nullptr);
    // Two calls must return the same address, which shows that the definition is kept and not
    // built anew. An unknown id gives a null pointer.
    EXPECT_EQ(connector_definition("millionverifier"), connector_definition("millionverifier"));
    EXPECT_EQ(connector_definition("nobody"), nullptr);
}

// Reads in binary so that line endings reach the byte comparisons unchanged. A file that cannot be
// opened gives an empty text and no error, so a wrong path shows up only in a later check.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(CarriedDefinitions, MethodLockIsVersionOneOfTheCurrentInputsAndRegeneratesByteForByte) {
    std::vector<std::string> ids(carried_provider_ids().begin(), carried_provider_ids().end());
    // Files are read in one loop and sources made in the next, so texts has stopped growing by
    // then. A source that refers to its text would otherwise be left dangling when the vector
    // moves its elements.
    std::vector<std::string> texts;
    std::vector<LockSource> sources;
    for (const std::string& id : ids)
        texts.emplace_back(
            read_file(std::filesystem::path(ZEVADEV_DEFINITIONS_DIR) / (id + ".json")));
    for (std::size_t i = 0; i < ids.size(); ++i) sources.push_back({ids[i], texts[i]});
    // The built-in methods are compared with their file first. A stale carried copy is then
    // reported here, not as a puzzling difference in the lock.
    const std::string builtin = read_file(ZEVADEV_BUILTIN_METHODS);
    EXPECT_EQ(builtin, builtin_methods_text());
    sources.push_back({"zevadev", builtin});
    const auto made = make_method_locks(sources);
    ASSERT_TRUE(made) << made.error();
    // The whole text is compared, so a changed contract, key order or spacing fails until the
    // stored lock is generated again.
    EXPECT_EQ(*made, method_locks_text());

    // The comparison above shows only that the generator repeats itself. From here on the entries
    // are checked against the loaded definitions, which would reveal a generator that is
    // consistently wrong.
    const json::Value lock = *json::parse(method_locks_text());
    std::size_t methods = 0;
    for (const std::string& id : ids) {
        const ConnectorDefinition* d = connector_definition(id);
        ASSERT_NE(d, nullptr);
        for (const MethodCatalogEntry& m : d->catalog.methods) {
            ++methods;
            // Keys join provider and method with a colon, as in exa:search, because plain ids
            // repeat: several providers have a method called search.
            const json::Value* versions = lock.find(id + ":" + m.id);
            ASSERT_NE(versions, nullptr) << id << ":" << m.id;
            // One entry means that no method has a second version yet. Releasing one breaks this
            // check and the version check below.
            ASSERT_EQ(versions->size(), 1u);
            const json::Value& entry = versions->items()[0];
            EXPECT_EQ(json::to_compact(*entry.find("version")), "1");
            // Only the length is checked here; the digest's characters are covered by the
            // comparison of the whole text.
            EXPECT_EQ(entry.find("digest")->as_string().size(), 64u);
            // Required keys are collected in the order of the inputs, and the array must match in
            // that order. An input that is not required appears only among the types.
            json::Value required = json::Value::array();
            // A sorted map puts the type entries in byte order of their keys, whatever order the
            // inputs have.
            std::map<std::string, std::string> types;
            for (const CatalogInput& in : m.inputs) {
                if (in.required) required.push_back(json::Value::string(in.key));
                types[in.key] = std::string(input_type_name(in.type));
            }
            EXPECT_EQ(*entry.find("required"), required) << id << ":" << m.id;
            json::Value type_map = json::Value::object();
            for (const auto& [k, t] : types) type_map.append(k, json::Value::string(t));
            EXPECT_EQ(*entry.find("types"), type_map) << id << ":" << m.id;
        }
    }
    // The built-in provider's nine methods are locked beside the definitions' methods.
    EXPECT_EQ(lock.size(), methods + 9);
    // The sum over all rows of the table. With the nine built-in methods the lock has 141 entries,
    // so adding a method to a definition means updating the provider table, this number and the
    // lock.
    EXPECT_EQ(methods, 132u);
    EXPECT_TRUE(method_locks_text().ends_with("\n"));
}

// Uses small made-up texts, so the rule for lock_as is tested apart from the carried definitions.
// The input in b differs from that in a: it is not required and has a description.
TEST(CarriedDefinitions, ALockedMethodMayShareAnotherMethodsContract) {
    const std::string a = R"({"methods": [{"id": "find", "inputs": [{"key": "q", "type": "string", "required": true}]}]})";
    const std::string b = R"({"methods": [{"id": "find", "lock_as": "a:find", "inputs": [{"key": "q", "type": "string", "description": "other words"}]}]})";
    const std::string c = R"({"methods": [{"id": "find", "lock_as": "a:gone"}]})";
    const std::vector<LockSource> shared = {{"a", a}, {"b", b}};
    const auto made = make_method_locks(shared);
    ASSERT_TRUE(made) << made.error();
    const json::Value lock = *json::parse(*made);
    // Both entries are equal although b declares its own input differently, so the entry comes
    // from the method it names and not from b itself.
    EXPECT_EQ(*lock.find("b:find"), *lock.find("a:find"));
    const std::vector<LockSource> dangling = {{"a", a}, {"c", c}};
    // The name a:gone matches nothing, so no lock is made at all. The message starts with the
    // method that holds the reference, not with the missing target.
    EXPECT_EQ(make_method_locks(dangling).error(),
              "c:find: `lock_as` names no method with its own entries");
}

// The value the pass reads, with integers in plain decimal and every other number as a string of
// its text: what Python's json module gives with parse_float=str and keep-last objects.
void python_form(const json::Value& v, std::string& out) {
    switch (v.kind()) {
        case json::Kind::Number:
            // Unsigned is tried first, because 18446744073709551615 fits only there; negative
            // integers fall through to the signed form. Whatever fits neither is quoted with its
            // text unchanged, so 2.50 stays "2.50" and 1e3 stays "1e3". An integer beyond both
            // ranges would be quoted too, while Python prints it bare.
            if (const auto u = v.as_u64())
                out += std::to_string(*u);
            else if (const auto i = v.as_i64())
                out += std::to_string(*i);
            else
                json::write_string(v.number_text(), out);
            return;
        case json::Kind::Array:
            out += '[';
            for (std::size_t i = 0; i < v.items().size(); ++i) {
                if (i) out += ',';
                python_form(v.items()[i], out);
            }
            out += ']';
            return;
        case json::Kind::Object:
            out += '{';
            // Members are written in stored order, not sorted, so the comparison also covers where
            // a repeated key ends up. Python keeps it at its first position with its last value,
            // and the parser has to do the same.
            for (std::size_t i = 0; i < v.members().size(); ++i) {
                if (i) out += ',';
                json::write_string(v.members()[i].key, out);
                out += ':';
                python_form(v.members()[i].value, out);
            }
            out += '}';
            return;
        // Strings, booleans and null need no special form. Strings must come out with only the
        // required escapes, because Python is told to leave other characters as they are.
        default:
            json::write_compact(v, out);
    }
}

TEST(CarriedDefinitions, PythonAgreesOnKeepLastAndNumberText) {
    // A machine without Python skips the test and does not fail it. The output is discarded
    // because only the exit status matters.
    if (std::system("python3 -c 'import json' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 is not available";
    zevadev::testing::TempDir dir;
    std::vector<std::filesystem::path> files;
    for (std::string_view id : carried_provider_ids())
        files.push_back(std::filesystem::path(ZEVADEV_DEFINITIONS_DIR) /
                        (std::string(id) + ".json"));
    // A file made for the cases the definitions may not contain: repeated keys at two levels, a
    // negative zero, exponents, the largest unsigned value and escapes. Both sides should turn b
    // into {"x":0,"y":"1e3"} and put the array under a, still ahead of b.
    const auto fixture = dir.path() / "repeats.json";
    std::ofstream(fixture, std::ios::binary)
        << R"({"a": 1, "b": {"x": 2.50, "x": -0, "y": 1e3}, "a": [1E+2, -12.0e-1, 18446744073709551615], "c": "\u00e9\t"})";
    files.push_back(fixture);
    const auto script = dir.path() / "canon.py";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before Python opens it. The script prints one line per file in argument order; line breaks
    // inside strings are escaped, so lines and files stay matched.
    std::ofstream(script)
        << "import json, sys\n"
           "for path in sys.argv[1:]:\n"
           "    with open(path, encoding='utf-8') as f:\n"
           "        v = json.load(f, object_pairs_hook=dict, parse_float=str)\n"
           "    print(json.dumps(v, ensure_ascii=False, separators=(',', ':')))\n";
    // Single quotes keep spaces in a path together when the shell splits the command. A path that
    // itself holds a single quote would break it.
    std::string command = "python3 '" + script.string() + "'";
    for (const auto& f : files) command += " '" + f.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string answer;
    char buffer[65536];
    // Reads to the end before the pipe is closed. The output can exceed what a pipe holds, and
    // Python would then block until somebody reads it.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        answer.append(buffer, n);
    // The exit status arrives only here. A file that Python cannot parse ends the script with an
    // error, and comparing its partial output would mislead.
    ASSERT_EQ(pclose(pipe), 0);
    std::istringstream lines(answer);
    for (const auto& f : files) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line)) << f;
        json::ParseOptions options;
        // Set explicitly because the fixture repeats keys on purpose, and the result is to match
        // Python's keep-last reading.
        options.duplicate_keys = json::DuplicateKeys::KeepLast;  // as the validation pass reads
        const auto parsed = json::parse(read_file(f), options);
        ASSERT_TRUE(parsed) << f;
        std::string ours;
        python_form(*parsed, ours);
        EXPECT_EQ(ours, line) << f;
    }
}

}  // namespace
}  // namespace zevadev::connectors
