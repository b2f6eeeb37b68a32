/*
 * Exercises the dashboard's edit state as plain data, with no window, store or thread behind it.
 * Each test drives free functions over one DashboardEdit: a loaded definition is taken in, editing
 * copies it into a working copy and a draft of the current page's blocks, and a save folds that
 * draft back and hands out the definition to store. The outcome then comes back through
 * finish_interface_save, which updates the state and tells the caller what to select or restore.
 * Block computations follow a separate path, where a generation number ties each answer to the
 * recompute that asked for it.
 */
#include "shell/surfaces/interfaces/dashboard_edit.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zevadev::app {
namespace {

using query::Interface;
using query::InterfaceBlock;
using query::InterfacePage;
using Content = query::InterfaceBlockContent;
using Kind = AfterSave::Kind;

// The title repeats the id and the single metric is left at its defaults, which is enough for
// recompute_page_blocks to count the block as one to compute.
InterfaceBlock chart(std::string id, std::int64_t position) {
    InterfaceBlock b;
    b.id = std::move(id);
    b.title = b.id;
    b.position = position;
    query::AggregateSpec spec;
    spec.source.table_id = "tbl_deals";
    spec.metrics.push_back({});
    b.content.v = Content::Chart{spec, std::nullopt};
    return b;
}

// A block with nothing to compute: it is listed among a page's blocks, but recompute_page_blocks
// leaves it out.
InterfaceBlock text(std::string id, std::int64_t position) {
    InterfaceBlock b;
    b.id = std::move(id);
    b.position = position;
    b.content.v = Content::Text{"note"};
    return b;
}

// Two pages: "page_a" with two charts and a text in shuffled positions, "page_b" with one chart.
Interface two_pages() {
    Interface iface;
    iface.id = "iface_1";
    iface.name = "Sales";
    InterfacePage a;
    a.id = "page_a";
    a.name = "Overview";
    a.blocks = {chart("block_2", 1), text("block_t", 2), chart("block_1", 0)};
    InterfacePage b;
    b.id = "page_b";
    b.name = "Later";
    b.position = 1;
    b.blocks = {chart("block_3", 0)};
    iface.pages = {a, b};
    return iface;
}

// The default revision differs from the "i_1" that viewing() loads, so a test can tell whether a
// save's revision was adopted. The inner quotes are part of the revision string.
storage::LoadedInterface stored(Interface iface, std::vector<storage::BlockProblem> problems = {},
                                std::string revision = "\"i_2\"") {
    return {std::move(iface), std::move(revision), std::move(problems), 0};
}

// The usual starting point: loaded without problems and allowed to edit, but not yet editing, so
// there is no working copy.
DashboardEdit viewing() {
    DashboardEdit d;
    take_loaded_interface(d, stored(two_pages(), {}, "\"i_1\""));
    d.editable = true;
    return d;
}

// Keeps the order of the blocks, so comparisons check sorting as well as membership.
std::vector<std::string> ids(const std::vector<InterfaceBlock>& blocks) {
    std::vector<std::string> out;
    for (const auto& b : blocks) out.push_back(b.id);
    return out;
}

TEST(DashboardEditTest, TheCurrentPageAndItsBlocks) {
    auto d = viewing();
    // Sorted by position, not by place in the vector: block_2 (1), block_t (2), block_1 (0) come
    // out as block_1, block_2, block_t.
    EXPECT_EQ(ids(current_page_blocks(d)), (std::vector<std::string>{"block_1", "block_2", "block_t"}));
    select_page(d, "page_b");
    EXPECT_EQ(ids(current_page_blocks(d)), (std::vector<std::string>{"block_3"}));
    // An unknown id shows the first page and is kept.
    select_page(d, "page_gone");
    EXPECT_EQ(d.current_page_id, "page_gone");
    EXPECT_EQ(current_page(d)->id, "page_a");
    // A record-explorer page has no blocks of its own.
    d.loaded->pages[0].page_type = query::InterfacePageType::RecordExplorer;
    // "page_gone" is still selected, so this reads pages[0] through the fallback. Its three blocks
    // remain in the definition; the page type alone hides them.
    EXPECT_TRUE(current_page_blocks(d).empty());
}

TEST(DashboardEditTest, EditsOfAPageSurviveSwitchingAwayAndBack) {
    auto d = viewing();
    ASSERT_TRUE(begin_dashboard_edit(d));
    d.layout_draft->pop_back();
    d.page_filter = query::FilterSpec{};
    select_page(d, "page_b");
    // Switching pages while editing swaps the draft and the page filter together. A filter carried
    // over from page_a would end up on page_b.
    EXPECT_EQ(ids(*d.layout_draft), (std::vector<std::string>{"block_3"}));
    EXPECT_FALSE(d.page_filter);
    select_page(d, "page_a");
    EXPECT_EQ(d.layout_draft->size(), 2u);
    EXPECT_TRUE(d.page_filter);
    // The loaded definition is untouched until a save.
    EXPECT_EQ(d.loaded->pages[0].blocks.size(), 3u);
}

TEST(DashboardEditTest, EditModeBeginsOnlyWhenAllowed) {
    struct Case {
        const char* name;
        void (*set)(DashboardEdit&);
        bool begins;
    };
    // The last case matters to callers: with no pages, editing still begins and layout_draft is
    // set, so a draft does not prove that a page exists.
    const Case cases[] = {
        {"editable", [](DashboardEdit&) {}, true},
        {"not editable", [](DashboardEdit& d) { d.editable = false; }, false},
        {"a save runs", [](DashboardEdit& d) { d.saving = true; }, false},
        {"records shown", [](DashboardEdit& d) { d.records_view_open = true; }, false},
        {"no pages", [](DashboardEdit& d) { d.loaded->pages.clear(); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = viewing();
        c.set(d);
        EXPECT_EQ(begin_dashboard_edit(d), c.begins);
        EXPECT_EQ(d.editing, c.begins);
        EXPECT_EQ(d.working_copy.has_value(), c.begins);
        if (c.begins) {
            EXPECT_TRUE(d.editor_open);
            EXPECT_TRUE(d.layout_draft);
        }
    }
}

TEST(DashboardEditTest, OneSaveAtATime) {
    auto d = viewing();
    EXPECT_FALSE(start_dashboard_save(d));  // not editing
    ASSERT_TRUE(begin_dashboard_edit(d));
    d.layout_draft->pop_back();
    auto first = start_dashboard_save(d);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->pages[0].blocks.size(), 2u);  // the page's edits went into the copy
    EXPECT_TRUE(d.saving);
    // The saving flag stays set until finish_interface_save clears it, and until then it blocks
    // both a second save and a new start of edit mode.
    EXPECT_FALSE(start_dashboard_save(d));
    EXPECT_FALSE(begin_dashboard_edit(d));
}

TEST(DashboardEditTest, WhatASaveLeavesBehind) {
    struct Case {
        const char* name;
        AfterSave after;
        bool ok;
        std::optional<std::string> page;  // the page the caller must select
        bool editing;
        bool restore_name;
    };
    // An empty page means the caller keeps its selection. A successful save checks the requested
    // page against the stored definition: page_b exists and is returned, page_x does not and
    // becomes the first page, page_a. A failed save drops the request and stays in edit mode,
    // whatever was asked for.
    const Case cases[] = {
        {"leave edit mode", AfterSave::leave_edit_mode(), true, std::nullopt, false, false},
        {"leave edit mode, failed", AfterSave::leave_edit_mode(), false, std::nullopt, true, false},
        {"a kept page", AfterSave::select_page("page_b"), true, "page_b", true, false},
        {"a page the save removed", AfterSave::select_page("page_x"), true, "page_a", true, false},
        {"no page", AfterSave::no_page(), true, "page_a", true, false},
        {"a page, failed", AfterSave::select_page("page_b"), false, std::nullopt, true, false},
        {"a name, failed", AfterSave::keep_draft_take_name(), false, std::nullopt, true, true},
        {"a name", AfterSave::keep_draft_take_name(), true, std::nullopt, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = viewing();
        ASSERT_TRUE(begin_dashboard_edit(d));
        // Set by hand in place of start_dashboard_save, so that each case differs only in its
        // outcome and its AfterSave.
        d.saving = true;
        auto saved = two_pages();
        saved.name = "Renamed";
        SaveOutcome outcome = c.ok ? SaveOutcome(stored(saved))
                                   : SaveOutcome(std::unexpected(std::string(
                                         "invalid interface revision")));
        const auto finish = finish_interface_save(d, std::move(outcome), c.after);
        EXPECT_FALSE(d.saving);
        EXPECT_EQ(finish.failed, !c.ok);
        EXPECT_EQ(finish.select_page, c.page);
        EXPECT_EQ(d.editing, c.editing);
        EXPECT_EQ(finish.restore_name, c.restore_name);
        if (c.ok) {
            EXPECT_FALSE(d.notice);
            EXPECT_EQ(d.loaded->name, "Renamed");
            EXPECT_EQ(d.revision, "\"i_2\"");
        } else {
            EXPECT_EQ(d.notice, "invalid interface revision");
            EXPECT_EQ(d.loaded->name, "Sales");
            EXPECT_EQ(d.revision, "\"i_1\"");  // the next save compares with the same revision
        }
        // The draft outlives a name save, so the working copy must take the new name too;
        // otherwise the next save of the draft would write "Sales" back.
        if (c.after.kind == Kind::KeepDraftTakeName && c.ok) {
            EXPECT_EQ(d.working_copy->name, "Renamed");
        }
    }
}

// A block skipped for a problem, repaired in the editor and saved, must compute again without
// reopening the dashboard; a block the save breaks must be skipped.
TEST(DashboardEditTest, ASaveTakesTheStoredProblems) {
    DashboardEdit d;
    take_loaded_interface(d, stored(two_pages(), {{"page_a", "block_2", "Field was deleted."}}));
    d.editable = true;
    // block_2 is skipped for its problem and block_t because it is text, which leaves one of three
    // blocks.
    EXPECT_EQ(ids(recompute_page_blocks(d)), (std::vector<std::string>{"block_1"}));

    ASSERT_TRUE(begin_dashboard_edit(d));
    auto repaired = chart("block_2", 1);
    repaired.title = "Repaired";
    apply_edited_block(d, repaired);
    // Applying the edit clears the block's problem at once, before any save, so the repaired chart
    // can be computed while still in edit mode.
    EXPECT_FALSE(d.block_problems.contains("block_2"));
    EXPECT_EQ(ids(recompute_page_blocks(d)), (std::vector<std::string>{"block_1", "block_2"}));

    auto saving = start_dashboard_save(d);
    ASSERT_TRUE(saving);
    // Gives block_1 a result first, so that the later check proves the save removed it.
    EXPECT_TRUE(accept_block_result(d, d.block_generation, "block_1",
                                    {ChartBlockState::Ready{}}));
    // The store reads the saved definition back: block_2 is fine now, block_1 lost its field.
    const auto finish = finish_interface_save(
        d, stored(*saving, {{"page_a", "block_1", "Field was deleted."}}),
        AfterSave::leave_edit_mode());
    ASSERT_FALSE(finish.failed);
    // The problems read back replace the old set, and a block that is now broken loses its earlier
    // result, so no outdated chart stays on show.
    EXPECT_EQ(d.block_problems.size(), 1u);
    EXPECT_EQ(d.block_problems.at("block_1"), "Field was deleted.");
    EXPECT_FALSE(d.block_results.contains("block_1"));
    EXPECT_EQ(ids(recompute_page_blocks(d)), (std::vector<std::string>{"block_2"}));
}

TEST(DashboardEditTest, EditedBlocksKeepTheirPlaceOrArePlaced) {
    auto d = viewing();
    ASSERT_TRUE(begin_dashboard_edit(d));
    (*d.layout_draft)[0].section_id = "block_s";
    (*d.layout_draft)[0].layout = query::BlockLayout{1, 3, 6, 2, false};
    // The replacement has position 99, no section and no layout. All three are taken from the
    // draft block with the same id, so the editor cannot move a block by accident. The expected
    // position is 1 because the draft keeps the stored order, with block_2 first.
    auto edited = chart((*d.layout_draft)[0].id, 99);
    apply_edited_block(d, edited);
    EXPECT_EQ((*d.layout_draft)[0].section_id, "block_s");
    EXPECT_EQ((*d.layout_draft)[0].position, 1);
    ASSERT_TRUE((*d.layout_draft)[0].layout);
    EXPECT_EQ((*d.layout_draft)[0].layout->row, 3);

    // An id the draft does not hold is added as a new block, taking the draft from three to four.
    apply_edited_block(d, chart("block_new", 0));
    EXPECT_EQ(d.layout_draft->size(), 4u);
    EXPECT_TRUE(d.block_results.empty());
}

// Answers may come back in any order; only those of the newest computation of blocks still on
// the page are shown.
TEST(DashboardEditTest, OnlyTheNewestResultsAreShown) {
    auto d = viewing();
    (void)recompute_page_blocks(d);
    const auto old_generation = d.block_generation;
    (void)recompute_page_blocks(d);
    EXPECT_TRUE(accept_block_result(d, d.block_generation, "block_1", {ChartBlockState::Ready{}}));
    EXPECT_FALSE(accept_block_result(d, old_generation, "block_2", {ChartBlockState::Ready{}}));
    // The refused answer changes nothing: block_2 keeps the Loading state that the second
    // recompute gave it.
    EXPECT_TRUE(std::holds_alternative<ChartBlockState::Loading>(d.block_results.at("block_2").v));
    select_page(d, "page_b");
    // The generation passed here is the current one, so the refusal comes from block_2 not being
    // on page_b.
    EXPECT_FALSE(accept_block_result(d, d.block_generation, "block_2", {ChartBlockState::Ready{}}));
}

}  // namespace
}  // namespace zevadev::app
