// Dashboard edit operations and the page reflow: each operation either changes the whole
// definition or leaves it as it was.

#include "zevadev/query/interface_edit.hpp"

#include <gtest/gtest.h>

#include "zevadev/query/interface_json.hpp"
#include "zevadev/query/interface_layout.hpp"

namespace zevadev::query {
namespace {

using model::StorageError;

// Starting point for the other block builders, which swap its content and keep the rest. It sets
// neither layout nor section, so a test adds these where they matter.
InterfaceBlock text_block(std::string id, std::int64_t position = 0) {
    InterfaceBlock b;
    b.id = std::move(id);
    b.title = "T";
    b.position = position;
    b.content.v = InterfaceBlockContent::Text{"x"};
    return b;
}

// Without a kind the chart gets no display at all, rather than a display with some default kind.
InterfaceBlock chart_block(std::string id, std::optional<ChartKind> kind,
                           std::optional<BlockLayout> layout = {}) {
    InterfaceBlock b = text_block(std::move(id));
    InterfaceBlockContent::Chart chart;
    if (kind) {
        BlockDisplay d;
        d.chart_kind = *kind;
        chart.display = d;
    }
    b.content.v = chart;
    b.layout = layout;
    return b;
}

InterfaceBlock section_block(std::string id, std::int64_t position) {
    InterfaceBlock b = text_block(std::move(id), position);
    b.content.v = InterfaceBlockContent::Section{};
    return b;
}

InterfaceBlock with_layout(InterfaceBlock b, BlockLayout l) {
    b.layout = l;
    return b;
}

InterfaceBlock in_section(InterfaceBlock b, std::string section, std::int64_t position) {
    b.section_id = std::move(section);
    b.position = position;
    return b;
}

// Lets a case list its blocks in reading order: a block still at position 0 takes its list index,
// while sections and other positions stay. An explicit 0 looks the same as an unset one. Below, m1
// asks for 0 and gets index 3, which changes nothing because it is alone in its section.
std::vector<FlowSlot> flow(std::vector<InterfaceBlock> blocks) {
    for (std::size_t i = 0; i < blocks.size(); ++i)
        if (blocks[i].position == 0 && blocks[i].content.kind() != InterfaceBlockContent::Kind::Section)
            blocks[i].position = static_cast<std::int64_t>(i);
    return flow_page_layout(blocks);
}

// A slot holds the id, the column from 0, the row from 1, the width and the height. Rows are
// counted one by one and not by height: a text of height 2 in row 1 is followed by row 2.
TEST(InterfaceLayout, SizesAndFlow) {
    struct Case {
        const char* name;
        std::vector<InterfaceBlock> blocks;
        std::vector<FlowSlot> slots;
    };
    // Bars are 6 of 12 columns wide, so the third one wraps. A line chart asking for 1 by 9 gets 3
    // by 2, a Kpi asking for 1 by 3 gets 2 by 3, and a text asking for 13 by 0 gets 12 by 2. The
    // new-row flag moves c to row 3 although 4 + 3 columns would fit in row 2. The block loose
    // names m2, which is no section, so it counts as loose and comes first; s1 and s2 share
    // position 5 and go by id.
    const Case cases[] = {
        {"texts fill rows", {text_block("a"), text_block("b")},
         {{"a", 0, 1, 12, 2}, {"b", 0, 2, 12, 2}}},
        {"three bars", {chart_block("a", ChartKind::Bar), chart_block("b", ChartKind::Bar),
                        chart_block("c", ChartKind::Bar)},
         {{"a", 0, 1, 6, 2}, {"b", 6, 1, 6, 2}, {"c", 0, 2, 6, 2}}},
        {"minimum widths and defaults",
         {chart_block("a", ChartKind::Line, BlockLayout{1, 1, 1, 9, false}),
          chart_block("k", ChartKind::Kpi, BlockLayout{1, 1, 1, 3, false}),
          with_layout(text_block("t"), {1, 1, 13, 0, false})},
         {{"a", 0, 1, 3, 2}, {"k", 3, 1, 2, 3}, {"t", 0, 2, 12, 2}}},
        {"new row first in its row stays",
         {with_layout(text_block("a"), {1, 1, 12, 2, true}),
          chart_block("b", ChartKind::Pie), chart_block("c", ChartKind::Kpi,
                                                        BlockLayout{1, 1, 3, 2, true})},
         {{"a", 0, 1, 12, 2}, {"b", 0, 2, 4, 2}, {"c", 0, 3, 3, 2}}},
        {"sections after loose blocks, ties by id",
         {section_block("s2", 5), in_section(chart_block("m2", ChartKind::Kpi), "s2", 1),
          section_block("s1", 5), in_section(chart_block("m1", ChartKind::Kpi), "s1", 0),
          in_section(chart_block("loose", ChartKind::Kpi), "m2", 9)},
         {{"loose", 0, 1, 3, 2}, {"s1", 0, 2, 12, 1}, {"m1", 0, 3, 3, 2}, {"s2", 0, 4, 12, 1},
          {"m2", 0, 5, 3, 2}}},
    };
    for (const auto& c : cases) {
        // Adds the case name to a failure, since the checks themselves do not say which row was
        // running.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(flow(c.blocks), c.slots);
    }
    // A reflow keeps the new-row wish and gives a block without layout one.
    auto reflowed = reflow_page_layout({with_layout(text_block("a"), {5, 5, 12, 2, true}),
                                        text_block("b", 1)});
    // The old column and row, 5 and 5, are replaced by the result of the flow. A stored layout
    // counts columns from 1, whereas a slot counts them from 0.
    EXPECT_EQ(reflowed[0].layout, (BlockLayout{1, 1, 12, 2, true}));
    EXPECT_EQ(reflowed[1].layout, (BlockLayout{1, 2, 12, 2, false}));
}

// Two pages without blocks under fixed ids. new_interface makes up the id of its first page, so it
// is overwritten here to let tests address it. The second page gets position 1 to keep positions
// equal to indices.
Interface two_pages() {
    auto i = new_interface("ws_1", std::nullopt, std::nullopt, std::nullopt);
    EXPECT_TRUE(i.has_value());
    Interface out = *i;
    out.pages[0].id = "page_a";
    InterfacePage second;
    second.id = "page_b";
    second.name = "B";
    second.position = 1;
    out.pages.push_back(second);
    return out;
}

// Writes the whole interface as text, which serves as a snapshot: equal text before and after a
// refused edit shows that nothing in the written form changed.
std::string text(const Interface& i) { return write_interface_text(i).value(); }

InterfacePage make_page(std::string id, std::int64_t position) {
    InterfacePage p;
    p.id = std::move(id);
    p.name = "N";
    p.position = position;
    return p;
}

TEST(InterfaceEdit, NewInterfaces) {
    auto plain = new_interface("ws_1", std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->name, "Untitled interface");
    ASSERT_EQ(plain->pages.size(), 1u);
    EXPECT_EQ(plain->pages[0].name, "Overview");
    EXPECT_EQ(plain->pages[0].position, 0);
    // Just the prefixes of the ids are checked, as the rest is not known to the test.
    EXPECT_EQ(plain->id.substr(0, 6), "iface_");
    EXPECT_EQ(plain->pages[0].id.substr(0, 5), "page_");

    struct Case {
        const char* name;
        std::string workspace;
        std::optional<std::string> table;
        std::optional<std::string> title;
        std::size_t pages;
        const char* label;
    };
    // Ids refuse a space and a hyphen. A name must not be empty, hold a control character such as
    // 0x7f, or exceed 64 characters, so 65 is the first length to fail.
    const Case cases[] = {
        {"workspace id", "ws 1", std::nullopt, std::nullopt, 1, "workspace"},
        {"table id", "ws_1", "tbl-1", std::nullopt, 1, "table"},
        {"empty name", "ws_1", std::nullopt, "", 1, "interface name"},
        {"control in name", "ws_1", std::nullopt, "a\x7f", 1, "interface name"},
        {"name of 65", "ws_1", std::nullopt, std::string(65, 'n'), 1, "interface name"},
        {"nine pages", "ws_1", std::nullopt, std::nullopt, 9, "interface pages"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = new_interface(c.workspace, c.table, c.title,
                               std::vector<InterfacePage>(c.pages));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), StorageError::invalid_value(c.label));
    }
    // The other side of those limits: a name of exactly 64 characters passes, and so does a given
    // but empty page list.
    EXPECT_TRUE(new_interface("ws_1", "tbl_1", std::string(64, 'n'), std::vector<InterfacePage>{}));
}

// All table cases work on the same interface in the listed order. Refused ones must leave no
// trace, and the four successes at the end build on each other, so reordering rows changes what
// they test.
TEST(InterfaceEdit, BlockChanges) {
    Interface i = two_pages();
    for (int k = 0; k < 3; ++k) {
        InterfaceBlock b = text_block("block_" + std::to_string(k), k);
        ASSERT_TRUE(apply_block_change(i, "page_a", {BlockChange::Add{b}}));
    }
    InterfaceBlock control = text_block("block_f", 3);
    // The control refers to block_0 by id, and this binding is what later keeps block_0 from being
    // removed. Page_a ends up with six blocks: three texts, the control, the section and its
    // member.
    control.content.v = FilterControlContent{{{"block_0", "tbl"}}, {}};
    ASSERT_TRUE(apply_block_change(i, "page_a", {BlockChange::Add{control}}));
    InterfaceBlock sec = section_block("block_s", 4);
    ASSERT_TRUE(apply_block_change(i, "page_a", {BlockChange::Add{sec}}));
    InterfaceBlock member = text_block("block_m", 5);
    member.section_id = "block_s";
    ASSERT_TRUE(apply_block_change(i, "page_a", {BlockChange::Add{member}}));

    InterfaceBlock unsupported = text_block("block_u", 0);
    unsupported.content.v = InterfaceBlockContent::Unsupported{platform::json::Value::object()};
    // Copied after the setup, so id, position and layout match the stored block_1 and the title
    // alone differs.
    InterfaceBlock renamed = i.pages[0].blocks[1];
    renamed.title = "Renamed";
    // The same replacement with position 2 instead of 1. Replace must not move a block, so this
    // one is refused.
    InterfaceBlock shifted = renamed;
    shifted.position = 2;
    struct Case {
        const char* name;
        std::string page;
        BlockChange change;
        const char* label;  // nullptr: succeeds
    };
    // With six blocks, Add may use position 6, the end, but not 7, while Move may go no further
    // than 5. That is why moving block_0 to 6 fails at first and succeeds once block_9 has made it
    // seven. A binding blocks the removal of block_0 but not a move within its page.
    const Case cases[] = {
        {"no such page", "page_x", {BlockChange::Remove{"block_0"}}, "interface page"},
        {"id used on another page", "page_b", {BlockChange::Add{text_block("block_1")}},
         "interface block id"},
        {"bad id", "page_a", {BlockChange::Add{text_block("block-9")}}, "interface block"},
        {"unsupported", "page_a", {BlockChange::Add{unsupported}}, "unsupported interface block"},
        {"past the end", "page_a", {BlockChange::Add{text_block("block_9", 7)}},
         "interface position"},
        {"move to the count", "page_a", {BlockChange::Move{"block_0", 6}}, "interface position"},
        {"move unknown", "page_a", {BlockChange::Move{"block_z", 0}}, "interface block"},
        {"replace position", "page_a", {BlockChange::Replace{"block_1", shifted}},
         "interface block identity"},
        {"remove bound chart", "page_a", {BlockChange::Remove{"block_0"}},
         "interface filter binding"},
        {"remove unknown", "page_a", {BlockChange::Remove{"block_z"}}, "interface block"},
        {"replace title", "page_a", {BlockChange::Replace{"block_1", renamed}}, nullptr},
        {"append at the count", "page_a", {BlockChange::Add{text_block("block_9", 6)}}, nullptr},
        {"move first to last", "page_a", {BlockChange::Move{"block_0", 6}}, nullptr},
        {"remove section", "page_a", {BlockChange::Remove{"block_s"}}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew for each case, because the successful ones change the interface for those
        // that follow.
        const std::string before = text(i);
        auto r = apply_block_change(i, c.page, c.change);
        if (c.label) {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), StorageError::invalid_value(c.label));
            EXPECT_EQ(text(i), before);
            continue;
        }
        ASSERT_TRUE(r.has_value()) << r.error();
        const auto& blocks = i.pages[0].blocks;
        // After a success positions must run from 0 without gaps and each block must have a
        // layout, although the builders set none.
        for (std::size_t k = 0; k < blocks.size(); ++k) {
            EXPECT_EQ(blocks[k].position, static_cast<std::int64_t>(k));
            EXPECT_TRUE(blocks[k].layout.has_value());
        }
    }
    // The order was 0, 1, 2, f, s, m, 9. Moving block_0 to the end and removing the section leaves
    // 1, 2, f, m, 9, 0.
    const auto& blocks = i.pages[0].blocks;
    EXPECT_EQ(blocks.back().id, "block_0");
    EXPECT_EQ(blocks[0].title, "Renamed");
    const auto m = std::find_if(blocks.begin(), blocks.end(),
                                [](const auto& b) { return b.id == "block_m"; });
    ASSERT_NE(m, blocks.end());
    // Removing a section keeps its members on the page and clears their section id.
    EXPECT_FALSE(m->section_id.has_value());

    Interface full = two_pages();
    for (std::size_t k = 0; k < kMaxPageBlocks; ++k)
        ASSERT_TRUE(apply_block_change(
            full, "page_b",
            {BlockChange::Add{text_block("b" + std::to_string(k), static_cast<std::int64_t>(k))}}));
    // On a full page one more block is refused under the label for the block id, not the one for
    // the position.
    EXPECT_EQ(apply_block_change(full, "page_b", {BlockChange::Add{text_block("b99", 24)}}).error(),
              StorageError::invalid_value("interface block id"));
}

TEST(InterfaceEdit, MovingBlocksBetweenPages) {
    Interface i = two_pages();
    InterfaceBlock sec = section_block("block_s", 0);
    InterfaceBlock member = text_block("block_m", 1);
    member.section_id = "block_s";
    InterfaceBlock control = text_block("block_f", 2);
    control.content.v = FilterControlContent{{{"block_m", "tbl"}}, {}};
    // The order of the list matters: the blocks carry positions 0, 1 and 2, and each must be the
    // end of the page at the moment it is added.
    for (auto* b : {&sec, &member, &control})
        ASSERT_TRUE(apply_block_change(i, "page_a", {BlockChange::Add{*b}}));
    ASSERT_TRUE(apply_block_change(i, "page_b", {BlockChange::Add{text_block("block_o", 0)}}));

    // A section cannot change pages, and neither can a control that has bindings. Naming the same
    // page as source and target is an error too, not a silent success.
    EXPECT_EQ(move_block_to_page(i, "page_a", "block_s", "page_b").error(),
              StorageError::invalid_value("interface section"));
    EXPECT_EQ(move_block_to_page(i, "page_a", "block_f", "page_b").error(),
              StorageError::invalid_value("interface filter binding"));
    EXPECT_EQ(move_block_to_page(i, "page_a", "block_m", "page_a").error(),
              StorageError::invalid_value("interface page"));
    // Bound by the control of its page, the member cannot leave it either.
    EXPECT_EQ(move_block_to_page(i, "page_a", "block_m", "page_b").error(),
              StorageError::invalid_value("interface filter binding"));
    // Edits the control directly to drop its binding, after which nothing ties the member to its
    // page.
    std::get<FilterControlContent>(i.pages[0].blocks[2].content.v).bindings.clear();
    ASSERT_TRUE(move_block_to_page(i, "page_a", "block_m", "page_b").has_value());
    ASSERT_EQ(i.pages[1].blocks.size(), 2u);
    // The moved block goes behind block_o and takes position 1. It loses its section id, since
    // block_s stays on page_a.
    EXPECT_EQ(i.pages[1].blocks[1].id, "block_m");
    EXPECT_EQ(i.pages[1].blocks[1].position, 1);
    EXPECT_FALSE(i.pages[1].blocks[1].section_id.has_value());
    EXPECT_EQ(i.pages[0].blocks.size(), 2u);
}

TEST(InterfaceEdit, PageChanges) {
    Interface i = two_pages();
    InterfaceBlock sec = section_block("block_s", 0);
    InterfaceBlock member = text_block("block_m", 1);
    member.section_id = "block_s";
    InterfaceBlock control = text_block("block_f", 2);
    // One binding points to a block of this page and one to an id found on neither page. Adding
    // the control accepts both, and the copy below has to treat them differently.
    control.content.v = FilterControlContent{{{"block_m", "tbl"}, {"block_far", "tbl"}}, {}};
    for (auto* b : {&sec, &member, &control})
        ASSERT_TRUE(apply_block_change(i, "page_a", {BlockChange::Add{*b}}));
    // A name of 61 characters that shows how copies are named. The suffix " copy" takes 5 of 64,
    // so 59 are kept: 58 letters and one space. The trailing space is dropped before the suffix is
    // added, which gives 63 characters.
    i.pages[0].name = std::string(58, 'n') + "  x";

    auto copy_id = duplicate_page(i, "page_a");
    ASSERT_TRUE(copy_id.has_value());
    ASSERT_EQ(i.pages.size(), 3u);
    // The copy stands right after its source, which pushes page_b to index 2. This is a reference
    // into i.pages, so it must not be used once a later edit changes that list.
    const InterfacePage& copy = i.pages[1];
    EXPECT_EQ(copy.id, *copy_id);
    EXPECT_EQ(copy.name, std::string(58, 'n') + " copy");
    EXPECT_EQ(i.pages[2].id, "page_b");
    EXPECT_EQ(i.pages[2].position, 2);
    // Section and binding inside the copy follow the new ids; an outside id stays.
    EXPECT_EQ(copy.blocks[1].section_id, copy.blocks[0].id);
    const auto& bindings = std::get<FilterControlContent>(copy.blocks[2].content.v).bindings;
    EXPECT_EQ(bindings[0].block_id, copy.blocks[1].id);
    EXPECT_EQ(bindings[1].block_id, "block_far");
    // Adding a block whose id is used on another page is refused, so a copied page cannot keep the
    // ids of its source.
    EXPECT_NE(copy.blocks[0].id, "block_s");

    EXPECT_EQ(copy_name("Sales"), "Sales copy");
    // A full name is cut to 59 characters to make room for the suffix, so the result is again 64
    // long.
    EXPECT_EQ(copy_name(std::string(64, 'x')).size(), 64u);

    ASSERT_TRUE(rename_page(i, "page_b", "Leads"));
    EXPECT_EQ(i.pages[2].name, "Leads");
    EXPECT_EQ(rename_page(i, "page_b", " ").error(), StorageError::invalid_value("interface name"));
    EXPECT_EQ(rename_page(i, "page_x", "N").error(), StorageError::invalid_value("interface page"));

    // Differs from the stored page_b in its position alone, 0 instead of 2, which is enough for
    // Replace to refuse it.
    InterfacePage moved_page = i.pages[2];
    moved_page.position = 0;
    struct Case {
        const char* name;
        PageChange change;
        const char* label;
    };
    // There are three pages by now. An Add could go to position 3 but not 4, and a Move could
    // reach 2 but not 3.
    const Case cases[] = {
        {"taken id", {PageChange::Add{i.pages[0]}}, "interface page id"},
        {"bad id", {PageChange::Add{make_page("page x", 0)}}, "interface page"},
        {"past the end", {PageChange::Add{make_page("page_n", 4)}}, "interface position"},
        {"replace position", {PageChange::Replace{"page_b", moved_page}},
         "interface page identity"},
        {"move to the count", {PageChange::Move{"page_b", 3}}, "interface position"},
        {"remove unknown", {PageChange::Remove{"page_x"}}, "interface page"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = text(i);
        EXPECT_EQ(apply_page_change(i, c.change).error(), StorageError::invalid_value(c.label));
        EXPECT_EQ(text(i), before);
    }
    ASSERT_TRUE(apply_page_change(i, {PageChange::Move{"page_b", 0}}));
    EXPECT_EQ(i.pages[0].id, "page_b");
    EXPECT_EQ(i.pages[0].position, 0);

    // Fills the interface up to its limit with copies of page_b, which has no blocks. The next
    // copy is then refused under the page id label.
    while (i.pages.size() < kMaxInterfacePages)
        ASSERT_TRUE(duplicate_page(i, "page_b").has_value());
    EXPECT_EQ(duplicate_page(i, "page_b").error(), StorageError::invalid_value("interface page id"));

    Interface single = two_pages();
    ASSERT_TRUE(delete_page(single, "page_b"));
    // delete_page refuses to take the last page, whereas the plain Remove change below accepts it
    // and leaves an interface without pages.
    EXPECT_EQ(delete_page(single, "page_a").error(), StorageError::invalid_value("interface pages"));
    ASSERT_TRUE(apply_page_change(single, {PageChange::Remove{"page_a"}}));
    EXPECT_TRUE(single.pages.empty());
}

}  // namespace
}  // namespace zevadev::query
