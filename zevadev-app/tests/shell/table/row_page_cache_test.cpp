/*
 * Drives RowPageCache by hand, with the tests playing the page loader: reset_pages sets the row
 * count, request_window returns the pages to load, and apply_page_answer delivers rows or an
 * error. An answer has to carry the current page generation to be taken. Pages go by two numbers
 * here: requests and answers use the position of the first row (0, 200, 400), while pages() is
 * keyed by page index (0, 1, 2). A last test covers RowSelection.
 */
#include "shell/table/row_page_cache.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace zevadev::app {
namespace {

// The record id is the tag plus the row's position, so an id such as old250 tells both where a row
// belongs and which round of answers brought it.
std::vector<PositionedRow> page_rows(std::size_t page_start, std::size_t count,
                                     const std::string& tag = "r") {
    std::vector<PositionedRow> rows;
    for (std::size_t i = 0; i < count; ++i) {
        GridRow row;
        row.record_id = tag + std::to_string(page_start + i);
        row.display_texts = {tag + " text " + std::to_string(page_start + i)};
        rows.push_back({page_start + i, std::move(row)});
    }
    return rows;
}

std::vector<std::size_t> held_pages(const RowPageCache& cache) {
    std::vector<std::size_t> out;
    for (const auto& entry : cache.pages()) out.push_back(entry.first);
    std::sort(out.begin(), out.end());
    return out;
}

// Answers every requested page with full rows.
void answer_all(RowPageCache& cache, const std::vector<std::size_t>& starts,
                const std::string& tag = "r") {
    for (std::size_t start : starts) {
        // The last page can be short: with 300 rows, the page at 200 gets 100. A start past the
        // row count would wrap the unsigned subtraction, so pass starts from this cache's own
        // request_window.
        const std::size_t count = std::min(kGridPageSize, cache.row_count() - start);
        cache.apply_page_answer(cache.page_generation(), start, page_rows(start, count, tag));
    }
}

TEST(RowPageCache, RequestsTheVisiblePagesWithOnePageOfMargin) {
    struct Case {
        const char* name;
        std::size_t rows, start, end;
        std::vector<std::size_t> requested;
    };
    // The end is exclusive. For 390 to 430 the visible rows lie on pages 1 and 2, and the margin
    // adds 0 and 3. For 99,980 to 100,000 the last page is 499, so the margin adds only 498.
    const std::vector<Case> cases = {
        {"empty table", 0, 0, 40, {}},
        {"top of a large table", 100'000, 0, 40, {0, 200}},
        {"middle", 100'000, 50'000, 50'040, {49'800, 50'000, 50'200}},
        {"range across a page boundary", 100'000, 390, 430, {0, 200, 400, 600}},
        {"bottom is clipped to the last page", 100'000, 99'980, 100'000, {99'600, 99'800}},
        {"start beyond the count clips to the last page", 450, 1'000, 1'040, {200, 400}},
        {"empty range treats the last visible position as 0", 1'000, 0, 0, {0, 200}},
        {"one page table", 150, 0, 40, {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RowPageCache cache;
        cache.reset_pages(c.rows);
        EXPECT_EQ(cache.request_window(c.start, c.end), c.requested);
        // The same range again asks for nothing: every page is Loading.
        EXPECT_TRUE(cache.request_window(c.start, c.end).empty());
    }
}

TEST(RowPageCache, EvictsThePagesFarthestFromTheFirstVisiblePage) {
    struct Case {
        const char* name;
        std::size_t walked_pages;  // how far down the scroll went before coming back to the top
    };
    for (const Case& c : {Case{"one page too many", 25}, Case{"six pages too many", 30}}) {
        SCOPED_TRACE(c.name);
        RowPageCache cache;
        cache.reset_pages(100'000);
        // Load pages one window at a time, walking down without eviction pressure first.
        for (std::size_t p = 0; p + 1 < c.walked_pages; p += 1) {
            // With 25 walked pages the windows start on pages 1 to 24 and, with the margin, reach
            // page 25. The cap of 24 then leaves pages 2 to 25 held.
            answer_all(cache,
                       cache.request_window((p + 1) * kGridPageSize, (p + 1) * kGridPageSize + 40));
        }
        ASSERT_EQ(cache.pages().size(), kMaxHeldPages);
        auto expected = held_pages(cache);
        // Pages 0 and 1 were dropped on the way down, so putting them in front keeps the list
        // sorted and the cut at the end takes the farthest pages: 24 and 25 in the first case, 29
        // and 30 in the second.
        expected.insert(expected.begin(), {0, 1});
        expected.resize(kMaxHeldPages);  // the two farthest from page 0 go
        cache.request_window(0, 40);
        EXPECT_EQ(held_pages(cache), expected);
    }
}

TEST(RowPageCache, ScrollingAHundredThousandRecordsHoldsAtMost24PagesAndFetchesEachOnce) {
    RowPageCache cache;
    cache.reset_pages(100'000);
    std::set<std::size_t> fetched;
    std::size_t fetches = 0;
    for (std::size_t top = 0; top < 100'000; top += 37) {
        const auto starts = cache.request_window(top, std::min<std::size_t>(top + 40, 100'000));
        for (std::size_t s : starts) {
            // Every request is for a page of the window around the visible range.
            EXPECT_LE(s / kGridPageSize, (top + 39) / kGridPageSize + 1);
            // The 1 is added on the left because subtracting it on the right would wrap for page
            // 0.
            EXPECT_GE(s / kGridPageSize + 1, top / kGridPageSize);
            fetched.insert(s);
            ++fetches;
        }
        answer_all(cache, starts);
        ASSERT_LE(cache.pages().size(), kMaxHeldPages);
        ASSERT_NE(cache.row_at(top), nullptr);
        EXPECT_EQ(cache.row_at(top)->record_id, "r" + std::to_string(top));
    }
    // 100,000 rows in pages of 200 make 500 pages. The set counts distinct pages and fetches
    // counts requests, so a page asked for again after eviction would raise only the second.
    EXPECT_EQ(fetched.size(), 500u);
    EXPECT_EQ(fetches, 500u) << "no page was fetched twice on a one-way scroll";
}

TEST(RowPageCache, DropsAnswersOfAnOlderGeneration) {
    RowPageCache cache;
    cache.reset_pages(1'000);
    const auto starts = cache.request_window(0, 40);
    const auto old_generation = cache.page_generation();
    // The count stays the same, so it is the reset itself that starts a new generation and makes
    // the pending answer void.
    cache.reset_pages(1'000);
    EXPECT_FALSE(cache.apply_page_answer(old_generation, 0, page_rows(0, 200)));
    EXPECT_TRUE(cache.pages().empty());
    EXPECT_EQ(cache.row_at(0), nullptr);
    EXPECT_EQ(starts, (std::vector<std::size_t>{0, 200}));
}

TEST(RowPageCache, RowsOfAnotherPageInAnAnswerAreDropped) {
    RowPageCache cache;
    cache.reset_pages(1'000);
    cache.request_window(0, 40);
    auto rows = page_rows(0, 3);
    rows.push_back(page_rows(450, 1).front());
    cache.apply_page_answer(cache.page_generation(), 0, rows);
    EXPECT_NE(cache.row_at(2), nullptr);
    EXPECT_EQ(cache.row_at(3), nullptr) << "an empty slot";
    EXPECT_EQ(cache.row_at(450), nullptr);
}

TEST(RowPageCache, AFailedPageShowsItsErrorAndIsRetriedABoundedNumberOfTimes) {
    RowPageCache cache;
    cache.reset_pages(100);
    std::size_t requests = 0;
    for (int round = 0; round < 6; ++round) {
        const auto starts = cache.request_window(0, 40);
        // 100 rows fit on one page, so a round adds 1 while the page may still be tried and 0 once
        // its attempts are used up.
        requests += starts.size();
        for (std::size_t s : starts) {
            cache.apply_page_answer(cache.page_generation(), s, std::nullopt, "disk I/O error");
        }
        ASSERT_NE(cache.page_error(10), nullptr);
        EXPECT_EQ(*cache.page_error(10), "disk I/O error");
        EXPECT_EQ(cache.row_at(10), nullptr);
    }
    EXPECT_EQ(requests, kMaxPageFetchAttempts);
    // A new count gives the page a fresh chance.
    cache.mark_pages_for_refresh(100, 0, 40, true);
    EXPECT_EQ(cache.request_window(0, 40), (std::vector<std::size_t>{0}));
    cache.apply_page_answer(cache.page_generation(), 0, page_rows(0, 100));
    EXPECT_EQ(cache.page_error(10), nullptr);
    EXPECT_NE(cache.row_at(10), nullptr);
}

TEST(RowPageCache, ARefreshKeepsOldRowsOnScreenAndSwapsAllPagesTogether) {
    RowPageCache cache;
    cache.reset_pages(1'000);
    answer_all(cache, cache.request_window(200, 240), "old");  // pages 0, 1, 2
    ASSERT_EQ(held_pages(cache), (std::vector<std::size_t>{0, 1, 2}));

    cache.mark_pages_for_refresh(1'000, 200, 240, true);
    EXPECT_TRUE(cache.has_unrequested_refresh());
    EXPECT_EQ(cache.row_at(250)->record_id, "old250") << "old rows stay while refreshing";
    const auto starts = cache.request_window(200, 240);
    EXPECT_EQ(starts, (std::vector<std::size_t>{0, 200, 400}));

    // Refreshed rows wait until all three requested pages are answered; after two of them, even
    // page 0, whose answer is in, still shows its old rows.
    cache.apply_page_answer(cache.page_generation(), 0, page_rows(0, 200, "new"));
    cache.apply_page_answer(cache.page_generation(), 200, page_rows(200, 200, "new"));
    EXPECT_EQ(cache.row_at(10)->record_id, "old10") << "no mix of old and new pages";
    EXPECT_EQ(cache.row_at(250)->record_id, "old250");
    cache.apply_page_answer(cache.page_generation(), 400, page_rows(400, 200, "new"));
    EXPECT_EQ(cache.row_at(10)->record_id, "new10");
    EXPECT_EQ(cache.row_at(450)->record_id, "new450");
}

TEST(RowPageCache, AFailedRefreshKeepsTheOldRows) {
    RowPageCache cache;
    cache.reset_pages(300);
    answer_all(cache, cache.request_window(0, 40), "old");
    cache.mark_pages_for_refresh(300, 0, 40, true);
    // Both pages fail here. Since they already hold rows, those stay and no error is reported,
    // unlike a page that failed before it ever loaded.
    for (std::size_t s : cache.request_window(0, 40)) {
        cache.apply_page_answer(cache.page_generation(), s, std::nullopt, "busy");
    }
    EXPECT_EQ(cache.row_at(5)->record_id, "old5");
    EXPECT_EQ(cache.page_error(5), nullptr);
}

TEST(RowPageCache, ALoadingPageMarkedStaleDropsItsAnswer) {
    RowPageCache cache;
    cache.reset_pages(300);
    cache.request_window(0, 40);
    cache.mark_pages_for_refresh(300, 0, 40, true);
    // The generation is read after the marking, so it is current; the answer is dropped because
    // the page was marked while Loading. The page at 200 has no answer yet, which is why only 0 is
    // asked for again below.
    cache.apply_page_answer(cache.page_generation(), 0, page_rows(0, 200));
    EXPECT_EQ(cache.row_at(0), nullptr);
    EXPECT_EQ(cache.request_window(0, 40), (std::vector<std::size_t>{0})) << "asked again";
}

TEST(RowPageCache, ANewCountDropsPagesOutsideTheWindowOrBeyondTheCount) {
    RowPageCache cache;
    cache.reset_pages(2'000);
    for (std::size_t top : {0u, 1'000u, 1'900u})
        answer_all(cache, cache.request_window(top, top + 40));
    // Pages 0, 1, 4, 5, 6, 8 and 9 are held at this point. Row 1,000 is on page 5, so 4 to 6 stay;
    // 0 and 1 fall outside that window, and 8 and 9 start beyond the new count.
    cache.mark_pages_for_refresh(1'500, 1'000, 1'040, false);
    EXPECT_EQ(held_pages(cache), (std::vector<std::size_t>{4, 5, 6}));
    EXPECT_EQ(cache.row_count(), 1'500u);
    EXPECT_FALSE(cache.has_unrequested_refresh()) << "no refresh asked";
}

TEST(RowPageCache, RunMarksSurviveOnlyForHeldRowsOfTheCurrentGeneration) {
    RowPageCache cache;
    cache.reset_pages(300);
    answer_all(cache, cache.request_window(0, 40));
    // A settled run's marks are kept for held rows only; a live run's for every row it marked
    // (its pending rows may scroll back into view); a set of an older generation goes.
    const std::map<std::string, RunMark> marks = {{"r5", RunMark{"Found", 1, true}},
                                                  {"gone", RunMark{"Found", 1, true}}};
    cache.run_marks()["fld_a"] =
        RunMarkSet{cache.page_generation(), marks, "run_1", false, nullptr};
    // The live run's rows still out, one of them far from the held pages.
    const auto running =
        std::make_shared<const std::set<std::string>>(std::set<std::string>{"r5", "gone", "far"});
    cache.run_marks()["fld_live"] =
        RunMarkSet{cache.page_generation(), marks, "run_2", true, running};
    cache.run_marks()["fld_old"] = RunMarkSet{
        cache.page_generation() - 1, {{"r6", RunMark{"Found", 1, true}}}, "run_0", true, nullptr};
    // Marks are pruned inside request_window. The pages it covers are already loaded, so the call
    // is made for that effect alone.
    cache.request_window(0, 40);
    ASSERT_EQ(cache.run_marks().size(), 2u);
    EXPECT_EQ(cache.run_marks().at("fld_a").marks.size(), 1u);
    EXPECT_TRUE(cache.run_marks().at("fld_a").marks.contains("r5"));
    const RunMarkSet& live = cache.run_marks().at("fld_live");
    EXPECT_EQ(live.marks, marks);
    // The row's own marks are tried first, then the running set. r9 is a held row but appears in
    // neither, so it has no mark.
    ASSERT_TRUE(live.find("far"));
    EXPECT_FALSE(live.find("far")->has_result) << "still running";
    EXPECT_TRUE(live.find("r5")->has_result) << "a row's own mark wins over the running set";
    EXPECT_FALSE(live.find("r9"));

    RowPageCache empty;
    // A cache that was never reset still keeps this set of generation 0; only the marks inside it
    // go.
    empty.run_marks()["fld_a"] = RunMarkSet{0, {{"r1", RunMark{}}}, "run_1", false, nullptr};
    EXPECT_TRUE(empty.request_window(0, 40).empty());
    EXPECT_TRUE(empty.run_marks().at("fld_a").marks.empty()) << "no row is held";
}

// The all_records flag selects ids without listing them; with neither the flag nor ids, the
// selection counts as empty.
TEST(RowSelection, SelectsAllRecordsOrTheListedIds) {
    RowSelection all;
    all.all_records = true;
    RowSelection some;
    some.record_ids = {"r1"};
    EXPECT_TRUE(all.selects("anything"));
    EXPECT_TRUE(some.selects("r1"));
    EXPECT_FALSE(some.selects("r2"));
    EXPECT_TRUE(RowSelection{}.empty());
}

}  // namespace
}  // namespace zevadev::app
