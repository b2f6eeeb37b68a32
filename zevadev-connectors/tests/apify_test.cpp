// Apify: search-term and page-count rules, the contact-crawl body, the fixed Actor paths and
// the run failures.

#include <gtest/gtest.h>

#include "apify/apify.hpp"
#include "provider_tables.hpp"

namespace zevadev::connectors::apify {
namespace {

using namespace testing;

const std::string maps_path = "/v2/acts/compass~crawler-google-places/run-sync-get-dataset-items";
const std::string contacts_path = "/v2/acts/vdrmota~contact-info-scraper/run-sync-get-dataset-items";
// Shared by the maps search rows, which put "?" before it; a charge cap, when given, goes in front
// of it. The commas between field names are escaped as %2C, so the list stays one parameter.
const std::string fixed_query =
    "timeout=240&restartOnError=false&limit=150&fields=title%2CcategoryName%2Caddress%2Cstreet%2Ccity%2CpostalCode%2Cstate%2CcountryCode%2Cphone%2Cwebsite%2CtotalScore%2CreviewsCount%2Curl%2CplaceId%2Clocation%2CpermanentlyClosed%2CtemporarilyClosed";

// Builds the expected crawl body. The page count appears twice, per start address and for the
// whole run, and both are equal because there is only one start address. With 5 pages, both limits
// read 5.
std::string contacts_body(const std::string& url, int pages) {
    const std::string n = std::to_string(pages);
    return R"({"startUrls":[{"url":")" + url + R"("}],"maxRequestsPerStartUrl":)" + n +
           R"(,"maxRequests":)" + n +
           R"(,"maxDepth":1,"sameDomain":true,"mergeContacts":true,"considerChildFrames":false,"proxyConfig":{"useApifyProxy":true}})";
}

// Both arguments are spliced in as raw JSON, so a row that wants a text must include the quotes
// itself: 5 is a number and "5" with quotes is a text.
std::string maps(const std::string& terms, const std::string& places) {
    return R"({"location": "Paris", "search_terms": )" + terms + R"(, "max_places": )" + places + "}";
}

// Search terms may be an array or a text split at commas. Unusable entries are dropped, so
// ["cafe", " ", 3] leaves just "cafe", but a list with nothing left is refused, as are four terms.
// max_places has no default: leaving it out is refused, as are 0, 51 and 20.5, while 50.0 and the
// text " +50 " both read as 50.
TEST(Apify, Calls) {
    const ApifyIntegration apify(table_base);
    expect_calls(apify, {
        {"maps search", "maps_search",
         R"({"search_terms": ["cafe", "bar"], "location": "Paris", "max_places": 10, "max_total_charge_usd": 2.5, "skip_closed_places": true})",
         "POST", maps_path + "?maxTotalChargeUsd=2.5&" + fixed_query,
         R"({"searchStringsArray":["cafe","bar"],"locationQuery":"Paris","maxCrawledPlacesPerSearch":10,"skipClosedPlaces":true})"},
        {"one usable term of three", "maps_search", maps(R"(["cafe", " ", 3])", "50"), "POST",
         maps_path + "?" + fixed_query,
         R"({"searchStringsArray":["cafe"],"locationQuery":"Paris","maxCrawledPlacesPerSearch":50})"},
        {"three terms in a text", "maps_search", maps(R"("a, b, c")", R"(" +50 ")"), "POST",
         maps_path + "?" + fixed_query,
         R"({"searchStringsArray":["a","b","c"],"locationQuery":"Paris","maxCrawledPlacesPerSearch":50})"},
        {"four terms", "maps_search", maps(R"("a,b,c,d")", "5"), "", "invalid search_terms", ""},
        {"empty array", "maps_search", maps("[]", "5"), "", "invalid search_terms", ""},
        {"commas only", "maps_search", maps(R"(" , ,")", "5"), "", "invalid search_terms", ""},
        {"terms as a number", "maps_search", maps("7", "5"), "", "invalid search_terms", ""},
        {"places 0", "maps_search", maps(R"(["a"])", "0"), "", "invalid max_places", ""},
        {"places 51", "maps_search", maps(R"(["a"])", "51"), "", "invalid max_places", ""},
        {"places 20.5", "maps_search", maps(R"(["a"])", "20.5"), "", "invalid max_places", ""},
        {"places abc", "maps_search", maps(R"(["a"])", R"("abc")"), "", "invalid max_places", ""},
        {"places 50.0", "maps_search", maps(R"(["a"])", "50.0"), "POST",
         maps_path + "?" + fixed_query,
         R"({"searchStringsArray":["a"],"locationQuery":"Paris","maxCrawledPlacesPerSearch":50})"},
        {"places missing", "maps_search", R"({"location": "Paris", "search_terms": ["a"]})", "",
         "invalid max_places", ""},
        {"bare domain", "website_contacts", R"({"website": " acme.com "})", "POST", contacts_path,
         contacts_body("https://acme.com", 5)},
        {"any scheme kept", "website_contacts", R"({"website": "ftp://acme.com", "max_pages": 20})",
         "POST", contacts_path, contacts_body("ftp://acme.com", 20)},
        {"space inside", "website_contacts", R"({"website": "acme .com"})", "", "invalid website", ""},
        {"no-break space inside", "website_contacts", "{\"website\": \"acme\u00a0.com\"}", "",
         "invalid website", ""},
        {"blank website", "website_contacts", R"({"website": "  "})", "", "invalid website", ""},
        {"pages 21", "website_contacts", R"({"website": "acme.com", "max_pages": 21})", "",
         "invalid max_pages", ""},
        {"pages x", "website_contacts", R"({"website": "acme.com", "max_pages": "x"})", "",
         "invalid max_pages", ""},
        {"pages 0", "website_contacts", R"({"website": "acme.com", "max_pages": 0})", "",
         "invalid max_pages", ""},
        {"profile", "linkedin_profile", R"({"linkedin_url": "https://linkedin.com/in/x"})", "POST",
         "/v2/acts/harvestapi~linkedin-profile-scraper/run-sync-get-dataset-items?timeout=240&restartOnError=false",
         R"x({"urls":["https://linkedin.com/in/x"],"profileScraperMode":"Profile details no email ($4 per 1k)"})x"},
    });
}

// A 408 means the response was lost whatever its body says, even if that body names a failed run.
// On a 400 the error type decides: "run-failed" and "actor-run-failed" are provider errors, since
// the run itself broke, while other types such as "invalid-input" blame the input. A 404 for a
// missing Actor is also a provider error, because the paths are fixed and the caller can't correct
// them. Messages are trimmed before they are passed on, so " Out of memory " loses its outer
// spaces.
TEST(Apify, Failures) {
    const ApifyIntegration apify(table_base);
    expect_failures(apify, {
        {"timed-out run, body of a 400", 408, R"({"error": {"type": "run-failed"}})",
         ProblemClass::provider_response_lost},
        {"no answer body", 408, "", ProblemClass::provider_response_lost},
        {"failed run", 400, R"({"error": {"type": "run-failed", "message": " Out of memory "}})",
         ProblemClass::provider_error, std::nullopt, "Out of memory"},
        {"blank message", 400, R"({"error": {"type": "actor-run-failed", "message": "  "}})",
         ProblemClass::provider_error},
        {"other 400", 400, R"({"error": {"type": "invalid-input", "message": "bad"}})",
         ProblemClass::invalid_input, std::nullopt, "bad"},
        {"vanished actor", 404, R"({"error": {"type": "actor-not-found", "message": "gone"}})",
         ProblemClass::provider_error},
        {"token", 401, "{}", ProblemClass::auth_failed},
    });
    // These calls start an Actor run, so sending one again after a lost response could start a
    // second run.
    EXPECT_EQ(apify.provider_identity().resend, ResendPolicy::never);
}

}  // namespace
}  // namespace zevadev::connectors::apify
