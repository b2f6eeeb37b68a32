// List imports from the table screen, in a window over a real local workspace with pages from the
// HTTPS loopback stand-in: the dialog's start fills the table page by page under a run watch and
// reports "import_finished"; refusals reach the run notice; workspaces that are not a local store
// are refused before the store is touched; unfinished jobs are settled when a workspace opens.
#include "shell/table/run/list_import_run.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../../../../../zevadev-desktop-runtime/tests/command/provider_stand.hpp"
#include "../../../../../zevadev-desktop-runtime/tests/enrichment/fake_integration.hpp"
#include "fake_run_engine.hpp"
#include "shell/shell.hpp"
#include "shell/shell_window_fixture.hpp"
#include "zevadev/desktop_runtime/command/import_commands.hpp"
#include "zevadev/desktop_runtime/command/provider_commands.hpp"
#include "zevadev/desktop_runtime/enrichment/list_import.hpp"
#include "zevadev/desktop_runtime/services/catalog_provider_services.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/testing/loopback_server.hpp"

namespace zevadev::app {
namespace {

namespace rt = desktop_runtime;
namespace kit = connector_kit;
namespace json = platform::json;
namespace events = rt::telemetry::events;

// Drives list imports end to end: a fake integration builds the address and reads the answers,
// HTTPS goes to a loopback server, and the rows land in a real workspace table. SetUp installs the
// process-wide run engine, then the provider catalog, the transport and the import service, each
// built on the ones before. Tests queue replies on `server_`, then either start the import through
// the shell and wait with finish_runs(), or call the background functions directly with what
// local() hands out. `table_id_` decides which table request() aims at, so a test can redirect
// later imports by changing it.
class ListImportRunTest : public ShellFrameTest {
protected:
    void SetUp() override {
        ShellFrameTest::SetUp();
        state_ = testing::install_fake_run_engine(std::make_shared<testing::FakeRunEngine>());
        kit::ProviderPack pack = rt::testing::fake_pack();
        kit::CatalogMethod people;
        people.id = "people";
        people.label = "People search";
        people.auth = kit::ProviderAuth{kit::ProviderAuth::Header{"X-Key", ""}};
        people.kind = kit::MethodKind::list_import;
        people.result_path = "/items";
        people.pagination = kit::PaginationKind::cursor;
        pack.providers[0].methods.push_back(people);
        integration_ = std::make_shared<rt::testing::FakeIntegration>();
        // The input is ignored, so each page is asked for at the same path. The host has to match
        // the name on the certificate issued for `server_`.
        integration_->url = [](const json::Value&) {
            return std::string("https://provider.test/people");
        };
        // The answer passes through unchanged, so the `items` array built by rows() is still where
        // `result_path` points.
        integration_->map = [](std::uint16_t,
                               const json::Value& answer) -> kit::Result<json::Value> {
            return answer;
        };
        // A "next" member in the answer becomes the cursor of the following page, and an answer
        // without one ends the import. With replies of `"next":"c2"` and then none, exactly two
        // requests are sent.
        integration_->next_page =
            [](kit::PaginationKind, const kit::ListPageToken&,
               const json::Value& answer) -> kit::Result<std::optional<kit::ListPageToken>> {
            if (const json::Value* next = answer.find("next"))
                return std::optional<kit::ListPageToken>{kit::CursorToken{next->as_string()}};
            return std::optional<kit::ListPageToken>{};
        };
        // The lambda holds its own shared reference, so the integration stays alive for as long as
        // the pack's registry does.
        pack.registry = [shared = integration_] {
            return kit::IntegrationList{{"fakeprov", shared}};
        };
        ASSERT_TRUE(catalog_.install_built_in_pack(std::move(pack)));
        auto transport = std::shared_ptr<kit::ProviderHttpTransport>(
            rt::testing::loopback_provider_runtime("provider.test", ca_, server_));
        ASSERT_TRUE(transport);
        // Dereferences the installed run engine, so install_fake_run_engine() must have run before
        // this.
        auto made =
            rt::make_local_list_imports(*rt::installed_local_run_engine(), &catalog_, transport);
        ASSERT_TRUE(made.has_value()) << made.error().debug();
        // Waits advance a clock of the test's own.
        made->context->now = [this] { return clock_; };
        // Sleeping only moves `clock_`, which `now` reads back, so waits pass at once in real time
        // and still look elapsed to the import code.
        made->context->sleep = [this](std::chrono::milliseconds ms) { clock_ += ms; };
        // A fixed value keeps whatever draws on randomness the same from run to run.
        made->context->random = [] { return 0; };
        made->context->log = [](std::string) {};
        // `*made` is moved from here, so changes to its context have to come before this line.
        install_list_import_service(std::make_shared<const rt::LocalListImports>(std::move(*made)));
        table_id_ = make_tables({"Leads"}).at(0);
    }
    // Opens the window and saves the stand's key in the workspace's vault, as the key entry does.
    void open_with_key() {
        // The window has to be open first, because local() dereferences the shell's open
        // workspace.
        open();
        auto access = local();
        auto services = rt::make_catalog_provider_services(catalog_);
        auto saved = rt::store_provider_api_key(
            access.workspace, *access.access, *services, "fakeprov", "Team key",
            platform::SecretBytes(platform::as_bytes("sk-stand")));
        ASSERT_TRUE(saved.has_value()) << saved.error().display();
    }
    // The import service goes first: it is process-wide and its context's lambdas capture this
    // fixture, so it must not stay installed once the fixture is gone.
    void TearDown() override {
        install_list_import_service(nullptr);
        ShellFrameTest::TearDown();
        rt::install_local_run_engine({});
    }

    // Both limits are above what the tests serve (at most 5 rows over 2 pages), so the end of the
    // replies ends an import, not a limit.
    ListImportRunRequest request(std::string provider = "fakeprov") const {
        ListImportRunRequest r;
        r.table_id = table_id_;
        r.provider_id = std::move(provider);
        r.operation = "people";
        r.input_json = R"({"title":"cto"})";
        r.max_rows = 10;
        r.max_pages = 10;
        return r;
    }
    // Builds one page's body. `extra` goes in after the array and must bring its own comma:
    // rows(2, `,"next":"c2"`) gives `{"items":[{"name":"p0"},{"name":"p1"}],"next":"c2"}`. Names
    // start again at p0 on each page, so tests over several pages also rely on equal rows being
    // kept.
    static std::string rows(int n, const std::string& extra = "") {
        std::string body = R"({"items":[)";
        for (int i = 0; i < n; ++i)
            body += (i ? "," : "") + std::string(R"({"name":"p)") + std::to_string(i) + "\"}";
        return body + "]" + extra + "}";
    }
    // Settles until every run watch has its outcome (the import runs on a background thread).
    void finish_runs() {
        // Up to 500 rounds with 10 ms between them allow at least five seconds. Each round settles
        // before it looks, and the loop returns as soon as no watch is left, so call this only
        // after a run was started.
        for (int i = 0; i < 500; ++i) {
            settle();
            if (shell_.read([](const Shell& s) { return s.run_watches.empty(); })) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        FAIL() << "the run did not end";
    }
    // Counts in the store itself, not in the grid's state. The -1 stays when the query gives no
    // row, which keeps that case apart from a table that is really empty (0).
    std::int64_t records() {
        std::int64_t n = -1;
        shell_.read([&](const Shell& s) {
            auto& guarded = *s.open_workspace->workspace.writer;
            // The connection is shared with the code that writes the imported rows, so the
            // writer's mutex is held until the statement is finalized.
            std::lock_guard lock(guarded.mutex);
            sqlite3_stmt* st = nullptr;
            const std::string sql =
                "SELECT count(*) FROM local_records WHERE table_id = '" + table_id_ + "'";
            sqlite3_prepare_v2(guarded.writer.connection(), sql.c_str(), -1, &st, nullptr);
            if (sqlite3_step(st) == SQLITE_ROW) n = sqlite3_column_int64(st, 0);
            sqlite3_finalize(st);
        });
        return n;
    }
    // Gives tests what the background functions need, so they can be called without going through
    // the shell. Valid only after open().
    LocalStoreAccess local() {
        return shell_.read([](const Shell& s) {
            return LocalStoreAccess{s.open_workspace->workspace,
                                    std::shared_ptr<const rt::AccessState>(s.access)};
        });
    }

    std::shared_ptr<rt::RunEngineState> state_;
    std::shared_ptr<rt::testing::FakeIntegration> integration_;
    kit::ProviderCatalog catalog_;
    // Must stay declared before `server_`: members are initialized in declaration order, and the
    // server's certificate is issued by this authority.
    zevadev::testing::TestCa ca_;
    zevadev::testing::LoopbackServer server_{
        zevadev::testing::LoopbackOptions{.tls = ca_.issue({"provider.test"}, {})}};
    // Starts at zero and moves only when the import context sleeps.
    std::chrono::steady_clock::time_point clock_{};
    std::string table_id_;
};

// The first page has 2 rows and a cursor, the second 1 row and no cursor, which gives the 3
// records and 2 requests expected below.
TEST_F(ListImportRunTest, TheDialogsStartFillsTheTablePageByPage) {
    server_.queue_reply("/people", {200, rows(2, R"(,"next":"c2")"), {}});
    server_.queue_reply("/people", {200, rows(1), {}});
    open_with_key();
    // Puts an old failure in place, so that the start has something to clear.
    change([&](Shell& s) { s.run_error = "an earlier failure"; });
    shell_.update([&](Shell& s, ui::EntityContext& cx) {
        start_list_import_run(s, request(), h_->window());
        cx.notify();
    });
    // Read before finish_runs(), so it is the start that must clear the notice and not the run's
    // later outcome.
    EXPECT_FALSE(shell_.read([](const Shell& s) { return s.run_error; })) << "a start clears it";
    finish_runs();
    EXPECT_EQ(records(), 3);
    EXPECT_EQ(server_.count("/people"), 2u);
    // Checked on each request, because a following page needs the key just as the first one does.
    for (const auto& sent : server_.requests()) EXPECT_EQ(sent.headers.at("x-key"), "sk-stand");
    EXPECT_FALSE(shell_.read([](const Shell& s) { return s.run_error; }));
    // The grid shows the imported rows.
    EXPECT_EQ(shell_.read([](const Shell& s) { return s.table_row_count; }), 3u);
}

// The provider is not in the catalog, so the import ends before a request is sent or a row is
// added. The refusal still travels through the run watch, which is why the test waits for the run
// to end.
TEST_F(ListImportRunTest, ARefusedImportShowsItsSentenceAndSendsNothing) {
    open_with_key();
    shell_.update([&](Shell& s, ui::EntityContext& cx) {
        start_list_import_run(s, request("no_such_provider"), h_->window());
        cx.notify();
    });
    finish_runs();
    const auto notice = shell_.read([](const Shell& s) { return s.run_error; });
    ASSERT_TRUE(notice);
    EXPECT_FALSE(notice->empty());
    EXPECT_EQ(server_.count("/people"), 0u);
    EXPECT_EQ(records(), 0);
}

// An import that fails while another table is shown still tells of it, as an import.
TEST_F(ListImportRunTest, AFailureWhileAnotherTableIsShownNamesTheImportsTable) {
    // Made before the window opens and after "Leads" from SetUp, which puts it at index 1 for
    // select_table() below.
    make_tables({"Other"});
    open_with_key();
    shell_.update([&](Shell& s, ui::EntityContext& cx) {
        s.select_table(1, h_->app());
        cx.notify();
    });
    settle();
    auto access = local();
    // Runs the same refused import directly to obtain its sentence, so the notice can be compared
    // exactly without repeating the wording here.
    const auto refused =
        list_import_run_background(WorkspaceStoreState::Local, access.workspace, access.access,
                                   request("no_such_provider"), {}, [](const auto&) {});
    ASSERT_FALSE(refused.has_value());
    shell_.update([&](Shell& s, ui::EntityContext& cx) {
        start_list_import_run(s, request("no_such_provider"), h_->window());
        cx.notify();
    });
    finish_runs();
    // With another table on screen the bare sentence would be unclear, so the notice must put the
    // import's own table in front of it.
    EXPECT_EQ(shell_.read([](const Shell& s) { return s.run_error; }),
              "Couldn't import rows into Leads: " + refused.error());
}

// Separates the call's result from the reported event. A 401 after the start still returns a
// value, false for no rows added, while its event says Failed. Only the refusal at planning
// returns an error, and it reports no event.
TEST_F(ListImportRunTest, EveryStartedRunReportsImportFinished) {
    open_with_key();
    struct Case {
        const char* name;
        std::vector<zevadev::testing::Reply> replies;
        std::string provider;
        std::optional<events::ImportFinished> reported;
        std::optional<bool> outcome;  // rows added, or none for a failure
    } cases[] = {
        {"two pages",
         {{200, rows(2, R"(,"next":"c2")"), {}}, {200, rows(3), {}}},
         "fakeprov",
         events::ImportFinished{
             events::ImportFinished::Source::List, rt::telemetry::Outcome::Succeeded, 5, {}},
         true},
        {"nothing found",
         {{200, rows(0), {}}},
         "fakeprov",
         events::ImportFinished{
             events::ImportFinished::Source::List, rt::telemetry::Outcome::Succeeded, 0, {}},
         false},
        {"a 401 fails the job",
         {{401, "{}", {}}},
         "fakeprov",
         events::ImportFinished{
             events::ImportFinished::Source::List, rt::telemetry::Outcome::Failed, 0, {}},
         false},
        {"refused at planning: never started", {}, "no_such_provider", std::nullopt, std::nullopt},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case queues exactly the replies it uses up, so none is left over for the next case.
        for (const auto& r : c.replies) server_.queue_reply("/people", r);
        std::vector<rt::telemetry::TelemetryEvent> seen;
        auto access = local();
        // Called on the test's own thread, and `seen` is read as soon as it returns, so the event
        // must have been delivered by then.
        auto outcome = list_import_run_background(
            WorkspaceStoreState::Local, access.workspace, access.access, request(c.provider), {},
            [&](const rt::telemetry::TelemetryEvent& e) { seen.push_back(e); });
        if (c.outcome) {
            ASSERT_TRUE(outcome.has_value()) << outcome.error();
            EXPECT_EQ(*outcome, *c.outcome);
        } else {
            EXPECT_FALSE(outcome.has_value());
        }
        if (!c.reported) {
            EXPECT_TRUE(seen.empty());
        } else {
            // One event for the whole import and not one per page: the two-page case reports 2 + 3
            // = 5 rows once.
            ASSERT_EQ(seen.size(), 1u);
            const auto* event = std::get_if<events::ImportFinished>(&seen[0]);
            ASSERT_TRUE(event);
            EXPECT_EQ(event->source, c.reported->source);
            EXPECT_EQ(event->outcome, c.reported->outcome);
            EXPECT_EQ(event->rows, c.reported->rows);
        }
        // The next case gets an empty table of its own, since request() reads `table_id_` when it
        // is called.
        auto made = rt::create_table_command(access.workspace, *access.access,
                                             std::string("Leads ") + c.name);
        ASSERT_TRUE(made.has_value());
        table_id_ = made->table_id;
    }
}

// Runs and settlings of a workspace that is not a local store end before the store is touched:
// the workspace handed over has no store at all.
TEST_F(ListImportRunTest, OnlyALocalStoreRunsOrSettlesImports) {
    struct Case {
        const char* name;
        std::optional<WorkspaceStoreState> state;
        std::string sentence;
    } cases[] = {
        {"cloud", WorkspaceStoreState::Fenced, "Cloud device credentials are unavailable."},
        {"still opening", WorkspaceStoreState::Opening,
         "This workspace is still opening. Changes are available once it has opened."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int changes = 0;
        // A default workspace, so only the store state can lead to the expected sentence. Its
        // callback counts changes, to show that a refusal announces none.
        rt::OpenWorkspace none;
        none.on_change = [&] { ++changes; };
        auto access = std::make_shared<const rt::AccessState>();
        bool reported = false;
        auto ran = list_import_run_background(c.state, none, access, request(), {},
                                              [&](const auto&) { reported = true; });
        ASSERT_FALSE(ran.has_value());
        EXPECT_EQ(ran.error(), c.sentence);
        EXPECT_FALSE(reported);
        // Settling is held to the same check as running and must give the same sentence.
        auto settled = settle_list_imports_background(c.state, none, access);
        ASSERT_FALSE(settled.has_value());
        EXPECT_EQ(settled.error(), c.sentence);
        EXPECT_EQ(changes, 0);
    }
    // Without a run engine in the process nothing runs either.
    rt::install_local_run_engine({});
    // The state is Local but workspace and access are empty, so the missing engine has to be
    // noticed before either is used.
    auto ran = list_import_run_background(WorkspaceStoreState::Local, {}, {}, request(), {});
    ASSERT_FALSE(ran.has_value());
    EXPECT_EQ(ran.error(), std::string(kRunsUnavailable));
}

// `changes` adds up over both calls: 1 after settling nothing, 2 after settling the one job left
// behind.
TEST_F(ListImportRunTest, SettlingCountsTheJobsLeftRunningAndAlwaysTellsOfTheChange) {
    open_with_key();
    auto access = local();
    int changes = 0;
    access.workspace.on_change = [&] { ++changes; };
    auto nothing =
        settle_list_imports_background(WorkspaceStoreState::Local, access.workspace, access.access);
    ASSERT_TRUE(nothing.has_value()) << nothing.error();
    EXPECT_EQ(*nothing, 0u);
    EXPECT_EQ(changes, 1) << "also when nothing was settled";

    // A job planned and never run, as if the program had ended in the middle of it.
    auto imports = list_import_service(*rt::installed_local_run_engine());
    ASSERT_TRUE(imports.has_value());
    // This only plans the job. As nothing goes on to run it, the job stays unfinished in the store
    // for the next settling to find.
    auto planned = rt::start_list_import(access.workspace, *access.access, *(*imports)->engine,
                                         *state_, request());
    ASSERT_TRUE(planned.has_value()) << planned.error().display();
    auto settled =
        settle_list_imports_background(WorkspaceStoreState::Local, access.workspace, access.access);
    ASSERT_TRUE(settled.has_value()) << settled.error();
    EXPECT_EQ(*settled, 1u);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(server_.count("/people"), 0u) << "settling sends nothing";
}

}  // namespace
}  // namespace zevadev::app
