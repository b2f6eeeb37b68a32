// The e-mail finder waterfall from the catalog to the table on the headless harness over a real
// store: the steps the user has keys for, inputs matched to the table's columns, "Create
// waterfall", and the waterfall opened again, a step moved and saved.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../run/fake_run_engine.hpp"
#include "../table_flow_fixture.hpp"
#include "shell/table/columns/field_change.hpp"
#include "shell/table/enrichment/catalog_modal.hpp"
#include "shell/table/enrichment/condition.hpp"
#include "shell/table/enrichment/sidebar.hpp"
#include "shell/table/enrichment/waterfall_form/save.hpp"
#include "shell/table/run/column_run.hpp"
#include "shell/table/run/waterfall_run.hpp"
#include "shell/table/run_budget/cloud_run.hpp"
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
    // The add-column menu's way to a new e-mail finder waterfall's form.
    void open_new_waterfall_form() {
        ASSERT_TRUE(h_->click("add-column"));
        settle();
        pick("add-column-enrichment");
        pick("enrichment-pick-waterfall:email_finder");
    }
    // A new waterfall saved as its form proposes it.
    std::optional<storage::WaterfallGroup> create_waterfall() {
        open_new_waterfall_form();
        pick("enrichment-save");
        return waterfall();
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
    open_new_waterfall_form();
    ASSERT_TRUE(h_->find("enrichment-rail"));
    EXPECT_EQ(text("waterfall-label"), "Work email");
    // The keyed providers start as the steps; nothing keeps the form from being saved.
    for (std::size_t i = 0; i < expected_.size(); ++i)
        ASSERT_TRUE(h_->find("waterfall-step-" + std::to_string(i))) << i;
    EXPECT_FALSE(h_->find("waterfall-step-" + std::to_string(expected_.size())));
    EXPECT_EQ(text("waterfall-step-key-0"), "Work");
    EXPECT_EQ(text("waterfall-steps-title"), "Providers");
    EXPECT_EQ(text("waterfall-step-try-0"), "First try");
    EXPECT_EQ(text("waterfall-step-try-1"), "Then try");
    EXPECT_FALSE(h_->find("waterfall-blocked"));
    for (const auto& e : h_->find_prefix("waterfall-input-"))
        EXPECT_FALSE(e.id.ends_with("-blocked")) << e.id << ": inputs matched by label";
    // The pack's valid-only switch, saved with the waterfall.
    EXPECT_EQ(text("waterfall-valid-only"), "Only accept valid emails");
    EXPECT_FALSE(h_->find("enrichment-condition")) << "a new waterfall has no run condition";
    // The first input unbound and bound again through its select.
    std::string first_input_id;
    for (const auto& f : grid_fields())
        if (f.label == first_input_label_) first_input_id = f.id;
    EXPECT_EQ(text("waterfall-input-0-label"), first_input_label_);
    EXPECT_EQ(text("waterfall-source-0"), first_input_label_);
    pick("waterfall-source-0");
    pick("waterfall-source-0-none");
    EXPECT_EQ(text("waterfall-source-0"), "Select field\u2026");
    pick("waterfall-source-0");
    pick("waterfall-source-0-" + first_input_id);
    EXPECT_EQ(text("waterfall-source-0"), first_input_label_);
    ASSERT_TRUE(h_->find("waterfall-valid-only"));
    const bool valid_only = h_->find("waterfall-valid-only")->checked;
    pick("waterfall-valid-only");
    EXPECT_EQ(h_->find("waterfall-valid-only")->checked, !valid_only);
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
    EXPECT_EQ(h_->find("waterfall-valid-only")->checked, !valid_only) << "saved with the waterfall";
    pick("waterfall-step-more-1");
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
    open_new_waterfall_form();
    ASSERT_TRUE(h_->find("enrichment-rail"));
    EXPECT_FALSE(h_->find("waterfall-step-0")) << "no keys: no steps";
    EXPECT_EQ(text("waterfall-blocked"), "Add at least 2 providers");
    pick("waterfall-add-step");
    EXPECT_GT(h_->find_prefix("waterfall-add-").size(), 1u) << "every candidate is offered";
    pick("waterfall-add-step");
    pick("enrichment-save");
    EXPECT_TRUE(h_->find("enrichment-rail")) << "the disabled button saves nothing";
    EXPECT_FALSE(waterfall().has_value());
}

TEST_F(WaterfallFlowTest, StepsAddedAndKeyedInTheFormMakeTheWaterfall) {
    prepare(false);
    open({2400, 900});
    open_new_waterfall_form();
    // Two candidates of providers that take one plain key join the steps.
    std::vector<std::string> added;
    pick("waterfall-add-step");
    const auto offered = h_->find_prefix("waterfall-add-");
    pick("waterfall-add-step");
    for (const auto& e : offered) {
        if (added.size() == 2) break;
        if (e.id == "waterfall-add-step") continue;
        const std::string rest = e.id.substr(std::string("waterfall-add-").size());
        const kit::CatalogProvider* p = nullptr;
        for (const kit::CatalogProvider* c : kit::provider_catalog().providers())
            if (rest.rfind(c->id + "-", 0) == 0) p = c;
        if (!p || p->credential_shape != kit::CredentialShape::api_key ||
            !p->connection_fields.empty() || p->auth_mode != 0)
            continue;
        if (!added.empty() && added.back() == p->id) continue;
        added.push_back(p->id);
        pick("waterfall-add-step");
        pick(e.id);
    }
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(text("waterfall-step-key-0"), "No key");
    EXPECT_NE(text("waterfall-blocked").find("needs a key"), std::string::npos);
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
    }
    EXPECT_FALSE(h_->find("waterfall-blocked")) << "both steps have their key";
    pick("enrichment-save");
    EXPECT_FALSE(h_->find("enrichment-rail"));
    auto made = waterfall();
    ASSERT_TRUE(made.has_value());
    std::vector<std::string> providers;
    for (const auto& id : made->step_field_ids) providers.push_back(step_provider(id));
    EXPECT_EQ(providers, added);
}

// A step's key menu: each saved key marked "Your key", the managed key with its price badge only
// when the method is priced, then "Add key…"; the chosen key is checked; at least 220 px wide.
TEST_F(WaterfallFlowTest, TheKeyMenuMarksSavedKeysAndPricesTheManagedKey) {
    prepare();
    open({2400, 2000});
    open_new_waterfall_form();
    ASSERT_TRUE(h_->find("waterfall-step-1"));
    auto edit_step = [&](const std::function<void(WaterfallFormStep&)>& edit) {
        change([&](Shell& s) {
            ASSERT_TRUE(s.enrichment_sidebar.has_value());
            s.enrichment_sidebar->update([&](EnrichmentSidebar& sb, ui::EntityContext& cx) {
                auto* form = std::get_if<std::unique_ptr<WaterfallForm>>(&sb.form);
                ASSERT_TRUE(form && (*form)->steps.size() > 1);
                edit((*form)->steps[1]);
                cx.notify();
            });
        });
    };
    std::string key_id;
    edit_step([&](WaterfallFormStep& step) {
        ASSERT_EQ(step.row.saved_keys.size(), 1u);
        key_id = step.row.saved_keys[0].id;
    });
    ASSERT_FALSE(key_id.empty());
    const std::string k = "waterfall-step-key-1";
    const std::string own = k + "-own-" + key_id;
    struct Case {
        const char* name;
        std::optional<std::uint32_t> price;  // hundredths of a credit per row
        bool managed;                        // the step runs on the managed key
        const char* badge;                   // the managed entry's badge, none without an entry
    };
    const Case cases[] = {
        {"unpriced method", std::nullopt, false, nullptr},
        {"one credit, own key chosen", 100, false, "1 credit"},
        {"priced, managed key chosen", 150, true, "1.5 credits"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        edit_step([&](WaterfallFormStep& step) {
            step.managed_price.reset();
            if (c.price) step.managed_price = model::CreditPrice{*c.price};
            step.row.credential = c.managed
                                      ? CredentialChoice{CredentialChoice::Kind::Managed, {}}
                                      : CredentialChoice{CredentialChoice::Kind::SavedKey, key_id};
        });
        pick(k);
        std::vector<std::string> ids;
        for (const auto& e : h_->find_prefix(k + "-")) ids.push_back(e.id);
        std::vector<std::string> expected{own, own + "-mark"};
        if (c.badge) {
            expected.push_back(k + "-zevadev");
            expected.push_back(k + "-zevadev-mark");
        }
        expected.push_back(k + "-add");
        EXPECT_EQ(ids, expected);
        EXPECT_EQ(text(own + "-mark"), "Your key");
        EXPECT_EQ(h_->find(own)->checked, !c.managed);
        if (c.badge) {
            EXPECT_EQ(text(k + "-zevadev-mark"), c.badge);
            EXPECT_EQ(h_->find(k + "-zevadev")->checked, c.managed);
        }
        const auto menu = h_->find("dropdown-menu:" + k);
        ASSERT_TRUE(menu);
        EXPECT_GE(menu->bounds.size.width, 220);
        pick(k);  // the trigger's second click closes the menu
        ASSERT_FALSE(h_->find("dropdown-menu:" + k));
    }
    // Choosing the managed key from the menu switches the trigger from the key to the price.
    edit_step([&](WaterfallFormStep& step) {
        step.row.credential = {CredentialChoice::Kind::SavedKey, key_id};
    });
    EXPECT_EQ(text(k), "Work");
    pick(k);
    pick(k + "-zevadev");
    EXPECT_EQ(text(k), "1.5 credits");
}

// An existing waterfall's run condition is checked against the table on its first step; one of
// its steps opened on its own says when it runs.
TEST_F(WaterfallFlowTest, AnExistingWaterfallChecksItsConditionAndItsStepsSayWhenTheyRun) {
    prepare();
    open({2400, 2000});
    open_new_waterfall_form();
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


// Save & run of an existing waterfall, its steps reordered by dragging one row onto another:
// the form closes at once and one run of the waterfall (its steps in order) covers every row; the
// force re-run asks once; an edit the store refuses runs nothing and says why in the run notice.
class WaterfallRunFlowTest : public WaterfallFlowTest {
protected:
    void SetUp() override {
        WaterfallFlowTest::SetUp();
        engine_ = std::make_shared<testing::FakeRunEngine>();
        (void)testing::install_fake_run_engine(engine_);
    }
    void TearDown() override {
        engine_->open_gate();  // a failed check must not leave a run waiting
        WaterfallFlowTest::TearDown();
        dr::install_local_run_engine({});
    }
    std::vector<dr::ColumnRunRequest> requests() {
        std::lock_guard lock(engine_->mutex);
        return engine_->requests;
    }
    void edit_waterfall(const std::string& result_field_id) {
        change([&](Shell& s) {
            SidebarTarget target;
            target.kind = SidebarTarget::Kind::EditWaterfall;
            target.field_id = result_field_id;
            open_enrichment_sidebar(s, target, h_->app());
        });
    }
    std::shared_ptr<testing::FakeRunEngine> engine_;
};

TEST_F(WaterfallRunFlowTest, DragAStepThenSaveAndRunAndForceRerun) {
    prepare();
    open({2400, 2000});
    open_new_waterfall_form();
    EXPECT_FALSE(h_->find("waterfall-save-run")) << "a new waterfall only saves";
    pick("enrichment-save");
    auto made = waterfall();
    ASSERT_TRUE(made.has_value());
    ASSERT_GE(made->step_field_ids.size(), 2u);

    // The routing of a cloud run finds the waterfall's last column from any of its columns.
    const auto access = shell_.read([](const Shell& s) { return shell_store_access(s); });
    for (const auto& id : {made->step_field_ids.front(), made->result_field_id})
        EXPECT_EQ(find_waterfall_output_column(table_id_, id, access),
                  made->step_field_ids.back());
    EXPECT_EQ(find_waterfall_output_column(table_id_, grid_fields().front().id, access),
              std::nullopt);
    EXPECT_EQ(find_waterfall_output_column("tbl_gone", made->result_field_id, access),
              std::nullopt);

    edit_waterfall(made->result_field_id);
    const std::string second_title = text("waterfall-step-provider-1");
    ASSERT_TRUE(h_->drag("waterfall-step-1", centre_of("waterfall-step-0")));
    settle();
    EXPECT_EQ(text("waterfall-step-provider-0"), second_title)
        << "the dragged row takes the target's place";
    ASSERT_TRUE(h_->drag("waterfall-step-0", centre_of("waterfall-step-0")));
    settle();
    EXPECT_EQ(text("waterfall-step-provider-0"), second_title)
        << "a drop on itself changes nothing";
    EXPECT_EQ(text("waterfall-save-run"), "Save & run");
    // A second submit before the shell took the first (two clicks in one frame) applies the
    // edit once.
    shell_.read([&](const Shell& s) {
        ASSERT_TRUE(s.enrichment_sidebar.has_value());
        const auto self = s.enrichment_sidebar->downgrade();
        s.enrichment_sidebar->update([&](EnrichmentSidebar& sb, ui::EntityContext&) {
            for (int i = 0; i < 2; ++i)
                submit_waterfall_form(sb, self, WaterfallSaveMode::SaveAndRun, h_->window());
        });
    });
    settle();
    EXPECT_FALSE(h_->find("enrichment-rail")) << "the form closes at once";
    settle();
    auto moved = waterfall();
    ASSERT_TRUE(moved.has_value());
    auto reordered = made->step_field_ids;
    std::swap(reordered[0], reordered[1]);
    EXPECT_EQ(moved->step_field_ids, reordered);
    // The run starts at the first step and goes on through the others, in the new order.
    const std::size_t steps = reordered.size();
    ASSERT_EQ(requests().size(), steps);
    for (std::size_t i = 0; i < steps; ++i) {
        EXPECT_EQ(requests()[i].column_id, reordered[i]) << i;
        EXPECT_EQ(requests()[i].run_mode, dr::EnrichmentRunMode{model::run_mode::All{}}) << i;
        EXPECT_FALSE(requests()[i].force) << i;
    }
    EXPECT_FALSE(shell_.read([](const Shell& s) { return s.run_error; }));
    // Quit and start again: the saved order is what the table holds.
    open({2400, 2000});
    auto reopened = waterfall();
    ASSERT_TRUE(reopened.has_value());
    EXPECT_EQ(reopened->step_field_ids, reordered);

    // Force re-run: asked once; Cancel saves and runs nothing, confirm runs forced.
    edit_waterfall(made->result_field_id);
    pick("waterfall-more");
    pick("waterfall-save-force-run");
    EXPECT_EQ(text("confirm-message"), "Force re-run every row?");
    EXPECT_EQ(text("confirm-body"), "Rows that already have a result are called again.");
    pick("cancel");
    EXPECT_TRUE(h_->find("enrichment-rail"));
    EXPECT_EQ(requests().size(), steps);
    pick("waterfall-more");
    pick("waterfall-save-force-run");
    EXPECT_EQ(text("ok"), "Force re-run");
    pick("ok");
    settle();
    EXPECT_FALSE(h_->find("enrichment-rail"));
    EXPECT_FALSE(h_->find("confirm")) << "no second confirmation";
    ASSERT_EQ(requests().size(), 2 * steps);
    for (std::size_t i = steps; i < 2 * steps; ++i) {
        EXPECT_TRUE(requests()[i].force) << i;
        EXPECT_EQ(requests()[i].run_mode, dr::EnrichmentRunMode{model::run_mode::All{}}) << i;
    }

    // An edit the store refuses: nothing runs, and the run notice says why.
    storage::WaterfallEditRequest gone;
    gone.result_field_id = "fld_gone";
    change([&](Shell& s) {
        save_and_run_waterfall(s, gone, table_id_, false, h_->window());
    });
    settle();
    EXPECT_EQ(requests().size(), 2 * steps);
    const auto notice = shell_.read([](const Shell& s) { return s.run_error; });
    EXPECT_EQ(notice, std::optional<std::string>("Could not run this enrichment."));
}

// A waterfall run stopped in its first step does not go on to the steps after it.
TEST_F(WaterfallRunFlowTest, AStopInTheFirstStepEndsTheWaterfallsRun) {
    prepare();
    open({2400, 2000});
    auto made = create_waterfall();
    ASSERT_TRUE(made.has_value());
    ASSERT_GE(made->step_field_ids.size(), 2u);
    edit_waterfall(made->result_field_id);
    {
        std::lock_guard lock(engine_->mutex);
        engine_->record_ids = {"rec_a", "rec_b"};
        engine_->gate_after = 1;
    }
    // Clicked without settling: the run waits at the gate.
    auto pump = [&] {
        h_->app().executors().foreground().run_ready();
        h_->app().flush_redraws();
        h_->draw();
    };
    press("waterfall-save-run");
    pump();
    ASSERT_TRUE(engine_->wait_at_gate());
    pump();
    ASSERT_TRUE(h_->find("status-run-stop"));
    press("status-run-stop");
    pump();
    engine_->nudge();
    settle();
    for (int i = 0; i < 500 && !shell_.read([](const Shell& s) { return s.run_watches.empty(); });
         ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        settle();
    }
    ASSERT_EQ(requests().size(), 1u) << "only the first step ran";
    EXPECT_EQ(requests()[0].column_id, made->step_field_ids[0]);
    EXPECT_FALSE(shell_.read([](const Shell& s) { return s.run_error; }));
}

TEST(WaterfallRunStep, RefusesAWorkspaceThatIsNotALocalStore) {
    struct Case {
        const char* name;
        std::optional<WorkspaceStoreState> state;
        std::string text;
    };
    for (const auto& c : std::vector<Case>{
             {"fenced", WorkspaceStoreState::Fenced,
              "Run it from the column header in a cloud workspace."},
             {"opening", WorkspaceStoreState::Opening,
              "This workspace is still opening. Changes are available once it has opened."},
             {"none", std::nullopt,
              "This workspace is still opening. Changes are available once it has opened."},
         }) {
        auto [sender, receiver] = open_run_progress_channel();
        auto outcome = save_and_start_waterfall_run(c.state, {}, nullptr, {}, "tbl", false,
                                                    std::move(sender));
        ASSERT_FALSE(outcome.has_value()) << c.name;
        EXPECT_EQ(outcome.error(), c.text) << c.name;
    }
}


// A cloud run of any column of a waterfall runs the waterfall's last column as a table run; a
// single cell of it is refused. Only the waterfall lookup is the store's: the cloud is a script.
class WaterfallGroupCloud : public desktop_cloud::CloudRunClient {
public:
    std::mutex mutex;
    std::vector<std::optional<std::vector<std::string>>> targets;
    int column_previews = 0;
    CloudRunOutcome prepare_cloud_run(std::string_view, std::string_view,
                                      const model::EnrichmentRunOptions&, std::uint32_t,
                                      const std::optional<std::string>&) override {
        return std::unexpected(desktop_cloud::CloudRunFailure(0));
    }
    CloudRunOutcome preview_cloud_run(std::string_view, std::string_view,
                                      const model::EnrichmentRunOptions&, std::uint32_t) override {
        std::lock_guard lock(mutex);
        ++column_previews;
        return std::unexpected(desktop_cloud::CloudRunFailure(0));
    }
    std::expected<void, desktop_cloud::CloudRunFailure> launch_cloud_job(
        const desktop_cloud::CloudRunPreview&) override {
        return {};
    }
    CloudTableRunOutcome run_enrichment(std::string_view,
                                        const std::optional<std::vector<std::string>>& t,
                                        const dr::EnrichmentRunMode&, bool) override {
        std::lock_guard lock(mutex);
        targets.push_back(t);
        return std::unexpected(desktop_cloud::CloudRunFailure(29));
    }
    std::expected<std::string, desktop_cloud::CloudRunFailure> start_run_group(
        const desktop_cloud::CloudTableRunPreview&) override {
        return std::string("grp");
    }
};

TEST_F(WaterfallFlowTest, ACloudRunOfAWaterfallStepRunsTheWaterfallsLastColumn) {
    prepare();
    open({2400, 2000});
    auto made = create_waterfall();
    ASSERT_TRUE(made.has_value());
    auto cloud = std::make_shared<WaterfallGroupCloud>();
    struct Shown : desktop_cloud::OpenedCloudWorkspace {
        std::optional<std::string> check_run_identity() override { return "refused"; }
        bool prepare_carry_target() override { return false; }
        std::optional<std::string> carry_local_keys() override { return std::nullopt; }
        bool defer_key_carrying() override { return false; }
        std::shared_ptr<desktop_cloud::CloudRunsController> create_cloud_runs_controller(
            desktop_cloud::RunsChangedNotifier) override {
            return nullptr;
        }
    };
    change([&](Shell& s) {
        s.open_cloud_workspace = std::make_shared<Shown>();
        s.cloud_client = cloud;
    });
    const std::string first_step = made->step_field_ids.front();
    change([&](Shell& s) {
        run_column_with_scope(s, first_step, RunScope{RunScope::Kind::All}, h_->window());
    });
    settle();
    {
        std::lock_guard lock(cloud->mutex);
        ASSERT_EQ(cloud->targets.size(), 1u);
        EXPECT_EQ(cloud->targets[0], std::vector<std::string>{made->step_field_ids.back()});
        EXPECT_EQ(cloud->column_previews, 0) << "no column estimate for a waterfall step";
    }
    EXPECT_EQ(shell_.read([](const Shell& s) { return s.run_error; }),
              std::optional<std::string>("Cloud jobs aren't enabled for this workspace yet."));
    dr::ColumnRunRequest cell;
    cell.table_id = table_id_;
    cell.column_id = first_step;
    cell.run_mode = {model::run_mode::Record{"rec_any"}};
    change([&](Shell& s) {
        start_cloud_column_run(s, cell, RunScope{RunScope::Kind::SingleRow}, h_->window());
    });
    settle();
    EXPECT_EQ(shell_.read([](const Shell& s) { return s.run_error; }),
              std::optional<std::string>(
                  "On Cloud, a waterfall step runs from its column's Run menu."));
    std::lock_guard lock(cloud->mutex);
    EXPECT_EQ(cloud->targets.size(), 1u);
    EXPECT_EQ(cloud->column_previews, 0);
}

}  // namespace
}  // namespace zevadev::app
