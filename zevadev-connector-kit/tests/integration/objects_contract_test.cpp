// Input options fetched through a scripted provider: the request inputs page by page, the paging
// rules and their stops, the refusals made before any call, and the answers that fail.
#include "zevadev/connector_kit/integration/objects_contract.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace zevadev::connector_kit {
namespace {

namespace json = platform::json;
using model::StorageError;

// The result is unwrapped without a check, so this is only for JSON the tests know to be well
// formed.
json::Value parse(std::string_view text) { return json::parse(text).value(); }

// Answers in order and records each request's input and Authorization header.
class ListingProvider final : public Integration, public ProviderHttpTransport {
public:
    // Has to equal the provider_id of the object being fetched; the refusal case that sets "other"
    // ends in "integration provider".
    std::string provider = "prov";
    // Copied into every request that build_request makes. The refusal table sets Post to show that
    // a listing has to be a GET.
    ProviderHttpMethod verb = ProviderHttpMethod::Get;
    bool map_items_only = false;  // the mapped answer keeps only "items"
    // Handed over in the prepared input. When set, it is sent in place of the key given to the
    // fetch.
    std::optional<BoundSecret> own_secret;
    // Taken from the front, one per call, so the number left over tells a test how many calls were
    // made.
    std::deque<ProviderStatusBody> answers;
    // Mutable because build_request, which fills it, is const.
    mutable std::vector<std::string> inputs;
    // Gets one entry per Authorization header sent, so its length also shows how many
    // authenticated calls went out.
    std::vector<std::string> auth;

    // Integration
    ProviderIdentity provider_identity() const override { return {provider}; }
    std::vector<std::string> method_ids() const override { return {"list"}; }
    std::optional<json::Value> ai_input_schema(std::string_view) const override { return {}; }
    Result<void> validate_input(std::string_view, const json::Value&) const override { return {}; }
    Result<void> validate_method_input(std::string_view, const json::Value&) const override { return {}; }
    Result<json::Value> prepare_input_with_connection(std::string_view, const json::Value& input,
                                                      const std::optional<std::string>&) const override {
        return input;
    }
    Result<PreparedInput> prepare_input_without_connection(std::string_view, const json::Value& input,
                                                           const std::optional<std::string>&) const override {
        return PreparedInput{input, own_secret};
    }
    Result<ProviderConnection> connection_from_credential(std::string_view) const override { return {}; }
    Result<void> test_connection(std::string_view, const RequestSender&) const override { return {}; }
    Result<ProviderHttpRequest> build_request(std::string_view, const json::Value& input) const override {
        // Recorded when the request is built, not when it is sent, so a request refused in between
        // still shows up here. The compact text keeps the order of the members, which the paging
        // tests compare exactly.
        inputs.push_back(json::to_compact(input));
        ProviderHttpRequest r;
        r.url = "https://api.prov.test/list";
        r.method = verb;
        return r;
    }
    Result<json::Value> map_answer(std::string_view, std::uint16_t, const json::Value& answer,
                                   const json::Value&) const override {
        // With the flag set, a cursor such as "next" is lost from the mapped answer, so a fetch
        // can go on only if it reads the cursor from the raw one.
        if (!map_items_only) return answer;
        json::Value out = json::Value::object();
        // An answer without "items" maps to an empty object rather than an error, which leaves it
        // to the fetch to notice.
        if (const auto* items = answer.find("items")) out.set("items", *items);
        return out;
    }
    Result<json::Value> map_method_answer(std::string_view m, std::uint16_t s, const json::Value& a,
                                          const json::Value& i) const override {
        return map_answer(m, s, a, i);
    }
    std::vector<std::string_view> dropped_answer_paths(std::string_view) const override { return {}; }
    const ResultDeclaration* method_results(std::string_view) const override { return nullptr; }
    std::vector<std::pair<std::string_view, std::optional<std::string_view>>> overlaid_answer_keys(
        std::string_view) const override {
        return {};
    }
    bool answer_is_miss(std::string_view, const json::Value&) const override { return false; }
    Result<std::optional<ListPageToken>> next_page_token(PaginationKind, const ListPageToken&,
                                                         const json::Value&) const override {
        // The integration itself offers no next page, so the paging seen in these tests comes from
        // the cursor and page rules of the object declaration alone.
        return std::optional<ListPageToken>{};
    }
    ProblemClass failure_class(std::optional<std::uint16_t> status, const json::Value*) const override {
        // Classes a failure by its status alone; the answer's body plays no part.
        return failure_class_by_status(status);
    }
    bool method_is_removed(std::string_view) const override { return false; }
    std::optional<std::string> provider_error_code(std::uint16_t, const json::Value&) const override { return {}; }
    std::optional<std::string> provider_error_message(std::uint16_t, const json::Value&) const override {
        return {};
    }

    // ProviderHttpTransport
    std::expected<ProviderStatusBody, StorageError> send(const ProviderHttpRequest& r) override {
        // Runs before the script is consulted, so a call that then fails as "unscripted" has its
        // header recorded too.
        for (const auto& [name, value] : r.headers)
            if (name == "Authorization") auth.push_back(value);
        // Running out of answers stands for a transport failure. It also makes a call too many
        // show up as an error instead of repeating an old answer.
        if (answers.empty()) return std::unexpected(StorageError::invalid_value("unscripted"));
        // The answer has to be moved out before pop_front, which destroys the element that front
        // refers to.
        auto a = std::move(answers.front());
        answers.pop_front();
        return a;
    }
    std::expected<ProviderHttpResponse, StorageError> send_with_headers(const ProviderHttpRequest& r) override {
        // Goes through send, as send_cancellable does, so recording and scripting are the same
        // whichever way a request is sent.
        auto a = send(r);
        if (!a) return std::unexpected(a.error());
        return ProviderHttpResponse{a->status, {}, a->body};
    }
    std::expected<CancellableResult, StorageError> send_cancellable(const ProviderHttpRequest& r,
                                                                    const CancellationToken&) override {
        auto a = send(r);
        if (!a) return std::unexpected(a.error());
        return *a;
    }
};

// A page of `count` items {"id": "c<first + i>", "name": "Campaign <first + i>"} and `extra`
// members.
ProviderStatusBody page(int first, int count, const std::string& extra = "") {
    std::string items;
    for (int i = first; i < first + count; ++i) {
        if (!items.empty()) items += ",";
        items += R"({"id":"c)" + std::to_string(i) + R"(","name":"Campaign )" + std::to_string(i) + R"("})";
    }
    return {200, parse("{\"items\":[" + items + "]" + (extra.empty() ? "" : "," + extra) + "}")};
}

// Gives each test a catalog holding one provider with two methods, a scripted provider, and an
// object that reads its options from "list". No paging rule is set here, so a test that wants more
// than one page adds a cursor or a page rule itself. Nothing set here names the source of an
// option's value; the tests expect the item's id.
class InputOptionsFetch : public ::testing::Test {
protected:
    void SetUp() override {
        CatalogProvider p;
        p.id = "prov";
        p.name = "Prov";
        for (const char* id : {"list", "find"}) {
            CatalogMethod m;
            m.id = id;
            m.label = id;
            // The second string goes in front of the key, so key_1 is sent as "Bearer key_1".
            m.auth.kind = ProviderAuth::Header{"Authorization", "Bearer "};
            p.methods.push_back(std::move(m));
        }
        ProviderPack pack;
        pack.providers = {std::move(p)};
        // A fatal failure in SetUp keeps the test body from running against an empty catalog.
        ASSERT_TRUE(catalog.install_built_in_pack(std::move(pack)));
        object.provider_id = "prov";
        object.name = "campaign";
        object.read = "list";
        object.items = "/items";
        object.label = "/name";
    }
    // The provider is passed twice, once as the integration and once as the transport. The form is
    // JSON text holding the values that the object's params draw on.
    Result<InputOptions> fetch(const std::optional<std::string>& search = std::nullopt,
                               const std::string& key = "key_1", const std::string& form = "{}") {
        return fetch_input_options(catalog, provider, provider, key, object, parse(form), search);
    }
    // Joins the labels with "|" in the order fetched, so one comparison checks content, order and
    // count together.
    static std::string labels(const InputOptions& got) {
        std::string out;
        for (const auto& o : got.options) out += (out.empty() ? "" : "|") + o.label;
        return out;
    }

    ProviderCatalog catalog;
    ListingProvider provider;
    ObjectDeclaration object;
};

// Without a cursor or page rule the "next" in the answer is not followed. Only one answer is
// scripted, so a second call would fail as "unscripted".
TEST_F(InputOptionsFetch, OnePageWithoutPaging) {
    provider.answers = {page(1, 3, R"("next":"ignored")")};
    auto got = fetch();
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(got->pages, 1u);
    EXPECT_EQ(labels(*got), "Campaign 1|Campaign 2|Campaign 3");
    // The value stays JSON, so the compact text of a string has its quotes.
    EXPECT_EQ(json::to_compact(got->options[0].value), R"("c1")");
    EXPECT_EQ(provider.auth, std::vector<std::string>{"Bearer key_1"});
}

// The input is put together as page size, fixed members, params, then the cursor, which is missing
// from the first request because no answer has named one yet. The form's 7 stays a number, and
// "other" is not sent because no param asks for it.
TEST_F(InputOptionsFetch, RequestInputsInTheirOrderPageByPage) {
    object.page_size = ObjectDeclaration::PageSize{"limit", 2};
    object.fixed = {{"status", "active"}};
    // The request's member comes first and the form's field second: "workspace" is sent with the
    // value of "team".
    object.params = {{"workspace", "team"}};
    object.cursor = ObjectDeclaration::Cursor{"after", "/meta/next"};
    // The second page has no /meta/next, and that ends the paging after two calls.
    provider.answers = {page(1, 2, R"("meta":{"next":"k2"})"), page(3, 1)};
    auto got = fetch(std::nullopt, "key_1", R"({"team":7,"other":"x"})");
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(got->pages, 2u);
    EXPECT_EQ(provider.inputs, (std::vector<std::string>{
                                   R"({"limit":2,"status":"active","workspace":7})",
                                   R"({"limit":2,"status":"active","workspace":7,"after":"k2"})"}));
    EXPECT_EQ(provider.auth, (std::vector<std::string>{"Bearer key_1", "Bearer key_1"}));
}

// Each case names the page count, the option count and the last input built, which together show
// where the paging ended and which cursor or page number it had reached.
TEST_F(InputOptionsFetch, PagingStops) {
    struct Case {
        const char* name;
        bool by_page;
        bool map_items_only;
        std::function<ProviderStatusBody(int)> answer;  // of the n-th page, from 0
        std::uint32_t pages;
        std::size_t options;
        std::string last_input;
    };
    // With the same cursor, page 1 is asked without one and names "same", page 2 is asked with
    // "same" and names it again, and the fetch stops; the item c1 came twice and counts as 2
    // options. With a new cursor each time, the answer to call n names k(n+1), so the tenth call
    // carries k9 and is the last. Two pages of 300 make 600 items, cut to 500.
    const Case cases[] = {
        {"the same cursor again", false, false, [](int) { return page(1, 1, R"("next":"same")"); }, 2, 2,
         R"({"cursor":"same"})"},
        {"always a new cursor", false, false,
         [](int n) { return page(n, 1, "\"next\":\"k" + std::to_string(n + 1) + "\""); }, 10, 10,
         R"({"cursor":"k9"})"},
        {"a cursor over 512 bytes ends", false, false,
         [](int) { return page(1, 1, "\"next\":\"" + std::string(513, 'x') + "\""); }, 1, 1, "{}"},
        {"the cursor read from the raw answer", false, true,
         [](int n) { return page(n, 1, n == 0 ? R"("next":"k1")" : ""); }, 2, 2, R"({"cursor":"k1"})"},
        {"a short page ends page-number paging", true, false,
         [](int n) { return page(n * 2, n == 0 ? 2 : 1, "\"current\":" + std::to_string(n + 1)); }, 2, 3,
         R"({"page":2})"},
        {"a page without its number ends", true, false, [](int) { return page(1, 2); }, 1, 2, "{}"},
        {"500 options are enough", false, false,
         [](int n) { return page(n * 300, 300, "\"next\":\"k" + std::to_string(n + 1) + "\""); }, 2, 500,
         R"({"cursor":"k1"})"},
    };
    for (const auto& c : cases) {
        ListingProvider fresh;
        fresh.map_items_only = c.map_items_only;
        // Twelve answers are more than the ten pages any case reaches, so a stop comes from the
        // paging rules and not from an empty script.
        for (int n = 0; n < 12; ++n) fresh.answers.push_back(c.answer(n));
        // The object lives through the whole loop, so both rules are cleared; otherwise a cursor
        // left by an earlier case would stand beside the page rule.
        object.cursor.reset();
        object.page.reset();
        // The 2 is the size of a full page. The first request names no page; its 2 items and
        // "current":1 lead to a request for page 2, whose single item is fewer than 2 and ends the
        // paging with 3 options.
        if (c.by_page)
            object.page = ObjectDeclaration::Page{"page", "/current", 2};
        else
            object.cursor = ObjectDeclaration::Cursor{"cursor", "/next"};
        auto got = fetch_input_options(catalog, fresh, fresh, "key_1", object, parse("{}"), std::nullopt);
        ASSERT_TRUE(got) << c.name << ": " << got.error().display();
        EXPECT_EQ(got->pages, c.pages) << c.name;
        EXPECT_EQ(got->options.size(), c.options) << c.name;
        EXPECT_EQ(fresh.inputs.back(), c.last_input) << c.name;
    }
}

// The search is trimmed and matched without regard to case anywhere in the label, so "  CAMPAIGN 1
// " finds 1, 10, 11 and 12 but not 2 to 9. Each of the three fetches uses up one scripted page.
TEST_F(InputOptionsFetch, SearchFiltersByLabel) {
    provider.answers = {page(1, 12), page(1, 12), page(1, 12)};
    auto got = fetch(std::string("  CAMPAIGN 1 "));
    ASSERT_TRUE(got);
    EXPECT_EQ(labels(*got), "Campaign 1|Campaign 10|Campaign 11|Campaign 12");
    got = fetch(std::string("   "));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->options.size(), 12u) << "a blank search is no search";
    // 202 characters go in and 200 remain after trimming, which is accepted. No label matches, and
    // that is still a success.
    got = fetch(std::string(" ") + std::string(200, 'a') + " ");
    ASSERT_TRUE(got) << "200 characters after trimming";
}

// Each case spoils one thing in an otherwise working fetch. The scripted answer that is still
// queued afterwards proves that nothing was sent.
TEST_F(InputOptionsFetch, RefusalsBeforeAnyCall) {
    struct Case {
        const char* name;
        std::function<void(ObjectDeclaration&, ListingProvider&)> setup;
        std::optional<std::string> search;
        std::string key;
        std::string form;
        StorageError error;
    };
    const auto none = [](ObjectDeclaration&, ListingProvider&) {};
    // Makes the request depend on the form's "team", so an empty form, a value of spaces and an
    // object in its place are each refused.
    const auto depends = [](ObjectDeclaration& o, ListingProvider&) { o.params = {{"workspace", "team"}}; };
    const Case cases[] = {
        {"201 characters of search", none, std::string(201, 'a'), "key_1", "{}",
         StorageError::invalid_value("input options search")},
        {"201 characters of search, not bytes", none, std::string(67, 'a') + "\u00e9\u00e9\u00e9" + std::string(131, 'a'),
         "key_1", "{}", StorageError::invalid_value("input options search")},
        {"a listing the catalog lacks", [](ObjectDeclaration& o, ListingProvider&) { o.read = "gone"; }, {}, "key_1",
         "{}", StorageError::invalid_value("input options method")},
        {"an integration of another provider", [](ObjectDeclaration&, ListingProvider& p) { p.provider = "other"; },
         {}, "key_1", "{}", StorageError::invalid_value("integration provider")},
        {"a listing that is not a GET", [](ObjectDeclaration&, ListingProvider& p) { p.verb = ProviderHttpMethod::Post; },
         {}, "key_1", "{}", StorageError::invalid_value("input options method")},
        {"a dependency without a value", depends, {}, "key_1", "{}", StorageError::invalid_value("depends_on_required")},
        {"a dependency of spaces", depends, {}, "key_1", R"({"team":"  "})",
         StorageError::invalid_value("depends_on_required")},
        {"a dependency that is an object", depends, {}, "key_1", R"({"team":{}})",
         StorageError::invalid_value("depends_on_required")},
        {"a blank key", none, {}, "  ", "{}", StorageError::empty_value("provider credential")},
        {"a key with a line break", none, {}, "key\n1", "{}", StorageError::invalid_value("provider credential")},
    };
    for (const auto& c : cases) {
        ListingProvider fresh;
        // The setup edits a copy, so one case's change does not reach the next.
        ObjectDeclaration declared = object;
        c.setup(declared, fresh);
        // This answer would succeed if it were asked for, so the error can only come from a check
        // made before the call.
        fresh.answers = {page(1, 1)};
        auto got = fetch_input_options(catalog, fresh, fresh, c.key, declared, parse(c.form), c.search);
        ASSERT_FALSE(got) << c.name;
        // Compares the whole error, not just its label: a blank key is an empty_value while a key
        // with a line break is an invalid_value.
        EXPECT_EQ(got.error(), c.error) << c.name << ": " << got.error().display();
        EXPECT_EQ(fresh.answers.size(), 1u) << c.name << ": no call made";
    }
}

TEST_F(InputOptionsFetch, FailedAnswersReturnNoOptions) {
    object.cursor = ObjectDeclaration::Cursor{"cursor", "/next"};
    struct Case {
        ProviderStatusBody failing;
        const char* label;
    };
    // 429 has a label of its own, 401 and 403 share one, and other failing statuses get the plain
    // one, even with a null body. A 200 whose /items is missing or is not a list counts as a bad
    // answer.
    const Case cases[] = {
        {{429, parse("{}")}, "input options rate limited"},
        {{401, parse("{}")}, "input options auth failed"},
        {{403, parse("{}")}, "input options auth failed"},
        {{500, parse("{}")}, "input options failed"},
        {{404, json::Value::null()}, "input options failed"},
        {{200, parse(R"({"data":[]})")}, "input options answer"},
        {{200, parse(R"({"items":{}})")}, "input options answer"},
    };
    for (const auto& c : cases) {
        ListingProvider fresh;
        // The first page reads fine; the failure of the second loses it too.
        fresh.answers = {page(1, 2, R"("next":"k1")"), c.failing};
        auto got = fetch_input_options(catalog, fresh, fresh, "key_1", object, parse("{}"), std::nullopt);
        ASSERT_FALSE(got) << c.label;
        EXPECT_EQ(got.error(), StorageError::invalid_value(c.label)) << got.error().display();
    }
    // Nothing is scripted, so the very first send fails, and its error comes back without being
    // relabelled.
    ListingProvider down;
    auto got = fetch_input_options(catalog, down, down, "key_1", object, parse("{}"), std::nullopt);
    EXPECT_EQ(got.error(), StorageError::invalid_value("unscripted")) << "a transport failure as it came";
}

// A secret that the integration supplies takes the place of the caller's key, here a JSON text of
// which nothing is sent. It is bound to a host, which has to match the host of the request that
// build_request makes.
TEST_F(InputOptionsFetch, ASecretOfTheIntegrationsOwnIsSentToItsHost) {
    provider.own_secret = BoundSecret("https://api.prov.test", "host_secret");
    provider.answers = {page(1, 1)};
    auto got = fetch(std::nullopt, "{\"url\":\"https://api.prov.test\",\"key\":\"k\"}");
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(provider.auth, std::vector<std::string>{"Bearer host_secret"});

    // The secret is bound to another host than the request's. The fetch is refused with its one
    // answer unused, and it does not fall back to key_1.
    ListingProvider elsewhere;
    elsewhere.own_secret = BoundSecret("https://other.test", "host_secret");
    elsewhere.answers = {page(1, 1)};
    got = fetch_input_options(catalog, elsewhere, elsewhere, "key_1", object, parse("{}"), std::nullopt);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), StorageError::invalid_value("provider authentication"));
    EXPECT_EQ(elsewhere.answers.size(), 1u);
}

}  // namespace
}  // namespace zevadev::connector_kit
