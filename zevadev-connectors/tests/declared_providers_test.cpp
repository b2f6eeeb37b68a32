// The providers that are their definition alone: one table of calls and one of answers each,
// on the carried definitions, plus their list imports walked to the end.

#include <gtest/gtest.h>

#include "provider_tables.hpp"
#include "zevadev/connectors/declared_integration.hpp"

namespace zevadev::connectors {
namespace {

using namespace testing;

// Pairs the carried definition with the tables' own base address, which lets the rows below give
// paths alone. A provider tested here needs no code of its own.
DeclaredIntegration carried(std::string_view provider) {
    return DeclaredIntegration(provider, table_base);
}

TEST(DeclaredProviders, Adyntel) {
    const auto adyntel = carried("adyntel");
    // In a refused row the verb is empty and the path column holds the error. A page id given as a
    // number is unusable text, so the method counts as having neither identifier and the error
    // names company_domain. Text is trimmed, so " 123 " is sent as "123". An unlisted media type
    // goes through, unlike acme's declared choice, and an unreadable boolean is dropped without an
    // error. The required domain comes first in the body even when the caller gives it second.
    expect_calls(adyntel, {
        {"page id as a number is unusable", "meta_ads", R"({"facebook_page_id": 123})", "",
         "invalid company_domain", ""},
        {"page id as text", "meta_ads", R"({"facebook_page_id": " 123 "})", "POST", "/facebook",
         R"({"facebook_page_id":"123"})"},
        {"choices are not enforced; booleans first", "meta_ads",
         R"({"company_domain": "acme.com", "media_type": " gif ", "check_ugc": "TRUE"})", "POST",
         "/facebook", R"({"check_ugc":true,"company_domain":"acme.com","media_type":"gif"})"},
        {"unreadable boolean left out", "meta_ads",
         R"({"company_domain": "acme.com", "check_ugc": "yes"})", "POST", "/facebook",
         R"({"company_domain":"acme.com"})"},
        {"google needs the domain", "google_ads", R"({"company_domain": "  "})", "",
         "invalid company_domain", ""},
        {"required domain before the rest", "google_ads",
         R"({"country_code": "US", "company_domain": "acme.com"})", "POST", "/google",
         R"({"company_domain":"acme.com","country_code":"US"})"},
        {"keywords", "domain_keywords", R"({"company_domain": "acme.com"})", "POST",
         "/domain-keywords", R"({"company_domain":"acme.com"})"},
    });
    // The same null answer means different things by method: meta_ads calls it not found,
    // google_ads unknown. A page that exists but has no ads is still not found, so page_id alone
    // does not make a result. The numeric 77 comes out as the text "77".
    expect_answers(adyntel, {
        {"null meta answer is a miss", "meta_ads", 200, "null",
         R"({"provider":"adyntel","operation":"meta_ads"})", OutcomeClass::not_found, false, true},
        {"null google answer is unknown", "google_ads", 200, "null",
         R"({"provider":"adyntel","operation":"google_ads"})", OutcomeClass::unknown, false, false},
        {"google count zero", "google_ads", 200, R"({"total_ad_count": 0, "ads": []})", "",
         OutcomeClass::not_found, true, true},
        {"meta ads found", "meta_ads", 200,
         R"({"number_of_ads": 2, "page_id": 77, "results": [{"id": 1}]})",
         R"({"provider":"adyntel","operation":"meta_ads","number_of_ads":2,"page_id":"77","ads":[{"id":1}]})",
         OutcomeClass::found, true, false},
        {"meta page without ads", "meta_ads", 200, R"({"page_id": "p1", "results": []})", "",
         OutcomeClass::not_found, true, true},
    });
    // With no errors declared, 402 keeps its general class, payment_required; acme's own entries
    // replace that class in the other test file.
    expect_failures(adyntel, {{"no errors declared", 402, "{}", ProblemClass::payment_required},
                              {"server", 503, "", ProblemClass::provider_unavailable}});
    EXPECT_EQ(adyntel.provider_identity().resend, ResendPolicy::never);
}

TEST(DeclaredProviders, Datagma) {
    const auto datagma = carried("datagma");
    // A false boolean is a value and is sent as personFull=false, while blank text counts as
    // absent and is left out. With neither identifier the error names profile_url; with both, the
    // two go into the query together.
    expect_calls(datagma, {
        {"person without data", "enrich_person", R"({"data": " "})", "", "invalid data", ""},
        {"company without data", "enrich_company", "{}", "", "invalid data", ""},
        {"phone without either", "phone_finder", "{}", "", "invalid profile_url", ""},
        {"phone with both", "phone_finder",
         R"({"profile_url": "https://linkedin.com/in/x", "email": "a@b.io"})", "GET",
         "/api/ingress/v1/search?username=https%3A%2F%2Flinkedin.com%2Fin%2Fx&email=a%40b.io", ""},
        {"false flag still sent, blank text left out", "enrich_person",
         R"({"data": "Acme", "person_full": false, "full_name": "  "})", "GET",
         "/api/ingress/v2/full?data=Acme&personFull=false", ""},
    });
    // A person lookup that brings back just the company's name still counts as found. An empty
    // phone list is not found, with the first flag false.
    expect_answers(datagma, {
        {"company name only", "enrich_person", 200,
         R"({"company": {"basic": {"name": "Acme"}}})", "", OutcomeClass::found, true, false},
        {"no phones", "phone_finder", 200, R"({"phones": []})", "", OutcomeClass::not_found, false,
         true},
    });
}

TEST(DeclaredProviders, TheirStack) {
    const auto theirstack = carried("theirstack");
    // Some inputs narrow a search and others do not. A job title alone is refused, but it passes
    // once a posting date is added, and a company name is enough by itself. Offset and limit
    // narrow nothing, so they leave find_companies without a filter. A list may be given as an
    // array or as comma-separated text: "engineer, cook" becomes two entries.
    expect_calls(theirstack, {
        {"title alone is no filter", "find_jobs", R"({"job_title_or": "engineer"})", "",
         "invalid posted_at_max_age_days", ""},
        {"posted after a date", "find_jobs",
         R"({"job_title_or": "engineer, cook", "posted_at_gte": "2026-01-01"})", "POST",
         "/v1/jobs/search",
         R"({"job_title_or":["engineer","cook"],"posted_at_gte":"2026-01-01"})"},
        {"company name alone", "find_jobs", R"({"company_name_or": ["Acme"]})", "POST",
         "/v1/jobs/search", R"({"company_name_or":["Acme"]})"},
        {"no company filter", "find_companies", R"({"offset": 0, "limit": 10})", "",
         "invalid company_technology_slug_or", ""},
        {"revenue alone", "find_companies", R"({"min_revenue_usd": 1000000})", "POST",
         "/v1/companies/search", R"({"min_revenue_usd":1000000})"},
        {"technographics by name", "company_technographics",
         R"({"company_name": "Acme", "limit": 5})", "POST", "/v1/companies/technologies",
         R"({"limit":5,"company_name":"Acme"})"},
        {"technographics without a company", "company_technographics", R"({"limit": 5})", "",
         "invalid company_domain", ""},
    });
    // One list feeds three outputs: the joined names, the joined slugs and the untouched data.
    expect_answers(theirstack, {
        {"no technologies", "company_technographics", 200, R"({"data": []})", "",
         OutcomeClass::not_found, false, true},
        {"technologies", "company_technographics", 200,
         R"({"data": [{"technology": {"name": "React", "slug": "react"}}, {"technology": {"name": "Go", "slug": "go"}}]})",
         R"({"provider":"theirstack","operation":"company_technographics","technologies":"React, Go","technology_slugs":"react, go","data":[{"technology":{"name":"React","slug":"react"}},{"technology":{"name":"Go","slug":"go"}}]})",
         OutcomeClass::found, true, false},
    });
    // Three answers need just two tokens. The first page of three items sets the size, giving
    // offsets 3 and then 6; the last page holds one item, fewer than three, and ends the walk.
    expect_walk(theirstack, PaginationKind::offset,
                {R"({"data": [1, 2, 3]})", R"({"data": [4, 5, 6]})", R"({"data": [7]})"},
                {kit::OffsetToken{3, 3}, kit::OffsetToken{6, 3}}, "theirstack offset");
}

TEST(DeclaredProviders, LeadOcean) {
    const auto leadocean = carried("leadocean");
    // What matters is whether a filter has a value, not whether it is true: hasEmail false is
    // enough, while blank q is not. Exclusions and the limit do not count as filters.
    expect_calls(leadocean, {
        {"exclusions are no filter", "find_leads", R"({"excludeTitle": ["CEO"], "limit": 5})", "",
         "invalid title", ""},
        {"false is a usable boolean", "find_leads", R"({"hasEmail": false})", "POST",
         "/v1/people/search", R"({"hasEmail":false})"},
        {"blank q", "find_leads", R"({"q": "  "})", "", "invalid title", ""},
        {"q and order as text", "find_leads",
         R"({"q": "growth", "order": "stable", "cursor": "c2"})", "POST", "/v1/people/search",
         R"({"cursor":"c2","q":"growth","order":"stable"})"},
    });
    // Both answers are misses, yet the first flag stays true, unlike the empty phone list of the
    // provider before last.
    expect_answers(leadocean, {
        {"phone not found still billable", "lookup_phone", 200, R"({"found": false})", "",
         OutcomeClass::not_found, true, true},
        {"no personal email", "lookup_personal_email", 200, R"({"data": []})", "",
         OutcomeClass::not_found, true, true},
    });
    // The null cursor ends the walk although its page still has an item, so the last page's rows
    // are not a reason to go on.
    expect_walk(leadocean, PaginationKind::cursor,
                {R"({"data": [1], "meta": {"nextCursor": "c2"}})",
                 R"({"data": [2], "meta": {"nextCursor": "c3"}})",
                 R"({"data": [3], "meta": {"nextCursor": null}})"},
                {kit::CursorToken{"c2"}, kit::CursorToken{"c3"}}, "leadocean cursor");
    // This definition does not look for items under rows, so the answer is an error and not a
    // quiet end of the list, which would pass off a changed answer format as a finished import.
    const auto bad = leadocean.next_page_token(PaginationKind::cursor, kit::PageToken{1},
                                               J(R"({"rows": []})"));
    EXPECT_EQ(error_text(bad.error()), "invalid declared pagination response");
}

}  // namespace
}  // namespace zevadev::connectors
