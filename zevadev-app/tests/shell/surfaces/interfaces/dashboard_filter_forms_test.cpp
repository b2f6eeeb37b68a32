// A dashboard's filter control and section forms on a real workspace: a "Deals" table, a
// dashboard holding a KPI of the sum of Amount, a filter control bound to it and a section
// around a second KPI. Choosing Stage = Won in the control while viewing narrows its KPI at
// once and leaves the stored definition alone; the page filter's form narrows both; a section's
// form shows only in edit mode and its filter is saved with the page.
#include <gtest/gtest.h>

#include <mutex>

#include "../../shell_window_fixture.hpp"
#include "store/local_workspace.hpp"
#include "table_setup.hpp"
#include "zevadev/desktop_runtime/command/dashboard_commands.hpp"
#include "zevadev/storage/interfaces/interface_store.hpp"

namespace zevadev::app {
namespace {

namespace dr = desktop_runtime;
using Content = query::InterfaceBlockContent;

query::InterfaceBlock sum_kpi(std::string id, const std::string& table,
                              std::optional<std::string> section) {
    query::InterfaceBlock b;
    b.id = std::move(id);
    b.title = "Amount";
    b.section_id = std::move(section);
    query::AggregateSpec spec;
    spec.source.table_id = table;
    spec.metrics = {{"Amount", query::MetricOperation::Sum, "fld_amount", {}, {}}};
    query::BlockDisplay display;
    display.chart_kind = query::ChartKind::Kpi;
    display.series = {{"Amount", {}, {}, {}}};
    b.content = {Content::Chart{spec, display}};
    return b;
}

class DashboardFilterFormsTest : public ShellFrameTest {
protected:
    void SetUp() override {
        ShellFrameTest::SetUp();
        dr::AccessState access;
        auto opened = open_local_workspace(folder_, access);
        ASSERT_TRUE(opened.has_value());
        auto& workspace = opened->workspace;
        auto made = dr::create_table_command(workspace, access, std::string("Deals"));
        ASSERT_TRUE(made.has_value());
        const std::string table = made->table_id;
        {
            std::lock_guard lock(workspace.writer->mutex);
            const auto& store = workspace.writer->writer;
            const auto name_id =
                add_table_fields(store, table,
                                 {{"fld_amount", "amount", "Amount", model::FieldType::number()},
                                  {"fld_stage", "stage", "Stage", won_lost_stage()}});
            for (auto [name, stage, amount] : {std::tuple{"Acme", "won", 1200.0},
                                               {"Globex", "lost", 300.0},
                                               {"Initech", "won", 800.0},
                                               {"Hooli", "won", 500.0}}) {
                ASSERT_TRUE(storage::add_row(store, table,
                                             {{name_id, model::CellValue::text(name)},
                                              {"fld_stage", model::CellValue::text(stage)},
                                              {"fld_amount", model::CellValue::number(amount)}}));
            }
        }
        auto created = dr::create_dashboard_command(workspace, access, std::nullopt);
        ASSERT_TRUE(created.has_value()) << created.error().display();
        storage::LoadedInterface stored;
        {
            std::lock_guard lock(workspace.writer->mutex);
            const auto& store = workspace.writer->writer;
            auto loaded = storage::load_interface_checked(store, store.workspace_id(), *created);
            ASSERT_TRUE(loaded.has_value());
            stored = std::move(*loaded);
        }
        auto iface = stored.interface;
        auto& blocks = iface.pages.at(0).blocks;
        blocks.clear();
        blocks.push_back(sum_kpi(kpi_, table, std::nullopt));
        query::InterfaceBlock control;
        control.id = control_;
        control.title = "Pick a stage";
        control.content = {Content::FilterControl{{{kpi_, table}}, {}}};
        blocks.push_back(control);
        query::InterfaceBlock section;
        section.id = section_;
        section.title = "Lost deals";
        section.content = {Content::Section{}};
        blocks.push_back(section);
        blocks.push_back(sum_kpi(inner_, table, section_));
        for (std::size_t i = 0; i < blocks.size(); ++i)
            blocks[i].position = static_cast<std::int64_t>(i);
        auto saved = dr::save_dashboard_command(workspace, access, iface, stored.revision);
        ASSERT_TRUE(saved.has_value()) << saved.error().display();
    }

    void open_dashboard() {
        change([&](Shell& s) {
            s.active_surface = kInterfacesSurface;
            s.open_dashboard.reset();
        });
        ASSERT_TRUE(h_->click("interface-row:0"));
        settle();
    }
    void click(const std::string& id) {
        ASSERT_TRUE(h_->click(id)) << id;
        settle();
    }
    std::string kpi(const std::string& block) {
        auto e = h_->find("block-kpi-" + block + "-0");
        return e ? e->description : "(none)";
    }
    // In the form `form`: row 0 on Stage ("Is" by default) holding the choice `choice`, applied.
    void stage_is(const std::string& form, std::size_t choice) {
        click(form + "-trigger");
        click(form + "-field-0");
        click(form + "-field-0-option-2");  // Name, Amount, Stage
        click(form + "-choice-0");
        click("choice-value-choice:" + std::to_string(choice));
        click(form + "-apply");
    }

    const std::string kpi_ = "block_" + std::string(32, 'a');
    const std::string control_ = "block_" + std::string(32, 'b');
    const std::string section_ = "block_" + std::string(32, 'c');
    const std::string inner_ = "block_" + std::string(32, 'd');
};

TEST_F(DashboardFilterFormsTest, ControlNarrowsItsBlocksAndSectionsFilterInEditMode) {
    open();
    open_dashboard();
    EXPECT_EQ(kpi(kpi_), "2,800");
    EXPECT_EQ(kpi(inner_), "2,800");
    EXPECT_TRUE(h_->find("block-" + control_));
    EXPECT_FALSE(h_->find("interface-section-filter-trigger")) << "sections' forms edit only";

    // Stage = Won in the control, while viewing: its KPI narrows, the other does not.
    stage_is("interface-control-filter", 0);
    EXPECT_EQ(kpi(kpi_), "2,500");
    EXPECT_EQ(kpi(inner_), "2,800") << "not bound to the control";
    EXPECT_TRUE(h_->find_text("1")) << "the control counts its condition";

    // Clear: everything in again.
    click("interface-control-filter-trigger");
    click("interface-control-filter-clear");
    EXPECT_EQ(kpi(kpi_), "2,800");

    // The page filter's form narrows every block that takes the page filter.
    ASSERT_TRUE(h_->find("page-filter-trigger"));
    stage_is("page-filter", 1);
    EXPECT_EQ(kpi(kpi_), "300");
    EXPECT_EQ(kpi(inner_), "300");
    click("page-filter-trigger");
    click("page-filter-clear");
    EXPECT_EQ(kpi(inner_), "2,800");

    // Edit mode: the section's form narrows the blocks inside it and is saved with the page.
    click("interface-edit");
    ASSERT_TRUE(h_->find("interface-section-filter-trigger"));
    stage_is("interface-section-filter", 1);
    EXPECT_EQ(kpi(inner_), "300");
    EXPECT_EQ(kpi(kpi_), "2,800");
    ASSERT_TRUE(h_->keystroke("secondary-s")) << "the dashboard has the keyboard again";
    settle();
    EXPECT_FALSE(h_->find("interface-error"));

    // After a restart: the section's filter is stored, the control's viewing choice was not.
    open();
    open_dashboard();
    EXPECT_EQ(kpi(inner_), "300");
    EXPECT_EQ(kpi(kpi_), "2,800");
    EXPECT_TRUE(h_->find("section-filtered-" + section_));

    // Clearing the section's form takes its filter away, also after a save and a restart.
    click("interface-edit");
    click("interface-section-filter-trigger");
    click("interface-section-filter-clear");
    EXPECT_EQ(kpi(inner_), "2,800");
    ASSERT_TRUE(h_->keystroke("secondary-s"));
    settle();
    EXPECT_FALSE(h_->find("interface-error"));
    open();
    open_dashboard();
    EXPECT_EQ(kpi(inner_), "2,800");
    EXPECT_FALSE(h_->find("section-filtered-" + section_));
}

}  // namespace
}  // namespace zevadev::app
