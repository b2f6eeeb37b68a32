/*
 * Pins the JSON form of enrichment configurations and input bindings: what is accepted, the
 * canonical text written back and the wording of refusals. read_as sends a text through one of
 * three sources, straight from text, as buffered content or as a value tree, whose error messages
 * can differ. Accepted configurations go through written, which also compares the text writer with
 * the tree writer, and are then read again to check equality. Later tests look at a configuration
 * inside a FieldType and at input bindings on their own.
 */
#include "zevadev/model/enrichment_config.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zevadev/model/field_type_json.hpp"
#include "zevadev/model/input_binding_json.hpp"

namespace zevadev::model {
namespace {

namespace json = platform::json;

// Holds the members without the outer braces, so that config can append more before it closes the
// object. They stand in canonical order, which lets config() also serve as expected output.
const std::string kBase =
    R"("provider_id":"p","method_id":"m","input_map":{},"output_path":"o","scope":{"kind":"first_n","n":10,"cap":100})";

// The caller passes bare members without braces or a leading comma, since both are added here. An
// empty extra adds no comma, which would otherwise make the object invalid JSON.
std::string config(std::string_view extra = {}) {
    std::string out = "{" + kBase;
    if (!extra.empty()) out += "," + std::string(extra);
    return out + "}";
}

std::expected<EnrichmentConfig, std::string> read_as(json::Source source, std::string_view text) {
    // Starts as an error, so that a path that failed to assign r could not pass for a default
    // configuration.
    std::expected<EnrichmentConfig, json::Error> r = std::unexpected(json::Error{});
    if (source == json::Source::Text) {
        r = EnrichmentConfig::deserialize(text);
    } else {
        auto v = json::parse(text);
        if (!v) return std::unexpected("unparsable: " + v.error().text());
        // The same parsed value serves both remaining sources; the source handed to the Reader
        // decides which error wording and leniencies apply.
        r = EnrichmentConfig::read(json::Reader(*v, source));
    }
    if (!r) return std::unexpected(r.error().message);
    return std::move(*r);
}

// The order must match the expected array in RefusedConfigurations, which is indexed in step with
// this one.
constexpr json::Source kAllSources[] = {json::Source::Text, json::Source::Content,
                                        json::Source::Tree};

std::string written(const EnrichmentConfig& c) {
    std::string text;
    c.serialize(text);
    EXPECT_EQ(json::to_compact(c.to_json_value()), text);
    return text;
}

TEST(EnrichmentConfigTest, ReadsAndWritesTheCanonicalObject) {
    struct Row {
        std::string input;
        std::string output;
    };
    // Null options vanish, while an empty credential_id is kept. Prices are normalised, 2.50 to
    // 2.5, but unknown members keep their number spelling: 1.50 stays, and 1e400 survives although
    // a double cannot hold it. Unknown members follow the known ones in byte order and a repeated
    // one keeps its last value, so b:1, A:2, b:3 is written as A:2, b:3. Unknown members inside
    // scope or run_condition are dropped. The last row takes n at 0 and cap at 4294967295, the
    // largest u32.
    const std::vector<Row> rows = {
        {config(), config()},
        {R"({"scope":{"cap":100,"n":10,"kind":"first_n"},"output_path":"o","input_map":{},"method_id":"m","provider_id":"p"})",
         config()},
        {config(
             R"("credential_id":null,"credential_source":null,"custom_http":null,"run_condition":null,"max_credits_per_row":null)"),
         config()},
        {R"({"provider_id":"p","method_id":"m","input_map":{},"output_path":"o","scope":["first_n",10,100]})",
         config()},
        {R"({"provider_id":"p","method_id":"m","input_map":{},"output_path":"o","scope":{"kind":"first_n","n":10,"cap":100,"note":"x"}})",
         config()},
        {config(R"("credential_source":{"byok":null},"credential_id":"")"),
         config(R"("credential_id":"","credential_source":"byok")")},
        {config(R"("max_credits_per_row":2.50)"), config(R"("max_credits_per_row":2.5)")},
        {config(R"("max_credits_per_row":0.05)"), config(R"("max_credits_per_row":0.05)")},
        {config(R"("max_credits_per_row":255)"), config(R"("max_credits_per_row":255)")},
        {config(R"("run_condition":{"expression":"{Score} > 5","field_map":{},"other":[1]})"),
         config(R"("run_condition":{"expression":"{Score} > 5"})")},
        {config(R"("run_condition":["x",{"b":2,"a":1},{"in":"f"}])"),
         config(
             R"("run_condition":{"expression":"x","field_map":{"a":1,"b":2},"frozen_input_map":{"in":"f"}})")},
        {config(R"("zeta":1.50,"alpha":{"y":1,"x":2},"web_research":{"prompt":"{a}","n":1e400})"),
         config(R"("alpha":{"y":1,"x":2},"web_research":{"prompt":"{a}","n":1e400},"zeta":1.50)")},
        {config(R"("b":1,"A":2,"b":3)"), config(R"("A":2,"b":3)")},
        {R"({"max_credits_per_row":1,"b":true,"provider_id":"p","method_id":"m","input_map":{"z":{"template":"{a}"},"B":"f","a":{"field_id":"f","json_path":"/x"},"ab":{"value":-0}},"output_path":"o","scope":{"kind":"first_n","n":0,"cap":4294967295}})",
         R"({"provider_id":"p","method_id":"m","input_map":{"B":"f","a":{"field_id":"f","json_path":"/x"},"ab":{"value":0},"z":{"template":"{a}"}},"output_path":"o","scope":{"kind":"first_n","n":0,"cap":4294967295},"max_credits_per_row":1,"b":true})"},
    };
    for (const Row& row : rows) {
        for (const json::Source source : kAllSources) {
            auto c = read_as(source, row.input);
            ASSERT_TRUE(c.has_value()) << row.input << ": " << c.error();
            EXPECT_EQ(written(*c), row.output) << row.input;
            // Reading the canonical text again must give an equal configuration, so a member lost
            // in writing would show up here.
            auto again = EnrichmentConfig::deserialize(row.output);
            ASSERT_TRUE(again.has_value());
            EXPECT_EQ(*again, *c);
        }
    }
}

TEST(EnrichmentConfigTest, RefusedConfigurations) {
    struct Row {
        std::string input;
        std::string message;
        std::string content;  // "" = same
        std::string tree;     // "" = same as content
    };
    const std::string scope_head =
        R"("provider_id":"p","method_id":"m","input_map":{},"output_path":"o","scope":)";
    // scope_head ends right after the colon of the scope key, so arrays and bare numbers can be
    // put there as well as objects.
    auto with_scope = [&](std::string_view scope) {
        return "{" + scope_head + std::string(scope) + "}";
    };
    // Members are checked as they are met, so provider_id null gives a type error though the other
    // members are absent. For a scope given as an array, the kind is taken off first and the rest
    // counted: first_n,1,2,3 is reported as length 3. 4294967296 is one past u32 and is refused as
    // a value, not as a type. Credit prices are refused at 0, at 256, below zero, with three
    // decimals as in 1.555 and in exponent form as in 1e2, though 255 and 0.05 are accepted above.
    const std::vector<Row> rows = {
        {"[]", "invalid type: sequence, expected struct EnrichmentConfig", "", ""},
        {R"({"provider_id":"p","input_map":{},"output_path":"o"})", "missing field `method_id`", "",
         ""},
        {R"({"provider_id":"p","method_id":"m","input_map":{},"output_path":"o"})",
         "missing field `scope`", "", ""},
        {R"({"provider_id":"p","provider_id":"q"})", "duplicate field `provider_id`", "", ""},
        {R"({"provider_id":null})", "invalid type: unit value, expected a string", "", ""},
        {R"({"provider_id":1})", "invalid type: integer `1`, expected a string", "",
         "invalid type: number, expected a string"},
        {with_scope(R"({"kind":"first_n","n":10})"), "missing field `cap`", "", ""},
        {with_scope(R"({"n":1,"cap":2})"), "missing field `kind`", "", ""},
        {with_scope(R"({"kind":"all","n":1,"cap":2})"), "unknown variant `all`, expected `first_n`",
         "", ""},
        {with_scope(R"({"kind":"first_n","kind":"first_n","n":1,"cap":2})"),
         "duplicate field `kind`", "", ""},
        {with_scope(R"({"kind":"first_n","n":4294967296,"cap":2})"),
         "invalid value: integer `4294967296`, expected u32", "", ""},
        {with_scope(R"({"kind":"first_n","n":-1,"cap":2})"),
         "invalid value: integer `-1`, expected u32", "", ""},
        {with_scope(R"({"kind":0,"n":1,"cap":2})"),
         "invalid type: integer `0`, expected variant identifier", "-",
         "invalid type: number, expected variant identifier"},
        {with_scope(R"({"kind":1,"n":1,"cap":2})"),
         "invalid type: integer `1`, expected variant identifier",
         "invalid value: integer `1`, expected variant index 0 <= i < 1",
         "invalid type: number, expected variant identifier"},
        {with_scope(R"([])"), "missing field `kind`", "", ""},
        {with_scope(R"(["first_n",1])"),
         "invalid length 1, expected struct variant EnrichmentScope::FirstN with 2 elements", "",
         ""},
        {with_scope(R"(["first_n",1,2,3])"),
         "invalid length 3, expected struct variant EnrichmentScope::FirstN with 2 elements",
         "invalid length 3, expected 2 elements in sequence",
         "invalid length 3, expected fewer elements in array"},
        {with_scope(R"("first_n")"),
         "invalid type: string \"first_n\", expected internally tagged enum EnrichmentScope", "",
         ""},
        {with_scope(R"(5)"),
         "invalid type: integer `5`, expected internally tagged enum EnrichmentScope", "",
         "invalid type: number, expected internally tagged enum EnrichmentScope"},
        {with_scope(R"(1.5)"), "missing field `kind`", "", ""},
        {config(R"("credential_source":"BYOK")"),
         "unknown variant `BYOK`, expected `managed` or `byok`", "", ""},
        {config(R"("credential_source":1)"), "expected value",
         "invalid type: integer `1`, expected string or map",
         "invalid type: number, expected string or map"},
        {config(R"("credential_source":{})"), "expected value",
         "invalid value: map, expected map with a single key", ""},
        {config(R"("max_credits_per_row":"2.5")"),
         "invalid type: string \"2.5\", expected a JSON number", "", ""},
        {config(R"("max_credits_per_row":1e2)"), "credit price", "", ""},
        {config(R"("max_credits_per_row":0)"), "credit price", "", ""},
        {config(R"("max_credits_per_row":0.00)"), "credit price", "", ""},
        {config(R"("max_credits_per_row":256)"), "credit price", "", ""},
        {config(R"("max_credits_per_row":1.555)"), "credit price", "", ""},
        {config(R"("max_credits_per_row":-1)"), "credit price", "", ""},
        {config(R"("run_condition":{"field_map":{"a":1}})"), "missing field `expression`", "", ""},
        {config(R"("run_condition":{"expression":"x","field_map":{"a":-1}})"),
         "invalid value: integer `-1`, expected usize", "", ""},
        {config(R"("run_condition":{"expression":"x","field_map":{"a":1.5}})"),
         "invalid type: floating point `1.5`, expected usize", "", ""},
        {config(R"("run_condition":{"expression":"x","field_map":null})"),
         "invalid type: unit value, expected a map", "", ""},
        {config(R"("run_condition":[])"),
         "invalid length 0, expected struct RecordPredicate with 3 elements", "", ""},
        {config(R"("run_condition":"x")"),
         "invalid type: string \"x\", expected struct RecordPredicate", "", ""},
        {R"({"input_map":[]})", "invalid type: sequence, expected a map", "", ""},
        {R"({"input_map":7})", "invalid type: integer `7`, expected a map", "",
         "invalid type: number, expected a map"},
        {R"({"input_map":{"a":{"field_id":"f"}}})",
         "data did not match any variant of untagged enum InputBinding", "", ""},
    };
    for (const Row& row : rows) {
        // The fallback is chained: an empty content means the text message, and an empty tree
        // means whatever content resolved to. For credential_source {} the tree therefore expects
        // the content wording, not the text one.
        const std::string content = row.content.empty() ? row.message : row.content;
        const std::string tree = row.tree.empty() ? content : row.tree;
        const std::string expected[] = {row.message, content, tree};
        for (std::size_t i = 0; i < 3; ++i) {
            // A dash marks a source that accepts the input, as content does for kind 0, so no
            // refusal can be expected from it.
            if (expected[i] == "-") continue;
            auto r = read_as(kAllSources[i], row.input);
            ASSERT_FALSE(r.has_value()) << row.input << " source " << i;
            // The message may go on after these words, so just the start is compared; rfind from
            // position 0 gives 0 exactly when the message begins with them.
            if (expected[i] == "expected value")
                EXPECT_EQ(r.error().rfind(expected[i], 0), 0u) << row.input << ": " << r.error();
            else
                EXPECT_EQ(r.error(), expected[i]) << row.input << " source " << i;
        }
    }
    // Buffered content takes the integer 0 as the scope's only kind.
    EXPECT_TRUE(
        read_as(json::Source::Content, with_scope(R"({"kind":0,"n":1,"cap":2})")).has_value());
}

TEST(EnrichmentConfigTest, FieldTypeCarriesTheConfiguration) {
    // custom_http leaves out maxRetries here, so that its default can be seen in the output below.
    const std::string text =
        "{\"Enrichment\":" +
        config(
            R"("custom_http":{"methodId":"m1","label":"L","httpMethod":"POST","endpoint":"https://x.test/a","bindings":[],"timeoutMs":1000,"rateLimit":{"maxRequests":1,"perMs":1000}})") +
        "}";
    auto type = FieldType::deserialize(text);
    ASSERT_TRUE(type.has_value()) << type.error().text();
    ASSERT_NE(type->if_enrichment(), nullptr);
    // The copy must own its configuration: if both pointed at one object, changing one field type
    // would change the other.
    FieldType copy = *type;
    EXPECT_NE(copy.if_enrichment(), type->if_enrichment());  // deep copy
    EXPECT_TRUE(field_type_eq(copy, *type));
    const std::string out = type->to_json_text();
    // The absent maxRetries is written out as 0, placed before rateLimit, unlike the null options
    // of the configuration, which are left out.
    EXPECT_NE(out.find(R"("maxRetries":0,"rateLimit")"), std::string::npos) << out;
    auto back = FieldType::deserialize(out);
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(field_type_eq(*back, *type));
    EnrichmentConfig changed = type->enrichment_config();
    // Changes a deeply nested number from 1000 to 2000, so equality has to go down through
    // custom_http and rate_limit to notice it.
    changed.custom_http->rate_limit.per_ms = 2000;
    EXPECT_FALSE(field_type_eq(FieldType::enrichment(changed), *type));
}

TEST(InputBindingJsonTest, ShapesDecideTheVariant) {
    struct Row {
        std::string input;
        std::optional<InputBinding::Kind> kind;  // nothing: refused
        std::string written;
    };
    // A string is a field id, even an empty one. An object must have exactly the members of one
    // shape: field_id alone, a third member x, a repeated field_id, or value together with
    // template are refused. A value may be null and keeps number spelling such as 1.50 or a
    // 24-digit integer, but the integer -0 is written as 0, while -0.0 stays.
    const std::vector<Row> rows = {
        {R"("")", InputBinding::Kind::FieldId, R"("")"},
        {R"("f")", InputBinding::Kind::FieldId, R"("f")"},
        {R"({"json_path":"/a","field_id":"f"})", InputBinding::Kind::JsonPath,
         R"({"field_id":"f","json_path":"/a"})"},
        {R"({"value":null})", InputBinding::Kind::Value, R"({"value":null})"},
        {R"({"value":{"b":[1.50,123456789012345678901234,1E5]}})", InputBinding::Kind::Value,
         R"({"value":{"b":[1.50,123456789012345678901234,1E5]}})"},
        {R"({"value":-0})", InputBinding::Kind::Value, R"({"value":0})"},
        {R"({"value":-0.0})", InputBinding::Kind::Value, R"({"value":-0.0})"},
        {R"({"template":"{a}"})", InputBinding::Kind::Template, R"({"template":"{a}"})"},
        {R"({"field_id":"f"})", std::nullopt, ""},
        {R"({"field_id":"f","json_path":"/a","x":1})", std::nullopt, ""},
        {R"({"field_id":"f","field_id":"g"})", std::nullopt, ""},
        {R"({"field_id":"f","json_path":1})", std::nullopt, ""},
        {R"({"value":1,"template":"x"})", std::nullopt, ""},
        {R"({"template":1})", std::nullopt, ""},
        {R"({})", std::nullopt, ""},
        {R"([])", std::nullopt, ""},
        {R"(null)", std::nullopt, ""},
        {R"(3)", std::nullopt, ""},
    };
    for (const Row& row : rows) {
        auto v = json::parse(row.input);
        ASSERT_TRUE(v.has_value()) << row.input;
        auto b = read_input_binding(json::Reader(*v, json::Source::Content));
        if (!row.kind) {
            ASSERT_FALSE(b.has_value()) << row.input;
            // The message is the same whatever went wrong inside the object, so a wrong type in
            // json_path cannot be told from an extra member by its text.
            EXPECT_EQ(b.error().message,
                      "data did not match any variant of untagged enum InputBinding");
            continue;
        }
        ASSERT_TRUE(b.has_value()) << row.input;
        EXPECT_EQ(b->kind(), *row.kind);
        EXPECT_EQ(json::to_compact(input_binding_to_json_value(*b)), row.written);
    }
}

TEST(InputBindingJsonTest, MapsKeepByteOrderAndTheLaterBinding) {
    // The two b members collide and the later 5 replaces 1. Byte order puts A (0x41) before a
    // (0x61), and a before the longer ab.
    auto v = json::parse(R"({"b":"1","ab":"2","A":"3","a":"4","b":"5"})");
    ASSERT_TRUE(v.has_value());
    auto map = read_input_map_value(*v);
    ASSERT_TRUE(map.has_value());
    std::string out = "{";
    // Appends the key and its object to out without the outer braces, so the test supplies them.
    write_input_map(out, "input_map", *map, true);
    out += "}";
    EXPECT_EQ(out, R"({"input_map":{"A":"3","a":"4","ab":"2","b":"5"}})");
    auto bad = read_input_map_value(json::Value::string("x"));
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message, "invalid type: string \"x\", expected a map");
}

}  // namespace
}  // namespace zevadev::model
