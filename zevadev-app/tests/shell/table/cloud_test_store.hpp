#pragma once

// The grid's test store opened as a cloud workspace: bound to an instance in the cloud_primary
// mode, with an account signed in with that workspace as its scope and a claim equal to it.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "grid_test_store.hpp"
#include "shell/table/store_access.hpp"
#include "zevadev/desktop_cloud/access_fence.hpp"

namespace zevadev::app::testing {

// A cloud workspace opened on the grid's test store: bound to an instance in the cloud_primary
// mode, an account signed in with that workspace as its scope, and a claim equal to it.
struct CloudStore {
    std::unique_ptr<testing::GridTestStore> s;
    std::shared_ptr<desktop_runtime::AccessState> account =
        std::make_shared<desktop_runtime::AccessState>();
    std::shared_ptr<desktop_cloud::AccessFenceState> fence =
        std::make_shared<desktop_cloud::AccessFenceState>();
    desktop_runtime::WorkspaceAccessContext claim;
    std::shared_ptr<desktop_cloud::PushWakeSignal> wake =
        std::make_shared<desktop_cloud::PushWakeSignal>();

    WorkspaceStoreAccess fenced() const {
        return desktop_cloud::FencedWorkspace{fence, claim, account, s->workspace.writer, wake};
    }
};

inline CloudStore cloud_store(std::size_t records, const std::string& role) {
    CloudStore c;
    auto made = make_grid_test_store(records);
    EXPECT_TRUE(made.has_value()) << (made ? "" : made.error());
    if (!made) return c;
    c.s = std::move(*made);
    const std::string id = c.s->store().workspace_id();
    EXPECT_EQ(exec_sql(c.s->db(), "UPDATE workspaces SET instance_id = 'inst_1'"), "");
    EXPECT_EQ(exec_sql(c.s->db(),
                       "INSERT INTO sync_workspace_state (workspace_id, data_mode) "
                       "VALUES ('" +
                           id + "', 'cloud_primary')"),
              "");
    auto& f = c.account->fields;
    f.account_handle = std::make_shared<int>(1);
    f.subject = "user_1";
    f.scope = desktop_runtime::WorkspaceScope{id,
                                              "inst_1",
                                              "https://sync.example.test",
                                              1,
                                              storage::DataMode::cloud_primary,
                                              c.s->workspace.writer};
    f.account_epoch = 3;
    f.scope_generation = 5;
    c.claim = desktop_runtime::WorkspaceAccessContext{id,
                                                      "inst_1",
                                                      "https://sync.example.test",
                                                      1,
                                                      storage::DataMode::cloud_primary,
                                                      c.s->workspace.writer,
                                                      f.subject,
                                                      f.account_handle,
                                                      f.account_epoch,
                                                      f.scope_generation};
    c.fence->claim = c.claim;
    c.fence->member_role = role;
    return c;
}

// The workspace's served access policy with the editor and viewer roles, which the fence reads
// for every change.
inline void serve_role_policy(const CloudStore& c) {
    EXPECT_EQ(exec_sql(c.s->db(), "INSERT INTO agent_workspace_policy VALUES ('" +
                                      c.s->store().workspace_id() +
                                      "', '{\"providersAllowed\":{},\"toolClasses\":{},"
                                      "\"roleBundles\":{\"editor\":{},\"viewer\":{}}}', 0, "
                                      "'cloud')"),
              "");
}

}  // namespace zevadev::app::testing
