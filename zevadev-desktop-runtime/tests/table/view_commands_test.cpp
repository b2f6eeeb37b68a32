#include "zevadev/desktop_runtime/table/view_commands.hpp"

#include <gtest/gtest.h>

#include "command/command_test_support.hpp"
#include "zevadev/desktop_runtime/table/table_commands.hpp"

namespace zevadev::desktop_runtime {
namespace {

using model::StorageError;
namespace vc = view_command;

class ViewCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        workspace.writer = testing::make_guarded_store();
        access.fields.subject = "user_alice";
        table_id = create_table_command(workspace, access, std::string("Leads")).value().table_id;
        default_id = storage::default_view_id(table_id);
    }
    std::expected<ViewList, CommandError> run(ViewCommand command) {
        return view_command_in_frame(workspace, access, table_id, std::move(command));
    }
    static std::vector<std::string> names(const ViewList& list) {
        std::vector<std::string> out;
        for (const auto& v : list.views) out.push_back(v.name);
        return out;
    }

    OpenWorkspace workspace;
    AccessState access;
    std::string table_id;
    std::string default_id;
};

TEST_F(ViewCommandsTest, CreateRenameDeleteAndTheActiveView) {
    auto listed = list_views_command(workspace, access, table_id);
    ASSERT_TRUE(listed.has_value()) << listed.error().display();
    EXPECT_EQ(listed->active_view_id, default_id);

    auto created = run(vc::Create{"Hot"});
    ASSERT_TRUE(created.has_value()) << created.error().display();
    EXPECT_EQ(names(*created), (std::vector<std::string>{"Default", "Hot"}));
    const std::string hot = created->views[1].id;
    EXPECT_EQ(created->active_view_id, hot);

    auto renamed = run(vc::Rename{hot, "Warm"});
    ASSERT_TRUE(renamed.has_value()) << renamed.error().display();
    EXPECT_EQ(names(*renamed), (std::vector<std::string>{"Default", "Warm"}));

    auto chosen = run(vc::SetActive{default_id});
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->active_view_id, default_id);
    ASSERT_TRUE(run(vc::SetActive{hot}).has_value());

    auto deleted = run(vc::Delete{hot});
    ASSERT_TRUE(deleted.has_value()) << deleted.error().display();
    EXPECT_EQ(names(*deleted), (std::vector<std::string>{"Default"}));
    EXPECT_EQ(deleted->active_view_id, default_id);  // the deleted active view falls back
}

TEST_F(ViewCommandsTest, RefusalsOfTheDefaultViewAndOfNames) {
    const std::string hot = run(vc::Create{"Hot"}).value().views[1].id;
    struct Case {
        const char* name;
        ViewCommand command;
        StorageError error;
    };
    const Case cases[] = {
        {"rename default", vc::Rename{default_id, "Main"}, StorageError::invalid_value("view")},
        {"delete default", vc::Delete{default_id}, StorageError::invalid_value("view")},
        {"own current name", vc::Rename{hot, "Hot"}, StorageError::invalid_value("view name")},
        {"unknown view", vc::Delete{"view_nope"}, StorageError::invalid_value("view")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = run(c.command);
        ASSERT_FALSE(result.has_value());
        ASSERT_TRUE(result.error().is_storage());
        EXPECT_EQ(result.error().storage(), c.error);
    }
}

TEST_F(ViewCommandsTest, ReorderNeedsEveryViewOnce) {
    const std::string a = run(vc::Create{"A"}).value().views.back().id;
    const std::string b = run(vc::Create{"B"}).value().views.back().id;
    struct Case {
        const char* name;
        std::vector<std::string> ids;
    };
    const Case refused[] = {
        {"one missing", {b, a}},
        {"unknown id", {b, a, "view_nope"}},
        {"repeated", {b, a, a, default_id}},
        {"empty", {}},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        auto result = run(vc::Reorder{c.ids});
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().storage(), StorageError::invalid_value("view order"));
    }
    auto unchanged = list_views_command(workspace, access, table_id).value();
    EXPECT_EQ(names(unchanged), (std::vector<std::string>{"Default", "A", "B"}));

    auto reordered = run(vc::Reorder{{b, default_id, a}});
    ASSERT_TRUE(reordered.has_value()) << reordered.error().display();
    EXPECT_EQ(names(*reordered), (std::vector<std::string>{"B", "Default", "A"}));
}

TEST_F(ViewCommandsTest, ViewQueryChangesAreCheckedByTheStore) {
    namespace json = platform::json;
    const auto sort = json::parse(R"({"keys":[]})").value();
    const auto unknown =
        json::parse(
            R"({"root":{"combinator":"and","items":[{"kind":"condition","field_id":"field_nope",)"
            R"("operator":"is_empty"}]}})")
            .value();
    auto refused =
        update_view_query_command(workspace, access, table_id, std::nullopt, unknown, sort);
    ASSERT_FALSE(refused.has_value());
    ASSERT_TRUE(refused.error().is_storage());
    EXPECT_EQ(storage_error_to_code(refused.error()), "ZEVADEV_INVALID_INPUT");

    const auto empty = json::parse(storage::kEmptyFilterJson).value();
    EXPECT_TRUE(update_view_query_command(workspace, access, table_id, default_id, empty, sort)
                    .has_value());
    auto unknown_view =
        update_view_query_command(workspace, access, table_id, "view_nope", empty, sort);
    ASSERT_FALSE(unknown_view.has_value());
    EXPECT_EQ(storage_error_to_code(unknown_view.error()), "ZEVADEV_INVALID_INPUT");
}

TEST_F(ViewCommandsTest, WebhookTablesNeedTheCloud) {
    auto refused = webhook_table_command(workspace, access);
    ASSERT_FALSE(refused.has_value());
    ASSERT_TRUE(refused.error().is_user());
    EXPECT_EQ(refused.error().user().code, "ZEVADEV_WEBHOOK_NEEDS_CLOUD");
    EXPECT_EQ(refused.error().display(),
              "Sync this workspace to Cloud to add rows from a webhook.");
}

}  // namespace
}  // namespace zevadev::desktop_runtime
