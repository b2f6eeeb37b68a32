// Mapping an answer onto a declared method's outputs: the method's own outputs first, then the
// shared ones it does not redeclare, each taking the first place that holds a value of its kind.

#include <gtest/gtest.h>

#include "integration_fixture.hpp"
#include "zevadev/connectors/method_fields.hpp"

namespace zevadev::connectors {
namespace {

using testing::fixture_definition;
using testing::fixture_integration;
using testing::J;

// The method and the shared list both declare "status" but read it from different places, which
// shows whether the method's own entry replaces the shared one or merely comes first. The "within"
// path lets an answer nest its values under "results", and the "id" and "any" kinds bring in the
// conversion and null cases.
constexpr std::string_view shared_status = R"({
  "$schema": "../../connector.schema.json", "format": 2, "provider": "mapper", "version": 1,
  "tier": "official", "name": "Mapper", "category": "Search", "logo": "mapper",
  "base_url": "https://api.mapper.test", "auth": {"header": {"name": "x-api-key", "prefix": ""}},
  "resend": "never",
  "outputs": [{"to": "status", "from": ["/status"], "kind": "text"},
              {"to": "provider", "from": ["/provider"], "kind": "text"},
              {"to": "score", "from": ["/score"], "kind": "number"}],
  "methods": [
    {"id": "check", "label": "Check", "description": "Checks one.", "kind": "row_enrich",
     "verb": "GET", "path": "/v1/check", "within": "/results",
     "inputs": [{"key": "email", "type": "email", "description": "The address.", "required": true}],
     "fields": [{"input": "email", "in": "query", "kind": "text"}],
     "outputs": [{"to": "status", "from": ["/verdict"], "kind": "text"},
                 {"to": "id", "from": ["/id"], "kind": "id"},
                 {"to": "anything", "from": ["/maybe"], "kind": "any"}]}
  ]
})";

TEST(AnswerMapping, OwnOutputsReplaceSharedOnesOfTheirName) {
    (void)fixture_integration("mapper", shared_status);
    // Found by provider name after the fixture call above, whose returned integration is not
    // needed.
    const ConnectorDefinition* definition = fixture_definition("mapper");
    ASSERT_NE(definition, nullptr);
    struct Case {
        const char* name;
        const char* answer;
        const char* mapped;
    };
    // In the second case the method's status looks only at /verdict, so the answer's "ok" is not
    // used as a fallback, and the provider stays "mapper" although the answer names another. Ids
    // become text: 42.0 gives "42", while 42.5 is dropped. 1e16 is read as a double and lies above
    // 2^53 (about 9.007e15), where doubles can't hold every whole number, so it is dropped too;
    // 12345678901234567 is written as an integer and keeps all its digits. A null found for the
    // "any" kind is kept, but a place that is missing gives no member.
    const Case cases[] = {
        {"null answer", "null", R"({"provider":"mapper","operation":"check"})"},
        {"shared status is not tried", R"({"status":"ok","provider":"other","score":7})",
         R"({"provider":"mapper","operation":"check","score":7})"},
        {"own status wins", R"({"verdict":"valid","status":"ok"})",
         R"({"provider":"mapper","operation":"check","status":"valid"})"},
        {"result path that leads nowhere reads the whole answer", R"({"id":42})",
         R"({"provider":"mapper","operation":"check","id":"42"})"},
        {"within the result path", R"({"results":{"id":42.0,"maybe":null},"id":7})",
         R"({"provider":"mapper","operation":"check","id":"42","anything":null})"},
        {"ids that are not whole", R"({"id":42.5})", R"({"provider":"mapper","operation":"check"})"},
        {"ids beyond 2^53 as doubles", R"({"id":1e16})", R"({"provider":"mapper","operation":"check"})"},
        {"17 digits that fit 64 bits", R"({"id":12345678901234567})",
         R"({"provider":"mapper","operation":"check","id":"12345678901234567"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto mapped = map_answer_to_outputs(*definition, "check", J(c.answer));
        ASSERT_TRUE(mapped) << mapped.error();
        // Compares the compact text, so the order of members counts as well: provider and
        // operation, then the method's own outputs, then the shared ones.
        EXPECT_EQ(platform::json::to_compact(*mapped), c.mapped);
    }
    // A method the definition does not declare is an error, not an empty mapping.
    EXPECT_EQ(map_answer_to_outputs(*definition, "nope", J("{}")).error(),
              model::StorageError::invalid_value("integration method"));
}

}  // namespace
}  // namespace zevadev::connectors
