// AI Ark: the search bodies and their row cap, the end of a search, the plan error code.

#include <gtest/gtest.h>

#include "aiark/aiark.hpp"
#include "provider_tables.hpp"

namespace zevadev::connectors::aiark {
namespace {

using namespace testing;

// The two search paths the rows below expect; which one applies depends on the method, not on the
// filters given.
const std::string people = "/api/developer-portal/v1/people";
const std::string companies = "/api/developer-portal/v1/companies";

// Pins how search input becomes a body. Pages are counted from 1 in the input and from 0 in the
// body, so page 3 is sent as 2. A size of 250 is lowered to 100, while 0 and -1 are refused. Whole
// numbers may come as text or as 2.0, but 20.5 and true are refused.
TEST(AiArk, Calls) {
    const AiArkIntegration aiark(table_base);
    // A fragment without outer braces, so a row can wrap it and add more members. It supplies a
    // valid filter, which leaves the row's other member as the only thing under test.
    const std::string acc = R"("account": {"industry": ["x"]})";
    // A refused row gives the error text in the place where an accepted row gives the path. Page
    // times size may reach 10,000 rows: page 100 of 100 passes and page 101 would need 10,100. The
    // size is capped before this check, so page 51 of 250 counts as 51 x 100 = 5,100 and passes,
    // though 51 x 250 = 12,750 would not. An empty object for lookalikeDomains is skipped, but a
    // filled one is refused, as is an empty array for contact. A null contact is left out of the
    // body.
    expect_calls(aiark, {
        {"empty input", "search_people", "{}", "", "invalid contact", ""},
        {"both empty", "search_people", R"({"contact": {}, "account": {}})", "", "invalid contact", ""},
        {"no company filter", "search_companies", R"({"lookalikeDomains": []})", "",
         "invalid account", ""},
        {"lookalikes only", "search_companies", R"({"lookalikeDomains": ["a.com", " b.com"]})",
         "POST", companies, R"({"lookalikeDomains":["a.com"," b.com"],"page":0,"size":100})"},
        {"six lookalikes", "search_companies",
         R"({"lookalikeDomains": ["a", "b", "c", "d", "e", "f"]})", "", "invalid aiark search input", ""},
        {"blank lookalike", "search_companies", R"({"lookalikeDomains": ["a", " "]})", "",
         "invalid aiark search input", ""},
        {"number lookalike", "search_companies", R"({"lookalikeDomains": ["a", 3]})", "",
         "invalid aiark search input", ""},
        {"lookalikes as an object", "search_companies", R"({"lookalikeDomains": {"a": 1}})", "",
         "invalid aiark search input", ""},
        {"lookalikes empty object skipped", "search_companies",
         "{" + acc + R"(, "lookalikeDomains": {}})", "POST", companies,
         R"({"account":{"industry":["x"]},"page":0,"size":100})"},
        {"contact as an array", "search_people", R"({"contact": []})", "",
         "invalid aiark search input", ""},
        {"contact as a string", "search_people", R"({"contact": "x"})", "",
         "invalid aiark search input", ""},
        {"contact null, account given", "search_people", R"({"contact": null, )" + acc + "}",
         "POST", people, R"({"account":{"industry":["x"]},"page":0,"size":100})"},
        {"size capped", "search_people", "{" + acc + R"(, "size": 250, "page": 3})", "POST",
         people, R"({"account":{"industry":["x"]},"page":2,"size":100})"},
        {"size 0", "search_people", "{" + acc + R"(, "size": 0})", "", "invalid aiark search input", ""},
        {"size -1", "search_people", "{" + acc + R"(, "size": -1})", "", "invalid aiark search input", ""},
        {"size as text and float", "search_people", "{" + acc + R"(, "size": "20", "page": 2.0})",
         "POST", people, R"({"account":{"industry":["x"]},"page":1,"size":20})"},
        {"size 20.5", "search_people", "{" + acc + R"(, "size": 20.5})", "",
         "invalid aiark search input", ""},
        {"size true", "search_people", "{" + acc + R"(, "size": true})", "",
         "invalid aiark search input", ""},
        {"page 100 of 100", "search_people", "{" + acc + R"(, "size": 100, "page": 100})", "POST",
         people, R"({"account":{"industry":["x"]},"page":99,"size":100})"},
        {"page 101 of 100", "search_people", "{" + acc + R"(, "size": 100, "page": 101})", "",
         "invalid aiark search input", ""},
        {"page 51 of 250", "search_people", "{" + acc + R"(, "size": 250, "page": 51})", "POST",
         people, R"({"account":{"industry":["x"]},"page":50,"size":100})"},
        {"too long", "search_people",
         R"({"contact": {"k": ")" + std::string(32768, 'x') + "\"}}", "", "invalid aiark search input", ""},
        {"export without id or url", "export_person", "{}", "", "invalid url", ""},
        {"phone finder with a blank name", "mobile_phone_finder", R"({"domain": "a.com", "name": " "})",
         "", "invalid linkedin", ""},
    });
}

// Covers when a page search stops and how failures are classed. Each paging case starts from page
// token 3, so going on means token 4, whatever page number the answer itself reports.
TEST(AiArk, PagingAndFailures) {
    const AiArkIntegration aiark(table_base);
    struct Case {
        const char* name;
        const char* answer;
        std::optional<std::uint32_t> next;  // none ends
        // Rows that leave this out expect either a token or a clean end.
        const char* error = "";
    };
    // The answer's number counts from 0. With number 98 and size 100, the next page is the 100th
    // and brings the total to 10,000 rows, which is allowed; number 99 would lead to 10,100 and
    // ends the search. This is the same limit the request rules keep, so paging does not run into
    // a refused page. Only a JSON true ends by flag, not the text "true". The empty flag ends the
    // search even without a content list, but without either flag a missing list is an error.
    for (const Case& c : std::vector<Case>{
             {"last page with rows", R"({"last": true, "content": [1]})", std::nullopt},
             {"empty flag", R"({"empty": true})", std::nullopt},
             {"last as text does not end", R"({"last": "true", "content": [1]})", 4},
             {"10,000 rows next", R"({"last": false, "number": 98, "size": 100, "content": [1]})", 4},
             {"10,100 rows end", R"({"last": false, "number": 99, "size": 100, "content": [1]})",
              std::nullopt},
             {"no content", R"({"last": false})", std::nullopt, "invalid declared pagination response"},
             {"empty content", R"({"content": []})", std::nullopt},
         }) {
        const auto got = aiark.next_page_token(PaginationKind::page, kit::PageToken{3}, J(c.answer));
        if (*c.error) {
            EXPECT_EQ(got ? "a token" : error_text(got.error()), c.error) << c.name;
            continue;
        }
        // Must stop the test on failure, since the lines below read through got.
        ASSERT_TRUE(got) << c.name << ": " << error_text(got.error());
        // There are two layers: got tells whether the answer could be read, and *got whether
        // another page follows.
        if (c.next)
            EXPECT_EQ(*got, ListPageToken{kit::PageToken{*c.next}}) << c.name;
        else
            EXPECT_FALSE(*got) << c.name;
    }
    // The plan code needs status 403 and the exact sentence, letter case included, under "message"
    // or "error"; spaces around it don't matter. The same sentence on a 401 stays a plain auth
    // failure, so the status is decisive. A 501 is expected as invalid input here and not as a
    // provider fault.
    expect_failures(aiark, {
        {"plan text", 403, R"({"message": "  API access is not included in your plan "})",
         ProblemClass::forbidden, "plan_without_api_access"},
        {"plan text under error", 403, R"({"error": "API access is not included in your plan"})",
         ProblemClass::forbidden, "plan_without_api_access"},
        {"plan text on 401", 401, R"({"message": "API access is not included in your plan"})",
         ProblemClass::auth_failed},
        {"other case", 403, R"({"message": "api access is not included in your plan"})",
         ProblemClass::forbidden},
        {"declared 501", 501, "{}", ProblemClass::invalid_input},
    });
}

}  // namespace
}  // namespace zevadev::connectors::aiark
