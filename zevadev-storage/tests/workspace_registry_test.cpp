/*
 * Checks the registry file workspaces.json: what a load accepts, repairs or refuses, and what a
 * save writes back. Most tests put a document into a temporary data folder, load it and compare
 * the entries or the error label; others start from the registry that a first load creates. A load
 * can itself write the file, on first start or when the active flag needs repair, while the move
 * from absolute to relative paths waits for the next save. Saves compare the file with the digest
 * remembered by the registry, so the order of loads and saves matters.
 */
#include "zevadev/storage/workspace_registry.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "registry_test_util.hpp"
#include "zevadev/testing/temp_dir.hpp"

namespace zevadev::storage {
namespace {

namespace fs = std::filesystem;
using model::StorageErrorKind;
using namespace storage::testing;

// The data folder does not exist at first. A test either makes it through put or leaves that to
// the first load, which is what tells a first start from a later one.
class Registry : public ::testing::Test {
protected:
    void SetUp() override { data = dir.path() / "app.zevadev.desktop"; }
    void put(const std::string& text) {
        fs::create_directories(data);
        write_text(data / "workspaces.json", text);
    }
    // Gives the error kind and label joined by a space, such as "InvalidValue workspace registry
    // is empty". A load that succeeds gives "loaded", so the caller's comparison fails as well and
    // shows which case was accepted.
    std::string label_of_load_failure() {
        auto loaded = load_workspace_registry(data);
        EXPECT_FALSE(loaded.has_value());
        if (loaded) return "loaded";
        return std::string(loaded.error().kind_name()) + " " + std::string(loaded.error().label());
    }
    zevadev::testing::TempDir dir;
    fs::path data;
};

TEST_F(Registry, FirstStartCreatesOnePrivateLocalWorkspace) {
    auto registry = load_workspace_registry(data);
    // The text after << is evaluated only when the check fails, so error() is not called on a
    // registry that loaded.
    ASSERT_TRUE(registry.has_value()) << registry.error().debug();
    ASSERT_EQ(registry->entries.size(), 1u);
    const auto& entry = registry->entries[0];
    EXPECT_EQ(entry.name, "My Workspace");
    EXPECT_TRUE(entry.is_active);
    EXPECT_EQ(entry.kind, WorkspaceKind::Local);
    EXPECT_EQ(entry.path, data / "projects" / (entry.id + ".sqlite3"));
    EXPECT_FALSE(is_legacy_database_path(entry.path));
    // Compares the whole text to fix the format: two spaces per level, this key order, no line
    // break at the end, and no keys for optional values that are unset.
    EXPECT_EQ(read_text(data / "workspaces.json"),
              "{\n  \"version\": 2,\n  \"workspaces\": [\n    {\n      \"id\": \"" + entry.id +
                  "\",\n      \"kind\": \"local\",\n      \"name\": \"My Workspace\",\n"
                  "      \"path\": \"projects/" +
                  entry.id +
                  ".sqlite3\",\n"
                  "      \"is_active\": true\n    }\n  ]\n}");
    struct stat st {};
    ASSERT_EQ(::stat((data / "workspaces.json").c_str(), &st), 0);
    // The mask keeps the permission bits alone: the file is readable and writable by its owner
    // only, and the folder below likewise closed to others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(data.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A second load finds the same registry.
    auto again = load_workspace_registry(data);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->entries[0].id, entry.id);
    // Equal digests show that the second load found the same content and did not replace the first
    // workspace with a new one.
    EXPECT_EQ(again->loaded_digest, registry->loaded_digest);
}

TEST_F(Registry, LegacyDatabaseIsAdoptedByTheFirstEntry) {
    fs::create_directories(data / "projects");
    // An empty file is enough: its presence before the first load decides that the new entry
    // points to it and not to a file named after the entry's id.
    write_text(data / "projects" / "local.sqlite3", "");
    auto registry = load_workspace_registry(data);
    ASSERT_TRUE(registry.has_value()) << registry.error().debug();
    EXPECT_EQ(registry->entries[0].path, data / "projects" / "local.sqlite3");
    EXPECT_TRUE(is_legacy_database_path(registry->entries[0].path));
    EXPECT_NE(read_text(data / "workspaces.json").find("\"path\": \"projects/local.sqlite3\""),
              std::string::npos);
}

TEST_F(Registry, RoundTripIsByteExactAndDropsWhatIsNotKept) {
    const std::string name = "Q\\\"uote\\\\ tab\\t \\u0001 Zürich";
    // A version 1 document with white space around it, null values and keys the registry does not
    // know. All of this is accepted on load, and the save below must not write any of it back.
    put("  " +
        document(entry_json(id_a,
                            ",\"owner_subject\":null,\"cloud\":{\"workspace_id\":\"cw\","
                            "\"instance_id\":null,\"extra\":1},\"last_opened_at_utc_ms\":-5,"
                            "\"unlisted\":[1]",
                            name),
                 1) +
        "\n\t");
    auto registry = load_workspace_registry(data);
    ASSERT_TRUE(registry.has_value()) << registry.error().debug();
    EXPECT_EQ(registry->entries[0].name, "Q\"uote\\ tab\t \x01 Z\xc3\xbcrich");
    EXPECT_EQ(registry->entries[0].last_opened_at_utc_ms, -5);
    EXPECT_FALSE(registry->entries[0].owner_subject.has_value());
    ASSERT_TRUE(save_workspace_registry(*registry, data).has_value());
    // The save raises the version to 2 and drops the null values, "extra" and "unlisted". Control
    // characters are escaped again, but the two bytes of the umlaut are written as they are. The
    // entry stays local although it has a cloud binding, and the negative time is kept.
    EXPECT_EQ(read_text(data / "workspaces.json"),
              std::string("{\n  \"version\": 2,\n  \"workspaces\": [\n    {\n      \"id\": \"") +
                  id_a +
                  "\",\n      \"kind\": \"local\",\n"
                  "      \"name\": \"Q\\\"uote\\\\ tab\\t \\u0001 Z\xc3\xbcrich\",\n"
                  "      \"path\": \"projects/" +
                  id_a +
                  ".sqlite3\",\n"
                  "      \"is_active\": true,\n"
                  "      \"cloud\": {\n        \"workspace_id\": \"cw\"\n      },\n"
                  "      \"last_opened_at_utc_ms\": -5\n    }\n  ]\n}");
    auto reread = load_workspace_registry(data);
    ASSERT_TRUE(reread.has_value());
    EXPECT_TRUE(workspace_entry_eq(reread->entries[0], registry->entries[0]));
}

// The writer picks the version by content: an entry with a native scope needs version 3, while a
// registry without one is written as version 2.
TEST_F(Registry, NativeScopeMakesTheWriterUseVersion3) {
    put(document(entry_json(id_a)));
    auto registry = load_workspace_registry(data).value();
    WorkspaceEntry native;
    native.id = id_b;
    native.kind = WorkspaceKind::Cloud;
    native.name = "Cloud";
    native.path = own_database_path(data, id_b);
    native.owner_subject = "sub1";
    // The owner above must be the subject of this scope, otherwise the registry is refused as an
    // invalid native association.
    native.cloud = CloudBinding{"cw1", "inst1", sample_scope()};
    registry.entries.push_back(native);
    ASSERT_TRUE(save_workspace_registry(registry, data).has_value());
    auto text = read_text(data / "workspaces.json");
    // A search from the end that may start no later than position 0 can match only there, so this
    // checks how the text begins.
    EXPECT_EQ(text.rfind("{\n  \"version\": 3,", 0), 0u);
    // The line break straight after the number, with no comma, also shows that this key closes its
    // object.
    EXPECT_NE(text.find("\"route_epoch\": 7\n"), std::string::npos);
    auto reread = load_workspace_registry(data);
    ASSERT_TRUE(reread.has_value()) << reread.error().debug();
    EXPECT_TRUE(workspace_entry_eq(reread->entries[1], native));
}

// One bad entry fails the whole load; no case returns the remaining entries. The expected text
// includes the label, so a case also fails when a different rule refuses it first.
TEST_F(Registry, UnreadableDocumentsAreRefusedWhole) {
    const std::string scope_json = native_cloud_scope_json(sample_scope());
    const std::string native_extra =
        ",\"owner_subject\":\"sub1\",\"cloud\":{\"workspace_id\":\"cw1\",\"instance_id\":\"inst1\","
        "\"native_scope\":" +
        scope_json + "}";
    // Changes the kind of an entry. The search includes the quotes, seven characters in all, so a
    // path such as projects/local.sqlite3 is left alone.
    auto as_cloud = [](std::string entry) {
        return entry.replace(entry.find("\"local\""), 7, "\"cloud\"");
    };
    // Only the first "sub1" is replaced, which is the owner of the entry. The scope after it still
    // names sub1, and the two no longer agree.
    std::string other_owner = native_extra;
    other_owner.replace(other_owner.find("sub1"), 4, "sub9");
    // Inserts before the last character, the closing brace of the scope. Unlike an unknown key in
    // an entry, which is dropped, one inside the native scope makes the document unreadable.
    auto with_scope_key = scope_json;
    with_scope_key.insert(with_scope_key.size() - 1, ",\"x\":1");
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    // The cases go from the document to the entry and then to pairs of entries. Some sit just past
    // a limit: the short id has 31 hex digits instead of 32, the long name 121 letters instead of
    // 120, and version 4 follows the newest known version, 3. The last cases hold entries that
    // would pass alone but share a native scope, a database path or an id.
    const Case cases[] = {
        {"not json", "{", "InvalidValue workspace registry is unreadable"},
        {"trailing text", document(entry_json(id_a)) + " x",
         "InvalidValue workspace registry is unreadable"},
        {"repeated key", document(entry_json(id_a, ",\"name\":\"Again\"")),
         "InvalidValue workspace registry is unreadable"},
        {"unknown kind",
         document(entry_json(id_a)).replace(document(entry_json(id_a)).find("local"), 5, "other"),
         "InvalidValue workspace registry is unreadable"},
        {"missing is_active",
         "{\"version\":2,\"workspaces\":[{\"id\":\"" + std::string(id_a) +
             "\",\"kind\":\"local\",\"name\":\"n\",\"path\":\"projects/x.sqlite3\"}]}",
         "InvalidValue workspace registry is unreadable"},
        {"unlisted key in native scope",
         document(entry_json(id_b,
                             ",\"owner_subject\":\"sub1\",\"cloud\":{\"workspace_id\":\"cw1\","
                             "\"instance_id\":\"inst1\",\"native_scope\":" +
                                 with_scope_key + "}"),
                  3),
         "InvalidValue workspace registry is unreadable"},
        {"newer version", document(entry_json(id_a), 4),
         "InvalidValue workspace registry was written by a newer version of Zevadev"},
        {"native scope in version 2", document(entry_json(id_b, native_extra, "C", false), 2),
         "InvalidValue native cloud scope requires registry version 3"},
        {"no entries", document(""), "InvalidValue workspace registry is empty"},
        {"path with sub-folder",
         document(entry_json(id_a, "", "W", true, "projects/sub/x.sqlite3")),
         "InvalidValue invalid workspace registry path"},
        {"path with leading dot", document(entry_json(id_a, "", "W", true, "./projects/x.sqlite3")),
         "InvalidValue invalid workspace registry path"},
        {"path outside projects", document(entry_json(id_a, "", "W", true, "other/x.sqlite3")),
         "InvalidValue invalid workspace registry path"},
        {"foreign file name", document(entry_json(id_a, "", "W", true, "projects/other.sqlite3")),
         "InvalidValue invalid workspace registry path"},
        {"upper-case prefix", document(entry_json("WS_0123456789abcdef0123456789abcdef")),
         "InvalidValue invalid workspace registry id"},
        {"short id", document(entry_json("ws_0123456789abcdef0123456789abcde")),
         "InvalidValue invalid workspace registry id"},
        {"blank name", document(entry_json(id_a, "", "   ")), "EmptyValue workspace name"},
        {"name of 121 letters", document(entry_json(id_a, "", std::string(121, 'n'))),
         "InvalidValue workspace name is too long"},
        {"cloud id with a dash",
         document(entry_json(id_a, ",\"cloud\":{\"workspace_id\":\"a-b\"}")),
         "InvalidValue cloud workspace"},
        {"bad instance id",
         document(entry_json(id_a, ",\"cloud\":{\"workspace_id\":\"ab\",\"instance_id\":\"\"}")),
         "InvalidValue cloud instance"},
        {"bad owner subject", document(entry_json(id_a, ",\"owner_subject\":\"a b\"")),
         "InvalidValue invalid workspace account subject"},
        {"native on the legacy file",
         document(as_cloud(entry_json(id_b, native_extra, "C", false, "projects/local.sqlite3")),
                  3),
         "InvalidValue invalid native cloud association"},
        {"native with another owner",
         document(as_cloud(entry_json(id_b, other_owner, "C", false)), 3),
         "InvalidValue invalid native cloud association"},
        {"native entry of kind local", document(entry_json(id_b, native_extra, "C", false), 3),
         "InvalidValue invalid native cloud association"},
        {"native scope repeated",
         document(as_cloud(entry_json(id_b, native_extra, "C", false)) + "," +
                      as_cloud(entry_json(id_a, native_extra, "D", false)),
                  3),
         "InvalidValue invalid native cloud association"},
        {"native scope with a bad subject",
         document(as_cloud(entry_json(
                      id_b,
                      ",\"owner_subject\":\"a b\",\"cloud\":{\"workspace_id\":\"cw1\","
                      "\"instance_id\":\"inst1\",\"native_scope\":" +
                          native_cloud_scope_json(sample_scope("cw1", "inst1", "a b")) + "}",
                      "C", false)),
                  3),
         "InvalidValue native subject"},
        {"two entries on local.sqlite3",
         document(entry_json(id_a, "", "A", true, "projects/local.sqlite3") + "," +
                  entry_json(id_b, "", "B", false, "projects/local.sqlite3")),
         "InvalidValue duplicate workspace registry association"},
        {"same id twice", document(entry_json(id_a, "", "A") + "," + entry_json(id_a, "", "B")),
         "InvalidValue duplicate workspace registry association"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case replaces the file of the one before, so no case depends on the others.
        put(c.text);
        EXPECT_EQ(label_of_load_failure(), c.expected);
    }
}

TEST_F(Registry, AcceptedEdgesOfTheEntryRules) {
    // The text is 124 characters long, but the limit of 120 applies to the name without the spaces
    // around it.
    const std::string long_name = "  " + std::string(120, 'n') + "  ";
    std::string wide_name;
    // 120 letters of two bytes each make 240 bytes, so the limit must count characters and not
    // bytes.
    for (int i = 0; i < 120; ++i) wide_name += "\xc3\xa9";
    struct Case {
        const char* name;
        std::string text;
    };
    // The counterparts of refused cases: hex digits may be upper-case although the ws_ prefix may
    // not, and doubled or trailing separators are tolerated although a leading "./" is not.
    const Case cases[] = {
        {"upper-case hex id", document(entry_json("ws_0123456789ABCDEF0123456789abcdef"))},
        {"name of 120 letters inside spaces", document(entry_json(id_a, "", long_name))},
        {"name of 120 two-byte letters", document(entry_json(id_a, "", wide_name))},
        {"redundant separators",
         document(entry_json(id_a, "", "W", true, std::string("projects//") + id_a + ".sqlite3/"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put(c.text);
        auto loaded = load_workspace_registry(data);
        EXPECT_TRUE(loaded.has_value()) << loaded.error().debug();
    }
    put(document(entry_json(id_a, "", long_name)));
    // Loading measures the trimmed name but keeps the spaces, whereas add_workspace_entry stores
    // the trimmed form.
    EXPECT_EQ(load_workspace_registry(data)->entries[0].name, long_name);
}

TEST_F(Registry, SizeLimitIsExact) {
    std::string text = document(entry_json(id_a));
    // Fills the document with trailing spaces to exactly 131072 bytes. Spaces after the document
    // are allowed, so size is the only thing that differs between the two loads.
    std::string padded = text + std::string(131072 - text.size(), ' ');
    put(padded);
    EXPECT_TRUE(load_workspace_registry(data).has_value());
    put(padded + " ");
    EXPECT_EQ(label_of_load_failure(), "InvalidValue workspace registry exceeds limit");
}

TEST_F(Registry, EntryCountLimit) {
    std::string entries;
    // Makes 33 entries, one more than the limit of 32, with distinct ids and names and only the
    // first active, so that no other rule is broken.
    for (int i = 0; i < 33; ++i) {
        // An id takes 3 characters for the prefix, 32 for the digits and one for the closing zero,
        // 36 in all, so 40 is enough.
        char id[40];
        std::snprintf(id, sizeof id, "ws_%032x", i);
        entries += (i ? "," : "") + entry_json(id, "", "W" + std::to_string(i), i == 0);
    }
    put(document(entries));
    EXPECT_EQ(label_of_load_failure(), "InvalidValue workspace limit reached");
    // Cuts the text at the comma before the last entry, which leaves 32 entries, exactly the
    // limit.
    put(document(entries.substr(0, entries.rfind(",{"))));
    EXPECT_TRUE(load_workspace_registry(data).has_value());
}

// Both registries come from the same file content. The first save changes the file, so the second
// holder, whose digest is now out of date, must be refused rather than overwrite the other's name.
TEST_F(Registry, ConcurrentChangersDoNotLoseWork) {
    auto first = load_workspace_registry(data).value();
    auto second = load_workspace_registry(data).value();
    first.entries[0].name = "First";
    second.entries[0].name = "Second";
    ASSERT_TRUE(save_workspace_registry(first, data).has_value());
    // A save must also renew the digest of the registry it was given, or its own earlier write
    // would look like somebody else's change.
    ASSERT_TRUE(save_workspace_registry(first, data).has_value()) << "same holder saves again";
    auto lost = save_workspace_registry(second, data);
    ASSERT_FALSE(lost.has_value());
    EXPECT_EQ(lost.error().kind(), StorageErrorKind::StorageFailed);
    EXPECT_EQ(load_workspace_registry(data)->entries[0].name, "First");
}

TEST_F(Registry, AbsolutePathsAreRewrittenAfterOneBackup) {
    // The folder in this path is not the data folder of the test. The load keeps the file name and
    // places it under the projects folder here.
    const std::string old = document(entry_json(
        id_a, "", "W", true, std::string("/elsewhere/home/projects/") + id_a + ".sqlite3"));
    put(old);
    auto registry = load_workspace_registry(data);
    ASSERT_TRUE(registry.has_value()) << registry.error().debug();
    EXPECT_EQ(registry->entries[0].path, own_database_path(data, id_a));
    // The load has changed the path in memory only; the flag tells the next save to copy the old
    // file to workspaces.json.bak before it writes.
    EXPECT_TRUE(registry->backup_pending);
    ASSERT_TRUE(save_workspace_registry(*registry, data).has_value());
    EXPECT_EQ(read_text(data / "workspaces.json.bak"), old);
    EXPECT_NE(read_text(data / "workspaces.json").find("\"projects/"), std::string::npos);
    // A further save with a real change must leave the backup alone, or the only copy of the
    // original document would be lost.
    registry->entries[0].name = "Renamed";
    ASSERT_TRUE(save_workspace_registry(*registry, data).has_value());
    EXPECT_EQ(read_text(data / "workspaces.json.bak"), old);
}

TEST_F(Registry, ActiveEntryIsNormalised) {
    const std::string native =
        ",\"owner_subject\":\"sub1\",\"cloud\":{\"workspace_id\":\"cw1\",\"instance_id\":\"inst1\","
        "\"native_scope\":" +
        native_cloud_scope_json(sample_scope()) + "}";
    // The entry is marked active, which a native cloud entry may not be.
    auto native_entry = entry_json(id_b, native, "C", true);
    native_entry.replace(native_entry.find("\"local\""), 7, "\"cloud\"");
    // The load takes the flag from the native entry and gives it to the local one, although the
    // document had it the other way round.
    put(document(native_entry + "," + entry_json(id_a, "", "W", false), 3));
    auto registry = load_workspace_registry(data);
    ASSERT_TRUE(registry.has_value()) << registry.error().debug();
    EXPECT_FALSE(registry->entries[0].is_active);
    EXPECT_TRUE(registry->entries[1].is_active);
    EXPECT_NE(read_text(data / "workspaces.json").find("\"is_active\": false"), std::string::npos)
        << "rewritten at once";

    // With no other entry to take the flag, the registry loads without an active workspace instead
    // of failing.
    put(document(native_entry, 3));
    auto only_native = load_workspace_registry(data);
    ASSERT_TRUE(only_native.has_value()) << only_native.error().debug();
    EXPECT_FALSE(only_native->entries[0].is_active);

    // When two entries claim the flag, the first in the document keeps it.
    put(document(entry_json(id_a, "", "A", true) + "," + entry_json(id_b, "", "B", true)));
    auto two = load_workspace_registry(data).value();
    EXPECT_TRUE(two.entries[0].is_active);
    EXPECT_FALSE(two.entries[1].is_active);
}

TEST_F(Registry, AddingWorkspaces) {
    auto registry = load_workspace_registry(data).value();
    // Names must be unique per owner, so the owner is cleared to make the first attempt below
    // clash for certain.
    registry.entries[0].owner_subject = std::nullopt;
    // Names are compared without the spaces around them and without regard to case, so this equals
    // "My Workspace".
    auto taken = add_workspace_entry(registry, data, "  my WORKSPACE ", std::nullopt, std::nullopt);
    ASSERT_FALSE(taken.has_value());
    EXPECT_EQ(taken.error().label(), "workspace name already in use");
    auto other_owner = add_workspace_entry(registry, data, "  my WORKSPACE ", "sub2", std::nullopt);
    ASSERT_TRUE(other_owner.has_value()) << other_owner.error().debug();
    // The stored name is trimmed but keeps its own case.
    EXPECT_EQ(other_owner->name, "my WORKSPACE");
    EXPECT_FALSE(other_owner->is_active);
    EXPECT_EQ(other_owner->path, own_database_path(data, other_owner->id));
    // The refused attempt has left no entry behind: the first workspace and the one for sub2 are
    // all there is.
    EXPECT_EQ(registry.entries.size(), 2u);
    EXPECT_EQ(
        add_workspace_entry(registry, data, " \t", std::nullopt, std::nullopt).error().label(),
        "workspace name");
    EXPECT_EQ(add_workspace_entry(registry, data, std::string(121, 'x'), std::nullopt, std::nullopt)
                  .error()
                  .label(),
              "workspace name is too long");
    // Passing a cloud binding is what makes the new entry a cloud workspace; the caller does not
    // give a kind.
    auto cloud =
        add_workspace_entry(registry, data, "Shared", std::nullopt, CloudBinding{"cw", {}, {}});
    ASSERT_TRUE(cloud.has_value());
    EXPECT_EQ(cloud->kind, WorkspaceKind::Cloud);

    // Three entries exist by now, so the loop adds W3 to W31, 29 more, to reach the limit of 32.
    while (registry.entries.size() < 32) {
        ASSERT_TRUE(add_workspace_entry(registry, data,
                                        "W" + std::to_string(registry.entries.size()), std::nullopt,
                                        std::nullopt)
                        .has_value());
    }
    // Keeps the text at the limit to show that a refused entry does not touch the file either.
    auto before = read_text(data / "workspaces.json");
    EXPECT_EQ(
        add_workspace_entry(registry, data, "One more", std::nullopt, std::nullopt).error().label(),
        "workspace limit reached");
    EXPECT_EQ(read_text(data / "workspaces.json"), before);
}

TEST_F(Registry, LinksInTheDataFolderAreRefused) {
    fs::create_directories(data);
    // The target does not exist, so a check that follows links would take the registry for missing
    // and start a new one. The load has to fail instead.
    fs::create_symlink(dir.path() / "nowhere.json", data / "workspaces.json");
    auto dangling = load_workspace_registry(data);
    ASSERT_FALSE(dangling.has_value());
    EXPECT_EQ(dangling.error().kind(), StorageErrorKind::StorageFailed);
    fs::remove(data / "workspaces.json");

    fs::create_directories(data / "projects");
    write_text(data / "projects" / "real.sqlite3", "");
    // The link has the right name and its target lies in the same projects folder; being a link is
    // enough to have the path refused.
    fs::create_symlink(data / "projects" / "real.sqlite3",
                       data / "projects" / (std::string(id_a) + ".sqlite3"));
    put(document(entry_json(id_a)));
    EXPECT_EQ(label_of_load_failure(), "InvalidValue invalid workspace registry path");

    // The registry file stays as it was, so the next load meets the same entry, this time with the
    // projects folder itself as the link.
    fs::remove_all(data / "projects");
    fs::create_directories(dir.path() / "other");
    fs::create_symlink(dir.path() / "other", data / "projects");
    EXPECT_EQ(label_of_load_failure(), "InvalidValue invalid workspace registry path");
}

}  // namespace
}  // namespace zevadev::storage
