// Exporting from the window on a real local workspace: the preview, the save dialog, the write
// and the toast, each way an export can end; one export at a time; the progress sampling; the
// jobs' refusals and telemetry; the downloads folder.
#include "shell/table/controls/export.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "shell/shell_window_fixture.hpp"
#include "shell/table/columns/field_change.hpp"
#include "zevadev/ui/fake_platform.hpp"

namespace zevadev::app {
namespace {

namespace dr = desktop_runtime;

// The store's summary and audit, with the summary refused when asked.
class CappedExports : public dr::ExportServices {
public:
    // The refusal is an ordinary storage error, so it takes the real path through
    // export_error_to_user_error before it reaches the toast.
    std::expected<dr::ExportSummary, model::StorageError> summarize_export(
        const storage::StoreHandle& store, const dr::ExportRequest& request) override {
        if (over_cap) return std::unexpected(model::StorageError::invalid_value("export rows"));
        return store_.summarize_export(store, request);
    }
    dr::UserError export_error_to_user_error(const model::StorageError& error) override {
        return store_.export_error_to_user_error(error);
    }
    std::expected<void, dr::UserError> record_export_audit(
        const storage::StoreHandle& store, storage::AuditAction action, std::string_view table_id,
        const std::vector<dr::ExportColumn>& columns,
        const platform::json::Value& metadata) override {
        return store_.record_export_audit(store, action, table_id, columns, metadata);
    }
    // Public, so that a test can switch it between exports on the same object the window already
    // holds.
    bool over_cap = false;

private:
    dr::StoreExportServices store_;
};

class TableExportTest : public ShellFrameTest {
protected:
    // Order matters: the table is made before the window opens, and the rows are added by clicking
    // in the open window, with a settle after each click. The two rows are what later checks count
    // as "Exported 2 rows".
    void SetUp() override {
        ShellFrameTest::SetUp();
        make_tables({"Leads"});
        open();
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(h_->click("add-row"));
            settle();
        }
    }
    ui::FakePlatform& platform() { return h_->platform(); }
    void install(std::shared_ptr<TableExportServices> services) {
        change([&](Shell& s) { s.export_services = std::move(services); });
    }
    // Runs an export to its end. Queue the dialog's answer in file_answers first; with none queued
    // the dialog counts as cancelled.
    void export_all() {
        change([&](Shell& s) {
            spawn_table_export(s, table_export_request(*active_table_id(s), {}), h_->window());
        });
        settle();
    }
    // The export state is a variant, and std::monostate in it means that there is no toast.
    template <class T>
    bool state_is() {
        return shell_.read([](const Shell& s) { return std::holds_alternative<T>(s.export_state); });
    }
    bool in_flight() {
        return shell_.read([](const Shell& s) { return s.export_in_flight; });
    }
    // The "out" folder is not created here. The test that really writes makes it first; the others
    // end before a file is written.
    fs::path target_ = dir_.path() / "out" / "leads.csv";
};

TEST_F(TableExportTest, AChosenPathGetsTheRowsAndTheDoneToast) {
    fs::create_directories(target_.parent_path());
    platform().file_answers.push_back(target_.string());
    export_all();
    ASSERT_EQ(platform().file_dialogs.size(), 1u);
    EXPECT_TRUE(platform().file_dialogs[0].save);
    // The dialog's directory field carries the suggested file name, taken from the table. The
    // toast names the file that was chosen, "leads.csv", instead.
    EXPECT_EQ(fs::path(platform().file_dialogs[0].directory).filename(), "Leads.csv");
    ASSERT_TRUE(state_is<ExportDone>()) << text("export-toast");
    EXPECT_NE(text("export-toast").find("Exported 2 rows"), std::string::npos);
    EXPECT_EQ(text("export-toast-detail"), "leads.csv");
    std::ifstream in(target_);
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) ++lines;
    EXPECT_EQ(lines, 3) << "a header and two rows";
    EXPECT_FALSE(in_flight());

    // The next start clears the finished toast before anything else happens.
    platform().file_answers.push_back(target_.string());
    // Looks at the state inside the same update as the start, before the dialog can be answered,
    // so it sees the moment at which the old toast is gone and no new one has come.
    change([&](Shell& s) {
        spawn_table_export(s, table_export_request(*active_table_id(s), {}), h_->window());
        EXPECT_TRUE(std::holds_alternative<std::monostate>(s.export_state));
    });
}

TEST_F(TableExportTest, EndsWithoutAFileEachOtherWay) {
    auto capped = std::make_shared<CappedExports>();
    auto stand_in = std::make_shared<TableExportServices>();
    stand_in->exports = capped;
    install(stand_in);
    struct Case {
        const char* name;
        bool over_cap;
        bool dialog_answers;
        bool write_cancelled;
        std::optional<std::string> failure;  // the toast's code; none: no toast
        // The number of dialogs tells how far the export got: over the caps it is refused in the
        // preview, before a dialog, while the other two cases pass that point.
        std::size_t dialogs;
    } cases[] = {
        {"dialog cancelled", false, false, false, std::nullopt, 1},
        {"over the caps", true, true, false, "ZEVADEV_EXPORT_TOO_LARGE", 0},
        {"cancelled mid-write", false, true, true, std::nullopt, 1},
    };
    for (const auto& c : cases) {
        platform().file_dialogs.clear();
        // Over the caps the queued answer is never taken, so it has to be cleared or the next case
        // would use it.
        platform().file_answers.clear();
        if (c.dialog_answers) platform().file_answers.push_back(target_.string());
        capped->over_cap = c.over_cap;
        // Emptied for each case, so that a stub set by one does not carry over to the next.
        stand_in->write = {};
        if (c.write_cancelled) {
            // Stands for a write stopped after one row. It touches no file, and the cancelled
            // outcome must leave neither a toast nor the in-flight flag.
            stand_in->write = [](auto&, auto&, auto&, auto&, auto&, dr::ExportProgress& p)
                -> std::expected<ExportOutcome, dr::UserError> {
                p.rows_written = 1;
                p.cancelled = true;
                return storage::ExportCancelled{1};
            };
        }
        export_all();
        EXPECT_EQ(platform().file_dialogs.size(), c.dialogs) << c.name;
        if (c.failure) {
            ASSERT_TRUE(state_is<ExportFailed>()) << c.name;
            EXPECT_EQ(shell_.read([](const Shell& s) {
                          return std::get<ExportFailed>(s.export_state).code;
                      }),
                      *c.failure)
                << c.name;
            EXPECT_TRUE(h_->find("export-toast")) << c.name;
        } else {
            EXPECT_TRUE(state_is<std::monostate>()) << c.name;
            EXPECT_FALSE(h_->find("export-toast")) << c.name;
        }
        EXPECT_FALSE(fs::exists(target_)) << c.name;
        EXPECT_FALSE(in_flight()) << c.name;
    }
}

TEST_F(TableExportTest, ASecondStartWhileTheFirstIsInFlightIsDropped) {
    platform().file_answers.push_back(target_.string());
    // All three starts happen in one update, so the dialog of the first has not been answered yet.
    // What turns the later two away is export_in_flight, as the state does not show a running
    // export at that point; a single dialog proves it.
    change([&](Shell& s) {
        spawn_table_export(s, table_export_request(*active_table_id(s), {}), h_->window());
        EXPECT_TRUE(s.export_in_flight);
        // Between the start and the dialog's answer the state is still idle.
        spawn_table_export(s, table_export_request(*active_table_id(s), {}), h_->window());
        // A dashboard block's export waits for it the same way.
        auto block = table_export_request(*active_table_id(s), {});
        block.scope = dr::ExportTableBlock{};
        start_block_export(s, std::move(block), h_->window());
    });
    settle();
    EXPECT_EQ(platform().file_dialogs.size(), 1u);
    // The gear's export entries wait for it too.
    change([&](Shell& s) { s.export_in_flight = true; });
    ASSERT_TRUE(h_->click("table-settings"));
    settle();
    EXPECT_TRUE(h_->find("export-all")->disabled);
}

TEST_F(TableExportTest, TheToastFollowsTheWrittenRowsOnlyWhenTheyMove) {
    auto progress = std::make_shared<dr::ExportProgress>();
    change([&](Shell& s) { begin_export_progress(s, progress, 100, h_->app()); });
    EXPECT_EQ(text("export-toast-detail"), "0 of 100 rows");
    // The writer's side only changes the shared counter; the toast picks it up when the clock
    // moves on by 100 ms.
    progress->rows_written = 37;
    h_->advance_clock(std::chrono::milliseconds(100));
    settle();
    EXPECT_EQ(text("export-toast-detail"), "37 of 100 rows");
    // The return value says whether the shown count changed. The toast already has 37, so the call
    // gives false, and the move to 38 is then shown by the next sample.
    EXPECT_FALSE(shell_.update([](Shell& s, ui::EntityContext&) { return show_export_progress(s); }))
        << "an unchanged count asks for no redraw";
    progress->rows_written = 38;
    h_->advance_clock(std::chrono::milliseconds(100));
    settle();
    EXPECT_EQ(text("export-toast-detail"), "38 of 100 rows");
}

TEST(ExportJobs, RefusalsAndTelemetry) {
    TableExportServices services;
    services.exports = std::make_shared<dr::StoreExportServices>();
    // A workspace still opening is refused by both jobs before the empty request matters. The
    // write job returns its path even then, so the caller can still tell which file was meant.
    auto opening = export_preview_job(PreviewStoreAccess{}, services, {});
    ASSERT_FALSE(opening);
    EXPECT_EQ(opening.error().code, "ZEVADEV_CLOUD_PREVIEW_READ_ONLY");
    auto written = export_write_job(PreviewStoreAccess{}, services, {}, {}, "/x.csv",
                                    std::make_shared<dr::ExportProgress>());
    ASSERT_FALSE(written.outcome);
    EXPECT_EQ(written.outcome.error().code, "ZEVADEV_CLOUD_PREVIEW_READ_ONLY");
    EXPECT_FALSE(written.event) << "only a local workspace records the event";
    EXPECT_EQ(written.path, "/x.csv");

    using Outcome = dr::telemetry::Outcome;
    struct Case {
        const char* name;
        std::expected<ExportOutcome, ExportErrorPair> outcome;
        Outcome recorded;
        std::uint64_t rows;
    } cases[] = {
        {"succeeded", ExportOutcome{dr::ExportReceipt{"t", "T", "T.csv", 12, 3, 99, {}}},
         Outcome::Succeeded, 12},
        {"cancelled", ExportOutcome{storage::ExportCancelled{7}}, Outcome::Cancelled, 0},
        {"failed", std::unexpected(ExportErrorPair{"ZEVADEV_AUTH_REVOKED", "x"}), Outcome::Failed,
         0},
    };
    for (const auto& c : cases) {
        const auto e = export_finished_event(c.outcome, std::chrono::milliseconds(1500));
        EXPECT_EQ(e.outcome, c.recorded) << c.name;
        EXPECT_EQ(e.rows, c.rows) << c.name;
        // Durations are cut to whole seconds, so 1500 ms counts as 1.
        EXPECT_EQ(e.duration.seconds, 1u) << c.name;
    }
    EXPECT_EQ(export_finished_event(cases[0].outcome, -std::chrono::seconds(1)).duration.seconds,
              0u)
        << "a clock gone backwards counts as no time";
}

TEST(ExportJobs, DownloadsFolderOfTheHome) {
    zevadev::testing::TempDir dir;
    // getenv returns a pointer into the environment, which setenv may overwrite, so the value is
    // copied before the first change. Whether it was set at all is kept in the pointer's being
    // null or not.
    const char* saved = std::getenv("HOME");
    const std::string kept = saved ? saved : "";
    fs::create_directories(dir.path() / "with" / "Downloads");
    fs::create_directories(dir.path() / "plain");
    std::ofstream(dir.path() / "plain" / "Downloads") << "a file";
    fs::create_directories(dir.path() / "linked");
    fs::create_directory_symlink(dir.path() / "with" / "Downloads",
                                 dir.path() / "linked" / "Downloads");
    struct Case {
        const char* name;
        fs::path home;
        fs::path expected;
    } cases[] = {
        {"a Downloads folder", dir.path() / "with", dir.path() / "with" / "Downloads"},
        {"Downloads is a file", dir.path() / "plain", dir.path() / "plain"},
        {"Downloads is a link to a folder", dir.path() / "linked",
         dir.path() / "linked" / "Downloads"},
        {"no Downloads", dir.path(), dir.path()},
    };
    for (const auto& c : cases) {
        ::setenv("HOME", c.home.c_str(), 1);
        EXPECT_EQ(downloads_dir(), c.expected) << c.name;
    }
    // HOME belongs to the whole process, so it is put back for the tests that follow, or removed
    // again if it was not set before.
    if (saved) ::setenv("HOME", kept.c_str(), 1);
    else ::unsetenv("HOME");
}

}  // namespace
}  // namespace zevadev::app
