// Exporting from a cloud workspace with members: the export privilege of the member's role
// decides the preview, and the write asks again inside its read transaction.
#include "zevadev/desktop_cloud/fenced_export.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fenced_fixture.hpp"
#include "zevadev/desktop_cloud/cloud_errors.hpp"
#include "zevadev/storage/tables/row_commands.hpp"
#include "zevadev/storage/tables/table_commands.hpp"
#include "zevadev/storage/tables/tables.hpp"
#include "zevadev/testing/temp_dir.hpp"

namespace zevadev::desktop_cloud {
namespace {

namespace dr = desktop_runtime;
using testing::exec_sql;
using testing::FencedFixture;

// The bundles text is pasted in as raw JSON, so a case can pass a switch of the wrong type. The
// other two members have to be present: a policy without them is answered with
// ZEVADEV_ACCESS_UNKNOWN before any switch counts.
std::string policy_with_bundles(const std::string& bundles) {
    return R"({"providersAllowed":{},"toolClasses":{},"roleBundles":)" + bundles + "}";
}

// Deletes before inserting, so a test can call it again to replace the policy halfway through. The
// text stands between single quotes in the SQL and must not contain one itself.
void store_policy(const FencedFixture& f, const std::string& policy) {
    exec_sql(f.db(), "DELETE FROM agent_workspace_policy");
    exec_sql(f.db(), "INSERT INTO agent_workspace_policy VALUES ('" + f.db().workspace_id() +
                         "', '" + policy + "', 0, 'cloud')");
}

// Binary mode reads the bytes without newline translation. A file that cannot be opened gives an
// empty string, so the searches for row text fail instead of the read.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// A workspace opened under the given role, holding one table with two rows. The rows go straight
// into the store and not through the fence, so even a viewer's fixture has something to export.
struct ExportFixture {
    explicit ExportFixture(const std::string& role) : f(role) {
        request.table_id = storage::create_table(f.db(), std::string("Leads")).value();
        // create_table is given only a name, so this relies on a new table already having a first
        // field; at(0) throws if there is none. The field's id keys the cell of both rows.
        const auto name = storage::load_table(f.db(), request.table_id).value()->fields.at(0).id;
        for (const char* person : {"Ada", "Grace"})
            EXPECT_TRUE(storage::add_row(f.db(), request.table_id,
                                         {{name, model::CellValue::text(person)}}));
    }
    FencedFixture f;
    dr::StoreExportServices services;
    dr::ExportRequest request;
    zevadev::testing::TempDir dir;
};

TEST(FencedExport, TheMembersExportPrivilegeDecidesThePreview) {
    struct Case {
        const char* name;
        std::string role;
        std::string policy;  // empty: no stored policy
        std::string code;    // empty: previewed
    };
    // Only the JSON value true grants an export, so canExport set to 1 is refused like false. An
    // owner with a bundle passes even with the switch off, but an unreadable policy stops the
    // owner too, and with a different code from a plain refusal.
    const std::vector<Case> cases = {
        {"an editor whose bundle may export", "editor",
         policy_with_bundles(R"({"editor":{"canExport":true}})"), ""},
        {"a viewer whose bundle may export", "viewer",
         policy_with_bundles(R"({"viewer":{"canExport":true}})"), ""},
        {"an editor whose bundle may not", "editor",
         policy_with_bundles(R"({"editor":{"canExport":false}})"), "ZEVADEV_AUTH_FORBIDDEN"},
        {"a switch that is not a boolean", "editor",
         policy_with_bundles(R"({"editor":{"canExport":1}})"), "ZEVADEV_AUTH_FORBIDDEN"},
        {"an owner whatever its switch", "owner",
         policy_with_bundles(R"({"owner":{"canExport":false}})"), ""},
        {"a role without a bundle", "admin", "", "ZEVADEV_AUTH_FORBIDDEN"},
        {"an unreadable policy", "owner", "{not json", "ZEVADEV_ACCESS_UNKNOWN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExportFixture x(c.role);
        // A case without policy text stores nothing at all, so the admin case runs with no row
        // instead of a row with blank text.
        if (!c.policy.empty()) store_policy(x.f, c.policy);
        auto preview = fenced_preview_table_export(x.f.workspace(), x.services, x.request);
        if (c.code.empty()) {
            ASSERT_TRUE(preview.has_value()) << preview.error().display();
            EXPECT_EQ(preview->summary.row_count, 2u);
            EXPECT_EQ(preview->workspace_id, x.f.db().workspace_id());
        } else {
            ASSERT_FALSE(preview.has_value());
            ASSERT_TRUE(preview.error().is_user());
            EXPECT_EQ(preview.error().user().code, c.code);
        }
    }
}

TEST(FencedExport, TheWriteAsksAgainAndARevokedPrivilegeLeavesNoFile) {
    ExportFixture x("editor");
    store_policy(x.f, policy_with_bundles(R"({"editor":{"canExport":true}})"));
    // Taken once, while the policy allows it, and used for all three writes below. The later
    // refusals therefore come from the write's own check and not from a new preview.
    auto preview = fenced_preview_table_export(x.f.workspace(), x.services, x.request);
    ASSERT_TRUE(preview.has_value()) << preview.error().display();

    const auto target = x.dir.path() / "leads.csv";
    dr::ExportProgress progress;
    auto written = fenced_write_table_export(x.f.workspace(), x.request, *preview, target, progress);
    ASSERT_TRUE(written.has_value()) << written.error().message;
    const auto text = read_text(target);
    EXPECT_NE(text.find("Ada"), std::string::npos);
    EXPECT_NE(text.find("Grace"), std::string::npos);

    // The privilege withdrawn between preview and save.
    store_policy(x.f, policy_with_bundles(R"({"editor":{"canExport":false}})"));
    // A new path is needed because leads.csv exists from the first write, and its presence would
    // hide whether the refused call made a file.
    const auto second = x.dir.path() / "again.csv";
    auto refused = fenced_write_table_export(x.f.workspace(), x.request, *preview, second, progress);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, "ZEVADEV_AUTH_FORBIDDEN");
    EXPECT_FALSE(std::filesystem::exists(second));

    // A member whose credential is gone is refused with the fence's own pair.
    x.f.fence->member_role.reset();
    // The policy still has the switch off here, yet the credential error comes back, so the
    // missing role is noticed before the switch has a say.
    auto gone = fenced_write_table_export(x.f.workspace(), x.request, *preview, second, progress);
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(gone.error(), cloud_errors::kDeviceCredentialUnavailable);
}

}  // namespace
}  // namespace zevadev::desktop_cloud
