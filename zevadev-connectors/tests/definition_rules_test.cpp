// The rules of the validation pass, one table per section: each case breaks one rule of the
// small fixture definition and names the fault that must come back.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "definition_fixture.hpp"
#include "zevadev/connectors/definition.hpp"

namespace zevadev::connectors {
namespace {

using testing::definition_with;

// One row of a rule table: a whole definition text and the single fault the parser must give back
// for it. An empty path turns the row round: the text must then be accepted, and the message is
// not looked at. Rows are built by position, so the member order here is the order used in each
// table.
struct FaultCase {
    std::string name;
    std::string text;
    // A slash-separated location such as /tombstones/0/method, with list positions counted from 0.
    // A single slash stands for the file as a whole, and is not the same as the empty path that
    // marks an accepted text.
    std::string path;
    // Compared as a whole and not as a fragment, so changing the wording of a parser message, even
    // its backquotes, means changing the rows that expect it.
    std::string message;
};

// Parses each row on its own and checks the one fault that comes back. Since a result carries a
// single path and message, a row whose text breaks two rules also fixes which rule is checked
// first. Several rows do this on purpose, so reordering checks in the parser can fail them even
// when every rule still holds.
void expect_faults(const std::vector<FaultCase>& cases) {
    for (const FaultCase& c : cases) {
        const auto result = parse_connector_definition(c.text);
        if (c.path.empty()) {
            // A text that should be accepted but is refused prints the fault that stopped it. The
            // check does not end the loop, so the following rows still run.
            EXPECT_TRUE(result) << c.name << ": "
                                << (result ? ""
                                           : result.error().path + " " + result.error().message);
            // An accepted text has no fault to compare, so the checks below must not be reached
            // for it.
            continue;
        }
        // The two checks below read the error, which is there only when parsing failed. A fatal
        // assertion returns from this helper, so one wrongly accepted text also leaves the later
        // rows of the same table unchecked until it is repaired.
        ASSERT_FALSE(result) << c.name;
        // Path and message are checked without stopping, so one run shows whether the location,
        // the wording or both differ.
        EXPECT_EQ(result.error().path, c.path) << c.name;
        EXPECT_EQ(result.error().message, c.message) << c.name;
    }
}

// Short form used by the tables. The argument must be a valid JSON object, because definition_with
// uses the parse result without testing it. A top-level key replaces the whole member, so a row
// that sets auth must write all of it, while the key method changes only the members it names in
// the first method. An empty object gives the fixture unchanged, in compact form.
std::string W(std::string_view changes) { return definition_with(changes); }

// Shared by the base_url rows. A missing base_url gives this same message, so absence is treated
// as a bad origin and not as a missing field. A port is allowed, but a lone trailing slash already
// counts as a path.
constexpr const char* origin = "an https:// origin with no path, query or credentials";

// Fixes the order of the early stages. Text that is not JSON, or not an object, is refused at the
// root. Reading the catalog comes before the version rule, so a name of 5 hides a version of 0,
// and the version rule comes before the origin rule, so a version of 0 hides an http base_url.
TEST(DefinitionPass, ParseShapeFormatVersionAndOrigin) {
    // The trailing text row computes its column. The fixture is one line of N characters, the
    // added space is column N + 1 and the x is column N + 2, which is why 2 is added to the size.
    // Format must be the integer 2: the string "2" and the number 2.0 are both refused with the
    // same message as a missing format.
    expect_faults({
        {"fixture passes", W("{}"), "", ""},
        {"not JSON", "{\"format\": 2,\n  oops}", "/", "key must be a string at line 2 column 3"},
        {"empty text", "", "/", "EOF while parsing a value at line 1 column 1"},
        {"trailing text", W("{}") + " x", "/",
         "trailing characters at line 1 column " + std::to_string(W("{}").size() + 2)},
        {"array", "[1]", "/", "a connector file is a JSON object"},
        {"string", "\"x\"", "/", "a connector file is a JSON object"},
        {"number", "2", "/", "a connector file is a JSON object"},
        {"format 1", W(R"({"format": 1})"), "/format",
         "a file that declares its catalog is format 2"},
        {"format as string", W(R"({"format": "2"})"), "/format",
         "a file that declares its catalog is format 2"},
        {"format 2.0", W(R"({"format": 2.0})"), "/format",
         "a file that declares its catalog is format 2"},
        {"format missing", W(R"({"format": "<drop>"})"), "/format",
         "a file that declares its catalog is format 2"},
        {"version 0", W(R"({"version": 0})"), "/version", "starts at 1"},
        {"version hides base_url", W(R"({"version": 0, "base_url": "http://x"})"), "/version",
         "starts at 1"},
        {"catalog hides version", W(R"({"version": 0, "name": 5})"), "/",
         "invalid type: integer `5`, expected a string"},
        {"host", W(R"({"base_url": "https://api.acme.test"})"), "", ""},
        {"host and port", W(R"({"base_url": "https://api.acme.test:8443"})"), "", ""},
        {"http", W(R"({"base_url": "http://api.acme.test"})"), "/base_url", origin},
        {"scheme alone", W(R"({"base_url": "https://"})"), "/base_url", origin},
        {"upper-case scheme", W(R"({"base_url": "HTTPS://api.acme.test"})"), "/base_url", origin},
        {"lone slash", W(R"({"base_url": "https://api.acme.test/"})"), "/base_url", origin},
        {"path", W(R"({"base_url": "https://api.acme.test/v1"})"), "/base_url", origin},
        {"query", W(R"({"base_url": "https://api.acme.test?x=1"})"), "/base_url", origin},
        {"fragment", W(R"({"base_url": "https://api.acme.test#x"})"), "/base_url", origin},
        {"user info", W(R"({"base_url": "https://me@api.acme.test"})"), "/base_url", origin},
        {"space", W(R"({"base_url": "https://api acme.test"})"), "/base_url", origin},
        {"no-break space", W("{\"base_url\": \"https://api\u00a0acme.test\"}"), "/base_url",
         origin},
        {"missing", W(R"({"base_url": "<drop>"})"), "/base_url", origin},
        {"instance URL vendor with base_url",
         W(R"({"credential": "instance_url_token", "connection": [
              {"name": "instance_url", "label": "Instance URL", "kind": {"url": []}, "required": true, "help": "h"},
              {"name": "api_token", "label": "API token", "kind": "secret", "required": true, "help": "h"}]})"),
         "/base_url", "an instance URL vendor reads its origin from the connection"},
    });
}

// Covers the members read straight from the top of the file, then the tombstones. Null is not
// treated alike everywhere: a null note is accepted, a null draft is a type fault at the root, and
// a null auth counts as present and is reported at /auth.
TEST(DefinitionPass, TopLevelAndTombstones) {
    // Keys such as name, category and timeout_ms are accepted by the parser yet absent from this
    // list, because catalog keys are taken out of the object before the remaining keys are
    // checked. A new top-level key outside the catalog has to be added here in the position the
    // parser gives it.
    const std::string top_keys =
        "one of `$schema`, `format`, `provider`, `version`, `tier`, `base_url`, `auth`, `resend`, "
        "`note`, "
        "`draft`, `outputs`, `miss`, `errors`, `pages`, `methods`, `tombstones`, `headers`, `test`";
    // Raises the version to 2 so that removed_in has a range to test: 1 and 2 are accepted, 0 and
    // 3 are refused. The argument is spliced inside the array, so it may hold several entries
    // separated by commas.
    auto tomb = [](std::string_view t) {
        return W(std::string(R"({"version": 2, "tombstones": [)") + std::string(t) + "]}");
    };
    // Version must fit an unsigned 32-bit integer, and 4294967296 is the first value past its end.
    // Numbers outside the range are an invalid value, while 1.5 is an invalid type. A tombstone
    // may also be written as an array, but then all four elements are needed: an unused
    // replacement is left out of the object form and written as null in the array form.
    expect_faults({
        {"foreign key", W(R"({"foo": 1})"), "/",
         "unknown field `foo`, " + std::string("expected ") + top_keys},
        {"first missing of tier and resend", W(R"({"tier": "<drop>", "resend": "<drop>"})"), "/",
         "missing field `tier`"},
        {"null auth is present", W(R"({"auth": null})"), "/auth",
         "invalid type: unit value, expected enum AuthFile"},
        {"null note", W(R"({"note": null})"), "", ""},
        {"null draft", W(R"({"draft": null})"), "/",
         "invalid type: unit value, expected a sequence"},
        {"capital tier", W(R"({"tier": "Official"})"), "/",
         "unknown variant `Official`, expected one of `community`, `vendor_verified`, `official`"},
        {"resend", W(R"({"resend": "always"})"), "/",
         "unknown variant `always`, expected `never` or `until_received`"},
        {"negative version", W(R"({"version": -1})"), "/",
         "invalid value: integer `-1`, expected u32"},
        {"version too big", W(R"({"version": 4294967296})"), "/",
         "invalid value: integer `4294967296`, expected u32"},
        {"version fraction", W(R"({"version": 1.5})"), "/",
         "invalid type: floating point `1.5`, expected u32"},
        {"provider digit", W(R"({"provider": "1acme"})"), "/provider",
         "lowercase letters, digits and `_`, starting with a letter"},
        {"provider upper", W(R"({"provider": "Acme"})"), "/provider",
         "lowercase letters, digits and `_`, starting with a letter"},
        {"provider dash", W(R"({"provider": "ac-me"})"), "/provider",
         "lowercase letters, digits and `_`, starting with a letter"},
        {"provider space", W(R"({"provider": "ac me"})"), "/provider",
         "lowercase letters, digits and `_`, starting with a letter"},
        {"provider empty", W(R"({"provider": ""})"), "/provider",
         "lowercase letters, digits and `_`, starting with a letter"},
        {"provider long snake",
         W(R"({"provider": "a_very_long_provider_name_2_with_digits_and_more_of_it"})"), "", ""},
        {"tombstone ok", tomb(R"({"method": "lookup", "removed_in": 2, "reason": "gone"})"), "",
         ""},
        {"tombstone star", tomb(R"({"method": "*", "removed_in": 1, "reason": "all"})"), "", ""},
        {"tombstone unknown method", tomb(R"({"method": "other", "removed_in": 1, "reason": "r"})"),
         "/tombstones/0/method",
         "`other`: a removed method stays in the catalog, so what names it still reads"},
        {"removed_in 0", tomb(R"({"method": "lookup", "removed_in": 0, "reason": "r"})"),
         "/tombstones/0/removed_in", "a version from 1 to this file's version (2)"},
        {"removed_in above version",
         tomb(R"({"method": "lookup", "removed_in": 3, "reason": "r"})"),
         "/tombstones/0/removed_in", "a version from 1 to this file's version (2)"},
        {"blank reason", tomb(R"({"method": "lookup", "removed_in": 1, "reason": "   "})"),
         "/tombstones/0/reason", "say why it was removed"},
        {"replacement is itself",
         tomb(R"({"method": "lookup", "removed_in": 1, "reason": "r", "replacement": "lookup"})"),
         "/tombstones/0/replacement", "`lookup` is not another method of this catalog"},
        {"replacement unknown",
         tomb(R"({"method": "lookup", "removed_in": 1, "reason": "r", "replacement": "x"})"),
         "/tombstones/0/replacement", "`x` is not another method of this catalog"},
        {"array of three", tomb(R"(["lookup", 1, "r"])"), "/tombstones/0",
         "invalid length 3, expected struct TombstoneFile with 4 elements"},
        {"array of four", tomb(R"(["lookup", 1, "r", null])"), "", ""},
        {"second element",
         tomb(R"({"method": "*", "removed_in": 1, "reason": "r"}, {"method": "*"})"),
         "/tombstones/1", "missing field `removed_in`"},
    });
}

// Shows that the order of faults depends on how keys are removed. Taking name out of format,
// provider, version, name, foo, bar leaves format, provider, version, bar, foo, so bar is
// reported. A removal that kept the order would report foo instead and fail this test.
TEST(DefinitionPass, TakingCatalogKeysMovesTheLastKeyIntoTheHole) {
    // `name` is taken out first, so `bar` (the last key) takes its place and is met before `foo`.
    const std::string text =
        R"({"format": 2, "provider": "acme", "version": 1, "name": "Acme", "foo": 1, "bar": 2})";
    // The text is written out in full because the position of its keys decides the outcome. It
    // also has no tier, resend or category, so the result shows that an unknown key is reported
    // ahead of a missing one.
    const auto result = parse_connector_definition(text);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().path, "/");
    // Only the start is compared, since the list of expected keys that follows is already checked
    // by the foreign key row of the top-level table.
    EXPECT_TRUE(result.error().message.starts_with("unknown field `bar`"))
        << result.error().message;
}

// The smallest connection that instance_url_token accepts: a required instance_url of kind url and
// a required api_token of kind secret. It is a bare member with its key and no braces around it,
// ready to be spliced into an object by instance().
const char* const token_connection = R"("connection": [
    {"name": "instance_url", "label": "Instance URL", "kind": {"url": []}, "required": true, "help": "h"},
    {"name": "api_token", "label": "API token", "kind": "secret", "required": true, "help": "h"}])";

// Builds a file for a credential that takes its origin from the connection. The fixture's base_url
// has to be dropped, because such a credential refuses one, and a complete connection would then
// fail at /base_url instead of being accepted.
std::string instance(std::string_view credential, std::string_view connection) {
    // The credential is quoted here, but the connection is inserted as it stands, so callers pass
    // the whole member, key included. Passing only the array would make the edits invalid JSON.
    return W(std::string(R"({"base_url": "<drop>", "credential": ")") + std::string(credential) +
             "\", " + std::string(connection) + "}");
}

// Covers the connection, limits and results of the catalog part. Connection names are compared by
// exact case: A and a are two different fields, so that row gets past the duplicate rule and fails
// on the missing instance_url instead. An absent credential is held to the same rule as api_key:
// an empty connection passes and a declared field does not.
TEST(DefinitionPass, CatalogSection) {
    // Timeouts are tested on both sides of each bound: 1 and 300000 pass, 0 and 300001 fail. A
    // wrong type is met while reading and so hides missing fields. Results are checked in byte
    // order of their keys, so entry a is reported although b is written first. A rate limit may be
    // empty or a two-element array, but a zero in either member is refused.
    expect_faults({
        {"api_key with empty connection", W(R"({"connection": []})"), "", ""},
        {"api_key with a field",
         W(R"({"credential": "api_key", "connection": [{"name": "a", "label": "A", "kind": "text", "help": "h"}]})"),
         "/connection", "only an instance URL credential declares a connection"},
        {"absent credential with a field",
         W(R"({"connection": [{"name": "a", "label": "A", "kind": "text", "help": "h"}]})"),
         "/connection", "only an instance URL credential declares a connection"},
        {"instance token", instance("instance_url_token", token_connection), "", ""},
        {"blank label",
         instance(
             "instance_url_token",
             R"("connection": [{"name": "instance_url", "label": "  ", "kind": {"url": []}, "help": "h"}])"),
         "/connection/0", "a field has a name and a label"},
        {"empty name",
         instance("instance_url_token",
                  R"("connection": [{"name": "", "label": "L", "kind": "text", "help": "h"}])"),
         "/connection/0", "a field has a name and a label"},
        {"twice",
         instance(
             "instance_url_token",
             R"("connection": [{"name": "a", "label": "A", "kind": "text", "help": "h"}, {"name": "a", "label": "B", "kind": "text", "help": "h"}])"),
         "/connection/1/name", "`a` is declared twice"},
        {"case differs",
         instance(
             "instance_url_token",
             R"("connection": [{"name": "A", "label": "A", "kind": "text", "help": "h"}, {"name": "a", "label": "B", "kind": "text", "help": "h"}])"),
         "/connection", "`instance_url_token` needs a required `instance_url` field of kind url"},
        {"instance_url of kind text", instance("instance_url_token", R"("connection": [
            {"name": "instance_url", "label": "U", "kind": "text", "required": true, "help": "h"},
            {"name": "api_token", "label": "T", "kind": "secret", "required": true, "help": "h"}])"),
         "/connection", "`instance_url_token` needs a required `instance_url` field of kind url"},
        {"instance_url not required", instance("instance_url_token", R"("connection": [
            {"name": "instance_url", "label": "U", "kind": {"url": []}, "help": "h"},
            {"name": "api_token", "label": "T", "kind": "secret", "required": true, "help": "h"}])"),
         "/connection", "`instance_url_token` needs a required `instance_url` field of kind url"},
        {"no api_token", instance("instance_url_token", R"("connection": [
            {"name": "instance_url", "label": "U", "kind": {"url": []}, "required": true, "help": "h"}])"),
         "/connection", "`instance_url_token` needs a required `api_token` field of kind secret"},
        {"no client_id", instance("instance_url_key_secret", R"("connection": [
            {"name": "instance_url", "label": "U", "kind": {"url": []}, "required": true, "help": "h"},
            {"name": "client_secret", "label": "S", "kind": "secret", "required": true, "help": "h"}])"),
         "/connection", "`instance_url_key_secret` needs a required `client_id` field"},
        {"bare url kind",
         instance(
             "instance_url_token",
             R"("connection": [{"name": "instance_url", "label": "U", "kind": "url", "required": true, "help": "h"}])"),
         "/", "invalid type: unit variant, expected newtype variant"},
        {"no help",
         instance(
             "instance_url_token",
             R"("connection": [{"name": "instance_url", "label": "U", "kind": {"url": []}, "required": true}])"),
         "/", "missing field `help`"},
        {"timeout 0", W(R"({"timeout_ms": 0})"), "/timeout_ms", "from 1 to 300000"},
        {"timeout 300001", W(R"({"timeout_ms": 300001})"), "/timeout_ms", "from 1 to 300000"},
        {"timeout 1", W(R"({"timeout_ms": 1})"), "", ""},
        {"timeout 300000", W(R"({"timeout_ms": 300000})"), "", ""},
        {"timeout null", W(R"({"timeout_ms": null})"), "", ""},
        {"timeout fraction", W(R"({"timeout_ms": 1.5})"), "/",
         "invalid type: floating point `1.5`, expected u64"},
        {"timeout negative", W(R"({"timeout_ms": -1})"), "/",
         "invalid value: integer `-1`, expected u64"},
        {"timeout string", W(R"({"timeout_ms": "10"})"), "/",
         "invalid type: string \"10\", expected u64"},
        {"timeout before rate limit", W(R"({"timeout_ms": 0, "rate_limit": {"window_ms": 0}})"),
         "/timeout_ms", "from 1 to 300000"},
        {"empty rate limit", W(R"({"rate_limit": {}})"), "", ""},
        {"both zero", W(R"({"rate_limit": {"requests_per_minute": 0, "window_ms": 0}})"),
         "/rate_limit/requests_per_minute", "from 1"},
        {"window zero", W(R"({"rate_limit": {"requests_per_minute": 600, "window_ms": 0}})"),
         "/rate_limit/window_ms", "from 1"},
        {"rate foreign key", W(R"({"rate_limit": {"per_second": 1}})"), "/",
         "unknown field `per_second`, expected `requests_per_minute` or `window_ms`"},
        {"rate array", W(R"({"rate_limit": [600, 60000]})"), "", ""},
        {"long_running null", W(R"({"long_running": null})"), "/",
         "invalid type: unit value, expected a boolean"},
        {"missing category and logo", W(R"({"category": "<drop>", "logo": "<drop>"})"), "/",
         "missing field `category`"},
        {"name wrong type beats missing",
         W(R"({"category": "<drop>", "logo": "<drop>", "name": 1})"), "/",
         "invalid type: integer `1`, expected a string"},
        {"connection fault before auth",
         W(R"({"connection": [{"name": "a", "label": "A", "kind": "text", "help": "h"}], "auth": 1})"),
         "/connection", "only an instance URL credential declares a connection"},
        {"results in byte order",
         W(R"({"results": {"b": {"capability": "record", "rules": [], "source": "s"}, "a": {"capability": "record", "rules": [], "source": "s"}}})"),
         "/results/a/rules", "at least one rule"},
    });
}

// Places one entry under the key r, so the faults of these rows start with /results/r. The body
// must be a complete JSON object, since only the text around it is added here.
std::string result(std::string_view body) {
    return W(std::string(R"({"results": {"r": )") + std::string(body) + "}}");
}
// A rule that passes every check. Rows that are about something else use it to satisfy the need
// for at least one rule, so the fault they get is their own.
constexpr const char* rule_ok =
    R"({"at": "/status", "test": {"equals": "ok"}, "class": "valid", "billable": true})";

// Two kinds of fault are told apart by their path. Something that cannot be read, such as a wrong
// type, a missing field or an unknown variant, is reported at /results/r. A value that reads but
// breaks a rule is reported at its exact member, such as /results/r/settled/0/status.
TEST(DefinitionPass, ResultsAndMiss) {
    auto with_rules = [](std::string_view extra) {
        // The extra text goes between rules and source, so it must begin with a comma or be empty.
        // An empty one gives the smallest valid entry, without fields or settled.
        return result(std::string(R"({"capability": "email_validation", "rules": [)") + rule_ok +
                      "]" + std::string(extra) + R"(, "source": "docs"})");
    };
    // A settled status runs from 300 to 599, so 299 and 600 break the range rule. 70000 does not
    // reach that rule: it does not fit an unsigned 16-bit integer, whose largest value is 65535,
    // and fails while reading. The first row breaks both the rules and the pointer check, and the
    // last one both result and path, to fix which is reported first.
    expect_faults({
        {"empty rules before pointer",
         result(
             R"({"capability": "record", "fields": [{"to": "a", "from": "email"}], "rules": [], "source": "s"})"),
         "/results/r/rules", "at least one rule"},
        {"no fields or settled", with_rules(""), "", ""},
        {"no source",
         result(std::string(R"({"capability": "record", "rules": [)") + rule_ok + "]}"),
         "/results/r", "missing field `source`"},
        {"no capability", result(std::string(R"({"rules": [)") + rule_ok + R"(], "source": "s"})"),
         "/results/r", "missing field `capability`"},
        {"pair pointer", with_rules(R"(, "fields": [{"to": "a", "from": "email"}])"),
         "/results/r/fields/0/from", "a JSON pointer starts with `/`"},
        {"empty at",
         result(
             R"({"capability": "record", "rules": [{"at": "", "test": "any", "class": "found", "billable": true}], "source": "s"})"),
         "/results/r/rules/0/at", "a JSON pointer starts with `/`"},
        {"slash at",
         result(
             R"({"capability": "record", "rules": [{"at": "/", "test": "any", "class": "found", "billable": true}], "source": "s"})"),
         "", ""},
        {"settled 300 and 599",
         with_rules(
             R"(, "settled": [{"status": 300, "class": "error"}, {"status": 599, "class": "error"}])"),
         "", ""},
        {"settled 299", with_rules(R"(, "settled": [{"status": 299, "class": "error"}])"),
         "/results/r/settled/0/status", "a 3xx, 4xx or 5xx status"},
        {"settled 600",
         with_rules(
             R"(, "settled": [{"status": 404, "class": "error"}, {"status": 600, "class": "error"}])"),
         "/results/r/settled/1/status", "a 3xx, 4xx or 5xx status"},
        {"settled -1", with_rules(R"(, "settled": [{"status": -1, "class": "error"}])"),
         "/results/r", "invalid value: integer `-1`, expected u16"},
        {"settled 4.5", with_rules(R"(, "settled": [{"status": 4.5, "class": "error"}])"),
         "/results/r", "invalid type: floating point `4.5`, expected u16"},
        {"settled 70000", with_rules(R"(, "settled": [{"status": 70000, "class": "error"}])"),
         "/results/r", "invalid value: integer `70000`, expected u16"},
        {"settled code",
         with_rules(
             R"(, "settled": [{"status": 404, "code": {"at": "code", "equals": "x"}, "class": "not_found"}])"),
         "/results/r/settled/0/code/at", "a JSON pointer starts with `/`"},
        {"equals 5",
         result(
             R"({"capability": "record", "rules": [{"at": "/a", "test": {"equals": 5}, "class": "found", "billable": true}], "source": "s"})"),
         "/results/r", "invalid type: integer `5`, expected a string"},
        {"test equal",
         result(
             R"({"capability": "record", "rules": [{"at": "/a", "test": "equal", "class": "found", "billable": true}], "source": "s"})"),
         "/results/r",
         "unknown variant `equal`, expected one of `equals`, `is`, `blank`, `present`, `filled`, "
         "`zero`, `any`"},
        {"blank null",
         result(
             R"({"capability": "record", "rules": [{"at": "/a", "test": {"blank": null}, "class": "found", "billable": true}], "source": "s"})"),
         "", ""},
        {"class with space",
         result(
             R"({"capability": "record", "rules": [{"at": "/a", "test": "any", "class": "not found", "billable": true}], "source": "s"})"),
         "/results/r",
         "unknown variant `not found`, expected one of `valid`, `catch_all`, `unknown`, "
         "`not_found`, `invalid`, `error`, `found`, `created`, `updated`, `removed`, `accepted`, "
         "`already_exists`, `rejected`"},
        {"no billable",
         result(
             R"({"capability": "record", "rules": [{"at": "/a", "test": "any", "class": "found"}], "source": "s"})"),
         "/results/r", "missing field `billable`"},
        {"miss without equals", W(R"({"miss": {"at": "/status"}})"), "/miss",
         "missing field `equals`"},
        {"miss pointer", W(R"({"miss": {"at": "status", "equals": "x"}})"), "/miss/at",
         "a JSON pointer starts with `/`"},
        {"miss extra key", W(R"({"miss": {"at": "/s", "equals": "x", "y": 1}})"), "/miss",
         "unknown field `y`, expected `at` or `equals`"},
        {"miss null", W(R"({"miss": null})"), "", ""},
        {"method result unknown before path", W(R"({"method": {"result": "nope", "path": "v1"}})"),
         "/methods/0/result", "`nope` is not a key of results"},
    });
}

// Error entries accept 400 to 599 only, which is narrower than the settled statuses of a result,
// where 3xx is also allowed. That is why a 302 is refused here. The status is checked before the
// body pointer.
TEST(DefinitionPass, ErrorRules) {
    auto errors = [](std::string_view e) {
        return W(std::string(R"({"errors": [)") + std::string(e) + "]}");
    };
    // The classes internal and boom fail at different stages. internal is a known word, so it
    // reads and is then refused by a rule at /errors/0/class. boom is not in the list of words, so
    // reading fails and the path stops at /errors/0. In the same way -404 fails while reading, but
    // 399 fails the range rule at /errors/0/status.
    expect_faults({
        {"absent", W("{}"), "", ""},
        {"400 and 599",
         errors(
             R"({"status": 400, "class": "invalid_input"}, {"status": 599, "class": "provider_error", "note": "any"})"),
         "", ""},
        {"399", errors(R"({"status": 399, "class": "invalid_input"})"), "/errors/0/status",
         "a 4xx or 5xx status"},
        {"600",
         errors(
             R"({"status": 400, "class": "invalid_input"}, {"status": 600, "class": "invalid_input"})"),
         "/errors/1/status", "a 4xx or 5xx status"},
        {"0", errors(R"({"status": 0, "class": "invalid_input"})"), "/errors/0/status",
         "a 4xx or 5xx status"},
        {"-404", errors(R"({"status": -404, "class": "invalid_input"})"), "/errors/0",
         "invalid value: integer `-404`, expected u16"},
        {"404.5", errors(R"({"status": 404.5, "class": "invalid_input"})"), "/errors/0",
         "invalid type: floating point `404.5`, expected u16"},
        {"302 stopped", errors(R"({"status": 302, "class": "stopped"})"), "/errors/0/status",
         "a 4xx or 5xx status"},
        {"internal", errors(R"({"status": 500, "class": "internal"})"), "/errors/0/class",
         "`internal` is not a vendor answer"},
        {"outside fifteen", errors(R"({"status": 500, "class": "boom"})"), "/errors/0",
         "unknown variant `boom`, expected one of `auth_failed`, `forbidden`, `payment_required`, "
         "`invalid_input`, `rate_limited`, `provider_unavailable`, `provider_error`, "
         "`provider_circuit_open`, `provider_response_lost`, `response_too_large`, `stopped`, "
         "`no_credits`, `credential_unavailable`, `answer_mismatch`, `internal`"},
        {"status before body",
         errors(R"({"status": 200, "body": {"at": "x", "equals": "y"}, "class": "forbidden"})"),
         "/errors/0/status", "a 4xx or 5xx status"},
        {"body pointer",
         errors(R"({"status": 403, "body": {"at": "x", "equals": "y"}, "class": "forbidden"})"),
         "/errors/0/body/at", "a JSON pointer starts with `/`"},
        {"code key", errors(R"({"status": 403, "code": "x", "class": "forbidden"})"), "/errors/0",
         "unknown field `code`, expected one of `status`, `body`, `class`, `note`"},
    });
}

// A file with one GET list method `list` (query inputs `limit` numeric, `cursor` text) and one
// POST method, for the object listings.
std::string objects(std::string_view listing) {
    // Sets methods as a whole, which removes the fixture's lookup method. The input q is declared
    // only in the catalog part and fills no request field, while limit and cursor are only request
    // fields. The rows need both sorts, because a listing may name either one as an input of the
    // method.
    return W(std::string(R"({"methods": [
      {"id": "list", "label": "List", "description": "d", "kind": "provider_action", "verb": "GET", "path": "/items",
       "inputs": [{"key": "q", "type": "string", "description": "d"}],
       "fields": [{"input": "limit", "in": "query", "kind": "integer"}, {"input": "cursor", "in": "query", "kind": "text"}]},
      {"id": "make", "label": "Make", "description": "d", "kind": "row_action", "verb": "POST", "path": "/items"}],
      "objects": [)") +
             std::string(listing) + "]}");
}

// The read method is checked before the rest of a listing, since the other inputs are looked up in
// that method. A listing that reads through the POST method is therefore refused for that alone,
// whatever else is wrong in it.
TEST(DefinitionPass, ObjectListings) {
    // A page must have a size of at least 1 and no cursor beside it, and both mistakes share one
    // message. Its input must also be a query field that carries a number, so limit works and
    // cursor, of kind text, does not. The last row fixes two things that are accepted: a page_size
    // of 0, unlike a page, and two listings with the same name.
    expect_faults({
        {"valid",
         objects(R"({"name": "items", "read": "list", "items": "/data", "label": "/name"})"), "",
         ""},
        {"POST read hides the rest",
         objects(
             R"({"name": "x", "read": "make", "items": "bad", "label": "bad", "page": {"input": "nope", "current": "c", "size": 0}})"),
         "/objects/0/read", "`make` is not a GET method of this file"},
        {"page and cursor",
         objects(
             R"({"name": "x", "read": "list", "items": "/d", "label": "/n", "cursor": {"input": "cursor", "next": "/next"}, "page": {"input": "limit", "current": "/p", "size": 10}})"),
         "/objects/0/page", "a page of at least one item, and no cursor beside it"},
        {"page size 0",
         objects(
             R"({"name": "x", "read": "list", "items": "/d", "label": "/n", "page": {"input": "limit", "current": "/p", "size": 0}})"),
         "/objects/0/page", "a page of at least one item, and no cursor beside it"},
        {"page_size before cursor",
         objects(
             R"({"name": "x", "read": "list", "items": "/d", "label": "/n", "page_size": {"input": "nope", "size": 0}, "cursor": {"input": "nope2", "next": "/n"}})"),
         "/objects/0/page_size/input", "`nope` is not an input of `list`"},
        {"page input of kind text",
         objects(
             R"({"name": "x", "read": "list", "items": "/d", "label": "/n", "page": {"input": "cursor", "current": "/p", "size": 5}})"),
         "/objects/0/page/input", "`cursor` is not a query field of `list` that carries a number"},
        {"catalog input fills no query field",
         objects(
             R"({"name": "x", "read": "list", "items": "/d", "label": "/n", "params": [{"input": "q", "from": "x"}]})"),
         "", ""},
        {"fixed input unknown",
         objects(
             R"({"name": "x", "read": "list", "items": "/d", "label": "/n", "fixed": [{"input": "limit", "value": "5"}, {"input": "z", "value": "1"}]})"),
         "/objects/0/fixed/1/input", "`z` is not an input of `list`"},
        {"items without slash",
         objects(R"({"name": "x", "read": "list", "items": "campaigns", "label": "/n"})"),
         "/objects/0/items", "a JSON pointer starts with `/`"},
        {"empty label", objects(R"({"name": "x", "read": "list", "items": "/d", "label": ""})"),
         "/objects/0/label", "a JSON pointer starts with `/`"},
        {"bad id",
         objects(R"({"name": "x", "read": "list", "items": "/d", "label": "/n", "id": "id"})"),
         "/objects/0/id", "a JSON pointer starts with `/`"},
        {"bad next",
         objects(
             R"({"name": "x", "read": "list", "items": "/d", "label": "/n", "cursor": {"input": "cursor", "next": "n"}})"),
         "/objects/0/cursor/next", "a JSON pointer starts with `/`"},
        {"no label", objects(R"({"name": "x", "read": "list", "items": "/d"})"), "/objects/0",
         "missing field `label`"},
        {"page_size without size",
         objects(
             R"({"name": "x", "read": "list", "items": "/d", "label": "/n", "page_size": {"input": "limit"}})"),
         "/objects/0", "missing field `size`"},
        {"same names and page_size 0",
         objects(
             R"({"name": "x", "read": "list", "items": "/d", "label": "/n", "page_size": {"input": "limit", "size": 0}}, {"name": "x", "read": "list", "items": "/d", "label": "/n"})"),
         "", ""},
    });
}

// Covers the catalog side of a method. Anything that cannot be read inside an input, such as a
// missing description, is reported at the method as /methods/0, while broken rules name the input
// and, for nested ones, each children step on the way down.
TEST(DefinitionPass, MethodCatalogEntries) {
    // Replaces the inputs of the first method but leaves its fields as they are, so the request
    // still names email when the catalog no longer does.
    auto input = [](std::string_view in) {
        return W(std::string(R"({"method": {"inputs": [)") + std::string(in) + "]}}");
    };
    // Declares an object called lists and then stops inside the open inputs array. Each use must
    // add one input and the closing brackets: one for the array, one for the method and one for
    // the whole. The object has to exist so that naming it is not itself the fault.
    const std::string with_object =
        R"({"objects": [{"name": "lists", "read": "lookup", "items": "/d", "label": "/n"}], "method": {"inputs": [)";
    // A repeated id is reported at the later method, /methods/1/id. Children are checked before
    // their parent's own references: in the child first row both properties_from and the second
    // child's object are unknown, and the child is the one reported. An input may be a row_value
    // or name an object, but not both, and depends_on needs an object.
    expect_faults({
        {"second id twice",
         W(std::string(R"({"methods": [)") + std::string(testing::base_method) + "," +
           std::string(testing::base_method) + "]}"),
         "/methods/1/id", "`lookup` is declared twice"},
        {"no id", W(R"({"method": {"id": "<drop>"}})"), "/methods/0", "missing field `id`"},
        {"path with query", W(R"({"method": {"path": "/v1?x"}})"), "/methods/0/path",
         "a path starts with `/` and has no query or fragment"},
        {"path with fragment", W(R"({"method": {"path": "/v1#x"}})"), "/methods/0/path",
         "a path starts with `/` and has no query or fragment"},
        {"path without slash", W(R"({"method": {"path": "v1"}})"), "/methods/0/path",
         "a path starts with `/` and has no query or fragment"},
        {"single slash", W(R"({"method": {"path": "/"}})"), "", ""},
        {"rate 0", W(R"({"method": {"rate_limit": {"requests_per_minute": 0}}})"),
         "/methods/0/rate_limit/requests_per_minute", "from 1"},
        {"window 0", W(R"({"method": {"rate_limit": {"window_ms": 0}}})"),
         "/methods/0/rate_limit/window_ms", "from 1"},
        {"empty rate", W(R"({"method": {"rate_limit": {}}})"), "", ""},
        {"row_value and object",
         W(with_object +
           R"({"key": "a", "type": "string", "description": "d", "row_value": true, "object": "lists"}]}})"),
         "/methods/0/inputs/0",
         "an input is a value, a row_value, or an object with its depends_on"},
        {"depends_on without object",
         input(R"({"key": "a", "type": "string", "description": "d", "depends_on": ["b"]})"),
         "/methods/0/inputs/0",
         "an input is a value, a row_value, or an object with its depends_on"},
        {"unknown object",
         input(R"({"key": "a", "type": "string", "description": "d", "object": "lists"})"),
         "/methods/0/inputs/0/object", "`lists` is not an object of this file"},
        {"known object",
         W(with_object +
           R"({"key": "a", "type": "string", "description": "d", "object": "lists", "depends_on": ["b"]}]}})"),
         "", ""},
        {"child first",
         input(
             R"({"key": "a", "type": "group", "description": "d", "properties_from": "nope", "children": [
            {"key": "b", "type": "string", "description": "d"}, {"key": "c", "type": "string", "description": "d", "object": "none"}]})"),
         "/methods/0/inputs/0/children/1/object", "`none` is not an object of this file"},
        {"properties_from",
         input(R"({"key": "a", "type": "group", "description": "d", "properties_from": "nope"})"),
         "/methods/0/inputs/0/properties_from", "`nope` is not an object of this file"},
        {"no description", input(R"({"key": "a", "type": "string"})"), "/methods/0",
         "missing field `description`"},
        {"lower-case verb", W(R"({"method": {"verb": "get"}})"), "/methods/0",
         "unknown variant `get`, expected one of `GET`, `POST`, `PUT`, `PATCH`, `DELETE`"},
        {"output path", W(R"({"method": {"output_paths": ["/a", "b"]}})"),
         "/methods/0/output_paths/1", "a JSON pointer starts with `/`"},
        {"result path", W(R"({"method": {"result_path": "data"}})"), "/methods/0/result_path",
         "a JSON pointer starts with `/`"},
    });
}

// Builds a file whose credential is made of connection fields, with everything such a file needs
// so that a row can break one thing. It must name a connection test, so one is given. The method
// becomes a POST, because fields placed in the body need a verb with a body, and its inputs are
// emptied, because the fixture's email input would clash with a connection field of that name.
std::string fields_file(std::string_view connection, std::string_view placements,
                        std::string_view extra = "") {
    // The extra text must start with a comma and comes last so that a key repeated in it wins over
    // the one written here. With an extra test of "<drop>", for example, the file ends up without
    // a test. The order also matters for an extra empty methods list: the method edit needs a
    // first method to change, so it has to be applied before the list is emptied.
    return W(
        std::string(R"({"credential": "fields", "connection": )") + std::string(connection) +
        R"(, "auth": {"fields": )" + std::string(placements) + "}, " +
        R"("test": {"verb": "POST", "path": "/check"}, "method": {"verb": "POST", "inputs": [], "fields": []})" +
        std::string(extra) + "}");
}
// Two required secrets, the usual connection for rows that are about something else. The second is
// named email like the fixture's own input, which the clash rows make use of.
constexpr const char* two_fields =
    R"([{"name": "api_key", "label": "API key", "kind": "secret", "required": true, "help": "h"},
    {"name": "email", "label": "Account email", "kind": "secret", "required": true, "help": "h"}])";
// Places each field of two_fields once in the body. Both entries are needed, because a connection
// field that no placement sends is refused.
constexpr const char* two_body =
    R"([{"in": "body", "field": "api_key", "name": "api_key"}, {"in": "body", "field": "email", "name": "email"}])";

// The connection is checked before the placements. Rows that break the connection can therefore
// pass two_body, although its api_key and email are not among the fields they declare, and still
// get the connection fault. The number of fields comes first of all: the fifth field in that row
// also has an upper-case name and a url kind, but the limit of 4 is what is reported.
TEST(DefinitionPass, AuthenticationAndPlacements) {
    // A connection with a secret k and a text field u, so a row can show rules that treat the two
    // differently, such as the one that keeps secrets out of the path. Neither is marked required,
    // yet both must still be placed: leaving out u is reported at /connection/1.
    auto one = [](std::string_view placements) {
        return fields_file(
            R"([{"name": "k", "label": "K", "kind": "secret", "help": "h"}, {"name": "u", "label": "U", "kind": "text", "help": "h"}])",
            placements);
    };
    // Header names are compared without case and reported in lower case, so X-Key and x-key clash,
    // while the query names Key and key stay apart. A basic placement writes the authorization
    // header, so it clashes with an explicit one. The row that swaps the auth edits the finished
    // text: the piece {"fields":[]} is 13 characters long, and the same call made twice gives the
    // same text, so the position found in one holds for the other.
    expect_faults({
        {"two body fields", fields_file(two_fields, two_body), "", ""},
        {"header without prefix", W(R"({"auth": {"header": {"name": "x-api-key"}}})"), "/auth",
         "missing field `prefix`"},
        {"bare string", W(R"({"auth": "header"})"), "/auth",
         "invalid type: unit variant, expected struct variant"},
        {"two forms",
         W(R"({"auth": {"header": {"name": "a", "prefix": ""}, "query": {"name": "b"}}})"), "/auth",
         "invalid value: map, expected map with a single key"},
        {"fields auth with api key", W(R"({"auth": {"fields": []}})"), "/auth",
         "`fields` auth goes with a `fields` credential, and only with it"},
        {"fields credential with header auth",
         fields_file(two_fields, "[]")
             .replace(fields_file(two_fields, "[]").find("{\"fields\":[]}"), 13,
                      R"({"query":{"name":"k"}})"),
         "/auth", "`fields` auth goes with a `fields` credential, and only with it"},
        {"five fields",
         fields_file(
             R"([{"name": "a", "label": "A", "kind": "secret", "help": "h"}, {"name": "b", "label": "B", "kind": "text", "help": "h"},
            {"name": "c", "label": "C", "kind": "text", "help": "h"}, {"name": "d", "label": "D", "kind": "text", "help": "h"}, {"name": "E", "label": "E", "kind": {"url": []}, "help": "h"}])",
             two_body),
         "/connection", "at most 4 fields"},
        {"no secret",
         fields_file(R"([{"name": "a", "label": "A", "kind": "text", "help": "h"}])", two_body),
         "/connection", "a fields credential holds at least one secret"},
        {"upper-case name",
         fields_file(R"([{"name": "Key", "label": "A", "kind": "secret", "help": "h"}])", two_body),
         "/connection/0/name",
         "lowercase letters, digits and `_`, starting with a letter, at most 32"},
        {"33 letters",
         fields_file(
             R"([{"name": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "label": "A", "kind": "secret", "help": "h"}])",
             two_body),
         "/connection/0/name",
         "lowercase letters, digits and `_`, starting with a letter, at most 32"},
        {"url kind",
         fields_file(R"([{"name": "u", "label": "A", "kind": {"url": []}, "help": "h"}])",
                     two_body),
         "/connection/0/kind",
         "a fields credential holds text and secrets; a URL is an instance credential"},
        {"empty placements", one("[]"), "/auth/fields", "says where each connection field goes"},
        {"x-forwarded header",
         one(R"([{"in": "header", "field": "k", "name": "X-Forwarded-For"}])"),
         "/auth/fields/0/name", "not a name this place accepts"},
        {"content-type header", one(R"([{"in": "header", "field": "k", "name": "Content-Type"}])"),
         "/auth/fields/0/name", "not a name this place accepts"},
        {"authorization then basic",
         one(R"([{"in": "header", "field": "k", "name": "AUTHORIZATION"}, {"in": "basic", "username": "u", "password": "k"}])"),
         "/auth/fields/1", "two placements write header `authorization`"},
        {"headers differing in case",
         one(R"([{"in": "header", "field": "k", "name": "X-Key"}, {"in": "header", "field": "u", "name": "x-key"}])"),
         "/auth/fields/1", "two placements write header `x-key`"},
        {"queries differing in case",
         one(R"([{"in": "query", "field": "k", "name": "Key"}, {"in": "query", "field": "u", "name": "key"}])"),
         "", ""},
        {"basic same field", one(R"([{"in": "basic", "username": "k", "password": "k"}])"),
         "/auth/fields/0", "`k` is placed twice"},
        {"unknown field", one(R"([{"in": "query", "field": "z", "name": "z"}])"), "/auth/fields/0",
         "`z` is not a connection field"},
        {"secret in path", one(R"([{"in": "path", "field": "k", "name": "k"}])"), "/auth/fields/0",
         "a secret never goes in a URL path"},
        {"never sent", one(R"([{"in": "query", "field": "k", "name": "k"}])"), "/connection/1",
         "`u` is never sent"},
        {"path placement without placeholder",
         one(R"([{"in": "query", "field": "k", "name": "k"}, {"in": "path", "field": "u", "name": "campaign_id"}])"),
         "/methods/0/path", "has no `{campaign_id}` for its connection field"},
        {"body on GET",
         fields_file(two_fields, two_body, R"(, "method": {"verb": "GET", "fields": []})"),
         "/methods/0/verb", "a connection field in the body needs POST, PUT or PATCH"},
        {"input where a field goes",
         fields_file(
             two_fields, two_body,
             R"(, "method": {"verb": "POST", "inputs": [{"key": "email", "type": "email", "description": "d"}], "fields": []})"),
         "/methods/0/inputs", "`email` is also where a connection field goes"},
        {"request field where a field goes",
         fields_file(
             two_fields, two_body,
             R"(, "method": {"verb": "POST", "inputs": [], "fields": [{"input": "x", "wire": "api_key", "in": "body", "kind": "text"}]})"),
         "/methods/0/fields", "`api_key` is also where a connection field goes"},
    });
}

// Fixed headers may not repeat what the request already carries, and that depends on the rest of
// the file. X-API-Key is refused beside the fixture's header auth, which sends x-api-key, and
// accepted once the auth moves to the query.
TEST(DefinitionPass, HeadersAndConnectionTest) {
    auto headers = [](std::string_view h) {
        return W(std::string(R"({"headers": )") + std::string(h) + "}");
    };
    // Adds a second test member after the one fields_file writes, and the later one takes effect.
    // The argument is inserted without quotes, so it must be a JSON value.
    auto test = [](std::string_view t, std::string_view placements = two_body) {
        return fields_file(two_fields, placements, std::string(R"(, "test": )") + std::string(t));
    };
    // Headers are checked in byte order, where capitals come first. For x-ver and X-Ver the
    // capital one is met first, so the fault names x-ver although it is written first. A value of
    // spaces only is refused with the control character message, but spaces inside a value are
    // fine. The connection test follows the same path and body rules as a method, and nothing
    // fills {id} because both placements are in the body.
    expect_faults({
        {"five headers", headers(R"({"a": "1", "b": "1", "c": "1", "d": "1", "e": "1"})"),
         "/headers", "at most 4"},
        {"content-type", headers(R"({"Content-Type": "x"})"), "/headers/Content-Type",
         "a header the request does not already send"},
        {"host", headers(R"({"Host": "x"})"), "/headers/Host",
         "a header the request does not already send"},
        {"x-forwarded", headers(R"({"x-forwarded-host": "x"})"), "/headers/x-forwarded-host",
         "a header the request does not already send"},
        {"auth header name", headers(R"({"X-API-Key": "x"})"), "/headers/X-API-Key",
         "a header the request does not already send"},
        {"with query auth",
         W(R"({"auth": {"query": {"name": "key"}}, "headers": {"X-API-Key": "x"}})"), "", ""},
        {"case twins", headers(R"({"x-ver": "1", "X-Ver": "2"})"), "/headers/x-ver",
         "a header the request does not already send"},
        {"spaces only", headers(R"({"x-a": "   "})"), "/headers/x-a",
         "a value with no control characters"},
        {"tab", headers(R"({"x-a": "a\tb"})"), "/headers/x-a",
         "a value with no control characters"},
        {"inner spaces", headers(R"({"x-a": "a b"})"), "", ""},
        {"name with space", headers(R"({"x a": "1"})"), "/headers/x a",
         "a header the request does not already send"},
        {"name with parenthesis", headers(R"({"x(": "1"})"), "/headers/x(",
         "a header the request does not already send"},
        {"name with colon", headers(R"({"x:": "1"})"),
         "/headers/x:", "a header the request does not already send"},
        {"token name", headers(R"({"A_b.c~1": "1"})"), "", ""},
        {"test with api key", W(R"({"test": {"verb": "GET", "path": "/me"}})"), "/test",
         "only a fields connection names a test"},
        {"fields without test", fields_file(two_fields, two_body, R"(, "test": "<drop>")"), "/test",
         "a fields connection names its connection test"},
        {"lower-case verb", test(R"({"verb": "post", "path": "/c"})"), "/test",
         "unknown variant `post`, expected one of `GET`, `POST`, `PUT`, `PATCH`, `DELETE`"},
        {"no slash", test(R"({"verb": "POST", "path": "c"})"), "/test/path",
         "a path starts with `/` and has no query or fragment"},
        {"query", test(R"({"verb": "POST", "path": "/c?x"})"), "/test/path",
         "a path starts with `/` and has no query or fragment"},
        {"nothing fills", test(R"({"verb": "POST", "path": "/c/{id}"})"), "/test/path",
         "nothing fills {id}"},
        {"GET with body placements", test(R"({"verb": "GET", "path": "/c"})"), "/test",
         "a connection field in the body needs POST, PUT or PATCH"},
        {"no methods", fields_file(two_fields, two_body, R"(, "methods": [])"), "/methods",
         "a fields connection has a method to sign"},
    });
}

// Covers the request side of a method, read after its catalog keys are taken out. That is why the
// misspelt key row lists only a few expected keys, among them id but not label or verb.
TEST(DefinitionPass, MethodRequestSides) {
    auto m = [](std::string_view change) {
        return W(std::string(R"({"method": )") + std::string(change) + "}");
    };
    // Placeholders are matched by wire name, which falls back to the input name. With
    // /api/campaigns/{id}, the input campaign_id fits only when its wire is id. A brace that is
    // never closed, as in {y, is not a placeholder, and for {b{c} the name starts at the last
    // opening brace, giving {c}. A body field on a GET is refused before its kind is read, so the
    // unknown kind in that row goes unreported.
    expect_faults({
        {"misspelt key", m(R"({"feilds": []})"), "/methods/0",
         "unknown field `feilds`, expected one of `id`, `unmet`, `within`, `note`, `fields`, "
         "`outputs`"},
        {"no fields or outputs", m(R"({"fields": "<drop>"})"), "", ""},
        {"null fields", m(R"({"fields": null})"), "/methods/0",
         "invalid type: unit value, expected a sequence"},
        {"body on GET before kind",
         m(R"({"fields": [{"input": "email", "in": "body", "kind": "nope"}]})"),
         "/methods/0/fields/0", "a GET request has no body"},
        {"wire fills the path",
         m(R"({"path": "/api/campaigns/{id}", "fields": [{"input": "campaign_id", "wire": "id", "in": "path", "kind": "id"}]})"),
         "", ""},
        {"input does not",
         m(R"({"path": "/api/campaigns/{id}", "fields": [{"input": "campaign_id", "in": "path", "kind": "id"}]})"),
         "/methods/0/fields", "the path names no {campaign_id}"},
        {"unterminated piece",
         m(R"({"path": "/a/{x}/b/{y", "fields": [{"input": "x", "in": "path", "kind": "text"}]})"),
         "", ""},
        {"nested brace", m(R"({"path": "/a/{b{c}", "fields": []})"), "/methods/0/fields",
         "no path field fills {c}"},
        {"within empty", m(R"({"within": ""})"), "/methods/0/within",
         "a JSON pointer starts with `/`"},
        {"within ok", m(R"({"within": "/data"})"), "", ""},
        {"within null", m(R"({"within": null})"), "", ""},
        {"empty choice",
         m(R"({"fields": [{"input": "mode", "in": "query", "kind": {"choice": []}}]})"),
         "/methods/0/fields/0/kind", "a choice needs at least one value"},
        {"one choice",
         m(R"({"fields": [{"input": "mode", "in": "query", "kind": {"choice": ["a"]}}]})"), "", ""},
        {"bare fixed", m(R"({"fields": [{"input": "mode", "in": "query", "kind": "fixed"}]})"),
         "/methods/0/fields/0/kind", "invalid type: unit variant, expected newtype variant"},
        {"in as object",
         m(R"({"verb": "POST", "fields": [{"input": "mode", "in": {"body": null}, "kind": "text"}]})"),
         "", ""},
        {"unknown location",
         m(R"({"fields": [{"input": "mode", "in": "header", "kind": "text"}]})"),
         "/methods/0/fields/0",
         "unknown variant `header`, expected one of `body`, `query`, `path`"},
    });
    // A method without a catalog entry is never reached: its catalog side fails first.
}

// The same rules apply to outputs of the file and outputs of a method. Only the start of the path
// differs, /outputs/0 or /methods/0/outputs/0, as the last row shows.
TEST(DefinitionPass, Outputs) {
    auto out = [](std::string_view o) {
        return W(std::string(R"({"outputs": [)") + std::string(o) + "]}");
    };
    // An empty pointer is accepted here, both in from and in join, while members such as within,
    // label and a rule's at refuse one, so the pointer check cannot be the same for all of them.
    // The list of pointers is checked before the kind, so an empty from hides the unknown kind
    // beside it. bool_text takes exactly two texts, and kinds that carry a value cannot be written
    // as a bare word.
    expect_faults({
        {"empty pointer", out(R"({"to": "a", "from": [""], "kind": "any"})"), "", ""},
        {"bare pointer", out(R"({"to": "a", "from": ["email"], "kind": "text"})"),
         "/outputs/0/from/0", "a JSON pointer starts with `/`"},
        {"two pointers", out(R"({"to": "a", "from": ["/email", "/work_email"], "kind": "text"})"),
         "", ""},
        {"empty from", out(R"({"to": "a", "from": [], "kind": "nope"})"), "/outputs/0/from",
         "at least one pointer"},
        {"empty join", out(R"({"to": "a", "from": ["/a"], "kind": {"join": ""}})"), "", ""},
        {"bad join", out(R"({"to": "a", "from": ["/a"], "kind": {"join": "name"}})"),
         "/outputs/0/kind/join", "a JSON pointer starts with `/`"},
        {"bool_text one", out(R"({"to": "a", "from": ["/a"], "kind": {"bool_text": ["yes"]}})"),
         "/outputs/0/kind",
         "invalid length 1, expected tuple variant OutputKindFile::BoolText with 2 elements"},
        {"bool_text three",
         out(R"({"to": "a", "from": ["/a"], "kind": {"bool_text": ["a", "b", "c"]}})"),
         "/outputs/0/kind",
         "invalid length 3, expected tuple variant OutputKindFile::BoolText with 2 elements"},
        {"bool_text two",
         out(R"({"to": "a", "from": ["/a"], "kind": {"bool_text": ["yes", "no"]}})"), "", ""},
        {"bare join", out(R"({"to": "a", "from": ["/a"], "kind": "join"})"), "/outputs/0/kind",
         "invalid type: unit variant, expected newtype variant"},
        {"text object", out(R"({"to": "a", "from": ["/a"], "kind": {"text": null}})"), "", ""},
        {"method output",
         W(R"({"method": {"outputs": [{"to": "a", "from": ["x"], "kind": "text"}]}})"),
         "/methods/0/outputs/0/from/0", "a JSON pointer starts with `/`"},
    });
}

// Ties two parts of the file together: pages must be present when a catalog method paginates and
// must be absent when none does. Paging by cursor asks for more, since pages must then also name a
// cursor.
TEST(DefinitionPass, Pages) {
    // Sets the paging word on the first method. The pages argument is raw JSON, and an empty one
    // leaves the member out altogether, which lets a row test absence apart from a null.
    auto paged = [](std::string_view pagination, std::string_view pages) {
        return W(std::string(R"({"method": {"pagination": ")") + std::string(pagination) + "\"}" +
                 (pages.empty() ? "" : ", \"pages\": " + std::string(pages)) + "}");
    };
    // Null counts as absent at both levels: a null pages passes on a file that does not paginate,
    // and a null cursor is reported as required. With an empty methods list no method can
    // paginate, so pages is refused there as well. The message names the method that paginates,
    // here lookup.
    expect_faults({
        {"no paging", paged("none", ""), "", ""},
        {"pages null", W(R"({"pages": null})"), "", ""},
        {"pages without paging", paged("none", R"({"items": ["/a"]})"), "/pages",
         "no catalog method paginates"},
        {"page needs no cursor", paged("page", R"({"items": ["/content"]})"), "", ""},
        {"required", paged("offset", ""), "/pages", "required: `lookup` paginates"},
        {"cursor missing", paged("cursor", R"({"items": ["/a"]})"), "/pages/cursor",
         "required: `lookup` pages by cursor"},
        {"cursor null", paged("cursor", R"({"items": ["/a"], "cursor": null})"), "/pages/cursor",
         "required: `lookup` pages by cursor"},
        {"bare item", paged("page", R"({"items": ["content"]})"), "/pages/items/0",
         "a JSON pointer starts with `/`"},
        {"no items", paged("page", R"({"items": []})"), "/pages/items", "at least one pointer"},
        {"empty methods", W(R"({"methods": [], "pages": {"items": ["/a"]}})"), "/pages",
         "no catalog method paginates"},
        {"foreign key", paged("page", R"({"items": ["/a"], "next": "/n"})"), "/pages",
         "unknown field `next`, expected `items` or `cursor`"},
    });
}

// Checks the text an example is stored as, not just whether it is accepted. A JSON value is
// written back in compact form, but numbers keep the digits they were written with, so 2.50 does
// not become 2.5.
TEST(DefinitionPass, WrittenForm) {
    // The value is inserted raw, so a row decides for itself between a JSON string that holds an
    // array, which needs its own quotes, and an actual array.
    auto example = [](std::string_view type, std::string_view value) {
        return W(std::string(R"({"method": {"inputs": [{"key": "ports", "type": ")") +
                 std::string(type) + R"(", "description": "d", "example": )" + std::string(value) +
                 "}]}}");
    };
    // FaultCase has no place for a parsed value, so these rows have their own type. Here an empty
    // message, and not an empty path, marks a text that must be accepted.
    struct Case {
        std::string name;
        std::string text;
        std::string example;  // expected example text, or the fault path
        std::string message;  // empty when it reads
    };
    // For the types array and object, a string is taken as JSON text of that type and kept
    // exactly, so "[1024, 1025]" keeps its space while the actual array loses it. Only strings are
    // held to the type: the number 5 is accepted for an array. Minus zero is the one number here
    // that changes, to 0. In strings, a control character stays escaped, an escaped slash becomes
    // a plain one and é is written as itself.
    const std::vector<Case> cases = {
        {"string holding an array", example("array", R"("[1024, 1025]")"), "[1024, 1025]", ""},
        {"actual array", example("array", "[1024, 1025]"), "[1024,1025]", ""},
        {"string holding an object", example("array", R"("{\"a\": 1}")"),
         "/methods/0/inputs/0/example", "the exact JSON text of an array"},
        {"plain words", example("array", R"("plain words")"), "/methods/0/inputs/0/example",
         "the exact JSON text of an array"},
        {"object type with array", example("object", R"("[1]")"), "/methods/0/inputs/0/example",
         "the exact JSON text of an object"},
        {"number for array", example("array", "5"), "5", ""},
        {"string type", example("string", R"("hello")"), "\"hello\"", ""},
        {"spaces dropped", example("object", "{ \"a\" : [1, 2.50, \"x\"],\n \"b\" : null }"),
         R"({"a":[1,2.50,"x"],"b":null})", ""},
        {"minus zero", example("number", "-0"), "0", ""},
        {"fraction kept", example("number", "2.50"), "2.50", ""},
        {"exponent kept", example("number", "1e3"), "1e3", ""},
        {"escapes", example("string", R"("a\u0001\/é")"), "\"a\\u0001/é\"", ""},
    };
    // The loop runs in the test body itself, so a fatal assertion in it ends the whole test,
    // including the checks of the child and the repeated key below.
    for (const Case& c : cases) {
        const auto result = parse_connector_definition(c.text);
        if (c.message.empty()) {
            // Must be fatal, because the next line reads the parsed value.
            ASSERT_TRUE(result) << c.name << ": " << result.error().message;
            // Indexing without a size check relies on example(), which always leaves one method
            // with exactly one input.
            EXPECT_EQ(result->catalog.methods[0].inputs[0].example, c.example) << c.name;
        } else {
            ASSERT_FALSE(result) << c.name;
            // For a refused text the example member holds the expected path, so both kinds of row
            // share one column.
            EXPECT_EQ(result.error().path, c.example) << c.name;
            EXPECT_EQ(result.error().message, c.message) << c.name;
        }
    }
    // A child's fault names its depth; a repeated written key is refused with its position.
    const auto child = parse_connector_definition(
        W(R"({"method": {"inputs": [{"key": "a", "type": "group", "description": "d",
        "children": [{"key": "b", "type": "string", "description": "d"}, {"key": "c", "type": "array", "description": "d", "example": "x"}]}]}})"));
    // The first child is valid, so the index 1 in the path shows that children are counted and not
    // merely that some child failed. Plain words are not the text of an array, which is the fault
    // here.
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error().path, "/methods/0/inputs/0/children/1/example");
    // The repeated key has to be put into the finished text by hand. Building it through W would
    // rewrite the file on one line and lose the line break that the expected position depends on.
    const std::string base = W("{}");
    // The methods list is the last member of the fixture, so the last "]}" closes that list and
    // the file. Cutting there leaves the list open, a second method is added after a comma, and
    // the same two brackets close it again.
    const std::string text =
        base.substr(0, base.rfind("]}")) +
        ",{\"id\":\"x\",\"label\":\"X\",\"description\":\"d\",\"kind\":\"row_enrich\",\"verb\":"
        "\"GET\",\"path\":\"/x\",\"example\":1,\n\"example\":2}]}";
    const auto dup = parse_connector_definition(text);
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().path, "/");
    EXPECT_EQ(dup.error().message, "duplicate field `example` at line 2 column 1");
}

// The other tests mostly look at refusals, while this one reads the accepted definition. One
// method entry of the file ends up in two lists, the catalog part in catalog.methods and the
// request part in methods, and both are checked.
TEST(DefinitionPass, ReadsWhatTheFileDeclares) {
    const auto d = parse_connector_definition(W(
        R"({"headers": {"x-b": "2", "X-A": "1"}, "errors": [{"status": 429, "class": "rate_limited"}],
        "method": {"example": {"email": "a@b.test", "n": 1.50}, "fields": [{"input": "email", "in": "query", "kind": "text"}, {"input": "mode", "wire": "m", "in": "query", "kind": {"bool_or": true}}]}})"));
    // Fatal, since everything after it reads through the result.
    ASSERT_TRUE(d) << d.error().path << " " << d.error().message;
    // Also fatal, so that the index on the next line is within the list.
    ASSERT_EQ(d->headers.size(), 2u);
    EXPECT_EQ(d->headers[0].first, "X-A");  // byte order: capitals first
    EXPECT_EQ(d->errors.at(0).status, 429);
    // Stored as compact text with the number as written: the space after each colon goes, but 1.50
    // keeps its last zero.
    EXPECT_EQ(d->catalog.methods.at(0).example, R"({"email":"a@b.test","n":1.50})");
    // The edit sets no auth on the method. The fixture declares it once at the top of the file,
    // and this shows that the catalog method carries it.
    EXPECT_EQ(d->catalog.methods.at(0).auth.kind, ProviderAuth::Kind::Header);
    EXPECT_EQ(d->catalog.methods.at(0).auth.name, "x-api-key");
    const RequestDeclaration& m = d->methods.at(0);
    // Neither the fixture nor the edit sets unmet, so this is the value a method gets when it says
    // nothing.
    EXPECT_EQ(m.unmet, "inputs");
    ASSERT_EQ(m.fields.size(), 2u);
    // This field has no wire name of its own and takes its input name. The field after it declares
    // m for the input mode, which shows that a declared wire name is kept.
    EXPECT_EQ(m.fields[0].wire, "email");
    EXPECT_EQ(m.fields[1].kind, FieldKind::bool_or);
    EXPECT_EQ(m.fields[1].wire, "m");
}

}  // namespace
}  // namespace zevadev::connectors
