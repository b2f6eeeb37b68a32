// Template placeholders drawn as chips, and the label-to-icon list of the grid's columns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/ui/template_highlights.hpp"

namespace zevadev::app {
namespace {

TEST(TemplateHighlightsTest, PlaceholdersAndTheirLabels) {
    struct Case {
        const char* name;
        bool required;
        const char* key;
        const char* label;
    };
    for (const Case& c : std::vector<Case>{
             {"Email", true, "Email!", "Email"},
             {"Email", false, "Email", "Email"},
             {"Person \u2192 /name/first", false, "Person \u2192 /name/first", "first"},
             {"Person \u2192 company", false, "Person \u2192 company", "company"},
             {"Person \u2192 /name/", false, "Person \u2192 /name/", ""},
             {"a/b", false, "a/b", "a/b"},  // no arrow: the name as it is
         }) {
        const auto d = placeholder_display(c.name, c.required);
        EXPECT_EQ(d.key, c.key);
        EXPECT_EQ(d.canonical_text, std::string("{") + c.key + "}");
        EXPECT_EQ(d.label, c.label) << c.name;
    }

    struct Text {
        const char* text;
        std::vector<std::pair<std::size_t, std::string>> highlights;  // start, key
    };
    for (const Text& t : std::vector<Text>{
             {"Find {Email!} at {Company}", {{5, "Email!"}, {17, "Company"}}},
             {"Hi { Name }", {{3, " Name "}}},  // the inner text as written
             {"Broken {Email", {}},
             {"\u00e9t\u00e9 {Nom}", {{6, "Nom"}}},
             {"none here", {}},
         }) {
        const auto h = template_highlights(t.text);
        EXPECT_EQ(h.text, t.text);
        std::vector<std::pair<std::size_t, std::string>> got;
        for (const auto& x : h.highlights) got.emplace_back(x.start, x.display.key);
        EXPECT_EQ(got, t.highlights) << t.text;
    }
}

bool logo_for_alpha(std::string_view provider, bool) { return provider == "alpha"; }

TEST(TemplateHighlightsTest, ColumnIconsByLabel) {
    const std::vector<std::string> labels = {"b", "a", "c", "a", "d"};
    const std::vector<std::optional<std::uint16_t>> icons = {1, 2, std::nullopt, 4, std::nullopt};
    const std::vector<std::optional<std::string>> providers = {std::nullopt, std::string("alpha"),
                                                               std::string("beta"), std::nullopt,
                                                               std::nullopt};
    const auto items =
        column_icon_items(labels, icons, providers, std::make_pair(std::size_t{4}, std::string("alpha")),
                          &logo_for_alpha, false);
    // "c" has a provider without a logo and no field-type icon: left out. Equal labels keep
    // column order, so a map built from the list keeps the right-hand column.
    const std::vector<ColumnIconItem> expected = {
        {"a", std::string("alpha"), std::nullopt},
        {"a", std::nullopt, std::uint16_t{4}},
        {"b", std::nullopt, std::uint16_t{1}},
        {"d", std::string("alpha"), std::nullopt},
    };
    EXPECT_EQ(items, expected);
}

}  // namespace
}  // namespace zevadev::app
