// The run views' pieces without a window: scope mapping, texts, the typed row numbers, failure
// sentences, the progress channel and the grid's side of a run watch.
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

#include "shell/table/enrichment_cells.hpp"
#include "shell/table/grid_delegate.hpp"
#include "shell/table/run/column_run.hpp"
#include "shell/table/run/grid_run_events.hpp"
#include "shell/table/run/run_channel.hpp"
#include "shell/table/run/run_range_modal.hpp"
#include "shell/table/run/run_service.hpp"
#include "shell/table/run/run_watch.hpp"
#include "shell/table/run/table_run.hpp"

namespace zevadev::app {
namespace {

namespace rt = desktop_runtime;
namespace ev = desktop_runtime::enrichment::run_event;
using Kind = RunScope::Kind;
namespace rm = model::run_mode;

// A scope sets two things in the request, the run mode and the force flag. Only the plain "all
// rows" scope leaves force off; the first ten and a typed range run with force just as "force all"
// does.
TEST(RunScopeMapping, EachScopeGivesItsRowsAndForce) {
    struct Case {
        const char* name;
        RunScope scope;
        rt::EnrichmentRunMode mode;
        bool force;
    };
    // The last case is reversed on purpose: 20 to 10 comes out as Range{20, 10}, so the mapping
    // neither swaps the ends nor refuses them.
    for (const auto& c : std::vector<Case>{
             {"first ten", {Kind::FirstTen}, {rm::First{10}}, true},
             {"all rows", {Kind::All}, {rm::All{}}, false},
             {"force all", {Kind::ForceAll}, {rm::All{}}, true},
             {"range as typed", {Kind::Range, 20, 10}, {rm::Range{20, 10}}, true},
         }) {
        auto request = column_run_request("tbl", "fld", c.scope);
        EXPECT_EQ(request.table_id, "tbl") << c.name;
        EXPECT_EQ(request.column_id, "fld") << c.name;
        EXPECT_EQ(request.run_mode, c.mode) << c.name;
        EXPECT_EQ(request.force, c.force) << c.name;
        // One check covers three optional parts; a request built from a scope must leave all of
        // them empty.
        EXPECT_FALSE(request.record_scope || request.trigger || request.engine_option) << c.name;
    }
}

TEST(RunTexts, ScopeTextsAndTheTableRunModal) {
    // The scope text prints 1000 without a thousands separator, unlike the modal's "1,200" and
    // "3,600" below.
    EXPECT_EQ(run_mode_scope_text({rm::First{1000}}), "the first 1000 rows");
    EXPECT_EQ(run_mode_scope_text({rm::Range{5, 12}}), "rows 5\u201312");
    EXPECT_EQ(run_mode_scope_text({rm::All{}}), "all rows");
    EXPECT_EQ(run_mode_scope_text({rm::Record{"rec_1"}}), "this row");

    rt::TableRunPlan plan;
    plan.run_mode = {rm::All{}};
    plan.force = true;
    for (const char* name : {"Email", "Phone", "Title"})
        plan.columns.push_back(rt::ColumnRunPlan{std::string("fld_") + name, name, "p", "c", 1200});
    // The total is set by hand to 3 columns of 1200 rows, 3600, which the summary shows as
    // "3,600".
    plan.total = 3600;
    auto t = table_run_modal_texts(plan);
    EXPECT_EQ(t.title, "Force run 3 columns on all rows?");
    EXPECT_EQ(t.stage_lines, (std::vector<std::string>{"1. Email \u00b7 up to 1,200 rows",
                                                       "2. Phone \u00b7 up to 1,200 rows",
                                                       "3. Title \u00b7 up to 1,200 rows"}));
    EXPECT_EQ(t.summary,
              "Up to 3,600 calls in all. These rows are called again and their results replaced.");
    EXPECT_EQ(t.start_label, "Force run");

    // With one column left the title names it instead of giving a count. The total stays at 3600,
    // which is harmless because the checks from here on read no number.
    plan.columns.resize(1);
    EXPECT_EQ(table_run_modal_texts(plan).title, "Force run Email on all rows?");
    // Without force, a run over all rows gets the short title with no scope, and the summary
    // promises that existing results are kept.
    plan.force = false;
    t = table_run_modal_texts(plan);
    EXPECT_EQ(t.title, "Run Email?");
    EXPECT_EQ(t.start_label, "Run");
    EXPECT_NE(t.summary.find("Rows that already have a result are not called again."),
              std::string::npos);
}

TEST(RunRangeInput, RowNumbersAreWholeNumbersWithin64Bits) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> value;
    };
    // Spaces around the number are dropped, but a space, sign, comma or point within it makes the
    // text invalid. The largest 64-bit value is accepted, and one more gives nullopt instead of
    // wrapping round to 0. Zero parses here; a range that starts below 1 has its own refusal
    // sentence.
    for (const auto& c : std::vector<Case>{
             {" 5 ", 5},
             {"12", 12},
             {"0", 0},
             {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
             {"18446744073709551616", std::nullopt},
             {"", std::nullopt},
             {"   ", std::nullopt},
             {"1,000", std::nullopt},
             {"+7", std::nullopt},
             {"-1", std::nullopt},
             {"12.0", std::nullopt},
             {"1 2", std::nullopt},
         }) {
        EXPECT_EQ(parse_run_row_number(c.text), c.value) << '"' << c.text << '"';
    }
}

TEST(RunFailureSentence, PairsGiveTheirSentenceStoreErrorsTheirRefusal) {
    EXPECT_EQ(run_error_sentence(rt::CommandError(kOpeningRefusal)),
              "This workspace is still opening. Changes are available once it has opened.");
    EXPECT_EQ(run_error_sentence(rt::CommandError(rt::user_errors::kRevoked)),
              "Access changed before this could run. Try again.");
    // The text given to invalid_value is what tells these refusals apart, so rewording one means
    // changing the sentence lookup with it. A plain storage failure gets the general sentence.
    EXPECT_EQ(run_error_sentence(model::StorageError::invalid_value("run already active")),
              "This column is already running.");
    // Every run refusal the store names reads as its own sentence, not the catch-all.
    EXPECT_EQ(run_error_sentence(model::StorageError::invalid_value("provider credential")),
              "Add an API key for this provider first.");
    EXPECT_EQ(run_error_sentence(model::StorageError::invalid_value("enrichment run range")),
              "Enter a row range that starts at 1 or later and ends at or after its start.");
    EXPECT_EQ(run_error_sentence(model::StorageError::storage_failed()),
              "Could not run this enrichment.");
    // An empty answer means the run may start; the other two states must return the exact refusal
    // for their state.
    EXPECT_FALSE(local_run_refusal(WorkspaceStoreState::Local));
    EXPECT_EQ(local_run_refusal(WorkspaceStoreState::Fenced), kFencedRefusal);
    EXPECT_EQ(local_run_refusal(WorkspaceStoreState::Opening), kOpeningRefusal);
    EXPECT_EQ(run_failure_elsewhere_text("Leads", "Email", "Could not run this enrichment."),
              "Couldn't run Email in Leads: Could not run this enrichment.");
    // An empty column name stands for a run of the whole table, so the sentence speaks of the
    // table's enrichments. The list import kind below replaces that wording altogether.
    EXPECT_EQ(run_failure_elsewhere_text("Leads", "", "Could not run this enrichment."),
              "Couldn't run the enrichments of Leads: Could not run this enrichment.");
    EXPECT_EQ(run_failure_elsewhere_text("Leads", "", "Add an API key for this provider first.",
                                         RunWatchKind::ListImport),
              "Couldn't import rows into Leads: Add an API key for this provider first.");
}

// The table is fixed to "tbl", the one GridRunEvents loads; only the run id varies, which lets the
// channel test check order by it.
RunEvent finished(std::string run) { return ev::Finished{std::move(run), "tbl", true}; }

TEST(RunProgressChannel, BoundedSendWaitsClosesWithTheLastSenderAndOutlivesItsReceiver) {
    auto [sender, receiver] = open_run_progress_channel(2);
    std::atomic<int> wakes{0};
    receiver.set_waker([&] { ++wakes; });
    std::atomic<int> sent{0};
    // The sender moves into the thread's closure and is destroyed with it. That closes the channel
    // and ends the loop below; a sender still alive in this scope would keep the loop going
    // forever.
    std::thread run([&, sender = std::move(sender)]() mutable {
        for (int i = 0; i < 5; ++i) {
            // A failed ASSERT leaves only this lambda, which still destroys the sender, so the
            // reading loop ends in that case too.
            ASSERT_TRUE(sender.send(finished("run_" + std::to_string(i))));
            // Counted after send returns, so the count can lag behind the channel but never run
            // ahead of it. This keeps the bound checked by the reader valid at any moment.
            ++sent;
        }
    });
    std::vector<std::string> got;
    bool closed = false;
    while (!closed) {
        // The events and the closed flag come from one call, and the events are stored before the
        // flag is looked at, so a last batch that arrives together with the close is not lost.
        auto [events, now_closed] = receiver.take();
        for (auto& e : events) got.push_back(std::get<ev::Finished>(e).run_id);
        // With a capacity of 2, once two events have been taken at most four sends can have
        // returned; a fifth has to wait.
        EXPECT_LE(sent.load(), static_cast<int>(got.size()) + 2) << "at most two wait unread";
        closed = now_closed;
        if (!closed) std::this_thread::yield();
    }
    run.join();
    EXPECT_EQ(got, (std::vector<std::string>{"run_0", "run_1", "run_2", "run_3", "run_4"}));
    // Only a lower bound: one wake for events and one for the close are enough, so wakes may be
    // merged.
    EXPECT_GE(wakes.load(), 2) << "events and the close wake the receiver";

    // A run whose watch went away keeps going; its events are dropped.
    auto [late_sender, late_receiver] = open_run_progress_channel(1);
    // This fills the channel's single place. The next send, made after the receiver is gone, must
    // therefore return false at once and not wait for room that nobody will make.
    ASSERT_TRUE(late_sender.send(finished("a")));
    { auto gone = std::move(late_receiver); }
    EXPECT_FALSE(late_sender.send(finished("b")));
}

// Feeds run events straight into a grid delegate and a watch book, with no window or engine. The
// table has a text column and, at index 1, the enrichment column "fld_mail" that the runs fill.
class GridRunEvents : public ::testing::Test {
protected:
    void SetUp() override {
        auto table = std::make_shared<LoadedTable>();
        table->table_id = "tbl";
        model::EnrichmentConfig config;
        config.provider_id = "hunter";
        config.method_id = "find_email";
        table->fields = {model::Field{"fld_name", "name", "Name", model::FieldType::text()},
                         model::Field{"fld_mail", "mail", "Email",
                                      model::FieldType::enrichment(config)}};
        grid.install_table(table, 10, {0, 1});
        load_rows();
    }
    // Shows rows [first, end) of a table of `grid`'s row count, each "rec_{position}".
    void load_rows(std::size_t first = 0, std::size_t end = 10) {
        // The answers must carry the generation under which the pages were requested, so it is
        // read first.
        const auto gen = grid.pages.page_generation();
        const std::size_t count = grid.pages.row_count();
        for (auto start : grid.pages.request_window(first, end)) {
            std::vector<PositionedRow> rows;
            // Answers the whole page, not just the requested rows, cut off at the row count: with
            // 10 rows, a page starting at 0 holds rec_0 to rec_9.
            for (std::size_t i = start; i < std::min(count, start + kGridPageSize); ++i) {
                GridRow row;
                row.record_id = "rec_" + std::to_string(i);
                // One empty text per column, so a settled result has a place at index 1.
                row.display_texts.resize(2);
                rows.push_back({i, std::move(row)});
            }
            grid.pages.apply_page_answer(gen, start, rows, "");
        }
    }
    void apply(RunEvent event, std::uint64_t load_generation = 1) {
        apply_run_event_to_grid(event, grid, book, load_generation);
    }
    RunEvent started(std::string table = "tbl") {
        return ev::Started{"run_1", "ws", std::move(table), "fld_mail", {"rec_1", "rec_2", "rec_3"}};
    }
    RunEvent settled(std::string record, std::string run = "run_1") {
        return ev::RowSettled{"ws", "tbl", "fld_mail", std::move(run), std::move(record),
                              model::CellValue::text("a@b.example")};
    }
    // Collects the rows still without a result from both places a mark can live: the per-row marks
    // and the shared set of running rows. A column with no marks gives the same empty set as one
    // whose rows all have results.
    std::set<std::string> pending() {
        std::set<std::string> out;
        const auto& marks = grid.pages.run_marks();
        const auto it = marks.find("fld_mail");
        if (it == marks.end()) return out;
        for (const auto& [id, mark] : it->second.marks)
            if (!mark.has_result) out.insert(id);
        if (it->second.running)
            for (const auto& id : *it->second.running)
                if (!it->second.find(id)->has_result) out.insert(id);
        return out;
    }
    GridDelegate grid;
    RunWatchBook book{false, 0, 1, {}, "tbl"};
};

TEST_F(GridRunEvents, StartedMarksRowsAndASettledRowShowsItsCell) {
    apply(started());
    EXPECT_EQ(pending(), (std::set<std::string>{"rec_1", "rec_2", "rec_3"}));
    apply(settled("rec_2"));
    EXPECT_EQ(pending(), (std::set<std::string>{"rec_1", "rec_3"}));
    EXPECT_EQ(grid.pages.find_row("rec_2")->display_text(1), "a@b.example");
    // The book keeps its own pending set, which must shrink along with the grid's marks, because
    // rows are marked again from it after a reload.
    EXPECT_EQ(*book.runs.at("run_1").pending, (std::set<std::string>{"rec_1", "rec_3"}));
}

TEST_F(GridRunEvents, EventsOfOtherTablesOrUnseenRunsChangeNothing) {
    apply(started("tbl_other"));
    EXPECT_TRUE(pending().empty());
    EXPECT_TRUE(book.runs.empty());
    apply(started());
    // Table, column and row all match here; the unknown run id alone must be enough to drop the
    // event.
    apply(settled("rec_1", "run_never_started"));
    EXPECT_EQ(pending().size(), 3u);
    EXPECT_EQ(grid.pages.find_row("rec_1")->display_text(1), "");
}

TEST_F(GridRunEvents, ReloadedRowsOrTableAreMarkedAgainAtTheNextEvent) {
    apply(started());
    apply(settled("rec_1"));
    grid.pages.reset_pages(10);  // the grid loaded another window of rows
    load_rows();
    EXPECT_TRUE(pending().empty()) << "the marks of the older rows went with them";
    // Finished serves here as just another event: it brings the marks back from the book, without
    // rec_1, which has settled. It does not clear them; settle_run_in_grid does that.
    apply(finished("run_1"));
    EXPECT_EQ(pending(), (std::set<std::string>{"rec_2", "rec_3"}));
    grid.pages.run_marks().clear();
    // Load generation 2 differs from the 1 used so far, which is how the book learns that the
    // table was opened again.
    apply(finished("run_1"), 2);  // the table was opened again
    EXPECT_EQ(pending(), (std::set<std::string>{"rec_2", "rec_3"}));
    EXPECT_EQ(book.table_load_generation, 2u);
}

TEST_F(GridRunEvents, PendingRowsScrolledAwayAndBackAreStillMarked) {
    // With 5000 rows, rec_4500 is not loaded when the run starts, so its mark must exist before
    // its row does.
    grid.pages.reset_pages(5000);
    load_rows();
    apply(ev::Started{"run_1", "ws", "tbl", "fld_mail", {"rec_1", "rec_4500"}});
    // The rows of a page far below load while the run goes on, then the first rows again.
    load_rows(4500, 4510);
    load_rows(0, 10);
    load_rows(4500, 4510);
    for (const char* id : {"rec_1", "rec_4500"})
        EXPECT_TRUE(is_enrichment_pending(run_mark_for(grid.pages, "fld_mail", id))) << id;
    apply(settled("rec_4500"));
    EXPECT_EQ(grid.pages.find_row("rec_4500")->display_text(1), "a@b.example");
    EXPECT_EQ(pending(), (std::set<std::string>{"rec_1"}));
    // Once the run is settled, a mark of a row no longer held is let go.
    EXPECT_FALSE(settle_run_in_grid(grid, "fld_mail", "run_1", true));
    // Planted by hand for a row that no page holds. While the run was active such marks had to
    // survive loading; now the next load must drop them.
    grid.pages.run_marks().at("fld_mail").marks["rec_gone"] = RunMark{};
    load_rows(0, 10);
    EXPECT_EQ(grid.pages.run_marks().at("fld_mail").marks.count("rec_gone"), 0u);
}

TEST_F(GridRunEvents, SettlingKeepsResultsOnlyWhenTheRunWroteRows) {
    for (bool wrote : {true, false}) {
        SCOPED_TRACE(wrote ? "wrote rows" : "failed");
        grid.pages.run_marks().clear();
        book.runs.clear();
        apply(started());
        apply(settled("rec_2"));
        EXPECT_FALSE(settle_run_in_grid(grid, "fld_mail", "run_1", wrote))
            << "no other run is active";
        const auto& set = grid.pages.run_marks().at("fld_mail");
        EXPECT_FALSE(set.active);
        EXPECT_TRUE(pending().empty());
        // If the run wrote rows, the mark of rec_2, the only settled row, stays; the unanswered
        // rec_1 and rec_3 lose theirs. A failed run keeps none.
        EXPECT_EQ(set.marks.size(), wrote ? 1u : 0u);
    }
    // Another column's run still going answers true.
    mark_rows_running(grid, "fld_name", "run_2",
                      std::make_shared<const std::set<std::string>>(std::set<std::string>{"rec_5"}));
    // The answer covers the whole grid, not just the settled column: run_2 on "fld_name" is still
    // active.
    EXPECT_TRUE(settle_run_in_grid(grid, "fld_mail", "run_1", true));
}

}  // namespace
}  // namespace zevadev::app
