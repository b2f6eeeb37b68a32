// The block menu's layout commands in their two modes: edit mode changes only the draft and says
// nothing when there is nothing to change; the direct mode answers an edited copy of the loaded
// interface, or the notice text of what went wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "shell/surfaces/interfaces/dashboard_edit.hpp"
#include "shell/surfaces/interfaces/dashboard_keys.hpp"
#include "shell/surfaces/interfaces/layout_commands.hpp"

namespace zevadev::app {
namespace {

using query::InterfaceBlock;
using Content = query::InterfaceBlockContent;
using Command = LayoutCommand;

// Position is a required argument because the fixture's positions deliberately differ from the
// order in the vector.
InterfaceBlock block(std::string id, Content content, std::int64_t position,
                     std::optional<std::string> section = {}) {
    InterfaceBlock b;
    b.id = id;
    b.title = "Title " + id;
    b.position = position;
    b.section_id = std::move(section);
    b.content = std::move(content);
    return b;
}
InterfaceBlock text(std::string id, std::int64_t position, std::optional<std::string> in = {}) {
    return block(std::move(id), {Content::Text{"body"}}, position, std::move(in));
}

// A page: text a and b side by side, section s holding text c, and a control bound to a.
query::Blocks page_blocks() {
    InterfaceBlock control = block("k", {Content::FilterControl{}}, 4);
    std::get<Content::FilterControl>(control.content.v).bindings = {{"a", "tbl"}};
    // The vector order is a, b, k, s, c while the positions read 0, 1, 4, 2, 3. Code that takes
    // the index for the position, or the other way round, gets a different page from this fixture.
    return {text("a", 0), text("b", 1), control, block("s", {Content::Section{}}, 2),
            text("c", 3, "s")};
}
// The second page is there so that an edit of one page can be checked to leave the other alone.
query::Interface interface_with_page() {
    query::Interface iface;
    iface.id = "iface_1";
    iface.name = "Sales";
    iface.pages.resize(2);
    iface.pages[0].id = "p1";
    iface.pages[0].name = "Overview";
    iface.pages[0].blocks = page_blocks();
    iface.pages[1].id = "p2";
    iface.pages[1].name = "Leads";
    iface.pages[1].blocks = {text("z", 0)};
    return iface;
}
// The pointer refers into the given blocks and is valid only as long as they live unchanged;
// nullptr means that no block has the id.
const InterfaceBlock* find(const query::Blocks& blocks, std::string_view id) {
    auto it = std::find_if(blocks.begin(), blocks.end(), [&](const auto& b) { return b.id == id; });
    return it == blocks.end() ? nullptr : &*it;
}
std::vector<std::string> ids(const query::Blocks& blocks) {
    std::vector<std::string> out;
    for (const auto& b : blocks) out.push_back(b.id);
    return out;
}

// The answer has two layers. The outer one fails with a notice text when a command is refused; the
// inner one is empty when there was nothing to change. Hence one dereference reaches the optional
// and two reach the edited blocks.
TEST(LayoutCommands, EditModeChangesTheDraftOrSaysNothing) {
    const auto blocks = page_blocks();
    struct Case {
        const char* name;
        Command command;
        bool changes;
    };
    // A missing target is not an error here, only an empty inner value. Renaming to the empty text
    // does count as a change.
    const Case cases[] = {
        {"row move of a missing block", {Command::MoveToSection{"gone", "s"}}, false},
        {"toggle of a missing block", {Command::ToggleNewRow{"gone"}}, false},
        {"rename of a missing section", {Command::RenameSection{"gone", "X"}}, false},
        {"delete of a missing block", {Command::DeleteBlock{"gone"}}, false},
        {"delete of a missing section", {Command::DeleteSection{"gone"}}, false},
        {"into the section", {Command::MoveToSection{"a", "s"}}, true},
        {"rename to the empty text", {Command::RenameSection{"s", ""}}, true},
    };
    for (const Case& c : cases) {
        auto step = draft_layout_edit(blocks, c.command);
        ASSERT_TRUE(step) << c.name;
        EXPECT_EQ(step->has_value(), c.changes) << c.name;
    }

    // A bound block goes from the draft all the same; the control keeps naming it.
    auto deleted = draft_layout_edit(blocks, {Command::DeleteBlock{"a"}});
    ASSERT_TRUE(deleted && *deleted);
    EXPECT_FALSE(find(**deleted, "a"));
    EXPECT_EQ(std::get<Content::FilterControl>(find(**deleted, "k")->content.v).bindings.size(), 1u);
    // Deleting a leaves four blocks, whose positions must now run from 0 to 3 in vector order,
    // although the fixture started with the two orders apart.
    for (std::size_t i = 0; i < (*deleted)->size(); ++i)
        EXPECT_EQ((**deleted)[i].position, static_cast<std::int64_t>(i)) << "renumbered";

    // A refused row move says why in edit mode too.
    auto top = draft_layout_edit(blocks, {Command::MoveRow{"a", query::RowDirection::Up}});
    ASSERT_FALSE(top);
    EXPECT_EQ(top.error(), "Title a is already in the top row");
}

TEST(LayoutCommands, SectionsKeepTheirBlocksAndTogglesFollowTheLayout) {
    const auto blocks = page_blocks();
    auto dissolved = draft_layout_edit(blocks, {Command::DeleteSection{"s"}});
    ASSERT_TRUE(dissolved && *dissolved);
    EXPECT_FALSE(find(**dissolved, "s"));
    ASSERT_TRUE(find(**dissolved, "c"));
    EXPECT_FALSE(find(**dissolved, "c")->section_id) << "its block stays, outside any section";

    auto renamed = draft_layout_edit(blocks, {Command::RenameSection{"s", "Pipeline"}});
    EXPECT_EQ(find(**renamed, "s")->title, "Pipeline");

    // No layout: "Start new row"; then the block asks for a new row, and the next toggle joins.
    auto started = draft_layout_edit(blocks, {Command::ToggleNewRow{"b"}});
    ASSERT_TRUE(started && *started);
    ASSERT_TRUE(find(**started, "b")->layout);
    EXPECT_TRUE(find(**started, "b")->layout->new_row);
    // The second toggle starts from the draft that the first one produced. Applied to the original
    // blocks it would find no layout and start a new row again. The layout itself stays in place
    // with new_row off.
    auto joined = draft_layout_edit(**started, {Command::ToggleNewRow{"b"}});
    ASSERT_TRUE(joined && *joined);
    EXPECT_FALSE(find(**joined, "b")->layout->new_row);

    // The caller supplies the id of the copy, so the command makes up none. The title is carried
    // over without any suffix.
    auto copied = draft_layout_edit(blocks, {Command::Duplicate{"b", "b2"}});
    ASSERT_TRUE(copied && *copied);
    ASSERT_TRUE(find(**copied, "b2"));
    EXPECT_EQ(find(**copied, "b2")->title, "Title b");
    EXPECT_EQ((*copied)->size(), blocks.size() + 1);
}

TEST(LayoutCommands, TheDirectModeEditsACopyOfTheLoadedInterface) {
    const auto loaded = interface_with_page();

    auto moved = direct_layout_edit(loaded, "p1", {Command::MoveToSection{"b", "s"}});
    ASSERT_TRUE(moved);
    EXPECT_EQ(find(moved->pages[0].blocks, "b")->section_id, "s");
    EXPECT_EQ(moved->pages[1].blocks.size(), 1u) << "other pages stay as they were";
    EXPECT_FALSE(find(loaded.pages[0].blocks, "b")->section_id) << "the loaded one is a copy";

    // Block z is a text block, so RenameSection retitles whatever block has the id and does not
    // insist on a section.
    auto on_second = direct_layout_edit(loaded, "p2", {Command::RenameSection{"z", "Renamed"}});
    ASSERT_TRUE(on_second);
    EXPECT_EQ(on_second->pages[1].blocks[0].title, "Renamed");
    EXPECT_EQ(ids(on_second->pages[0].blocks), ids(loaded.pages[0].blocks));

    struct Refusal {
        const char* name;
        Command command;
        std::string text;
    };
    // Two of these commands pass in edit mode without a refusal: toggling a missing block changes
    // nothing there, and deleting the bound block a succeeds. Here the result has to be a complete
    // interface fit to save, so both end in an error text.
    const Refusal refusals[] = {
        {"nothing to change", {Command::ToggleNewRow{"gone"}}, "invalid interface block"},
        {"a bound block", {Command::DeleteBlock{"a"}}, "invalid interface filter binding"},
        {"a missing block", {Command::DeleteBlock{"gone"}}, "invalid interface block"},
        {"the top row", {Command::MoveRow{"a", query::RowDirection::Up}},
         "Title a is already in the top row"},
    };
    for (const Refusal& r : refusals) {
        auto edit = direct_layout_edit(loaded, "p1", r.command);
        ASSERT_FALSE(edit) << r.name;
        EXPECT_EQ(edit.error(), r.text) << r.name;
    }

    // No control names b, so the binding check that stopped the deletion of a does not apply.
    auto unbound = direct_layout_edit(loaded, "p1", {Command::DeleteBlock{"b"}});
    ASSERT_TRUE(unbound);
    EXPECT_FALSE(find(unbound->pages[0].blocks, "b"));

    // Block b exists on p1, so the failure comes from the page id alone, and its text names the
    // page and not the block.
    auto no_page = direct_layout_edit(loaded, "gone", {Command::DeleteBlock{"b"}});
    ASSERT_FALSE(no_page);
    EXPECT_EQ(no_page.error(), "invalid interface page");
}

TEST(LayoutCommands, TheDashboardsModeDecidesWhatACommandChanges) {
    DashboardEdit d;
    d.loaded = interface_with_page();
    d.editable = true;

    // Direct: one save starts; a command while it is in flight is dropped, not queued.
    auto first = apply_block_layout_edit(d, {Command::MoveToSection{"b", "s"}});
    ASSERT_TRUE(first.save);
    // The dashboard was given no page id, so the command applies to the first page and the save
    // carries that page's id.
    EXPECT_EQ(first.page_id, "p1");
    EXPECT_TRUE(d.saving);
    EXPECT_FALSE(find(d.loaded->pages[0].blocks, "b")->section_id) << "stored only by the save";
    // The saving flag set by the first command is still on, since nothing here finishes the save.
    // The command is dropped without even a notification.
    auto dropped = apply_block_layout_edit(d, {Command::RenameSection{"s", "X"}});
    EXPECT_FALSE(dropped.save);
    EXPECT_FALSE(dropped.notified);

    // A refusal shows its text and starts nothing.
    d.saving = false;
    // Clearing the flag by hand stands in for a finished save. The loaded interface was not
    // replaced, so a is still in the top row and the move up is refused.
    auto refused = apply_block_layout_edit(d, {Command::MoveRow{"a", query::RowDirection::Up}});
    EXPECT_FALSE(refused.save);
    EXPECT_FALSE(d.saving);
    EXPECT_EQ(d.notice, "Title a is already in the top row");

    // Not editable: nothing at all.
    d.editable = false;
    // The old notice is cleared first, so that the check after the command can only see a notice
    // which that command set.
    d.notice.reset();
    EXPECT_FALSE(apply_block_layout_edit(d, {Command::DeleteSection{"s"}}).notified);
    EXPECT_FALSE(d.notice);

    // "Section" outside edit mode begins it and lands in the draft; nothing is stored.
    d.editable = true;
    // Beginning edit mode and adding the section happen in one call. Only the draft receives the
    // block, so the change is reported through draft_changed and no save is started.
    auto added = add_section_block(d, "block_new");
    EXPECT_TRUE(d.editing);
    EXPECT_TRUE(added.draft_changed);
    EXPECT_FALSE(added.save);
    EXPECT_FALSE(d.saving);
    ASSERT_TRUE(d.layout_draft);
    EXPECT_EQ(d.layout_draft->back().title, "New section");
    EXPECT_FALSE(find(d.loaded->pages[0].blocks, "block_new"));

    // Edit mode: a bound block leaves the draft; the loaded definition stays.
    auto removed = apply_block_layout_edit(d, {Command::DeleteBlock{"a"}});
    EXPECT_TRUE(removed.draft_changed);
    EXPECT_FALSE(find(*d.layout_draft, "a"));
    EXPECT_TRUE(find(d.loaded->pages[0].blocks, "a"));

    // While a save runs outside edit mode, "Section" neither begins editing nor saves.
    DashboardEdit busy;
    busy.loaded = interface_with_page();
    busy.editable = true;
    // The dashboard is loaded and editable, so the running save is the one thing that can hold the
    // command back.
    busy.saving = true;
    auto none = add_section_block(busy, "block_new");
    EXPECT_FALSE(busy.editing);
    EXPECT_FALSE(none.save);
}

TEST(DashboardKeys, EscapeLeavesEditModeThenClosesRecordsThenPassesOn) {
    struct Case {
        const char* name;
        bool editing, saving, records;
        CancelOutcome want;
        bool editing_after, records_after;
    };
    // Leaving edit mode comes first, but not while a save runs: then the cancel falls through to
    // the records view, and with no records open it is not consumed. One call undoes one thing, so
    // the first row leaves the records open.
    const Case cases[] = {
        {"editing", true, false, true, CancelOutcome::LeftEditMode, false, true},
        {"editing while saving", true, true, true, CancelOutcome::ClosedRecordsView, true, false},
        {"records over the page", false, false, true, CancelOutcome::ClosedRecordsView, false,
         false},
        {"nothing to cancel", false, false, false, CancelOutcome::NotConsumed, false, false},
        {"saving, no records", true, true, false, CancelOutcome::NotConsumed, true, false},
    };
    for (const Case& c : cases) {
        DashboardEdit d;
        d.loaded = interface_with_page();
        d.editable = true;
        if (c.editing) {
            // Edit mode is entered before the saving and records flags are set, so it begins on an
            // idle dashboard and the flags then describe the moment of the cancel.
            ASSERT_TRUE(begin_dashboard_edit(d)) << c.name;
        }
        d.saving = c.saving;
        d.records_view_open = c.records;
        EXPECT_EQ(cancel_dashboard_action(d), c.want) << c.name;
        EXPECT_EQ(d.editing, c.editing_after) << c.name;
        EXPECT_EQ(d.records_view_open, c.records_after) << c.name;
        if (!d.editing) {
            EXPECT_FALSE(d.layout_draft) << c.name << ": the draft is dropped";
        }
    }
}

}  // namespace
}  // namespace zevadev::app
