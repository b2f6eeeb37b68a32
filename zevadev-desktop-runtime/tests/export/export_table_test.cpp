// A previewed export saved to a file: the stale checks, the file and its audit event, and what
// a failure leaves behind.

#include "zevadev/desktop_runtime/export/export_table.hpp"

#include "zevadev/desktop_runtime/export/export_file.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "import/import_fixture.hpp"
#include "zevadev/platform/file_ops.hpp"
#include "zevadev/storage/tables/row_commands.hpp"
#include "zevadev/storage/tables/table_commands.hpp"
#include "zevadev/storage/tables/tables.hpp"

namespace zevadev::desktop_runtime {
namespace {

using model::CellValue;

// Binary mode keeps the byte order mark and the CRLF line ends exactly as written.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// Holds a workspace with one table of two rows and a target path in an empty folder. The usual
// path is preview() and then save(); a test changes the request, the store or the progress between
// the two to see how the save reacts.
class ExportTable : public ::testing::Test {
protected:
    void SetUp() override {
        workspace.writer = testing::make_guarded_store();
        access.fields.subject = "user_alice";
        table_id = storage::create_table(store(), std::string("Leads")).value();
        // This is the id of the table's first column, used as the key when rows are added, not its
        // title.
        name = storage::load_table(store(), table_id).value()->fields.at(0).id;
        // The second value starts with an equals sign so that the export has something to escape.
        for (const char* person : {"Ada", "=cmd"})
            ASSERT_TRUE(storage::add_row(store(), table_id, {{name, CellValue::text(person)}}));
        request.table_id = table_id;
        target = dir.path() / "leads.csv";
    }
    const storage::StoreHandle& store() { return workspace.writer->writer; }
    ExportPreview preview() {
        auto previewed = preview_export(workspace, access, services, request);
        EXPECT_TRUE(previewed.has_value()) << previewed.error().display();
        return *previewed;
    }
    // Passes the request as it is now, not as it was at preview time, so a change in between
    // reaches the stale check.
    std::expected<ExportOutcome, UserError> save(const ExportPreview& p) {
        return export_table(workspace, access, request, p, target, progress);
    }
    // Lists the whole folder, so a leftover temporary file would show up as well as the target.
    std::vector<std::string> folder() {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Ordered by rowid so the events come back in the order they were written.
    std::vector<std::vector<std::string>> completed() {
        return testing::query(store(),
                              "SELECT request_id, redacted_metadata_json FROM audit_events WHERE "
                              "action_json = '\"ExportCompleted\"' ORDER BY rowid");
    }

    zevadev::testing::TempDir dir;
    OpenWorkspace workspace;
    AccessState access;
    StoreExportServices services;
    ExportProgress progress;
    ExportRequest request;
    std::string table_id;
    std::string name;
    std::filesystem::path target;
};

TEST_F(ExportTable, SavesThePreviewedRowsTwiceWithTwoEvents) {
    const ExportPreview p = preview();
    EXPECT_EQ(p.summary.row_count, 2u);
    EXPECT_EQ(p.summary.file_name, "Leads.csv");
    // One preview serves both saves: writing the file and its audit event does not make it stale.
    for (int i = 0; i < 2; ++i) {
        auto saved = save(p);
        ASSERT_TRUE(saved.has_value()) << saved.error().message;
        const auto& receipt = std::get<ExportReceipt>(*saved);
        EXPECT_EQ(receipt.rows_written, 2u);
        EXPECT_EQ(progress.rows_written.load(), 2u);
        // The file opens with a UTF-8 byte order mark, and =cmd gets a leading apostrophe so that
        // spreadsheets read it as text, not as a formula.
        EXPECT_EQ(read_text(target), "\xEF\xBB\xBF\"Name\"\r\n\"Ada\"\r\n\"'=cmd\"\r\n");
        EXPECT_EQ(receipt.bytes_written, read_text(target).size());
    }
    EXPECT_EQ(folder(), std::vector<std::string>{"leads.csv"});
    auto events = completed();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_NE(events[0][0], events[1][0]);
    // The 27 bytes are 3 for the mark, 8 for the header line, 7 for Ada and 9 for the escaped
    // value, each line counting its quotes and CRLF.
    EXPECT_EQ(events[0][1],
              R"({"format":"csv","scope":"all","row_count":2,"column_count":1,"byte_count":27})");
}

TEST_F(ExportTable, RefusalsLeaveNoFileAndNoEvent) {
    struct Case {
        const char* what;
        // Runs after the preview and before the save.
        std::function<void(ExportPreview&)> change;
        UserError error;
    };
    const std::vector<Case> cases = {
        {"a commit in another table",
         [&](ExportPreview&) { ASSERT_TRUE(storage::create_table(store(), std::string("Other"))); },
         kExportStale},
        {"the request differs",
         [&](ExportPreview&) { request.delimiter = CsvDelimiter::semicolon; }, kExportStale},
        {"the active view changed",
         [&](ExportPreview&) {
             // Touches the view's update time directly, without going through a storage command.
             testing::exec_sql(store(), "UPDATE local_table_views SET updated_at_utc_ms = "
                                        "updated_at_utc_ms + 1");
         },
         kExportStale},
        {"a preview of another workspace",
         [&](ExportPreview& p) { p.workspace_id = "ws_other"; }, user_errors::kUnauthorized},
        {"a disk that fails while writing",
         [&](ExportPreview&) { platform::ExportTempFile::fail_nth_write_for_testing(1); },
         kExportFileError},
    };
    for (const auto& c : cases) {
        // A new preview per case, because the added table and the changed view time stay in the
        // store and would make an older one stale.
        ExportPreview p = preview();
        c.change(p);
        auto saved = save(p);
        // The failure switch is static and would carry over into later saves, so it is cleared
        // before any assertion can leave the test. The delimiter is put back for the same reason.
        platform::ExportTempFile::fail_nth_write_for_testing(0);
        request.delimiter = CsvDelimiter::comma;
        ASSERT_FALSE(saved.has_value()) << c.what;
        EXPECT_EQ(saved.error(), c.error) << c.what;
        // Neither the target nor a temporary file may remain, even when the write itself failed.
        EXPECT_TRUE(folder().empty()) << c.what;
    }
    EXPECT_TRUE(completed().empty());
}

TEST_F(ExportTable, CancelledSaveKeepsTheOldFileAndWritesNoEvent) {
    {
        // The inner scope closes the stream, so the old text is on disk before the save starts.
        std::ofstream old(target);
        old << "before";
    }
    const ExportPreview p = preview();
    // Set before the save begins, so the export meets the flag during its run.
    progress.cancelled = true;
    auto saved = save(p);
    // Cancelling is an outcome, not an error, so the result holds a value.
    ASSERT_TRUE(saved.has_value());
    EXPECT_TRUE(std::holds_alternative<storage::ExportCancelled>(*saved));
    EXPECT_EQ(read_text(target), "before");
    EXPECT_EQ(folder(), std::vector<std::string>{"leads.csv"});
    EXPECT_TRUE(completed().empty());
}

TEST_F(ExportTable, PreviewRefusalsArePairsAndWriteNoAudit) {
    testing::exec_sql(store(), "PRAGMA ignore_check_constraints = ON; UPDATE local_table_stats "
                               "SET record_count = 100001");
    auto too_many = preview_export(workspace, access, services, request);
    ASSERT_FALSE(too_many.has_value());
    EXPECT_EQ(too_many.error().user(), kExportTooLarge);
    // Back to the true count, so the next refusal cannot come from the size limit.
    testing::exec_sql(store(), "UPDATE local_table_stats SET record_count = 2");

    // Without this table the preview fails inside storage, and the user gets the general message
    // instead of the database error.
    testing::exec_sql(store(), "DROP TABLE project_commit_heads");
    auto no_head = preview_export(workspace, access, services, request);
    EXPECT_EQ(no_head.error().user(),
              (UserError{"ZEVADEV_STORAGE_ERROR", "Zevadev could not complete that action."}));
    EXPECT_TRUE(testing::query(store(), "SELECT 1 FROM audit_events WHERE action_json = "
                                        "'\"ExportPreviewed\"'")
                    .empty());
}

}  // namespace
}  // namespace zevadev::desktop_runtime
