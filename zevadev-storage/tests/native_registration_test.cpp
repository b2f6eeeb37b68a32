/*
 * Checks how native cloud copies are found in the registry, moved to new origins and forgotten,
 * comparing the registry document, the store files and the keys after each step. Copies come
 * ready-made from add_copy, and rewrite edits the document directly to reach particular orders and
 * half-finished states. Much of it concerns interrupted work: a move that reached the store but
 * not the registry, and a forget whose file or key removal failed and is noted in the tombstone
 * file until a later call completes it.
 */
#include "zevadev/storage/native_registration.hpp"

#include <gtest/gtest.h>

#include "native_copy_fixture.hpp"
#include "zevadev/storage/native_scoped_store.hpp"
#include "zevadev/storage/native_workspace_open.hpp"

namespace zevadev::storage {
namespace {

namespace fs = std::filesystem;
using model::StorageErrorKind;
using testing::read_text;
using testing::write_text;

// The origin that counts as replaceable. In the tests below, a copy whose claim or sync origin has
// this value can be moved to the requested origins.
constexpr std::string_view kDefaultOrigin = "https://api.example";

class NativeRegistration : public testing::NativeCopyFixture {
protected:
    // Rewrites the registry document with a change to its entries.
    template <class Change>
    void rewrite(Change change) {
        // Works on a fresh load and not on the fixture's registry member, which still holds the
        // old entries afterwards.
        auto now = load_workspace_registry(data).value();
        change(now.entries);
        write_text(data / "workspaces.json", registry_document_text(now.entries).value());
    }
    // Reads the document again on each call, so the tests see what was really written.
    std::vector<WorkspaceEntry> entries() { return load_workspace_registry(data).value().entries; }
    // Lists forgotten copies whose files or keys may still need removing, one line each: the
    // store's file name, a space and the key account.
    fs::path tombstone() { return data / "workspaces.forgotten"; }
};

TEST_F(NativeRegistration, RegistrationState) {
    auto scope = scope_for();
    EXPECT_EQ(native_scope_registration(dir.path() / "nowhere", scope).value(),
              NativeScopeRegistration::NotRegistered);
    // Asking about a folder that does not exist must not create a registry in it.
    EXPECT_FALSE(fs::exists(dir.path() / "nowhere" / "workspaces.json"));
    auto other_epoch = scope;
    other_epoch.route_epoch = 9;
    auto copy = add_copy(other_epoch, "Other epoch");
    EXPECT_EQ(native_scope_registration(data, scope).value(),
              NativeScopeRegistration::NotRegistered)
        << "a different native scope does not count";
    // A linked entry of the account for the cloud workspace, without a scope.
    registry = load_workspace_registry(data).value();
    // The binding names the cloud workspace but has no native scope, so this entry can be related
    // to the account and workspace without matching the scope.
    auto linked = add_workspace_entry(registry, data, "Linked", std::string("sub1"),
                                      CloudBinding{"cw1", std::nullopt, std::nullopt});
    ASSERT_TRUE(linked.has_value()) << linked.error().debug();
    EXPECT_EQ(native_scope_registration(data, scope).value(),
              NativeScopeRegistration::LinkedWithoutScope);
    // The copy, listed after the linked entry, now holds exactly the scope: that wins.
    rewrite([&](auto& list) {
        // The predicate holds for the other entries, so the copy moves to the end and the rest
        // keep their order. A search that settled for the linked entry, now in front, would give
        // the wrong state.
        std::stable_partition(list.begin(), list.end(),
                              [&](const WorkspaceEntry& e) { return e.id != copy.id; });
        for (auto& e : list) {
            if (e.id == copy.id) e.cloud->native_scope = scope;
        }
    });
    EXPECT_EQ(native_scope_registration(data, scope).value(), NativeScopeRegistration::Registered);
    // The workspace and instance are the same, but the entries belong to sub1, so even the linked
    // one does not count for sub2.
    auto another_account = scope_for("cw1", "inst1", "sub2");
    EXPECT_EQ(native_scope_registration(data, another_account).value(),
              NativeScopeRegistration::NotRegistered);
    auto invalid = scope;
    // An empty subject has to come back as an error, because "not registered" would hide a bad
    // argument.
    invalid.subject = "";
    EXPECT_EQ(native_scope_registration(data, invalid).error().label(), "native subject");
}

TEST_F(NativeRegistration, AdoptingNewOriginsMovesStoreThenRegistry) {
    auto old_scope = scope_for();
    old_scope.claim_origin = std::string(kDefaultOrigin);
    old_scope.sync_origin = std::string(kDefaultOrigin);
    auto entry = add_copy(old_scope);
    auto moved = scope_for();  // the sample origins
    // Differs from the stored scope in more than its origins, so it is a different scope. The call
    // succeeds with false, which means that nothing was moved.
    auto other_epoch = moved;
    other_epoch.route_epoch = 8;
    EXPECT_FALSE(
        adopt_native_scope_origins(data, read_workspace_data_key, other_epoch, kDefaultOrigin)
            .value());

    ASSERT_TRUE(
        adopt_native_scope_origins(data, read_workspace_data_key, moved, kDefaultOrigin).value());
    auto after = entries();
    auto it = std::find_if(after.begin(), after.end(), [&](auto& e) { return e.id == entry.id; });
    ASSERT_NE(it, after.end());
    EXPECT_TRUE(native_cloud_scope_eq(*it->cloud->native_scope, moved));
    EXPECT_EQ(it->name, entry.name);
    // Opening by the new scope tests the store's side of the move as well as the registry's.
    EXPECT_TRUE(open_native_cloud_workspace(data, read_workspace_data_key, moved).has_value());
    // The second call finds nothing left to move.
    EXPECT_FALSE(
        adopt_native_scope_origins(data, read_workspace_data_key, moved, kDefaultOrigin).value());
}

TEST_F(NativeRegistration, AdoptionRefusesOpenCopiesAndFinishesAHalfDoneMove) {
    auto old_scope = scope_for();
    // Just one of the two origins is the default here, and that is enough for the copy to be
    // moved.
    old_scope.sync_origin = std::string(kDefaultOrigin);
    auto entry = add_copy(old_scope);
    auto moved = scope_for();
    {
        // The block keeps the copy open during the refused call and closes it at its end, so that
        // the steps below can work on the file.
        auto open = open_native_cloud_workspace(data, read_workspace_data_key, old_scope);
        ASSERT_TRUE(open.has_value());
        EXPECT_EQ(adopt_native_scope_origins(data, read_workspace_data_key, moved, kDefaultOrigin)
                      .error()
                      .kind(),
                  StorageErrorKind::StorageFailed);
    }

    // The store moved but the registry write never happened: the next call completes the move.
    auto key = read_workspace_data_key(data_key_account(entry)).value();
    // Rebinds the store alone. The registry still has the old scope, just as if the process had
    // stopped between the two writes.
    ASSERT_TRUE(rebind_store_native_scope(entry.path, key->view(), old_scope, moved).has_value());
    ASSERT_TRUE(
        adopt_native_scope_origins(data, read_workspace_data_key, moved, kDefaultOrigin).value());
    EXPECT_TRUE(open_native_cloud_workspace(data, read_workspace_data_key, moved).has_value());

    credentials->remove(platform::kCredentialService, data_key_account(entry));
    auto again = moved;
    // The registry gets a default origin back so that there is something to move again. Otherwise
    // the call would find nothing to do and return false without needing the removed key.
    again.claim_origin = std::string(kDefaultOrigin);
    rewrite([&](auto& list) {
        for (auto& e : list) {
            if (e.id == entry.id) e.cloud->native_scope = again;
        }
    });
    EXPECT_EQ(adopt_native_scope_origins(data, read_workspace_data_key, moved, kDefaultOrigin)
                  .error()
                  .kind(),
              StorageErrorKind::StorageFailed)
        << "no key";
}

TEST_F(NativeRegistration, ForgettingTheOnlyCopyLeavesADefaultWorkspace) {
    // The registry holds only the native copy.
    auto entry = add_copy(scope_for());
    // Takes out the default entry that came with the registry, so that forgetting the copy would
    // leave the list empty.
    rewrite([&](auto& list) { std::erase_if(list, [&](auto& e) { return e.id != entry.id; }); });
    // The companion file may already be gone when the copy is forgotten, and that must not count
    // as a failure.
    fs::remove(entry.path.string() + "-wal");
    // The result is the number of copies taken out of the registry: 1 here, and 0 for the same
    // call at the end.
    EXPECT_EQ(forget_native_workspace(data, delete_workspace_data_key, "sub1", "cw1").value(), 1u);
    auto after = entries();
    // The registry does not stay empty: a new active workspace with an id of its own takes the
    // copy's place.
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].name, "My Workspace");
    EXPECT_TRUE(after[0].is_active);
    EXPECT_NE(after[0].id, entry.id);
    EXPECT_FALSE(fs::exists(entry.path));
    EXPECT_FALSE(has_key(entry));
    EXPECT_FALSE(fs::exists(tombstone()));
    EXPECT_EQ(forget_native_workspace(data, delete_workspace_data_key, "sub1", "cw1").value(), 0u);
}

TEST_F(NativeRegistration, ForgettingElectsTheFirstOrdinaryEntryActive) {
    // The two copies share account and workspace and differ in their instance. Forgetting goes by
    // account and workspace, so one call removes both and returns 2.
    auto first = add_copy(scope_for("cw1", "inst1"), "First");
    auto second = add_copy(scope_for("cw1", "inst2"), "Second");
    registry = load_workspace_registry(data).value();
    auto linked = add_workspace_entry(registry, data, "Linked", std::string("sub1"),
                                      CloudBinding{"cw9", std::nullopt, std::nullopt})
                      .value();
    // Order: the two copies (the first active), the linked entry, the default local entry last.
    rewrite([&](auto& list) {
        std::vector<WorkspaceEntry> ordered;
        // The outer loop follows the wanted order and picks each entry by id; the pass after it
        // appends whatever was not named.
        for (const auto* id : {&first.id, &second.id, &linked.id}) {
            for (auto& e : list) {
                if (e.id == *id) ordered.push_back(e);
            }
        }
        for (auto& e : list) {
            if (e.id != first.id && e.id != second.id && e.id != linked.id) ordered.push_back(e);
        }
        for (auto& e : ordered) e.is_active = false;
        list = ordered;
    });
    EXPECT_EQ(forget_native_workspace(data, delete_workspace_data_key, "sub1", "cw1").value(), 2u);
    auto after = entries();
    ASSERT_EQ(after.size(), 2u);
    // With both copies gone the linked entry is first in the list and becomes the active one. It
    // is bound to cw9, so the call for cw1 leaves it alone.
    EXPECT_EQ(after[0].id, linked.id);
    EXPECT_TRUE(after[0].is_active);
    EXPECT_FALSE(after[1].is_active);
    EXPECT_FALSE(has_key(first));
    EXPECT_FALSE(has_key(second));
}

TEST_F(NativeRegistration, ForgettingChecksItsArgumentsAndRefusesOpenCopies) {
    auto scope = scope_for();
    auto entry = add_copy(scope);
    // Kept as raw text, so the comparison after the refused calls would notice a rewrite even if
    // it left the entries equal.
    auto before = read_text(data / "workspaces.json");
    EXPECT_EQ(forget_native_workspace(data, delete_workspace_data_key, "sub1", std::string(65, 'w'))
                  .error()
                  .label(),
              "native workspace");
    EXPECT_EQ(
        forget_native_workspace(data, delete_workspace_data_key, "sub 1", "cw1").error().label(),
        "invalid workspace account subject");
    {
        // The copy stays open during this call only, and the refusal has to come before the
        // registry, the file or the key is touched.
        auto open = open_native_cloud_workspace(data, read_workspace_data_key, scope);
        ASSERT_TRUE(open.has_value());
        EXPECT_EQ(
            forget_native_workspace(data, delete_workspace_data_key, "sub1", "cw1").error().kind(),
            StorageErrorKind::StorageFailed);
    }
    EXPECT_EQ(read_text(data / "workspaces.json"), before);
    EXPECT_TRUE(fs::exists(entry.path));
    // A data folder that does not exist holds no copies, so the answer is 0 and not an error.
    EXPECT_EQ(
        forget_native_workspace(dir.path() / "nowhere", delete_workspace_data_key, "sub1", "cw1")
            .value(),
        0u);
}

TEST_F(NativeRegistration, AFailureAfterTheRegistryWriteIsFinishedLater) {
    auto first = add_copy(scope_for("cw1", "inst1"), "First");
    auto second = add_copy(scope_for("cw1", "inst2"), "Second");
    // The first copy's files cannot go (a folder stands where a companion would be), and the
    // key store fails once.
    const fs::path blocker = first.path.string() + "-journal";
    // A folder with something in it cannot be deleted like a file, so the first copy's "-journal"
    // companion stands in the way of its removal.
    fs::create_directories(blocker / "x");
    auto result = forget_native_workspace(data, delete_workspace_data_key, "sub1", "cw1");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), StorageErrorKind::StorageFailed);
    // The call failed, yet both entries are gone: the registry is written before the files are
    // removed, and the tombstone keeps what is still to do.
    for (const auto& e : entries()) {
        EXPECT_NE(e.id, first.id);
        EXPECT_NE(e.id, second.id);
    }
    ASSERT_TRUE(fs::exists(tombstone()));
    // Neither key has been deleted, although the obstacle concerned the first copy alone.
    EXPECT_TRUE(has_key(first));
    EXPECT_TRUE(has_key(second));

    fs::remove_all(blocker);
    int calls = 0;
    // Counts from 0 and fails when the count is 1. The first key is deleted, the second deletion
    // fails, and the third call, made by the later retry, goes through.
    WorkspaceKeyDeleter flaky = [&](std::string_view account) {
        if (calls++ == 1) {
            return std::expected<void, model::StorageError>(
                std::unexpected(model::StorageError::storage_failed()));
        }
        return delete_workspace_data_key(account);
    };
    // Nothing is left to remove from the registry, but the leftovers are retried.
    EXPECT_EQ(forget_native_workspace(data, flaky, "sub1", "cw1").value(), 0u);
    EXPECT_FALSE(fs::exists(first.path));
    EXPECT_FALSE(has_key(first));
    EXPECT_TRUE(has_key(second)) << "its key deletion failed";
    // The previous call returned 0 rather than an error in spite of the failed deletion. The
    // tombstone is what remembers the second key.
    EXPECT_TRUE(fs::exists(tombstone()));
    // Works from the tombstone alone, without an account or workspace, and the file disappears
    // once nothing is left to remove.
    ASSERT_TRUE(retry_forgotten_copies(data, flaky).has_value());
    EXPECT_FALSE(fs::exists(second.path));
    EXPECT_FALSE(has_key(second));
    EXPECT_FALSE(fs::exists(tombstone()));
}

TEST_F(NativeRegistration, TombstonedCopiesTheRegistryStillListsAreNeverRemoved) {
    auto entry = add_copy(scope_for());
    // Writes a tombstone line by hand for a copy that is still registered. The registry has the
    // last word: the line is dropped, while the store and its key stay, because deleting them
    // would destroy a copy in use.
    write_text(tombstone(), entry.path.filename().string() + " " + data_key_account(entry) + "\n");
    ASSERT_TRUE(retry_forgotten_copies(data, delete_workspace_data_key).has_value());
    EXPECT_TRUE(fs::exists(entry.path));
    EXPECT_TRUE(has_key(entry));
    EXPECT_FALSE(fs::exists(tombstone()));
}

}  // namespace
}  // namespace zevadev::storage
