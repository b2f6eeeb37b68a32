/*
 * Drives a searchable list through a test window with two small delegates. Fruits filters its
 * names by the query the list hands it, so the tests can follow typed text through the filter to
 * the selected row and the ListConfirmed events. Numbers has a thousand rows of a fixed height and
 * shows that drawing stays near the view while the scroll range covers the whole list. After input
 * that changes what is shown, the tests run pending work and draw before they look for elements.
 * The stepping and trimming functions are also checked directly, without a window.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zevadev/ui/searchable_list.hpp"
#include "zevadev/ui/test_harness.hpp"

namespace zevadev::ui {
namespace {

// Fruit names whose row shows when it holds the query.
struct Fruits {
    std::vector<std::string> names;
    std::string query;
    // Returns indices into names, so a row number is a position in this result and not in names.
    // With the query "an" the four fruits of the first test give {1}, and row 0 is banana. An
    // empty query is found in every string and keeps all rows.
    std::vector<std::size_t> shown() const {
        std::vector<std::size_t> out;
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i].find(query) != std::string::npos) out.push_back(i);
        return out;
    }
    std::size_t row_count() const { return shown().size(); }
    std::optional<Element> render_row(std::size_t row, bool selected, const Theme&) const {
        const auto rows = shown();
        // The filter is applied again on each call, so a row number from a longer list can lie
        // past the end. It gets no element instead of a bad read.
        if (row >= rows.size()) return std::nullopt;
        // The id holds the row on screen, not the index in names: after a search for "an",
        // "fruit:0" is banana.
        return Element::text(names[rows[row]]).id(ElementId("fruit", static_cast<std::int64_t>(row))).selected(selected);
    }
    void search(std::string q) { query = std::move(q); }
    Element render_empty(const Theme&) const { return Element::text("None").id("none"); }
};

using FruitList = SearchableList<Fruits>;

struct Host {
    Entity<FruitList> list;
    Element render(ViewContext<Host>&) { return Element::div().size_full().child(Element::view(list)); }
};

TEST(SearchableList, SearchSelectsTheFirstRowKeysMoveAndEnterOrAClickConfirms) {
    TestHarness h;
    FruitList::Options options;
    options.id = "fruits";
    auto list = make_entity<FruitList>(Fruits{{"apple", "banana", "cherry", "grape"}, {}}, options);
    std::vector<std::size_t> confirmed;
    auto sub = list.subscribe<ListConfirmed>([&](const ListConfirmed& e) { confirmed.push_back(e.row); });
    h.open_window(make_entity<Host>(Host{list}));
    h.run_until_idle();
    h.draw();
    // Reads the selection afresh on each call, so it can be used before and after every key.
    auto selected = [&] { return list.read([](const FruitList& l) { return l.selected(); }); };
    EXPECT_EQ(selected(), std::optional<std::size_t>(0));

    ASSERT_TRUE(h.click("fruits-search"));
    h.type("an");  // banana only
    h.draw();
    EXPECT_EQ(list.read([](const FruitList& l) { return l.delegate().query; }), "an");
    EXPECT_TRUE(h.find("fruit:0"));
    EXPECT_FALSE(h.find("fruit:1"));
    h.keystroke("down");
    EXPECT_EQ(selected(), std::optional<std::size_t>(0)) << "the last row stays";
    h.keystroke("enter");
    h.run_until_idle();
    // The event carries the filtered row, so confirming banana reports 0 although it is the second
    // name.
    EXPECT_EQ(confirmed, (std::vector<std::size_t>{0}));

    // Typing goes on after "an", so the query becomes "anx", which no name holds.
    h.type("x");  // nothing
    h.draw();
    EXPECT_TRUE(h.find("none"));
    EXPECT_EQ(selected(), std::nullopt);
    h.keystroke("enter");
    h.run_until_idle();
    EXPECT_EQ(confirmed.size(), 1u) << "nothing to confirm";

    // Sets the search from code rather than by keys. The two blanks replace "anx" and reach the
    // delegate as an empty query, which brings all four rows back.
    list.update([](FruitList& l, EntityContext& cx) {
        l.set_search_text("  ");  // blank: every row, searched trimmed
        cx.notify();
    });
    h.draw();
    EXPECT_EQ(list.read([](const FruitList& l) { return l.delegate().query; }), "");
    h.keystroke("up");
    h.keystroke("up");
    EXPECT_EQ(selected(), std::optional<std::size_t>(0)) << "the first row stays";
    h.keystroke("down");
    EXPECT_EQ(selected(), std::optional<std::size_t>(1));
    // One click both selects the row and confirms it, with no Enter needed.
    ASSERT_TRUE(h.click("fruit:3"));
    h.run_until_idle();
    EXPECT_EQ(confirmed, (std::vector<std::size_t>{0, 3}));
    EXPECT_EQ(selected(), std::optional<std::size_t>(3));
}

TEST(SearchableList, StepsStopAtTheEndsAndEnterFromNoSelection) {
    // One step from a selection in a list of count rows. With nothing selected, down enters at the
    // first row and up at the last. A selection past the end counts as none, so from 7 of 3 down
    // gives 0. An empty list gives no selection.
    struct Case {
        std::optional<std::size_t> from;
        std::size_t count;
        bool down;
        std::optional<std::size_t> to;
    };
    const std::vector<Case> cases = {
        {std::nullopt, 0, true, std::nullopt}, {2, 0, false, std::nullopt},
        {std::nullopt, 3, true, 0},            {std::nullopt, 3, false, 2},
        {1, 3, true, 2},                       {2, 3, true, 2},
        {0, 3, false, 0},                      {7, 3, true, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(step_list_selection(c.from, c.count, c.down), c.to)
            << c.from.value_or(99) << " of " << c.count << (c.down ? " down" : " up");
    EXPECT_EQ(trimmed_search_text(" \tkiwi \n"), "kiwi");
    EXPECT_EQ(trimmed_search_text("   "), "");
}

// A thousand rows of 32 px.
struct Numbers {
    // Each row is a div with a text child, so building all thousand would go far beyond the 60
    // nodes the test allows.
    std::size_t row_count() const { return 1000; }
    std::optional<Element> render_row(std::size_t row, bool, const Theme&) const {
        return Element::div()
            .id(ElementId("number", static_cast<std::int64_t>(row)))
            .h(px(32))
            .flex_none()
            .child(Element::text(std::to_string(row)));
    }
    void search(std::string) {}
    Element render_empty(const Theme&) const { return Element::text("None"); }
};

TEST(SearchableList, RowsOfOneHeightAreDrawnOnlyAroundTheView) {
    TestHarness h;
    SearchableList<Numbers>::Options options;
    options.id = "many";
    // Must equal the height render_row gives its rows, since the places of rows that are not built
    // follow from this number.
    options.row_height = 32;
    auto list = make_entity<SearchableList<Numbers>>(Numbers{}, options);
    struct NumbersHost {
        Entity<SearchableList<Numbers>> list;
        Element render(ViewContext<NumbersHost>&) {
            return Element::div().size_full().child(Element::view(list));
        }
    };
    h.open_window(make_entity<NumbersHost>(NumbersHost{list}));
    h.run_until_idle();
    h.draw();
    // The rows start below the search box, so later positions are measured from here and not from
    // 0.
    const double top = h.find("many-rows")->bounds.top();
    EXPECT_TRUE(h.find("number:0"));
    EXPECT_TRUE(h.find("number:9"));
    // Ten rows fill the 320 px and four more follow; nothing of the other 985 is built.
    EXPECT_LT(h.window().frame().nodes.size(), 60u);

    // Scrolled 500 rows down, the rows there are drawn in their places.
    ASSERT_TRUE(h.scroll("many-rows", {0, 32 * 500}));
    h.run_until_idle();
    h.draw();
    ASSERT_TRUE(h.find("number:500"));
    // 500 rows of 32 px are 16000 px, exactly the distance scrolled, so row 500 starts flush with
    // the top.
    EXPECT_DOUBLE_EQ(h.find("number:500")->bounds.top(), top);
    EXPECT_TRUE(h.find("number:509"));
    EXPECT_FALSE(h.find("number:0"));
    // The spacers keep the whole list's height: the last row can still be reached.
    ASSERT_TRUE(h.scroll("many-rows", {0, 32 * 1000}));
    // The scroll asks for 32000 px more than the 16000 already passed and is clamped to 32000 -
    // 320 = 31680, which puts the last row's bottom at the lower edge of the view.
    h.run_until_idle();
    h.draw();
    ASSERT_TRUE(h.find("number:999"));
    EXPECT_DOUBLE_EQ(h.find("number:999")->bounds.bottom(), top + 320);
}

}  // namespace
}  // namespace zevadev::ui
