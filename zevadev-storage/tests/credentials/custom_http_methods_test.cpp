/*
 * Checks how custom HTTP method configurations are saved, updated, loaded and listed, together
 * with their optional descriptions. A save takes a method and a description, while the upsert
 * takes the method alone. The tests cover what is refused on the way in, the limit of a hundred
 * rows, and the second check made when a row is read. Several of them alter the tables by SQL
 * between calls to reach states that the API would not produce or to reset a case.
 */
#include "zevadev/storage/credentials/custom_http_methods.hpp"

#include <gtest/gtest.h>

#include "tables/table_store_fixture.hpp"

namespace zevadev::storage::credentials {
namespace {

namespace json = platform::json;
using model::Binding;
using model::BindingLocation;
using model::BindingSource;
using model::CustomHttpMethodConfig;
using model::StorageError;
using storage::testing::exec;
using storage::testing::one;

// Pads the decimal number with zeros to 32 characters, which are all valid hex digits: 1 gives
// "ch_", 31 zeros and "1", and 101 gives 29 zeros and "101". Ids therefore sort in the order of
// their numbers.
std::string method_id(int n) {
    std::string hex = std::to_string(n);
    return "ch_" + std::string(32 - hex.size(), '0') + hex;
}

// Equal arguments build equal configurations, so a test can compare a loaded method with a freshly
// built one.
CustomHttpMethodConfig method(int n = 1, std::string label = "Lookup") {
    CustomHttpMethodConfig config;
    config.method_id = method_id(n);
    config.label = std::move(label);
    config.endpoint = "https://api.example.com/lookup";
    config.timeout_ms = 5'000;
    config.rate_limit = {10, 1'000};
    Binding binding;
    binding.key = "q";
    binding.source = BindingSource::column("fld_a");
    config.bindings.push_back(binding);
    return config;
}

// value_json must be valid JSON, as the parse result is dereferenced unchecked. A string therefore
// needs its own quotes inside the raw literal, as in R"("v")".
Binding literal(std::string key, BindingLocation where, std::string value_json) {
    Binding b;
    b.key = std::move(key);
    b.location = where;
    b.source = BindingSource::literal(*json::parse(value_json));
    return b;
}

// Turns a result into text that a case table can hold: "ok", or the kind and label, such as
// "InvalidValue custom http label".
std::string outcome(const std::expected<void, StorageError>& r) {
    if (r) return "ok";
    return std::string(r.error().kind_name()) + " " + std::string(r.error().label());
}

class CustomHttpMethods : public ::testing::Test {
public:
    storage::testing::EncryptedStore s;
};

TEST_F(CustomHttpMethods, NoSecretInALiteralBindingIsEverStored) {
    struct Case {
        const char* name;
        Binding binding;
        bool stored;
    };
    // This binding is accepted although it fills Authorization, since the configuration then holds
    // a column id and not the header's value.
    Binding header_column;
    header_column.key = "Authorization";
    header_column.location = BindingLocation::Header;
    header_column.source = BindingSource::column("fld_a");
    // Refusal can come from the place, the value or the name. A literal header is refused even
    // with the harmless value "v", a bearer value whatever its letter case, and a secret-like name
    // also with a hyphen and capitals or nested inside an object.
    const Case cases[] = {
        {"literal header", literal("X-Plain", BindingLocation::Header, R"("v")"), false},
        {"bearer in a query literal", literal("q2", BindingLocation::Query, R"("BeArEr abc")"), false},
        {"api_key body literal", literal("api_key", BindingLocation::Body, R"("x")"), false},
        {"Client-Secret body literal", literal("Client-Secret", BindingLocation::Body, R"("x")"), false},
        {"password inside an object", literal("opts", BindingLocation::Body, R"({"password":"x"})"), false},
        {"plain body literal", literal("limit", BindingLocation::Body, "5"), true},
        {"header from a column", header_column, true},
    };
    for (const Case& c : cases) {
        CustomHttpMethodConfig config = method();
        config.bindings.push_back(c.binding);
        const auto saved = save_custom_http_method(s.store(), config, "");
        EXPECT_EQ(outcome(saved), c.stored ? "ok" : "InvalidValue custom http method") << c.name;
        // The cases share one method id, so without this the next save would update the row left
        // by an accepted one.
        exec(s.db(), "DELETE FROM custom_http_methods");
    }
}

TEST_F(CustomHttpMethods, UpsertKeepsCreationTimeAndLabelsAreBounded) {
    // 80 and 81 letters are the two sides of the label limit.
    ASSERT_TRUE(upsert_custom_http_method(s.store(), method(1, std::string(80, 'l'))));
    // The configuration's own check bounds the label on save; a row is checked when read.
    EXPECT_EQ(outcome(save_custom_http_method(s.store(), method(2, std::string(81, 'l')), "")),
              "InvalidValue custom http label");
    // Setting both times to 1 makes the next write visible without waiting for the clock. In
    // "Renamed 1 1" the first 1 is the kept creation time and the second is SQL's true for a later
    // update time.
    exec(s.db(), "UPDATE custom_http_methods SET created_at_utc_ms = 1, updated_at_utc_ms = 1");
    ASSERT_TRUE(upsert_custom_http_method(s.store(), method(1, "Renamed")));
    EXPECT_EQ(one(s.db(), "SELECT label || ' ' || created_at_utc_ms || ' ' || (updated_at_utc_ms > 1) "
                          "FROM custom_http_methods"),
              "Renamed 1 1");
    auto loaded = custom_http_method_load(s.store(), method_id(1));
    // The load has two layers: the outer one holds an error, the inner one is empty when there is
    // no such row. So id 9 is a success without a method, while "bad-id" is an error.
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ(**loaded, method(1, "Renamed"));
    EXPECT_FALSE(custom_http_method_load(s.store(), method_id(9)).value().has_value());
    EXPECT_EQ(custom_http_method_load(s.store(), "bad-id").error(), StorageError::invalid_value("method"));
}

TEST_F(CustomHttpMethods, AHundredMethodsAtMost) {
    for (int i = 1; i <= 100; ++i) ASSERT_TRUE(upsert_custom_http_method(s.store(), method(i)));
    auto extra = upsert_custom_http_method(s.store(), method(101));
    ASSERT_FALSE(extra);
    // The limit is kept by a database trigger, so the refusal arrives as a storage failure and not
    // as an invalid value.
    EXPECT_EQ(extra.error().kind(), model::StorageErrorKind::StorageFailed);
    // Changing one of the hundred adds no row, so it must still work when the table is full.
    EXPECT_TRUE(upsert_custom_http_method(s.store(), method(50, "Changed")));
    EXPECT_EQ(list_custom_http_methods(s.store()).value().size(), 100u);
    // A row past the guard (written around it) makes the listing refuse rather than cut.
    exec(s.db(), "DROP TRIGGER custom_http_methods_count_guard");
    ASSERT_TRUE(upsert_custom_http_method(s.store(), method(101)));
    EXPECT_EQ(list_custom_http_methods(s.store()).error(),
              StorageError::invalid_value("custom http method limit"));
}

TEST_F(CustomHttpMethods, DescriptionsAreTrimmedCheckedAndReplaced) {
    struct Case {
        std::string description;
        std::string result;  // stored description, "none", or the error
    };
    // Trimming comes before the length check: 500 letters between two spaces are 502 characters
    // and still fit. A line feed inside the text is kept, but a tab is refused. The bytes c2 85
    // are U+0085 in UTF-8, refused inside the text but trimmed away at its end.
    const Case cases[] = {
        {"  Finds people.  ", "Finds people."},
        {"   ", "none"},
        {"line one\nline two", "line one\nline two"},
        {"tab\there", "InvalidValue custom http description"},
        {"bad\xc2\x85x", "InvalidValue custom http description"},
        {"next line at the end\xc2\x85", "next line at the end"},  // trimmed as white space
        {" " + std::string(500, 'd') + " ", std::string(500, 'd')},
        {std::string(501, 'd'), "InvalidValue custom http description"},
    };
    for (const Case& c : cases) {
        // Restores a known label and description before each case, so a blank description has
        // something to remove and a refused one has something to leave alone.
        ASSERT_TRUE(save_custom_http_method(s.store(), method(), "earlier"));
        auto saved = save_custom_http_method(s.store(), method(1, "Next"), c.description);
        if (!saved) {
            EXPECT_EQ(outcome(saved), c.result);
            // Nothing of the failed save: the earlier method and description stand.
            EXPECT_EQ(one(s.db(), "SELECT label FROM custom_http_methods"), "Lookup");
            EXPECT_EQ(one(s.db(), "SELECT description FROM custom_http_method_descriptions"), "earlier");
            continue;
        }
        EXPECT_EQ(one(s.db(), "SELECT description FROM custom_http_method_descriptions"),
                  c.result == "none" ? "<none>" : c.result);
    }
}

TEST_F(CustomHttpMethods, ListingOrdersByLabelAndOneBrokenRowHidesAll) {
    // "beta" has the lowest id and is saved first, so order by id or by insertion would fail here.
    // "Alpha" and "alpha" are expected with id 2 before id 4.
    ASSERT_TRUE(save_custom_http_method(s.store(), method(1, "beta"), "second"));
    ASSERT_TRUE(save_custom_http_method(s.store(), method(2, "Alpha"), ""));
    ASSERT_TRUE(save_custom_http_method(s.store(), method(4, "alpha"), ""));
    auto listed = list_custom_http_methods(s.store());
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 3u);
    EXPECT_EQ((*listed)[0].config.method_id, method_id(2));
    EXPECT_EQ((*listed)[1].config.method_id, method_id(4));
    EXPECT_EQ((*listed)[2].config.label, "beta");
    EXPECT_EQ((*listed)[2].description, "second");
    EXPECT_EQ((*listed)[0].description, "");

    // A row whose configuration names another method.
    std::string other;
    // The replacement keeps the label "Alpha" of row 2, so the id is what disagrees. The JSON goes
    // straight into the SQL text and must not contain a single quote.
    method(3, "Alpha").serialize(other);
    exec(s.db(), "UPDATE custom_http_methods SET config_json = '" + other + "' WHERE method_id = '" +
                     method_id(2) + "'");
    EXPECT_EQ(list_custom_http_methods(s.store()).error(), StorageError::invalid_value("custom http method"));
    EXPECT_EQ(custom_http_method_load(s.store(), method_id(2)).error(),
              StorageError::invalid_value("custom http method"));
}

TEST_F(CustomHttpMethods, StoredRowsAreCheckedAsTheyAreRead) {
    std::string text;
    method().serialize(text);
    std::string label_81;
    method(1, std::string(81, 'l')).serialize(label_81);
    struct Case {
        std::string id, label, json;
        const char* error;  // "" when read
    };
    // White space after the JSON is accepted, but other text is not. The id and label columns must
    // agree with the values inside the JSON. In the last case both labels have the same 81
    // letters, so they agree and the length check gives the error, with its own label.
    const Case cases[] = {
        {method_id(1), "Lookup", text, ""},
        {method_id(1), "Lookup", text + " \n\t", ""},
        {method_id(1), "Lookup", text + " x", "custom http method"},
        {method_id(1), "Other", text, "custom http method"},
        {method_id(2), "Lookup", text, "custom http method"},
        {method_id(1), "Lookup", "{", "custom http method"},
        {method_id(1), std::string(81, 'l'), label_81, "custom http label"},
    };
    for (const Case& c : cases) {
        auto parsed = parse_stored_custom_http_method(c.id, c.label, c.json);
        EXPECT_EQ(parsed ? "" : std::string(parsed.error().label()), c.error) << c.label << c.json;
    }
}

}  // namespace
}  // namespace zevadev::storage::credentials
