// The version-control page: its texts, its time bounds, which answers it applies, and, over a
// real workspace, its toolbar, forms, paging and row actions.
#include "shell/surfaces/version_control.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>

#include "shell/commit_rows/filters/commit_forms.hpp"
#include "shell/shell_window_fixture.hpp"
#include "zevadev/desktop_runtime/table/grid_edit_commands.hpp"

namespace zevadev::app {
namespace {

TEST(VersionControlTexts, DaysCountsAndPresets) {
    struct Day {
        unsigned day;
        const char* text;
    } days[] = {{1, "Mar 1st, 2025"},   {2, "Mar 2nd, 2025"},   {3, "Mar 3rd, 2025"},
                {4, "Mar 4th, 2025"},   {11, "Mar 11th, 2025"}, {12, "Mar 12th, 2025"},
                {13, "Mar 13th, 2025"}, {21, "Mar 21st, 2025"}, {22, "Mar 22nd, 2025"},
                {23, "Mar 23rd, 2025"}, {31, "Mar 31st, 2025"}};
    for (const auto& d : days)
        EXPECT_EQ(format_day_with_ordinal({2025, 3, d.day}), d.text) << d.day;

    struct Count {
        std::optional<std::uint64_t> total;
        std::optional<std::string> caption;
    } counts[] = {{1, "1 change"},
                  {0, "0 changes"},
                  {1234567, "1,234,567 changes"},
                  {std::nullopt, std::nullopt}};
    for (const auto& c : counts) EXPECT_EQ(activity_count_caption(c.total), c.caption);

    struct Preset {
        std::optional<std::string> key;
        const char* label;
    } presets[] = {{"past_7_days", "Last 7 days"},
                   {"past_30_days", "Last 30 days"},
                   {"past_120_days", "Last 120 days"},
                   {"no_such_key", "no_such_key"},
                   {std::nullopt, "Custom"}};
    for (const auto& p : presets) EXPECT_EQ(date_preset_label(p.key), p.label);
}

TEST(VersionControlTexts, TheDateChoiceBecomesInclusiveBounds) {
    // 2025-03-10 12:00 UTC.
    const std::int64_t now = 1741608000000;
    const std::int64_t day = 86'400'000;
    const std::int64_t march_10 = now - day / 2;
    using Bounds = std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>;
    struct Case {
        const char* name;
        std::optional<std::string> preset;
        std::optional<ui::CalendarDate> start, end;
        const char* zone;
        Bounds bounds;
    } cases[] = {
        // Seven days including today, open towards the present.
        {"a preset has a start only", "past_7_days", {}, {}, "UTC", {march_10 - 6 * day, {}}},
        {"an unknown zone is UTC", "past_7_days", {}, {}, "Nowhere/Else", {march_10 - 6 * day, {}}},
        {"a preset in the workspace's zone",
         "past_7_days",
         {},
         {},
         "Europe/Berlin",
         {march_10 - 6 * day - 3'600'000, {}}},
        {"a custom day is the whole day",
         std::nullopt,
         ui::CalendarDate{2025, 3, 10},
         ui::CalendarDate{2025, 3, 10},
         "UTC",
         {march_10, march_10 + day - 1}},
        {"custom days of the workspace's zone",
         std::nullopt,
         ui::CalendarDate{2025, 3, 1},
         ui::CalendarDate{2025, 3, 10},
         "Europe/Berlin",
         {march_10 - 9 * day - 3'600'000, march_10 + day - 3'600'000 - 1}},
        {"no preset and no custom start", std::nullopt, {}, {}, "UTC", {}},
        {"an unknown preset", "someday", {}, {}, "UTC", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(activity_time_bounds(c.preset, c.start, c.end, now, c.zone), c.bounds) << c.name;
}

storage::TableHistoryCommit commit(std::string id) {
    storage::TableHistoryCommit e;
    e.commit_id = std::move(id);
    return e;
}

TEST(VersionControlTexts, TheCalendarStartsItsWeeksOnTheWeekStart) {
    const std::vector<std::pair<model::WeekStart, unsigned>> cases = {
        {model::WeekStart::Sunday, 0}, {model::WeekStart::Monday, 1},
        {model::WeekStart::Saturday, 6}};
    for (const auto& [start, column] : cases)
        EXPECT_EQ(calendar_first_weekday(start), column) << model::week_start_text(start);
    EXPECT_LT(calendar_first_weekday(std::nullopt), 7u) << "the locale's day";
}

TEST(VersionControlAnswers, OnlyTheCurrentGenerationApplies) {
    VersionControl vc(SurfaceWorkspace{}, {}, 0);
    vc.loading = true;
    vc.generation = 3;
    storage::TableHistoryPage first;
    first.entries = {commit("a"), commit("b")};
    first.total = 3;
    first.next_cursor = "b";
    first.facets = {{"rows", "Rows", 3, storage::CommitFilterField::action_type}};

    // An answer of an older reset changes nothing, not even the loading flag.
    EXPECT_FALSE(apply_activity_answer(vc, 2, first, true));
    EXPECT_TRUE(vc.loading);
    EXPECT_TRUE(vc.entries.empty());

    ASSERT_TRUE(apply_activity_answer(vc, 3, first, true));
    EXPECT_FALSE(vc.loading);
    EXPECT_EQ(vc.total_count, 3u);
    EXPECT_EQ(vc.next_cursor, "b");
    EXPECT_EQ(vc.facet_options.size(), 1u);

    // A failed later page keeps rows, cursor and total, and says why.
    vc.loading = true;
    ASSERT_TRUE(apply_activity_answer(vc, 3, std::unexpected(std::string("disk gone")), false));
    EXPECT_EQ(vc.load_error, "disk gone");
    EXPECT_EQ(vc.entries.size(), 2u);
    EXPECT_EQ(vc.next_cursor, "b");

    // The page after it appends, keeps the total and the choices, and clears the error.
    storage::TableHistoryPage later;
    later.entries = {commit("c")};
    ASSERT_TRUE(apply_activity_answer(vc, 3, later, false));
    EXPECT_EQ(vc.entries.size(), 3u);
    EXPECT_EQ(vc.entries.back().commit_id, "c");
    EXPECT_EQ(vc.total_count, 3u);
    EXPECT_EQ(vc.facet_options.size(), 1u);
    EXPECT_FALSE(vc.next_cursor);
    EXPECT_FALSE(vc.load_error);
}

TEST(VersionControlAnswers, CalendarPicksMakeARange) {
    VersionControl vc(SurfaceWorkspace{}, {}, 0);
    EXPECT_FALSE(apply_custom_range(vc, {})) << "nothing picked";
    pick_activity_day(vc, {2025, 3, 11});
    EXPECT_FALSE(apply_custom_range(vc, {})) << "no end yet";
    // A day before the start starts again; a later one ends the range; a third starts anew.
    pick_activity_day(vc, {2025, 3, 1});
    EXPECT_EQ(vc.pick_start, (ui::CalendarDate{2025, 3, 1}));
    EXPECT_FALSE(vc.pick_end);
    pick_activity_day(vc, {2025, 3, 11});
    EXPECT_EQ(vc.pick_end, (ui::CalendarDate{2025, 3, 11}));
    vc.date_menu_open = true;
    ASSERT_TRUE(apply_custom_range(vc, {}));
    EXPECT_FALSE(vc.date_preset);
    EXPECT_FALSE(vc.date_menu_open);
    EXPECT_EQ(date_range_label(vc), "Mar 1st, 2025 \u2013 Mar 11th, 2025");
    pick_activity_day(vc, {2025, 3, 22});
    EXPECT_EQ(vc.pick_start, (ui::CalendarDate{2025, 3, 22}));
    EXPECT_FALSE(vc.pick_end);
    // A preset key wins over stored custom dates.
    vc.date_preset = "past_30_days";
    EXPECT_EQ(date_range_label(vc), "Last 30 days");
}

TEST(VersionControlSearch, ClosingDropsASearchedListAndItsLatePagesOnly) {
    VersionControl vc(SurfaceWorkspace{}, {}, 0);
    storage::TableHistoryPage page;
    page.entries = {commit("a")};
    page.total = 1;
    page.next_cursor = "a";
    ASSERT_TRUE(apply_activity_answer(vc, vc.generation, page, true));
    vc.search_open = true;

    // No search applied: closing only collapses the control.
    const auto generation = vc.generation;
    close_search(vc, {});
    EXPECT_FALSE(vc.search_open);
    EXPECT_EQ(vc.generation, generation);
    EXPECT_EQ(vc.entries.size(), 1u);
    EXPECT_EQ(vc.total_count, 1u);

    // Under a search: rows, cursor and total go at once under a new generation, and a page of
    // the search arriving afterwards is not shown.
    vc.search_open = true;
    vc.query.search = "peop";
    vc.query.sort.field = storage::CommitSortField::actor;
    close_search(vc, {});
    EXPECT_TRUE(vc.query.search.empty());
    EXPECT_EQ(vc.query.sort.field, storage::CommitSortField::actor) << "the rest of the query stays";
    EXPECT_EQ(vc.generation, generation + 1);
    EXPECT_TRUE(vc.entries.empty());
    EXPECT_FALSE(vc.next_cursor);
    EXPECT_FALSE(vc.total_count);
    EXPECT_FALSE(apply_activity_answer(vc, generation, page, true));
    EXPECT_TRUE(vc.entries.empty());
}

class VersionControlPage : public ShellFrameTest {
protected:
    void SetUp() override {
        ShellFrameTest::SetUp();
        ids_ = make_tables({"Leads", "People"});
        add_rows(ids_[0], 2);
        open();
        change([](Shell& s) { s.active_surface = kVersionControlSurface; });
    }
    void press(const std::string& id) {
        ASSERT_TRUE(h_->click(id)) << id;
        settle();
    }
    void pick(const std::string& dropdown, int option) {
        press(dropdown);
        press(dropdown + "-option:" + std::to_string(option));
    }
    std::size_t rows() { return h_->find_prefix("history-row:").size(); }
    std::vector<std::string> ids_;
};

TEST_F(VersionControlPage, ToolbarNarrowsAndOrdersTheList) {
    // Two tables created, two rows added: newest first under one day header.
    ASSERT_EQ(rows(), 4u);
    EXPECT_EQ(text("status-vc-count"), "4 changes");
    EXPECT_EQ(text("day-header:0"), "TODAY");
    EXPECT_FALSE(h_->find("day-header:1"));
    EXPECT_EQ(text("vc-table:0"), "Leads");
    EXPECT_EQ(text("vc-table:1"), "Leads");
    EXPECT_TRUE(h_->find("vc-export")->disabled);

    // Filter by action type: the form offers the page's four fields and counts each value.
    press("vc-filter");
    ASSERT_TRUE(h_->find("vc-filter-form"));
    press("vc-filter-field-0");
    EXPECT_EQ(h_->find_prefix("vc-filter-field-0-option:").size(), 4u);
    press("vc-filter-field-0-option:1");
    EXPECT_EQ(text("vc-filter-field-0"), "Action type");
    press("vc-filter-value-0");
    ASSERT_TRUE(h_->find("vc-filter-0-rows"));
    EXPECT_NE(h_->find("vc-filter-0-rows")->text.find("2"), std::string::npos);
    press("vc-filter-0-rows");
    press("vc-filter-value-0");  // the value list covers the form's buttons
    press("vc-filter-apply");
    EXPECT_FALSE(h_->find("vc-filter-form"));
    EXPECT_EQ(rows(), 2u);
    EXPECT_EQ(text("vc-filter-badge"), "1");
    EXPECT_EQ(text("status-vc-count"), "2 changes");

    // The table filter offers the tables by name, counted under the other conditions: People
    // has no row changes.
    press("vc-filter");
    press("vc-filter-add");
    pick("vc-filter-field-1", 2);
    press("vc-filter-value-1");
    EXPECT_NE(text("vc-filter-1-" + ids_[0]).find("Leads"), std::string::npos);
    EXPECT_FALSE(h_->find("vc-filter-1-" + ids_[1]));
    press("vc-filter-value-1");
    press("vc-filter-clear");
    EXPECT_EQ(rows(), 4u);
    EXPECT_FALSE(h_->find("vc-filter-badge"));
    // A press beside the open form closes it.
    ASSERT_TRUE(h_->find("vc-form-click-away"));
    press("vc-form-click-away");
    EXPECT_FALSE(h_->find("vc-filter-form"));

    // Sorted by actor there are no day headers; the badge shows the sort is not the default.
    press("vc-sort");
    pick("vc-sort-field-0", 2);
    EXPECT_EQ(text("vc-sort-field-0"), "Actor");
    EXPECT_EQ(text("vc-sort-direction-0"), "Descending");
    press("vc-sort-apply");
    EXPECT_EQ(rows(), 4u);
    EXPECT_FALSE(h_->find("day-header:0"));
    EXPECT_EQ(text("vc-sort-badge"), "1");
    press("vc-sort");
    press("vc-sort-clear");
    EXPECT_TRUE(h_->find("day-header:0"));
    EXPECT_FALSE(h_->find("vc-sort-badge"));
    press("vc-form-click-away");

    // Search: opened by its button, matching table names; closing it lists everything again.
    EXPECT_FALSE(h_->find("vc-search-field"));
    press("vc-search");
    h_->type("peop");
    settle();
    EXPECT_EQ(rows(), 1u);
    EXPECT_EQ(text("vc-table:0"), "People");
    press("vc-search-close");
    EXPECT_FALSE(h_->find("vc-search-field"));
    EXPECT_EQ(rows(), 4u);
    h_->type("x");
    settle();
    EXPECT_EQ(rows(), 4u) << "a closed search takes no text";

    // Dates: Last 30 days keeps today's changes; Custom without a range lists without bounds.
    press("vc-date");
    ASSERT_TRUE(h_->find("vc-date-options"));
    EXPECT_TRUE(h_->find("vc-date-Last 7 days")->checked);
    press("vc-date-Last 30 days");
    EXPECT_FALSE(h_->find("vc-date-options"));
    EXPECT_EQ(text("vc-date-label"), "Last 30 days");
    EXPECT_EQ(rows(), 4u);
    press("vc-date");
    press("vc-date-Custom");
    EXPECT_TRUE(h_->find("vc-date-options")) << "Custom keeps the menu open";
    EXPECT_EQ(text("vc-date-label"), "Custom");
    EXPECT_EQ(text("vc-date-start"), "Select date");
    EXPECT_TRUE(h_->find("vc-date-apply")->disabled);
    EXPECT_EQ(rows(), 4u);
    // The options take their trigger's measured width, and room for the calendar.
    EXPECT_EQ(h_->find("vc-date-options")->bounds.size.width,
              std::max(h_->find("vc-date")->bounds.size.width, 280.0));

    // Approvals list nothing.
    press("vc-panel-approvals");
    EXPECT_EQ(text("vc-approvals-error"), "Sign in required.");
    EXPECT_EQ(rows(), 0u);
    press("vc-panel-activity");
    EXPECT_EQ(rows(), 4u);
}

TEST_F(VersionControlPage, TheSearchOpensFocusedAndClosesOnEscapeOrItsButton) {
    const auto open_search_field = [&] {
        press("vc-search");
        ASSERT_TRUE(h_->find("vc-search-field"));
        EXPECT_FALSE(h_->find("vc-search"));
        EXPECT_TRUE(h_->find("vc-search-field")->focused);
    };
    // Escape closes whatever modifiers are held; other keys leave the control open.
    struct Key {
        const char* keystroke;
        bool closes;
    } keys[] = {{"enter", false},       {"a", false},           {"escape", true},
                {"shift-escape", true}, {"alt-escape", true},   {"secondary-escape", true},
                {"secondary-alt-shift-escape", true}};
    for (const auto& k : keys) {
        if (!h_->find("vc-search-field")) open_search_field();
        h_->keystroke(k.keystroke);
        settle();
        EXPECT_EQ(!h_->find("vc-search-field"), k.closes) << k.keystroke;
        EXPECT_EQ(h_->find("vc-search").has_value(), k.closes) << k.keystroke;
        EXPECT_EQ(rows(), 4u) << k.keystroke;
    }

    // Reopened, the field is empty again; closing an unsearched list reads nothing.
    open_search_field();
    EXPECT_EQ(text("vc-search-field"), "Search activity");
    press("vc-search-close");
    EXPECT_FALSE(h_->find("vc-search-field"));
    EXPECT_EQ(rows(), 4u);

    // Escape under a search reads the list again without it.
    open_search_field();
    h_->type("peop");
    settle();
    ASSERT_EQ(rows(), 1u);
    EXPECT_EQ(text("status-vc-count"), "1 change");
    h_->keystroke("escape");
    settle();
    EXPECT_EQ(rows(), 4u);
    EXPECT_EQ(text("status-vc-count"), "4 changes");
    EXPECT_FALSE(h_->find("vc-search-field"));
}

TEST_F(VersionControlPage, AnOpenedRowOffersItsActionsOnceItsUndoCheckAnswers) {
    EXPECT_FALSE(h_->find("history-actions:0"));
    press("history-row:0");
    ASSERT_TRUE(h_->find("history-detail:0"));
    EXPECT_EQ(text("history-change-0-0"), "1 row added");
    ASSERT_TRUE(h_->find("history-actions:0"));
    EXPECT_TRUE(h_->find("history-undo"));
    EXPECT_TRUE(h_->find("history-open-version"));

    // Open at this version: the table shows as it was, beside its history.
    press("history-open-version");
    shell_.read([&](const Shell& s) {
        EXPECT_EQ(s.active_surface, kTableSurface);
        EXPECT_TRUE(s.history_panel_open);
        ASSERT_TRUE(s.version_preview);
        EXPECT_EQ(s.version_preview->table_id, ids_[0]);
    });
}

}  // namespace
}  // namespace zevadev::app
