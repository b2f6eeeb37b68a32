// What the sidebar's load and forms carry besides the form itself: the JSON paths of a table's
// JSON fields, and the managed credit prices of waterfall steps with the key menu's entry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../grid_test_store.hpp"
#include "shell/table/enrichment/managed_prices.hpp"
#include "shell/table/enrichment/sidebar.hpp"
#include "zevadev/desktop_runtime/table/grid_edit_commands.hpp"
#include "zevadev/ui/app.hpp"

namespace zevadev::app {
namespace {

using Kind = CredentialChoice::Kind;

// Runs the sidebar's load against a real local store. A test calls make first, since write and
// load both use store_, which is null until then.
class SidebarJsonSourcesTest : public ::testing::Test {
protected:
    // Returns void because ASSERT_TRUE needs it. A failed assertion leaves this helper, not the
    // test that called it.
    void make(std::size_t records, std::vector<model::Field> extra) {
        auto made = testing::make_grid_test_store(records, std::move(extra));
        ASSERT_TRUE(made.has_value()) << made.error();
        store_ = std::move(*made);
    }
    // Stores the JSON as typed text through the grid's own edit command, so the load reads cells
    // written the way an edit writes them.
    void write(const std::string& record, const std::string& field, const std::string& text) {
        desktop_runtime::WorkspaceConnection connection =
            desktop_runtime::LocalConnection{store_->workspace, store_->access};
        auto written =
            desktop_runtime::update_cell_from_text_command(connection, record, field, text);
        ASSERT_TRUE(written.has_value()) << written.error().display();
    }
    // Only the table is named, with no existing column; applied to a sidebar, such a load ends in
    // a method form.
    SidebarLoad load() {
        SidebarLoadRequest request;
        request.table_id = store_->table.id;
        return run_sidebar_load(local_store_access(store_->workspace, store_->access), request);
    }
    std::unique_ptr<testing::GridTestStore> store_;
};

TEST_F(SidebarJsonSourcesTest, EachJsonFieldWithPathsHasItsTree) {
    // The fields are added as b, a, c, so the ids checked below can only come out as a, b if the
    // result is ordered by id and not by column.
    make(3, {{"fld_b_json", "payload", "Payload", model::FieldType::json()},
             {"fld_a_json", "extra", "Extra", model::FieldType::json()},
             {"fld_c_json", "empty", "Empty", model::FieldType::json()}});
    // Payload's two records have different keys. Its tree must join both, giving "/company" and
    // "/tags", so reading just the first filled cell would fail.
    write("rec_0000000", "fld_b_json", R"({"company":{"name":"Acme"}})");
    write("rec_0000002", "fld_b_json", R"({"tags":["x"]})");
    write("rec_0000001", "fld_a_json", R"([{"id":1}])");
    // A filled cell that is valid JSON but has no keys, so the field is left out for want of paths
    // and not for want of a value.
    write("rec_0000001", "fld_c_json", "{}");
    auto loaded = load();
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    ASSERT_TRUE(loaded->json_sources);
    const auto& sources = *loaded->json_sources;
    std::vector<std::string> ids;
    for (const auto& [id, tree] : sources) ids.push_back(id);
    EXPECT_EQ(ids, (std::vector<std::string>{"fld_a_json", "fld_b_json"}))
        << "by field id; a field without paths has no entry";
    const auto& payload = sources.at("fld_b_json");
    ASSERT_EQ(payload.size(), 2u);
    EXPECT_EQ(payload[0].path, "/company");
    ASSERT_EQ(payload[0].children.size(), 1u);
    EXPECT_EQ(payload[0].children[0].path, "/company/name");
    EXPECT_EQ(payload[1].path, "/tags");

    EnrichmentSidebar sidebar;
    sidebar.key_entry = make_key_entry_state();
    // The load is moved from here, so the checks through sources and payload, which refer into it,
    // have to come before this line.
    apply_sidebar_load(sidebar, std::move(loaded));
    ASSERT_TRUE(sidebar.json_sources);
    EXPECT_EQ(sidebar.json_sources->size(), 2u) << "the sidebar keeps them for the path menus";
    const auto* form = std::get_if<std::unique_ptr<MethodForm>>(&sidebar.form);
    ASSERT_TRUE(form);
    EXPECT_EQ((*form)->json_paths.size(), 2u) << "the method form's source menus get them";
    EXPECT_EQ((*form)->json_paths.at("fld_b_json").size(), 2u);
}

TEST_F(SidebarJsonSourcesTest, ATableWithoutJsonFieldsHasNone) {
    make(2, {});
    auto loaded = load();
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    // The pointer is set even when there is nothing to list; having no JSON fields shows as an
    // empty map, not as null.
    ASSERT_TRUE(loaded->json_sources);
    EXPECT_TRUE(loaded->json_sources->empty());
}

TEST(ManagedPrices, PriceLabelsAndLookups) {
    struct Case {
        std::uint32_t hundredths;
        const char* label;
    };
    // Prices are whole hundredths of a credit. Trailing zeros go but inner ones stay: 150 reads
    // 1.5 and 105 reads 1.05. Only exactly 100 takes the singular, so 50 reads "0.5 credits".
    const Case cases[] = {{100, "1 credit"},  {150, "1.5 credits"}, {105, "1.05 credits"},
                          {200, "2 credits"}, {50, "0.5 credits"},  {5, "0.05 credits"}};
    for (const auto& c : cases)
        EXPECT_EQ(credit_price_label({c.hundredths}), c.label) << c.hundredths;

    // acme's find is listed twice, with 150 and 999, to show that a lookup stops at the first
    // match. Provider and method must both match.
    const ManagedPrices prices =
        std::make_shared<const std::vector<ManagedPrice>>(std::vector<ManagedPrice>{
            {"acme", "find", {150}}, {"acme", "find", {999}}, {"acme", "verify", {20}}});
    EXPECT_EQ(managed_price(prices, "acme", "find"), model::CreditPrice{150}) << "the first";
    EXPECT_EQ(managed_price(prices, "acme", "verify"), model::CreditPrice{20});
    EXPECT_FALSE(managed_price(prices, "acme", "other").has_value());
    EXPECT_FALSE(managed_price(nullptr, "acme", "find").has_value()) << "a local workspace";
}

WaterfallStepRow row(std::string provider, std::string method, CredentialChoice choice) {
    WaterfallStepRow r;
    r.provider_id = std::move(provider);
    r.method_id = std::move(method);
    r.credential = std::move(choice);
    return r;
}

TEST(ManagedPrices, StepsTakeTheirMethodsPriceAndTheKeyMenuOffersIt) {
    WaterfallModel model;
    // The first step starts on a saved key, so choosing the managed key later is a visible change.
    // The second has no entry in the price list and stands for a step without a managed key.
    model.steps = {row("acme", "find", {Kind::SavedKey, "k1"}), row("beta", "find", {})};
    model.recommended_steps = {row("acme", "verify", {})};
    const ManagedPrices prices = std::make_shared<const std::vector<ManagedPrice>>(
        std::vector<ManagedPrice>{{"acme", "find", {150}}, {"acme", "verify", {100}}});
    auto form = build_waterfall_form(model, std::nullopt, prices);
    ASSERT_EQ(form->steps.size(), 2u);
    EXPECT_EQ(form->steps[0].managed_price, model::CreditPrice{150});
    EXPECT_FALSE(form->steps[1].managed_price.has_value());
    // Recommended steps are priced by the same lookup as the steps already in the form.
    EXPECT_EQ(form->recommended_steps[0].managed_price, model::CreditPrice{100});
    EXPECT_FALSE(build_waterfall_form(model, std::nullopt)->steps[0].managed_price.has_value())
        << "no prices, no managed key";

    // A step without a price gets no menu entry, though its label still has a text to fall back
    // on. With a price the label shows the amount, while the menu entry keeps the general name.
    EXPECT_FALSE(managed_key_menu_item(form->steps[1], 1).has_value());
    EXPECT_EQ(managed_key_label(form->steps[1]), "Zevadev credits");
    EXPECT_EQ(managed_key_label(form->steps[0]), "1.5 credits");
    // The index passed here does two jobs: it goes into the mark's element id and tells the action
    // which step to change.
    auto item = managed_key_menu_item(form->steps[0], 0);
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->word, "zevadev");
    EXPECT_EQ(item->label, "Zevadev credits");
    ASSERT_TRUE(item->mark);
    EXPECT_EQ(item->mark(ui::Theme::defaults(ui::Appearance::Light)).element_id().text(),
              "waterfall-step-key-0-zevadev-mark");
    EXPECT_FALSE(item->checked);

    EnrichmentSidebar sidebar;
    sidebar.form = std::move(form);
    auto entity = ui::make_entity<EnrichmentSidebar>(std::move(sidebar));
    // Built from the priced step, because an unpriced one would give no item, but with index 7 in
    // a form of two steps. The step is read through the entity since form was moved into the
    // sidebar above.
    auto stale = managed_key_menu_item(entity.read([](const EnrichmentSidebar& s) {
        return (*std::get_if<std::unique_ptr<WaterfallForm>>(&s.form))->steps[0];
    }),
                                       7);
    entity.update([&](EnrichmentSidebar& s, ui::EntityContext& cx) {
        stale->action(s, cx);  // a step index the form no longer has changes nothing
        item->action(s, cx);
    });
    entity.read([](const EnrichmentSidebar& s) {
        const auto& f = **std::get_if<std::unique_ptr<WaterfallForm>>(&s.form);
        // Choosing the managed key replaces the whole credential: the kind changes and the saved
        // key's id "k1" is gone. The other step keeps its default.
        EXPECT_EQ(f.steps[0].row.credential, (CredentialChoice{Kind::Managed, {}}));
        EXPECT_EQ(f.steps[1].row.credential, CredentialChoice{});
        // The tick is worked out from the step's credential when the item is built, so a new item
        // is needed to see it; the earlier one was made while the saved key was chosen.
        EXPECT_TRUE(managed_key_menu_item(f.steps[0], 0)->checked);
    });
}

}  // namespace
}  // namespace zevadev::app
