/*
 * Builds small element trees, lays them out with a measurer of fixed character width, and checks
 * the boxes and text lines written back into the elements. Most trees are table rows whose
 * expected pixels can be worked out by hand, run by expect_boxes or a loop in the test. The cases
 * move from plain flex rules to wrapping, truncation, minimum content and scrolling, where text
 * width and box width affect each other. Elements are looked up by id after layout, so a checked
 * element needs its own id.
 */
#include "zevadev/ui/layout.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace zevadev::ui {
namespace {

Element box(const char* id) { return Element::div().id(id); }

// Searches depth first, parents before children, and returns the first match or null. The pointer
// leads into the tree, so it is good only while that tree lives unchanged.
const Element* find(const Element& e, const std::string& id) {
    if (e.element_id().text() == id) return &e;
    for (const auto& c : e.children_ref())
        if (auto* f = find(c, id)) return f;
    return nullptr;
}

struct Expect {
    const char* id;
    Bounds bounds;
};

// The tree is a function rather than an element, so each run lays out a newly built one. Boxes are
// checked only for the ids listed in expect.
struct Case {
    const char* name;
    std::function<Element()> tree;
    std::vector<Expect> expect;
    double rem = 16;
};

// Lays out each case's tree in an 800 × 600 window (8 px per character at 16 px, so lines of
// 16 px text are 21 px high) and checks the boxes it expects.
template <std::size_t N>
void expect_boxes(const Case (&cases)[N]) {
    // Half the font size per character: 0.5 × 16 px = 8 px.
    FixedTextMeasurer measurer(0.5);
    for (const auto& c : cases) {
        Element root = c.tree();
        LayoutContext cx;
        cx.rem_px = c.rem;
        cx.measurer = &measurer;
        layout_tree(root, {800, 600}, cx);
        for (const auto& e : c.expect) {
            const Element* el = find(root, e.id);
            // Ends the whole helper on a missing id, since the next line reads through the
            // pointer; the cases after it are then not run.
            ASSERT_NE(el, nullptr) << c.name << ": " << e.id;
            EXPECT_EQ(el->layout.bounds, e.bounds)
                << c.name << ": " << e.id << " at " << el->layout.bounds.left() << ","
                << el->layout.bounds.top() << " " << el->layout.bounds.size.width << "x"
                << el->layout.bounds.size.height;
        }
    }
}

TEST(Layout, FlexCases) {
    const Case cases[] = {
        {"row with gap and padding",
         [] {
             // "a" starts at the 10 px padding, and "b" follows at 10 + 20 + 5 = 35.
             return box("root")
                 .flex_row()
                 .p(px(10))
                 .gap(px(5))
                 .child(box("a").w(px(20)).h(px(10)))
                 .child(box("b").w(px(30)).h(px(10)));
         },
         {{"a", {{10, 10}, {20, 10}}}, {"b", {{35, 10}, {30, 10}}}}},
        {"grow shares the free space by factor",
         [] {
             // "c" takes 60 of the 300 px, leaving 240 for three shares: 80 for "a" and 160 for
             // "b". With no height of their own, the boxes stretch to 50.
             return box("root")
                 .flex_row()
                 .w(px(300))
                 .h(px(50))
                 .child(box("a").grow(1))
                 .child(box("b").grow(2))
                 .child(box("c").w(px(60)));
         },
         {{"a", {{0, 0}, {80, 50}}}, {"b", {{80, 0}, {160, 50}}}, {"c", {{240, 0}, {60, 50}}}}},
        {"grow clamped by max hands the rest on",
         [] {
             // Equal shares would be 150 each. "a" stops at 50, and the 100 it can't use goes to
             // "b", making 250.
             return box("root")
                 .flex_row()
                 .w(px(300))
                 .h(px(10))
                 .child(box("a").grow(1).max_w(px(50)))
                 .child(box("b").grow(1));
         },
         {{"a", {{0, 0}, {50, 10}}}, {"b", {{50, 0}, {250, 10}}}}},
        {"shrink by basis, min clamp holds",
         [] {
             // The boxes are 100 px too wide together and would lose 50 each. "a" may only go down
             // to 80, so "b" gives up the other 80 and ends at 20.
             return box("root")
                 .flex_row()
                 .w(px(100))
                 .h(px(10))
                 .child(box("a").w(px(100)).min_w(px(80)))
                 .child(box("b").w(px(100)));
         },
         {{"a", {{0, 0}, {80, 10}}}, {"b", {{80, 0}, {20, 10}}}}},
        {"column with justify end and centred items",
         [] {
             // In a column, justify works on the height and items on the width: y = 100 - 20 = 80
             // and x = (100 - 20) / 2 = 40.
             return box("root")
                 .flex_col()
                 .w(px(100))
                 .h(px(100))
                 .items_center()
                 .justify(Justify::End)
                 .child(box("a").size(px(20)));
         },
         {{"a", {{40, 80}, {20, 20}}}}},
        {"space between",
         [] {
             // The 70 px left over are split into two gaps of 35, so "b" starts at 45 and "c" at
             // 90.
             return box("root")
                 .flex_row()
                 .w(px(100))
                 .h(px(10))
                 .justify_between()
                 .child(box("a").w(px(10)))
                 .child(box("b").w(px(10)))
                 .child(box("c").w(px(10)));
         },
         {{"a", {{0, 0}, {10, 10}}}, {"b", {{45, 0}, {10, 10}}}, {"c", {{90, 0}, {10, 10}}}}},
        {"absolute with insets on all sides",
         [] {
             // Insets count from inside the 1 px border. The inset-0 box is thus 198 × 98 at (1,
             // 1), and the corner box has its left edge at 199 - 10 - 20 = 169 and its top at 99 -
             // 5 - 20 = 74.
             return box("root")
                 .w(px(200))
                 .h(px(100))
                 .border(1, rgb(0, 0, 0))
                 .child(box("cursor").absolute().inset(px(0)))
                 .child(box("corner").absolute().right(px(10)).bottom(px(5)).size(px(20)));
         },
         {{"cursor", {{1, 1}, {198, 98}}}, {"corner", {{169, 74}, {20, 20}}}}},
        {"percent and full",
         [] {
             // Percentages refer to the parent along their own axis: widths of 100 and 200 from
             // 400, and a height of 10 from 100.
             return box("root")
                 .flex_row()
                 .w(px(400))
                 .h(px(100))
                 .child(box("a").w(percent(25)).h_full())
                 .child(box("b").w(percent(50)).h(percent(10)));
         },
         {{"a", {{0, 0}, {100, 100}}}, {"b", {{100, 0}, {200, 10}}}}},
        {"rem under zoom 150 %",
         [] { return box("root").flex_row().child(box("a").w(rems(2)).h(rems(0.5)).ml(rems(1))); },
         {{"a", {{24, 0}, {48, 12}}}},
         rem_for_zoom(15)},
        {"wrap moves items to the next line",
         [] {
             // Two boxes and a gap take 90 of the 100 px and a third would need 140, so "c" starts
             // a new line at 40 + 10 = 50. The gap applies between lines too.
             return box("root")
                 .flex_row()
                 .flex_wrap()
                 .w(px(100))
                 .gap(px(10))
                 .items(Align::Start)
                 .child(box("a").size(px(40)))
                 .child(box("b").size(px(40)))
                 .child(box("c").size(px(40)));
         },
         {{"a", {{0, 0}, {40, 40}}}, {"b", {{50, 0}, {40, 40}}}, {"c", {{0, 50}, {40, 40}}}}},
        {"margins push siblings",
         [] {
             // Margins add up rather than collapse: "b" starts at 10 + 6 + 4 = 20.
             return box("root")
                 .flex_col()
                 .child(box("a").h(px(10)).mb(px(6)))
                 .child(box("b").h(px(10)).mt(px(4)));
         },
         {{"a", {{0, 0}, {800, 10}}}, {"b", {{0, 20}, {800, 10}}}}},
    };
    expect_boxes(cases);
}

TEST(Layout, TruncatesOneLineTextWithEllipsis) {
    FixedTextMeasurer measurer(0.5);  // 8 px per character at 16 px
    // At 8 px a character, 64 px holds eight characters and 40 px holds five, the ellipsis
    // included. In the last row not even the ellipsis fits in 4 px, yet it is still shown rather
    // than nothing.
    struct Row {
        const char* text;
        double width;
        const char* shown;
    } rows[] = {
        {"abcdefgh", 64, "abcdefgh"},                             // fits exactly
        {"abcdefghij", 64, "abcdefg\u2026"},                      // 7 characters and the ellipsis
        {"\u00e9t\u00e9 long text", 40, "\u00e9t\u00e9 \u2026"},  // cuts at code points
        {"abc", 4, "\u2026"},
    };
    for (const auto& r : rows) {
        // Truncation is set on the cell, not on the text, so this also shows that the text inside
        // follows its box.
        Element root = Element::div().flex_row().child(Element::div()
                                                           .id("cell")
                                                           .w(px(r.width))
                                                           .truncate()
                                                           .child(Element::text(r.text).id("t")));
        LayoutContext cx;
        cx.measurer = &measurer;
        layout_tree(root, {800, 100}, cx);
        EXPECT_EQ(find(root, "t")->layout.display_text, r.shown) << r.text;
    }
}

// Lays out `root` in an 800 × 600 window with 8 px per character at 16 px (lines 21 px high).
void lay_out(Element& root) {
    // Static so that the measurer is built once and outlives each call; the context only borrows a
    // pointer to it. Results stay in the tree, so the context can be dropped.
    static FixedTextMeasurer measurer(0.5);
    LayoutContext cx;
    cx.measurer = &measurer;
    layout_tree(root, {800, 600}, cx);
}

// At 100 px a line holds 12 characters, so "alpha beta" stays whole and "gamma" moves down. At 72
// px it holds nine: the accented phrase before "plage" is eight code points but eleven bytes, so
// counting bytes would break it too early.
TEST(Layout, TextWrapsAtItsBoxOnWordBoundaries) {
    struct Row {
        const char* name;
        const char* text;
        double width;
        std::vector<std::string> lines;  // empty: one line as it stands
    } rows[] = {
        {"fits on one line", "alpha beta", 100, {}},
        {"breaks after the last word that fits",
         "alpha beta gamma delta",
         100,
         {"alpha beta", "gamma delta"}},
        {"a word wider than the line breaks between characters",
         "abcdefghijklmnopqrstuvwxyz",
         80,
         {"abcdefghij", "klmnopqrst", "uvwxyz"}},
        {"after a hyphen", "well-known words", 60, {"well-", "known", "words"}},
        {"line breaks of its own stay", "one\ntwo", 300, {"one", "two"}},
        {"code points, not bytes",
         "\u00e9t\u00e9 \u00e0 la plage",
         72,
         {"\u00e9t\u00e9 \u00e0 la", "plage"}},
    };
    for (const auto& r : rows) {
        Element root = Element::div().flex_col().child(Element::div()
                                                           .id("box")
                                                           .w(px(r.width))
                                                           .flex_col()
                                                           .child(Element::text(r.text).id("t")));
        lay_out(root);
        const Element* t = find(root, "t");
        // Text that needs no break leaves lines empty rather than holding one entry, which is why
        // the height check below counts an empty list as one line.
        EXPECT_EQ(t->layout.lines, r.lines) << r.name;
        EXPECT_EQ(t->layout.display_text, r.text) << r.name;
        double lines = r.lines.empty() ? 1 : static_cast<double>(r.lines.size());
        EXPECT_EQ(t->layout.bounds.size.height, 21 * lines) << r.name;
        EXPECT_EQ(find(root, "box")->layout.bounds.size.height, 21 * lines) << r.name;
    }
}

TEST(Layout, WrappedContentGivesItsHeightToTheColumnAroundIt) {
    const Case cases[] = {
        {"a wrapping row inside a column",
         [] {
             // "c" wraps, so the row is 40 + 10 + 40 = 90 high. "after" then starts at 90 + 4 =
             // 94; sizing the row as a single line would put it on top of "c".
             return box("root").flex_col().w(px(100)).child(
                 box("col")
                     .flex_col()
                     .gap(px(4))
                     .child(box("row")
                                .flex_row()
                                .flex_wrap()
                                .gap(px(10))
                                .items(Align::Start)
                                .child(box("a").size(px(40)))
                                .child(box("b").size(px(40)))
                                .child(box("c").size(px(40))))
                     .child(box("after").h(px(10))));
         },
         {{"row", {{0, 0}, {100, 90}}},
          {"c", {{0, 50}, {40, 40}}},
          {"after", {{0, 94}, {100, 10}}}}},
        {"an icon and a message in a row inside a column",
         [] {
             // The message starts at 10 + 16 + 8 = 34 and takes three lines of 21. The buttons
             // follow at 10 + 63 = 73, and the column ends at 73 + 30 + 10 = 113.
             return box("root").flex_col().w(px(200)).child(
                 box("col")
                     .flex_col()
                     .p(px(10))
                     .child(
                         box("row")
                             .flex_row()
                             .gap(px(8))
                             .child(box("icon").size(px(16)).flex_none())
                             .child(
                                 Element::text("This can't be undone once it is done.").id("msg")))
                     .child(box("buttons").h(px(30))));
         },
         // 180 px of row: 156 px for the message, 19 characters a line, three lines.
         {{"msg", {{34, 10}, {156, 63}}},
          {"row", {{10, 10}, {180, 63}}},
          {"buttons", {{10, 73}, {180, 30}}},
          {"col", {{0, 0}, {200, 113}}}}},
        {"a popover with a max width wraps its text",
         [] {
             // The 120 px limit less 20 of padding leaves 100 px, or 12 characters. The text
             // breaks into "Exporting", "rows isn't" and "available", so the popover is 3 × 21 +
             // 20 = 83 high.
             return box("root")
                 .flex_row()
                 .items(Align::Start)
                 .child(box("pop").flex_col().max_w(px(120)).p(px(10)).child(
                     Element::text("Exporting rows isn't available").id("msg")));
         },
         {{"pop", {{0, 0}, {120, 83}}}, {"msg", {{10, 10}, {100, 63}}}}},
    };
    expect_boxes(cases);
}

TEST(Layout, TruncatedTextStaysOnOneLine) {
    Element root = Element::div().flex_col().w(px(80)).child(
        Element::text("alpha beta gamma delta").id("t").truncate());
    lay_out(root);
    const Element* t = find(root, "t");
    // Truncation turns wrapping off: the text is cut to nine characters and the ellipsis, which
    // fill the 80 px, instead of gaining lines.
    EXPECT_TRUE(t->layout.lines.empty());
    EXPECT_EQ(t->layout.display_text, "alpha bet\u2026");
    EXPECT_EQ(t->layout.bounds.size.height, 21);
}

TEST(Layout, ShrinkingKeepsMinimumContent) {
    const Case cases[] = {
        {"a word keeps its width, the empty box shrinks",
         [] {
             // The word can't break without being split, so its 80 px are its minimum and the
             // empty box takes the whole loss, down to 20.
             return box("root")
                 .flex_row()
                 .w(px(100))
                 .h(px(30))
                 .child(Element::text("abcdefghij").id("word"))
                 .child(box("b").w(px(100)));
         },
         {{"word", {{0, 0}, {80, 30}}}, {"b", {{80, 0}, {20, 30}}}}},
        {"a truncated text shrinks to what is left",
         [] {
             // A truncated text has no such minimum, so it gives way to the 40 px button and keeps
             // 20.
             return box("root")
                 .flex_row()
                 .w(px(60))
                 .h(px(30))
                 .child(Element::text("abcdefghij").id("name").grow().truncate())
                 .child(box("button").w(px(40)).flex_none());
         },
         {{"name", {{0, 0}, {20, 30}}}, {"button", {{20, 0}, {40, 30}}}}},
        {"an unshrinkable button inside a shrinking group keeps its width",
         [] {
             // The group can't go below its button, six characters or 48 px, while the truncated
             // label beside it may vanish. "side" gets the remaining 52.
             return box("root")
                 .flex_row()
                 .w(px(100))
                 .h(px(30))
                 .child(box("group")
                            .flex_row()
                            .child(box("search").flex_none().child(Element::text("search")))
                            .child(Element::text("abcdefghijkl").id("label").truncate()))
                 .child(box("side").w(px(400)));
         },
         {{"search", {{0, 0}, {48, 30}}},
          {"group", {{0, 0}, {48, 30}}},
          {"side", {{48, 0}, {52, 30}}}}},
        {"a scroll container takes a column's overflow, the header keeps its height",
         [] {
             // The ten entries need 300 px, but a scroll container isn't held to its content's
             // size. The header keeps 21 + 20 = 41 and the list gets the other 59.
             Element list = box("list").flex_col().grow().overflow_y_scroll();
             for (int i = 0; i < 10; ++i) list.child(box("entry").h(px(30)).flex_none());
             return box("root")
                 .flex_col()
                 .h(px(100))
                 .child(box("header").p(px(10)).child(Element::text("Table history")))
                 .child(std::move(list));
         },
         {{"header", {{0, 0}, {800, 41}}}, {"list", {{0, 41}, {800, 59}}}}},
        {"a wrapping text shrinks to its widest word and wraps",
         [] {
             // The widest word, "efgh", sets the minimum at 4 × 8 = 32 px, so "b" shrinks from 400
             // to 68.
             return box("root")
                 .flex_row()
                 .w(px(100))
                 .h(px(50))
                 .child(Element::text("ab cd efgh").id("t"))
                 .child(box("b").w(px(400)));
         },
         {{"t", {{0, 0}, {32, 50}}}, {"b", {{32, 0}, {68, 50}}}}},
    };
    expect_boxes(cases);
}

TEST(Layout, ScrollOffsetsMoveChildrenAndClampToContent) {
    FixedTextMeasurer measurer;
    // The handle shares its state with the element that tracks it, so the offset set here is seen
    // by layout and the clamped value can be read back afterwards.
    auto handle = ScrollHandle::make();
    handle.state().offset = {0, 1e9};  // far past the end: clamped by layout
    Element root =
        Element::div().id("list").flex_col().h(px(100)).overflow_y_scroll().track_scroll(handle);
    for (int i = 0; i < 10; ++i)
        root.child(Element::div().id(ElementId("row", i)).h(px(30)).flex_none());
    LayoutContext cx;
    cx.measurer = &measurer;
    layout_tree(root, {200, 100}, cx);
    // Ten rows of 30 px make 300 in a 100 px view, so the largest offset is 200. The last row then
    // sits at 270 - 200 = 70, and the first lies fully above the view and is marked hidden.
    EXPECT_DOUBLE_EQ(handle.offset().y, 200);
    EXPECT_DOUBLE_EQ(find(root, "row:9")->layout.bounds.top(), 70);
    EXPECT_TRUE(find(root, "row:0")->layout.hidden);
}

}  // namespace
}  // namespace zevadev::ui
