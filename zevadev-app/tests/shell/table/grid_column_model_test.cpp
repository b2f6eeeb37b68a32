// The grid's per-column arrays from a table's fields: waterfall members, formula columns, link
// kinds and enrichment labels, and their replacement as a whole on the next load.
#include "shell/table/grid_column_model.hpp"

#include <gtest/gtest.h>

#include "shell/table/grid_delegate.hpp"
#include "zevadev/storage/catalog_view.hpp"
#include "zevadev/storage/tables/waterfalls.hpp"

namespace zevadev::app {
namespace {

using model::Field;
using model::FieldType;

// One id serves for the id, the key and the label of the column, so a test can name a column by a
// single string. The method is always "find"; the enrichment helper below changes it where a test
// needs another.
Field step(const std::string& id, const std::string& provider) {
    model::EnrichmentConfig config;
    config.provider_id = provider;
    config.method_id = "find";
    config.input_map.emplace("domain", model::InputBinding::field_id("domain"));
    config.output_path = "/_zevadev_result/email";
    config.scope.first_n = {10, 100'000};
    return Field{id, id, id, FieldType::enrichment(config)};
}

// The steps (with the guards a waterfall gives them) and the result formula over them.
std::vector<Field> waterfall(const std::vector<std::string>& ids, const std::string& result) {
    const std::vector<std::string> excluded{"provider_response_lost"};
    // One accept list for each step, so its size has to follow ids.
    const std::vector<storage::AcceptList> accept(ids.size(), {storage::OutcomeClass::valid});
    auto texts = storage::waterfall_formula_texts(ids, storage::ResultCapability::email_finder,
                                                  accept, excluded);
    // Gives one entry per step, and an entry may be empty. Only the steps with a condition are
    // changed in the loop below.
    auto conditions = storage::combine_run_conditions(std::nullopt, texts.guards);
    std::vector<Field> fields;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        fields.push_back(step(ids[i], "p" + ids[i]));
        if (conditions[i]) {
            // This is a copy, so the changed config has to be put back as a new field type;
            // otherwise the guard would be lost.
            auto config = fields.back().field_type.enrichment_config();
            config.run_condition = model::RecordPredicate{*conditions[i], {}, {}};
            fields.back().field_type = FieldType::enrichment(config);
        }
    }
    // Nothing marks these fields as a waterfall. The column model is given the fields alone, so it
    // has to find the group from the formula, the ids it refers to and the guards on the steps.
    model::FormulaDefinition definition;
    definition.expression = texts.result_formula;
    definition.referenced_field_ids = ids;
    fields.push_back(Field{result, result, result, FieldType::formula(definition)});
    return fields;
}

TEST(GridColumnModel, ATableWithoutFieldsGivesEmptyArrays) {
    const auto m = build_grid_column_model({});
    // The arrays are reached through pointers, and even without fields each must point to an
    // array. The checks below dereference them, hence the assert.
    ASSERT_TRUE(m.fields && m.waterfalls && m.formula_columns && m.field_types && m.link_kinds &&
                m.enrichment_labels);
    EXPECT_TRUE(m.fields->empty());
    EXPECT_TRUE(m.waterfalls->empty());
    EXPECT_TRUE(m.formula_columns->empty());
    EXPECT_TRUE(m.field_types->empty());
    EXPECT_TRUE(m.link_kinds->empty());
    EXPECT_TRUE(m.enrichment_labels->empty());
}

TEST(GridColumnModel, PerFieldFactsInFieldOrder) {
    std::vector<Field> fields = {
        {"domain", "domain", "Domain", FieldType::text()},
        {"site", "site", "Site", FieldType::url()},
        {"mail", "mail", "Mail", FieldType::email()},
        {"phone", "phone", "Phone", FieldType::phone()},
    };
    // Puts s1, s2 and best at 4, 5 and 6 after the four plain fields, and the lone step follows at
    // 7. The table of cases below relies on these positions.
    for (auto& f : waterfall({"s1", "s2"}, "best")) fields.push_back(std::move(f));
    fields.push_back(step("lone", "solo"));
    const auto m = build_grid_column_model(fields);

    // The link kind is 1 for a url and 2 for an email, and 0 for the others, phone included. The
    // result column at 6 belongs to its own waterfall but has no enrichment labels, while the lone
    // step at 7 is the reverse. With no label function given, the labels are the raw provider and
    // method ids.
    struct Case {
        std::size_t index;
        std::uint8_t link;
        std::optional<std::string> waterfall_result;
        std::optional<EnrichmentColumnLabels> labels;
    } cases[] = {
        {0, 0, {}, {}},
        {1, 1, {}, {}},
        {2, 2, {}, {}},
        {3, 0, {}, {}},
        {4, 0, "best", EnrichmentColumnLabels{"ps1", "find"}},
        {5, 0, "best", EnrichmentColumnLabels{"ps2", "find"}},
        {6, 0, "best", {}},
        {7, 0, {}, EnrichmentColumnLabels{"solo", "find"}},
    };
    ASSERT_EQ(m.fields->size(), std::size(cases));
    for (const auto& c : cases) {
        SCOPED_TRACE(fields[c.index].id);
        EXPECT_EQ((*m.fields)[c.index].id, fields[c.index].id);
        EXPECT_EQ((*m.field_types)[c.index], fields[c.index].field_type);
        EXPECT_EQ((*m.link_kinds)[c.index], c.link);
        const auto& w = (*m.waterfalls)[c.index];
        // An assert, because the case's result id is read below whenever the column has a
        // waterfall.
        ASSERT_EQ(w.has_value(), c.waterfall_result.has_value());
        if (w) {
            EXPECT_EQ(w->result_field_id, *c.waterfall_result);
            EXPECT_EQ(*w->step_field_ids, (std::vector<std::string>{"s1", "s2"}));
        }
        EXPECT_EQ((*m.enrichment_labels)[c.index], c.labels);
    }
    // One step list shared by every member of the waterfall.
    EXPECT_EQ((*m.waterfalls)[4]->step_field_ids, (*m.waterfalls)[6]->step_field_ids);
    // Unlike the other arrays, this one is a list of column positions and not one entry per field.
    EXPECT_EQ(*m.formula_columns, std::vector<std::size_t>{6});

    // The optional second argument turns an enrichment config into its labels, and what it returns
    // replaces the raw ids seen above.
    const auto labelled = build_grid_column_model(fields, [](const model::EnrichmentConfig& c) {
        return EnrichmentColumnLabels{"Provider " + c.provider_id, "Method " + c.method_id};
    });
    EXPECT_EQ((*labelled.enrichment_labels)[7], (EnrichmentColumnLabels{"Provider solo", "Method find"}));
}

TEST(GridColumnModel, ALoadReplacesTheArraysWholeAndAHolderKeepsTheOlderOnes) {
    GridDelegate delegate;
    auto first = std::make_shared<LoadedTable>();
    first->table_id = "tbl_a";
    first->fields = {{"a", "a", "A", FieldType::url()}};
    delegate.install_table(first, 0, {0});
    // Copies the pointer and not the array, and does so before the second load. It goes on reading
    // {1} afterwards only because a load installs new arrays and leaves the old ones unchanged.
    const auto held = delegate.columns.link_kinds;

    auto second = std::make_shared<LoadedTable>();
    second->table_id = "tbl_b";
    second->fields = {{"b", "b", "B", FieldType::text()}, {"c", "c", "C", FieldType::email()}};
    delegate.install_table(second, 0, {1, 0});
    EXPECT_EQ(*held, std::vector<std::uint8_t>{1});
    // The arrays follow the order of the fields, not the order on screen: text then email gives
    // {0, 2}, although column_order shows the second field first.
    EXPECT_EQ(*delegate.columns.link_kinds, (std::vector<std::uint8_t>{0, 2}));
    EXPECT_EQ(delegate.column_order, (std::vector<std::size_t>{1, 0}));
}

// Lists the provider "acme" with its method "find" ("Find email") and "blank" (no label).
class LabelCatalog final : public storage::CatalogView {
public:
    bool built_in_installed() const override { return true; }
    bool provider_listed(std::string_view id) const override { return id == "acme"; }
    bool method_backs_column(std::string_view, std::string_view) const override { return true; }
    storage::CatalogGate built_in_method_gate(std::string_view, std::string_view) const override {
        return storage::CatalogGate::not_built_in;
    }
    std::optional<storage::CatalogMethodShape> method_shape(std::string_view,
                                                            std::string_view) const override {
        return std::nullopt;
    }
    std::optional<std::string> input_key_alias(std::string_view, std::string_view,
                                               std::string_view) const override {
        return std::nullopt;
    }
    // Has three outcomes for "acme": "find" has a label, "blank" is an entry whose label is left
    // unset, and another method gives no entry. Both of the last two must end up showing the
    // method id.
    std::optional<storage::CatalogMethodEntry> find_method(std::string_view provider,
                                                           std::string_view method) const override {
        if (provider != "acme") return std::nullopt;
        storage::CatalogMethodEntry entry;
        entry.provider_id = "acme";
        entry.method_id = std::string(method);
        if (method == "find") entry.label = "Find email";
        else if (method != "blank") return std::nullopt;
        return entry;
    }
    std::optional<std::string> provider_display_name(std::string_view id) const override {
        if (id == "acme") return std::string("Acme Data");
        return std::nullopt;
    }
};

// Ties the installed catalog to a scope, so one case can't leave it behind for the next test, even
// when an assertion returns early. The view is held by pointer and has to outlive this object. The
// destructor installs null instead of the earlier view, so these must not be nested.
struct CatalogInstalled {
    explicit CatalogInstalled(const storage::CatalogView* view) { storage::install_catalog_view(view); }
    ~CatalogInstalled() { storage::install_catalog_view(nullptr); }
};

Field enrichment(const std::string& id, const std::string& provider, const std::string& method) {
    auto field = step(id, provider);
    auto config = field.field_type.enrichment_config();
    config.method_id = method;
    field.field_type = FieldType::enrichment(config);
    return field;
}

TEST(GridColumnModel, TheGridLabelsEnrichmentColumnsFromTheInstalledCatalog) {
    // One field for each way a lookup can turn out, after a plain text field that must get no
    // labels at all.
    const std::vector<Field> fields = {
        {"domain", "domain", "Domain", FieldType::text()},
        enrichment("listed", "acme", "find"),
        enrichment("unlabelled", "acme", "blank"),
        enrichment("unknown_method", "acme", "guess"),
        enrichment("unknown_provider", "other", "find"),
    };
    // The two halves of a label fall back separately: acme with the unknown method "guess" still
    // shows "Acme Data" beside the raw method id. An unlisted provider keeps both ids, and without
    // a catalog every enrichment column does.
    struct Case {
        const char* name;
        bool catalog;
        std::vector<std::optional<EnrichmentColumnLabels>> labels;
    } cases[] = {
        {"with the catalog",
         true,
         {std::nullopt, EnrichmentColumnLabels{"Acme Data", "Find email"},
          EnrichmentColumnLabels{"Acme Data", "blank"}, EnrichmentColumnLabels{"Acme Data", "guess"},
          EnrichmentColumnLabels{"other", "find"}}},
        {"without a catalog",
         false,
         {std::nullopt, EnrichmentColumnLabels{"acme", "find"},
          EnrichmentColumnLabels{"acme", "blank"}, EnrichmentColumnLabels{"acme", "guess"},
          EnrichmentColumnLabels{"other", "find"}}},
    };
    // Declared outside the loop so that it outlives each guard that installs its address.
    LabelCatalog catalog;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to come before install_table, which builds the labels during the load; a catalog
        // installed later would not show in them. A null pointer stands for having no catalog.
        CatalogInstalled installed(c.catalog ? &catalog : nullptr);
        // Through the table load, where the grid builds its columns.
        GridDelegate delegate;
        auto table = std::make_shared<LoadedTable>();
        table->table_id = "tbl";
        table->fields = fields;
        delegate.install_table(table, 0, {0, 1, 2, 3, 4});
        EXPECT_EQ(*delegate.columns.enrichment_labels, c.labels);
    }
}

}  // namespace
}  // namespace zevadev::app
