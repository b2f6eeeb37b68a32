// Smartlead: the input check, the provider bodies, the answers and the miss rules.

#include <gtest/gtest.h>

#include "provider_tables.hpp"
#include "smartlead/smartlead.hpp"

namespace zevadev::connectors::smartlead {
namespace {

using namespace testing;

// Builds a lead list of n entries with the same address. The entries need not differ, as the
// caller only wants a list of a given length, here one of 401 that must be refused.
std::string leads(int n) {
    std::string out = "[";
    for (int i = 0; i < n; ++i) out += std::string(i ? "," : "") + R"({"email": "a@b.io"})";
    return out + "]";
}

// Covers what is refused before a request exists and how accepted input is rewritten. In a refused
// row the verb is empty and the path column holds the error. Ids may be numbers or digit texts:
// "123" style texts pass the digit check, while "12a" and a text of 33 digits do not. The client
// id "+12" is sent as the number 12.
TEST(Smartlead, Calls) {
    const SmartleadIntegration smartlead(table_base);
    // An object with the 201 keys k0 to k200, each with a plain number as value, so that only the
    // number of custom fields can be the reason for the refusal.
    std::string wide = "{";
    for (int i = 0; i < 201; ++i) wide += std::string(i ? "," : "") + "\"k" + std::to_string(i) + "\": 1";
    wide += "}";
    // Absent and null differ for category_id: leaving it out is an error, null is sent as null,
    // and " 9 " is sent as the number 9. A bad element of lead_list_ids gives "invalid id" for
    // letters but names the list for 25 digits. The address of 316 letters plus "@b.io" is 321
    // bytes long. The single-lead method moves the lead's fields into a list of one, puts the
    // unsubscribe flag under settings and drops the unknown x.
    expect_calls(smartlead, {
        {"lookup padded", "lead_lookup", R"({"email": " a@b.io "})", "GET",
         "/api/v1/leads/?email=a%40b.io", ""},
        {"inner space", "lead_lookup", R"({"email": "a @b.io"})", "", "invalid email", ""},
        {"no at sign", "lead_lookup", R"({"email": "ab.io"})", "", "invalid email", ""},
        {"321 bytes", "lead_lookup", R"({"email": ")" + std::string(316, 'a') + "@b.io\"}", "",
         "invalid email", ""},
        {"active starts", "campaign_set_status", R"({"campaign_id": 123, "status": "active"})",
         "POST", "/api/v1/campaigns/123/status", R"({"status":"START"})"},
        {"stopped", "campaign_set_status", R"({"campaign_id": "123", "status": "stopped"})", "",
         "invalid status", ""},
        {"id with a letter", "campaign_set_status", R"({"campaign_id": "12a", "status": "PAUSED"})",
         "", "invalid campaign_id", ""},
        {"33-digit id", "lead_remove",
         R"({"campaign_id": ")" + std::string(33, '1') + R"(", "lead_id": 1})", "",
         "invalid campaign_id", ""},
        {"category without members", "lead_update_category", R"({"campaign_id": 1, "lead_id": 2})",
         "", "invalid category_id", ""},
        {"category null", "lead_update_category",
         R"({"campaign_id": 1, "lead_id": 2, "category_id": null})", "POST",
         "/api/v1/campaigns/1/leads/2/category", R"({"category_id":null})"},
        {"category as text", "lead_update_category",
         R"({"campaign_id": 1, "lead_id": 2, "category_id": " 9 ", "pause_lead": true})", "POST",
         "/api/v1/campaigns/1/leads/2/category", R"({"category_id":9,"pause_lead":true})"},
        {"empty lead list", "leads_add_to_campaign", R"({"campaign_id": 1, "lead_list": []})", "",
         "invalid lead_list", ""},
        {"401 leads", "leads_add_to_campaign", R"({"campaign_id": 1, "lead_list": )" + leads(401) + "}",
         "", "invalid lead_list", ""},
        {"custom fields null", "leads_add_to_campaign",
         R"({"campaign_id": 1, "lead_list": [{"email": "a@b.io", "custom_fields": null}]})", "",
         "invalid custom_fields", ""},
        {"201 custom fields", "leads_add_to_campaign",
         R"({"campaign_id": 1, "lead_list": [{"email": "a@b.io", "custom_fields": )" + wide + "}]}",
         "", "invalid custom_fields", ""},
        {"custom field object", "leads_add_to_campaign",
         R"({"campaign_id": 1, "lead_list": [{"email": "a@b.io", "custom_fields": {"a": {}}}]})", "",
         "invalid custom_fields", ""},
        {"id list element abc", "leads_add_to_campaign",
         R"({"campaign_id": 1, "lead_list": [{"email": "a@b.io"}], "lead_list_ids": ["abc"]})", "",
         "invalid id", ""},
        {"id list element of 25 digits", "leads_add_to_campaign",
         R"({"campaign_id": 1, "lead_list": [{"email": "a@b.io"}], "lead_list_ids": [")" +
             std::string(25, '9') + "\"]}",
         "", "invalid lead_list_ids", ""},
        {"one lead from the row", "lead_add_to_campaign",
         R"({"campaign_id": 7, "email": "a@b.io", "first_name": " Ann ", "ignore_unsubscribe_list": true, "x": 1})",
         "POST", "/api/v1/campaigns/7/leads",
         R"({"lead_list":[{"email":"a@b.io","first_name":"Ann"}],"settings":{"ignore_unsubscribe_list":true}})"},
        {"limit 0", "lead_status_in_campaign", R"({"campaign_id": 1, "limit": 0})", "",
         "invalid limit", ""},
        {"limit 101", "lead_status_in_campaign", R"({"campaign_id": 1, "limit": 101})", "",
         "invalid limit", ""},
        {"limit as text, date filter", "lead_status_in_campaign",
         R"({"campaign_id": 1, "limit": "25", "created_at_gt": "2026-01-01T00:00:00Z"})", "GET",
         "/api/v1/campaigns/1/leads?limit=25&created_at_gt=2026-01-01T00%3A00%3A00Z", ""},
        {"filter with a space", "lead_status_in_campaign",
         R"({"campaign_id": 1, "event_time_gt": "2026-01-01 00:00"})", "", "invalid event_time_gt", ""},
        {"campaign create", "campaign_create", R"({"name": " Q4 ", "client_id": "+12"})", "POST",
         "/api/v1/campaigns/create", R"({"name":"Q4","client_id":12})"},
        {"tags not a boolean", "campaign_list", R"({"include_tags": "yes"})", "",
         "invalid include_tags", ""},
    });
}

// Checks how answers are renamed and reduced, and which successful statuses still count as a miss.
// A created campaign without an id, an add that added nothing and a body that is not an object all
// arrive with status 200, so the status alone cannot decide.
TEST(Smartlead, AnswersAndMisses) {
    const SmartleadIntegration smartlead(table_base);
    // Unlike a bare field list, this prefix already holds the opening brace; each expected answer
    // appends the operation name and closes the object.
    const std::string p = R"({"provider":"smartlead","operation":)";
    // An added_count of 0 is classed as already_exists. A bare ok becomes status "updated" for an
    // update and success true for a removal. A campaign list may be a plain array and is wrapped
    // under campaigns, and total_leads and data become total and leads. In the lookup,
    // custom_fields given as text is dropped, while is_unsubscribed stays although it is false.
    expect_answers(smartlead, {
        {"campaign created", "campaign_create", 200, R"({"id": 5, "name": "Q4", "x": 1})",
         p + R"("campaign_create","campaign_id":5,"name":"Q4"})"},
        {"campaign without id", "campaign_create", 200, R"({"name": "Q4"})",
         p + R"("campaign_create","name":"Q4"})", std::nullopt, false, true},
        {"nothing added", "leads_add_to_campaign", 200,
         R"({"success": true, "added_count": 0, "lead_ids": []})",
         p + R"("leads_add_to_campaign","success":true,"added_count":0,"lead_ids":[]})",
         OutcomeClass::already_exists, false, true},
        {"lead updated by ok", "lead_update", 200, R"({"ok": true})",
         p + R"("lead_update","status":"updated"})"},
        {"removed by ok", "lead_remove", 200, R"({"ok": true, "message": "gone"})",
         p + R"("lead_remove","success":true,"message":"gone"})"},
        {"campaigns as an array", "campaign_list", 200, R"([{"id": 1}])",
         p + R"("campaign_list","campaigns":[{"id":1}]})"},
        {"lead lookup", "lead_lookup", 200,
         R"({"id": "9", "email": "a@b.io", "custom_fields": "x", "is_unsubscribed": false})",
         p + R"("lead_lookup","lead_id":"9","email":"a@b.io","is_unsubscribed":false})"},
        {"leads by total_leads", "lead_status_in_campaign", 200, R"({"total_leads": 3, "data": [1]})",
         p + R"("lead_status_in_campaign","total":3,"leads":[1]})"},
        {"not an object", "client_list", 200, "7", p + R"("client_list"})", std::nullopt, false,
         true},
    });
}

}  // namespace
}  // namespace zevadev::connectors::smartlead
