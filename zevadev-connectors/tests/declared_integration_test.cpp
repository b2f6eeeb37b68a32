// The generic integration over small definitions: method lookup and removal, validation,
// request building, answers, misses, failure classes and paging, each as a table of cases.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "integration_fixture.hpp"
#include "zevadev/connectors/declared_integration.hpp"

namespace zevadev::connectors {
namespace {

namespace json = platform::json;
using testing::error_text;
using testing::fixture_integration;
using testing::J;

// One POST method with every kind of request field, one GET method, one list method per paging.
constexpr std::string_view acme = R"({
  "$schema": "../../connector.schema.json", "format": 2, "provider": "acme", "version": 1,
  "tier": "official", "name": "Acme", "category": "Search", "logo": "acme",
  "base_url": "https://api.acme.test", "auth": {"header": {"name": "x-api-key", "prefix": ""}},
  "resend": "until_received",
  "headers": {"Accept": "application/json"},
  "miss": {"at": "/status", "equals": "not_found"},
  "errors": [
    {"status": 402, "body": {"at": "/code", "equals": "E1"}, "class": "auth_failed"},
    {"status": 402, "class": "provider_error"}
  ],
  "pages": {"items": ["/data", "/rows"], "cursor": "/meta/next"},
  "outputs": [{"to": "status", "from": ["/status"], "kind": "text"}],
  "methods": [
    {"id": "save", "label": "Save", "description": "Saves one.", "kind": "row_action",
     "verb": "POST", "path": "/v1/items/{item}",
     "inputs": [
       {"key": "item", "type": "string", "description": "The item.", "required": true},
       {"key": "tags", "type": "string", "description": "Tags."},
       {"key": "q", "type": "string", "description": "Query."},
       {"key": "limit", "type": "integer", "description": "Limit."},
       {"key": "mode", "type": "string", "description": "Mode."},
       {"key": "deep", "type": "boolean", "description": "Deep."},
       {"key": "verified", "type": "boolean", "description": "Verified."},
       {"key": "note", "type": "string", "description": "Note."},
       {"key": "owner", "type": "string", "description": "Owner.", "required": true}
     ],
     "fields": [
       {"input": "item", "in": "path", "kind": "id"},
       {"input": "tags", "in": "query", "kind": "list"},
       {"input": "q", "in": "query", "kind": "text"},
       {"input": "limit", "in": "body", "kind": "integer", "wire": "max"},
       {"input": "mode", "in": "body", "kind": {"choice": ["fast", "slow"]}},
       {"input": "deep", "in": "query", "kind": {"flag": "yes"}},
       {"input": "verified", "in": "body", "kind": {"bool_or": true}}
     ],
     "outputs": [{"to": "id", "from": ["/id"], "kind": "id"}]},
    {"id": "find", "label": "Find", "description": "Finds one.", "kind": "row_enrich",
     "verb": "GET", "path": "/v1/find/{name}", "unmet": "a domain or a name",
     "inputs": [
       {"key": "name", "type": "string", "description": "Name.", "required": true},
       {"key": "domain", "type": "string", "description": "Domain."},
       {"key": "extra", "type": "string", "description": "Extra."}
     ],
     "one_of": [["domain"], ["name", "nope"]],
     "fields": [
       {"input": "name", "in": "path", "kind": "text"},
       {"input": "domain", "in": "query", "kind": "text"}
     ],
     "within": "/result",
     "outputs": [{"to": "email", "from": ["/email", "/work_email"], "kind": "text"},
                 {"to": "names", "from": ["/people"], "kind": {"join": "/name"}},
                 {"to": "ok", "from": ["/ok"], "kind": {"bool_text": ["yes", "no"]}}]},
    {"id": "empty", "label": "Empty", "description": "Posts nothing.", "kind": "row_action",
     "verb": "POST", "path": "/v1/empty"},
    {"id": "list", "label": "List", "description": "Lists them.", "kind": "list_import",
     "verb": "GET", "path": "/v1/list", "pagination": "cursor",
     "inputs": [{"key": "cursor", "type": "string", "description": "Where to go on."}],
     "fields": [{"input": "cursor", "in": "query", "kind": "text"}]}
  ]
})";

// Covers three states of an integration: one with a definition, one whose provider has none, and
// one whose methods are all removed. Each answers with its own error text, so a caller can tell an
// unknown method from a missing declaration or a removed method.
TEST(DeclaredIntegration, MethodLookupIdentityAndRemoval) {
    const auto acme_i = fixture_integration("acme", acme);
    EXPECT_EQ(acme_i.provider_identity().provider, "acme");
    EXPECT_EQ(acme_i.provider_identity().resend, ResendPolicy::until_received);
    // Ids come back in the order of the definition, not sorted.
    EXPECT_EQ(acme_i.method_ids(), (std::vector<std::string>{"save", "find", "empty", "list"}));
    EXPECT_FALSE(acme_i.method_is_removed("save"));
    EXPECT_EQ(error_text(acme_i.build_request("nope", J("{}")).error()),
              "invalid integration method");

    // A provider without a definition still answers who it is.
    const DeclaredIntegration missing("ghost", std::nullopt, testing::fixture_definition);
    EXPECT_EQ(missing.provider_identity().provider, "ghost");
    // Without a definition the policy falls back to never; acme above gets until_received because
    // it declares it.
    EXPECT_EQ(missing.provider_identity().resend, ResendPolicy::never);
    EXPECT_TRUE(missing.method_ids().empty());
    // Not being known is different from being removed: a tombstone is needed for the latter.
    EXPECT_FALSE(missing.method_is_removed("x"));
    // The missing declaration is reported ahead of the unknown method id, so this text differs
    // from the "nope" case above.
    EXPECT_EQ(error_text(missing.validate_input("x", J("{}")).error()),
              "invalid integration declaration");
    // A null answer counts as a miss even with no miss rule to consult, and the status classes on
    // the next line work without a definition as well.
    EXPECT_TRUE(missing.answer_is_miss("x", J("null")));
    EXPECT_EQ(missing.failure_class(404, nullptr), ProblemClass::invalid_input);

    // A tombstone of "*" removes every method, though its results stay readable.
    std::string all_gone(acme);
    // The 12 is the length of the searched text, quotes included. Changing the spacing in acme's
    // first lines would make find miss and replace throw. The version goes up to 2 to agree with
    // removed_in in the tombstone.
    all_gone.replace(all_gone.find("\"version\": 1"), 12, "\"version\": 2");
    // The last closing brace in the text is that of the root object, so the tombstones become its
    // final member; the leading comma separates them from "methods".
    all_gone.insert(all_gone.rfind('}'),
                    R"(, "tombstones": [{"method": "*", "removed_in": 2, "reason": "gone"}])");
    const auto gone = fixture_integration("acme_gone", all_gone);
    EXPECT_TRUE(gone.method_is_removed("save"));
    // The star also covers ids the definition never declared.
    EXPECT_TRUE(gone.method_is_removed("anything"));
    // This input lacks the required name, yet the removal is what gets reported, so the removal
    // check comes before the input checks.
    EXPECT_EQ(error_text(gone.validate_input("find", J(R"({"domain": "a.b"})")).error()),
              "invalid connector_method_removed");
    EXPECT_EQ(error_text(gone.build_request("empty", J("{}")).error()),
              "invalid connector_method_removed");
    // Answers to calls made before the removal can still be mapped; just validating and building
    // are closed.
    EXPECT_TRUE(gone.map_method_answer("empty", 200, J("{}"), J("{}")));
}

// Checks input alone, without building a request. An error names the input at fault, or, when no
// one_of group is met, carries the method's own "unmet" text.
TEST(DeclaredIntegration, ValidationTable) {
    const auto acme_i = fixture_integration("acme", acme);
    struct Case {
        const char* name;
        const char* method;
        const char* input;
        const char* error;  // "" accepts
    };
    // Usability depends on the field's kind: owner has no field entry and refuses the number 42,
    // while an id field takes it, as the request table shows. For find, {"name": "x"} fills half
    // of the second group, but "nope" is no declared input, so that group cannot be met and domain
    // is needed. A slash is refused in an id yet passes in path text, which is percent-encoded
    // later; ".." fails because encoding leaves dots as they are. The method empty declares no
    // inputs, so even an array passes.
    const std::vector<Case> cases = {
        {"all required present", "save", R"({"item": "a1", "owner": "me"})", ""},
        {"required undeclared input missing", "save", R"({"item": "a1"})", "invalid owner"},
        {"text given a number is unusable", "save", R"({"item": "a1", "owner": 42})",
         "invalid owner"},
        {"path id with a slash", "save", R"({"item": "a/1", "owner": "me"})", "invalid item"},
        {"path id missing", "save", R"({"owner": "me"})", "invalid item"},
        {"choice outside the list fails though optional", "save",
         R"({"item": "a1", "owner": "me", "mode": "medium"})", "invalid mode"},
        {"choice absent takes the first", "save", R"({"item": "a1", "owner": "me"})", ""},
        {"unreadable optional bool passes", "save",
         R"({"item": "a1", "owner": "me", "deep": "yes"})", ""},
        {"one_of first group met", "find", R"({"name": "x", "domain": "a.b"})", ""},
        {"one_of group naming an undeclared key never met", "find", R"({"name": "x"})",
         "invalid a domain or a name"},
        {"blank one_of value", "find", R"({"name": "x", "domain": "  "})",
         "invalid a domain or a name"},
        {"path text with a slash passes", "find", R"({"name": "a/b", "domain": "a.b"})", ""},
        {"path text of a dot-dot fails", "find", R"({"name": "..", "domain": "a.b"})",
         "invalid name"},
        {"input not an object", "empty", "[1]", ""},
    };
    for (const Case& c : cases) {
        const auto got = acme_i.validate_method_input(c.method, J(c.input));
        // Tests for the empty string, which marks a row that has to be accepted.
        if (*c.error == 0)
            EXPECT_TRUE(got) << c.name << ": " << (got ? "" : error_text(got.error()));
        else
            EXPECT_EQ(got ? "accepted" : error_text(got.error()), c.error) << c.name;
    }
}

// Looks at the finished request: address, headers and body. Where each input ends up follows the
// "fields" list; for the POST method, an input without a field entry goes into the body under its
// own key.
TEST(DeclaredIntegration, RequestBuildingTable) {
    const auto acme_i = fixture_integration("acme", acme);
    // One column serves two purposes: url holds the address of a request that builds, or the error
    // text of one that does not.
    struct Case {
        const char* name;
        const char* method;
        const char* input;
        const char* url;   // or the error's text
        const char* body;  // compact, "" for none
    };
    // Take the third row: item 42 becomes a path segment, q is encoded to a%20%26b, "TRUE" turns
    // the flag on and sends its declared text "yes", and limit "7" becomes the number 7 under the
    // wire name max. Since verified is given as false, its default true does not apply. Body
    // members from the fields list come first, in that order, then the others; there the required
    // owner precedes the optional note, although note is declared earlier.
    const std::vector<Case> cases = {
        {"body fields, first choice, bool_or default", "save",
         R"({"item": "a1", "owner": "me", "note": "n"})",
         "https://api.acme.test/v1/items/a1", R"({"mode":"fast","verified":true,"owner":"me","note":"n"})"},
        {"list query sent as JSON text, encoded", "save",
         R"({"item": "a1", "owner": "me", "tags": "a, b"})",
         "https://api.acme.test/v1/items/a1?tags=%5B%22a%22%2C%22b%22%5D",
         R"({"mode":"fast","verified":true,"owner":"me"})"},
        {"text query encoded, flag on, wire name", "save",
         R"({"item": 42, "owner": "me", "q": "a &b", "deep": "TRUE", "limit": "7", "verified": false})",
         "https://api.acme.test/v1/items/42?q=a%20%26b&deep=yes",
         R"({"max":7,"mode":"fast","verified":false,"owner":"me"})"},
        {"path id with spaces around is trimmed", "save", R"({"item": " 42 ", "owner": "me"})",
         "https://api.acme.test/v1/items/42", R"({"mode":"fast","verified":true,"owner":"me"})"},
        {"path text percent-encoded", "find", R"({"name": "a/b c", "domain": "x.io"})",
         "https://api.acme.test/v1/find/a%2Fb%20c?domain=x.io", ""},
        {"GET with a body field given a value", "find",
         R"({"name": "n", "domain": "x.io", "extra": "e"})", "invalid declared request field", ""},
        {"GET with the body field unused", "find", R"({"name": "n"})",
         "https://api.acme.test/v1/find/n", ""},
        {"POST without fields sends {}", "empty", "{}", "https://api.acme.test/v1/empty", "{}"},
        {"missing required", "save", R"({"item": "a1"})", "invalid owner", ""},
    };
    for (const Case& c : cases) {
        // Building checks required inputs but not the one_of groups: find with just {"name": "n"}
        // builds here, while the validation table refuses the same shape. A caller that wants the
        // group rule enforced has to validate first.
        const auto got = acme_i.build_request(c.method, J(c.input));
        // If a row expecting an error builds after all, the address comparison below fails against
        // the error text, so both directions are covered.
        if (!got) {
            EXPECT_EQ(error_text(got.error()), c.url) << c.name;
            continue;
        }
        EXPECT_EQ(got->url, c.url) << c.name;
        // The definition sets no timeout, so the request carries none.
        EXPECT_FALSE(got->timeout_ms) << c.name;
        using H = std::vector<std::pair<std::string, std::string>>;
        // A GET has no body and hence no Content-Type. A POST without fields takes the other
        // branch: its body is an empty object, not an absent one.
        if (*c.body == 0) {
            EXPECT_FALSE(got->body) << c.name;
            EXPECT_EQ(got->headers, (H{{"Accept", "application/json"}})) << c.name;
        } else {
            ASSERT_TRUE(got->body) << c.name;
            // Comparing compact text makes member order and value types part of the expectation: 7
            // and "7" would differ.
            EXPECT_EQ(json::to_compact(*got->body), c.body) << c.name;
            EXPECT_EQ(got->headers,
                      (H{{"Accept", "application/json"}, {"Content-Type", "application/json"}}))
                << c.name;
        }
    }
    // The override replaces the base address of every request.
    const auto local = fixture_integration("acme", acme, "http://127.0.0.1:9/");
    // The override ends in a slash and the method's path begins with one; the address still has a
    // single slash between them.
    EXPECT_EQ(local.build_request("empty", J("{}"))->url, "http://127.0.0.1:9/v1/empty");
    EXPECT_EQ(local.build_request("empty", J("{}"))->method, kit::ProviderHttpMethod::Post);
}

// Covers reading what comes back: mapping an answer to named outputs, deciding whether it is a
// miss, and giving a failed call a problem class.
TEST(DeclaredIntegration, AnswersMissesAndFailureClasses) {
    const auto acme_i = fixture_integration("acme", acme);
    // The answer is built so that the easy reading is wrong. The empty email has to be skipped for
    // work_email, the numeric name 3 has to drop out of the joined "Ann, Bo", and ok being false
    // has to pick the second text, "no". The status output is declared for the whole provider, yet
    // it too is read inside /result and follows the method's own outputs.
    const auto mapped =
        acme_i.map_method_answer("find", 200, J(R"({"result": {"work_email": "a@b.c", "email": "",
            "people": [{"name": "Ann"}, {"name": 3}, {"name": "Bo"}], "ok": false,
            "status": "not_found"}})"), J("{}"));
    ASSERT_TRUE(mapped);
    EXPECT_EQ(json::to_compact(*mapped),
              R"({"provider":"acme","operation":"find","email":"a@b.c","names":"Ann, Bo","ok":"no","status":"not_found"})");
    // `within` that selects nothing reads the whole answer.
    EXPECT_EQ(json::to_compact(*acme_i.map_answer("find", 200, J(R"({"email": "x@y.z"})"), J("{}"))),
              R"({"provider":"acme","operation":"find","email":"x@y.z"})");
    EXPECT_EQ(error_text(acme_i.map_method_answer("nope", 200, J("{}"), J("{}")).error()),
              "invalid integration method");

    // Two things make a miss here: a null answer, or the declared value at the declared pointer.
    // An empty object or empty string is neither, and the right value under another key does not
    // count.
    struct Miss {
        const char* answer;
        bool miss;
    };
    for (const Miss& m : std::vector<Miss>{{R"({"status": "not_found"})", true},
                                           {R"({"state": "not_found"})", false},
                                           {"null", true},
                                           {"{}", false},
                                           {R"("")", false}})
        EXPECT_EQ(acme_i.answer_is_miss("find", J(m.answer)), m.miss) << m.answer;
    // The definition declares no results for the method, which shows as a null pointer, so callers
    // have to test it before use.
    EXPECT_EQ(acme_i.method_results("find"), nullptr);

    // Declared errors are tried in order, and the first that fits decides. A 402 with E1 matches
    // the first entry; with E2 or no body it falls to the second, which asks for the status alone.
    // Swapping the two entries in acme would hide the first. Other statuses use the general
    // classes. Without a status even the E1 body matches nothing, as both entries require 402.
    struct Failure {
        std::optional<std::uint16_t> status;
        const char* body;  // nullptr: no body
        ProblemClass problem;
    };
    for (const Failure& f : std::vector<Failure>{
             {402, R"({"code": "E1"})", ProblemClass::auth_failed},
             {402, R"({"code": "E2"})", ProblemClass::provider_error},
             {402, nullptr, ProblemClass::provider_error},
             {404, nullptr, ProblemClass::invalid_input},
             {401, nullptr, ProblemClass::auth_failed},
             {403, nullptr, ProblemClass::forbidden},
             {408, nullptr, ProblemClass::provider_unavailable},
             {429, nullptr, ProblemClass::rate_limited},
             {500, nullptr, ProblemClass::provider_unavailable},
             {302, nullptr, ProblemClass::provider_unavailable},
             {std::nullopt, R"({"code": "E1"})", ProblemClass::provider_unavailable}}) {
        // A missing body is passed as a null pointer, which keeps it distinct from a body that is
        // JSON null. The value lives in a local so that the pointer stays valid during the call.
        const json::Value body = f.body ? J(f.body) : json::Value();
        EXPECT_EQ(acme_i.failure_class(f.status, f.body ? &body : nullptr), f.problem)
            << (f.status ? *f.status : 0) << " " << (f.body ? f.body : "-");
    }
    // With no pointer declared for a code or message, nothing is guessed from the body.
    EXPECT_FALSE(acme_i.provider_error_code(422, J("{}")));
    EXPECT_FALSE(acme_i.provider_error_message(400, J("{}")));
    EXPECT_TRUE(acme_i.dropped_answer_paths("find").empty());
    EXPECT_TRUE(acme_i.overlaid_answer_keys("find").empty());
}

// Each row asks for the token after the current one, given an answer. Three results are possible:
// a further token, an empty optional for the end of the list, or an error.
TEST(DeclaredIntegration, PagingTable) {
    const auto acme_i = fixture_integration("acme", acme);
    using kit::CursorToken;
    using kit::OffsetToken;
    using kit::PageToken;
    using Next = std::optional<ListPageToken>;
    // The variant keeps the end of the list apart from a failure: Next{} is a success with no
    // token, and text stands for an error. The answer is a std::string because one of them is
    // assembled at run time.
    struct Case {
        const char* name;
        PaginationKind kind;
        ListPageToken current;
        std::string answer;
        std::variant<Next, const char*> want;
    };
    // Builds an array of 501 ones; the first has no comma in front, so the text stays valid JSON.
    std::string items501 = "{\"data\": [";
    for (int i = 0; i < 501; ++i) items501 += i ? ",1" : "1";
    items501 += "]}";
    // PageToken{1} starts page, cursor and offset lists alike; cursor paging refuses PageToken{2}.
    // Page paging ends at an empty page, offset paging at a short one: two items with a page size
    // of 25 end it, three with a size of 3 go from 25 to 28. The first offset answer sets the
    // size, so 25 items give {25, 25}. Page 4294967295 is the largest 32-bit number and has no
    // successor. In the overflow row the next offset still fits in 64 bits, but the end of its
    // page would not.
    const std::vector<Case> cases = {
        {"none reads nothing", PaginationKind::none, PageToken{1}, "7", Next{}},
        {"page steps on", PaginationKind::page, PageToken{3}, R"({"data": [1]})",
         Next{PageToken{4}}},
        {"empty items end", PaginationKind::page, PageToken{3}, R"({"data": []})", Next{}},
        {"last page number", PaginationKind::page, PageToken{4294967295u}, R"({"data": [1]})",
         "invalid list import page"},
        {"page asked with a cursor", PaginationKind::page, CursorToken{"c"}, R"({"data": [1]})",
         "invalid declared pagination token"},
        {"second items pointer", PaginationKind::page, PageToken{1}, R"({"rows": [1]})",
         Next{PageToken{2}}},
        {"first pointer finds an object", PaginationKind::page, PageToken{1},
         R"({"data": {}, "rows": [1]})", "invalid declared pagination response"},
        {"no items", PaginationKind::page, PageToken{1}, R"({"x": 1})",
         "invalid declared pagination response"},
        {"cursor text", PaginationKind::cursor, PageToken{1},
         R"({"data": [1], "meta": {"next": " c2 "}})", Next{CursorToken{"c2"}}},
        {"cursor blank ends", PaginationKind::cursor, CursorToken{"c"},
         R"({"data": [1], "meta": {"next": "  "}})", Next{}},
        {"cursor null ends", PaginationKind::cursor, CursorToken{"c"},
         R"({"data": [1], "meta": {"next": null}})", Next{}},
        {"cursor number", PaginationKind::cursor, CursorToken{"c"},
         R"({"data": [1], "meta": {"next": 7}})", "invalid declared pagination response"},
        {"cursor asked with an offset", PaginationKind::cursor, OffsetToken{5, 5},
         R"({"data": [1], "meta": {"next": "c"}})", "invalid declared pagination token"},
        {"cursor page 2", PaginationKind::cursor, PageToken{2},
         R"({"data": [1], "meta": {"next": "c"}})", "invalid declared pagination token"},
        {"offset first page", PaginationKind::offset, PageToken{1},
         R"({"data": [1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25]})",
         Next{OffsetToken{25, 25}}},
        {"offset full page", PaginationKind::offset, OffsetToken{25, 3}, R"({"data": [1,2,3]})",
         Next{OffsetToken{28, 3}}},
        {"offset short page ends", PaginationKind::offset, OffsetToken{25, 25},
         R"({"data": [1,2]})", Next{}},
        {"offset first page of 501", PaginationKind::offset, PageToken{1}, items501,
         "invalid list import offset"},
        {"offset overflow", PaginationKind::offset,
         OffsetToken{18446744073709551615ull - 3, 2}, R"({"data": [1,2]})",
         "invalid list import offset"},
        {"page zero token", PaginationKind::page, PageToken{0}, R"({"data": [1]})",
         "invalid list import page"},
    };
    for (const Case& c : cases) {
        // Items are found through the definition's pointers in order. A pointer that selects
        // nothing passes on to the next, so rows is used without data; one that selects something
        // other than an array is an error, even when a later pointer would fit.
        const auto got = acme_i.next_page_token(c.kind, c.current, J(c.answer));
        if (const auto* err = std::get_if<const char*>(&c.want)) {
            // A token returned where an error was due is compared as "a token", which matches no
            // expected text.
            EXPECT_EQ(got ? "a token" : error_text(got.error()), *err) << c.name;
        } else {
            // Streamed parts are evaluated just when the assertion fails, so error() is not called
            // on a success.
            ASSERT_TRUE(got) << c.name << ": " << error_text(got.error());
            // Compares the optionals whole, so an unexpected end and an unexpected further token
            // both fail.
            EXPECT_EQ(*got, std::get<Next>(c.want)) << c.name;
        }
    }
}

// The credential travels in a header for this provider, and the definition has no connection test.
// Input therefore passes through preparation unchanged, and each attempt to make or test a
// connection is refused.
TEST(DeclaredIntegration, PreparationAndConnections) {
    const auto acme_i = fixture_integration("acme", acme);
    // A secret is handed in on purpose, to show below that the prepared result does not carry it.
    const auto prepared =
        acme_i.prepare_input_without_connection("find", J(R"({"name": "n", "domain": "d.io"})"),
                                                std::string("secret"));
    ASSERT_TRUE(prepared);
    EXPECT_EQ(json::to_compact(prepared->input), R"({"name":"n","domain":"d.io"})");
    EXPECT_FALSE(prepared->secret);
    // A connection address is tolerated although the method has no use for it.
    EXPECT_TRUE(acme_i.prepare_input_with_connection("find", J(R"({"name": "n", "domain": "d"})"),
                                                     "https://x.io"));
    EXPECT_EQ(error_text(acme_i.connection_from_credential("k").error()),
              "invalid provider takes no connection");
    int sent = 0;
    // Stands in for the network and counts calls; it would report success, so the refusal below
    // cannot come from the answer.
    const kit::RequestSender count = [&](const ProviderHttpRequest&) -> Result<kit::ProviderAnswer> {
        ++sent;
        return kit::ProviderAnswer{200, {}};
    };
    EXPECT_EQ(error_text(acme_i.test_connection("key", count).error()),
              "invalid provider takes no connection");
    // Proves that the refusal comes before a request goes out, and not after a wasted call with
    // the key.
    EXPECT_EQ(sent, 0);
}

}  // namespace
}  // namespace zevadev::connectors

namespace zevadev::connectors {
namespace {

// Adyntel is the one carried definition with a connection test; its credential's fields go
// into the JSON body.
TEST(DeclaredIntegration, ConnectionTestOfTheCarriedDefinition) {
    // Without a third argument the integration takes the carried definition in place of a fixture.
    // The override keeps the address local.
    const DeclaredIntegration adyntel("adyntel", std::string("https://127.0.0.1:9/"));
    // A row with sent set to false still has a status of 200, so if a request did go out, the test
    // would pass the connection and the row would fail.
    struct Case {
        std::string secret;
        std::uint16_t status;
        const char* error;  // "" passes
        bool sent;
    };
    // The vault's connection text of the provider.
    const std::string secret =
        R"({"v": 2, "provider": "adyntel", "fields": {"api_key": "k1", "email": "me@acme.io"}})";
    // The statuses sit on both sides of the success range: 200 and 204 pass, 199 and 300 do not.
    // Even 401 gives the general connection test error here. Credentials are checked earlier, with
    // two different errors: blank text is no credential at all, while text that lacks a field,
    // names another provider or has no envelope is an authentication that cannot be used.
    for (const Case& c : std::vector<Case>{
             {secret, 200, "", true},
             {secret, 204, "", true},
             {secret, 199, "invalid connection test", true},
             {secret, 300, "invalid connection test", true},
             {secret, 401, "invalid connection test", true},
             {secret, 500, "invalid connection test", true},
             {"   ", 200, "invalid provider credential", false},
             {R"({"v": 2, "provider": "adyntel", "fields": {"api_key": "k1"}})", 200,
              "invalid provider authentication", false},
             // Another provider's connection text, or the bare fields, are not this credential.
             {R"({"v": 2, "provider": "apify", "fields": {"api_key": "k1", "email": "e"}})", 200,
              "invalid provider authentication", false},
             {R"({"api_key": "k1", "email": "me@acme.io"})", 200,
              "invalid provider authentication", false}}) {
        // Made anew for each row, so the count below belongs to that row alone.
        std::vector<ProviderHttpRequest> seen;
        // Keeps a copy of each request for the checks below and answers with the row's status and
        // a default JSON value.
        const kit::RequestSender send = [&](const ProviderHttpRequest& r)
            -> Result<kit::ProviderAnswer> {
            seen.push_back(r);
            return kit::ProviderAnswer{c.status, platform::json::Value()};
        };
        const auto got = adyntel.test_connection(c.secret, send);
        EXPECT_EQ(got ? "" : testing::error_text(got.error()), std::string(c.error)) << c.status;
        // Has to stop the test on a mismatch, because the lines below read seen[0].
        ASSERT_EQ(seen.size(), c.sent ? 1u : 0u) << c.error;
        if (!c.sent) continue;
        EXPECT_EQ(seen[0].url, "https://127.0.0.1:9/credits_check");
        EXPECT_EQ(seen[0].method, kit::ProviderHttpMethod::Post);
        // This call carries a timeout of 90 seconds, unlike the acme requests, which have none.
        EXPECT_EQ(seen[0].timeout_ms, 90000u);
        ASSERT_TRUE(seen[0].body);
        // The stored text's "v" and "provider" are left behind; just the two credential fields are
        // sent.
        EXPECT_EQ(platform::json::to_compact(*seen[0].body),
                  R"({"api_key":"k1","email":"me@acme.io"})");
        // The full list is compared, so a credential that also appeared in a header would fail
        // here.
        EXPECT_EQ(seen[0].headers, (std::vector<std::pair<std::string, std::string>>{
                                       {"Content-Type", "application/json"}}));
    }
}

}  // namespace
}  // namespace zevadev::connectors
