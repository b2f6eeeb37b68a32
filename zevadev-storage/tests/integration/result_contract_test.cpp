/*
 * Turns a provider's answer into a result class, a billable flag and a small result object.
 * apply_result_contract takes the method, the HTTP status, the answer and the row's input. With a
 * declaration, its rules and field paths decide; without one, the method's kind and verb, the
 * status and the content of the answer do. The label comes from the method's success text or from
 * an output field, and put_outcome_and_result finally stores class and result in the envelope.
 */
#include "zevadev/storage/integration/result_contract.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zevadev::storage {
namespace {

namespace json = platform::json;

json::Value parse(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v.has_value()) << text;
    // A failed parse is reported but does not stop the test, which goes on with a default value.
    return v ? *v : json::Value{};
}

TEST(ResultContract, RuleTests) {
    struct Case {
        RuleTest test;
        const char* at;
        const char* answer;
        bool matches;
    };
    // A missing member is blank and also passes "any". "present" wants text that is not blank, so
    // the number 5 fails. "zero" takes 0e3 but not the text "0", and "filled" refuses an empty
    // array but accepts [0].
    const std::vector<Case> cases = {
        {RuleTest::blank, "/missing", "{}", true},      {RuleTest::any, "/missing", "{}", true},
        {RuleTest::present, "/missing", "{}", false},   {RuleTest::present, "/n", R"({"n":5})", false},
        {RuleTest::present, "/t", R"({"t":" x "})", true}, {RuleTest::blank, "/t", R"({"t":" "})", true},
        {RuleTest::zero, "/n", R"({"n":0e3})", true},   {RuleTest::zero, "/n", R"({"n":"0"})", false},
        {RuleTest::filled, "/a", R"({"a":[]})", false}, {RuleTest::filled, "/a", R"({"a":[0]})", true},
        {RuleTest::equals, "/s", R"({"s":"Valid"})", false},
        {RuleTest::is, "/b", R"({"b":true})", true},
    };
    for (const auto& c : cases) {
        ResultRule rule;
        rule.at = c.at;
        rule.test = c.test;
        // Both operands are set for every case; the test kind picks the one that is read. "equals"
        // respects case, so "Valid" does not match "valid".
        rule.equals = "valid";
        rule.is = true;
        rule.outcome = ResultClass::valid;
        rule.billable = true;
        const auto [cls, billable] = first_matching_rule({rule}, parse(c.answer));
        // A rule that fails leaves unknown and not billable, so a match needs both the class and
        // the flag.
        EXPECT_EQ(cls == ResultClass::valid && billable, c.matches) << c.at << " " << c.answer;
    }
    EXPECT_EQ(first_matching_rule({}, json::Value{}), std::make_pair(ResultClass::unknown, false));
}

TEST(ResultContract, Declared) {
    ResultDeclaration declaration;
    declaration.capability = ResultCapability::email_validation;
    // "email" is declared twice on purpose: the value of the later path wins, but the member keeps
    // its first place, ahead of "score".
    declaration.fields = {{"email", "/data/email"}, {"score", "/data/score"}, {"email", "/data/alt"}};
    ResultRule rule;
    rule.at = "/data/status";
    rule.test = RuleTest::equals;
    rule.equals = "ok";
    rule.outcome = ResultClass::valid;
    rule.billable = true;
    declaration.rules = {rule};
    ContractMethod method;
    // The method holds only the address, so the declaration must outlive each use of the method.
    method.results = &declaration;

    const auto valid = apply_result_contract(
        method, 200, parse(R"({"data":{"status":"ok","email":"a@b.co","score":9,"alt":"c@d.co"}})"),
        json::Value{});
    EXPECT_TRUE(valid.billable);
    EXPECT_EQ(json::to_compact(valid.result),
              R"({"verdict":"valid","outcome":"valid","email":"c@d.co","score":9})");

    const auto none = apply_result_contract(method, 200, parse(R"({"data":{}})"), json::Value{});
    EXPECT_EQ(none.result_class, ResultClass::unknown);
    // No rule matches in either call, yet status 202 gives accepted where 200 gives unknown.
    const auto accepted = apply_result_contract(method, 202, parse(R"({"data":{}})"), json::Value{});
    EXPECT_EQ(accepted.result_class, ResultClass::accepted);
    EXPECT_FALSE(accepted.billable);

    ResultDeclaration sizes;
    sizes.fields = {{"t", "/t"}};
    // The limit for a text field is 2,048 characters. One more and the field is left out whole,
    // not shortened.
    EXPECT_NE(declared_result_object(sizes, parse(R"({"t":")" + std::string(2048, 'x') + "\"}"),
                                     ResultClass::found)
                  .find("t"),
              nullptr);
    EXPECT_EQ(declared_result_object(sizes, parse(R"({"t":")" + std::string(2049, 'x') + "\"}"),
                                     ResultClass::found)
                  .find("t"),
              nullptr);
}

TEST(ResultContract, Defaults) {
    struct Case {
        const char* name;
        ContractMethodKind kind;
        ContractVerb verb;
        std::uint16_t status;
        const char* answer;
        ResultClass expected;
        bool billable;
    };
    // A null answer says nothing for a GET but still counts as removed for a DELETE. Members named
    // provider and operation do not make an answer found, and 201 means created even for a GET. In
    // these rows unknown and not_found are the classes that are not billable.
    const std::vector<Case> cases = {
        {"null answer of a GET", ContractMethodKind::row_enrich, ContractVerb::get, 200, "null",
         ResultClass::unknown, false},
        {"null answer of a DELETE action", ContractMethodKind::row_action, ContractVerb::del, 200,
         "null", ResultClass::removed, true},
        {"204 of a DELETE action", ContractMethodKind::row_action, ContractVerb::del, 204, "{}",
         ResultClass::removed, true},
        {"only provider and operation", ContractMethodKind::row_enrich, ContractVerb::get, 200,
         R"({"provider":"p","operation":"o"})", ResultClass::not_found, false},
        {"filled member", ContractMethodKind::row_enrich, ContractVerb::post, 200,
         R"({"email":"a@b.co"})", ResultClass::found, true},
        {"201", ContractMethodKind::row_enrich, ContractVerb::get, 201, "{}", ResultClass::created, true},
        {"list import empty", ContractMethodKind::list_import, ContractVerb::get, 200,
         R"({"items":[]})", ResultClass::not_found, false},
        {"POST action", ContractMethodKind::provider_action, ContractVerb::post, 200, "{}",
         ResultClass::created, true},
    };
    for (const auto& c : cases) {
        ContractMethod method;
        method.kind = c.kind;
        method.verb = c.verb;
        // A list import is judged by the list at this path, so an empty "items" means not found
        // although the answer has a member.
        if (c.kind == ContractMethodKind::list_import) method.result_path = "/items";
        const auto r = apply_result_contract(method, c.status, parse(c.answer), json::Value{});
        EXPECT_EQ(r.result_class, c.expected) << c.name;
        EXPECT_EQ(r.billable, c.billable) << c.name;
    }
}

TEST(ResultContract, Labels) {
    ContractMethod method;
    method.kind = ContractMethodKind::row_action;
    method.verb = ContractVerb::post;
    method.success_class = ResultClass::created;
    method.output_fields = {"name"};
    const json::Value input = parse(R"({"email":"a@b.co","list":"list_7"})");
    struct Case {
        const char* text;
        const char* answer;
        std::optional<std::string> label;
    };
    // {/path} reads the answer, {input/name} the row's input and {class} the name of the class.
    // Numbers get thousands separators, so 12345 becomes 12,345, while texts go in as they are.
    // The input's email is written as "record". An unclosed brace or a missing value drops the
    // whole label instead of leaving it half filled.
    const std::vector<Case> cases = {
        {"Leads added: {/leads_uploaded}", R"({"leads_uploaded":12345})", "Leads added: 12,345"},
        {"Leads added: {/leads_uploaded}", R"({"leads_uploaded":-12})", "Leads added: -12"},
        {"Leads added: {/leads_uploaded}", R"({"leads_uploaded":"many"})", "Leads added: many"},
        {"{class} to {input/list} for {input/email}", "{}", "Created to list_7 for record"},
        {"Broken {/x", R"({"x":1})", std::nullopt},
        {"Missing {/x}", "{}", std::nullopt},
    };
    for (const auto& c : cases) {
        method.success_text = c.text;
        const auto r = apply_result_contract(method, 200, parse(c.answer), input);
        // find gives a null pointer when there is no label, which the next line turns into an
        // empty optional.
        const json::Value* label = r.result.find("label");
        EXPECT_EQ(label ? std::optional<std::string>(label->as_string()) : std::nullopt, c.label) << c.text;
    }
    // Without a declaration a found answer falls back to its first output field's text.
    ContractMethod finder;
    // The answer has no "none" member, so the search moves on to "name". The value keeps its text
    // unchanged, and the label takes its first line that is not blank, trimmed to "Ada".
    finder.output_fields = {"none", "name"};
    const auto found = apply_result_contract(finder, 200, parse(R"({"name":"\n Ada \nLovelace"})"), json::Value{});
    EXPECT_EQ(json::to_compact(found.result), R"({"outcome":"found","value":"\n Ada \nLovelace","label":"Ada"})");

    // The separator starts at four digits. A row count of zero has its own wording, and one row
    // takes the singular.
    EXPECT_EQ(group_thousands(999), "999");
    EXPECT_EQ(group_thousands(1000), "1,000");
    EXPECT_EQ(group_thousands(1234567), "1,234,567");
    EXPECT_EQ(row_count_text(0), "No results");
    EXPECT_EQ(row_count_text(1), "1 row");
    EXPECT_EQ(row_count_text(1000), "1,000 rows");
}

TEST(ResultContract, PutOutcomeAndResult) {
    // The old result 1 is replaced where it stands, while the outcome, which was not there, goes
    // to the end.
    json::Value envelope = parse(R"({"_zevadev_result":1,"a":2})");
    put_outcome_and_result(envelope, ResultClass::found, parse(R"({"outcome":"found"})"));
    EXPECT_EQ(json::to_compact(envelope),
              R"({"_zevadev_result":{"outcome":"found"},"a":2,"_zevadev_outcome":"found"})");
    // A text has no members to hold the outcome, so it must stay as it was.
    json::Value text = json::Value::string("x");
    put_outcome_and_result(text, ResultClass::found, json::Value::object());
    EXPECT_TRUE(text.is_string());
}

}  // namespace
}  // namespace zevadev::storage
