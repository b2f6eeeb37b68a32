// Building a dashboard as a new user would, on a real workspace: a "Deals" table with six rows,
// a dashboard made by the dashboard commands and opened from the hub, a bar chart of the sum of
// Amount by Stage added in edit mode and saved with the keyboard, a block the store reported
// broken repaired in the editor, a page added, a calculated metric whose formula shows again
// when it is reopened, and all of it found again after a restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <tuple>

#include "../../shell_window_fixture.hpp"
#include "store/local_workspace.hpp"
#include "table_setup.hpp"
#include "zevadev/desktop_cloud/cloud_aggregate.hpp"
#include "zevadev/desktop_runtime/command/dashboard_commands.hpp"
#include "zevadev/desktop_runtime/table/table_commands.hpp"
#include "zevadev/storage/interfaces/interface_store.hpp"
#include "zevadev/storage/tables/cells.hpp"
#include "zevadev/storage/tables/field_removal.hpp"
#include "zevadev/storage/tables/row_commands.hpp"
#include "zevadev/storage/tables/table_commands.hpp"
#include "zevadev/storage/tables/table_commit.hpp"
#include "zevadev/storage/transaction.hpp"
#include "zevadev/testing/cloud_workspace_cloud.hpp"
#include "zevadev/testing/share_link_cloud.hpp"

namespace zevadev::app {
namespace {

namespace dr = desktop_runtime;
using query::InterfaceBlockContent;

class DashboardFlowTest : public ShellFrameTest {
protected:
    void SetUp() override {
        ShellFrameTest::SetUp();
        dr::AccessState access;
        auto opened = open_local_workspace(folder_, access);
        ASSERT_TRUE(opened.has_value());
        auto& workspace = opened->workspace;
        auto made = dr::create_table_command(workspace, access, std::string("Deals"));
        ASSERT_TRUE(made.has_value());
        table_id_ = made->table_id;
        {
            std::lock_guard lock(workspace.writer->mutex);
            const auto& store = workspace.writer->writer;
            const auto name_id = add_table_fields(
                store, table_id_,
                {{"fld_amount", "amount", "Amount", model::FieldType::number()},
                 {"fld_stage", "stage", "Stage", won_lost_stage()},
                 {"fld_closed", "closed", "Closed date", model::FieldType::date()},
                 {"fld_old", "old", "Old amount", model::FieldType::number()}});
            struct Row {
                const char* name;
                const char* stage;
                double amount;
            };
            for (const Row& r : {Row{"Acme", "won", 1200}, Row{"Globex", "lost", 300},
                                 Row{"Initech", "won", 800}, Row{"Umbrella", "lost", 100},
                                 Row{"Hooli", "won", 500}, Row{"Stark", "lost", 50}}) {
                auto id = storage::add_row(store, table_id_,
                                           {{name_id, model::CellValue::text(r.name)},
                                            {"fld_stage", model::CellValue::text(r.stage)},
                                            {"fld_amount", model::CellValue::number(r.amount)},
                                            {"fld_closed", model::CellValue::date(1'700'000'000'000)}});
                ASSERT_TRUE(id.has_value());
            }
        }
        auto created = dr::create_dashboard_command(workspace, access, std::nullopt);
        ASSERT_TRUE(created.has_value()) << created.error().display();
        interface_id_ = *created;
        storage::LoadedInterface stored;
        {
            std::lock_guard lock(workspace.writer->mutex);
            const auto& store = workspace.writer->writer;
            auto loaded = storage::load_interface_checked(store, store.workspace_id(), interface_id_);
            ASSERT_TRUE(loaded.has_value());
            stored = std::move(*loaded);
        }
        // A chart over a field deleted after it was saved: the store reports it, and the page
        // skips it.
        auto iface = stored.interface;
        query::InterfaceBlock broken;
        broken.id = broken_id_;
        broken.title = "Broken";
        query::AggregateSpec spec;
        spec.source.table_id = table_id_;
        spec.metrics = {{"Amount", query::MetricOperation::Sum, "fld_old", {}, {}}};
        query::BlockDisplay display;
        display.chart_kind = query::ChartKind::Kpi;
        display.series = {{"Amount", {}, {}, {}}};
        broken.content = {InterfaceBlockContent::Chart{spec, display}};
        iface.pages.at(0).blocks.push_back(broken);
        auto saved = dr::save_dashboard_command(workspace, access, iface, stored.revision);
        ASSERT_TRUE(saved.has_value()) << saved.error().display();
        std::lock_guard lock(workspace.writer->mutex);
        auto deleted = storage::delete_column(workspace.writer->writer, table_id_, "fld_old");
        ASSERT_TRUE(deleted.has_value()) << deleted.error().display();
    }

    void open_dashboard() {
        change([&](Shell& s) {
            s.active_surface = kInterfacesSurface;
            s.open_dashboard.reset();
        });
        ASSERT_TRUE(h_->click("interface-row:0"));
        settle();
    }
    void pick(const std::string& trigger, std::size_t row) {
        ASSERT_TRUE(h_->click(trigger)) << trigger;
        settle();
        ASSERT_TRUE(h_->find(trigger + "-menu")) << trigger;
        ASSERT_TRUE(h_->click("interface-field-option:" + std::to_string(row))) << trigger << row;
        settle();
    }
    // The ids of the blocks the page draws, but the broken one.
    std::vector<std::string> new_chart_ids() {
        std::vector<std::string> out;
        for (const auto& e : h_->find_prefix("block-cell-")) {
            std::string id = e.id.substr(std::string("block-cell-").size());
            if (id != broken_id_) out.push_back(id);
        }
        return out;
    }
    // "Edit" of the block's menu.
    void edit_block(const std::string& id) {
        ASSERT_TRUE(h_->click("block-menu-" + id)) << id;
        settle();
        ASSERT_TRUE(h_->click("block-edit-" + id)) << id;
        settle();
    }
    std::vector<std::string> chart_texts(const std::string& block_id) {
        std::vector<std::string> texts;
        auto canvas = h_->canvas("chart-" + block_id);
        if (!canvas) return texts;
        for (const auto& c : *canvas)
            if (c.kind == ui::CanvasCommand::Kind::Text) texts.push_back(c.text);
        return texts;
    }

    // The broken chart repaired as a KPI of the sum of Amount, in edit mode.
    void repair_broken_block() {
        edit_block(broken_id_);
        pick("editor-field", 1);  // Name, Amount, Stage, Closed date
        ASSERT_TRUE(h_->click("block-editor-add"));
        settle();
    }
    // The block the last "Add block" made: the one id not among `before`.
    std::string added_block(const std::vector<std::string>& before) {
        for (const auto& id : new_chart_ids())
            if (std::ranges::find(before, id) == before.end()) return id;
        return {};
    }
    void add_block_of(const std::string& menu_item) {
        ASSERT_TRUE(h_->click("interface-add-block"));
        settle();
        ASSERT_TRUE(h_->click(menu_item)) << menu_item;
        settle();
    }
    void choose(const std::string& select, const std::string& item) {
        ASSERT_TRUE(h_->click(select)) << select;
        settle();
        ASSERT_TRUE(h_->click(item)) << item;
        settle();
    }

    // A Json column "Data" and an enrichment column "Verified", and two deals holding them.
    void add_result_columns() {
        dr::AccessState access;
        auto opened = open_local_workspace(folder_, access);
        ASSERT_TRUE(opened.has_value());
        std::lock_guard lock(opened->workspace.writer->mutex);
        const auto& store = opened->workspace.writer->writer;
        const auto name_id =
            add_table_fields(store, table_id_,
                             {{"fld_data", "data", "Data", model::FieldType::json()},
                              {"fld_verified", "verified", "Verified",
                               model::FieldType::enrichment(model::EnrichmentConfig{})}});
        // Enrichment cells are the run engine's to write, so they go in through the store's
        // cell writer.
        std::vector<storage::RecordCellWrites> results;
        for (const auto& [name, data, verified] :
             {std::tuple{
                  "Wayne", R"({"region":"EU"})",
                  R"({"_zevadev_outcome":"found","_zevadev_result":{"value":"Wayne Corp"}})"},
              std::tuple{"Tyrell", R"({"region":"US"})", R"({"_zevadev_outcome":"not_found"})"}}) {
            auto id = storage::add_row(store, table_id_,
                                       {{name_id, model::CellValue::text(name)},
                                        {"fld_data", model::CellValue::json(data)}});
            ASSERT_TRUE(id.has_value()) << id.error().display();
            auto stored = storage::validate_cell_value(model::CellValue::json(verified));
            ASSERT_TRUE(stored && *stored);
            results.push_back({*id, {{"fld_verified", **stored}}});
        }
        auto tx = storage::Transaction::begin(store.connection());
        ASSERT_TRUE(tx);
        ASSERT_TRUE(storage::write_record_cells(store.connection(), {table_id_, {"fld_verified"}},
                                                table_id_, results, 1));
        ASSERT_TRUE(tx->commit());
    }

    std::string table_id_, interface_id_;
    const std::string broken_id_ = "block_" + std::string(32, 'f');
};

TEST_F(DashboardFlowTest, BuildAChartRepairABlockAddAPageAndFindThemAfterARestart) {
    open();
    open_dashboard();
    ASSERT_TRUE(h_->find("interface-" + interface_id_));
    EXPECT_TRUE(h_->find("interface-block-problem-" + broken_id_));
    EXPECT_FALSE(h_->find("interface-share-toggle")) << "no share links on a local workspace";

    // Edit mode: the broken block repaired in the editor (the store refuses to save a definition
    // that still holds it), then a bar chart of the sum of Amount by Stage; saved with the
    // keyboard, both compute without reopening the dashboard.
    ASSERT_TRUE(h_->click("interface-edit"));
    settle();
    ASSERT_TRUE(h_->find("block-editor"));
    edit_block(broken_id_);
    EXPECT_EQ(text("block-editor-add"), "Update block");
    pick("editor-field", 1);  // Name, Amount, Stage, Closed date
    ASSERT_TRUE(h_->click("block-editor-add"));
    settle();
    EXPECT_FALSE(h_->find("interface-block-problem-" + broken_id_));

    ASSERT_TRUE(h_->click("interface-add-block"));
    settle();
    ASSERT_TRUE(h_->click("interface-add-chart"));
    settle();
    ASSERT_TRUE(h_->click("interface-add-chart-bar chart"));
    settle();
    EXPECT_EQ(text("block-editor-add"), "Add block");
    EXPECT_EQ(text("editor-chart"), "Bar chart") << "the kind picked from the menu";
    pick("editor-operation", 3);
    pick("editor-field", 1);
    pick("editor-group", 3);  // No grouping, Name, Amount, Stage, …
    EXPECT_EQ(text("editor-group"), "Stage");
    ASSERT_FALSE(h_->find("block-editor-add")->disabled);
    ASSERT_TRUE(h_->click("block-editor-add"));
    settle();
    auto charts = new_chart_ids();
    ASSERT_EQ(charts.size(), 1u);
    const std::string chart_id = charts.front();
    ASSERT_TRUE(h_->keystroke("secondary-s"));
    settle();
    EXPECT_FALSE(h_->find("interface-error")) << text("interface-error");
    EXPECT_FALSE(h_->find("interface-save")) << "edit mode ended with the save";
    auto texts = chart_texts(chart_id);
    EXPECT_NE(std::ranges::find(texts, "Won"), texts.end());
    EXPECT_NE(std::ranges::find(texts, "Lost"), texts.end());
    EXPECT_FALSE(h_->find("interface-block-problem-" + broken_id_));
    ASSERT_TRUE(h_->find("block-kpi-" + broken_id_ + "-0"));
    EXPECT_EQ(h_->find("block-kpi-" + broken_id_ + "-0")->description, "2,950");

    // The chart becomes a calculated metric.
    ASSERT_TRUE(h_->click("interface-edit"));
    settle();
    edit_block(chart_id);
    pick("editor-operation", 8);
    ASSERT_TRUE(h_->click("editor-formula"));
    h_->type("SUM({fld_amount}) / COUNT()");
    settle();
    ASSERT_FALSE(h_->find("block-editor-add")->disabled);
    ASSERT_TRUE(h_->click("block-editor-add"));
    settle();
    ASSERT_TRUE(h_->click("interface-save"));
    settle();
    EXPECT_FALSE(h_->find("interface-error"));

    // A page added outside edit mode is stored and shown.
    ASSERT_TRUE(h_->click("interface-page-picker"));
    settle();
    ASSERT_TRUE(h_->click("interface-page-add"));
    settle();
    EXPECT_EQ(dashboard_page_name(1), "New page");
    EXPECT_TRUE(dashboard_page_current(1));

    // A new name, stored when the name input lets go.
    ASSERT_TRUE(h_->click("interface-name-input"));
    ASSERT_TRUE(h_->keystroke("secondary-a"));
    h_->type("Pipeline");
    ASSERT_TRUE(h_->keystroke("enter"));
    settle();
    EXPECT_FALSE(h_->find("interface-error")) << text("interface-error");
    EXPECT_EQ(text("surface-title"), "Pipeline");

    // In edit mode "Last 30 days" narrows the page's blocks and is stored with the page: every
    // deal closed long ago.
    ASSERT_TRUE(pick_dashboard_page(0));
    settle();
    ASSERT_TRUE(h_->click("interface-edit"));
    settle();
    EXPECT_EQ(text("page-filter-range"), "All time");
    ASSERT_TRUE(h_->click("page-filter-range"));
    settle();
    ASSERT_TRUE(h_->click("page-filter-preset-1"));
    settle();
    const std::string last_30 = text("page-filter-range");
    EXPECT_EQ(last_30, "Last 30 days");
    const std::string narrowed = h_->find("block-kpi-" + broken_id_ + "-0")->description;
    EXPECT_EQ(narrowed, "No data");
    ASSERT_TRUE(h_->keystroke("secondary-s"));
    settle();
    EXPECT_FALSE(h_->find("interface-error")) << text("interface-error");

    // After a restart: the name, the pages, the page's date range, the repaired block and the
    // formula of the calculated metric.
    open();
    open_dashboard();
    EXPECT_EQ(text("page-filter-range"), last_30);
    EXPECT_EQ(h_->find("block-kpi-" + broken_id_ + "-0")->description, narrowed);
    ASSERT_TRUE(h_->click("page-filter-range"));
    settle();
    ASSERT_TRUE(h_->click("page-filter-all-time"));
    settle();
    EXPECT_EQ(text("surface-title"), "Pipeline");
    EXPECT_EQ(dashboard_page_name(1), "New page");
    EXPECT_FALSE(h_->find("interface-block-problem-" + broken_id_));
    EXPECT_EQ(h_->find("block-kpi-" + broken_id_ + "-0")->description, "2,950");
    ASSERT_TRUE(h_->click("interface-edit"));
    settle();
    edit_block(chart_id);
    EXPECT_EQ(text("editor-operation"), "Calculation");
    EXPECT_EQ(text("editor-formula"), "(SUM({fld_amount}) / COUNT())");
    EXPECT_FALSE(h_->find("block-editor-add")->disabled) << "Update block works untouched";
}

// A workspace dashboard outlives the table its chart reads: after "Deals" is deleted and the
// window restarted, the hub still lists it and it opens with both its pages, the chart showing
// its problem instead of taking the dashboard with it.
TEST_F(DashboardFlowTest, AWorkspaceDashboardStillOpensAfterItsTableIsDeleted) {
    open();
    open_dashboard();
    ASSERT_TRUE(h_->click("interface-edit"));
    settle();
    repair_broken_block();
    ASSERT_TRUE(h_->keystroke("secondary-s"));
    settle();
    const std::string kpi = "block-kpi-" + broken_id_ + "-0";
    ASSERT_TRUE(h_->find(kpi));
    ASSERT_TRUE(h_->click("interface-page-picker"));
    settle();
    ASSERT_TRUE(h_->click("interface-page-add"));
    settle();
    ASSERT_EQ(dashboard_page_name(1), "New page");

    // Deleted through the window's own workspace, as the table's menu does.
    auto [workspace, access] = shell_.read([](const Shell& s) {
        return std::pair{s.open_workspace->workspace,
                         std::shared_ptr<const dr::AccessState>(s.access)};
    });
    auto deleted = dr::delete_table_command(workspace, *access, table_id_);
    ASSERT_TRUE(deleted.has_value()) << deleted.error().display();

    open();
    open_dashboard();
    ASSERT_TRUE(h_->find("interface-" + interface_id_));
    EXPECT_EQ(dashboard_page_name(1), "New page");
    EXPECT_TRUE(h_->find("interface-block-problem-" + broken_id_));
    EXPECT_FALSE(h_->find(kpi));
}

// Table, text and filter blocks made in the block editor, saved, and edited again after a
// restart.
// The chart picks open searchable popovers: typing narrows the rows, Enter picks the first one
// left, Escape leaves the draft alone; a date grouping without a bucket groups by month.
TEST_F(DashboardFlowTest, ChartPicksAreSearchedInTheirPopovers) {
    open({1280, 1600});
    open_dashboard();
    ASSERT_TRUE(h_->click("interface-edit"));
    settle();
    repair_broken_block();
    add_block_of("interface-add-chart");
    ASSERT_TRUE(h_->click("interface-add-chart-bar chart"));
    settle();
    auto search = [&](const std::string& trigger, const std::string& query) {
        ASSERT_TRUE(h_->click(trigger)) << trigger;
        settle();
        ASSERT_TRUE(h_->find(trigger + "-menu")) << trigger;
        ASSERT_TRUE(h_->find("interface-field-options"));
        h_->type(query);
        settle();
    };

    EXPECT_EQ(h_->find("editor-group")->description, "Group by: No grouping");
    search("editor-group", "clo");
    EXPECT_EQ(text("interface-field-option:0"), "Closed date");
    EXPECT_FALSE(h_->find("interface-field-option:1"));
    ASSERT_TRUE(h_->keystroke("enter"));
    settle();
    EXPECT_FALSE(h_->find("editor-group-menu")) << "a pick closes the popover";
    EXPECT_EQ(text("editor-group"), "Closed date");
    EXPECT_EQ(text("editor-bucket"), "Month") << "a date grouping takes months";

    pick("editor-bucket", 2);  // No time grouping, Day, Week, …
    EXPECT_EQ(text("editor-bucket"), "Week");
    search("editor-group", "stage");
    ASSERT_TRUE(h_->keystroke("enter"));
    settle();
    EXPECT_EQ(text("editor-group"), "Stage");
    EXPECT_FALSE(h_->find("editor-bucket"));
    search("editor-group", "date");
    ASSERT_TRUE(h_->keystroke("enter"));
    settle();
    EXPECT_EQ(text("editor-bucket"), "Week") << "a chosen bucket stays";

    search("editor-operation", "med");
    EXPECT_EQ(text("interface-field-option:0"), "Median");
    ASSERT_TRUE(h_->keystroke("escape"));
    settle();
    EXPECT_FALSE(h_->find("editor-operation-menu"));
    EXPECT_EQ(text("editor-operation"), "Count");

    search("editor-chart", "zzz");
    EXPECT_TRUE(h_->find("interface-field-option-empty"));
    ASSERT_TRUE(h_->keystroke("enter"));
    settle();
    EXPECT_EQ(text("editor-chart"), "Bar chart") << "nothing left, nothing picked";
}

TEST_F(DashboardFlowTest, TableTextAndFilterBlocksFromTheEditor) {
    open({1280, 1600});
    open_dashboard();
    ASSERT_TRUE(h_->click("interface-edit"));
    settle();
    repair_broken_block();  // the store refuses a definition that still holds it

    // A new chart's rows: one metric tab, no axis for a KPI card, the currency rows only with
    // the currency format.
    add_block_of("interface-add-chart");
    ASSERT_TRUE(h_->click("interface-add-chart-kpi card"));
    settle();
    EXPECT_EQ(text("editor-metric-0"), "Metric 1");
    EXPECT_FALSE(h_->find("editor-metric-1"));
    EXPECT_TRUE(h_->find("editor-metric-remove")->disabled);
    EXPECT_FALSE(h_->find("editor-axis"));
    EXPECT_FALSE(h_->find("editor-order")) << "no grouping, no order";
    EXPECT_EQ(text("editor-format"), "Number");
    EXPECT_TRUE(h_->find("panel-label-Decimals"));
    EXPECT_FALSE(h_->find("editor-currency"));
    choose("editor-format", "editor-format-currency");
    EXPECT_EQ(text("editor-format"), "Currency");
    EXPECT_TRUE(h_->find("panel-label-Precision"));
    EXPECT_TRUE(h_->find("editor-currency"));
    pick("editor-chart", 1);
    EXPECT_EQ(text("editor-axis"), "Auto");
    EXPECT_TRUE(h_->find("editor-series-hint"));
    ASSERT_TRUE(h_->click("block-editor-close"));
    settle();

    // A table block: 25 records a page, every field but Stage, its own title.
    auto before = new_chart_ids();
    add_block_of("interface-add-table");
    EXPECT_TRUE(h_->find("editor-kind-table")->selected);
    EXPECT_EQ(text("editor-table"), "Deals");
    EXPECT_EQ(text("editor-table-view"), "Inline fields");
    EXPECT_EQ(text("editor-table-fields"), "All fields");
    EXPECT_EQ(text("editor-table-page-size"), "50");
    EXPECT_FALSE(h_->find("editor-data-heading")) << "no chart sections for a table";
    choose("editor-table-page-size", "editor-table-page-size-25");
    choose("editor-table-fields", "editor-table-field-fld_stage");
    EXPECT_EQ(text("editor-table-fields"), "3 fields");
    // Its record filter, in the embedded "block-filter" form: Stage is Won.
    for (const char* id : {"block-filter-trigger", "block-filter-field-0",
                           "block-filter-field-0-option-2", "block-filter-choice-0",
                           "choice-value-choice:0", "block-filter-apply"}) {
        ASSERT_TRUE(h_->click(id)) << id;
        settle();
    }
    ASSERT_TRUE(h_->click("editor-title"));
    h_->type("Open deals");
    settle();
    EXPECT_EQ(text("block-editor-add"), "Add block");
    ASSERT_FALSE(h_->find("block-editor-add")->disabled);
    ASSERT_TRUE(h_->click("block-editor-add"));
    settle();
    const std::string table_block = added_block(before);
    ASSERT_FALSE(table_block.empty());
    EXPECT_EQ(text("block-title-" + table_block), "Open deals");

    // A text block can be added once its body holds a word.
    before = new_chart_ids();
    add_block_of("interface-add-text");
    EXPECT_TRUE(h_->find("block-editor-add")->disabled);
    ASSERT_TRUE(h_->click("editor-text-body"));
    h_->type("Quarterly notes");
    settle();
    ASSERT_FALSE(h_->find("block-editor-add")->disabled);
    ASSERT_TRUE(h_->click("block-editor-add"));
    settle();
    const std::string text_block = added_block(before);
    EXPECT_EQ(text("block-text-" + text_block), "Quarterly notes");

    // A filter control on the table block: the first candidate on Deals is the chart.
    before = new_chart_ids();
    add_block_of("interface-add-filter");
    EXPECT_EQ(text("editor-filter-target"), "Broken");
    choose("editor-filter-target", "editor-filter-target-" + table_block);
    EXPECT_EQ(text("editor-filter-target"), "Open deals");
    ASSERT_TRUE(h_->click("block-editor-add"));
    settle();
    const std::string filter_block = added_block(before);
    ASSERT_FALSE(filter_block.empty());
    ASSERT_TRUE(h_->keystroke("secondary-s"));
    settle();
    EXPECT_FALSE(h_->find("interface-error")) << text("interface-error");

    // After a restart every block is back and opens in the editor with its settings.
    open({1280, 1600});
    open_dashboard();
    EXPECT_EQ(text("block-title-" + table_block), "Open deals");
    EXPECT_EQ(text("block-text-" + text_block), "Quarterly notes");
    ASSERT_TRUE(h_->click("interface-edit"));
    settle();
    edit_block(table_block);
    EXPECT_EQ(text("block-editor-add"), "Update block");
    EXPECT_EQ(text("editor-table-page-size"), "25");
    EXPECT_EQ(text("editor-table-fields"), "3 fields");
    EXPECT_EQ(text("block-filter-trigger"), "Filter1") << "the stored record filter, one condition";
    edit_block(filter_block);
    EXPECT_TRUE(h_->find("editor-kind-filter")->selected);
    EXPECT_EQ(text("editor-filter-target"), "Open deals");
    // The header's close button releases the editor.
    ASSERT_TRUE(h_->click("block-editor-close"));
    settle();
    EXPECT_FALSE(h_->find("block-editor"));
}

// A chart counting the regions of a Json column grouped by a Json path, a chart grouped by a
// part of an enrichment column, and a colour style picked from a menu showing each style's
// colours: all saved, computed, and back in the editor after a restart.
TEST_F(DashboardFlowTest, JsonPathsEnrichmentPartsAndColourStyles) {
    add_result_columns();
    open({1280, 1600});
    open_dashboard();
    ASSERT_TRUE(h_->click("interface-edit"));
    settle();
    repair_broken_block();  // the store refuses a definition that still holds it
    const auto type_into = [&](const std::string& input, const std::string& text) {
        ASSERT_TRUE(h_->click(input)) << input;
        h_->type(text);
        settle();
    };

    // Distinct regions by region: both Path rows, no Part row for a Json column.
    auto before = new_chart_ids();
    add_block_of("interface-add-chart");
    ASSERT_TRUE(h_->click("interface-add-chart-bar chart"));
    settle();
    pick("editor-operation", 2);  // Distinct count
    EXPECT_FALSE(h_->find("editor-metric-path")) << "no path before a Json field is chosen";
    pick("editor-field", 4);  // Name, Amount, Stage, Closed date, Data, Verified
    ASSERT_TRUE(h_->find("editor-metric-path"));
    EXPECT_TRUE(h_->find("block-editor-add")->disabled) << "a Json field needs its path";
    type_into("editor-metric-path", "/region");
    pick("editor-group", 5);  // No grouping, Name, Amount, Stage, Closed date, Data, Verified
    ASSERT_TRUE(h_->find("editor-group-path"));
    EXPECT_FALSE(h_->find("editor-group-part"));
    EXPECT_FALSE(h_->find("editor-bucket"));
    type_into("editor-group-path", " /region ");
    ASSERT_FALSE(h_->find("block-editor-add")->disabled);
    ASSERT_TRUE(h_->click("block-editor-add"));
    settle();
    const std::string regions = added_block(before);
    ASSERT_FALSE(regions.empty());

    // By the value an enrichment column found: the Part row instead of a Path row, its
    // outcome first.
    before = new_chart_ids();
    add_block_of("interface-add-chart");
    ASSERT_TRUE(h_->click("interface-add-chart-bar chart"));
    settle();
    pick("editor-group", 6);
    EXPECT_FALSE(h_->find("editor-group-path"));
    ASSERT_TRUE(h_->find("editor-group-part"));
    EXPECT_EQ(text("editor-group-part"), "Outcome");
    EXPECT_EQ(h_->find("editor-group-part")->description, "Group by part: Outcome");
    ASSERT_TRUE(h_->click("editor-group-part"));
    settle();
    EXPECT_EQ(text("interface-field-option:0"), "Outcome");
    EXPECT_EQ(text("interface-field-option:1"), "Value");
    EXPECT_EQ(text("interface-field-option:2"), "Error");
    ASSERT_TRUE(h_->click("interface-field-option:1"));
    settle();
    EXPECT_EQ(text("editor-group-part"), "Value");

    // The colour menu: five swatches an item, the current style checked.
    ASSERT_TRUE(h_->click("editor-color"));
    settle();
    for (const char* style : {"zevadev", "greens", "yellows", "reds", "blues"}) {
        const std::string item = std::string("editor-color-") + style;
        ASSERT_TRUE(h_->find(item)) << item;
        for (int i = 0; i < 5; ++i)
            EXPECT_TRUE(h_->find(item + "-swatch-" + std::to_string(i))) << item << i;
        EXPECT_FALSE(h_->find(item + "-swatch-5")) << item;
    }
    EXPECT_TRUE(h_->find("editor-color-zevadev")->checked);
    EXPECT_GE(h_->find("dropdown-menu:editor-color")->bounds.size.width,
              h_->find("editor-color")->bounds.size.width)
        << "the menu is at least as wide as its trigger";
    ASSERT_TRUE(h_->click("editor-color-greens"));
    settle();
    EXPECT_EQ(text("editor-color"), "Greens");
    ASSERT_TRUE(h_->click("block-editor-add"));
    settle();
    const std::string found = added_block(before);
    ASSERT_FALSE(found.empty());
    ASSERT_TRUE(h_->keystroke("secondary-s"));
    settle();
    EXPECT_FALSE(h_->find("interface-error")) << text("interface-error");
    for (const auto& id : {regions, found})
        EXPECT_FALSE(h_->find("interface-block-problem-" + id)) << id;
    auto texts = chart_texts(regions);
    EXPECT_NE(std::ranges::find(texts, "EU"), texts.end());
    EXPECT_NE(std::ranges::find(texts, "US"), texts.end());
    texts = chart_texts(found);
    EXPECT_NE(std::ranges::find(texts, "Wayne Corp"), texts.end());

    // After a restart both charts open in the editor with their paths, part and colours.
    open({1280, 1600});
    open_dashboard();
    ASSERT_TRUE(h_->click("interface-edit"));
    settle();
    edit_block(regions);
    EXPECT_EQ(text("editor-metric-path"), "/region");
    EXPECT_EQ(text("editor-group-path"), "/region");
    EXPECT_FALSE(h_->find("block-editor-add")->disabled);
    edit_block(found);
    EXPECT_EQ(text("editor-group-part"), "Value");
    EXPECT_EQ(text("editor-color"), "Greens");
    EXPECT_FALSE(h_->find("block-editor-add")->disabled);
}

// While the shell holds a cloud workspace context the charts are computed by the cloud; the same
// context again asks nothing more, a failing cloud shows its sentence, and without a context the
// store computes them again.
TEST_F(DashboardFlowTest, ChartsReadThroughTheCloudWhileACloudContextIsPushed) {
    open();
    open_dashboard();
    ASSERT_TRUE(h_->click("interface-edit"));
    settle();
    repair_broken_block();
    ASSERT_TRUE(h_->keystroke("secondary-s"));
    settle();
    const std::string kpi = "block-kpi-" + broken_id_ + "-0";
    ASSERT_TRUE(h_->find(kpi));
    EXPECT_EQ(h_->find(kpi)->description, "2,950");

    auto cloud = std::make_shared<testing::FakeCloudWorkspaceCloud>();
    query::AggregateRow row;
    row.values = {42.0};
    cloud->result.rows.push_back(row);
    auto context = testing::fake_cloud_workspace_context(
        cloud, std::make_shared<testing::FakeShareLinkCloud>());
    change([&](Shell& s) { s.cloud_workspace = context; });
    settle();
    ASSERT_TRUE(h_->find(kpi));
    EXPECT_EQ(h_->find(kpi)->description, "42");
    EXPECT_TRUE(h_->find("interface-share-toggle")) << "share links follow the cloud context";
    const auto sent = [&] {
        std::lock_guard lock(cloud->mutex);
        return cloud->sent.size();
    };
    EXPECT_EQ(sent(), 1u);
    ASSERT_EQ(cloud->sent.at(0).metrics.at(0).field_id, "fld_amount");
    change([&](Shell& s) { s.cloud_workspace = context; });
    settle();
    EXPECT_EQ(sent(), 1u) << "the same context keeps its runner";

    // Another context whose cloud refuses: the block shows the cloud's sentence.
    auto refusing = std::make_shared<testing::FakeCloudWorkspaceCloud>();
    refusing->aggregate_error = desktop_cloud::CloudRequestError::aggregate(
        desktop_cloud::CloudRequestError::AggregateReason::Timeout);
    change([&](Shell& s) { s.cloud_workspace = testing::fake_cloud_workspace_context(refusing); });
    settle();
    ASSERT_TRUE(h_->find("block-state-" + broken_id_));
    EXPECT_EQ(h_->find("block-state-" + broken_id_)->description,
              "This calculation took too long. Try a simpler calculation.");
    EXPECT_EQ(text("block-error-title-" + broken_id_), "Could not load this block");

    change([&](Shell& s) { s.cloud_workspace.reset(); });
    settle();
    ASSERT_TRUE(h_->find(kpi));
    EXPECT_EQ(h_->find(kpi)->description, "2,950");
    EXPECT_FALSE(h_->find("interface-share-toggle"));
}

}  // namespace
}  // namespace zevadev::app
