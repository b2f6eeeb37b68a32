/*
 * Checks how a provider's listed objects become the options offered for an input. Raw JSON items
 * pass through a listing, whose pointers say where the value and label sit, and come out filtered,
 * labelled, searched and capped. Property listings also give each option a shape. The last test
 * covers the steps around this: choosing the listing for an input and moving from page to page.
 */
#include "zevadev/connector_kit/integration/object_options.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace zevadev::connector_kit {
namespace {

namespace json = platform::json;

// Returns the items by value, since the parsed document is a temporary that is gone once the
// statement ends.
std::vector<json::Value> items(std::string_view text) { return json::parse(text)->items(); }

TEST(ObjectOptions, ItemsBecomeOptions) {
    ObjectListing listing{"prov", "campaigns", "/id", std::string("/name"), false};
    // Four of the eight items survive: an empty, boolean, null or object id is dropped, while the
    // number 0 is kept. A missing or blank name falls back to the id, so "c1" labels itself. Names
    // are trimmed, and 250 characters are cut to 200.
    const auto options = read_option_items(
        items(R"([{"id":""},{"id":true},{"id":null},{"id":{}},{"id":0},{"id":"c1","name":"   "},
                 {"id":"c2","name":" ACME Corp "},{"id":"c3","name":")" + std::string(250, 'n') + R"("}])"),
        listing, std::nullopt, 500);
    ASSERT_EQ(options.size(), 4u);
    EXPECT_EQ(options[0].label, "0");
    EXPECT_EQ(json::to_compact(options[0].value), "0");
    EXPECT_EQ(options[1].label, "c1");
    EXPECT_EQ(options[2].label, "ACME Corp");
    EXPECT_EQ(options[3].label, std::string(200, 'n'));

    // The search ignores case and matches part of the label.
    const auto searched = read_option_items(items(R"([{"id":"a","name":"ACME Corp"},{"id":"b","name":"Example Inc"}])"),
                                            listing, std::string("acme"), 500);
    ASSERT_EQ(searched.size(), 1u);
    EXPECT_EQ(searched[0].label, "ACME Corp");

    std::string many = "[";
    for (int i = 0; i < 800; ++i) many += (i ? "," : "") + std::string(R"({"id":)") + std::to_string(i) + "}";
    EXPECT_EQ(read_option_items(items(many + "]"), listing, std::nullopt, 500).size(), 500u);
}

TEST(ObjectOptions, PropertyShapes) {
    ObjectListing listing{"prov", "fields", "/key", std::nullopt, true};
    const auto options = read_option_items(
        items(R"([{"key":"k1","type":"email","required":true},{"key":"k2","type":"Email"},{"key":"k3"},
                 {"key":"k4","type":"enum","choices":["a","b"],"format":null}])"),
        listing, std::nullopt, 500);
    // "Email" is dropped because type names are case-sensitive, and "k3" because it has no type.
    // The null format of "k4" reads as absent.
    ASSERT_EQ(options.size(), 2u);
    EXPECT_EQ(options[0].shape, (PropertyShape{PropertyType::email, std::nullopt, true, {}}));
    EXPECT_EQ(options[1].shape, (PropertyShape{PropertyType::enum_, std::nullopt, false, {"a", "b"}}));
    struct Case {
        const char* text;
        bool readable;
    };
    // A shape may also be an array by position, with trailing parts left out, but not empty or
    // with a fifth part. A repeated key is refused, and so is a null "choices".
    for (const auto& c : std::vector<Case>{{R"(["url","uri",true,["x"]])", true}, {R"(["url"])", true},
                                           {"[]", false}, {R"(["url",null,false,[],1])", false},
                                           {R"({"type":"url","type":"url"})", false}, {R"({"type":"url","choices":null})", false},
                                           {"5", false}}) {
        EXPECT_EQ(read_property_shape(*json::parse(c.text)).has_value(), c.readable) << c.text;
    }
}

TEST(ObjectOptions, SourcesAndPages) {
    const std::vector<ObjectListing> first = {{"prov", "tags", "/id", std::nullopt, false}};
    const std::vector<ObjectListing> second = {{"prov", "campaigns", "/id", std::nullopt, false},
                                               {"prov", "tags", "/other", std::nullopt, false}};
    const std::span<const ObjectListing> registries[] = {first, second};
    // Results are compared by address. Registries are searched in order, so the first "tags" hides
    // the later one with "/other".
    EXPECT_EQ(option_source_for_input("prov", std::string("tags"), std::nullopt, registries), &first[0]);
    EXPECT_EQ(option_source_for_input("prov", std::nullopt, std::string("campaigns"), registries), &second[0]);
    EXPECT_EQ(option_source_for_input("prov", std::nullopt, std::nullopt, registries), nullptr);
    EXPECT_EQ(option_source_for_input("other", std::string("tags"), std::nullopt, registries), nullptr);

    EXPECT_EQ(next_page_text(1), "2");
    // The largest page number stays put instead of wrapping to 0.
    EXPECT_EQ(next_page_text(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
    // Page 1 needs no cursor, so the range is 2 to 500, digits only. Leading zeros are allowed:
    // "0500" is 500.
    for (const char* bad : {"1", "501", "+2", "-3", "02x", ""}) EXPECT_FALSE(page_cursor_number(bad)) << bad;
    EXPECT_EQ(page_cursor_number("2"), std::optional<std::uint64_t>(2));
    EXPECT_EQ(page_cursor_number("0500"), std::optional<std::uint64_t>(500));
    // Digits stay text and are not turned into a number.
    EXPECT_EQ(json::to_compact(json_text_value("3")), R"("3")");
}

}  // namespace
}  // namespace zevadev::connector_kit
