/*
 * Builds the store and puts it into the states the command tests need. The setters for mode and
 * instance both go through exec_sql, which reports a failing statement as a test failure and lets
 * the test carry on.
 */
#pragma once

// An open workspace on a migrated in-memory store, with raw SQL for arranging its state.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>

#include "zevadev/desktop_runtime/command/command_frame.hpp"
#include "zevadev/storage/store_connections.hpp"
#include "zevadev/storage/store_handle.hpp"

namespace zevadev::desktop_runtime::testing {

inline std::shared_ptr<storage::GuardedStore> make_guarded_store() {
    auto handle = storage::open_in_memory_store();
    // EXPECT rather than ASSERT, since a fatal assertion needs a function that returns void.
    EXPECT_TRUE(handle.has_value());
    return std::make_shared<storage::GuardedStore>(std::move(*handle));
}

inline void exec_sql(const storage::StoreHandle& store, const std::string& sql) {
    char* message = nullptr;
    const int rc = sqlite3_exec(store.connection(), sql.c_str(), nullptr, nullptr, &message);
    EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "") << " in " << sql;
    // SQLite allocates the message on failure and leaves it null on success; freeing null does
    // nothing.
    sqlite3_free(message);
}

// Values are pasted into the SQL unescaped, so they must not contain a quote. A second call for
// the same workspace replaces the mode.
inline void set_data_mode(const storage::StoreHandle& store, const std::string& workspace_id,
                          const std::string& mode) {
    exec_sql(store,
             "INSERT INTO sync_workspace_state (workspace_id, data_mode) VALUES ('" + workspace_id +
                 "', '" + mode +
                 "') ON CONFLICT (workspace_id) DO UPDATE SET data_mode = excluded.data_mode");
}

// An empty instance is stored as NULL, meaning no instance, not as an empty string.
inline void set_instance(const storage::StoreHandle& store, const std::string& instance) {
    exec_sql(store, "UPDATE workspaces SET instance_id = " +
                        (instance.empty() ? std::string("NULL") : "'" + instance + "'") +
                        " WHERE id = '" + store.workspace_id() + "'");
}

}  // namespace zevadev::desktop_runtime::testing
