// The dashboard's grid as a user drives it on a real workspace: a KPI, a table block, a section
// with a filter and a text block in it. The cards and their controls in both modes; the block
// menu's layout commands, a card dragged onto another and one released away from every card, the
// width buttons, all saved and found again after a restart; the records view, its Escape, the CSV
// export, a refresh after the rows changed, and Escape in the name input.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <mutex>

#include "../../shell_window_fixture.hpp"
#include "store/local_workspace.hpp"
#include "../../../../../zevadev-desktop-cloud/tests/fenced_fixture.hpp"
#include "shell/surfaces/interfaces/local_edit.hpp"
#include "shell/surfaces/interfaces/pages.hpp"
#include "table_setup.hpp"
#include "zevadev/desktop_runtime/command/dashboard_commands.hpp"
#include "zevadev/query/interface_grid.hpp"
#include "zevadev/query/interface_layout.hpp"
#include "zevadev/storage/interfaces/interface_store.hpp"
#include "zevadev/storage/surface_reads.hpp"
#include "zevadev/storage/tables/row_commands.hpp"
#include "zevadev/storage/tables/table_commands.hpp"
#include "zevadev/ui/fake_platform.hpp"

namespace zevadev::app {
namespace {

namespace dr = desktop_runtime;
using query::InterfaceBlockContent;

// Builds a block with only an id, a title and content; section, position and layout keep their
// defaults, so a caller sets what it needs before the block goes into a page.
query::InterfaceBlock block(std::string id, std::string title, InterfaceBlockContent content) {
    query::InterfaceBlock b;
    b.id = std::move(id);
    b.title = std::move(title);
    b.content = std::move(content);
    return b;
}

// Gives a test in this class a workspace folder that already holds a Deals table with three rows
// and a stored dashboard named Sales. The block ids are fixed constants, so a test can address a
// card's controls by id without searching for it first.
class DashboardGridTest : public ShellFrameTest {
protected:
    // Builds the data through commands and storage calls, not through the window. The opened
    // workspace is local to this function and is released at its end, before a test opens the
    // shell and reads the same dashboard back.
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
            // The storage calls below go straight to the writer, so its mutex is held around them.
            // The braces end the lock before the workspace is handed to the next command.
            std::lock_guard lock(workspace.writer->mutex);
            const auto& store = workspace.writer->writer;
            // The returned id belongs to the table's name field, which came with the table; stage
            // and amount get the fixed ids passed here. The rows, the table block and the filters
            // refer to these ids, not to the labels.
            name_id_ = add_table_fields(store, table_id_,
                                        {{"fld_stage", "stage", "Stage", won_lost_stage()},
                                         {"fld_amount", "amount", "Amount", model::FieldType::number()}});
            // The amounts are chosen so that each filter gives a different sum: without a filter
            // 1200 + 300 + 800 = 2300, won deals 1200 + 800 = 2000, lost deals 300. A card that
            // shows the wrong sum therefore tells which filter was missed or applied.
            for (const auto& [name, stage, amount] :
                 {std::tuple{"Acme", "won", 1200.0}, std::tuple{"Globex", "lost", 300.0},
                  std::tuple{"Initech", "won", 800.0}}) {
                auto id = storage::add_row(store, table_id_,
                                           {{name_id_, model::CellValue::text(name)},
                                            {"fld_stage", model::CellValue::text(stage)},
                                            {"fld_amount", model::CellValue::number(amount)}});
                ASSERT_TRUE(id.has_value());
            }
        }
        // No name is passed here; the dashboard gets the name Sales further down, when the edited
        // copy is saved.
        auto created = dr::create_dashboard_command(workspace, access, std::nullopt);
        ASSERT_TRUE(created.has_value()) << created.error().display();
        interface_id_ = *created;
        storage::LoadedInterface stored;
        {
            std::lock_guard lock(workspace.writer->mutex);
            const auto& store = workspace.writer->writer;
            // The new dashboard is read back for two things: its first page, which the blocks are
            // added to, and its revision, which the save below has to pass along.
            auto loaded = storage::load_interface_checked(store, store.workspace_id(), interface_id_);
            ASSERT_TRUE(loaded.has_value());
            // Moved out of the locked scope, so that the editing and the save below run without
            // the mutex held.
            stored = std::move(*loaded);
        }
        auto iface = stored.interface;
        iface.name = "Sales";
        auto& page = iface.pages.at(0);

        query::AggregateSpec total;
        total.source.table_id = table_id_;
        // A sum over the amount field with no filter of its own, which makes 2300 for the three
        // rows. The display below refers to this metric by the same label, "Total".
        total.metrics = {{"Total", query::MetricOperation::Sum, "fld_amount", {}, {}}};
        query::BlockDisplay kpi;
        kpi.chart_kind = query::ChartKind::Kpi;
        kpi.series = {{"Total", {query::ValueFormat::Style::Number, 0, {}}, {}, {}}};
        page.blocks.push_back(block(kpi_, "Total", {InterfaceBlockContent::Chart{total, kpi}}));

        query::TableBlockSource source;
        source.table_id = table_id_;
        source.field_ids = {name_id_, "fld_stage", "fld_amount"};
        // Two rows to a page is fewer than the three stored rows, so the pager on the card has
        // something to show: 1 to 2 of 3.
        source.page_size = 2;
        page.blocks.push_back(block(table_, "Deals", {InterfaceBlockContent::Table{source}}));

        query::FilterSpec won;
        // This condition is stored on the section, not on the table or the KPI. It narrows the
        // blocks that stand in the section; the KPI outside it still counts the lost deal.
        won.root.conditions.push_back(
            {"fld_stage", query::FilterOperator::Is, {query::FilterValue::Text{"won"}}, {}});
        page.blocks.push_back(
            block(section_, "Pipeline", {InterfaceBlockContent::Section{"Won deals only", won}}));

        auto note = block(text_, "Notes", {InterfaceBlockContent::Text{"Call Acme"}});
        // Membership is recorded on the member: the note names its section, and the section's own
        // content holds no list of blocks.
        note.section_id = section_;
        page.blocks.push_back(std::move(note));
        // Positions follow the order of insertion: KPI 0, table 1, section 2, note 3. Later tests
        // that add blocks choose their positions against these numbers.
        for (std::size_t i = 0; i < page.blocks.size(); ++i)
            page.blocks[i].position = static_cast<std::int64_t>(i);
        // The save names the revision that was loaded above, so it must follow that load with no
        // other save of this dashboard in between.
        auto saved = dr::save_dashboard_command(workspace, access, iface, stored.revision);
        ASSERT_TRUE(saved.has_value()) << saved.error().display();
    }

    // Tall enough for the whole page to be drawn.
    void open_tall() { open({1280, 1600}); }
    // Puts the shell back on the list of interfaces, drops an open dashboard and then opens the
    // first row as a user would. It relies on Sales being row 0. A failed ASSERT leaves this
    // helper but not the calling test, as usual in GoogleTest.
    void open_dashboard() {
        change([&](Shell& s) {
            s.active_surface = kInterfacesSurface;
            s.open_dashboard.reset();
        });
        ASSERT_TRUE(h_->click("interface-row:0"));
        settle();
        ASSERT_TRUE(h_->find("interface-" + interface_id_));
    }
    // Takes the full id of the entry, not just its action name. The window has to settle between
    // the two clicks, because the entry can be found only once the menu is drawn. For an entry
    // that opens a submenu, the caller makes the next click itself.
    void menu_pick(const std::string& block_id, const std::string& entry) {
        ASSERT_TRUE(h_->click("block-menu-" + block_id)) << block_id;
        settle();
        ASSERT_TRUE(h_->click(entry)) << entry;
        settle();
    }
    // The stored page's blocks in display order.
    query::Blocks stored_blocks() {
        // An ASSERT needs a function that returns void, so the load is checked inside the lambda
        // and the result is handed out through this variable. If the load fails it stays empty.
        query::Blocks out;
        shell_.read([&](const Shell& s) {
            // Reads through the writer of the workspace the shell has open, under its mutex, and
            // not from the shell's draft. Unsaved edits therefore do not show up here.
            auto& guarded = *s.open_workspace->workspace.writer;
            std::lock_guard lock(guarded.mutex);
            auto loaded = storage::load_interface_checked(
                guarded.writer, guarded.writer.workspace_id(), interface_id_);
            ASSERT_TRUE(loaded.has_value());
            out = query::blocks_in_layout_order(loaded->interface.pages.at(0).blocks);
        });
        return out;
    }
    // Strips the prefix from the card ids and keeps the order in which the harness returns them,
    // so a test can compare the drawn cards with a plain list of block ids.
    std::vector<std::string> cell_ids() {
        std::vector<std::string> ids;
        for (const auto& e : h_->find_prefix("block-cell-"))
            ids.push_back(e.id.substr(std::string("block-cell-").size()));
        return ids;
    }
    // The card must be on screen when this is called, as the found element is used directly.
    double cell_width(const std::string& id) { return h_->find("block-cell-" + id)->bounds.size.width; }

    // These three are assigned by the store in SetUp and differ from the fixed block ids below.
    std::string table_id_, name_id_, interface_id_;
    const std::string kpi_ = "block_" + std::string(32, 'a');
    const std::string table_ = "block_" + std::string(32, 'b');
    const std::string section_ = "block_" + std::string(32, 'c');
    const std::string text_ = "block_" + std::string(32, 'd');
    // SetUp creates no blocks with these two ids; the test of sections and bound controls adds
    // them.
    const std::string won_ = "block_" + std::string(32, '1');
    const std::string lost_ = "block_" + std::string(32, '2');
};

TEST_F(DashboardGridTest, CardsShowTheirContentAndTheControlsOfTheMode) {
    open_tall();
    open_dashboard();
    EXPECT_EQ(cell_ids(), (std::vector<std::string>{kpi_, table_, section_, text_}))
        << "loose blocks first, then the section and its members";
    // The plain sum of the three amounts, 1200 + 300 + 800, with a thousands separator. The filter
    // of the section further down must not reach this card.
    EXPECT_EQ(h_->find("block-kpi-" + kpi_ + "-0")->description, "2,300");
    EXPECT_EQ(text("block-" + text_), "Call Acme") << "a text card shows its body, not its title";
    EXPECT_EQ(text("section-title-" + section_), "Pipeline");
    EXPECT_EQ(text("section-filtered-" + section_), "Filtered: 1 condition");
    EXPECT_TRUE(h_->find_text("Won deals only"));
    EXPECT_EQ(text("block-title-" + table_), "Deals");
    EXPECT_EQ(h_->find("explorer-page")->description, "1\u20132 of 3 records");
    EXPECT_EQ(h_->find("block-open-" + table_)->tooltip, "Open Deals full size");
    EXPECT_EQ(h_->find("block-menu-" + kpi_)->tooltip, "Actions for Total");
    // Searching by prefix covers the cards together, so one stray drag handle on any block would
    // fail this. The same lookups must succeed for the four blocks once edit mode is on.
    EXPECT_TRUE(h_->find_prefix("block-drag-").empty());
    EXPECT_TRUE(h_->find_prefix("block-wider-").empty());

    // The text block stands in a section: its menu offers to leave it.
    ASSERT_TRUE(h_->click("block-menu-" + text_));
    settle();
    ASSERT_TRUE(h_->click("block-section-" + text_));
    settle();
    // The submenu's choices are named after the entry that opens it, with "-none" for leaving the
    // section. Here the choice is only looked at; the next test clicks it.
    EXPECT_EQ(text("block-section-" + text_ + "-none"), "No section");
    ASSERT_TRUE(h_->keystroke("escape"));
    settle();

    ASSERT_TRUE(h_->click("interface-edit"));
    settle();
    EXPECT_FALSE(h_->find("block-open-" + table_)) << "no Open while editing";
    // The section gets the same three controls as the other cards, although narrowing it is
    // refused when tried.
    for (const std::string& id : {kpi_, table_, section_, text_}) {
        EXPECT_TRUE(h_->find("block-drag-" + id)) << id;
        EXPECT_TRUE(h_->find("block-narrower-" + id)) << id;
        EXPECT_TRUE(h_->find("block-wider-" + id)) << id;
    }
    EXPECT_EQ(h_->find("block-drag-" + kpi_)->tooltip, "Drag Total to reorder");
    EXPECT_EQ(h_->find("block-wider-" + table_)->tooltip, "Make Deals wider");
}

TEST_F(DashboardGridTest, MenuCommandsDragAndWidthsAreSavedAndComeBack) {
    open_tall();
    open_dashboard();
    ASSERT_TRUE(h_->click("interface-edit"));
    settle();

    // One twelfth wider; a section cannot be narrowed.
    auto unsized = stored_blocks().front();
    ASSERT_EQ(unsized.id, kpi_);
    // SetUp stored no layout for the KPI, so its starting width comes from the effective size. It
    // is read before the first click because the check of the stored layout later expects exactly
    // this value plus one.
    const std::int64_t kpi_width = query::effective_block_size(unsized).width;
    // This is the drawn width, while the value above counts grid columns. The two are checked
    // separately: the card must grow on screen, and the number must grow in the store.
    const double before = cell_width(kpi_);
    ASSERT_TRUE(h_->click("block-wider-" + kpi_));
    settle();
    EXPECT_GT(cell_width(kpi_), before);
    EXPECT_FALSE(h_->find("interface-error"));
    // The button is there and can be clicked, but the command is refused with a message that names
    // the section by its title.
    ASSERT_TRUE(h_->click("block-narrower-" + section_));
    settle();
    EXPECT_EQ(text("interface-error"), "Pipeline is as narrow as it can be");

    // A duplicate shows at once and computes; deleting it takes it away again.
    menu_pick(kpi_, "block-duplicate-" + kpi_);
    auto ids = cell_ids();
    ASSERT_EQ(ids.size(), 5u);
    std::string copy;
    // The duplicate gets a new id that the test cannot know beforehand, so it is found as the one
    // card that is none of the four known ones.
    for (const auto& id : ids)
        if (id != kpi_ && id != table_ && id != section_ && id != text_) copy = id;
    ASSERT_FALSE(copy.empty());
    // The copy is still part of the unsaved draft, and it already has a computed value: the same
    // sum as the original.
    EXPECT_EQ(h_->find("block-kpi-" + copy + "-0")->description, "2,300");
    menu_pick(copy, "block-remove-" + copy);
    EXPECT_EQ(cell_ids().size(), 4u);

    // The note leaves its section.
    menu_pick(text_, "block-section-" + text_);
    ASSERT_TRUE(h_->click("block-section-" + text_ + "-none"));
    settle();
    // Loose blocks are drawn before sections, so taking the note out of its section moves it from
    // the last place to the third.
    EXPECT_EQ(cell_ids(), (std::vector<std::string>{kpi_, table_, text_, section_}));

    // The KPI dragged onto the table takes its place; while hovering, the placeholder stands in
    // the dragged card's place.
    ASSERT_TRUE(h_->drag("block-drag-" + kpi_, centre_of("block-cell-" + table_)));
    settle();
    EXPECT_TRUE(h_->find_prefix("block-placeholder-").empty());
    EXPECT_EQ(cell_ids(), (std::vector<std::string>{table_, kpi_, text_, section_}));

    // A drag that hovered another card and was let go away from every card leaves no
    // placeholder and no change behind.
    const ui::Point grip = centre_of("block-drag-" + text_);
    // The three points are taken before the button goes down, because the cards may shift during
    // the drag and their centres with them.
    const ui::Point over = centre_of("block-cell-" + kpi_);
    // The toolbar is not a card, so a release there has no block to drop onto.
    const ui::Point away = centre_of("interface-toolbar");
    // The drag is played by hand here because the single drag call ends on its target, while this
    // case needs a stop over one card and a release somewhere else.
    h_->window().mouse_move({grip, std::nullopt, {}});
    h_->window().mouse_down({grip, ui::MouseButton::Left, {}, 1});
    // The first step, 20 to the left of the grip, gets the drag going; the second brings the
    // pointer over the KPI. Settling after each lets the hover be drawn before it is checked.
    for (const ui::Point p : {ui::Point{grip.x - 20, grip.y}, over}) {
        h_->window().mouse_move({p, ui::MouseButton::Left, {}});
        settle();
    }
    EXPECT_TRUE(h_->find("block-placeholder-" + text_)) << "the hover shows where it would drop";
    // The pointer leaves the cards while the button is still held, and only then is it released.
    // Releasing over the KPI would be a real drop and would change the order.
    h_->window().mouse_move({away, ui::MouseButton::Left, {}});
    settle();
    h_->window().mouse_up({away, ui::MouseButton::Left, {}, 1});
    settle();
    EXPECT_TRUE(h_->find_prefix("block-placeholder-").empty());
    EXPECT_EQ(cell_ids(), (std::vector<std::string>{table_, kpi_, text_, section_}));

    ASSERT_TRUE(h_->click("interface-save"));
    settle();
    // The earlier refusal to narrow the section left its message on screen. It must be gone after
    // a successful save.
    EXPECT_FALSE(h_->find("interface-error")) << text("interface-error");
    // The Save button belongs to edit mode, so its absence shows that saving also ended the
    // editing.
    EXPECT_FALSE(h_->find("interface-save"));

    // Compares what is stored with the outcome of the edits. It runs right after the save and once
    // more after the dashboard has been reopened, so opening it must not change the stored data
    // either.
    auto check_stored = [&] {
        auto blocks = stored_blocks();
        ASSERT_EQ(blocks.size(), 4u);
        std::vector<std::string> order;
        for (const auto& b : blocks) order.push_back(b.id);
        EXPECT_EQ(order, (std::vector<std::string>{table_, kpi_, text_, section_}));
        auto note = std::ranges::find_if(blocks, [&](const auto& b) { return b.id == text_; });
        EXPECT_FALSE(note->section_id.has_value());
        auto total = std::ranges::find_if(blocks, [&](const auto& b) { return b.id == kpi_; });
        // The block had no stored layout at the start; resizing it is what created one. The check
        // must stop here if it is missing, since the next line reads its width.
        ASSERT_TRUE(total->layout.has_value());
        EXPECT_EQ(total->layout->width, kpi_width + 1) << "one twelfth wider";
    };
    check_stored();
    open_tall();
    open_dashboard();
    EXPECT_EQ(cell_ids(), (std::vector<std::string>{table_, kpi_, text_, section_}));
    check_stored();
}

TEST_F(DashboardGridTest, RecordsViewExportRefreshAndEscape) {
    open_tall();
    open_dashboard();

    // "Open" shows the table's records 200 to a page; Escape gives the page back.
    ASSERT_TRUE(h_->click("block-open-" + table_));
    settle();
    ASSERT_TRUE(h_->find("interface-records-banner"));
    EXPECT_EQ(text("interface-records-title"), "Viewing records from Deals \u00b7 read-only");
    // The records view has its own page size, so the three rows fit on one page, while the card
    // for the same table stops at two.
    EXPECT_EQ(h_->find("explorer-page")->description, "1\u20133 of 3 records");
    // The records replace the page instead of lying over it, so the cards are not found until the
    // view is closed.
    EXPECT_FALSE(h_->find("block-cell-" + kpi_));
    ASSERT_TRUE(h_->keystroke("escape"));
    settle();
    EXPECT_FALSE(h_->find("interface-records"));
    EXPECT_TRUE(h_->find("block-cell-" + kpi_));

    // "View records" of the KPI lists its table; the back button closes it.
    menu_pick(kpi_, "block-records-" + kpi_);
    EXPECT_EQ(text("interface-records-title"), "Viewing records from Total \u00b7 read-only");
    // Globex is the lost deal. The KPI has no filter and stands outside the section, so its
    // records must include that row.
    EXPECT_TRUE(h_->find_text("Globex"));
    ASSERT_TRUE(h_->click("interface-records-exit"));
    settle();
    EXPECT_TRUE(h_->find("block-cell-" + kpi_));

    // "Export CSV" of the table block writes its rows.
    const fs::path target = dir_.path() / "deals.csv";
    // The answer for the file dialog has to be queued before the menu entry is picked, because the
    // export asks for the target while the click is being handled.
    h_->platform().file_answers.push_back(target.string());
    menu_pick(table_, "block-export-" + table_);
    settle();
    std::ifstream in(target);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // The card shows two rows to a page, yet the file must hold the three rows of the table: the
    // export is not cut to the visible page.
    ASSERT_EQ(lines.size(), 4u) << "a header and three rows";
    EXPECT_NE(lines[0].find("Stage"), std::string::npos);

    // A row added behind the dashboard's back shows after Ctrl+R.
    shell_.read([&](const Shell& s) {
        // Goes straight to the open workspace's writer, so no dashboard command takes part and the
        // cards keep their old values. The row has no stage, which does not matter to a sum
        // without a filter.
        auto& guarded = *s.open_workspace->workspace.writer;
        std::lock_guard lock(guarded.mutex);
        auto id = storage::add_row(guarded.writer, table_id_,
                                   {{name_id_, model::CellValue::text("Hooli")},
                                    {"fld_amount", model::CellValue::number(700)}});
        ASSERT_TRUE(id.has_value());
    });
    ASSERT_TRUE(h_->click("interface-page-picker"));  // into the dashboard, picker open
    ASSERT_TRUE(h_->click("interface-page-picker"));  // and closed
    ASSERT_TRUE(h_->keystroke("secondary-r"));
    settle();
    // The old sum of 2300 plus the new 700. The table card is refreshed by the same keystroke: its
    // total rises to four while its page still ends at two.
    EXPECT_EQ(h_->find("block-kpi-" + kpi_ + "-0")->description, "3,000");
    EXPECT_EQ(h_->find("explorer-page")->description, "1\u20132 of 4 records");

    // Escape in the name input gives the typed name up; nothing is stored.
    ASSERT_TRUE(h_->click("interface-name-input"));
    // Selecting the whole name first makes the typed text replace it instead of adding to it.
    ASSERT_TRUE(h_->keystroke("secondary-a"));
    h_->type("Other");
    ASSERT_TRUE(h_->keystroke("escape"));
    settle();
    EXPECT_EQ(text("interface-name-input"), "Sales");
    EXPECT_EQ(text("surface-title"), "Sales");

    // Escape leaves edit mode without storing the draft.
    const auto layout_before = stored_blocks().front().layout;
    ASSERT_TRUE(h_->click("interface-edit"));
    settle();
    ASSERT_TRUE(h_->click("block-wider-" + kpi_));
    settle();
    ASSERT_TRUE(h_->keystroke("escape"));
    settle();
    // Without a Save button the dashboard is back in view mode, so what is compared next is the
    // state after the draft was given up.
    EXPECT_FALSE(h_->find("interface-save"));
    // The KPI is still the first block, because this test changed no order, so front() reads the
    // same block before and after.
    EXPECT_EQ(stored_blocks().front().layout, layout_before) << "the widened KPI was not saved";
}

TEST_F(DashboardGridTest, InterfaceActionsCopyTheLinkDuplicateAndDelete) {
    open_tall();
    open_dashboard();
    // Opens the dashboard's own actions menu and picks an entry by its full id, settling after
    // both clicks. This is the counterpart of menu_pick, which works on one block's menu.
    auto pick = [&](const std::string& entry) {
        ASSERT_TRUE(h_->click("interface-actions"));
        settle();
        ASSERT_TRUE(h_->click(entry)) << entry;
        settle();
    };
    pick("interface-copy-link");
    EXPECT_EQ(h_->platform().clipboard, "zevadev://interface/" + interface_id_);

    // The copy opens at once, with its own blocks.
    pick("interface-duplicate");
    EXPECT_EQ(text("surface-title"), "Sales copy");
    // The root element carries the id of the interface shown, so its absence means the view really
    // moved to the copy and did not just change its title.
    EXPECT_FALSE(h_->find("interface-" + interface_id_));
    const auto copied = cell_ids();
    EXPECT_EQ(copied.size(), 4u);
    // The stored ids must differ because the two dashboards exist side by side; a reused id would
    // make a block of one look like a block of the other.
    EXPECT_EQ(std::ranges::count(copied, kpi_), 0) << "new block ids";

    // The recent interfaces switch between the two; the open one is not offered.
    ASSERT_TRUE(h_->click("interface-recent"));
    settle();
    std::string copy_id;
    // The prefix also matches the menu itself and its "all" entry, so both are skipped. What is
    // left is an interface id behind the prefix. With two interfaces there is one such entry, the
    // one that is not open.
    for (const auto& e : h_->find_prefix("interface-recent-"))
        if (e.id != "interface-recent-all" && e.id != "interface-recent-menu")
            copy_id = e.id.substr(std::string("interface-recent-").size());
    EXPECT_EQ(copy_id, interface_id_) << "only the original is offered from the copy";
    ASSERT_TRUE(h_->click("interface-recent-" + interface_id_));
    settle();
    ASSERT_TRUE(h_->find("interface-" + interface_id_));
    EXPECT_EQ(text("surface-title"), "Sales");
    ASSERT_TRUE(h_->click("interface-recent"));
    settle();
    for (const auto& e : h_->find_prefix("interface-recent-"))
        if (e.id != "interface-recent-all" && e.id != "interface-recent-menu")
            copy_id = e.id.substr(std::string("interface-recent-").size());
    // The variable still holds the original's id from the first search. If the loop above found no
    // entry, the id would be unchanged, and this check stops the test before the click.
    ASSERT_NE(copy_id, interface_id_);
    ASSERT_TRUE(h_->click("interface-recent-" + copy_id));
    settle();
    EXPECT_EQ(text("surface-title"), "Sales copy");

    // Deleting asks first; confirmed, the hub comes back without it.
    pick("interface-delete");
    EXPECT_EQ(text("confirm-message"), "Delete Sales copy?");
    ASSERT_TRUE(h_->click("ok"));
    settle();
    EXPECT_FALSE(h_->find("interface-error")) << text("interface-error");
    // The delete has to lead back to the list by itself; the test makes no click to get there.
    ASSERT_TRUE(h_->find("interface-row:0"));
    EXPECT_FALSE(h_->find("interface-row:1")) << "only the original is left";
    EXPECT_FALSE(h_->find_text("Sales copy"));

    // "All interfaces" goes back to the hub.
    ASSERT_TRUE(h_->click("interface-row:0"));
    settle();
    ASSERT_TRUE(h_->click("interface-back"));
    settle();
    EXPECT_FALSE(h_->find("interface-" + interface_id_));
    EXPECT_TRUE(h_->find("interface-row:0"));
}

// The edit route by the handle a dashboard holds: a cloud workspace's member edits through its
// role, a viewer is refused before anything is written, a workspace still opening and a missing
// store each refuse with their sentence.
TEST(LocalEditRoute, EachHandleGoesItsOwnWayOrRefuses) {
    desktop_cloud::testing::FencedFixture editor("editor");
    desktop_cloud::testing::FencedFixture viewer("viewer");
    // The workspace's role policy, as the cloud hands it down.
    for (const auto* f : {&editor, &viewer})
        desktop_cloud::testing::exec_sql(
            f->db(), "INSERT INTO agent_workspace_policy VALUES ('" + f->db().workspace_id() +
                         R"(', '{"providersAllowed":{},"toolClasses":{},"roleBundles":{"editor":{},"viewer":{}}}', 0, 'cloud'))");
    // Created on the store directly and not by a workspace command, so no role is asked during the
    // preparation. The viewer's dashboard below is made the same way for the same reason.
    auto made = dr::create_dashboard(editor.db(), std::nullopt);
    ASSERT_TRUE(made.has_value());
    const std::string id = *made;
    // A list that cannot be read counts as 0, which matches neither of the expected counts of 2
    // and 1 and so fails the test.
    const auto count = [](const storage::StoreHandle& store) {
        auto listed = storage::list_interface_summaries(store);
        return listed ? listed->size() : 0u;
    };
    // Hands over the same edit in two forms, one for an open workspace with its access state and
    // one for a bare store. The handle decides which form runs, or whether the edit is refused
    // with a sentence before either does.
    auto duplicate = [&](const WorkspaceHandle& handle) {
        return run_local_edit<std::string>(
            handle,
            [&](dr::OpenWorkspace& open, const dr::AccessState& access) {
                return dr::duplicate_dashboard_command(open, access, id);
            },
            [&](const storage::StoreHandle& store) { return dr::duplicate_dashboard(store, id); });
    };
    auto copied = duplicate(WorkspaceHandle{editor.workspace()});
    ASSERT_TRUE(copied.has_value()) << copied.error();
    EXPECT_NE(*copied, id);
    // The dashboard created above and its copy.
    EXPECT_EQ(count(editor.db()), 2u);

    // The viewer's store gets one dashboard, so that an unwanted write would show as a count of 2.
    // The duplicate still asks for the editor's dashboard id, and the expected sentence is about
    // the role, so the refusal must not turn into a report that the id is unknown.
    ASSERT_TRUE(dr::create_dashboard(viewer.db(), std::nullopt).has_value());
    // Each case pairs a handle with the exact sentence the user gets. The three are refused for
    // different reasons, so comparing the text also shows that they are not mixed up.
    struct Case {
        const char* name;
        WorkspaceHandle handle;
        std::string sentence;
    } cases[] = {
        {"viewer", viewer.workspace(),
         "This workspace role cannot make that change. Ask an admin for edit access."},
        {"still opening", PreviewStoreAccess{viewer.store}, std::string(kStillOpening)},
        {"no store", std::monostate{}, "Workspace store is unavailable."},
    };
    for (const Case& c : cases) {
        auto refused = duplicate(c.handle);
        ASSERT_FALSE(refused.has_value()) << c.name;
        EXPECT_EQ(refused.error(), c.sentence) << c.name;
    }
    EXPECT_EQ(count(viewer.db()), 1u) << "nothing written";
}

TEST_F(DashboardGridTest, SectionsAndBoundControlsNarrowTheirBlocks) {
    // A sum inside the won-only section, and one bound to a control whose filter is Stage = lost.
    {
        // The stored dashboard is extended before the shell is opened. The scope closes this
        // workspace again, so the window starts from the saved state and not from a second open
        // copy.
        dr::AccessState access;
        auto opened = open_local_workspace(folder_, access);
        ASSERT_TRUE(opened.has_value());
        auto& workspace = opened->workspace;
        storage::LoadedInterface stored;
        {
            std::lock_guard lock(workspace.writer->mutex);
            const auto& store = workspace.writer->writer;
            auto loaded = storage::load_interface_checked(store, store.workspace_id(), interface_id_);
            ASSERT_TRUE(loaded.has_value());
            stored = std::move(*loaded);
        }
        auto iface = stored.interface;
        auto& blocks = iface.pages.at(0).blocks;
        // This refers to content inside the vector that is extended below, and a push_back may
        // move the elements and leave the reference dangling. That is why the new blocks copy from
        // it first and the three push_backs come last.
        const auto& total = std::get<InterfaceBlockContent::Chart>(blocks.at(0).content.v);
        auto won = block(won_, "Won total", {total});
        won.section_id = section_;
        // Beyond the stored positions 0 to 3, so it comes after the note in their shared section.
        won.position = 10;
        auto lost = block(lost_, "Lost total", {total});
        // Positions 2 and 3 are already taken by the section and the note. The test looks the
        // cards up by id, so it does not depend on how the ties are ordered.
        lost.position = 2;
        query::FilterControlContent picker;
        // A binding names the block and the table that the control's filter applies to. The first
        // KPI is on the same page and reads the same table but is not bound, so it must keep the
        // full sum.
        picker.bindings = {{lost_, table_id_}};
        picker.filter.root.conditions.push_back(
            {"fld_stage", query::FilterOperator::Is, {query::FilterValue::Text{"lost"}}, {}});
        auto control = block("block_" + std::string(32, 'e'), "Stage picker", {picker});
        control.position = 3;
        blocks.push_back(std::move(won));
        blocks.push_back(std::move(lost));
        blocks.push_back(std::move(control));
        auto saved = dr::save_dashboard_command(workspace, access, iface, stored.revision);
        ASSERT_TRUE(saved.has_value()) << saved.error().display();
    }
    open_tall();
    open_dashboard();
    EXPECT_EQ(h_->find("block-kpi-" + kpi_ + "-0")->description, "2,300");
    // 1200 + 800: the chart content is the same as that of the unfiltered KPI, so the difference
    // comes from the section alone.
    EXPECT_EQ(h_->find("block-kpi-" + won_ + "-0")->description, "2,000") << "won deals only";
    EXPECT_EQ(h_->find("block-kpi-" + lost_ + "-0")->description, "300") << "the control's lost";
    // The condition comes from the control, and the chart has none of its own; the card still
    // reports that it is filtered.
    EXPECT_EQ(text("block-filtered-" + lost_), "Filtered: 1 condition");

    // Its records are those the control lets through.
    menu_pick(lost_, "block-records-" + lost_);
    // One of the three deals is lost, so the record list must have been narrowed by the control in
    // the same way as the sum.
    EXPECT_EQ(h_->find("explorer-page")->description, "1\u20131 of 1 records");
    EXPECT_TRUE(h_->find_text("Globex"));
}

TEST_F(DashboardGridTest, PagesAreRenamedMovedDuplicatedAndDeleted) {
    open_tall();
    open_dashboard();
    // The pages' ids in the page picker's order.
    auto page_ids = [&] {
        std::vector<std::string> ids;
        for (const auto& row : dashboard_page_rows())
            ids.push_back(row.id.substr(std::string("interface-page-").size()));
        return ids;
    };
    auto close_picker = [&] {
        // Some page commands close the picker themselves. A click without this check would then
        // open it again instead of closing it.
        if (h_->find("interface-page-menu")) ASSERT_TRUE(h_->click("interface-page-picker"));
        settle();
    };
    // A row's actions button shows once the pointer is over the row.
    auto open_page_menu = [&](const std::string& page_id) {
        // The picker may still be open from an earlier step, and a click would close it. The check
        // that the actions button is hidden makes sense only right after opening, before the
        // pointer has been over the row.
        if (!h_->find("interface-page-menu")) {
            ASSERT_TRUE(h_->click("interface-page-picker"));
            settle();
            EXPECT_FALSE(h_->find("interface-page-actions-" + page_id)) << "before the pointer";
        }
        ASSERT_TRUE(h_->hover("interface-page-" + page_id)) << page_id;
        settle();
        ASSERT_TRUE(h_->click("interface-page-actions-" + page_id)) << page_id;
        settle();
    };
    // The entries are named by command and page, such as "interface-page-up-" followed by the page
    // id, so the caller passes just the short command.
    auto page_pick = [&](const std::string& page_id, const std::string& key) {
        open_page_menu(page_id);
        ASSERT_TRUE(h_->click("interface-page-" + key + "-" + page_id)) << key;
        settle();
    };
    auto rename = [&](const std::string& page_id, const std::string& typed) {
        page_pick(page_id, "rename");
        ASSERT_TRUE(h_->find("interface-page-rename"));
        // The field starts with the current name; selecting it first makes the typed text the
        // whole new name. The spaces in the text are sent as typed, so trimming is left to the
        // command.
        ASSERT_TRUE(h_->keystroke("secondary-a"));
        h_->type(typed);
        ASSERT_TRUE(h_->keystroke("enter"));
        settle();
        close_picker();
    };
    // The dashboard still has its single page here. Its id is kept because the positions change
    // below, while the id stays the same.
    const std::string overview = page_ids().at(0);
    EXPECT_FALSE(h_->find("interface-empty-page"));
    EXPECT_TRUE(h_->find("interface-body"));
    open_page_menu(overview);
    EXPECT_TRUE(h_->find("interface-page-rename-" + overview));
    // With one page there is no place to move to in either direction, so the menu leaves both
    // commands out instead of refusing them later.
    EXPECT_FALSE(h_->find("interface-page-up-" + overview)) << "not on the first page";
    EXPECT_FALSE(h_->find("interface-page-down-" + overview)) << "nor below the last";
    ASSERT_TRUE(h_->keystroke("escape"));
    settle();
    // The Escape was meant for the actions menu; whether or not it closed the picker as well, the
    // picker has to be open for the next click.
    if (!h_->find("interface-page-menu")) ASSERT_TRUE(h_->click("interface-page-picker"));
    settle();
    ASSERT_TRUE(h_->click("interface-page-add"));
    settle();
    EXPECT_FALSE(h_->find("interface-page-menu")) << "Add page closes the picker";
    auto ids = page_ids();
    ASSERT_EQ(ids.size(), 2u);
    // A new page goes to the end of the list, after the first one.
    const std::string added = ids[1];
    EXPECT_EQ(text("interface-page-picker"), "New page") << "the added page is shown";
    EXPECT_TRUE(h_->find("interface-empty-page")) << "a page without blocks says how to fill it";
    EXPECT_TRUE(h_->find_text("Use Add block to show a chart, a table or text."));

    // Renamed outside edit mode: trimmed and stored at once; a blank name is refused.
    rename(added, "  Forecast  ");
    EXPECT_EQ(dashboard_page_name(1), "Forecast");
    rename(added, "   ");
    // The name is trimmed before it is checked, so three spaces become an empty name. The stored
    // name must survive the refusal.
    EXPECT_EQ(text("interface-error"), "invalid interface name");
    EXPECT_EQ(dashboard_page_name(1), "Forecast");

    // Moved up: first in the list, still the page on screen.
    page_pick(added, "up");
    close_picker();
    // The order is now Forecast, Overview. The page stays on screen because it is tracked by its
    // id and not by its place in the list.
    EXPECT_EQ(dashboard_page_name(0), "Forecast");
    EXPECT_TRUE(dashboard_page_current(0));

    // A duplicate lands right after its page and becomes current once stored.
    page_pick(added, "duplicate");
    close_picker();
    // The copy goes between the two pages: Forecast, Forecast copy, Overview. Had it been added at
    // the end, place 1 would still be Overview.
    EXPECT_EQ(dashboard_page_name(1), "Forecast copy");
    EXPECT_TRUE(dashboard_page_current(1));
    EXPECT_EQ(text("interface-page-picker"), "Forecast copy");
    const std::string copy = page_ids().at(1);

    // Deleting asks first.
    page_pick(copy, "delete");
    EXPECT_EQ(text("confirm-message"), "Delete Forecast copy?");
    ASSERT_TRUE(h_->click("ok"));
    settle();
    close_picker();
    // Removing the copy leaves the order that the move made, which shows that the earlier steps
    // outside edit mode were kept.
    EXPECT_EQ(page_ids(), (std::vector<std::string>{added, overview}));

    // In edit mode the changes stay in the draft until Save.
    ASSERT_TRUE(h_->click("interface-edit"));
    settle();
    page_pick(overview, "up");
    close_picker();
    // The list shows the draft at this point: Overview is first on screen, while the store still
    // has Forecast first.
    EXPECT_EQ(dashboard_page_name(0), "Overview");
    ASSERT_TRUE(h_->keystroke("escape"));
    settle();
    EXPECT_EQ(dashboard_page_name(0), "Forecast") << "Escape dropped the draft's move";
    // The same move is made once more, this time ending in Save, so the two ways out of edit mode
    // are compared on the same change.
    ASSERT_TRUE(h_->click("interface-edit"));
    settle();
    page_pick(overview, "up");
    close_picker();
    ASSERT_TRUE(h_->click("interface-save"));
    settle();
    EXPECT_FALSE(h_->find("interface-error")) << text("interface-error");

    // Opened again from the store, so the names and the order checked below cannot come from the
    // shell's earlier state.
    open_tall();
    open_dashboard();
    EXPECT_EQ(dashboard_page_name(0), "Overview");
    EXPECT_EQ(dashboard_page_name(1), "Forecast");
    EXPECT_EQ(dashboard_page_rows().size(), 2u);
}

// The page commands' edges on the edit state alone.
TEST(PageCommands, EdgesOfEachModeAndRefusals) {
    // Returns a fresh state each time, so no case sees the notices or flags of another. It has a
    // loaded dashboard with pages One and Two at positions 0 and 1, is editable, and has no draft
    // until begin_dashboard_edit is called. No window and no store take part.
    auto two_pages = [] {
        DashboardEdit d;
        query::Interface iface;
        iface.id = "iface_" + std::string(32, '1');
        iface.name = "Sales";
        for (int i = 0; i < 2; ++i) {
            query::InterfacePage page;
            page.id = "page_" + std::string(32, i == 0 ? 'a' : 'b');
            page.name = i == 0 ? "One" : "Two";
            page.position = i;
            iface.pages.push_back(page);
        }
        d.loaded = iface;
        d.editable = true;
        return d;
    };
    const std::string one = "page_" + std::string(32, 'a');
    const std::string two = "page_" + std::string(32, 'b');

    {  // the only page cannot go
        auto d = two_pages();
        d.loaded->pages.pop_back();
        auto out = apply_page_command(d, {PageCommand::Delete{one}});
        // The command does not store anything itself; it returns what the caller has to save. An
        // empty save means nothing to write, and after a refusal the saving flag must stay off as
        // well, or later commands would be blocked.
        EXPECT_FALSE(out.save);
        EXPECT_EQ(d.notice, "invalid interface pages");
        EXPECT_FALSE(d.saving);
    }
    {  // nothing while a save runs, or when not editable
        auto d = two_pages();
        d.saving = true;
        EXPECT_FALSE(apply_page_command(d, {PageCommand::Duplicate{one}}).save);
        // The flag is cleared so that the second refusal can come only from the state not being
        // editable.
        d.saving = false;
        d.editable = false;
        EXPECT_FALSE(apply_page_command(d, {PageCommand::Duplicate{one}}).save);
        // Both refusals are silent, unlike an invalid name or position, which leaves a notice for
        // the user.
        EXPECT_FALSE(d.notice);
    }
    {  // edit mode: deleting the page on screen shows the first one left, nothing to store
        auto d = two_pages();
        // The page on screen has to be the one deleted; otherwise there would be no need to choose
        // another.
        d.current_page_id = one;
        ASSERT_TRUE(begin_dashboard_edit(d));
        auto out = apply_page_command(d, {PageCommand::Delete{one}});
        EXPECT_FALSE(out.save);
        EXPECT_EQ(out.select_page, two);
        // The page is gone from the draft alone. The loaded dashboard keeps both, which is what
        // makes it possible to drop the draft later.
        EXPECT_EQ(d.working_copy->pages.size(), 1u);
        EXPECT_EQ(d.loaded->pages.size(), 2u);
    }
    {  // edit mode: a duplicate is shown at once; a name of 65 characters is refused
        auto d = two_pages();
        ASSERT_TRUE(begin_dashboard_edit(d));
        auto out = apply_page_command(d, {PageCommand::Duplicate{two}});
        ASSERT_TRUE(out.select_page);
        const auto order = pages_in_order(*d.working_copy);
        ASSERT_EQ(order.size(), 3u);
        // The copy follows its page Two at index 1 and so lands at index 2, and the id to show is
        // the id of that new page.
        EXPECT_EQ(order[2]->id, *out.select_page);
        EXPECT_EQ(order[2]->name, "Two copy");
        // The longest name that is accepted has 64 characters. Success shows in the result naming
        // a page to select, and the refused name of 65 characters leaves that empty.
        EXPECT_FALSE(apply_page_command(d, {PageCommand::Rename{one, std::string(64, 'x')}})
                         .select_page->empty());
        auto refused = apply_page_command(d, {PageCommand::Rename{one, std::string(65, 'x')}});
        EXPECT_FALSE(refused.select_page);
        EXPECT_EQ(d.notice, "invalid interface name");
    }
    {  // moves outside the list are refused; equal positions order by id
        auto d = two_pages();
        // Both pages get position 5, so the position cannot decide the order and the id does: the
        // one with the letter a comes first.
        d.loaded->pages[0].position = 5;
        d.loaded->pages[1].position = 5;
        const auto order = pages_in_order(*d.loaded);
        EXPECT_EQ(order[0]->id, one);
        // Page One is at index 0, so one step up would be index -1. The move counts places in the
        // sorted list, not the stored position 5.
        auto out = apply_page_command(d, {PageCommand::Move{one, -1}});
        EXPECT_FALSE(out.save);
        EXPECT_EQ(d.notice, "invalid interface position");
        out = apply_page_command(d, {PageCommand::Move{one, +1}});
        // Without a draft a valid move has to be stored at once, so the result carries an edited
        // dashboard and the state is marked as saving.
        ASSERT_TRUE(out.save);
        EXPECT_TRUE(d.saving);
        const auto moved = pages_in_order(out.save->edited);
        EXPECT_EQ(moved[0]->id, two);
        // The positions are renumbered from the new order, so 5 and 5 become 0 and 1. Swapping the
        // two equal numbers would have changed nothing.
        EXPECT_EQ(moved[0]->position, 0);
        EXPECT_EQ(moved[1]->position, 1);
        EXPECT_EQ(out.save->page_id, one) << "the page on screen stays";
    }
}

}  // namespace
}  // namespace zevadev::app
