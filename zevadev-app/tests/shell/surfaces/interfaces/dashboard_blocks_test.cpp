// A dashboard as a new user meets it on a real workspace: a table with select, number, date and
// JSON fields and a few rows, a dashboard stored through the dashboard commands (a bar chart with
// a right axis, a KPI, a table block and a record explorer page), opened from the hub, paged,
// browsed with the keyboard and found again after a restart.
#include <gtest/gtest.h>

#include <mutex>

#include "../../shell_window_fixture.hpp"
#include "store/local_workspace.hpp"
#include "table_setup.hpp"
#include "zevadev/desktop_runtime/command/dashboard_commands.hpp"
#include "zevadev/storage/interfaces/interface_store.hpp"
#include "zevadev/storage/tables/row_commands.hpp"
#include "zevadev/storage/tables/table_commands.hpp"
#include "zevadev/storage/tables/table_commit.hpp"

namespace zevadev::app {
namespace {

namespace dr = desktop_runtime;
using query::InterfaceBlockContent;

// Stores a small dashboard in a workspace folder, then drives the real window over it and checks
// what the user would see. The fixture's SetUp writes the table, rows and pages through storage
// and command calls, using this helper for each block, and keeps the ids. The test then opens the
// window and finds elements by names built from those same ids. Expected texts follow from the
// three seeded rows, so changing a row or the field order changes many assertions.
query::InterfaceBlock block(std::string id, std::string title, InterfaceBlockContent content) {
    query::InterfaceBlock b;
    b.id = std::move(id);
    b.title = std::move(title);
    b.content = std::move(content);
    return b;
}

class DashboardBlocksTest : public ShellFrameTest {
protected:
    // The table, its rows and the stored dashboard, written before the window opens.
    void SetUp() override {
        // The base setup comes first because folder_, used just below, belongs to the base
        // fixture.
        ShellFrameTest::SetUp();
        dr::AccessState access;
        auto opened = open_local_workspace(folder_, access);
        // A failed ASSERT returns from SetUp, and GoogleTest then skips the test body, so the test
        // doesn't run on a half-written workspace.
        ASSERT_TRUE(opened.has_value());
        // This is a reference into opened, which must outlive each use below. Both end with SetUp,
        // before the test opens the window on the same folder.
        auto& workspace = opened->workspace;
        auto made = dr::create_table_command(workspace, access, std::string("Deals"));
        ASSERT_TRUE(made.has_value());
        table_id_ = made->table_id;
        {
            // The lock covers the direct use of the writer and is released at the end of this
            // scope; the dashboard commands that follow are called without holding it.
            std::lock_guard lock(workspace.writer->mutex);
            const auto& store = workspace.writer->writer;
            // The returned id is the one used for the name cell below; the four added fields have
            // ids chosen here. Name first, then these four in order, gives the indexes 0 to 4 that
            // the explorer checks rely on.
            name_id_ = add_table_fields(
                store, table_id_,
                {{"fld_stage", "stage", "Stage", won_lost_stage()},
                 {"fld_amount", "amount", "Amount", model::FieldType::number()},
                 {"fld_closed", "closed", "Closed", model::FieldType::date()},
                 {"fld_meta", "meta", "Meta", model::FieldType::json()}});
            struct Row {
                const char* name;
                const char* stage;
                double amount;
            };
            // Won sums to 1200 + 800 = 2000 and lost to 300, so the total is 2300. Three rows are
            // also one more than the table block's page size.
            for (const Row& r : {Row{"Acme", "won", 1200}, Row{"Globex", "lost", 300},
                                 Row{"Initech", "won", 800}}) {
                auto id = storage::add_row(
                    store, table_id_,
                    {{name_id_, model::CellValue::text(r.name)},
                     {"fld_stage", model::CellValue::text(r.stage)},
                     {"fld_amount", model::CellValue::number(r.amount)},
                     {"fld_closed", model::CellValue::date(1'700'000'000'000)},
                     {"fld_meta", model::CellValue::json(R"({"size":3})")}});
                ASSERT_TRUE(id.has_value());
            }
        }
        auto created = dr::create_dashboard_command(workspace, access, std::nullopt);
        ASSERT_TRUE(created.has_value()) << created.error().display();
        interface_id_ = *created;
        // Declared outside the locked scope so that both the interface and its revision are still
        // there for the save.
        storage::LoadedInterface stored;
        {
            std::lock_guard lock(workspace.writer->mutex);
            const auto& store = workspace.writer->writer;
            auto loaded = storage::load_interface_checked(store, store.workspace_id(), interface_id_);
            ASSERT_TRUE(loaded.has_value());
            stored = std::move(*loaded);
        }
        auto iface = stored.interface;
        iface.name = "Sales";
        // Guards the access to the first page, and fixes the new page's place as index 1.
        ASSERT_EQ(iface.pages.size(), 1u);
        // A reference into iface.pages: appending the second page may reallocate the vector and
        // invalidate it, so all work on this page has to be done before that.
        auto& overview = iface.pages[0];

        query::AggregateSpec by_stage;
        by_stage.source.table_id = table_id_;
        // Metric order matches the order of the display's series: index 0 is the sum, index 1 the
        // count, which needs no field. The spec is copied into this chart and used again on the
        // records page.
        by_stage.metrics = {{"Amount", query::MetricOperation::Sum, "fld_amount", {}, {}},
                            {"Deals", query::MetricOperation::Count, {}, {}, {}}};
        by_stage.group_by = query::GroupBy{"fld_stage", {}, false, {}};
        query::BlockDisplay bar;
        bar.chart_kind = query::ChartKind::Bar;
        bar.title = "By stage";
        bar.series = {{"Amount", {query::ValueFormat::Style::Currency, 0, "USD"}, {}, {}},
                      {"Deals", {}, {}, query::SeriesAxis::Right}};
        overview.blocks.push_back(block(bar_id_, "By stage", {InterfaceBlockContent::Chart{by_stage, bar}}));

        query::AggregateSpec total;
        total.source.table_id = table_id_;
        total.metrics = {{"Total", query::MetricOperation::Sum, "fld_amount", {}, {}}};
        query::BlockDisplay kpi;
        kpi.chart_kind = query::ChartKind::Kpi;
        kpi.title = "Total";
        kpi.series = {{"Total", {query::ValueFormat::Style::Number, 0, {}}, {}, {}}};
        overview.blocks.push_back(block(kpi_id_, "Total", {InterfaceBlockContent::Chart{total, kpi}}));

        query::TableBlockSource source;
        source.table_id = table_id_;
        source.field_ids = {name_id_, "fld_stage", "fld_amount"};
        // With three rows this gives a full page and a second page holding a single row.
        source.page_size = 2;
        overview.blocks.push_back(block(table_block_id_, "Deals", {InterfaceBlockContent::Table{source}}));
        // block() leaves the position alone, so it is set here from the order of insertion: bar
        // chart 0, KPI 1, table 2.
        for (std::size_t i = 0; i < overview.blocks.size(); ++i)
            overview.blocks[i].position = static_cast<std::int64_t>(i);

        query::InterfacePage records;
        records.id = "page_" + std::string(32, 'b');
        records.name = "Records";
        records.page_type = query::InterfacePageType::RecordExplorer;
        records.position = 1;
        records.source_table_id = table_id_;
        // The same aggregate, but with no display settings, so this block covers a chart that has
        // to be drawn without them.
        records.blocks.push_back(block("block_" + std::string(32, 'e'), "Deals by stage",
                                       {InterfaceBlockContent::Chart{by_stage, std::nullopt}}));
        iface.pages.push_back(std::move(records));
        // The save passes the revision that came with the loaded interface, since the edited copy
        // is based on it.
        auto saved = dr::save_dashboard_command(workspace, access, iface, stored.revision);
        ASSERT_TRUE(saved.has_value()) << saved.error().display();
    }

    // Clears any open dashboard first so that the hub's list is shown, whether the window is new
    // or reopened. Row 0 is the dashboard from SetUp. A failed ASSERT here returns from this
    // helper and not from the calling test.
    void open_dashboard() {
        change([&](Shell& s) {
            s.active_surface = kInterfacesSurface;
            s.open_dashboard.reset();
        });
        ASSERT_TRUE(h_->click("interface-row:0"));
        settle();
    }

    std::string table_id_, name_id_, interface_id_;
    // These ids name the stored blocks and also form part of the element names looked up on
    // screen, so each must be distinct.
    const std::string bar_id_ = "block_" + std::string(32, 'a');
    const std::string kpi_id_ = "block_" + std::string(32, 'c');
    const std::string table_block_id_ = "block_" + std::string(32, 'd');
};

TEST_F(DashboardBlocksTest, BlocksPagesAndTheRecordExplorer) {
    open();
    open_dashboard();
    ASSERT_TRUE(h_->find("interface-" + interface_id_));
    EXPECT_EQ(text("surface-title"), "Sales");
    EXPECT_FALSE(h_->find_text("This interface's blocks can't be shown in this version yet."));

    // The KPI sums every amount; the bar chart paints one bar per stage and metric.
    ASSERT_TRUE(h_->find("block-kpi-" + kpi_id_ + "-0")) << text("block-" + kpi_id_);
    EXPECT_EQ(h_->find("block-kpi-" + kpi_id_ + "-0")->description, "2,300");
    auto chart = h_->canvas("chart-" + bar_id_);
    ASSERT_TRUE(chart) << "the bar chart is painted";
    std::size_t bars = 0;
    std::vector<std::string> texts;
    for (const auto& c : *chart) {
        // The height limit keeps thin rules out of the count, so a bar must be taller than 1 px to
        // be counted.
        if (c.kind == ui::CanvasCommand::Kind::Rect && c.rect.size.height > 1) ++bars;  // not the axis line
        if (c.kind == ui::CanvasCommand::Kind::Text) texts.push_back(c.text);
    }
    EXPECT_EQ(bars, 4u) << "two stages, two metrics";
    // Either the option's label or its stored value is accepted as the stage's text.
    EXPECT_TRUE(std::ranges::find(texts, "Won") != texts.end() ||
                std::ranges::find(texts, "won") != texts.end());
    EXPECT_NE(std::ranges::find(texts, "$2K"), texts.end()) << "left axis in dollars";
    EXPECT_EQ(h_->find("chart-series-" + bar_id_ + "-1")->description, "Deals (right axis)");
    // One hover area per stage over the plot: 56 px in from the chart's left edge, its text the
    // stage and each series' value.
    const auto plot = h_->find("chart-" + bar_id_);
    const auto first = h_->find("chart-" + bar_id_ + "-bucket:0");
    ASSERT_TRUE(plot && first);
    EXPECT_EQ(first->bounds.origin.x - plot->bounds.origin.x, 56.0f);
    EXPECT_EQ(h_->find_prefix("chart-" + bar_id_ + "-bucket:").size(), 2u);
    // Two line breaks make three lines: the stage, the amount and the deals.
    EXPECT_EQ(std::ranges::count(first->tooltip, '\n'), 2) << first->tooltip;

    // The table block pages two rows at a time.
    ASSERT_TRUE(h_->find("interface-table-block"));
    EXPECT_EQ(h_->find("explorer-page")->description, "1\u20132 of 3 records");
    EXPECT_EQ(text("interface-table-field:0"), "Name");
    EXPECT_TRUE(h_->find_text("Acme"));
    EXPECT_TRUE(h_->find("explorer-page-previous")->disabled);
    ASSERT_TRUE(h_->click("explorer-page-next"));
    settle();
    // The second page starts at record 3 and its end is capped by the total, hence 3 to 3 and not
    // 3 to 4.
    EXPECT_EQ(h_->find("explorer-page")->description, "3\u20133 of 3 records");
    EXPECT_TRUE(h_->find_text("Initech"));
    EXPECT_TRUE(h_->find("explorer-page-next")->disabled);

    // Sorting the block by name, descending, starts again at its first page.
    ASSERT_TRUE(h_->click("rail-sort-trigger"));
    settle();
    EXPECT_EQ(text("rail-sort-field-0"), "Name");
    ASSERT_TRUE(h_->click("rail-sort-direction-0"));
    settle();
    ASSERT_TRUE(h_->click("rail-sort-direction-0-option-1"));
    settle();
    EXPECT_EQ(text("rail-sort-direction-0"), "Descending");
    ASSERT_TRUE(h_->click("rail-sort-apply"));
    settle();
    EXPECT_FALSE(h_->find("rail-sort-panel"));
    // The sort was applied from the second page; had the page been kept, this would still read 3
    // to 3.
    EXPECT_EQ(h_->find("explorer-page")->description, "1\u20132 of 3 records");
    EXPECT_FALSE(h_->find_text("Acme")) << "Initech and Globex come first";
    EXPECT_TRUE(h_->find_text("Initech"));

    // The record explorer page: its chart, the list, j/k and Copy all.
    ASSERT_TRUE(pick_dashboard_page(1));
    settle();
    EXPECT_FALSE(h_->find("interface-table-block"));
    // The page size of two belongs to the table block, so the explorer counts all three records.
    EXPECT_EQ(text("explorer-count"), "3 records");
    EXPECT_TRUE(h_->find("explorer-row:0")->selected);
    ASSERT_TRUE(h_->click("explorer-row:0"));
    settle();
    ASSERT_TRUE(h_->keystroke("j"));
    settle();
    EXPECT_TRUE(h_->find("explorer-row:1")->selected);
    // Globex follows Acme as in the order of insertion, which also shows that the descending sort
    // set on the table block has not carried over to this page.
    EXPECT_EQ(text("explorer-value:0"), "Globex");
    ASSERT_TRUE(h_->keystroke("k"));
    settle();
    EXPECT_TRUE(h_->find("explorer-row:0")->selected);
    // The JSON field's stored value, shown under its row; it stays shown for the next record.
    EXPECT_EQ(text("explorer-result:4"), "Show result");
    EXPECT_FALSE(h_->find("explorer-result:0")) << "a text field holds no stored result";
    ASSERT_TRUE(h_->click("explorer-result:4"));
    settle();
    EXPECT_EQ(text("explorer-result:4"), "Hide result");
    // The element's text runs together without spaces: the toggle's label, then the key and value
    // of {"size":3}.
    EXPECT_TRUE(text("explorer-field:4").ends_with("Hide resultsize3")) << text("explorer-field:4");
    ASSERT_TRUE(h_->click("explorer-row:2"));
    settle();
    EXPECT_EQ(text("explorer-result:4"), "Hide result");
    EXPECT_TRUE(text("explorer-field:4").ends_with("Hide resultsize3"));
    // Starts from row 2, picked by the click above, so one step up lands on row 1. The expanded
    // result is thus checked after both a click and a key press.
    ASSERT_TRUE(h_->keystroke("k"));
    settle();
    EXPECT_TRUE(h_->find("explorer-row:1")->selected);
    EXPECT_TRUE(text("explorer-field:4").ends_with("Hide resultsize3"));
    EXPECT_FALSE(h_->find_text("Loading\u2026"));
    ASSERT_TRUE(h_->click("explorer-result:4"));
    settle();
    EXPECT_TRUE(text("explorer-field:4").ends_with("Show result"));
    EXPECT_EQ(text("explorer-result:4"), "Show result");
    // Returns to the first record, because the copied text is expected to begin with Acme.
    ASSERT_TRUE(h_->click("explorer-row:0"));
    settle();
    ASSERT_TRUE(h_->click("explorer-copy-all"));
    settle();
    // An unset clipboard becomes an empty string, so the checks below fail with a message instead
    // of reading a missing value.
    const auto copied = h_->platform().clipboard.value_or("");
    EXPECT_TRUE(copied.starts_with("Acme\t")) << copied;
    EXPECT_EQ(std::ranges::count(copied, '\t'), 4) << "five fields, tab between each";
    EXPECT_TRUE(h_->canvas("chart-block_" + std::string(32, 'e')));

    // A quick switch back and forth shows the last page asked for, with its own reads.
    ASSERT_TRUE(pick_dashboard_page(0));
    // There is deliberately no settle() between these switches, so a page can be left while its
    // reads are still under way.
    ASSERT_TRUE(pick_dashboard_page(1));
    ASSERT_TRUE(pick_dashboard_page(0));
    settle();
    EXPECT_EQ(h_->find("block-kpi-" + kpi_id_ + "-0")->description, "2,300");
    EXPECT_FALSE(h_->find("explorer-count"));

    // After a restart the dashboard is still there.
    open();
    // SetUp is not run again, so whatever the reopened window shows has to come from the workspace
    // folder.
    open_dashboard();
    EXPECT_EQ(text("surface-title"), "Sales");
    EXPECT_EQ(dashboard_page_name(1), "Records");
    EXPECT_EQ(h_->find("block-kpi-" + kpi_id_ + "-0")->description, "2,300");
}

}  // namespace
}  // namespace zevadev::app
