/*
 * Checks how an enrichment column's provider and method ids become display labels, which texts
 * count as JSON containers, and which cells are kept as overrides. The label test installs a small
 * local catalog through install_catalog_view, and the label code then reads names and logos from
 * it without being handed the catalog. That installed pointer is shared state, so the test clears
 * it before the local object goes away. The other two tests need no catalog.
 */
#include "zevadev/storage/integration/column_labels.hpp"

#include <gtest/gtest.h>

#include "zevadev/model/model/cell_override.hpp"
#include "zevadev/storage/catalog_view.hpp"

namespace zevadev::storage {
namespace {

using model::CellValue;

// Knows the provider "known" and its method "find"; nothing else.
class LabelCatalog final : public CatalogView {
public:
    bool built_in_installed() const override { return true; }
    bool provider_listed(std::string_view id) const override { return id == "known"; }
    bool method_backs_column(std::string_view, std::string_view) const override { return true; }
    CatalogGate built_in_method_gate(std::string_view, std::string_view) const override {
        return CatalogGate::not_built_in;
    }
    std::optional<CatalogMethodShape> method_shape(std::string_view, std::string_view) const override {
        return std::nullopt;
    }
    std::optional<std::string> input_key_alias(std::string_view, std::string_view, std::string_view) const override {
        return std::nullopt;
    }
    std::optional<std::string> provider_display_name(std::string_view id) const override {
        return id == "known" ? std::optional<std::string>("Known Co") : std::nullopt;
    }
    std::optional<std::string> provider_logo_name(std::string_view id) const override {
        return id == "known" ? std::optional<std::string>("known-logo") : std::nullopt;
    }
    // Both ids must match, so the pair known/other finds no entry and its label falls back to the
    // method id.
    std::optional<CatalogMethodEntry> find_method(std::string_view provider, std::string_view method) const override {
        if (provider != "known" || method != "find") return std::nullopt;
        return CatalogMethodEntry{"known", "find", "Find a person", {}, {}};
    }
};

model::EnrichmentConfig column(const char* provider, const char* method,
                               std::optional<std::string> http_label = std::nullopt) {
    model::EnrichmentConfig c;
    c.provider_id = provider;
    c.method_id = method;
    // custom_http is filled only when a label is passed. This lets a case tell a missing request
    // definition from one whose label is blank.
    if (http_label) {
        c.custom_http.emplace();
        c.custom_http->label = *http_label;
    }
    return c;
}

TEST(ColumnLabels, ProviderAndMethodNames) {
    LabelCatalog catalog;
    install_catalog_view(&catalog);
    struct Case {
        const char* name;
        model::EnrichmentConfig config;
        EnrichmentColumnLabels expected;
    };
    // Expected values run provider id, provider name, logo, method label. Custom HTTP gets fixed
    // names although this catalog does not know it. Its label is kept with the surrounding spaces,
    // while one made only of spaces gives way to "HTTP request".
    const Case cases[] = {
        {"a listed method", column("known", "find"), {"known", "Known Co", "known-logo", "Find a person"}},
        {"a method the catalog does not list", column("known", "other"), {"known", "Known Co", "known-logo", "other"}},
        {"a provider the catalog does not list", column("stranger", "find"), {"stranger", "stranger", "stranger", "find"}},
        {"custom HTTP with its label", column("custom_http", "request", "  Ask the CRM "),
         {"custom_http", "HTTP request", "zevadev", "  Ask the CRM "}},
        {"custom HTTP with a label of spaces", column("custom_http", "request", "   "),
         {"custom_http", "HTTP request", "zevadev", "HTTP request"}},
        {"custom HTTP without a method", column("custom_http", "request"),
         {"custom_http", "HTTP request", "zevadev", "HTTP request"}},
    };
    for (const auto& c : cases) EXPECT_EQ(enrichment_column_labels(c.config), c.expected) << c.name;
    // With no catalog installed, the same column shows bare ids: "known" serves as name and logo
    // too, and "find" as the method label.
    install_catalog_view(nullptr);
    EXPECT_EQ(enrichment_column_labels(column("known", "find")),
              (EnrichmentColumnLabels{"known", "known", "known", "find"}));
}

TEST(ColumnLabels, JsonContainerTexts) {
    struct Case {
        const char* text;
        bool container;
    };
    // A container must parse as a whole: an unclosed array, an unquoted key or trailing words
    // fail. Blanks in front are tolerated, even the ideographic space U+3000, which JSON itself
    // does not count as whitespace. The quoted "[1]" is a JSON string, not an array.
    const Case cases[] = {
        {"  [1, 2]", true},
        {"\u3000\n{\"a\": {}}", true},
        {"[]", true},
        {"[1, 2", false},
        {"{a: 1}", false},
        {"[1] trailing", false},
        {"42", false},
        {"\"[1]\"", false},
        {"", false},
        {"   ", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_json_container_text(c.text), c.container) << c.text;
}

TEST(ColumnLabels, OverrideCellsAreKept) {
    const auto wrapper = model::make_cell_override(CellValue::text("mine"), CellValue::text("theirs"));
    ASSERT_TRUE(wrapper);
    // The wrapper comes back unchanged, not unwrapped to "mine" or "theirs". Plain text, an
    // unrelated JSON object and an absent cell give nullopt.
    EXPECT_EQ(keep_override_cell(*wrapper), *wrapper);
    EXPECT_EQ(keep_override_cell(CellValue::text("plain")), std::nullopt);
    EXPECT_EQ(keep_override_cell(CellValue::json(R"({"other":1})")), std::nullopt);
    EXPECT_EQ(keep_override_cell(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace zevadev::storage
