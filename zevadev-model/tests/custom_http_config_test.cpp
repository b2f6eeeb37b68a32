/*
 * Checks that a custom HTTP method configuration is read from JSON with the same outcome through
 * three sources, and written back in one canonical form. Rows are JSON texts, many of them built
 * by splicing a fragment into a valid configuration. A shared helper reads each text through a
 * chosen source and reduces the outcome to a configuration or a plain error message. One test
 * compares the written bytes of accepted input; the other compares the exact wording of refusals,
 * which in some rows differs between sources.
 */
#include "zevadev/model/custom_http_config.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zevadev::model {
namespace {

namespace json = platform::json;

// The two halves hold members without outer braces, so that method() can put the bindings between
// them and append more members at the end. Neither half names credentialId or maxRetries, so rows
// that add nothing also cover leaving those two out.
const std::string kHead =
    R"("methodId":"m1","label":"Lookup","httpMethod":"GET","endpoint":"https://api.test/x")";
const std::string kTail = R"("timeoutMs":5000,"rateLimit":{"maxRequests":10,"perMs":1000})";

// Both arguments are raw JSON, pasted in without escaping or checks. A non-empty extra must be
// complete members without a leading comma. Because extra is added to members already present,
// passing "bindings":[] again is how a row produces a duplicate field.
std::string method(std::string_view bindings = "[]", std::string_view extra = {}) {
    std::string out = "{" + kHead + ",\"bindings\":" + std::string(bindings) + "," + kTail;
    if (!extra.empty()) out += "," + std::string(extra);
    return out + "}";
}

// Text hands the string straight to deserialize; the other two sources parse it into a value first
// and read that through a Reader. Only the message of an error is kept, so rows can compare plain
// strings.
std::expected<CustomHttpMethodConfig, std::string> read_as(json::Source source,
                                                           std::string_view text) {
    // Holds a placeholder error until one of the branches below assigns the real result.
    std::expected<CustomHttpMethodConfig, json::Error> r = std::unexpected(json::Error{});
    if (source == json::Source::Text) {
        r = CustomHttpMethodConfig::deserialize(text);
    } else {
        auto v = json::parse(text);
        if (!v) return std::unexpected("unparsable");
        // The parsed value ends with this branch while the result lives on, so the configuration
        // must not borrow from it.
        r = CustomHttpMethodConfig::read(json::Reader(*v, source));
    }
    if (!r) return std::unexpected(r.error().message);
    return std::move(*r);
}

// The order matters: RefusedConfigurations pairs index i here with its expected text, content and
// tree messages.
constexpr json::Source kAllSources[] = {json::Source::Text, json::Source::Content,
                                        json::Source::Tree};

// Input may vary in form, but what is written must not: each row goes through all three sources
// and has to give identical bytes.
TEST(CustomHttpConfigTest, RoundTrips) {
    struct Row {
        std::string input;
        std::string written;
    };
    // The canonical form leaves out an absent credentialId but writes maxRetries as 0 even when
    // the input did not mention it.
    const std::string canonical_empty =
        R"({"methodId":"m1","label":"Lookup","httpMethod":"GET","endpoint":"https://api.test/x","bindings":[],"timeoutMs":5000,"maxRetries":0,"rateLimit":{"maxRequests":10,"perMs":1000}})";
    // Rows cover a null credential, shuffled members, structs given as positional arrays, and an
    // enum given as {"GET":null}. Literals must keep their spelling: 1.50 stays 1.50, and the
    // 24-digit integer is not rounded through a double. maxRetries of 4294967295 is the largest
    // u32 and must still be accepted.
    const std::vector<Row> rows = {
        {method(), canonical_empty},
        {method("[]", R"("credentialId":null)"), canonical_empty},
        {R"({"rateLimit":[10,1000],"timeoutMs":5000,"bindings":[],"endpoint":"https://api.test/x","httpMethod":{"GET":null},"label":"Lookup","methodId":"m1"})",
         canonical_empty},
        {R"(["m1","Lookup","cred_1","PATCH","e",[],1,2,[3,4]])",
         R"({"methodId":"m1","label":"Lookup","credentialId":"cred_1","httpMethod":"PATCH","endpoint":"e","bindings":[],"timeoutMs":1,"maxRetries":2,"rateLimit":{"maxRequests":3,"perMs":4}})"},
        {method(
             R"([{"source":{"field_id":"f","kind":"column"},"required":true,"key":"q","location":"query"},["header","X-K",["literal",1.50],false],{"location":"body","key":"q","source":{"kind":"json","field_id":"f","json_path":"/a"},"required":false}])"),
         R"({"methodId":"m1","label":"Lookup","httpMethod":"GET","endpoint":"https://api.test/x","bindings":[{"location":"query","key":"q","source":{"kind":"column","field_id":"f"},"required":true},{"location":"header","key":"X-K","source":{"kind":"literal","value":1.50},"required":false},{"location":"body","key":"q","source":{"kind":"json","field_id":"f","json_path":"/a"},"required":false}],"timeoutMs":5000,"maxRetries":0,"rateLimit":{"maxRequests":10,"perMs":1000}})"},
        {method(
             R"([{"location":"query","key":"k","source":{"kind":"literal","value":{"z":null,"a":123456789012345678901234}},"required":true}])",
             R"("maxRetries":4294967295)"),
         R"({"methodId":"m1","label":"Lookup","httpMethod":"GET","endpoint":"https://api.test/x","bindings":[{"location":"query","key":"k","source":{"kind":"literal","value":{"z":null,"a":123456789012345678901234}},"required":true}],"timeoutMs":5000,"maxRetries":4294967295,"rateLimit":{"maxRequests":10,"perMs":1000}})"},
    };
    for (const Row& row : rows) {
        for (const json::Source source : kAllSources) {
            auto c = read_as(source, row.input);
            // The streamed message is evaluated only when the assertion fails, so error() is not
            // called on a result that holds a value.
            ASSERT_TRUE(c.has_value()) << row.input << ": " << c.error();
            std::string out;
            c->serialize(out);
            EXPECT_EQ(out, row.written);
            // There are two ways out, direct serialization and conversion to a JSON value. Both
            // must agree, so a field added to one has to be added to the other.
            EXPECT_EQ(json::to_compact(c->to_json_value()), row.written);
        }
    }
}

TEST(CustomHttpConfigTest, RefusedConfigurations) {
    struct Row {
        std::string input;
        std::string text;
        std::string content;  // "" = same as text, "-" = not checked
        std::string tree;     // "" = same as content
    };
    // The unknown-field message lists the names in the order in which they are written, including
    // the optional ones.
    const std::string nine =
        "one of `methodId`, `label`, `credentialId`, `httpMethod`, `endpoint`, `bindings`, "
        "`timeoutMs`, "
        "`maxRetries`, `rateLimit`";
    // Wraps one binding in an array, so the rest of the configuration is valid and the message can
    // only come from that binding.
    auto with_binding = [](std::string_view b) { return method("[" + std::string(b) + "]"); };
    // Puts the source last in an otherwise complete binding. The row with json_path ahead of kind
    // shows that a member seen before kind is still judged by the variant that kind selects.
    auto with_source = [&](std::string_view s) {
        return with_binding(R"({"location":"query","key":"k","required":true,"source":)" +
                            std::string(s) + "}");
    };
    // Many inputs are deliberately incomplete: a bad value is reported before missing members are,
    // so {"timeoutMs":-1} complains about the integer and not about methodId. The repeated
    // rateLimit holds an out-of-range number yet reports the duplicate, so the name is checked
    // before the second value is read. For a source given as an array the kind is not counted:
    // ["json","f"] has length 1.
    const std::vector<Row> rows = {
        {"\"x\"", "invalid type: string \"x\", expected struct CustomHttpMethodConfig", "", ""},
        {R"({"methodId":"m"})", "missing field `label`", "", ""},
        {R"({"methodId":"m","label":"l","httpMethod":"GET","endpoint":"e","bindings":[],"rateLimit":[1,2]})",
         "missing field `timeoutMs`", "", ""},
        {R"({"methodId":"m","label":"l","httpMethod":"GET","endpoint":"e","bindings":[],"timeoutMs":1})",
         "missing field `rateLimit`", "", ""},
        {method("[]", R"("headers":{})"), "unknown field `headers`, expected " + nine, "", ""},
        {method("[]", R"("bindings":[])"), "duplicate field `bindings`", "", ""},
        {R"(["m","l",null,"GET","e",[],1,0])",
         "invalid length 8, expected struct CustomHttpMethodConfig with 9 elements", "", ""},
        {R"({"methodId":"m","label":"l","httpMethod":"get"})",
         "unknown variant `get`, expected one of `GET`, `POST`, `PUT`, `PATCH`, `DELETE`", "", ""},
        {method("{}"), "invalid type: map, expected a sequence", "", ""},
        {method("[]", R"("rateLimit":{"maxRequests":4294967296,"perMs":1})"),
         "duplicate field `rateLimit`", "", ""},
        {R"({"rateLimit":{"maxRequests":4294967296,"perMs":1}})",
         "invalid value: integer `4294967296`, expected u32", "", "invalid number"},
        {R"({"rateLimit":{"maxRequests":1}})", "missing field `perMs`", "", ""},
        {R"({"rateLimit":{"maxRequests":1,"perMs":1,"burst":2}})",
         "unknown field `burst`, expected `maxRequests` or `perMs`", "", ""},
        {R"({"timeoutMs":-1})", "invalid value: integer `-1`, expected u64", "", "invalid number"},
        {R"({"timeoutMs":1.5})", "invalid type: floating point `1.5`, expected u64", "",
         "invalid number"},
        {R"({"timeoutMs":"1"})", "invalid type: string \"1\", expected u64", "", ""},
        {R"({"maxRetries":-0})", "-", "-", "invalid number"},
        {with_binding(R"(["query","k",{"kind":"column","field_id":"f"}])"),
         "invalid length 3, expected struct Binding with 4 elements", "", ""},
        {with_binding(
             R"({"location":"query","key":"k","source":{"kind":"column","field_id":"f"}})"),
         "missing field `required`", "", ""},
        {with_binding(R"({"location":"Query"})"),
         "unknown variant `Query`, expected one of `query`, `body`, `header`", "", ""},
        {with_binding(R"({"location":"query","where":1})"),
         "unknown field `where`, expected one of `location`, `key`, `source`, `required`", "", ""},
        {with_source(R"({"json_path":"/a","kind":"column","field_id":"f"})"),
         "unknown field `json_path`, expected `field_id`", "", ""},
        {with_source(R"({"kind":"json","field_id":"f"})"), "missing field `json_path`", "", ""},
        {with_source(R"({"field_id":"f"})"), "missing field `kind`", "", ""},
        {with_source(R"({"kind":"column","kind":"column","field_id":"f"})"),
         "duplicate field `kind`", "", ""},
        {with_source(R"({"kind":"cell","field_id":"f"})"),
         "unknown variant `cell`, expected one of `column`, `json`, `literal`", "", ""},
        {with_source(R"({"kind":7,"field_id":"f"})"),
         "invalid type: integer `7`, expected variant identifier",
         "invalid value: integer `7`, expected variant index 0 <= i < 3",
         "invalid type: number, expected variant identifier"},
        {with_source(R"([])"), "missing field `kind`", "", ""},
        {with_source(R"(["json","f"])"),
         "invalid length 1, expected struct variant BindingSource::Json with 2 elements", "", ""},
        {with_source(R"(["column","f","g"])"),
         "invalid length 2, expected struct variant BindingSource::Column with 1 element",
         "invalid length 2, expected 1 element in sequence",
         "invalid length 2, expected fewer elements in array"},
        {with_source(R"("column")"),
         "invalid type: string \"column\", expected internally tagged enum BindingSource", "", ""},
        {with_source(R"(null)"),
         "invalid type: unit value, expected internally tagged enum BindingSource", "", ""},
        {with_source(R"(2.5)"), "missing field `kind`", "", ""},
    };
    for (const Row& row : rows) {
        // Content is resolved before tree, because an empty tree column inherits the resolved
        // content message, not the raw column.
        const std::string content = row.content.empty() ? row.text : row.content;
        const std::string tree = row.tree.empty() ? content : row.tree;
        const std::string expected[] = {row.text, content, tree};
        for (std::size_t i = 0; i < 3; ++i) {
            // The marker skips one source only; the row with maxRetries of -0 is still checked for
            // Tree.
            if (expected[i] == "-") continue;
            auto r = read_as(kAllSources[i], row.input);
            ASSERT_FALSE(r.has_value()) << row.input << " source " << i;
            EXPECT_EQ(r.error(), expected[i]) << row.input << " source " << i;
        }
    }
    // Buffered content reads kind indices and minus zero as integers.
    EXPECT_TRUE(
        read_as(json::Source::Content, with_source(R"({"kind":1,"field_id":"f","json_path":"/a"})"))
            .has_value());
    // The table expects Tree to refuse -0, while Content has to accept it and store a plain zero.
    auto zero = read_as(json::Source::Content, method("[]", R"("maxRetries":-0)"));
    ASSERT_TRUE(zero.has_value()) << zero.error();
    EXPECT_EQ(zero->max_retries, 0u);
}

}  // namespace
}  // namespace zevadev::model
