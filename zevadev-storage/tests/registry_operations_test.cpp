/*
 * Runs the calls that list, find, create and name workspaces against a registry file written by
 * hand. A test puts entries into workspaces.json, adds database files where their presence
 * matters, and then passes the data directory to the operation, so state travels between calls on
 * disk. Default naming is tested on entries built in memory instead.
 */
#include "zevadev/storage/registry_operations.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "registry_test_util.hpp"
#include "zevadev/testing/temp_dir.hpp"

namespace zevadev::storage {
namespace {

namespace fs = std::filesystem;
using model::StorageErrorKind;
using testing::document;
using testing::entry_json;

// Ids whose first hex digit tells them apart.
std::string id_of(char digit) { return "ws_" + std::string(1, digit) + std::string(31, 'a'); }

std::vector<std::string> ids(const std::vector<WorkspaceEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.id);
    return out;
}

class RegistryOperations : public ::testing::Test {
protected:
    void SetUp() override {
        data = dir.path() / "data";
        fs::create_directories(data / "projects");
        // Sets the mode outright, so the directories are owner-only whatever the umask of the test
        // run.
        fs::permissions(data, fs::perms::owner_all);
        fs::permissions(data / "projects", fs::perms::owner_all);
    }
    // Replaces the whole document, so a second call drops the entries of the first.
    void put(const std::string& entries) {
        testing::write_text(data / "workspaces.json", document(entries));
    }
    // The path equals the default that entry_json writes for the same id. One byte is enough,
    // since these tests depend on the file existing and not on its content.
    void database_file(char digit) {
        testing::write_text(data / "projects" / (id_of(digit) + ".sqlite3"), "x");
    }

    zevadev::testing::TempDir dir;
    fs::path data;
};

TEST_F(RegistryOperations, DisplayOrder) {
    put(entry_json(id_of('1'), ",\"last_opened_at_utc_ms\":1000", "Inactive later", false) + "," +
        entry_json(id_of('2'), "", "Never opened b", false) + "," +
        entry_json(id_of('3'), ",\"last_opened_at_utc_ms\":500", "Inactive earlier", false) + "," +
        entry_json(id_of('0'), "", "Never opened a", false) + "," +
        entry_json(id_of('9'), "", "Active", true));
    auto listed = list_workspaces(data);
    ASSERT_TRUE(listed.has_value()) << listed.error().debug();
    // The active entry leads although it was never opened. Opened ones follow, latest first (1000
    // before 500), then the never opened ones, a before b although the file lists b first.
    EXPECT_EQ(ids(*listed), (std::vector<std::string>{id_of('9'), id_of('1'), id_of('3'),
                                                      id_of('0'), id_of('2')}));
}

TEST_F(RegistryOperations, AccountViewAndCloudLinks) {
    // Entry 3 is linked to cw_b but gets no file. That hides it from alice and lets cw_b resolve
    // to entry 4. Entries 0 and 1 have no link, so their missing files do not matter.
    database_file('2');
    database_file('4');
    const std::string linked = ",\"cloud\":{\"workspace_id\":\"cw_a\",\"instance_id\":null}";
    const std::string linked_b = ",\"cloud\":{\"workspace_id\":\"cw_b\",\"instance_id\":null}";
    put(entry_json(id_of('0'), "", "Mine", true) + "," +
        entry_json(id_of('1'), ",\"owner_subject\":\"alice\"", "Alice's", false) + "," +
        entry_json(id_of('2'), ",\"owner_subject\":\"alice\"" + linked, "Linked", false) + "," +
        entry_json(id_of('3'), ",\"owner_subject\":\"alice\"" + linked_b, "Gone file", false) +
        "," + entry_json(id_of('4'), ",\"owner_subject\":\"bob\"" + linked_b, "Bob's", false));
    struct Case {
        const char* name;
        std::optional<std::string> subject;
        std::vector<std::string> expected;
    };
    // Entries without an owner show up for everyone, owned ones only for their owner; with nobody
    // signed in, just the unowned entry is left.
    for (const Case& c : std::vector<Case>{
             {"nobody signed in", std::nullopt, {id_of('0')}},
             {"alice", "alice", {id_of('0'), id_of('1'), id_of('2')}},
             {"bob", "bob", {id_of('0'), id_of('4')}},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ids(list_account_workspaces(data, c.subject).value()), c.expected);
    }
    EXPECT_EQ(find_local_workspace_for_cloud(data, "cw_a").value(), id_of('2'));
    EXPECT_EQ(find_local_workspace_for_cloud(data, "cw_b").value(), id_of('4'));
    EXPECT_EQ(find_local_workspace_for_cloud(data, "cw_x").value(), std::nullopt);
    // The list names the cloud ids to keep. Entry 2 links to cw_a, which is not among them, so it
    // is reported.
    EXPECT_EQ(stale_linked_workspace_ids(data, "alice", {"cw_b"}).value(),
              (std::vector<std::string>{id_of('2')}));
    EXPECT_TRUE(has_owned_cloud_linked_workspace(list_workspaces(data).value()));

    fs::remove(data / "projects" / (id_of('2') + ".sqlite3"));
    EXPECT_EQ(find_local_workspace_for_cloud(data, "cw_a").value(), std::nullopt);
    // Nothing is kept now, yet entries 2 and 3 are not reported, because neither has a database
    // file.
    EXPECT_TRUE(stale_linked_workspace_ids(data, "alice", {}).value().empty());

    fs::remove(data / "workspaces.json");
    // Without a registry file the listing is an error, while the two lookups answer with nothing
    // found.
    EXPECT_EQ(list_workspaces(data).error().kind(), StorageErrorKind::StorageFailed);
    EXPECT_EQ(find_local_workspace_for_cloud(data, "cw_b").value(), std::nullopt);
    EXPECT_TRUE(stale_linked_workspace_ids(data, "bob", {}).value().empty());
}

TEST_F(RegistryOperations, CreatingALocalWorkspace) {
    // Creating needs an existing registry and does not start one itself.
    EXPECT_EQ(create_local_workspace(data, "New", std::nullopt).error().kind(),
              StorageErrorKind::StorageFailed);
    EXPECT_FALSE(fs::exists(data / "workspaces.json"));

    put(entry_json(id_of('0'), "", "Mine", true));
    const std::string before = testing::read_text(data / "workspaces.json");
    // One subject is 257 characters long, the other is short but contains a dot. Both must be
    // refused before anything is written.
    for (const std::string& subject : {std::string(257, 'a'), std::string("a.b")}) {
        auto refused = create_local_workspace(data, "New", subject);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().label(), "invalid workspace account subject");
    }
    EXPECT_EQ(testing::read_text(data / "workspaces.json"), before);

    std::vector<std::string> events;
    // The name is trimmed and the entry is registered as inactive. The callback gets the kind
    // once, and the database file does not exist yet when the call returns.
    auto created = create_local_workspace(
        data, "  Team  ", "alice", [&](std::string_view kind) { events.emplace_back(kind); });
    ASSERT_TRUE(created.has_value()) << created.error().debug();
    EXPECT_EQ(created->name, "Team");
    EXPECT_EQ(created->owner_subject, "alice");
    EXPECT_FALSE(created->is_active);
    EXPECT_FALSE(fs::exists(created->path));
    EXPECT_EQ(events, (std::vector<std::string>{"local"}));
    EXPECT_EQ(list_workspaces(data).value().size(), 2u);
}

TEST_F(RegistryOperations, DefaultNameSkipsNamesOfTheSameOwner) {
    auto entry = [](std::string name, std::optional<std::string> owner) {
        WorkspaceEntry e;
        e.name = std::move(name);
        e.owner_subject = std::move(owner);
        return e;
    };
    std::vector<WorkspaceEntry> unowned = {entry("My Workspace", std::nullopt),
                                           entry("my workspace 2", std::nullopt)};
    // The comparison ignores case, so "my workspace 2" uses up number 2 and the next free name is
    // number 3.
    EXPECT_EQ(default_workspace_name(unowned, std::nullopt), "My Workspace 3");
    // Names count only within one owner: unowned entries do not block alice, and bob's entries
    // below do not block an unowned one.
    EXPECT_EQ(default_workspace_name(unowned, "alice"), "My Workspace");
    std::vector<WorkspaceEntry> owned = {entry("My Workspace", "bob"),
                                         entry("My Workspace 2", "bob")};
    EXPECT_EQ(default_workspace_name(owned, std::nullopt), "My Workspace");
    EXPECT_EQ(default_workspace_name(owned, "bob"), "My Workspace 3");
    EXPECT_EQ(default_workspace_name({}, std::nullopt), "My Workspace");
}

}  // namespace
}  // namespace zevadev::storage
