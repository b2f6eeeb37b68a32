// EmailBison over its carried definition: credential forms, the instance address rule, the
// query-value rule, code-built bodies, the fixed connection test and the token's origin binding.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emailbison/emailbison.hpp"
#include "provider_tables.hpp"

namespace zevadev::connectors::emailbison {
namespace {

namespace json = platform::json;
using testing::error_text;
using testing::J;

TEST(EmailBison, CredentialForms) {
    struct Case {
        const char* name;
        std::string text;
        const char* origin;  // or the error
        // Null skips the comparison, which the 4,096-byte row uses. In refused rows the value is
        // never read, because the loop moves on first.
        const char* token;
    };
    // The rows also fix which message appears: a stored connection lacking its token fails as a
    // connection, a short form lacking its version fails as a credential. A space inside a token
    // passes, as in t 1, but a tab doesn't; \t in the raw string is two characters that JSON
    // decoding turns into the tab. A token may have 4,096 bytes, and one more is refused.
    const std::vector<Case> cases = {
        {"short object", R"({"v": 1, "url": "https://acme.example.com/x", "token": "t 1"})",
         "https://acme.example.com", "t 1"},
        {"short array", R"([1, "https://acme.example.com:443", "tok"])", "https://acme.example.com",
         "tok"},
        {"extra key ignored", R"({"v": 1, "url": "https://a.example.com", "token": "t", "x": 2})",
         "https://a.example.com", "t"},
        {"stored connection",
         R"({"v": 2, "provider": "emailbison", "fields": {"instance_url": "https://b.example.com", "api_token": "k"}})",
         "https://b.example.com", "k"},
        {"stored without token",
         R"({"v": 2, "provider": "emailbison", "fields": {"instance_url": "https://b.example.com"}})",
         "invalid connection", ""},
        {"version 2 short", R"({"v": 2, "url": "https://a.example.com", "token": "t"})",
         "invalid emailbison credential", ""},
        {"no version", R"({"url": "https://a.example.com", "token": "t"})",
         "invalid emailbison credential", ""},
        {"version twice", R"({"v": 1, "v": 1, "url": "https://a.example.com", "token": "t"})",
         "invalid emailbison credential", ""},
        {"array of two", R"([1, "https://a.example.com"])", "invalid emailbison credential", ""},
        {"blank", "  \n", "emailbison credential cannot be empty", ""},
        {"http", R"({"v": 1, "url": "http://a.example.com", "token": "t"})",
         "invalid emailbison instance url", ""},
        {"other port", R"({"v": 1, "url": "https://a.example.com:8443", "token": "t"})",
         "invalid emailbison instance url", ""},
        {"user name", R"({"v": 1, "url": "https://u@a.example.com", "token": "t"})",
         "invalid emailbison instance url", ""},
        {"query", R"({"v": 1, "url": "https://a.example.com/?q", "token": "t"})",
         "invalid emailbison instance url", ""},
        {"blank token", R"({"v": 1, "url": "https://a.example.com", "token": "  "})",
         "emailbison token cannot be empty", ""},
        {"tab in token", R"({"v": 1, "url": "https://a.example.com", "token": "a\tb"})",
         "invalid emailbison token", ""},
        {"token of 4,096 bytes",
         R"({"v": 1, "url": "https://a.example.com", "token": ")" + std::string(4096, 'k') + "\"}",
         "https://a.example.com", nullptr},
        {"token of 4,097 bytes",
         R"({"v": 1, "url": "https://a.example.com", "token": ")" + std::string(4097, 'k') + "\"}",
         "invalid emailbison token", ""},
    };
    for (const Case& c : cases) {
        const auto got = parse_emailbison_connection(c.text);
        // No row says whether it should pass. An unexpected refusal compares its error with an
        // address, and an unexpected success compares its address with an error text, so both
        // mistakes fail.
        if (!got) {
            EXPECT_EQ(error_text(got.error()), c.origin) << c.name;
            continue;
        }
        EXPECT_EQ(got->instance_url, c.origin) << c.name;
        if (c.token) {
            EXPECT_EQ(got->api_token, c.token) << c.name;
        }
    }
}

// Covers the address taken from a method's input rather than from a credential. The path
// /some/path is cut off, while one under /smoke/provider-mock- stays part of the base and loses
// its closing slash. The same mock path behind /api is refused, not shortened, and so is a query
// after it. Outer spaces are trimmed before the address is judged.
TEST(EmailBison, InstanceAddressRule) {
    struct Case {
        const char* instance_url;
        const char* base;  // or the error
    };
    // Two error texts look alike but differ in meaning: invalid instance_url says the input member
    // is empty or not a string, invalid emailbison instance url says a string was there but broke
    // the address rule.
    for (const Case& c : std::vector<Case>{
             {"https://acme.example.com/some/path", "https://acme.example.com"},
             {" https://acme.example.com:443 ", "https://acme.example.com"},
             {"https://mock.example.com/smoke/provider-mock-bison/", "https://mock.example.com/smoke/provider-mock-bison"},
             {"https://mock.example.com/smoke/provider-mock-b?x=1", "invalid emailbison instance url"},
             {"https://mock.example.com/api/smoke/provider-mock-b", "invalid emailbison instance url"},
             {"http://mock.example.com/smoke/provider-mock-b", "invalid emailbison instance url"},
             {"https://localhost", "invalid emailbison instance url"},
             {"https://10.0.0.1", "invalid emailbison instance url"},
             {"", "invalid instance_url"}}) {
        json::Value input = J("{}");
        input.set("instance_url", json::Value::string(c.instance_url));
        const auto got = check_emailbison_instance_url(input);
        EXPECT_EQ(got ? *got : error_text(got.error()), c.base) << c.instance_url;
    }
    EXPECT_EQ(error_text(check_emailbison_instance_url(J(R"({"instance_url": 7})")).error()),
              "invalid instance_url");
}

struct RequestCase {
    const char* name;
    const char* method;
    std::string input;  // the instance address is added
    const char* verb;
    const char* url;   // path and query after the instance, or the error
    // Compared as exact compact JSON, so the order of members counts as well as their values. An
    // empty object is written {}, which is a body, unlike the empty string.
    const char* body;  // "" for none
};

// Puts each row through build_request and validate_input with the same input and demands that they
// agree: both accept it, or both refuse it with the same text. A rule added to one of the two and
// not the other shows up here once a row touches it.
void expect_requests(const std::vector<RequestCase>& cases) {
    const EmailBisonIntegration bison;
    for (const RequestCase& c : cases) {
        json::Value input = J(c.input);
        input.set("instance_url", json::Value::string("https://acme.example.com"));
        const auto got = bison.build_request(c.method, input);
        const auto checked = bison.validate_input(c.method, input);
        if (!got) {
            EXPECT_EQ(error_text(got.error()), c.url) << c.name;
            EXPECT_EQ(checked ? "accepted" : error_text(checked.error()), c.url)
                << c.name << " (validation)";
            continue;
        }
        // The text after the check is evaluated only when the check fails, so error() isn't called
        // on a result that holds a value.
        EXPECT_TRUE(checked) << c.name << ": " << error_text(checked.error());
        EXPECT_EQ(kit::http_method_name(got->method), c.verb) << c.name;
        EXPECT_EQ(got->url, std::string("https://acme.example.com") + c.url) << c.name;
        if (*c.body == 0) {
            EXPECT_FALSE(got->body) << c.name;
            EXPECT_TRUE(got->headers.empty()) << c.name;
        } else {
            // The next line reads the body, so a missing one must stop here. ASSERT_TRUE returns
            // from this function, which skips the remaining rows and needs the function to return
            // void.
            ASSERT_TRUE(got->body) << c.name;
            EXPECT_EQ(json::to_compact(*got->body), c.body) << c.name;
            // The whole list is compared, so a request as built holds no authorization header. The
            // token joins later, as ConnectionAndItsTest shows on the request it captures.
            EXPECT_EQ(got->headers, (std::vector<std::pair<std::string, std::string>>{
                                        {"Content-Type", "application/json"}}))
                << c.name;
        }
    }
}

// Ids may come as text or as a number: reply_id "9" lands in the path as 9 and campaign_id 2.0 in
// the query as 2, while 2.5 is refused rather than rounded. The campaign name is trimmed from " N
// " to "N", and plain_text given as the string true leaves as a JSON boolean.
TEST(EmailBison, DeclaredRequestsAndQueryValues) {
    // Search text is checked before it is encoded: an apostrophe, the letter ë or a length of 201
    // bytes refuses the call. A cursor skips that rule and is merely encoded, so a/b'c== becomes
    // a%2Fb%27c%3D%3D. mark_read sends read as true although the input has no such member, and
    // campaign_pause has no body because campaign_id goes into the path.
    expect_requests({
        {"pause sends no body", "campaign_pause", R"({"campaign_id": 3})", "PATCH",
         "/api/campaigns/3/pause", ""},
        {"mark_read takes its declared constant", "mark_read", R"({"reply_id": "9"})", "PATCH",
         "/api/replies/9/mark-as-read-or-unread", R"({"read":true})"},
        {"search of letters, spaces and a stop", "campaign_list",
         R"({"search": "Acme inc. a@b", "status": "pending deletion"})", "GET",
         "/api/campaigns?search=Acme%20inc.%20a%40b&status=pending%20deletion", ""},
        {"apostrophe in search", "campaign_list", R"({"search": "O'Hara"})", "", "invalid search", ""},
        {"201-byte search", "campaign_list", R"({"search": ")" + std::string(201, 'a') + "\"}",
         "", "invalid search", ""},
        {"accented search", "lead_list", R"({"search": "Zoë"})", "", "invalid search", ""},
        {"cursor is never checked", "lead_list", R"({"cursor": "a/b'c=="})", "GET",
         "/api/leads?cursor=a%2Fb%27c%3D%3D", ""},
        {"campaign id 2.0 passes", "reply_list", R"({"campaign_id": 2.0})", "GET",
         "/api/replies?campaign_id=2", ""},
        {"campaign id 2.5", "reply_list", R"({"campaign_id": 2.5})", "", "invalid campaign_id", ""},
        {"campaign update from declared fields", "campaign_update",
         R"({"campaign_id": 4, "name": " N ", "plain_text": "true"})", "PATCH",
         "/api/campaigns/4/update", R"({"name":"N","plain_text":true})"},
    });
}

// A blank optional text is left out, so subject " " doesn't reach the body of reply_send. An empty
// to_emails refuses reply_compose, while reply_forward goes out without recipients. lead_ids are
// converted one by one, 5, " 6 " and "abc" becoming 5, 6 and "abc", but a single 1.5 refuses the
// whole call. A lead update with no changes still sends the body {}.
TEST(EmailBison, CodeBuiltBodies) {
    // Two steps of order 1, the second a variant that points at the first with variant_from_step
    // 1. The repeated order is accepted. In the body, variant and thread_reply are filled in as
    // false where the input leaves them out, but variant_from_step appears on the second step
    // alone; a variant without it is refused.
    const std::string steps2 =
        R"([{"email_subject": "Hi", "email_body": "B", "wait_in_days": 1, "order": 1},
            {"email_subject": "Hi", "email_body": "B", "wait_in_days": 2, "order": 1,
             "variant": true, "variant_from_step": 1}])";
    // In lead_create the keyed members win over the custom_variables array: custom_variables.tier
    // replaces the array's tier entry and goes behind the one that remains, so the order is k,
    // tier, vip. The boolean true becomes the text "true", while the null of k stays null. The
    // email is encoded in the path and plain in the body. The hour 24 row gives no weekdays and
    // still reports start_time, so that check comes before theirs. A step id accepts text, "12"
    // becoming 12, but wait_in_days doesn't.
    expect_requests({
        {"subject of 201 characters", "reply_send",
         R"({"sender_email_id": 1, "subject": ")" + std::string(201, 's') + "\"}", "",
         "invalid subject", ""},
        {"blank subject left out", "reply_send",
         R"({"sender_email_id": "5", "subject": " ", "to_emails": [{"email_address": "a@b", "name": "A"}]})",
         "POST", "/api/replies/new",
         R"({"sender_email_id":5,"to_emails":[{"email_address":"a@b","name":"A"}]})"},
        {"message of 10,241 bytes", "reply_send",
         R"({"sender_email_id": 1, "message": ")" + std::string(10241, 'm') + "\"}", "",
         "invalid message", ""},
        {"compose needs recipients", "reply_compose", R"({"reply_id": 1, "to_emails": []})", "",
         "invalid to_emails", ""},
        {"forward without recipients", "reply_forward", R"({"reply_id": 1, "message": " m "})",
         "POST", "/api/replies/1/forward", R"({"message":"m"})"},
        {"recipient without @", "reply_forward",
         R"({"reply_id": 1, "cc_emails": [{"email_address": "ab"}]})", "", "invalid cc_emails", ""},
        {"enroll ids", "lead_enroll", R"({"campaign_id": 2, "lead_ids": [5, " 6 ", "abc"]})",
         "POST", "/api/campaigns/2/leads/attach-leads", R"({"lead_ids":[5,6,"abc"]})"},
        {"enroll 1.5", "lead_enroll", R"({"campaign_id": 2, "lead_ids": [1.5]})", "",
         "invalid lead_ids", ""},
        {"add one lead", "lead_add_to_campaign",
         R"({"campaign_id": 2, "lead_id": "17", "allow_parallel_sending": true})", "POST",
         "/api/campaigns/2/leads/attach-leads", R"({"lead_ids":[17],"allow_parallel_sending":true})"},
        {"remove senders with a body", "sender_remove",
         R"({"campaign_id": 2, "sender_email_ids": [1, 2]})", "DELETE",
         "/api/campaigns/2/remove-sender-emails", R"({"sender_email_ids":[1,2]})"},
        {"lead with keyed custom variables", "lead_create",
         R"({"email": "a@b.io", "first_name": " Ann ", "custom_variables": [{"name": "tier", "value": "x"}, {"name": "k", "value": null}],
             "custom_variables.tier": "gold", "custom_variables.vip": true})",
         "POST", "/api/leads/create-or-update/a%40b.io",
         R"({"existing_lead_behavior":"patch","first_name":"Ann","email":"a@b.io","custom_variables":[{"name":"k","value":null},{"name":"tier","value":"gold"},{"name":"vip","value":"true"}]})"},
        {"update email without @", "lead_update", R"({"lead_id": 1, "email": "ab"})", "",
         "invalid email", ""},
        {"update with nothing", "lead_update", R"({"lead_id": 1})", "PATCH", "/api/leads/1", "{}"},
        {"schedule trimmed", "campaign_schedule_create",
         R"({"campaign_id": 1, "monday": true, "tuesday": true, "wednesday": true, "thursday": true,
             "friday": true, "saturday": false, "sunday": false, "start_time": " 09:00 ",
             "end_time": "17:30", "timezone": "Europe/Paris"})",
         "POST", "/api/campaigns/1/schedule",
         R"({"monday":true,"tuesday":true,"wednesday":true,"thursday":true,"friday":true,"saturday":false,"sunday":false,"start_time":"09:00","end_time":"17:30","timezone":"Europe/Paris"})"},
        {"hour 24", "campaign_schedule_create",
         R"({"campaign_id": 1, "start_time": "24:00", "end_time": "17:30", "timezone": "UTC"})", "",
         "invalid start_time", ""},
        {"one hour digit", "campaign_schedule_create",
         R"({"campaign_id": 1, "start_time": "9:00", "end_time": "17:30", "timezone": "UTC"})", "",
         "invalid start_time", ""},
        {"saturday missing", "campaign_schedule_create",
         R"({"campaign_id": 1, "monday": true, "tuesday": true, "wednesday": true, "thursday": true,
             "friday": true, "sunday": false, "start_time": "09:00", "end_time": "17:30", "timezone": "UTC"})",
         "", "invalid saturday", ""},
        {"two steps of the same order", "sequence_create",
         R"({"campaign_id": 1, "title": "T", "sequence_steps": )" + steps2 + "}", "POST",
         "/api/campaigns/v1.1/1/sequence-steps",
         R"({"title":"T","sequence_steps":[{"email_subject":"Hi","email_body":"B","wait_in_days":1,"order":1,"variant":false,"thread_reply":false},{"email_subject":"Hi","email_body":"B","wait_in_days":2,"order":1,"variant":true,"thread_reply":false,"variant_from_step":1}]})"},
        {"order 0", "sequence_create",
         R"({"campaign_id": 1, "title": "T", "sequence_steps": [{"email_subject": "a", "email_body": "b", "wait_in_days": 1, "order": 0}]})",
         "", "invalid order", ""},
        {"wait as text", "sequence_create",
         R"({"campaign_id": 1, "title": "T", "sequence_steps": [{"email_subject": "a", "email_body": "b", "wait_in_days": "1", "order": 1}]})",
         "", "invalid wait_in_days", ""},
        {"variant without its step", "sequence_create",
         R"({"campaign_id": 1, "title": "T", "sequence_steps": [{"email_subject": "a", "email_body": "b", "wait_in_days": 1, "order": 1, "variant": true}]})",
         "", "invalid variant", ""},
        {"update step id as text", "sequence_update",
         R"({"sequence_id": 8, "title": "T", "sequence_steps": [{"id": "12", "email_subject": "a", "email_body": "b", "wait_in_days": 1, "order": 1}]})",
         "PUT", "/api/campaigns/v1.1/sequence-steps/8",
         R"({"title":"T","sequence_steps":[{"id":12,"email_subject":"a","email_body":"b","wait_in_days":1,"order":1,"variant":false,"thread_reply":false}]})"},
        {"update step without id", "sequence_update",
         R"({"sequence_id": 8, "title": "T", "sequence_steps": [{"email_subject": "a", "email_body": "b", "wait_in_days": 1, "order": 1}]})",
         "", "invalid sequence_steps", ""},
        {"nine steps", "sequence_create",
         R"({"campaign_id": 1, "title": "T", "sequence_steps": [1,2,3,4,5,6,7,8,9]})", "",
         "invalid sequence_steps", ""},
        {"variable name of 81 characters", "custom_variables_create",
         R"({"name": ")" + std::string(81, 'n') + "\"}", "", "invalid name", ""},
    });
}

// The token reaches only requests of the credential's instance origin: a request built from an
// input that names another host is refused the credential, whatever the input says.
TEST(EmailBison, TokenBoundToTheCredentialOrigin) {
    const EmailBisonIntegration bison;
    const std::string credential =
        R"({"v": 1, "url": "https://acme.example.com", "token": "secret-token"})";
    // The credential's text goes in with the input; out come an input ready for build_request and
    // the secret paired with the origin it belongs to. The checks below need both.
    const auto prepared = bison.prepare_input_without_connection(
        "lead_get", J(R"({"lead_id": 7, "instance_url": "https://evil.example.net"})"), credential);
    ASSERT_TRUE(prepared) << error_text(prepared.error());
    ASSERT_TRUE(prepared->secret);
    EXPECT_EQ(prepared->secret->origin, "https://acme.example.com");
    EXPECT_EQ(prepared->secret->secret, "secret-token");
    // Preparation puts the credential's own address in place of the one the input brought.
    EXPECT_EQ(json::to_compact(prepared->input),
              R"({"lead_id":7,"instance_url":"https://acme.example.com"})");

    const auto own = bison.build_request("lead_get", prepared->input);
    ASSERT_TRUE(own);
    EXPECT_TRUE(kit::check_bound_secret_origin(*prepared->secret, *own));

    // An unprepared input (an agent tool, a list-import page) names another host.
    const auto other = bison.build_request(
        "lead_get", J(R"({"lead_id": 7, "instance_url": "https://evil.example.net"})"));
    // Building succeeds, since build_request is given no credential to compare the host with. The
    // refusal comes from the origin check below, which is why that check has to come before the
    // token is added.
    ASSERT_TRUE(other);
    EXPECT_EQ(other->url, "https://evil.example.net/api/leads/7");
    EXPECT_EQ(error_text(kit::check_bound_secret_origin(*prepared->secret, *other).error()),
              "invalid provider authentication");
    for (const auto& [name, value] : other->headers)
        EXPECT_EQ(value.find("secret-token"), std::string::npos) << name;

    // A mock instance path keeps its origin.
    const auto mock = bison.build_request(
        "lead_get",
        J(R"({"lead_id": 7, "instance_url": "https://acme.example.com/smoke/provider-mock-x/"})"));
    ASSERT_TRUE(mock);
    EXPECT_EQ(mock->url, "https://acme.example.com/smoke/provider-mock-x/api/leads/7");
    // The check compares origins and not paths, so an extra path on the same host passes.
    EXPECT_TRUE(kit::check_bound_secret_origin(*prepared->secret, *mock));

    EXPECT_EQ(error_text(bison.prepare_input_without_connection("lead_get", J("{}"), "").error()),
              "emailbison credential cannot be empty");
    // This entry point takes an instance address that is already known in place of a credential. A
    // good address doesn't help when the input is an array, because it has to be stored as a
    // member of an object.
    EXPECT_EQ(error_text(bison.prepare_input_with_connection("lead_get", J("[]"),
                                                             std::string("https://a.example.com"))
                             .error()),
              "invalid provider input");
    // With no address from the connection and none in the input, there is no host to call.
    EXPECT_EQ(error_text(bison.prepare_input_with_connection("lead_get", J("{}"), std::nullopt)
                             .error()),
              "invalid instance url");
}

// Follows a credential into the stored fields and then through the connection test. A sender that
// answers from the table replaces the network, so both the request and the judgement of the answer
// can be checked.
TEST(EmailBison, ConnectionAndItsTest) {
    const EmailBisonIntegration bison;
    const std::string credential =
        R"({"v": 1, "url": "https://acme.example.com/x", "token": "tok"})";
    const auto connection = bison.connection_from_credential(credential);
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->instance_url, "https://acme.example.com");
    EXPECT_EQ(connection->fields,
              (std::vector<std::pair<std::string, std::string>>{
                  {"instance_url", "https://acme.example.com"}, {"api_token", "tok"}}));

    struct Case {
        std::uint16_t status;
        std::string body;
        bool passes;
    };
    // Status and size both decide. A 204 with null passes, so no particular content is needed,
    // while 401 fails. The two quotes count towards the size: 262,142 letters make 262,144 bytes,
    // which is 256 times 1,024 and passes, and one letter more makes 262,145 and fails.
    for (const Case& c : std::vector<Case>{{200, "{}", true},
                                           {204, "null", true},
                                           {401, "{}", false},
                                           {200, "\"" + std::string(262142, 'a') + "\"", true},
                                           {200, "\"" + std::string(262143, 'a') + "\"", false}}) {
        std::vector<ProviderHttpRequest> seen;
        // Holds seen and c by reference, which works as long as test_connection calls it before
        // returning.
        const kit::RequestSender send = [&](const ProviderHttpRequest& r)
            -> Result<kit::ProviderAnswer> {
            seen.push_back(r);
            return kit::ProviderAnswer{c.status, J(c.body)};
        };
        const auto got = bison.test_connection(credential, send);
        EXPECT_EQ(got.has_value(), c.passes) << c.status << " " << c.body.size();
        if (!got) {
            EXPECT_EQ(error_text(got.error()), "invalid emailbison connection test");
        }
        // One request even when the answer is refused, so there is no second try. The assertion
        // also guards the index below.
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].url, "https://acme.example.com/api/users");
        EXPECT_EQ(seen[0].method, kit::ProviderHttpMethod::Get);
        EXPECT_FALSE(seen[0].body);
        // Here the token is on the request, unlike on the ones build_request makes, and no
        // Content-Type goes with it as there is no body.
        EXPECT_EQ(seen[0].headers, (std::vector<std::pair<std::string, std::string>>{
                                       {"Authorization", "Bearer tok"}}));
    }
}

}  // namespace
}  // namespace zevadev::connectors::emailbison

namespace zevadev::connectors::emailbison {
namespace {

using testing::AnswerCase;
using testing::expect_answers;
using testing::expect_failures;
using testing::FailureCase;

// Answers are reduced to one object per method. Where a value is absent or of the wrong type a
// default applies: mark_unread gives read as false for the string yes. A reply id is found inside
// data.reply, and success false turns sent to false even beside an id. An empty text is dropped,
// so a lead with email "" gets no email member.
TEST(EmailBison, AnswersAndMisses) {
    const EmailBisonIntegration bison;
    // Every expected answer starts with these members, so a row begins with the quoted operation
    // name and closes the object itself.
    const std::string p = R"({"provider":"emailbison","operation":)";
    // The rows ending in std::nullopt, false, true are the misses. An absent list is one, an empty
    // list isn't. A pause is judged by the size of the reduced object: provider and operation
    // alone are two members and a miss, a status makes three and passes. The variable list is
    // complete at page 2 of 2 and incomplete at page 1 of 2.
    expect_answers(bison, {
        {"mark_read default", "mark_read", 200, "{}", p + R"("mark_read","read":true})"},
        {"mark_unread default", "mark_unread", 200, R"({"data": {"read": "yes"}})",
         p + R"("mark_unread","read":false})"},
        {"reply id inside reply", "reply_send", 200, R"({"data": {"reply": {"id": 7}, "success": false}})",
         p + R"("reply_send","reply_id":7,"sent":false})"},
        {"reply without id sent", "reply_compose", 200, R"({"data": {"message": "ok"}})",
         p + R"("reply_compose","message":"ok","sent":true})"},
        {"reply without id refused", "reply_forward", 200, R"({"success": false})",
         p + R"("reply_forward","sent":false})", std::nullopt, false, true},
        {"lead data not an object", "lead_create", 200, R"({"data": [1]})",
         p + R"("lead_create","status":"created"})", OutcomeClass::created, false, false},
        {"lead fields", "lead_update", 200,
         R"({"data": {"id": 7, "email": "", "first_name": "Ann"}})",
         p + R"("lead_update","lead_id":7,"first_name":"Ann","status":"updated"})"},
        {"senders attached", "sender_attach", 200, R"({"message": "done"})",
         p + R"("sender_attach","attached":true,"message":"done"})"},
        {"variables complete", "custom_variables_list", 200,
         R"({"data": [], "links": {"next": null}, "meta": {"current_page": 2, "last_page": 2}})",
         p + R"("custom_variables_list","custom_variables":[],"complete":true})"},
        {"variables with more pages", "custom_variables_list", 200,
         R"({"data": [{"name": "x"}], "meta": {"current_page": 1, "last_page": 2}})",
         p + R"("custom_variables_list","custom_variables":[{"name":"x"}],"complete":false})"},
        {"list without an array is a miss", "campaign_list", 200, R"({"x": 1})",
         p + R"("campaign_list"})", std::nullopt, false, true},
        {"empty list is no miss", "campaign_list", 200, R"({"data": []})",
         p + R"("campaign_list","campaigns":[]})"},
        {"campaign without id", "campaign_get", 200, R"({"data": {"name": "N"}})",
         p + R"("campaign_get","name":"N"})", std::nullopt, false, true},
        {"pause of two members", "campaign_pause", 200, "{}", p + R"("campaign_pause"})",
         std::nullopt, false, true},
        {"pause of three members", "campaign_pause", 200, R"({"data": {"status": "paused"}})",
         p + R"("campaign_pause","status":"paused"})"},
        {"enroll without success", "lead_enroll", 200, R"({"data": {}})", p + R"("lead_enroll"})",
         std::nullopt, false, true},
        {"lead_get never a miss", "lead_get", 200, "null", p + R"("lead_get","lead":null})"},
    });
    const char* taken = R"({"data": {"errors": {"email": ["The email has already been taken."]}}})";
    // The extra name duplicate_email goes with status 422; the same body on 400 is listed with the
    // problem class alone. In the last row a top-level errors object hides the one under data, so
    // the email entry there doesn't count.
    expect_failures(bison, {
        {"duplicate inside data", 422, taken, ProblemClass::invalid_input, "duplicate_email"},
        {"duplicate on 400", 400, taken, ProblemClass::invalid_input},
        {"top-level errors without email", 422,
         R"({"errors": {"name": ["x"]}, "data": {"errors": {"email": ["The email has already been taken."]}}})",
         ProblemClass::invalid_input},
    });
    // The duplicate answer settles the created lead as already there.
    const auto* results = bison.method_results("lead_create");
    ASSERT_NE(results, nullptr);
    ASSERT_EQ(results->settled.size(), 1u);
    // The same status as the row that yields duplicate_email. With one entry in the list, the 400
    // answer isn't settled this way.
    EXPECT_EQ(results->settled[0].status, 422);
    EXPECT_EQ(results->settled[0].outcome, OutcomeClass::already_exists);
}

}  // namespace
}  // namespace zevadev::connectors::emailbison
