// The e-mail finder waterfall from the catalog to the table on the headless harness over a real
// store: the steps the user has keys for, inputs matched to the table's columns, "Create
// waterfall", and the waterfall opened again, a step moved and saved.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../table_flow_fixture.hpp"
#include "shell/table/enrichment/catalog_modal.hpp"
#include "shell/table/enrichment/condition.hpp"
#include "shell/table/enrichment/sidebar.hpp"
#include "zevadev/connector_kit/integration/catalog.hpp"
#include "zevadev/connectors/provider_pack.hpp"
#include "zevadev/desktop_runtime/command/provider_commands.hpp"
#include "zevadev/desktop_runtime/command/table_column_commands.hpp"
#include "zevadev/desktop_runtime/services/catalog_provider_services.hpp"
#include "zevadev/storage/tables/pack_waterfalls.hpp"
#include "zevadev/storage/tables/waterfall_queries.hpp"

namespace zevadev::app {
namespace {

namespace kit = connector_kit;
namespace dr = desktop_runtime;

class WaterfallFlowTest : public TableFlowTest {
protected:
    void SetUp() override {
        TableFlowTest::SetUp();
        ASSERT_TRUE(connectors::start_provider_pack().has_value());
    }
    // The table gets one text column per pack input, labelled as the pack labels it, and, with
    // keys, a key for each of the first two e-mail finders that take a plain key.
    void prepare(bool with_keys = true) {
        make_leads({"Ada", "Grace"});
        auto pack = storage::provider_pack_for_capability(storage::ResultCapability::email_finder);
        ASSERT_TRUE(pack.has_value());
        auto methods =
            storage::waterfall_methods_for_capability(storage::ResultCapability::email_finder);
        ASSERT_TRUE(methods.has_value());
        dr::AccessState access;
        auto opened = open_local_workspace(folder_, access);
        ASSERT_TRUE(opened.has_value());
        first_input_label_ = (*pack)->inputs.front().second;
        for (const auto& [name, label] : (*pack)->inputs)
            ASSERT_TRUE(dr::add_column_command(opened->workspace, access, table_id_, label,
                                               model::FieldType::text())
                            .has_value())
                << label;
        if (!with_keys) return;
        auto services = dr::make_catalog_provider_services(kit::provider_catalog());
        for (const auto& [provider, method] : *methods) {
            if (keyed_.size() == 2) break;
            const kit::CatalogProvider* p = kit::provider_catalog().find_provider(provider);
            if (!p || p->credential_shape != kit::CredentialShape::api_key ||
                !p->connection_fields.empty() || p->auth_mode != 0)
                continue;
            if (!keyed_.empty() && keyed_.back().first == provider) continue;
            const std::string secret = "sk-" + provider;
            auto saved = dr::store_provider_api_key(
                opened->workspace, access, *services, provider, "Work",
                platform::SecretBytes(platform::ByteView(
                    reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size())));
            ASSERT_TRUE(saved.has_value()) << provider << ": " << saved.error().display();
            keyed_.emplace_back(provider, method);
        }
        ASSERT_EQ(keyed_.size(), 2u);
        // A key serves every e-mail finder method of its provider.
        for (const auto& m : *methods)
            for (const auto& k : keyed_)
                if (m.first == k.first) expected_.push_back(m.first);
    }
    std::optional<storage::WaterfallGroup> waterfall() {
        auto groups = storage::waterfall_groups_of_fields(grid_fields());
        if (groups.empty()) return std::nullopt;
        return groups.front();
    }
    std::string step_provider(const std::string& field_id) {
        for (const auto& f : grid_fields())
            if (f.id == field_id) return f.field_type.enrichment_config().provider_id;
        return "<none>";
    }
    std::vector<std::pair<std::string, std::string>> keyed_;
    std::vector<std::string> expected_;  // the providers of the first steps, in pack order
    std::string first_input_label_;
};

TEST_F(WaterfallFlowTest, CreateFromTheCatalogThenMoveAStepAndSave) {
    prepare();
    open({2400, 2000});  // room for the header's "+" after the added columns, and the form
    ASSERT_TRUE(h_->click("add-column"));
    settle();
    pick("add-column-enrichment");
    pick("enrichment-pick-waterfall:email_finder");
    ASSERT_TRUE(h_->find("enrichment-rail"));
    EXPECT_EQ(text("waterfall-label"), "Work email");
    // The keyed providers start as the steps; nothing keeps the form from being saved.
    for (std::size_t i = 0; i < expected_.size(); ++i)
        ASSERT_TRUE(h_->find("waterfall-step-" + std::to_string(i))) << i;
    EXPECT_FALSE(h_->find("waterfall-step-" + std::to_string(expected_.size())));
    EXPECT_EQ(text("waterfall-step-key-0"), "Work");
    EXPECT_FALSE(h_->find("waterfall-steps-issue"));
    EXPECT_TRUE(h_->find_prefix("waterfall-input-issue-").empty()) << "inputs matched by label";
    EXPECT_FALSE(h_->find("enrichment-condition")) << "a new waterfall has no run condition";
    // The first input unbound and bound again through its select.
    std::string first_input_id;
    for (const auto& f : grid_fields())
        if (f.label == first_input_label_) first_input_id = f.id;
    EXPECT_EQ(text("waterfall-input-0"), first_input_label_);
    pick("waterfall-input-0");
    pick("waterfall-input-0-none");
    EXPECT_EQ(text("waterfall-input-0"), "Not mapped");
    pick("waterfall-input-0");
    pick("waterfall-input-0-" + first_input_id);
    EXPECT_EQ(text("waterfall-input-0"), first_input_label_);
    pick("enrichment-save");
    EXPECT_FALSE(h_->find("enrichment-rail")) << "a saved waterfall closes the sidebar";
    auto made = waterfall();
    ASSERT_TRUE(made.has_value()) << "the table holds the waterfall";
    std::vector<std::string> providers;
    for (const auto& id : made->step_field_ids) providers.push_back(step_provider(id));
    EXPECT_EQ(providers, expected_);

    // Opened again on its result column: the same steps; the second moved up and saved.
    change([&](Shell& s) {
        SidebarTarget target;
        target.kind = SidebarTarget::Kind::EditWaterfall;
        target.field_id = made->result_field_id;
        open_enrichment_sidebar(s, target, h_->app());
    });
    ASSERT_TRUE(h_->find("waterfall-step-1"));
    EXPECT_EQ(text("enrichment-save"), "Save");
    pick("waterfall-step-up-1");
    // A run condition typed with a column's label is stored with its id.
    pick("enrichment-condition");
    ASSERT_TRUE(h_->click("enrichment-condition-input"));
    h_->type("{" + first_input_label_ + "} != \"\"");
    settle();
    pick("enrichment-save");
    EXPECT_FALSE(h_->find("enrichment-rail"));
    auto moved = waterfall();
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(moved->result_field_id, made->result_field_id);
    auto reordered = made->step_field_ids;
    std::swap(reordered[0], reordered[1]);
    EXPECT_EQ(moved->step_field_ids, reordered) << "the same columns in the new order";
    std::string input_id;
    for (const auto& f : grid_fields())
        if (f.label == first_input_label_) input_id = f.id;
    EXPECT_EQ(storage::enrichment_field_run_condition(grid_fields(), moved->step_field_ids[0],
                                                      moved->step_field_ids.size()),
              std::optional<std::string>("{" + input_id + "} != \"\""));
}

TEST_F(WaterfallFlowTest, AFormMissingStepsCannotBeSaved) {
    make_leads({"Ada"});
    open();
    ASSERT_TRUE(h_->click("add-column"));
    settle();
    pick("add-column-enrichment");
    pick("enrichment-pick-waterfall:email_finder");
    ASSERT_TRUE(h_->find("enrichment-rail"));
    EXPECT_FALSE(h_->find("waterfall-step-0")) << "no keys: no steps";
    EXPECT_EQ(text("waterfall-steps-issue"), "Add at least 2 providers");
    EXPECT_FALSE(h_->find_prefix("waterfall-add-").empty()) << "every candidate is offered";
    pick("enrichment-save");
    EXPECT_TRUE(h_->find("enrichment-rail")) << "the disabled button saves nothing";
    EXPECT_FALSE(waterfall().has_value());
}

TEST_F(WaterfallFlowTest, StepsAddedAndKeyedInTheFormMakeTheWaterfall) {
    prepare(false);
    open({2400, 900});
    ASSERT_TRUE(h_->click("add-column"));
    settle();
    pick("add-column-enrichment");
    pick("enrichment-pick-waterfall:email_finder");
    // Two candidates of providers that take one plain key join the steps.
    std::vector<std::string> added;
    for (const auto& e : h_->find_prefix("waterfall-add-")) {
        if (added.size() == 2) break;
        const std::string rest = e.id.substr(std::string("waterfall-add-").size());
        const kit::CatalogProvider* p = nullptr;
        for (const kit::CatalogProvider* c : kit::provider_catalog().providers())
            if (rest.rfind(c->id + "-", 0) == 0) p = c;
        if (!p || p->credential_shape != kit::CredentialShape::api_key ||
            !p->connection_fields.empty() || p->auth_mode != 0)
            continue;
        if (!added.empty() && added.back() == p->id) continue;
        added.push_back(p->id);
        pick(e.id);
    }
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(text("waterfall-step-issue-0").find("needs a key") != std::string::npos, true);
    for (std::size_t i = 0; i < 2; ++i) {
        const std::string n = std::to_string(i);
        pick("waterfall-step-key-" + n);
        pick("waterfall-step-key-" + n + "-add");
        ASSERT_TRUE(h_->find("enrichment-key-entry")) << "the entry opens under the step";
        ASSERT_TRUE(h_->click("enrichment-key-secret"));
        h_->type("sk-" + added[i]);
        h_->keystroke("enter");
        settle();
        EXPECT_FALSE(h_->find("enrichment-key-entry")) << i;
        EXPECT_EQ(text("waterfall-step-key-" + n), "Default") << "the first key, named for the user";
        EXPECT_FALSE(h_->find("waterfall-step-issue-" + n)) << i;
    }
    pick("enrichment-save");
    EXPECT_FALSE(h_->find("enrichment-rail"));
    auto made = waterfall();
    ASSERT_TRUE(made.has_value());
    std::vector<std::string> providers;
    for (const auto& id : made->step_field_ids) providers.push_back(step_provider(id));
    EXPECT_EQ(providers, added);
}

// An existing waterfall's run condition is checked against the table on its first step; one of
// its steps opened on its own says when it runs.
TEST_F(WaterfallFlowTest, AnExistingWaterfallChecksItsConditionAndItsStepsSayWhenTheyRun) {
    prepare();
    open({2400, 2000});
    ASSERT_TRUE(h_->click("add-column"));
    settle();
    pick("add-column-enrichment");
    pick("enrichment-pick-waterfall:email_finder");
    EXPECT_FALSE(h_->find("enrichment-step-note"));
    pick("enrichment-save");
    auto made = waterfall();
    ASSERT_TRUE(made.has_value());

    change([&](Shell& s) {
        SidebarTarget target;
        target.kind = SidebarTarget::Kind::EditWaterfall;
        target.field_id = made->result_field_id;
        open_enrichment_sidebar(s, target, h_->app());
    });
    EXPECT_FALSE(h_->find("enrichment-step-note")) << "the whole waterfall has no step note";
    pick("enrichment-condition");
    ASSERT_TRUE(h_->click("enrichment-condition-input"));
    h_->type("{Name} == \"Grace\"");
    settle();
    EXPECT_FALSE(h_->find("enrichment-condition-preview"));
    h_->advance_clock(kConditionCheckDelay);
    settle();
    EXPECT_EQ(text("enrichment-condition-preview"), "Would run on 1 of 2 rows");
    EXPECT_EQ(text("enrichment-condition-row-1-outcome"), "Call");
    pick("enrichment-cancel");

    change([&](Shell& s) {
        SidebarTarget target;
        target.kind = SidebarTarget::Kind::EditEnrichment;
        target.field_id = made->step_field_ids[1];
        open_enrichment_sidebar(s, target, h_->app());
    });
    EXPECT_EQ(text("enrichment-step-note"), "Runs only for rows the earlier steps didn't answer.");
    change([&](Shell& s) {
        SidebarTarget target;
        target.kind = SidebarTarget::Kind::EditEnrichment;
        target.field_id = made->step_field_ids[0];
        open_enrichment_sidebar(s, target, h_->app());
    });
    EXPECT_EQ(text("enrichment-step-note"), "Runs first, on every row.");
}

}  // namespace
}  // namespace zevadev::app
