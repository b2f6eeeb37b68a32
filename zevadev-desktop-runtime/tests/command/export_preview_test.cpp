/*
 * Checks that previewing an export returns the table's head and default view and writes an audit
 * entry with the right counts. The test double passes each call on to the store-backed services,
 * so the summary and the audit write are real, and it keeps the metadata text for comparison.
 */
#include "zevadev/desktop_runtime/command/export_preview.hpp"

#include <gtest/gtest.h>

#include "command/command_test_support.hpp"
#include "zevadev/storage/tables/table_commands.hpp"

namespace zevadev::desktop_runtime {
namespace {

namespace json = platform::json;
using model::StorageError;

// Counts the summaries asked for and keeps the audit metadata texts.
class RecordingExports : public ExportServices {
public:
    std::vector<std::string> audits;
    StoreExportServices real;

    std::expected<ExportSummary, StorageError> summarize_export(
        const storage::StoreHandle& store, const ExportRequest& request) override {
        return real.summarize_export(store, request);
    }
    UserError export_error_to_user_error(const StorageError& error) override {
        return real.export_error_to_user_error(error);
    }
    // Keeps the metadata as compact text before passing it on, so a test can compare the whole
    // entry as one string. The action is checked here, on each audit write.
    std::expected<void, UserError> record_export_audit(const storage::StoreHandle& store,
                                                       storage::AuditAction action,
                                                       std::string_view table_id,
                                                       const std::vector<ExportColumn>& columns,
                                                       const json::Value& metadata) override {
        EXPECT_EQ(action, storage::AuditAction::ExportPreviewed);
        audits.push_back(json::to_compact(metadata));
        return real.record_export_audit(store, action, table_id, columns, metadata);
    }
};

class ExportPreviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        workspace.writer = testing::make_guarded_store();
        access.fields.subject = "user_alice";
        table_id = storage::create_table(workspace.writer->writer, std::string("T")).value();
    }
    OpenWorkspace workspace;
    AccessState access;
    RecordingExports exports;
    std::string table_id;
};

TEST_F(ExportPreviewTest, PreviewRecordsTheCountsUnderTheHead) {
    // The table has no records. The view scope therefore counts 0 rows, while the selection counts
    // distinct ids: r_1, r_1, r_2 gives 2, although neither id exists in the table.
    for (auto [scope, name, format] : std::vector<std::tuple<ExportScope, std::string, ExportFormat>>{
             {ExportView{}, "view", ExportFormat::json}, {ExportSelected{{"r_1", "r_1", "r_2"}}, "selected", ExportFormat::csv}}) {
        ExportRequest request{scope, table_id, format};
        auto preview = preview_export(workspace, access, exports, request);
        ASSERT_TRUE(preview.has_value()) << preview.error().display();
        EXPECT_TRUE(preview->head_commit_id);
        ASSERT_TRUE(preview->active_view);
        EXPECT_TRUE(preview->active_view->is_default);
        EXPECT_EQ(preview->workspace_id, workspace.writer->writer.workspace_id());
        const std::string rows = name == "view" ? "0" : "2";
        // The comparison is on exact text, so a change in key order or an added key fails it too.
        // A newly created table already has one column.
        EXPECT_EQ(exports.audits.back(), R"({"format":")" + std::string(format == ExportFormat::csv ? "csv" : "json") +
                                             R"(","scope":")" + name + R"(","row_count":)" + rows +
                                             R"(,"column_count":1})");
    }
}

}  // namespace
}  // namespace zevadev::desktop_runtime
