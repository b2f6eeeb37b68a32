#include "zevadev/ui/layout.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace zevadev::ui {
namespace {

Element box(const char* id) { return Element::div().id(id); }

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

struct Case {
    const char* name;
    std::function<Element()> tree;
    std::vector<Expect> expect;
    double rem = 16;
};

TEST(Layout, FlexCases) {
    const Case cases[] = {
        {"row with gap and padding",
         [] {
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
             return box("root")
                 .flex_col()
                 .child(box("a").h(px(10)).mb(px(6)))
                 .child(box("b").h(px(10)).mt(px(4)));
         },
         {{"a", {{0, 0}, {800, 10}}}, {"b", {{0, 20}, {800, 10}}}}},
    };
    FixedTextMeasurer measurer;
    for (const auto& c : cases) {
        Element root = c.tree();
        LayoutContext cx;
        cx.rem_px = c.rem;
        cx.measurer = &measurer;
        layout_tree(root, {800, 600}, cx);
        for (const auto& e : c.expect) {
            const Element* el = find(root, e.id);
            ASSERT_NE(el, nullptr) << c.name << ": " << e.id;
            EXPECT_EQ(el->layout.bounds, e.bounds)
                << c.name << ": " << e.id << " at " << el->layout.bounds.left() << ","
                << el->layout.bounds.top() << " " << el->layout.bounds.size.width << "x"
                << el->layout.bounds.size.height;
        }
    }
}

TEST(Layout, TruncatesOneLineTextWithEllipsis) {
    FixedTextMeasurer measurer(0.5);  // 8 px per character at 16 px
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

TEST(Layout, ScrollOffsetsMoveChildrenAndClampToContent) {
    FixedTextMeasurer measurer;
    auto handle = ScrollHandle::make();
    handle.state().offset = {0, 1e9};  // far past the end: clamped by layout
    Element root =
        Element::div().id("list").flex_col().h(px(100)).overflow_y_scroll().track_scroll(handle);
    for (int i = 0; i < 10; ++i)
        root.child(Element::div().id(ElementId("row", i)).h(px(30)).flex_none());
    LayoutContext cx;
    cx.measurer = &measurer;
    layout_tree(root, {200, 100}, cx);
    EXPECT_DOUBLE_EQ(handle.offset().y, 200);
    EXPECT_DOUBLE_EQ(find(root, "row:9")->layout.bounds.top(), 70);
    EXPECT_TRUE(find(root, "row:0")->layout.hidden);
}

}  // namespace
}  // namespace zevadev::ui
