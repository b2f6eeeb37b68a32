// The e-mail verifiers and finders: MillionVerifier, Reoon, BounceBan and Findymail are their
// definitions alone; Icypeas adds its finder body, the finished check and answer-read classes.

#include <gtest/gtest.h>

#include "icypeas/icypeas.hpp"
#include "provider_tables.hpp"

namespace zevadev::connectors {
namespace {

using namespace testing;

DeclaredIntegration carried(std::string_view provider) {
    return DeclaredIntegration(provider, table_base);
}

TEST(EmailVerifiers, DeclaredCalls) {
    expect_calls(carried("millionverifier"), {
        {"fixed timeout", "email_validation", R"({"email": " a@b.io "})", "GET",
         "/api/v3?email=a%40b.io&timeout=20", ""},
        {"no email", "email_validation", "{}", "", "invalid email", ""},
    });
    expect_calls(carried("reoon"), {
        {"quick mode", "email_validation_quick", R"({"email": "a@b.io"})", "GET",
         "/api/v1/verify?email=a%40b.io&mode=quick", ""},
        {"power mode", "email_validation", R"({"email": "a@b.io"})", "GET",
         "/api/v1/verify?email=a%40b.io&mode=power", ""},
    });
    expect_calls(carried("bounceban"), {
        {"first choice, no flag", "email_validation", R"({"email": "a@b.io"})", "GET",
         "/v1/verify/single?email=a%40b.io&mode=regular&timeout=80", ""},
        {"deep and flag", "email_validation",
         R"({"email": "a@b.io", "mode": " deepverify ", "disable_catchall_verify": "true"})", "GET",
         "/v1/verify/single?email=a%40b.io&mode=deepverify&timeout=80&disable_catchall_verify=1", ""},
        {"mode outside", "email_validation", R"({"email": "a@b.io", "mode": "fast"})", "",
         "invalid mode", ""},
    });
    expect_calls(carried("findymail"), {
        {"name and domain", "email_finder", R"({"name": "Ann Lee", "domain": "acme.com"})", "POST",
         "/api/search/name", R"({"name":"Ann Lee","domain":"acme.com"})"},
        {"company without a key", "company_lookup", R"({"name": " "})", "", "invalid domain", ""},
        {"reverse lookup constant", "reverse_email_lookup", R"({"email": "a@b.io"})", "POST",
         "/api/search/reverse-email", R"({"with_profile":false,"email":"a@b.io"})"},
    });
    // Reoon and MillionVerifier take the key in the query, which the run adds.
    const auto* reoon = connector_definition("reoon");
    ASSERT_NE(reoon, nullptr);
    EXPECT_EQ(reoon->catalog.methods.front().auth.kind, ProviderAuth::Kind::Query);
    EXPECT_EQ(reoon->catalog.methods.front().auth.name, "key");
    expect_failures(carried("bounceban"), {{"blocked account", 405, "{}", ProblemClass::auth_failed}});
    expect_failures(carried("findymail"), {{"paused", 423, "{}", ProblemClass::forbidden},
                                           {"credits", 402, "{}", ProblemClass::payment_required}});
}

TEST(Icypeas, CallsAnswersAndClasses) {
    const icypeas::IcypeasIntegration icypeas(table_base);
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
