/*
 * Exercises binding a local workspace entry to a cloud scope, adding cloud entries, claiming and
 * rebinding them, and removing entries and database files. State lives in two places: the
 * in-memory registry, which the tests edit directly to set up a case, and workspaces.json, which
 * is read back to see whether a call wrote anything. Rebinding needs a claim from
 * claim_native_entry first and takes it by move, so each attempt uses up one claim.
 */
#include "zevadev/storage/registry_binding.hpp"

#include <gtest/gtest.h>

#include "registry_test_util.hpp"
#include "zevadev/storage/workspace_removal.hpp"
#include "zevadev/testing/temp_dir.hpp"

namespace zevadev::storage {
namespace {

namespace fs = std::filesystem;
using model::StorageErrorKind;
using storage::testing::sample_scope;

// Starts each test from a registry loaded out of a new temporary directory. That first load has to
// yield at least one entry, whose id becomes local_id; it is local and active.
class Binding : public ::testing::Test {
protected:
    void SetUp() override {
        data = dir.path() / "app";
        registry = load_workspace_registry(data).value();
        local_id = registry.entries[0].id;
    }
    // Joins kind and label, so one string comparison fails on a wrong kind as well as on a wrong
    // text.
    std::string label(const model::StorageError& e) {
        return std::string(e.kind_name()) + " " + std::string(e.label());
    }
    // Returns a copy, which stays usable when registry changes later. The new entry is placed
    // behind the existing ones, so after a single local entry it is entries[1].
    WorkspaceEntry add_native(const std::string& name, const NativeCloudScope& scope) {
        auto added = add_native_cloud_entry(registry, data, name, scope);
        EXPECT_TRUE(added.has_value()) << added.error().debug();
        return *added;
    }

    zevadev::testing::TempDir dir;
    fs::path data;
    WorkspaceRegistry registry;
    std::string local_id;
};

TEST_F(Binding, LocalEntryMovesToTheCloud) {
    auto scope = sample_scope();
    auto bound = bind_entry_to_native_scope(registry, data, local_id, scope);
    ASSERT_TRUE(bound.has_value()) << bound.error().debug();
    EXPECT_EQ(bound->kind, WorkspaceKind::Cloud);
    // Binding takes the active mark away, even though this is the only entry in the registry.
    EXPECT_FALSE(bound->is_active);
    EXPECT_EQ(bound->owner_subject, scope.subject);
    // Subject and cloud workspace must both match; the same workspace under sub2 is not a copy.
    EXPECT_TRUE(is_native_copy_of(*bound, "sub1", "cw1"));
    EXPECT_FALSE(is_native_copy_of(*bound, "sub2", "cw1"));
    auto text = storage::testing::read_text(data / "workspaces.json");
    // With a start of 0, rfind can match only at the very beginning, so this is a prefix test: the
    // file is now written as version 3.
    EXPECT_EQ(text.rfind("{\n  \"version\": 3,", 0), 0u);
    // Binding again to the same scope changes nothing on disk.
    auto again = bind_entry_to_native_scope(registry, data, local_id, scope);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(storage::testing::read_text(data / "workspaces.json"), text);
    // A different cloud workspace is no repeat of the first call, so cw2 is refused on an entry
    // bound to cw1.
    EXPECT_EQ(
        label(bind_entry_to_native_scope(registry, data, local_id, sample_scope("cw2")).error()),
        "InvalidValue workspace already cloud bound");
}

// The first cases each bend one property of the entry in memory and put it back before the next,
// so that no refusal is caused by an earlier step.
TEST_F(Binding, RefusalsOfTheBindingRules) {
    auto scope = sample_scope();
    registry.entries[0].owner_subject = "someone_else";
    EXPECT_EQ(label(check_entry_binding(registry.entries, data, local_id, scope).error()),
              "InvalidValue workspace cannot move to the cloud");
    registry.entries[0].owner_subject.reset();
    // The path must be the one own_database_path derives from the entry's id; a different file in
    // the data directory blocks the move.
    registry.entries[0].path = data / "projects" / "local.sqlite3";
    EXPECT_EQ(label(check_entry_binding(registry.entries, data, local_id, scope).error()),
              "InvalidValue workspace cannot move to the cloud");
    registry.entries[0].path = own_database_path(data, local_id);
    EXPECT_EQ(label(check_entry_binding(registry.entries, data, "ws_nope", scope).error()),
              "InvalidValue workspace not registered");
    // This entry belongs to sub1, the subject that sample_scope uses too. With it registered,
    // binding local_id to that scope is refused.
    auto other =
        add_workspace_entry(registry, data, "MY workspace", std::string("sub1"), std::nullopt);
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(label(check_entry_binding(registry.entries, data, local_id, scope).error()),
              "InvalidValue cloud workspace already bound");
    // The clashing entry is still registered, yet the error names the scope: an invalid scope is
    // reported ahead of the clash.
    auto bad = scope;
    bad.route_epoch = 0;
    EXPECT_EQ(label(check_entry_binding(registry.entries, data, local_id, bad).error()),
              "InvalidValue invalid native cloud scope");
}

TEST_F(Binding, NativeEntriesAreAddedOnce) {
    auto scope = sample_scope();
    auto entry = add_native("Shared", scope);
    EXPECT_EQ(entry.kind, WorkspaceKind::Cloud);
    EXPECT_FALSE(entry.is_active);
    EXPECT_EQ(entry.path, own_database_path(data, entry.id));
    // Uniqueness goes by scope, not by name, so a new name does not help.
    EXPECT_EQ(label(add_native_cloud_entry(registry, data, "Again", scope).error()),
              "InvalidValue cloud workspace already bound");
    auto reloaded = load_workspace_registry(data);
    ASSERT_TRUE(reloaded.has_value()) << reloaded.error().debug();
    // Adding a cloud entry leaves the active mark on the local one, also in the saved file.
    EXPECT_TRUE(reloaded->entries[0].is_active);
}

TEST_F(Binding, AdoptedEntryMovesOffTheLegacyFileOnlyInTheCandidate) {
    // Changed in memory only, so the file read on the next line still has the old path.
    registry.entries[0].path = data / "projects" / "local.sqlite3";
    auto before = storage::testing::read_text(data / "workspaces.json");
    auto candidate = prepare_adopted_entry(registry, data, local_id);
    ASSERT_TRUE(candidate.has_value());
    // The candidate carries its own registry and the index of the moved entry. The unchanged file
    // below shows that preparing it saves nothing.
    EXPECT_EQ(candidate->registry.entries[candidate->position].path,
              own_database_path(data, local_id));
    EXPECT_EQ(storage::testing::read_text(data / "workspaces.json"), before);
    // Being in the projects directory is not enough: with other.sqlite3 in place of local.sqlite3
    // the entry does not count as adopted.
    registry.entries[0].path = data / "projects" / "other.sqlite3";
    EXPECT_EQ(label(prepare_adopted_entry(registry, data, local_id).error()),
              "InvalidValue workspace is not the adopted store");
}

TEST_F(Binding, ClaimsHoldTheEntryAndOnlyOriginsMayChange) {
    auto scope = sample_scope();
    auto native = add_native("Shared", scope);
    EXPECT_FALSE(claim_native_entry(data, registry.entries[0]).has_value()) << "active local entry";

    auto held = claim_native_entry(data, native);
    ASSERT_TRUE(held.has_value()) << held.error().debug();
    // The program's own saves go on while the claim is held.
    registry.entries[0].name = "Renamed";
    // The claim covers entry 1 while the rename touches entry 0, so the save must go through and
    // the claim must still verify.
    ASSERT_TRUE(save_workspace_registry(registry, data).has_value());
    ASSERT_TRUE(verify_held_entry(*held).has_value());

    auto moved = scope;
    moved.route_epoch = 8;
    // The claim is moved into the call even though the call is refused, which is why a new one is
    // taken below.
    EXPECT_EQ(rebind_registry_native_scope(std::move(*held), moved).error().kind(),
              StorageErrorKind::AuthorizationRevoked);

    held = claim_native_entry(data, native);
    ASSERT_TRUE(held.has_value());
    // Changes sync_origin alone and leaves route_epoch as it was; this is the kind of change a
    // rebind accepts.
    auto new_origin = scope;
    new_origin.sync_origin = "https://sync2.example";
    ASSERT_TRUE(rebind_registry_native_scope(std::move(*held), new_origin).has_value());
    auto reloaded = load_workspace_registry(data).value();
    EXPECT_EQ(reloaded.entries[1].cloud->native_scope->sync_origin, "https://sync2.example");
    // The rebind must keep the rename saved earlier, so it may not write back an older picture of
    // the other entries.
    EXPECT_EQ(reloaded.entries[0].name, "Renamed");
}

TEST_F(Binding, AChangeToTheClaimedEntryInvalidatesTheClaim) {
    auto native = add_native("Shared", sample_scope());
    auto held = claim_native_entry(data, native);
    ASSERT_TRUE(held.has_value());
    // Another program's write that leaves the claimed entry as it was keeps the claim.
    auto text = storage::testing::read_text(data / "workspaces.json");
    // An extra space alters the bytes of the file but no entry, so verification has to compare the
    // entry and not the text.
    storage::testing::write_text(data / "workspaces.json", text + " ");
    EXPECT_TRUE(verify_held_entry(*held).has_value());
    // One that changes it does not.
    auto reloaded = load_workspace_registry(data).value();
    // Edits a separately loaded registry, so the fixture's own copy stays behind, as it would
    // after another program's write.
    reloaded.entries[1].name = "Changed";
    ASSERT_TRUE(save_workspace_registry(reloaded, data).has_value());
    EXPECT_EQ(verify_held_entry(*held).error().kind(), StorageErrorKind::StorageFailed);
    auto moved = sample_scope();
    moved.sync_origin = "https://sync2.example";
    // The origin change would be accepted under a valid claim, so StorageFailed shows that the
    // rebind checks the claim again itself.
    EXPECT_EQ(rebind_registry_native_scope(std::move(*held), moved).error().kind(),
              StorageErrorKind::StorageFailed);
}

TEST_F(Binding, RemovingLocalWorkspaces) {
    auto second = add_workspace_entry(registry, data, "Second", std::nullopt, std::nullopt).value();
    auto third = add_workspace_entry(registry, data, "Third", std::nullopt, std::nullopt).value();
    auto removed = remove_local_workspace_entry(registry, data, local_id);
    ASSERT_TRUE(removed.has_value()) << removed.error().debug();
    EXPECT_EQ(registry.entries.size(), 2u);
    // The removed entry was the active one, so the first of the two that remain takes over the
    // mark.
    EXPECT_TRUE(registry.entries[0].is_active);
    EXPECT_EQ(label(remove_local_workspace_entry(registry, data, "ws_missing").error()),
              "InvalidValue unknown workspace");
    ASSERT_TRUE(remove_local_workspace_entry(registry, data, third.id).has_value());
    auto before = storage::testing::read_text(data / "workspaces.json");
    // second is the last entry left by now. Removing it is refused, and the file stays as it was.
    EXPECT_EQ(remove_local_workspace_entry(registry, data, second.id).error().kind(),
              StorageErrorKind::AuthorizationRevoked);
    EXPECT_EQ(storage::testing::read_text(data / "workspaces.json"), before);

    auto native = add_native("Shared", sample_scope());
    // Here another entry would remain, so the refusal is due to the entry being a native cloud
    // one.
    EXPECT_EQ(remove_local_workspace_entry(registry, data, native.id).error().kind(),
              StorageErrorKind::AuthorizationRevoked);
}

TEST_F(Binding, RemovingTheOnlyOrdinaryEntryBesideANativeOneLeavesNoneActive) {
    auto second = add_workspace_entry(registry, data, "Second", std::nullopt, std::nullopt).value();
    add_native("Shared", sample_scope());
    ASSERT_TRUE(remove_local_workspace_entry(registry, data, local_id).has_value());
    // Unlike in the test above, the last local entry may go, because the native one keeps the
    // registry from being empty.
    ASSERT_TRUE(remove_local_workspace_entry(registry, data, second.id).has_value());
    ASSERT_EQ(registry.entries.size(), 1u);
    // The active mark is not handed to a native entry, so a registry without an active entry is a
    // valid state.
    EXPECT_FALSE(registry.entries[0].is_active);
}

TEST_F(Binding, DatabaseFilesAreRemovedCompanionsFirst) {
    fs::create_directories(data / "projects");
    const fs::path db = data / "projects" / "x.sqlite3";
    // The companion exists without its main file, so a missing database must not end the removal
    // early.
    storage::testing::write_text(db.native() + "-wal", "");
    ASSERT_TRUE(remove_database_files(db).has_value());
    EXPECT_FALSE(fs::exists(db.native() + "-wal"));
    storage::testing::write_text(db, "");
    storage::testing::write_text(db.native() + "-journal", "");
    ASSERT_TRUE(remove_database_files(db).has_value());
    EXPECT_TRUE(fs::is_empty(data / "projects"));
}

}  // namespace
}  // namespace zevadev::storage
