// The e-mail verifiers and finders: MillionVerifier, Reoon, BounceBan and Findymail are their
// definitions alone; Icypeas adds its finder body, the finished check and answer-read classes.

#include <gtest/gtest.h>

#include "icypeas/icypeas.hpp"
#include "provider_tables.hpp"

namespace zevadev::connectors {
namespace {

using namespace testing;

// Builds the integration from its definition and the shared table alone, with no provider class
// behind it. What the cases below see therefore comes from declared data, and a changed definition
// shows up here.
DeclaredIntegration carried(std::string_view provider) {
    return DeclaredIntegration(provider, table_base);
}

// A call row holds a label, the method, the input as JSON, then the expected verb, path with
// query, and body. A refused input has an empty verb, and the error text stands where the path
// would be.
TEST(EmailVerifiers, DeclaredCalls) {
    expect_calls(carried("millionverifier"), {
        {"fixed timeout", "email_validation", R"({"email": " a@b.io "})", "GET",
         "/api/v3?email=a%40b.io&timeout=20", ""},
        {"no email", "email_validation", "{}", "", "invalid email", ""},
    });
    // Both methods call the same path and differ only in the mode constant, so a mix-up between
    // them would show only in the query.
    expect_calls(carried("reoon"), {
        {"quick mode", "email_validation_quick", R"({"email": "a@b.io"})", "GET",
         "/api/v1/verify?email=a%40b.io&mode=quick", ""},
        {"power mode", "email_validation", R"({"email": "a@b.io"})", "GET",
         "/api/v1/verify?email=a%40b.io&mode=power", ""},
    });
    // An absent mode falls back to regular, and an absent flag leaves its parameter out of the
    // query instead of sending a zero. Given values are normalised first: " deepverify " is
    // trimmed before it is matched, and the string "true" is sent as 1. A mode that isn't allowed,
    // such as "fast", is refused and no request is built.
    expect_calls(carried("bounceban"), {
        {"first choice, no flag", "email_validation", R"({"email": "a@b.io"})", "GET",
         "/v1/verify/single?email=a%40b.io&mode=regular&timeout=80", ""},
        {"deep and flag", "email_validation",
         R"({"email": "a@b.io", "mode": " deepverify ", "disable_catchall_verify": "true"})", "GET",
         "/v1/verify/single?email=a%40b.io&mode=deepverify&timeout=80&disable_catchall_verify=1", ""},
        {"mode outside", "email_validation", R"({"email": "a@b.io", "mode": "fast"})", "",
         "invalid mode", ""},
    });
    // A blank name counts as missing, so {"name": " "} satisfies none of the lookup's keys, and
    // the refusal names domain, not name. The reverse lookup sends with_profile as a false
    // constant that the input does not supply.
    expect_calls(carried("findymail"), {
        {"name and domain", "email_finder", R"({"name": "Ann Lee", "domain": "acme.com"})", "POST",
         "/api/search/name", R"({"name":"Ann Lee","domain":"acme.com"})"},
        {"company without a key", "company_lookup", R"({"name": " "})", "", "invalid domain", ""},
        {"reverse lookup constant", "reverse_email_lookup", R"({"email": "a@b.io"})", "POST",
         "/api/search/reverse-email", R"({"with_profile":false,"email":"a@b.io"})"},
    });
    // Reoon and MillionVerifier take the key in the query, which the run adds.
    const auto* reoon = connector_definition("reoon");
    // Stops the test here, because the next lines dereference the pointer. They look at the first
    // method only.
    ASSERT_NE(reoon, nullptr);
    EXPECT_EQ(reoon->catalog.methods.front().auth.kind, ProviderAuth::Kind::Query);
    EXPECT_EQ(reoon->catalog.methods.front().auth.name, "key");
    // The body is empty, so the HTTP status alone has to pick the class: 405 means a blocked
    // account for this provider, not a wrong verb.
    expect_failures(carried("bounceban"), {{"blocked account", 405, "{}", ProblemClass::auth_failed}});
    expect_failures(carried("findymail"), {{"paused", 423, "{}", ProblemClass::forbidden},
                                           {"credits", 402, "{}", ProblemClass::payment_required}});
}

// Findymail's finder answers {"contact": {...}} and its results are written against that part,
// as its outputs are: the run classifies the part the integration names.
TEST(EmailFinders, FindymailResultsReadTheContact) {
    const auto findymail = carried("findymail");
    // The root is a JSON pointer into the answer. A method without a root and an unknown method
    // both give nullopt, so a caller can't tell the two apart from this result.
    EXPECT_EQ(findymail.answer_root("email_finder"), std::optional<std::string>("/contact"));
    EXPECT_EQ(findymail.answer_root("email_validation"), std::nullopt);
    EXPECT_EQ(findymail.answer_root("no_such_method"), std::nullopt);
    const auto* results = findymail.method_results("email_finder");
    ASSERT_NE(results, nullptr);
    const auto answer = platform::json::parse(R"({"contact": {"email": "ann@acme.com"}})").value();
    const auto* part = connector_kit::value_at_pointer(answer, *findymail.answer_root("email_finder"));
    ASSERT_NE(part, nullptr);
    // The same rules run on two starting points. From the contact, /email resolves and the class
    // is valid; from the whole answer it doesn't, and a found address would be reported as
    // not_found. Skipping the root therefore gives a wrong result, not an error.
    EXPECT_EQ(connector_kit::classify_answer(results->rules, *part).first, storage::ResultClass::valid);
    EXPECT_EQ(connector_kit::classify_answer(results->rules, answer).first, storage::ResultClass::not_found)
        << "the whole answer has no /email";
}

TEST(Icypeas, CallsAnswersAndClasses) {
    const icypeas::IcypeasIntegration icypeas(table_base);
    // Either name is enough, and the other is sent as an empty string, not dropped: a last name of
    // "  " goes out as "lastname":"". A number is refused, not turned into text. The domain is
    // checked before the names, so an empty input reports domain_or_company although the names are
    // missing too.
    expect_calls(icypeas, {
        {"last name only", "email_finder", R"({"lastname": " Lee ", "domain_or_company": " acme.com "})",
         "POST", "/api/sync/email-search",
         R"({"firstname":"","lastname":"Lee","domainOrCompany":"acme.com"})"},
        {"first name only, blank last", "email_finder",
         R"({"firstname": "Ann", "lastname": "  ", "domain_or_company": "acme"})", "POST",
         "/api/sync/email-search", R"({"firstname":"Ann","lastname":"","domainOrCompany":"acme"})"},
        {"number name", "email_finder", R"({"firstname": 5, "domain_or_company": "acme"})", "",
         "invalid firstname", ""},
        {"domain first", "email_finder", "{}", "", "invalid domain_or_company", ""},
        {"validation needs the email", "email_validation", "{}", "", "invalid email", ""},
    });
    // Status words are matched by case, so "found" is refused where "FOUND" would be read. FOUND
    // also needs an address and a good HTTP status: an empty emails list fails, and so does a 500
    // that carries an address. DEBITED_NOT_FOUND is a miss with success true and an invalid
    // response with success false. In the reverse lookup a blank results field is passed over and
    // result is read instead.
    expect_answers(icypeas, {
        {"not found mapped", "email_finder", 200, R"({"status": "NOT_FOUND"})",
         R"({"provider":"icypeas","operation":"email_finder","status":"NOT_FOUND"})",
         OutcomeClass::not_found, false, true},
        {"found without an address", "email_finder", 200, R"({"status": "FOUND", "emails": []})",
         "invalid icypeas response"},
        {"debited not found, failure", "email_finder", 200,
         R"({"status": "DEBITED_NOT_FOUND", "success": false})", "invalid icypeas response"},
        {"debited not found, success", "email_finder", 200,
         R"({"status": "DEBITED_NOT_FOUND", "success": true})", "", std::nullopt, false, true},
        {"found on a 500", "email_finder", 500,
         R"({"status": "FOUND", "emails": [{"email": "a@b.io"}]})", "invalid icypeas response"},
        {"still scheduled", "email_finder", 200, R"({"status": "SCHEDULED"})",
         "invalid icypeas response"},
        {"lower-case found", "email_finder", 200, R"({"status": "found", "emails": [{"email": "a@b.io"}]})",
         "invalid icypeas response"},
        {"reverse by result", "reverse_email_lookup", 200,
         R"({"status": "FOUND", "results": "  ", "result": "https://linkedin.com/in/x"})", ""},
    });
    // The order of checks matters. A validationErrors field wins even as an empty array, over both
    // INSUFFICIENT_FUNDS and the 402. Next comes a known status word, which decides even on a 200.
    // Only then does the HTTP status count: 429 gives rate_limited, and a 200 with an unknown word
    // gives provider_unavailable.
    expect_failures(icypeas, {
        {"scheduled", 200, R"({"status": "SCHEDULED"})", ProblemClass::provider_unavailable},
        {"validation errors win", 402,
         R"({"success": false, "validationErrors": [], "status": "INSUFFICIENT_FUNDS"})",
         ProblemClass::invalid_input},
        {"funds", 200, R"({"status": "INSUFFICIENT_FUNDS"})", ProblemClass::payment_required},
        {"lower-case status falls through", 200, R"({"status": "found"})",
         ProblemClass::provider_unavailable},
        {"by status", 429, "{}", ProblemClass::rate_limited},
    });
}

}  // namespace
}  // namespace zevadev::connectors

#include "prospeo/prospeo.hpp"

namespace zevadev::connectors {
namespace {

using namespace testing;

TEST(Prospeo, CallsAnswersAndClasses) {
    const prospeo::ProspeoIntegration prospeo(table_base);
    // Person calls send only_verified_email and enrich_mobile even when absent, as false, while
    // only_verified_mobile appears only if given in a readable form: " TRUE " becomes true, but
    // the number 1 leaves it out. An unreadable "maybe" for enrich_mobile becomes false. Blank
    // fields such as company_name " " are dropped from data. Company calls send data alone, so
    // enrich_mobile is ignored there.
    expect_calls(prospeo, {
        {"person padded", "enrich_person",
         R"({"first_name": " Ann ", "last_name": " Lee ", "company_website": " acme.com ", "company_name": " "})",
         "POST", "/enrich-person",
         R"({"only_verified_email":false,"enrich_mobile":false,"data":{"first_name":"Ann","last_name":"Lee","company_website":"acme.com"}})"},
        {"flags", "enrich_person",
         R"({"person_id": "p1", "only_verified_mobile": " TRUE ", "enrich_mobile": "maybe", "only_verified_email": true})",
         "POST", "/enrich-person",
         R"({"only_verified_email":true,"enrich_mobile":false,"data":{"person_id":"p1"},"only_verified_mobile":true})"},
        {"mobile flag of a number left out", "enrich_person",
         R"({"person_id": "p1", "only_verified_mobile": 1})", "POST", "/enrich-person",
         R"({"only_verified_email":false,"enrich_mobile":false,"data":{"person_id":"p1"}})"},
        {"company data only", "enrich_company", R"({"company_id": "c1", "enrich_mobile": true})",
         "POST", "/enrich-company", R"({"data":{"company_id":"c1"}})"},
        {"email as a number", "enrich_person_email", R"({"email": 5})", "", "invalid email", ""},
        {"linkedin", "enrich_person_linkedin", R"({"linkedin_url": " https://linkedin.com/in/x "})",
         "POST", "/enrich-person",
         R"({"only_verified_email":false,"enrich_mobile":false,"data":{"linkedin_url":"https://linkedin.com/in/x"}})"},
    });
    // NO_MATCH is a miss only on a 200; on a 400 the same body is refused as an answer. A match
    // must hold the object its own method asks for: enrich_company refuses an answer with only a
    // person, and a person's email must be an object, not a plain string.
    expect_answers(prospeo, {
        {"declared miss", "enrich_person", 200, R"({"error_code": "NO_MATCH"})", "", std::nullopt,
         false, true},
        {"miss on 400", "enrich_person", 400, R"({"error_code": "NO_MATCH"})",
         "invalid prospeo response"},
        {"person match", "enrich_person", 200,
         R"({"error": false, "person": {"email": {"email": "a@b.io"}}})", ""},
        {"company needs its object", "enrich_company", 200,
         R"({"error": false, "person": {"email": {}}})", "invalid prospeo response"},
        {"company match", "enrich_company", 200, R"({"error": false, "company": {"name": "A"}})", ""},
        {"email as a string", "enrich_person", 200,
         R"({"error": false, "person": {"email": "a@b.io"}})", "invalid prospeo response"},
        {"error false with a code", "enrich_person", 200,
         R"({"error": false, "error_code": "X", "person": {}})", "invalid prospeo response"},
    });
    // Known error codes decide the class, so three bodies on the same 400 give three classes. An
    // unknown code such as SLOW_DOWN falls back to the HTTP status, and with no status at all it
    // becomes provider_unavailable.
    expect_failures(prospeo, {
        {"no match", 400, R"({"error_code": "NO_MATCH"})", ProblemClass::invalid_input},
        {"key", 400, R"({"error_code": "INVALID_API_KEY"})", ProblemClass::auth_failed},
        {"credits", 400, R"({"error_code": "INSUFFICIENT_CREDITS"})", ProblemClass::payment_required},
        {"other code, 429", 429, R"({"error_code": "SLOW_DOWN"})", ProblemClass::rate_limited},
        {"other code, 500", 500, R"({"error_code": "SLOW_DOWN"})", ProblemClass::provider_unavailable},
        {"other code, no status", std::nullopt, R"({"error_code": "SLOW_DOWN"})",
         ProblemClass::provider_unavailable},
    });
}

}  // namespace
}  // namespace zevadev::connectors

#include "leadmagic/leadmagic.hpp"

namespace zevadev::connectors {
namespace {

using namespace testing;

TEST(LeadMagic, RefusedInputCodesAndMisses) {
    const leadmagic::LeadMagicIntegration leadmagic(table_base);
    const std::string sentence(leadmagic::guidance_sentence);
    // Pins the length of the sentence, because the cases below depend on an exact match with it.
    // An edit that changes its length stops the test before they run.
    ASSERT_EQ(sentence.size(), 183u);
    // Sets the detail through the JSON writer, so quotes or other special characters in the
    // sentence are escaped and the body stays valid.
    const auto body = [](const std::string& detail) {
        platform::json::Value b = J(R"({"code": "validation_error"})");
        b.set("detail", platform::json::Value::string(detail));
        return platform::json::to_compact(b);
    };
    // input_missing needs the 400, the exact code and the exact sentence together. One trailing
    // space already turns it into provider_validation, though the expected text is still the
    // sentence without that space. Without a detail the code is the same but no text is listed.
    expect_failures(leadmagic, {
        {"guidance", 400, body(sentence), ProblemClass::invalid_input, "input_missing", sentence},
        {"one trailing space", 400, body(sentence + " "), ProblemClass::invalid_input,
         "provider_validation", sentence},
        {"no detail", 400, R"({"code": "validation_error"})", ProblemClass::invalid_input,
         "provider_validation"},
        {"422", 422, body(sentence), ProblemClass::invalid_input},
        {"code in capitals", 400, R"({"code": "VALIDATION_ERROR", "detail": "x"})",
         ProblemClass::invalid_input},
        {"code as a number", 400, R"({"code": 5, "detail": "x"})", ProblemClass::invalid_input},
    });
    // The finder goes by the status field, but the profile search goes by the data: a full_name
    // makes it found even when the status says not_found.
    expect_answers(leadmagic, {
        {"finder not found", "email_finder", 200, R"({"status": "not_found"})", "",
         OutcomeClass::not_found, false, true},
        {"profile found despite its status", "profile_search", 200,
         R"({"status": "not_found", "full_name": "Ann Lee"})", "", OutcomeClass::found, true, false},
    });
}

}  // namespace
}  // namespace zevadev::connectors
