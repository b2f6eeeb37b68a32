/*
 * Tests validate_enrichment_config by taking one valid config, changing one aspect of it and
 * comparing the outcome as text. base() builds the valid config, and checked() runs the validator
 * against a fixed set of two field ids and returns "ok" or the error message. Each case starts
 * from a new config, so changes don't add up.
 */
#include "zevadev/formula/enrichment.hpp"

#include <gtest/gtest.h>

namespace zevadev::formula {
namespace {

// Every case relies on this being valid as it stands. The input is bound to "score" because
// checked() knows only "score" and "name".
model::EnrichmentConfig base() {
    model::EnrichmentConfig c;
    c.provider_id = "my_provider_2";
    c.method_id = "lookup";
    c.output_path = "/result";
    c.scope.first_n = {10, 10};
    c.input_map.emplace("domain", model::InputBinding::field_id("score"));
    return c;
}

// The default empty span means no input is required, so the table cases are not refused for a
// missing one.
std::string checked(const model::EnrichmentConfig& c, std::span<const std::string> required = {}) {
    const FieldIdSet fields{"score", "name"};
    auto r = validate_enrichment_config(c, fields, required);
    return r ? "ok" : r.error().display();
}

TEST(EnrichmentConfig, ChecksInOrder) {
    EXPECT_EQ(checked(base()), "ok");
    struct Case {
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*change)(model::EnrichmentConfig&);
        const char* expected;
    };
    const Case cases[] = {
        {[](model::EnrichmentConfig& c) { c.provider_id = std::string(129, 'a'); },
         "invalid provider"},
        {[](model::EnrichmentConfig& c) { c.provider_id = "my-provider"; }, "invalid provider"},
        {[](model::EnrichmentConfig& c) { c.method_id = ""; }, "invalid method"},
        {[](model::EnrichmentConfig& c) {
             // A managed credential source may not come with a credential id. The next two cases
             // show the same id accepted with the Byok source and with no source set.
             c.credential_id = "cred_1";
             c.credential_source = model::CredentialSource::Managed;
         },
         "invalid credential"},
        {[](model::EnrichmentConfig& c) {
             c.credential_id = "cred_1";
             c.credential_source = model::CredentialSource::Byok;
         },
         "ok"},
        {[](model::EnrichmentConfig& c) { c.credential_id = "cred_1"; }, "ok"},
        {[](model::EnrichmentConfig& c) { c.output_path = "   "; },
         "invalid enrichment output path"},
        {[](model::EnrichmentConfig& c) {
             // The first number must be above 0 and no greater than the second; base() shows that
             // equal numbers pass.
             c.scope.first_n = {0, 10};
         },
         "invalid enrichment scope"},
        {[](model::EnrichmentConfig& c) {
             c.scope.first_n = {11, 10};
         },
         "invalid enrichment scope"},
        {[](model::EnrichmentConfig& c) {
             // Here the first number is fine and the second is too large.
             c.scope.first_n = {1, 100'001};
         },
         "invalid enrichment scope"},
        {[](model::EnrichmentConfig& c) {
             c.run_condition = model::RecordPredicate{"{score} > 5", {}, {}};
         },
         "ok"},
        {[](model::EnrichmentConfig& c) {
             // This parses, but yields a number where a condition needs true or false. An unknown
             // field and a syntax error give the same message.
             c.run_condition = model::RecordPredicate{"{score} + 5", {}, {}};
         },
         "invalid enrichment run condition"},
        {[](model::EnrichmentConfig& c) {
             c.run_condition = model::RecordPredicate{"{gone} > 5", {}, {}};
         },
         "invalid enrichment run condition"},
        {[](model::EnrichmentConfig& c) {
             c.run_condition = model::RecordPredicate{"{score} >", {}, {}};
         },
         "invalid enrichment run condition"},
        {[](model::EnrichmentConfig& c) {
             // An empty web_research object under another provider is refused, and so is the
             // web_research provider with no such entry.
             c.further_keys.emplace("web_research", platform::json::Value::object());
         },
         "invalid web research config"},
        {[](model::EnrichmentConfig& c) { c.provider_id = "web_research"; },
         "invalid web research config"},
        {[](model::EnrichmentConfig& c) { c.input_map.clear(); }, "invalid enrichment input map"},
        {[](model::EnrichmentConfig& c) {
             c.input_map.emplace("  ", model::InputBinding::field_id("score"));
         },
         "invalid enrichment input map"},
        {[](model::EnrichmentConfig& c) {
             // The input name is fine, but its field is not in the known set, which has its own
             // message.
             c.input_map.emplace("x", model::InputBinding::field_id("gone"));
         },
         "invalid enrichment source field"},
        {[](model::EnrichmentConfig& c) { c.provider_id = "custom_http"; },
         "invalid custom http config"},
    };
    for (const Case& c : cases) {
        auto config = base();
        c.change(config);
        EXPECT_EQ(checked(config), c.expected) << c.expected;
    }
    // base() maps only "domain", so the required "company" is missing.
    const std::string required[] = {"domain", "company"};
    EXPECT_EQ(checked(base(), required), "invalid enrichment input map");
}

}  // namespace
}  // namespace zevadev::formula
