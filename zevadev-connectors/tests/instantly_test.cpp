// Instantly: the input check, the bodies, the answers, the misses and the pending class.

#include <gtest/gtest.h>

#include "instantly/instantly.hpp"
#include "provider_tables.hpp"

namespace zevadev::connectors::instantly {
namespace {

using namespace testing;

// Writes n copies of the same lead as a JSON array, with a comma before each but the first, so 0
// gives "[]". The email is pasted in unescaped and must hold no quote or backslash.
std::string leads(int n, const char* email = "a@b.io") {
    std::string out = "[";
    for (int i = 0; i < n; ++i) out += std::string(i ? "," : "") + R"({"email": ")" + email + "\"}";
    return out + "]";
}

// Writes a campaign_create input whose defaults pass the check, so a case can spoil one part at a
// time. `days` is raw JSON, while `from` and `zone` are pasted inside quotes. `extra` lands after
// campaign_schedule, at the top level, and has to bring its own leading comma.
std::string campaign(const std::string& extra, const char* from = "09:00",
                     const char* days = R"({"1": true})", const char* zone = "Europe/Belgrade") {
    return R"({"name": "Q4", "campaign_schedule": {"schedules": [{"name": "s", "timing": {"from": ")" +
           std::string(from) + R"(", "to": "17:00"}, "days": )" + days + R"(, "timezone": ")" + zone +
           R"("}]})" + extra + "}";
}

TEST(Instantly, Calls) {
    const InstantlyIntegration instantly(table_base);
    // The schedule as the request body should carry it, in compact form. It repeats the defaults
    // of campaign(), so a change to those must be made here too.
    const std::string sched =
        R"("campaign_schedule":{"schedules":[{"name":"s","timing":{"from":"09:00","to":"17:00"},"days":{"1":true},"timezone":"Europe/Belgrade"}]})";
    // A row that expects a refusal leaves the HTTP method empty and puts the error text where the
    // path would stand. The bulk add row shows several conversions at once: `campaign` is read as
    // campaign_id and trimmed, "true" becomes a boolean, "-2" a number, and the unknown lead key x
    // is dropped. The lead's email keeps its spaces in the body, though a blank one is refused.
    // `cursor` is another name for starting_after: two different values are refused under that
    // name, and two equal ones appear twice in a GET query but once in a POST body.
    expect_calls(instantly, {
        {"both references", "leads_bulk_add", R"({"campaign_id": "c", "list_id": "l", "leads": )" + leads(1) + "}",
         "", "invalid campaign_id", ""},
        {"no reference", "leads_bulk_add", R"({"leads": )" + leads(1) + "}", "", "invalid campaign_id", ""},
        {"1,001 leads", "leads_bulk_add", R"({"campaign_id": "c", "leads": )" + leads(1001) + "}", "",
         "invalid leads", ""},
        {"blank lead email", "leads_bulk_add", R"({"campaign_id": "c", "leads": )" + leads(1, " ") + "}",
         "", "invalid leads", ""},
        {"bulk add", "leads_bulk_add",
         R"({"campaign": " c1 ", "skip_if_in_list": "true", "leads": [{"email": " a@b.io ", "lt_interest_status": "-2", "x": 1}]})",
         "POST", "/api/v2/leads/add",
         R"({"campaign_id":"c1","skip_if_in_list":true,"leads":[{"email":" a@b.io ","lt_interest_status":-2}]})"},
        {"list only", "lead_add_to_campaign", R"({"list_id": "l1", "email": "a@b.io"})", "POST",
         "/api/v2/leads", R"({"list_id":"l1","email":"a@b.io"})"},
        {"name as a number", "lead_add_to_campaign",
         R"({"campaign_id": "c", "email": "a@b.io", "first_name": 5})", "", "invalid leads", ""},
        {"empty ids", "lead_find", R"({"ids": []})", "", "invalid ids", ""},
        {"esg 5", "lead_find", R"({"esg_code": "5"})", "", "invalid esg_code", ""},
        {"limit 0", "lead_find", R"({"limit": 0})", "", "invalid limit", ""},
        {"limit true ignored", "lead_find",
         R"({"limit": true, "cursor": "abc", "starting_after": "abc", "esg_code": " all "})", "POST",
         "/api/v2/leads/list", R"({"esg_code":"all","starting_after":"abc"})"},
        {"cursors differ", "campaign_list", R"({"cursor": "abc", "starting_after": "abd"})", "",
         "invalid starting_after", ""},
        {"cursors equal", "campaign_list", R"({"limit": 5, "cursor": "abc", "starting_after": "abc"})",
         "GET", "/api/v2/campaigns?limit=5&starting_after=abc&starting_after=abc", ""},
        {"cursor with a slash", "tag_list", R"({"cursor": "a/b"})", "", "invalid starting_after", ""},
        {"status outside the codes", "campaign_list", R"({"status": 5})", "", "invalid status", ""},
        {"lead id of 129", "lead_update", R"({"lead_id": ")" + std::string(129, 'a') + "\"}", "",
         "invalid lead_id", ""},
        {"lead id with a space", "lead_update", R"({"lead_id": "a b"})", "", "invalid lead_id", ""},
        {"interest 5", "lead_update", R"({"lead_id": "a", "lt_interest_status": 5})", "",
         "invalid lt_interest_status", ""},
        {"interest null", "lead_update", R"({"lead_id": "a", "lt_interest_status": null})", "",
         "invalid lt_interest_status", ""},
        {"lead update", "lead_update", R"({"lead_id": "L-1", "first_name": " Ann ", "custom_variables": {"k": 1}})",
         "PATCH", "/api/v2/leads/L-1", R"({"first_name":"Ann","custom_variables":{"k":1}})"},
        {"pause sends {}", "campaign_pause", R"({"campaign_id": "c_1"})", "POST",
         "/api/v2/campaigns/c_1/pause", "{}"},
        {"daily limit as floats", "campaign_create",
         campaign(R"(, "daily_limit": 100, "email_gap": "20")"), "POST", "/api/v2/campaigns",
         R"({"name":"Q4","email_gap":20.0,"daily_limit":100.0,)" + sched + "}"},
        {"one-digit hour", "campaign_create", campaign("", "9:00"), "", "invalid timing", ""},
        {"day 7", "campaign_create", campaign("", "09:00", R"({"7": true})"), "", "invalid days", ""},
        {"zone outside the list", "campaign_create", campaign("", "09:00", R"({"1": true})", "America/New_York"),
         "", "invalid timezone", ""},
        {"two sequences", "campaign_create", campaign(R"(, "sequences": [{}, {}])"), "",
         "invalid sequences", ""},
        {"delay too long", "campaign_create",
         campaign(R"(, "sequences": [{"steps": [{"type": "email", "delay": 600000, "variants": [{"subject": "s", "body": "b"}]}]}])"),
         "", "invalid sequences", ""},
    });
}

// Covers how provider answers are reduced to the declared shape, then how one word in an error
// body changes the class of a failure.
TEST(Instantly, AnswersMissesAndClasses) {
    const InstantlyIntegration instantly(table_base);
    // 250 items exceed the number the mapped answer keeps, and the junk key shows that undeclared
    // item fields are dropped.
    std::string items = R"({"items": [)";
    for (int i = 0; i < 250; ++i) items += std::string(i ? "," : "") + R"({"id": "x", "junk": 1})";
    items += "]}";
    const auto mapped = instantly.map_method_answer("lead_find", 200, J(items), J("{}"));
    ASSERT_TRUE(mapped);
    // `returned` counts what the provider sent, not what was kept: 250 against the 100 items left
    // after the cut. A reader can tell from the difference that the list was shortened.
    EXPECT_EQ(mapped->find("returned")->number_text(), "250");
    EXPECT_EQ(mapped->find("items")->size(), 100u);
    EXPECT_EQ(platform::json::to_compact(mapped->find("items")->items()[0]), R"({"id":"x"})");
    // Stops right after the operation key's colon, so each expected answer goes on with the quoted
    // method name.
    const std::string p = R"({"provider":"instantly","operation":)";
    // `status` is the trimmed reading of verification_status, which itself is passed on with its
    // spaces; without one the status is "unknown", and "pending" alone among these rows sets
    // retryable. A null catch_all is kept, but a null id is left out. The number 0 in
    // leads_uploaded expects the class already_exists, while the text "3" expects no class and
    // stays text.
    expect_answers(instantly, {
        {"no items", "lead_find", 200, "{}", p + R"("lead_find","returned":0,"items":[]})",
         std::nullopt, false, true},
        {"valid", "verify_email", 200, R"({"verification_status": " valid ", "catch_all": null})",
         p + R"("verify_email","status":"valid","verification_status":" valid ","retryable":false,"catch_all":null})"},
        {"no status", "verify_email", 200, "{}",
         p + R"("verify_email","status":"unknown","retryable":false})", std::nullopt, false, true},
        {"pending", "verify_email", 200, R"({"verification_status": "pending"})",
         p + R"("verify_email","status":"pending","verification_status":"pending","retryable":true})",
         std::nullopt, false, true},
        {"nothing uploaded", "leads_bulk_add", 200, R"({"leads_uploaded": 0})",
         p + R"("leads_bulk_add","leads_uploaded":0})", OutcomeClass::already_exists, false, true},
        {"uploaded as text", "leads_bulk_add", 200, R"({"leads_uploaded": "3"})",
         p + R"("leads_bulk_add","leads_uploaded":"3"})", std::nullopt, false, true},
        {"activated with null id", "campaign_activate", 200, R"({"id": null, "name": "Q4"})",
         p + R"("campaign_activate","name":"Q4"})", std::nullopt, false, true},
        {"activated", "campaign_activate", 200, R"({"id": "c1"})", p + R"("campaign_activate","id":"c1"})"},
    });
    // The same 400 has two meanings. With a verification status of "pending", spaces ignored, it
    // is a provider that has no result yet and is classed as unavailable; without it the input is
    // to blame.
    expect_failures(instantly, {
        {"pending on 400", 400, R"({"verification_status": " pending "})", ProblemClass::provider_unavailable},
        {"plain 400", 400, "{}", ProblemClass::invalid_input},
    });
}

}  // namespace
}  // namespace zevadev::connectors::instantly
