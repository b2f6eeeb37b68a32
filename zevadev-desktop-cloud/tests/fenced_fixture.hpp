/*
 * Fills the store's rows, the account's scope and the fence's claim with matching ids, mode and
 * counters, so that access checks comparing them start out in agreement. workspace() hands these
 * same shared objects to the code under test, so a row, fence or account that a test changes
 * beforehand decides what that code finds.
 */
#pragma once

// A cloud workspace opened on a migrated in-memory store: the store bound to an instance in the
// cloud_primary mode, a signed-in account whose scope is that workspace, and a device credential
// claim equal to the access the workspace was opened under. Tests break one piece at a time.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>

#include "zevadev/desktop_cloud/access_fence.hpp"
#include "zevadev/storage/maintenance.hpp"
#include "zevadev/storage/store_connections.hpp"
#include "zevadev/storage/store_handle.hpp"

namespace zevadev::desktop_cloud::testing {

// A failing statement is recorded as a test failure but does not stop the test. Values are pasted
// into the SQL by the callers, not bound or escaped.
inline void exec_sql(const storage::StoreHandle& store, const std::string& sql) {
    char* message = nullptr;
    const int rc = sqlite3_exec(store.connection(), sql.c_str(), nullptr, nullptr, &message);
    EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "") << " in " << sql;
    // The message is allocated by sqlite3_exec and has to be released here. On success it is null,
    // which sqlite3_free accepts.
    sqlite3_free(message);
}

struct FencedFixture {
    std::shared_ptr<storage::GuardedStore> store;
    std::shared_ptr<desktop_runtime::AccessState> account =
        std::make_shared<desktop_runtime::AccessState>();
    std::shared_ptr<AccessFenceState> fence = std::make_shared<AccessFenceState>();
    desktop_runtime::WorkspaceAccessContext claim;

    explicit FencedFixture(const std::string& role = "editor") {
        auto handle = storage::open_in_memory_store();
        EXPECT_TRUE(handle.has_value());
        store = std::make_shared<storage::GuardedStore>(std::move(*handle));
        const std::string id = store->writer.workspace_id();
        // The scope and claim below name inst_1 and cloud_primary as well. A role-fenced edit is
        // refused as unauthorized once either row differs from them.
        exec_sql(store->writer,
                 "UPDATE workspaces SET instance_id = 'inst_1' WHERE id = '" + id + "'");
        exec_sql(store->writer,
                 "INSERT INTO sync_workspace_state (workspace_id, data_mode) VALUES ('" + id +
                     "', 'cloud_primary')");

        // A reference, so the assignments reach the shared account and not a copy.
        auto& f = account->fields;
        f.account_handle = std::make_shared<int>(1);
        f.subject = "user_1";
        f.scope = desktop_runtime::WorkspaceScope{
            id, "inst_1", "https://sync.example.test", 4, storage::DataMode::cloud_primary, store};
        f.account_epoch = 2;
        f.scope_generation = 7;
        // The last four values are read from the account, so its fields must be set first; epoch 2
        // and generation 7 then stand on both sides.
        claim = desktop_runtime::WorkspaceAccessContext{id,
                                                        "inst_1",
                                                        "https://sync.example.test",
                                                        4,
                                                        storage::DataMode::cloud_primary,
                                                        store,
                                                        f.subject,
                                                        f.account_handle,
                                                        f.account_epoch,
                                                        f.scope_generation};
        // The fence gets its own copy, so changing one claim in a test leaves the other as it was.
        fence->claim = claim;
        fence->member_role = role;
    }

    // Built from the current members at each call, so a change to claim shows in the next
    // workspace.
    FencedWorkspace workspace() const { return FencedWorkspace{fence, claim, account, store, nullptr}; }
    const storage::StoreHandle& db() const { return store->writer; }
};

}  // namespace zevadev::desktop_cloud::testing
