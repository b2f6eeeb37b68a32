// The shared export pieces: ids, the file guard's pairs and the audit event as stored.

#include "zevadev/desktop_runtime/export/export_file.hpp"

#include <gtest/gtest.h>

#include "import/import_fixture.hpp"
#include "zevadev/model/attribution.hpp"

namespace zevadev::desktop_runtime {
namespace {

TEST(ExportFile, IdsPairsAndAuditEvent) {
    for (int i = 0; i < 20; ++i) {
        const std::string id = random_hex_id().value();
        // 16 lower-case hex digits; the request id further down is built to the same length.
        ASSERT_EQ(id.size(), 16u);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    }

    zevadev::testing::TempDir dir;
    // Three targets that cannot hold a file: a bare name without a folder, a path ending in "..",
    // and a folder that does not exist.
    EXPECT_EQ(create_export_temp_file("bare.csv").error(), kExportFileError);
    EXPECT_EQ(create_export_temp_file(dir.path() / "..").error(), kExportFileError);
    EXPECT_EQ(create_export_temp_file(dir.path() / "missing" / "x.csv").error(), kExportFileError);
    auto file = create_export_temp_file(dir.path() / "out.json").value();
    ASSERT_TRUE(file.write(std::string_view("[]")));
    ASSERT_TRUE(persist_export_file(file, dir.path() / "out.json"));
    // The target exists by now, which does not prevent a new temporary file for it.
    auto again = create_export_temp_file(dir.path() / "out.json").value();
    std::filesystem::create_directory(dir.path() / "folder");
    EXPECT_EQ(persist_export_file(again, dir.path() / "folder").error(), kExportFileError)
        << "a folder in the way";
    // The object "again" is still alive here, so a clean listing shows that the failed persist
    // removed its own temporary file. Sorting is needed because directory order is unspecified.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"folder", "out.json"})) << "no .part left behind";

    auto store = testing::make_guarded_store();
    // The audit call below is given no actor; it takes user_bo from this scope.
    model::AttributionScope actor(
        model::Attribution::make(std::string_view("user_bo"), model::AttributionSource::desktop()));
    platform::json::Value metadata = platform::json::Value::object();
    metadata.append("format", platform::json::Value::string("csv"));
    metadata.append("row_count", platform::json::Value::from_u64(3));
    // The empty field id is left out of the stored list, which keeps the order of the others.
    ASSERT_TRUE(record_export_audit_event(store->writer, storage::AuditAction::ExportCompleted,
                                          "table_1", {"field_a", "", "field_b"}, metadata));
    // action_json holds a JSON string, so the value compared includes its double quotes.
    auto row = testing::query(store->writer,
                              "SELECT actor_id, capability_json, object_ids_json, "
                              "egress_fields_json, request_id, redacted_metadata_json, "
                              "commit_id FROM audit_events WHERE action_json = "
                              "'\"ExportCompleted\"'");
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(row[0][0], "user_bo");
    EXPECT_EQ(row[0][1], "\"Export\"");
    EXPECT_EQ(row[0][2], R"(["table_1"])");
    EXPECT_EQ(row[0][3], R"(["field_a","field_b"])");
    // Seven characters of "export_" plus 16 more make 23.
    EXPECT_TRUE(row[0][4].starts_with("export_") && row[0][4].size() == 23u) << row[0][4];
    EXPECT_EQ(row[0][5], R"({"format":"csv","row_count":3})");
    // The event belongs to no commit, and the query helper shows the null as this text.
    EXPECT_EQ(row[0][6], "<null>");
}

}  // namespace
}  // namespace zevadev::desktop_runtime
