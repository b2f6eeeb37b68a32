// The catalog-side reading rules (a reading failure inside a method is reported at the method):
// success lines, one_of groups, enumeration forms, counts, input
// defaults and example text, each case a change to the small fixture definition.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "definition_fixture.hpp"
#include "zevadev/connectors/definition.hpp"

namespace zevadev::connectors {
namespace {

using testing::definition_with;

// Rows are aggregates, so the trailing message can be left out; such a row pins where the fault is
// reported and leaves its wording open.
struct ReadCase {
    std::string name;
    std::string changes;             // for the first method, as definition_with takes them
    std::optional<std::string> path;  // the fault's path; none when the text reads
    std::string message = "";        // compared when not empty
};

// Splices the text in as it stands, so members has to be a complete JSON object: {"one_of": []}
// becomes {"method": {"one_of": []}}. Nothing is escaped or checked here.
std::string method(std::string_view members) { return std::string(R"({"method": )") + std::string(members) + "}"; }

// A wrong path or an unexpected fault is recorded and the loop goes on. A text that reads where a
// fault was expected ends the table, since ASSERT returns from this helper; the calling test still
// continues after it.
void expect_reads(const std::vector<ReadCase>& cases) {
    for (const ReadCase& c : cases) {
        const auto got = parse_connector_definition(definition_with(c.changes));
        if (!c.path) {
            EXPECT_TRUE(got) << c.name << ": " << (got ? "" : got.error().path + " " + got.error().message);
            continue;
        }
        // There is an error to look at only when the parse failed, so this has to stop before the
        // comparisons below.
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error().path, *c.path) << c.name << ": " << got.error().message;
        if (!c.message.empty()) {
            EXPECT_EQ(got.error().message, c.message) << c.name;
        }
    }
}

// Null depends on the member: success and pagination read with it, one_of refuses it although an
// empty list reads. A kind may be a plain name or an object with that name as its one key and null
// inside, so {"row_enrich": null} reads and {"row_enrich": 1} does not. Case counts too.
TEST(CatalogReading, SuccessLinesOneOfAndEnumerations) {
    expect_reads({
        {"success with class and text", method(R"({"success": {"class": "found", "text": "Found {/id}"}})"),
         std::nullopt},
        {"success without text", method(R"({"success": {"class": "found"}})"), "/methods/0"},
        {"success null", method(R"({"success": null})"), std::nullopt},
        {"success with another key", method(R"({"success": {"class": "found", "text": "t", "x": 1}})"),
         "/methods/0"},
        {"kind in capitals", method(R"({"kind": "Row_Enrich"})"), "/methods/0"},
        {"kind as a one-key object", method(R"({"kind": {"row_enrich": null}})"), std::nullopt},
        {"kind with content", method(R"({"kind": {"row_enrich": 1}})"), "/methods/0"},
        {"kind as a number", method(R"({"kind": 5})"), "/methods/0"},
        {"one_of null", method(R"({"one_of": null})"), "/methods/0"},
        {"one_of empty", method(R"({"one_of": []})"), std::nullopt},
        {"one_of of a key", method(R"({"one_of": [["email"]]})"), std::nullopt},
        {"pagination null", method(R"({"pagination": null})"), std::nullopt},
    });
    // The table proves acceptance alone; this second parse checks what was stored.
    const auto read = parse_connector_definition(
        definition_with(method(R"({"success": {"class": "created", "text": "Made {/id}"}, "one_of": [["email"]]})")));
    ASSERT_TRUE(read);
    const auto& m = read->catalog.methods.front();
    ASSERT_TRUE(m.success);
    EXPECT_EQ(m.success->first, OutcomeClass::created);
    // The placeholder is kept as written; reading a definition does not fill in {/id}.
    EXPECT_EQ(m.success->second, "Made {/id}");
    EXPECT_EQ(m.one_of, (std::vector<std::vector<std::string>>{{"email"}}));
}

TEST(CatalogReading, InputDefaultsAndWrittenExamples) {
    // Wraps twice: the array becomes {"inputs": [...]}, which method() then puts under "method".
    const auto with_inputs = [](std::string_view inputs) {
        return method(std::string(R"({"inputs": )") + std::string(inputs) + "}");
    };
    // The first two rows fail while the input is being read and are reported at the method. The
    // other three read, but break a rule between members, and so get a path down to the input or
    // its object.
    expect_reads({
        {"required null", with_inputs(R"([{"key": "email", "type": "email", "description": "d", "required": null}])"),
         "/methods/0"},
        {"unknown input key", with_inputs(R"([{"key": "email", "type": "email", "description": "d", "placeholder": "x"}])"),
         "/methods/0"},
        {"row value beside an object",
         with_inputs(R"([{"key": "email", "type": "email", "description": "d", "row_value": true, "object": "x"}])"),
         "/methods/0/inputs/0", "an input is a value, a row_value, or an object with its depends_on"},
        {"depends_on without object",
         with_inputs(R"([{"key": "email", "type": "email", "description": "d", "depends_on": ["a"]}])"),
         "/methods/0/inputs/0", "an input is a value, a row_value, or an object with its depends_on"},
        {"object of no listing",
         with_inputs(R"([{"key": "email", "type": "email", "description": "d", "object": "campaigns"}])"),
         "/methods/0/inputs/0/object", "`campaigns` is not an object of this file"},
    });
    // Each input leaves out different members, so the checks below cover both the defaults and the
    // values that replace them.
    const auto read = parse_connector_definition(definition_with(with_inputs(
        R"([{"key": "email", "type": "email", "description": "d", "example": "a@b.io"},
            {"key": "n", "type": "number", "description": "d", "example": 1.50, "required": false},
            {"key": "t", "type": "template", "description": "d"},
            {"key": "v", "type": "template", "description": "d", "accepts": "value_only", "example": null}])")));
    ASSERT_TRUE(read) << read.error().path << " " << read.error().message;
    const auto& inputs = read->catalog.methods.front().inputs;
    ASSERT_EQ(inputs.size(), 4u);
    // An example is held as JSON text, so a string keeps its quotes.
    EXPECT_EQ(inputs[0].example, "\"a@b.io\"");
    // The digits survive as written; going through a floating-point number would give 1.5.
    EXPECT_EQ(inputs[1].example, "1.50");
    EXPECT_FALSE(inputs[0].required);
    EXPECT_FALSE(inputs[0].label);
    EXPECT_TRUE(inputs[0].choices.empty());
    EXPECT_EQ(inputs[0].source, CatalogInput::SourceKind::Value);
    EXPECT_TRUE(inputs[0].accepts_field);
    EXPECT_FALSE(inputs[0].is_template);
    EXPECT_TRUE(inputs[2].is_template);
    // The type is still template, but "value_only" turns off both is_template and accepts_field;
    // compare inputs[2], which leaves accepts out.
    EXPECT_FALSE(inputs[3].is_template);
    EXPECT_FALSE(inputs[3].accepts_field);
    // A null example equals none, whereas a null required is refused in the table above.
    EXPECT_FALSE(inputs[3].example);
}

}  // namespace
}  // namespace zevadev::connectors
