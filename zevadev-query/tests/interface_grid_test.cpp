// The editor's grid moves: each case starts from a small page and checks the block order and
// the rows the reflow gives them, or the refusal.

#include "zevadev/query/interface_grid.hpp"

#include <gtest/gtest.h>

#include "zevadev/query/interface_layout.hpp"

namespace zevadev::query {
namespace {

// Each block starts in column 1 of row 1 and is 2 high, wherever it stands in the list, so a row
// other than 1 in a result comes from the grid code. The title "Block " plus the id is what the
// refusals quote.
InterfaceBlock text_of_width(std::string id, std::int64_t width, std::int64_t position) {
    InterfaceBlock b;
    b.id = id;
    b.title = "Block " + id;
    b.position = position;
    b.layout = BlockLayout{1, 1, width, 2, false};
    b.content.v = InterfaceBlockContent::Text{"x"};
    return b;
}

InterfaceBlock section(std::string id, std::int64_t position) {
    // A section is built 12 wide, the full page width, so it fills a row by itself. The text
    // content set by the helper is then replaced.
    InterfaceBlock b = text_of_width(std::move(id), 12, position);
    b.content.v = InterfaceBlockContent::Section{};
    return b;
}

InterfaceBlock starting_row(InterfaceBlock b) {
    // The layout is dereferenced unchecked, so the block must have one. The argument is a copy,
    // and the caller's block keeps its own flag.
    b.layout->new_row = true;
    return b;
}

InterfaceBlock member(InterfaceBlock b, std::string section_id) {
    b.section_id = std::move(section_id);
    return b;
}

// "id@row" for each block in list order; also checks positions and layouts.
std::string rows(const Blocks& blocks) {
    std::string out;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        // A move must renumber the whole list: after "b c a" the positions are 0, 1, 2 again.
        // These are EXPECTs because ASSERT cannot be used in a function that returns a value; a
        // block without a layout is reported and printed as row 0.
        EXPECT_EQ(blocks[i].position, static_cast<std::int64_t>(i));
        EXPECT_TRUE(blocks[i].layout.has_value());
        if (!out.empty()) out += ' ';
        out += blocks[i].id + "@" + std::to_string(blocks[i].layout ? blocks[i].layout->row : 0);
    }
    return out;
}

// The optional form tells only that nothing was done, while the expected form below also carries
// the refusal's text. Sharing one name lets a case table print either kind of result.
std::string rows(const std::optional<Blocks>& blocks) { return blocks ? rows(*blocks) : "nothing"; }
std::string rows(const std::expected<Blocks, GridRefusal>& blocks) {
    return blocks ? rows(*blocks) : "refused: " + blocks.error().text();
}

// a b c: three 4-wide blocks in one row; d and e, 6 wide, in the next.
const Blocks kPage = {text_of_width("a", 4, 0), text_of_width("b", 4, 1),
                      text_of_width("c", 4, 2), text_of_width("d", 6, 3),
                      text_of_width("e", 6, 4)};

TEST(InterfaceGrid, DropsAndNewRows) {
    // The stored rows are all 1, so this checks the flow itself: 4+4+4 fills the 12 columns of row
    // 1, and 6+6 fills row 2.
    EXPECT_EQ(rows(reflow_page_layout(kPage)), "a@1 b@1 c@1 d@2 e@2");
    struct Case {
        const char* name;
        std::optional<Blocks> result;
        const char* expected;
    };
    // A block dropped on a later one lands after it, and dropped on an earlier one lands before
    // it. With b forced to a new row, b and c take 8 columns, so d (8+6=14) moves to row 3. The
    // copy a2 fits at 4+4+4=12 and sits beside a, but d2 would make 18, so it goes after e, the
    // end of that row, and not between d and e.
    const Case cases[] = {
        {"onto itself", move_block_onto(kPage, "a", "a"), "nothing"},
        {"onto a missing block", move_block_onto(kPage, "a", "zz"), "nothing"},
        {"first onto third", move_block_onto(kPage, "a", "c"), "b@1 c@1 a@1 d@2 e@2"},
        {"third onto first", move_block_onto(kPage, "c", "a"), "c@1 a@1 b@1 d@2 e@2"},
        {"new row", set_block_new_row(kPage, "b", true), "a@1 b@2 c@2 d@3 e@3"},
        {"new row of a missing block", set_block_new_row(kPage, "zz", true), "nothing"},
        {"copy fits its row", duplicate_block_after({text_of_width("a", 4, 0),
                                                     text_of_width("b", 4, 1)},
                                                    "a", "a2"),
         "a@1 a2@1 b@1"},
        {"copy opens the next row", duplicate_block_after(kPage, "d", "d2"),
         "a@1 b@1 c@1 d@2 e@2 d2@3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rows(c.result), c.expected);
    }
}

TEST(InterfaceGrid, NarrowerAndWider) {
    auto of_width = [](const Blocks& blocks, const char* id) -> std::string {
        for (const auto& b : blocks)
            if (b.id == id) return std::to_string(b.layout->width);
        return "none";
    };
    Blocks chart_page = kPage;
    chart_page[1].content.v = InterfaceBlockContent::Chart{};
    chart_page[1].layout->width = 2;  // a chart without display: at its minimum
    const Blocks with_section = {section("s", 0), member(text_of_width("m", 12, 1), "s")};
    struct Case {
        const char* name;
        std::expected<Blocks, GridRefusal> result;
        const char* id;
        const char* expected;  // the block's new width, or the refusal
    };
    // One step changes the width by one column: 4 becomes 3 and 6 becomes 7. A text block stops at
    // 2. A section cannot shrink from 12 at all, and a block that is already 12 wide cannot grow.
    // For the refusals the id column is not used.
    const Case cases[] = {
        {"narrower", resize_block(kPage, "a", WidthChange::Narrower), "a", "3"},
        {"wider", resize_block(kPage, "d", WidthChange::Wider), "d", "7"},
        {"gone", resize_block(kPage, "zz", WidthChange::Wider), "a",
         "That block is no longer on this page"},
        {"text at its minimum", resize_block({text_of_width("t", 2, 0)}, "t",
                                             WidthChange::Narrower),
         "t", "Block t is as narrow as it can be"},
        {"chart at its minimum", resize_block(chart_page, "b", WidthChange::Narrower), "b",
         "Block b is as narrow as it can be"},
        {"full width", resize_block(with_section, "m", WidthChange::Wider), "m",
         "Block m already spans the page"},
        {"a section spans the page", resize_block(with_section, "s", WidthChange::Narrower), "s",
         "Block s is as narrow as it can be"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.result ? of_width(*c.result, c.id) : c.result.error().text(), c.expected);
    }
    // A wider block that no longer fits its row flows on to the next, keeping its height.
    auto wider = resize_block(kPage, "c", WidthChange::Wider);
    // At 5 wide, c would need 4+4+5=13 columns, so it opens row 2. There d still fits (5+6=11),
    // which pushes e (17) to row 3.
    ASSERT_TRUE(wider);
    EXPECT_EQ(rows(*wider), "a@1 b@1 c@2 d@2 e@3");
    EXPECT_EQ(wider->at(2).layout->height, effective_block_size(kPage[2]).height);
}

TEST(InterfaceGrid, RowMoves) {
    // The section takes row 2 and its members share row 3. Moving m1 up is refused as if it were
    // in the top row, since a move by row does not carry a member past its section.
    const Blocks with_section = {text_of_width("a", 4, 0), section("s", 1),
                                 member(text_of_width("m1", 6, 2), "s"),
                                 member(text_of_width("m2", 6, 3), "s")};
    // Here c is in row 2 only because 4+4+6=14 is too wide, so moving it up has no room to use.
    const Blocks eight_then_six = {text_of_width("a", 4, 0), text_of_width("b", 4, 1),
                                   text_of_width("c", 6, 2)};
    const Blocks six_then_six = {text_of_width("a", 6, 0), text_of_width("c", 6, 1),
                                 text_of_width("x", 6, 2)};
    struct Case {
        const char* name;
        std::expected<Blocks, GridRefusal> result;
        const char* expected;
    };
    // Moving up must also clear a forced row start: c carries one, and would otherwise stay in row
    // 2 although 6+6 fits. Moving down must set one: a would still fit after b and c (8+4=12), yet
    // it has to land in row 2, where it joins d (4+6=10) and pushes e to row 3.
    const Case cases[] = {
        {"gone", move_block_row(kPage, "zz", RowDirection::Up),
         "refused: That block is no longer on this page"},
        {"top row", move_block_row(kPage, "a", RowDirection::Up),
         "refused: Block a is already in the top row"},
        {"first member row has the section above",
         move_block_row(with_section, "m1", RowDirection::Up),
         "refused: Block m1 is already in the top row"},
        {"section", move_block_row(with_section, "s", RowDirection::Down),
         "refused: Block s is already on its own row"},
        {"no room above", move_block_row(eight_then_six, "c", RowDirection::Up),
         "refused: No room for Block c in the row above"},
        {"a full row finds no room above", move_block_row({text_of_width("a", 6, 0),
                                                text_of_width("c", 6, 1),
                                                text_of_width("x", 12, 2)},
                                               "x", RowDirection::Up),
         "refused: No room for Block x in the row above"},
        {"joins the row above at its end",
         move_block_row({text_of_width("a", 6, 0), starting_row(text_of_width("c", 6, 1)),
                         text_of_width("x", 12, 2)},
                        "c", RowDirection::Up),
         "a@1 c@1 x@2"},
        {"last row shared: down makes its own",
         move_block_row(kPage, "e", RowDirection::Down), "a@1 b@1 c@1 d@2 e@3"},
        {"down opens the row below", move_block_row(six_then_six, "a", RowDirection::Down),
         "c@1 a@2 x@2"},
        {"first of three down keeps the others together",
         move_block_row(kPage, "a", RowDirection::Down), "b@1 c@1 a@2 d@2 e@3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rows(c.result), c.expected);
    }
    // The first move gives e a row of its own at the bottom, so a second one would change nothing
    // and is refused.
    auto once = move_block_row(kPage, "e", RowDirection::Down);
    ASSERT_TRUE(once.has_value());
    EXPECT_EQ(rows(move_block_row(*once, "e", RowDirection::Down)),
              "refused: Block e is already on its own row");
}

TEST(InterfaceGrid, PlacingAndSections) {
    // Before any change the rows are full@1 small@2 s@3 m@4. Row 2 has 9 free columns and is the
    // only one with room.
    const Blocks page = {text_of_width("full", 12, 0), text_of_width("small", 3, 1),
                         section("s", 2), member(text_of_width("m", 12, 3), "s")};
    struct Case {
        const char* name;
        std::optional<Blocks> result;
        const char* expected;
    };
    // The new block's position of 0 does not decide its place: n goes beside small (3+6=9). In the
    // section, m fills its row, so n follows on row 5. A block that joins a section goes after its
    // last member, and one that leaves lands before the section, after the other loose blocks.
    const Case cases[] = {
        {"into the first row with room", place_new_block(page, text_of_width("n", 6, 0)),
         "full@1 small@2 n@2 s@3 m@4"},
        {"no room in its section: after its members",
         place_new_block(page, member(text_of_width("n", 6, 0), "s")),
         "full@1 small@2 s@3 m@4 n@5"},
        {"a new section goes last", place_new_block(page, section("t", 0)),
         "full@1 small@2 s@3 m@4 t@5"},
        {"into a missing section", set_block_section(page, "small", "nope"), "nothing"},
        {"a section into a section", set_block_section(page, "s", "s"), "nothing"},
        {"into a section", set_block_section(page, "small", "s"), "full@1 s@2 m@3 small@4"},
        {"out of a section", set_block_section(page, "m", std::nullopt),
         "full@1 small@2 m@3 s@4"},
        {"dissolve", dissolve_section(page, "s"), "full@1 small@2 m@3"},
        {"dissolve a block that is no section", dissolve_section(page, "m"), "nothing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rows(c.result), c.expected);
    }
    // With the section block gone, m is at index 2. Its section id must be cleared too, or it
    // would name a section that no longer exists.
    auto dissolved = dissolve_section(page, "s");
    ASSERT_TRUE(dissolved.has_value());
    EXPECT_FALSE((*dissolved)[2].section_id.has_value());
}

}  // namespace
}  // namespace zevadev::query
