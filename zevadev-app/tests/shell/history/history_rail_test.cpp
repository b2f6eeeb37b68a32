// The history rail's forms, row details, restore links and row actions on the headless harness
// over a real workspace.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "shell/history/history_forms.hpp"
#include "shell/history/history_rows.hpp"
#include "shell/history/history_panel.hpp"
#include "shell/shell_window_fixture.hpp"
#include "zevadev/desktop_runtime/command/version_commands.hpp"
#include "zevadev/desktop_runtime/table/grid_edit_commands.hpp"

namespace zevadev::app {
namespace {

using HistoryRailTest = ShellFrameTest;

// The local zone fixed for the tests that count day headers.
class FixedZone {
public:
    // Day headers depend on local midnight, so the zone has to be fixed before any are computed.
    // The old value is copied into a string first, since setenv may invalidate the pointer getenv
    // returned; tzset then makes the C library read the new zone.
    explicit FixedZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) saved_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    // Puts the process back as it was, so later tests see their original zone. A variable that was
    // not set before is removed rather than set to an empty string, which would be a different
    // state.
    ~FixedZone() {
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    // Empty means TZ was not set when the guard was created.
    std::optional<std::string> saved_;
};

// Wall-clock time in Unix milliseconds, the unit of created_at_utc_ms.
std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Makes a listable commit whose title can be told from its id: "c3" gives the message "Change c3".
// The short id is the first seven characters, or the whole id when it is shorter. The kind stays
// at its default, so tests that need one set it afterwards.
storage::TableHistoryCommit commit(std::string id, std::int64_t at, std::string actor = "local") {
    storage::TableHistoryCommit c;
    c.commit_id = id;
    c.short_id = id.substr(0, 7);
    c.message = "Change " + id;
    c.actor_id = std::move(actor);
    c.created_at_utc_ms = at;
    return c;
}

// Ids of the rail list's day headers and rows in drawing order ("H" for a header, the row's
// title otherwise).
std::vector<std::string> drawn(ui::TestHarness& h) {
    // Headers and titles come from separate lookups, so their top edges are paired with their text
    // and sorted to recover the order on screen. Equal tops would fall back to comparing the text.
    std::vector<std::pair<double, std::string>> items;
    for (const auto& e : h.find_prefix("day-header:")) items.emplace_back(e.bounds.top(), "H");
    for (const auto& e : h.find_prefix("history-title:"))
        items.emplace_back(e.bounds.top(), e.text);
    std::sort(items.begin(), items.end());
    std::vector<std::string> out;
    for (auto& [_, t] : items) out.push_back(std::move(t));
    return out;
}

// Fixture for tests that choose their own commits. It opens the rail over a real table and then
// swaps the list in the shell state, so a test controls ids, times and links exactly.
class HistoryRailRows : public HistoryRailTest {
protected:
    // Opens the rail over entries of this test's own (the store's answer is replaced).
    void show(std::vector<storage::TableHistoryCommit> entries, storage::CommitSort sort = {}) {
        // The sort is stored only as state and nothing is reordered here, so callers must pass
        // entries already in the order the sort implies. Clearing the loading flag presents the
        // list as a finished answer.
        change([&](Shell& s) {
            s.history.entries = std::move(entries);
            s.history.query.sort = sort;
            s.history.loading = false;
        });
    }
    // The base fixture is set up first because making tables and opening the window rely on it.
    // The window is only 480 high, which leaves long lists something to scroll.
    void SetUp() override {
        HistoryRailTest::SetUp();
        make_tables({"Leads"});
        open({1280, 480});
        change([](Shell& s) { s.history_panel_open = true; });
    }
};

TEST_F(HistoryRailRows, DayHeadersFollowTheTimeSortOnly) {
    FixedZone zone("America/New_York");
    const std::int64_t day = 24 * 3600000;
    const std::int64_t now = now_ms();
    // c2 and c1 lie two days back and one millisecond apart, so they are expected under one shared
    // header, with c3 under today's. Only c2 has another actor.
    const auto entries = std::vector{commit("c3", now), commit("c2", now - 2 * day, "agent_x"),
                                     commit("c1", now - 2 * day - 1)};
    struct Case {
        const char* name;
        storage::CommitSort sort;
        std::vector<std::string> rows;
    } cases[] = {
        {"newest first", {}, {"H", "Change c3", "H", "Change c2", "Change c1"}},
        {"oldest first: ascending headers",
         {true, storage::CommitSortField::time},
         {"H", "Change c1", "Change c2", "H", "Change c3"}},
        {"by actor: no headers",
         {false, storage::CommitSortField::actor},
         {"Change c3", "Change c2", "Change c1"}},
    };
    for (const auto& c : cases) {
        auto shown = entries;
        // The list is replaced without a query, so the test reverses it itself for the ascending
        // case. The actor case keeps the given order, as only the missing headers matter there.
        if (c.sort.ascending) std::reverse(shown.begin(), shown.end());
        show(shown, c.sort);
        EXPECT_EQ(drawn(*h_), c.rows) << c.name;
        // The badge marks a sort that differs from the default, so oldest first counts as one even
        // though it still sorts by time.
        if (c.sort.is_default()) {
            EXPECT_EQ(text("day-header:0"), "TODAY") << c.name;
            EXPECT_FALSE(h_->find("history-sort-badge")) << c.name;
        } else {
            EXPECT_EQ(text("history-sort-badge"), "1") << c.name;
        }
    }
}

TEST_F(HistoryRailRows, LinksHighlightTheTargetAndBringItsRowToTheTop) {
    FixedZone zone("America/New_York");
    const std::int64_t day = 24 * 3600000;
    const std::int64_t now = now_ms();
    std::vector<storage::TableHistoryCommit> entries;
    // Each commit is one millisecond older than the one before, which keeps the list newest first.
    // These twelve take indexes 0 to 11, so the target lands at 12.
    for (int i = 0; i < 12; ++i) entries.push_back(commit("today" + std::to_string(i), now - i));
    auto target = commit("oldone1", now - 3 * day);
    entries.push_back(target);
    for (int i = 0; i < 12; ++i)
        entries.push_back(commit("older" + std::to_string(i), now - 4 * day - i));
    // Entry 0 links down to the target at index 12. The link text uses the short id, which here
    // equals the full id because "oldone1" has exactly seven characters.
    entries.front().restored_to = storage::RelatedCommit{target.commit_id, target.short_id};
    // Index 13 is the first commit after the target, and its link names an id that is nowhere in
    // the list.
    entries[13].undone_by = storage::RelatedCommit{"missing", "missing"};
    show(entries);
    EXPECT_EQ(text("history-restored-to:0"), "Go to oldone1");

    ASSERT_TRUE(h_->click("history-restored-to:0"));
    settle();
    // Row 12 sits under two day headers: the list scrolled it to the top of its viewport.
    const auto row = h_->find("history-row:12");
    // This is the list's own box rather than a row: its top edge is what the target's position is
    // measured from.
    const auto first = h_->find("history-list");
    ASSERT_TRUE(row && first);
    EXPECT_TRUE(row->selected);
    // The scrolled row sits 10 pixels below the list's top edge, with one pixel of tolerance for
    // layout rounding.
    EXPECT_NEAR(row->bounds.top(), first->bounds.top() + 10, 1.0);
    shell_.read([&](const Shell& s) { EXPECT_EQ(s.history.highlighted, target.commit_id); });

    // A commit that is not listed is highlighted and nothing moves.
    EXPECT_EQ(text("history-undone:13"), "Undone by restore missing");
    // The position is taken after the first jump, so any movement caused by the second link shows
    // up as a difference.
    const double before = h_->find("history-row:12")->bounds.top();
    ASSERT_TRUE(h_->click("history-undone:13"));
    settle();
    shell_.read([](const Shell& s) { EXPECT_EQ(s.history.highlighted, "missing"); });
    // There is a single highlighted id, so pointing it at the unlisted commit takes the selection
    // away from row 12.
    EXPECT_FALSE(h_->find("history-row:12")->selected);
    EXPECT_DOUBLE_EQ(h_->find("history-row:12")->bounds.top(), before);
}

TEST_F(HistoryRailRows, DetailBlockWordsWhatTheChangeDid) {
    using K = storage::CommitKind;
    // Tall enough that every detail block is on screen.
    open({1280, 1600});
    change([](Shell& s) { s.history_panel_open = true; });
    // Builds a commit of the given kind and lets the callback fill in its summary. The callback
    // parameter is generic because each lambda has its own type.
    auto with = [&](std::string id, K kind, auto f) {
        auto c = commit(std::move(id), now_ms());
        c.kind = kind;
        f(c);
        return c;
    };
    // The order matters: the element ids checked below carry the index in this list, so
    // history-detail:2 is the provider run. Inserting an entry shifts every later check.
    std::vector entries = {
        with("field00", K::field_added, [](auto& c) { c.summary.note = "Status|single_select"; }),
        with("views00", K::view_changed, [](auto&) {}),
        with("run0000", K::provider_results_applied,
             [](auto& c) {
                 c.summary.note = "Work email|enrichment";
                 // The total is the sum of the outcomes: 8 + 1 + 1 + 2 = 12, worded as "8 of 12".
                 // The one needing review is counted as failed, so 1 + 2 gives "3 failed".
                 c.summary.outcomes_found = 8;
                 c.summary.outcomes_empty = 1;
                 c.summary.outcomes_needs_review = 1;
                 c.summary.outcomes_failed = 2;
             }),
        with("import0", K::import_applied,
             [](auto& c) {
                 c.summary.rows_added = 2;
                 c.summary.note = "leads.csv";
             }),
        with("rename0", K::field_renamed, [](auto&) {}),
    };
    // Expansion is keyed by commit id and not by row index, so it can be set before the entries
    // themselves are shown.
    change([&](Shell& s) {
        for (const auto& e : entries) s.history.expanded.insert(e.commit_id);
    });
    show(entries);
    EXPECT_EQ(text("history-change-0-0"), "Added single select field Status");
    // A field commit has no count lines, yet its detail must not claim that nothing changed.
    EXPECT_EQ(h_->find("history-detail:0")->text.find("No row or field"), std::string::npos);
    EXPECT_EQ(text("history-detail:1"), "No row or field changes recorded.");
    EXPECT_EQ(text("history-change-2-0"), "Ran Work email");
    // Each part is looked up on its own, so the test does not fix the separators or the order
    // between them.
    for (auto part : {"8 of 12 returned a value", "1 no result", "0 skipped", "3 failed"})
        EXPECT_NE(text("history-detail:2").find(part), std::string::npos) << part;
    EXPECT_EQ(text("history-change-3-0"), "2 rows added");
    EXPECT_NE(text("history-detail:3").find("leads.csv"), std::string::npos);
    // A renamed field without a label says nothing, not even the empty text.
    EXPECT_EQ(text("history-detail:4"), "");
}

// The split is made at the last bar, so "Status|text|single_select" keeps "Status|text" as its
// label. Both sides are trimmed and the type is lowered, as " Price | Number " shows. An unknown
// type or an empty label leaves the whole note as the label with no type, and a blank note gives
// nothing at all.
TEST(SplitFieldNote, TakesTheTypeAfterTheLastBar) {
    struct Case {
        const char* note;
        std::optional<FieldNote> want;
    } cases[] = {
        {"Status|single_select", FieldNote{"Status", "single_select"}},
        {" Price | Number ", FieldNote{"Price", "number"}},
        {"a3f09c2d4b5e6f70|text", FieldNote{std::nullopt, "text"}},
        {"Notes|whatever", FieldNote{"Notes|whatever", std::nullopt}},
        {"|text", FieldNote{"|text", std::nullopt}},
        {"Status|text|single_select", FieldNote{"Status|text", "single_select"}},
        {"  ", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(split_field_note(c.note), c.want) << c.note;
}

TEST(CommitRowIndex, CountsDayHeadersOnlyWhenGrouped) {
    FixedZone zone("America/New_York");
    // 2026-03-10 12:00 local.
    const std::int64_t now = 1773158400000;
    const std::int64_t day = 24 * 3600000;
    // With now at local noon, b is one second earlier on the same day and c falls on the day
    // before, so grouping yields two headers.
    const std::vector entries = {commit("a", now), commit("b", now - 1000), commit("c", now - day)};
    // Grouped, the drawn rows are header, a, b, header, c, which puts c at 4 and b at 2.
    // Ungrouped, c is simply at its list index of 2. An id that is not listed gives no index
    // instead of a wrong one.
    EXPECT_EQ(commit_row_index(entries, "c", true, now), 4u);
    EXPECT_EQ(commit_row_index(entries, "b", true, now), 2u);
    EXPECT_EQ(commit_row_index(entries, "c", false, now), 2u);
    EXPECT_EQ(commit_row_index(entries, "zzz", true, now), std::nullopt);
}

TEST(HistoryRowTexts, AgentsAreNamedWithTheirMarkForTheTheme) {
    using K = model::AgentProviderKind;
    // Marks that change with the theme use the dark ink background on the light theme and white on
    // the dark one, so they stand out from what is behind them.
    const ui::Rgba ink = ui::rgb(0x1F, 0x23, 0x28), white = ui::rgb(255, 255, 255);
    struct Case {
        K kind;
        const char* name;
        bool dark;
        ui::Rgba background;
    } cases[] = {
        {K::Grok, "Grok Build", false, ink},
        {K::Grok, "Grok Build", true, white},
        {K::GithubCopilot, "GitHub Copilot", false, ink},
        {K::Antigravity, "Antigravity", true, white},
        {K::Codex, "Codex", true, white},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(agent_display_name(c.kind), c.name);
        EXPECT_EQ(agent_mark_style(c.kind, c.dark).background, c.background) << c.name << c.dark;
    }
    // Single-image agents look the same in both themes.
    for (auto kind : {K::ClaudeCode, K::Cursor, K::Gemini})
        EXPECT_EQ(agent_mark_style(kind, false), agent_mark_style(kind, true));
    // The mark has a fixed 14 by 14 pixel box, and a shrink of 0 keeps a tight row from squeezing
    // it.
    const auto mark = agent_mark(K::Grok, false);
    EXPECT_EQ(mark.style_ref().width, ui::px(14));
    EXPECT_EQ(mark.style_ref().height, ui::px(14));
    EXPECT_EQ(mark.style_ref().shrink, 0);
}

TEST(HistoryRowTexts, ChangeLinesAndTimes) {
    using K = storage::CommitKind;
    // Starts from an all-default summary, so each case lists only the counts it is about.
    auto summary = [](auto f) {
        storage::CommitSummary s;
        f(s);
        return s;
    };
    struct Case {
        const char* name;
        K kind;
        storage::CommitSummary summary;
        std::vector<std::string> lines;
    } cases[] = {
        {"one row one cell",
         K::manual_edit_batch,
         summary([](auto& s) {
             // Rows and cells updated are joined into one line when both are present; the next
             // case shows cells standing alone.
             s.rows_updated = 1;
             s.cells_updated = 1;
         }),
         {"1 row \u00b7 1 cell updated"}},
        {"cells alone, grouped",
         K::manual_edit_batch,
         summary([](auto& s) { s.cells_updated = 1234; }),
         {"1,234 cells updated"}},
        {"every count in order",
         K::import_applied,
         summary([](auto& s) {
             // Eight counts give seven lines, since updated rows and cells share one. The expected
             // order is fixed by change_lines, with updates after additions and before deletions.
             s.rows_added = 2;
             s.fields_added = 1;
             s.rows_updated = 3;
             s.cells_updated = 4;
             s.fields_updated = 1;
             s.rows_deleted = 1;
             s.duplicates_removed = 1;
             s.external_calls = 2;
         }),
         {"2 rows added", "1 field added", "3 rows \u00b7 4 cells updated", "1 field updated",
          "1 row deleted", "1 duplicate removed", "2 provider calls made"}},
        {"a provider run without outcomes counts rows only",
         K::provider_results_applied,
         summary([](auto& s) {
             // For a provider run the cell count is left out: 5 rows and 9 cells give just "5 rows
             // updated".
             s.rows_updated = 5;
             s.cells_updated = 9;
         }),
         {"5 rows updated"}},
        {"a provider run with outcomes has no lines",
         K::provider_results_applied,
         summary([](auto& s) {
             // One outcome count is enough to suppress the row line, because the detail block
             // words the outcomes itself.
             s.rows_updated = 5;
             s.outcomes_found = 8;
         }),
         {}},
        {"field commits have none",
         K::field_added,
         summary([](auto& s) { s.fields_added = 1; }),
         {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> texts;
        // Only the wording of each line is compared, along with the number and order of the lines.
        for (const auto& l : change_lines(c.kind, c.summary)) texts.push_back(l.text);
        EXPECT_EQ(texts, c.lines) << c.name;
    }

    // UTC keeps the expected clock time equal to the timestamp's own and has no daylight saving
    // shift across March.
    FixedZone zone("UTC");
    struct Time {
        int day;
        // The days cover the ordinal endings: 1, 2 and 3 take st, nd and rd, and so do 21, 22 and
        // 23, while 11, 12 and 13 take th despite their last digit.
        const char* text;
    } times[] = {{1, "March 1st at 9:05:03 AM"},   {2, "March 2nd at 9:05:03 AM"},
                 {3, "March 3rd at 9:05:03 AM"},   {4, "March 4th at 9:05:03 AM"},
                 {11, "March 11th at 9:05:03 AM"}, {12, "March 12th at 9:05:03 AM"},
                 {13, "March 13th at 9:05:03 AM"}, {21, "March 21st at 9:05:03 AM"},
                 {22, "March 22nd at 9:05:03 AM"}, {23, "March 23rd at 9:05:03 AM"}};
    // 2026-03-01 09:05:03 UTC.
    const std::int64_t march_first = 1772355903000;
    // Whole days are added to the first, so day 23 is 22 days later at the same 9:05:03.
    for (const auto& t : times)
        EXPECT_EQ(format_version_time(march_first + (t.day - 1) * 86400000LL), t.text) << t.day;
    // Six hours on, 9:05:03 becomes 15:05:03, which checks the switch to PM and the twelve-hour
    // clock.
    EXPECT_EQ(format_version_time(march_first + 6 * 3600000), "March 1st at 3:05:03 PM");
}

// Fixture for tests that need the store to answer, so that sorting, filtering and undoing act on
// commits the shell really wrote.
class HistoryRailStore : public HistoryRailTest {
protected:
    // Leaves three commits, newest first: two added rows at indexes 0 and 1, and the table's
    // creation at 2. The tests below rely on these positions, so the count is asserted before any
    // of them runs.
    void SetUp() override {
        HistoryRailTest::SetUp();
        ids_ = make_tables({"Leads"});
        open();
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(h_->click("add-row"));
            settle();
        }
        change([](Shell& s) { s.history_panel_open = true; });
        ASSERT_EQ(h_->find_prefix("history-row:").size(), 3u);
    }
    // Opens a dropdown and takes the option at a zero-based index. The frame has to settle between
    // the clicks because the options are looked up only once the menu is open.
    void pick(const std::string& dropdown, int option) {
        ASSERT_TRUE(h_->click(dropdown)) << dropdown;
        settle();
        ASSERT_TRUE(h_->click(dropdown + "-option:" + std::to_string(option))) << dropdown;
        settle();
    }
    // A failed ASSERT leaves only this helper, not the calling test, so the id in the message
    // shows which press went wrong first.
    void press(const std::string& id) {
        ASSERT_TRUE(h_->click(id)) << id;
        settle();
    }
    // Uses at(), so an index past the loaded entries throws instead of reading out of bounds.
    std::string commit_at(std::size_t i) {
        return shell_.read([&](const Shell& s) { return s.history.entries.at(i).commit_id; });
    }
    std::vector<std::string> ids_;
};

TEST_F(HistoryRailStore, SortFormAppliesOnlyOnApplyAndClearResets) {
    press("history-sort");
    ASSERT_TRUE(h_->find("history-sort-form"));
    EXPECT_EQ(text("history-sort-field-0"), "Time");
    EXPECT_EQ(text("history-sort-direction-0"), "Newest first");
    // With a single sort row there is nothing to add or remove, so both buttons are present but
    // disabled.
    EXPECT_TRUE(h_->find("history-sort-add")->disabled);
    EXPECT_TRUE(h_->find("history-sort-trash-0")->disabled);

    // The rail offers Time, Actor and Action type (no Table: it lists one table).
    press("history-sort-field-0");
    EXPECT_EQ(h_->find_prefix("history-sort-field-0-option:").size(), 3u);
    // A second press on the same field closes its menu, so the pick that follows starts from a
    // closed dropdown.
    press("history-sort-field-0");
    // Actor: the directions change their words; nothing reloads before Apply.
    pick("history-sort-field-0", 1);
    EXPECT_EQ(text("history-sort-direction-0"), "Descending");
    // The day header is the sign that the list is still sorted by time while the form already says
    // Actor. It goes away only after Apply.
    EXPECT_TRUE(h_->find("day-header:0"));
    press("history-sort-apply");
    EXPECT_FALSE(h_->find("history-sort-form"));
    EXPECT_FALSE(h_->find("day-header:0"));
    EXPECT_EQ(text("history-sort-badge"), "1");
    EXPECT_EQ(h_->find_prefix("history-row:").size(), 3u);

    // Time, oldest first: the table's creation comes first again under a header.
    press("history-sort");
    pick("history-sort-field-0", 0);
    pick("history-sort-direction-0", 0);
    EXPECT_EQ(text("history-sort-direction-0"), "Oldest first");
    press("history-sort-apply");
    EXPECT_TRUE(h_->find("day-header:0"));
    shell_.read([](const Shell& s) {
        ASSERT_FALSE(s.history.entries.empty());
        // The creation was last under the default sort, so finding it first shows that the list
        // was read again in the new order.
        EXPECT_EQ(s.history.entries.front().kind, storage::CommitKind::table_created);
    });
    EXPECT_EQ(text("history-sort-badge"), "1");

    // Clear puts the default back at once and keeps the form open; a closed form drops edits.
    press("history-sort");
    press("history-sort-clear");
    EXPECT_TRUE(h_->find("history-sort-form"));
    EXPECT_FALSE(h_->find("history-sort-badge"));
    // This edit is left unapplied on purpose: the default sort checked below proves that closing
    // the form discards it.
    pick("history-sort-field-0", 2);
    // A press outside the form lands on the click-away backdrop: the form closes unapplied.
    press("history-filter");
    EXPECT_FALSE(h_->find("history-sort-form"));
    EXPECT_FALSE(h_->find("history-filter-form"));
    shell_.read([](const Shell& s) { EXPECT_TRUE(s.history.query.sort.is_default()); });
    // Opening the other form closes this one.
    press("history-sort");
    // The filter form is opened through the state because a click on its button would land on the
    // backdrop, as the step above shows.
    change([&](Shell& s) { set_history_filter_open(s, true); });
    EXPECT_FALSE(h_->find("history-sort-form"));
    EXPECT_TRUE(h_->find("history-filter-form"));
}

TEST_F(HistoryRailStore, FilterFormNarrowsTheListAndCountsItsConditions) {
    press("history-filter");
    EXPECT_EQ(text("history-filter-field-0"), "Actor");
    EXPECT_EQ(text("history-filter-operator-0"), "Is one of");
    EXPECT_EQ(text("history-filter-value-0"), "Select");
    EXPECT_TRUE(h_->find("history-filter-trash-0")->disabled);

    // The value list offers the table's actors with their counts.
    press("history-filter-value-0");
    const auto local = h_->find("history-filter-0-local");
    ASSERT_TRUE(local);
    // The fixture's three commits were all made by the local actor, so the entry's text must
    // contain a 3.
    EXPECT_NE(local->text.find("3"), std::string::npos);
    press("history-filter-0-local");
    EXPECT_TRUE(h_->find("history-filter-0-local")->checked);
    EXPECT_EQ(text("history-filter-value-0"), "You");

    // Is none of the only actor: nothing matches, and the empty text says so.
    pick("history-filter-operator-0", 1);
    press("history-filter-apply");
    EXPECT_FALSE(h_->find("history-filter-form"));
    EXPECT_EQ(text("history-filter-badge"), "1");
    // All three commits belong to the one actor being excluded, so the list is empty.
    EXPECT_TRUE(h_->find_prefix("history-row:").empty());
    EXPECT_EQ(text("history-empty"), "No changes match these filters.");

    // Rows: more conditions up to five; the field menu offers the rail's three fields.
    press("history-filter");
    // The reopened form starts from the applied filter, not from a blank condition.
    EXPECT_EQ(text("history-filter-operator-0"), "Is none of");
    // Four more conditions beside the first make five, the limit at which Add is disabled.
    // Removing the one at index 4 leaves four and enables it again.
    for (int i = 0; i < 4; ++i) press("history-filter-add");
    EXPECT_TRUE(h_->find("history-filter-add")->disabled);
    EXPECT_FALSE(h_->find("history-filter-trash-0")->disabled);
    press("history-filter-trash-4");
    EXPECT_FALSE(h_->find("history-filter-add")->disabled);
    press("history-filter-field-1");
    EXPECT_EQ(h_->find_prefix("history-filter-field-1-option:").size(), 3u);
    press("history-filter-field-1-option:2");
    EXPECT_EQ(text("history-filter-field-1"), "Surface");

    // Clear drops the filter at once, keeps the form open with one blank row.
    press("history-filter-clear");
    EXPECT_TRUE(h_->find("history-filter-form"));
    // Condition 1 is gone, so only the blank row 0 is left. The three commits return without
    // pressing Apply.
    EXPECT_FALSE(h_->find("history-filter-field-1"));
    EXPECT_FALSE(h_->find("history-filter-badge"));
    EXPECT_EQ(h_->find_prefix("history-row:").size(), 3u);
}

// The detail block does not exist until its row is pressed, and the same press toggles it off
// again.
TEST_F(HistoryRailStore, ARowClickShowsItsDetailAndASecondHidesIt) {
    EXPECT_EQ(text("history-actor:0"), "You");
    EXPECT_NE(text("history-time:0").find(" at "), std::string::npos);
    EXPECT_FALSE(h_->find("history-detail:0"));
    press("history-row:0");
    ASSERT_TRUE(h_->find("history-detail:0"));
    EXPECT_EQ(text("history-change-0-0"), "1 row added");
    press("history-row:0");
    EXPECT_FALSE(h_->find("history-detail:0"));
}

TEST_F(HistoryRailStore, ActionMenuUndoesOneChangeAndOpensAVersion) {
    // The ids are taken up front because indexes shift once the undo puts a new commit on top.
    const std::string newest = commit_at(0);
    const std::string created = commit_at(2);

    // The table's creation cannot be undone: the menu says why and disables the entry.
    press("history-overflow:2");
    ASSERT_TRUE(h_->find("history-action-menu-" + created));
    ASSERT_TRUE(h_->find("history-undo-reason:2"));
    EXPECT_TRUE(h_->find("history-undo")->disabled);
    EXPECT_FALSE(h_->find("history-restore")->disabled);
    EXPECT_FALSE(h_->find("history-fork")->disabled);

    // Open at this version shows the version read-only in place of the grid.
    press("history-open-version");
    EXPECT_FALSE(h_->find("history-action-menu-" + created));
    ASSERT_TRUE(h_->find("version-banner"));
    shell_.read([&](const Shell& s) {
        ASSERT_TRUE(s.version_preview);
        EXPECT_EQ(s.version_preview->commit_id, created);
        // The opened version is the table's creation, before either row was added, so it has no
        // rows.
        EXPECT_TRUE(s.version_preview->rows.empty());
    });
    // The preview is dropped directly in the state, which leaves the table's history as it was.
    change([](Shell& s) { s.version_preview.reset(); });

    // Restore asks first.
    press("history-overflow:1");
    press("history-restore");
    EXPECT_EQ(text("confirm-message").rfind("Restore to ", 0), 0u);
    // Cancelling matters for the later count: a restore would add a commit of its own and the list
    // would no longer end at four.
    press("cancel");

    // Undo of the newest row: the table loses it and the undo shows as the newest change.
    press("history-overflow:0");
    ASSERT_FALSE(h_->find("history-undo-reason:0"));
    press("history-undo");
    // One of the two added rows is left. The history grows from three commits to four, since an
    // undo is recorded as a new commit and the undone one stays below it.
    EXPECT_EQ(text("status-rows"), "1 / 1 rows");
    EXPECT_EQ(h_->find_prefix("history-row:").size(), 4u);
    shell_.read([&](const Shell& s) {
        EXPECT_EQ(s.history.entries.front().kind, storage::CommitKind::local_undo);
        EXPECT_EQ(s.history.entries.at(1).commit_id, newest);
    });
}

// Sixty added rows and the table's creation make 61 commits, so the first page holds 50 and the
// second the remaining 11.
TEST_F(HistoryRailTest, TheRailReadsFiftyChangesAPageAndTheNextOnesNearTheEnd) {
    const auto ids = make_tables({"Leads"});
    add_rows(ids[0], 60);
    open({1280, 820});
    change([](Shell& s) { s.history_panel_open = true; });
    auto loaded = [&] { return shell_.read([](const Shell& s) { return s.history.entries.size(); }); };
    EXPECT_EQ(loaded(), 50u);
    // A copy of the first page, kept so that the rows can be compared after the second page has
    // been added.
    const auto first_page = shell_.read([](const Shell& s) { return s.history.entries; });
    // Only a scroll near the end asks for more; the rows read so far stay in order.
    ASSERT_TRUE(h_->scroll("history-list", {0, 400}));
    settle();
    EXPECT_EQ(loaded(), 50u) << "far from the end";
    // Scrolls step by step until more entries arrive. The bound of 200 makes the test fail at the
    // assertion below instead of looping forever when no page is loaded.
    for (int i = 0; i < 200 && loaded() == 50u; ++i) {
        ASSERT_TRUE(h_->scroll("history-list", {0, 400}));
        settle();
    }
    ASSERT_EQ(loaded(), 61u) << "60 rows added and the table";
    shell_.read([&](const Shell& s) {
        for (std::size_t i = 0; i < first_page.size(); ++i)
            EXPECT_EQ(s.history.entries[i].commit_id, first_page[i].commit_id) << i;
        EXPECT_EQ(s.history.entries.back().kind, storage::CommitKind::table_created);
        EXPECT_FALSE(s.history.cursor) << "the last page";
    });

    // A reset (a new change) reads the first page again, replacing the rows.
    change([&](Shell& s) { refresh_history_panel(s, h_->app()); });
    // The count falls from 61 to 50 because the refresh starts over instead of adding to what was
    // loaded.
    EXPECT_EQ(loaded(), 50u);
}

TEST_F(HistoryRailTest, AnAnswerForAnotherTableOrAnOlderResetIsDropped) {
    const auto ids = make_tables({"Leads", "Other"});
    open();
    change([](Shell& s) { s.history_panel_open = true; });
    change([&](Shell& s) {
        storage::TableHistoryPage page;
        page.entries.push_back(commit("c_foreign", 1));
        // The generation tells which reset an answer belongs to, so the calls below can pass the
        // current one or an older one on purpose.
        const auto generation = s.history.generation;
        // Set by hand as a probe: a dropped answer leaves the flag true, and an accepted one
        // clears it.
        s.history.loading = true;
        // The generation is current but the table is the other one, so a match on the generation
        // alone is not enough.
        apply_history_rail_page(s, {page, {}}, generation, ids[1], false);
        EXPECT_TRUE(s.history.loading) << "another table's answer leaves the newer load running";
        // Here the table is right and the generation is one behind, which is the other way an
        // answer can be out of date.
        apply_history_rail_page(s, {page, {}}, generation - 1, ids[0], false);
        EXPECT_TRUE(s.history.loading) << "an older reset's answer";
        // Both the table and the generation match, so this failure is accepted: it ends the
        // loading and records the error. The last argument marks it as a further page, which is
        // why the entry already listed stays.
        apply_history_rail_page(s, {std::unexpected(std::string("storage failed")), {}},
                                generation, ids[0], true);
        EXPECT_FALSE(s.history.loading);
        EXPECT_EQ(s.history.error, "storage failed");
        EXPECT_EQ(s.history.entries.size(), 1u) << "rows stay under a failed next page";
    });
}

}  // namespace
}  // namespace zevadev::app
