// Blitz: the published search schema, the filter check, the bodies and the lookup answers.

#include <gtest/gtest.h>

#include "blitz/blitz.hpp"
#include "provider_tables.hpp"

namespace zevadev::connectors::blitz {
namespace {

using namespace testing;

// In the tables below, a row whose verb is empty expects a refusal, and the refusal text stands
// where the path of a sent request would be. These two texts are the same whatever part of the
// input was wrong.
const std::string people_refused = "invalid blitz find_people input; use the published input_schema";
const std::string companies_refused = "invalid blitz company_search input; use the published input_schema";

// Builds a JSON array of n different strings without spaces, so the same text fits both an input
// and the compact body expected from it. A comma goes before each item but the first: list(2)
// gives ["w0","w1"] and list(0) gives [].
std::string list(int n) {
    std::string out = "[";
    for (int i = 0; i < n; ++i) out += std::string(i ? "," : "") + "\"w" + std::to_string(i) + "\"";
    return out + "]";
}

TEST(Blitz, SchemaAndSearchBodies) {
    const BlitzIntegration blitz(table_base);
    // A method without a published schema yields an empty result, not an empty schema.
    EXPECT_FALSE(blitz.ai_input_schema("find_phone"));
    const auto schema = blitz.ai_input_schema("company_search");
    ASSERT_TRUE(schema);
    std::vector<std::string> names;
    // Keys are gathered in member order, so the comparison fixes the order of the properties as
    // well as their names.
    for (const auto& m : schema->find("properties")->members()) names.push_back(m.key);
    EXPECT_EQ(names, (std::vector<std::string>{"company", "max_results", "cursor"}));
    EXPECT_EQ(platform::json::to_compact(*schema->find("required")), R"(["company"])");
    EXPECT_TRUE(schema->find("description")->as_string().starts_with("Translate the user's criteria into company filters."));
    const auto people = blitz.ai_input_schema("find_people");
    // Either filter group is enough by itself, but max_results alone is not, as the first row of
    // the table below checks.
    EXPECT_EQ(platform::json::to_compact(*people->find("anyOf")),
              R"([{"required":["people"]},{"required":["company"]}])");
    // Comparing compact text pins the order of the keys and choices along with the limits, so a
    // mere reordering also fails here.
    EXPECT_EQ(platform::json::to_compact(*people->find("properties")->find("people")->find("properties")->find("job_level")),
              R"({"type":"array","items":{"type":"string","minLength":1,"maxLength":256,"enum":["C-Team","VP","Director","Manager","Staff","Other"]},"minItems":1,"maxItems":50})");

    // Limits are tried on both sides where the row names give a number. 50 inclusions pass alone,
    // so the row with 50 inclusions and 21 exclusions is refused for its exclusions. max_results
    // 50 is sent while 0 and 51 are refused, and 25.0 is refused although it equals a whole
    // number. A null cursor counts as absent and is left out of the body.
    expect_calls(blitz, {
        {"only max_results", "find_people", R"({"max_results": 10})", "", people_refused, ""},
        {"empty", "find_people", "{}", "", people_refused, ""},
        {"company only", "find_people",
         R"({"company": {"employee_count": {"min": 500}}, "max_results": 50, "cursor": null})", "POST",
         "/v2/search/people", R"({"company":{"employee_count":{"min":500}},"max_results":50})"},
        {"people under companies", "company_search", R"({"people": {"job_function": ["x"]}})", "",
         companies_refused, ""},
        {"unknown member deep down", "find_people", R"({"people": {"location": {"planet": ["Mars"]}}})",
         "", people_refused, ""},
        {"21 exclusions", "find_people",
         R"({"people": {"job_description": {"include": )" + list(50) + R"(, "exclude": )" + list(21) + "}}}",
         "", people_refused, ""},
        {"50 inclusions", "find_people", R"({"people": {"job_description": {"include": )" + list(50) + "}}}",
         "POST", "/v2/search/people", R"({"people":{"job_description":{"include":)" + list(50) + "}}}"},
        {"max below min", "company_search", R"({"company": {"employee_count": {"min": 500, "max": 100}}})",
         "", companies_refused, ""},
        {"max_results 0", "company_search", R"({"company": {"name": {"include": ["a"]}}, "max_results": 0})",
         "", companies_refused, ""},
        {"max_results 51", "company_search", R"({"company": {"name": {"include": ["a"]}}, "max_results": 51})",
         "", companies_refused, ""},
        {"max_results 25.0", "company_search",
         R"({"company": {"name": {"include": ["a"]}}, "max_results": 25.0})", "", companies_refused, ""},
        {"cursor with a leading space", "company_search",
         R"({"company": {"name": {"include": ["a"]}}, "cursor": " c"})", "", companies_refused, ""},
        {"choice outside", "company_search", R"({"company": {"hq": {"continent": ["Atlantis"]}}})", "",
         companies_refused, ""},
        {"hq state and mail provider", "company_search",
         R"({"company": {"hq": {"state": {"include": ["CA"]}}, "mx": {"provider": {"include": ["google"]}}}, "cursor": "c2"})",
         "POST", "/v2/search/companies",
         R"({"company":{"hq":{"state":{"include":["CA"]}},"mx":{"provider":{"include":["google"]}}},"cursor":"c2"})"},
        {"too long", "find_people",
         R"({"people": {"job_function": [")" + std::string(8200, 'x') + "\"]}}", "", people_refused, ""},
    });
}

TEST(Blitz, LookupsAndAnswers) {
    const BlitzIntegration blitz(table_base);
    // The address is trimmed but otherwise sent as written: case, scheme and port stay untouched.
    // A missing scheme is accepted, while ftp, user information and an empty port are refused. The
    // host evillinkedin.com ends in the right letters but has no dot before them, so matching the
    // ending alone would not be enough.
    expect_calls(blitz, {
        {"upper case, http, +443", "find_work_email",
         R"({"person_linkedin_url": " http://WWW.LinkedIn.com:+443/in/Ann "})", "POST",
         "/v2/enrichment/email", R"({"person_linkedin_url":"http://WWW.LinkedIn.com:+443/in/Ann"})"},
        {"user information", "find_phone", R"({"person_linkedin_url": "https://me@linkedin.com/in/x"})", "",
         "invalid person_linkedin_url", ""},
        {"empty port", "find_phone", R"({"person_linkedin_url": "https://linkedin.com:/in/x"})", "",
         "invalid person_linkedin_url", ""},
        {"ftp", "person_enrichment", R"({"person_linkedin_url": "ftp://linkedin.com/in/x"})", "",
         "invalid person_linkedin_url", ""},
        {"no stop before the domain", "company_enrichment",
         R"({"company_linkedin_url": "https://evillinkedin.com/company/x"})", "",
         "invalid company_linkedin_url", ""},
        {"company", "company_enrichment", R"({"company_linkedin_url": "linkedin.com/company/acme"})",
         "POST", "/v2/enrichment/company", R"({"company_linkedin_url":"linkedin.com/company/acme"})"},
    });
    // Opening members shared by the two email answers, which expect provider first and operation
    // second. The phone row spells out its own text because there provider comes last.
    const std::string p = R"("provider":"blitz","operation":)";
    // A blank value counts as nothing found. The email " " is dropped and found becomes false, and
    // an empty phone gives not_found even though the provider said found is true. Members the
    // mapping does not know, such as x, are passed on.
    expect_answers(blitz, {
        {"email not found by default", "find_work_email", 200, R"({"email": " "})",
         "{" + p + R"("find_work_email","found":false})", OutcomeClass::not_found, false, true},
        {"email found", "find_work_email", 200, R"({"found": true, "email": "a@b.io"})",
         "{" + p + R"("find_work_email","found":true,"email":"a@b.io"})", OutcomeClass::valid, true, false},
        {"empty phone removed", "find_phone", 200, R"({"phone": "", "found": true, "x": 1})",
         R"({"operation":"find_phone","found":true,"x":1,"provider":"blitz"})", OutcomeClass::not_found,
         false, true},
        {"current job lifted", "person_enrichment", 200,
         R"({"found": true, "person": {"full_name": "Ann", "headline": " ", "location": {"city": "Paris"},
             "experiences": [{"job_title": "Old"}, {"job_title": "CTO", "job_is_current": true, "company_name": "Acme"}]}})",
         "", OutcomeClass::found, true, false},
    });
    // No experience is marked as current here, so the first one in the list supplies the job
    // title.
    const auto person = blitz.map_method_answer(
        "person_enrichment", 200,
        J(R"({"person": {"experiences": [{"job_title": "First"}, {"job_title": "Second"}]}})"), J("{}"));
    EXPECT_EQ(person->find("job_title")->as_string(), "First");
    // Without experiences the job_title member is absent altogether, not present with an empty
    // text.
    const auto none = blitz.map_method_answer("person_enrichment", 200, J(R"({"person": {"full_name": "A"}})"), J("{}"));
    EXPECT_FALSE(none->find("job_title"));
    // The current mark beats position: the second entry is chosen over the first, giving CTO and
    // not Old.
    const auto current = blitz.map_method_answer(
        "person_enrichment", 200,
        J(R"({"person": {"experiences": [{"job_title": "Old"}, {"job_title": "CTO", "job_is_current": true}]}})"),
        J("{}"));
    EXPECT_EQ(current->find("job_title")->as_string(), "CTO");
}

}  // namespace
}  // namespace zevadev::connectors::blitz
