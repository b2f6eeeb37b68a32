/*
 * Follows a table search from the typed text to the highlighted cell, first on plain state and
 * then through the shell. Store hits are turned into a SearchPage, apply_search_page puts it into
 * a TableSearchState when the generations agree, and search_step then either selects a loaded hit
 * or asks for another page. The helpers build pages with one hit per row, so expected rows can be
 * found by counting. SearchSteps answers the fetches itself in place of a store, while SearchBox
 * uses clicks, keys and a clock moved by hand.
 */
#include "shell/table/search.hpp"

#include <gtest/gtest.h>

#include "shell/table/grid_delegate.hpp"
#include "shell/table/grid_view.hpp"
#include "shell/table/view_tools_fixture.hpp"
#include "zevadev/storage/tables/cell_search.hpp"

namespace zevadev::app {
namespace {

// A request for fields 4 and 7 of the table (ordinals 0 and 1).
SearchPageRequest request(std::uint64_t generation, std::size_t page = 0, bool fresh = true,
                          std::optional<std::int64_t> cursor = std::nullopt,
                          bool backwards = false) {
    SearchPageRequest r;
    r.generation = generation;
    r.page_index = page;
    r.fresh = fresh;
    r.cursor = cursor;
    r.backwards = backwards;
    // The order matters: a hit carries an ordinal into these two parallel lists, so ordinal 1
    // means field_a and becomes table field 7. The ids are out of alphabetical order, so sorting
    // them would show up as a wrong field.
    r.field_ids = {"field_b", "field_a"};
    r.field_indices = {4, 7};
    return r;
}

// One hit per row from `first_row`, all on ordinal 0, and a total.
SearchPage page_of_rows(std::int64_t first_row, std::size_t count, std::uint64_t total) {
    SearchPage p;
    for (std::size_t i = 0; i < count; ++i) p.hits.emplace_back(first_row + std::int64_t(i), 0);
    // The total is independent of the number of hits, so a page can stand for part of a longer
    // result.
    p.total = total;
    return p;
}

// The second argument is a count, not an end: rows_from(0, 98) gives 0 to 97.
std::vector<std::int64_t> rows_from(std::int64_t first, std::size_t count) {
    std::vector<std::int64_t> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(first + std::int64_t(i));
    return out;
}

// Keeps order and repeats, so several hits in one row give that row several times.
std::vector<std::int64_t> rows_of(const SearchResults& r) {
    std::vector<std::int64_t> out;
    for (const auto& h : r.hits) out.push_back(h.row);
    return out;
}

TEST(SearchText, TrimsUnicodeWhiteSpace) {
    EXPECT_EQ(read_search_text("  abc \t"), "abc");
    EXPECT_EQ(read_search_text("\xC2\xA0"
                               "abc"
                               "\xE3\x80\x80"),
              "abc")
        << "no-break, ideographic";
    // Text with nothing left after trimming gives no value rather than an empty string, just like
    // an empty box.
    EXPECT_EQ(read_search_text(" \xC2\xA0 "), std::nullopt);
    EXPECT_EQ(read_search_text(""), std::nullopt);
}

// Two of the four hits survive. "hidden" is not among the requested fields and row -1 is no real
// row; field_a at row 3 becomes (3, 1) and field_b at row 5 becomes (5, 0).
TEST(SearchPages, StoreHitsKeepOnlyShownFieldsAtRealRows) {
    storage::CellSearchPage stored;
    stored.hits = {
        {"r1", "field_a", 3}, {"r1", "hidden", 3}, {"r2", "field_b", -1}, {"r3", "field_b", 5}};
    stored.cell_hits = 40;
    stored.counts_capped = true;
    const SearchPage page = search_page_from(stored, {"field_b", "field_a"});
    EXPECT_EQ(page.hits, (std::vector<std::pair<std::int64_t, std::size_t>>{{3, 1}, {5, 0}}));
    // The store's own count, not the two hits that were kept.
    EXPECT_EQ(page.total, 40u);
    EXPECT_TRUE(page.capped);
}

TEST(SearchPages, ApplyDropsStaleTrimsFullPagesAndMapsFields) {
    struct Case {
        const char* name;
        SearchPage page;
        std::vector<std::int64_t> rows;
    };
    SearchPage last_row_spills = page_of_rows(0, 98, 250);
    // Three hits on row 98 bring the page to 101. A full page may have been cut in the middle of
    // its last row, so that whole row is left for the next page and rows 0 to 97 remain.
    for (int i = 0; i < 3; ++i) last_row_spills.hits.emplace_back(98, std::size_t(i % 2));
    SearchPage one_row;
    // Here the last row is also the only one. Dropping it would leave an empty page, so all 100
    // hits stay.
    for (int i = 0; i < 100; ++i) one_row.hits.emplace_back(7, 0);
    one_row.total = 300;
    SearchPage bad_ordinal = page_of_rows(0, 2, 3);
    // The request names two fields, so only ordinals 0 and 1 can be mapped; 5 has no field to
    // point at.
    bad_ordinal.hits.emplace_back(2, 5);
    const Case cases[] = {
        {"short page kept whole", page_of_rows(0, 3, 3), {0, 1, 2}},
        {"full page ends before its last row", last_row_spills, rows_from(0, 98)},
        {"all hits in one row stay", one_row, std::vector<std::int64_t>(100, 7)},
        {"ordinal outside the request dropped", bad_ordinal, {0, 1}},
        {"error page has no hits", SearchPage{"Store failed", {{0, 0}}, 9, true}, {}},
    };
    for (const auto& c : cases) {
        TableSearchState state;
        // Must equal the generation of the request, or the page would be dropped as stale.
        state.generation = 5;
        ASSERT_TRUE(apply_search_page(state, c.page, request(5))) << c.name;
        ASSERT_TRUE(state.results) << c.name;
        EXPECT_EQ(rows_of(*state.results), c.rows) << c.name;
    }

    TableSearchState state;
    state.generation = 2;
    EXPECT_FALSE(apply_search_page(state, page_of_rows(0, 3, 3), request(1)));
    EXPECT_FALSE(state.results) << "an older run's page changes nothing";
    SearchPage mixed;
    // Ordinal 1 comes first on purpose. The hits keep the page's order, so field 7 stays ahead of
    // field 4 and becomes the current match.
    mixed.hits = {{4, 1}, {4, 0}};
    mixed.total = 2;
    mixed.capped = true;
    ASSERT_TRUE(apply_search_page(state, mixed, request(2)));
    EXPECT_EQ(state.results->hits, (std::vector<SearchHit>{{4, 7}, {4, 4}}));
    EXPECT_TRUE(state.total_capped);
    EXPECT_EQ(state.current, (SearchHit{4, 7}));
    // An error on a current request is still applied: it clears the hits, the total and the
    // current match of the search before it.
    ASSERT_TRUE(apply_search_page(state, SearchPage{"failed", {}, 0, false}, request(2, 0, true)));
    EXPECT_EQ(search_counter_text(*state.results, state.total_capped), "0/0");
    EXPECT_FALSE(state.current);
}

// The position is the page's start plus the index in the page plus one: 99 + 4 + 1 gives
// "104/250". With no hits it is 0 whatever the total, and a capped total gets a plus sign.
TEST(SearchPages, CounterText) {
    struct Case {
        std::size_t hits;
        std::size_t hit_index;
        std::uint64_t page_start;
        std::uint64_t total;
        bool capped;
        const char* text;
    } cases[] = {
        {1, 0, 0, 1, false, "1/1"},          {0, 0, 0, 0, false, "0/0"},
        {0, 0, 0, 12, false, "0/12"},        {100, 2, 0, 10000, true, "3/10000+"},
        {100, 4, 99, 250, false, "104/250"},
    };
    for (const auto& c : cases) {
        SearchResults r;
        r.hits.resize(c.hits);
        r.hit_index = c.hit_index;
        r.page_starts = {0, c.page_start};
        r.page_cursors = {std::nullopt, 10};
        // Page 1 is used only when the case has a start other than zero, so that
        // page_starts[page_index] is always the start under test.
        r.page_index = c.page_start == 0 ? 0 : 1;
        r.total = c.total;
        EXPECT_EQ(search_counter_text(r, c.capped), c.text);
    }
}

// Steps through a search of 250 matches, one per row, the way the box does: a Select moves at
// once, a Fetch is answered with the page the store would give.
class SearchSteps : public ::testing::Test {
protected:
    void SetUp() override {
        state.query = "acme";
        state.generation = 1;
        // The 100 hits fill the page, so its last row is cut and 99 remain, with row 0 as the
        // current match.
        ASSERT_TRUE(apply_search_page(state, page_of_rows(0, 100, 250), request(1)));
    }
    // One step; a fetch is answered and applied. The row of the current match after it.
    std::int64_t step(bool forward) {
        auto move = search_step(state, forward);
        EXPECT_TRUE(move);
        if (const auto* fetch = std::get_if<SearchFetch>(&*move)) {
            // The cursor is the last row already covered, so the answer begins one after it:
            // cursor 98 gives rows from 99. No cursor means the first page.
            const std::int64_t first = fetch->cursor ? *fetch->cursor + 1 : 0;
            // At most 100 rows, fewer at the end: from row 198 only 52 are left, a short page that
            // is kept whole.
            const std::size_t count = std::min<std::int64_t>(100, 250 - first);
            EXPECT_TRUE(apply_search_page(
                state, page_of_rows(first, count, 250),
                request(1, fetch->page_index, false, fetch->cursor, fetch->backwards)));
        } else {
            // search_step has already moved its index within the page; the caller only has to
            // record the hit.
            state.current = std::get<SearchSelect>(*move).hit;
        }
        // -1 stands for no current match, since real rows start at 0.
        return state.current ? state.current->row : -1;
    }
    std::string counter() { return search_counter_text(*state.results, false); }
    TableSearchState state;
};

TEST_F(SearchSteps, CrossPagesBothWaysAndWrapAtTheEnds) {
    // Full pages are cut before their last row: page 0 holds rows 0..98.
    EXPECT_EQ(state.results->hits.size(), 99u);
    EXPECT_EQ(step(false), 0) << "previous from the first match of several pages stays";
    // 98 steps lead from row 0 to row 98, the last match of page 0, without a fetch.
    for (int i = 0; i < 98; ++i) step(true);
    EXPECT_EQ(counter(), "99/250");
    EXPECT_EQ(step(true), 99);
    EXPECT_EQ(counter(), "100/250") << "the next page goes on without a gap";
    EXPECT_EQ(step(false), 98) << "back into page 0 ends on its last match";
    EXPECT_EQ(counter(), "99/250");
    EXPECT_EQ(step(true), 99);
    // Page 1 holds rows 99 to 197, so 98 more steps reach its last match and the next one has to
    // fetch page 2.
    for (int i = 0; i < 98; ++i) step(true);
    EXPECT_EQ(step(true), 198);
    EXPECT_EQ(state.results->page_index, 2u);
    EXPECT_EQ(step(false), 197) << "previous on page 2's first match shows page 1's last";
    EXPECT_EQ(state.results->page_index, 1u);
    EXPECT_EQ(step(true), 198);
    while (state.current->row < 249) step(true);
    // Page 2 starts at 198 and its last index is 51: 198 + 51 + 1 = 250.
    EXPECT_EQ(counter(), "250/250");
    EXPECT_EQ(step(true), 0) << "next on the last match fetches the first page";
    EXPECT_EQ(counter(), "1/250");
}

TEST(SearchStepsOnePage, WrapBothWaysAndNothingWithoutASearch) {
    TableSearchState state;
    EXPECT_FALSE(search_step(state, true));
    state.query = "x";
    // Generation 0 matches the untouched state. The hits are rows 3, 4 and 5, and the total of 3
    // says there are no further pages.
    ASSERT_TRUE(apply_search_page(state, page_of_rows(3, 3, 3), request(0)));
    auto select = [&](bool forward) {
        auto move = search_step(state, forward);
        // std::get throws if the move is a fetch, so this also checks that wrapping within a
        // single page asks the store for nothing.
        return std::get<SearchSelect>(*move).hit.row;
    };
    EXPECT_EQ(select(false), 5) << "previous from the first goes to the last";
    EXPECT_EQ(select(true), 3) << "next from the last returns to the first";
    EXPECT_EQ(select(true), 4);
}

// The box over a real store: typing, the debounce, Enter, the buttons and the counter.
class SearchBox : public testing::ViewToolsShell {
protected:
    std::string counter() { return text("search-count"); }
    std::optional<std::int64_t> current_row() {
        return shell_.read([](const Shell& s) -> std::optional<std::int64_t> {
            const auto& c = s.table_bar.search.current;
            return c ? std::optional(c->row) : std::nullopt;
        });
    }
    // The grid's highlighted cell: (row, field index).
    std::optional<std::pair<std::size_t, std::size_t>> highlighted() {
        // Dereferences the shell's grid, so a table must be open before this is called.
        auto table = shell_.read([](const Shell& s) { return *s.grid; })
                         .read([](const GridView& g) { return g.table(); });
        return table.update([](ui::Table& t, ui::EntityContext&) {
            return t.delegate_as<GridDelegate>().highlighted_cell;
        });
    }
};

TEST_F(SearchBox, TypingWaitsForThreeCharactersThenEnterStepsAndWraps) {
    // Rows 0, 2 and 4 match "acm" because letter case is ignored; row 3 is left for the second
    // search.
    make_table({"Acme Ltd", "Bolt", "ACME GmbH", "Zed", "acme.io"});
    open();
    ASSERT_TRUE(h_->click("search"));
    settle();
    h_->type("ac");
    h_->advance_clock(kSearchDebounce);
    settle();
    EXPECT_EQ(counter(), "<none>") << "two characters do not search by themselves";
    h_->type("m");
    // Half the wait is too short to start the search; the full wait added below completes it.
    h_->advance_clock(kSearchDebounce / 2);
    settle();
    EXPECT_EQ(counter(), "<none>") << "still waiting for the typing to pause";
    h_->advance_clock(kSearchDebounce);
    settle();
    EXPECT_EQ(counter(), "1/3");
    EXPECT_EQ(current_row(), 0);
    EXPECT_EQ(highlighted(), (std::pair<std::size_t, std::size_t>{0, 0}));
    EXPECT_FALSE(h_->find("search-next")->disabled);
    for (auto [expected_row, text] :
         std::vector<std::pair<std::int64_t, std::string>>{{2, "2/3"}, {4, "3/3"}, {0, "1/3"}}) {
        h_->keystroke("enter");
        settle();
        EXPECT_EQ(counter(), text);
        EXPECT_EQ(current_row(), expected_row);
        EXPECT_EQ(highlighted(),
                  (std::pair<std::size_t, std::size_t>{static_cast<std::size_t>(expected_row), 0}));
    }
    ASSERT_TRUE(h_->click("search-prev"));
    settle();
    EXPECT_EQ(counter(), "3/3") << "previous from the first wraps to the last";

    // Another text and Enter: a new search from its first match, at once.
    shell_.read([](const Shell& s) { return *s.table_bar.search_input; })
        .update([](ui::TextInput& t, ui::EntityContext& cx) { t.set_text("zed", false, cx); });
    // The text was set from code, so the click is what puts the focus in the input for Enter to
    // reach it.
    ASSERT_TRUE(h_->click("search-input"));
    h_->keystroke("enter");
    settle();
    EXPECT_EQ(counter(), "1/1");
    EXPECT_EQ(current_row(), 3);
    EXPECT_TRUE(h_->find("search-next")->disabled) << "one match: nothing to step to";
}

TEST_F(SearchBox, EnterWalksAcrossPagesAndWrapsToTheFirst) {
    // One match more than a full page of 100. The first page is cut to 99 rows, which leaves rows
    // 99 and 100 for the second.
    std::vector<std::string> names(101, "same name");
    make_table(names);
    open();
    ASSERT_TRUE(h_->click("search"));
    settle();
    h_->type("same");
    // Starts the search at once, without the clock being moved past the debounce.
    h_->keystroke("enter");
    settle();
    EXPECT_EQ(counter(), "1/101");
    shell_.update([&](Shell& s, ui::EntityContext& cx) {
        // All 98 steps stay on the first page, so they can run in one update with no fetch to wait
        // for.
        for (int i = 0; i < 98; ++i) step_search_match(s, h_->app(), true);
        cx.notify();
    });
    settle();
    EXPECT_EQ(counter(), "99/101");
    // The first Enter fetches the second page, the next moves within it, and the last fetches the
    // first page again. Each needs settle() before the counter is read.
    for (const char* text : {"100/101", "101/101", "1/101"}) {
        h_->keystroke("enter");
        settle();
        EXPECT_EQ(counter(), text);
    }
    EXPECT_EQ(current_row(), 0);
}

TEST_F(SearchBox, FocusSearchTogglesTheBoxAndAnEmptyBoxClosesWhenLeft) {
    make_table({"Acme"});
    open();
    // Takes the focus out of the search box, which is how the test leaves it.
    const auto shell_focus = [&] {
        h_->window().focus(shell_.read([](const Shell& s) { return s.focus_handle; }));
    };
    shell_focus();
    ASSERT_TRUE(h_->keystroke("secondary-f"));
    settle();
    ASSERT_TRUE(h_->find("search-input"));
    EXPECT_TRUE(h_->find("search-input")->focused);
    ASSERT_TRUE(h_->keystroke("secondary-f"));
    settle();
    EXPECT_FALSE(h_->find("search-input")) << "the key closes a focused box";

    ASSERT_TRUE(h_->keystroke("secondary-f"));
    // Spaces are nothing to search for, yet they count as content when the box decides whether to
    // close.
    h_->type("  ");
    settle();
    shell_focus();
    settle();
    EXPECT_TRUE(h_->find("search-input")) << "spaces keep the box open";
    // The same key that closes a focused box must only move the focus here, because the box is
    // open but was left.
    ASSERT_TRUE(h_->keystroke("secondary-f"));
    settle();
    EXPECT_TRUE(h_->find("search-input")->focused) << "the key focuses an open box";
}

}  // namespace
}  // namespace zevadev::app
