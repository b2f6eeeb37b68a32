#include "zevadev/desktop_runtime/command/export_preview.hpp"

#include <gtest/gtest.h>

#include "command/command_test_support.hpp"
#include "zevadev/storage/tables/table_commands.hpp"

namespace zevadev::desktop_runtime {
namespace {

namespace json = platform::json;
using model::StorageError;

constexpr UserError kTooLarge{"ZEVADEV_EXPORT_TOO_LARGE",
                              "This export is over 100,000 rows or 50 MB."};

class FakeExports : public ExportServices {
public:
    bool too_large = false;
    std::vector<std::string> audits;  // metadata texts

    std::expected<ExportPlan, ExportRefusal> plan_export(const storage::StoreHandle&,
                                                         const ExportRequest&) override {
        if (too_large) return std::unexpected(ExportRefusal{"size"});
        return ExportPlan{{"field_a", "field_b"}, 12, 2};
    }
    UserError export_error_to_user_error(const ExportRefusal&) override { return kTooLarge; }
    std::expected<void, StorageError> record_export_audit(const storage::StoreHandle&,
                                                          storage::AuditAction action,
                                                          std::string_view,
                                                          const std::vector<std::string>&,
                                                          const json::Value& metadata) override {
        EXPECT_EQ(action, storage::AuditAction::ExportPreviewed);
        audits.push_back(json::to_compact(metadata));
        return {};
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
    FakeExports exports;
    std::string table_id;
};

TEST_F(ExportPreviewTest, PreviewRecordsTheCountsUnderTheHead) {
    for (auto [scope, name] : std::vector<std::pair<ExportScope, std::string>>{
             {ExportScope::chart, "chart"}, {ExportScope::selected, "selected"}}) {
        ExportRequest request{scope, "", table_id, ExportFormat::json, "{}"};
        auto preview = preview_export(workspace, access, exports, request);
        ASSERT_TRUE(preview.has_value()) << preview.error().display();
        EXPECT_TRUE(preview->head_commit_id);
        ASSERT_TRUE(preview->active_view);
        EXPECT_TRUE(preview->active_view->is_default);
        EXPECT_EQ(preview->workspace_id, workspace.writer->writer.workspace_id());
        EXPECT_EQ(exports.audits.back(),
                  R"({"format":"json","scope":")" + name + R"(","row_count":12,"column_count":2})");
    }
}

TEST_F(ExportPreviewTest, FailuresArePairsAndWriteNoAudit) {
    exports.too_large = true;
    auto refused = preview_export(workspace, access, exports, {ExportScope::all, "", table_id});
    EXPECT_EQ(refused.error().user(), kTooLarge);
    exports.too_large = false;

    testing::exec_sql(workspace.writer->writer, "DROP TABLE project_commit_heads");
    auto no_head = preview_export(workspace, access, exports, {ExportScope::all, "", table_id});
    EXPECT_EQ(no_head.error().user(),
              (UserError{"ZEVADEV_STORAGE_ERROR", "Zevadev could not complete that action."}));
    EXPECT_TRUE(exports.audits.empty());
}

}  // namespace
}  // namespace zevadev::desktop_runtime
