/*
 * Tests the frame that commands run in: it takes a snapshot of the access state, checks that the
 * snapshot still holds and that the store may be used, sets the attribution, and then runs the
 * body. The fixture shares one in-memory store and one access state, which the tests change before
 * a call to provoke a refusal. The last two tests call the frame's parts directly, comparing
 * access contexts and matching a store against a context. Refused commands must leave the body
 * unrun, so several bodies record whether they were entered.
 */
#include "zevadev/desktop_runtime/command/command_frame.hpp"

#include <gtest/gtest.h>

#include "command/command_test_support.hpp"
#include "zevadev/model/attribution.hpp"

namespace zevadev::desktop_runtime {
namespace {

using model::StorageError;
using testing::exec_sql;
using testing::set_data_mode;
using testing::set_instance;

// Starts from a signed-in user and a local store with no instance, a state in which both reading
// and editing are allowed.
class CommandFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        workspace.writer = testing::make_guarded_store();
        access.fields.subject = "user_alice";
        // The epoch and the generation start at distinct values; the snapshot test raises one of
        // them at a time.
        access.fields.account_epoch = 3;
        access.fields.scope_generation = 7;
    }
    const storage::StoreHandle& store() { return workspace.writer->writer; }

    // A body that reports the attribution it ran under.
    static auto attribution_body() {
        // The return type is spelled out because the lambda returns a plain Attribution, while the
        // frame expects a body that returns std::expected.
        return [](const storage::StoreHandle&) -> std::expected<model::Attribution, StorageError> {
            return model::current_attribution();
        };
    }

    OpenWorkspace workspace;
    AccessState access;
};

// A subject that cannot serve as an actor id does not fail the command. It runs under the unknown
// actor, whereas having no subject at all gives the local actor.
TEST_F(CommandFrameTest, BodyRunsUnderTheSubjectsDesktopAttribution) {
    struct Case {
        const char* name;
        std::optional<std::string> subject;
        std::string_view actor;
    };
    const Case cases[] = {
        {"signed in", "user_alice", "user_alice"},
        {"nobody signed in", std::nullopt, model::kLocalActorId},
        {"hyphen", "user-alice", model::kUnknownActorId},
        {"too long", std::string(129, 'a'), model::kUnknownActorId},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        access.fields.subject = c.subject;
        auto result = run_command(workspace, access, WorkspaceCapability::Edit, attribution_body());
        ASSERT_TRUE(result.has_value()) << result.error().display();
        EXPECT_EQ(result->actor_id, c.actor);
        EXPECT_EQ(result->source, model::AttributionSource::desktop());
    }
}

// The frame's attribution is scoped. It replaces the caller's while the body runs and must be
// undone on both the success and the error path, or later writes would be credited to the wrong
// actor.
TEST_F(CommandFrameTest, PreviousAttributionComesBackAfterSuccessAndFailure) {
    const auto outer = model::Attribution::make("user_outer", model::AttributionSource::api());
    // Keeps the outer attribution current until the test ends, so there is a value to come back to
    // that differs from the default.
    model::AttributionScope scope(outer);
    auto ok = run_command(workspace, access, WorkspaceCapability::Read, attribution_body());
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->actor_id, "user_alice");
    EXPECT_EQ(model::current_attribution(), outer);

    auto failed = run_command(workspace, access, WorkspaceCapability::Edit,
                              [](const storage::StoreHandle&) -> std::expected<int, StorageError> {
                                  // The body's own storage error has to arrive unchanged in the
                                  // CommandError, not turned into a user error.
                                  return std::unexpected(StorageError::invalid_value("table name"));
                              });
    ASSERT_FALSE(failed.has_value());
    ASSERT_TRUE(failed.error().is_storage());
    EXPECT_EQ(failed.error().storage(), StorageError::invalid_value("table name"));
    EXPECT_EQ(model::current_attribution(), outer);
}

// Covers the gap between taking a snapshot and running the command. If the account or the scope
// changed meanwhile, the command must not act on the old access.
TEST_F(CommandFrameTest, AccessChangeAfterTheSnapshotRefusesWithoutRunningTheBody) {
    for (const bool bump_epoch : {false, true}) {
        SCOPED_TRACE(bump_epoch ? "account epoch" : "scope generation");
        // Taken before the increment below, so it holds epoch 3 while the state moves on to 4, or
        // the old generation while the state has the next one.
        const auto snapshot = snapshot_workspace_access(access);
        if (bump_epoch) {
            ++access.fields.account_epoch;
        } else {
            ++access.fields.scope_generation;
        }
        // Shared by both bodies, so one flag shows that neither the locked nor the unlocked form
        // got as far as its body.
        bool ran = false;
        auto body = [&](const storage::StoreHandle&) -> std::expected<void, StorageError> {
            ran = true;
            return {};
        };
        auto refused =
            run_command_from(snapshot, workspace, access, WorkspaceCapability::Edit, body);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), CommandError(user_errors::kRevoked));
        EXPECT_FALSE(ran);
        // The unlocked form hands its body the workspace instead of the store, yet it must make
        // the same check first.
        auto unlocked =
            run_command_unlocked_from(snapshot, workspace, access, WorkspaceCapability::Edit,
                                      [&](OpenWorkspace&) -> std::expected<void, StorageError> {
                                          ran = true;
                                          return {};
                                      });
        ASSERT_FALSE(unlocked.has_value());
        EXPECT_EQ(unlocked.error(), CommandError(user_errors::kRevoked));
        EXPECT_FALSE(ran);
        // Run again with a fresh snapshot: accepted.
        EXPECT_TRUE(run_command(workspace, access, WorkspaceCapability::Edit, body).has_value());
        EXPECT_TRUE(ran);
    }
}

// Whether a store counts as local depends on two things together: it has no instance, and its mode
// row, if there is one, names this workspace and says local_only.
TEST_F(CommandFrameTest, StoresOfCloudOrForeignWorkspacesAreRefused) {
    const std::string ws = store().workspace_id();
    // The mode rows below are keyed by this id, so an empty one would make the cases meaningless.
    ASSERT_FALSE(ws.empty());
    struct Case {
        const char* name;
        std::string instance;
        // Workspace id and data mode of the row to insert; without a value the table stays empty.
        std::optional<std::pair<std::string, std::string>> mode_row;
        bool allowed;
    };
    const Case cases[] = {
        {"plain local", "", std::nullopt, true},
        {"local_only row", "", std::pair{ws, std::string("local_only")}, true},
        {"cloud instance", "inst_1", std::nullopt, false},
        {"local_cache row", "", std::pair{ws, std::string("local_cache")}, false},
        {"row of another workspace", "",
         std::pair{std::string("ws_other"), std::string("local_only")}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one store, so the row of the previous case must go first. The instance
        // is overwritten each time, with an empty string clearing it.
        exec_sql(store(), "DELETE FROM sync_workspace_state");
        set_instance(store(), c.instance);
        if (c.mode_row) set_data_mode(store(), c.mode_row->first, c.mode_row->second);
        bool ran = false;
        // Read is the capability asked for, so the refusals here are not about editing rights.
        auto result =
            run_command(workspace, access, WorkspaceCapability::Read,
                        [&](const storage::StoreHandle&) -> std::expected<void, UserError> {
                            ran = true;
                            return {};
                        });
        EXPECT_EQ(result.has_value(), c.allowed);
        EXPECT_EQ(ran, c.allowed);
        if (!c.allowed) {
            EXPECT_EQ(result.error(), CommandError(user_errors::kUnauthorized));
        }
        // The probe runs no body, but its answer must agree with what a command would meet on the
        // same store.
        EXPECT_EQ(probe_edit_access(workspace), c.allowed);
    }
}

TEST_F(CommandFrameTest, UnlockedBodyLeavesTheStoreLockFree) {
    auto result =
        run_command_unlocked(workspace, access, WorkspaceCapability::Read,
                             [](OpenWorkspace& open) -> std::expected<bool, StorageError> {
                                 // Another command could take the lock now.
                                 const bool free = open.writer->mutex.try_lock();
                                 if (free) open.writer->mutex.unlock();
                                 return free;
                             });
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(*result);
}

// Starts from one context and changes a single field in each copy, so a failing line points to the
// field that the comparison ignores.
TEST(AccessContextTest, EqualityNeedsEveryFieldAndTheSameReferents) {
    auto store_a = std::make_shared<storage::GuardedStore>(storage::open_in_memory_store().value());
    auto store_b = std::make_shared<storage::GuardedStore>(storage::open_in_memory_store().value());
    const AccountHandle account = std::make_shared<int>(1);
    // The data mode is left absent here, which is what the local_mode copy below differs in.
    WorkspaceAccessContext base{
        "ws_1", "inst_1", "https://sync.example", 4, std::nullopt, store_a, "user_a", account,
        2,      9};
    EXPECT_TRUE(workspace_access_eq(base, base));

    auto other_ref = base;
    // Both stores are fresh and alike in content. They differ just in identity, and that has to be
    // enough.
    other_ref.open_workspace_ref = store_b;
    EXPECT_FALSE(workspace_access_eq(base, other_ref));
    auto other_account = base;
    other_account.account_handle = std::make_shared<int>(1);  // equal content, other object
    EXPECT_FALSE(workspace_access_eq(base, other_account));
    auto local_mode = base;
    local_mode.data_mode = storage::DataMode::local_only;  // absent is not local_only here
    EXPECT_FALSE(workspace_access_eq(base, local_mode));
    auto no_subject = base;
    no_subject.subject.reset();
    EXPECT_FALSE(workspace_access_eq(base, no_subject));
    auto generation = base;
    ++generation.scope_generation;
    EXPECT_FALSE(workspace_access_eq(base, generation));
}

// The context keeps instance inst_1 while the store varies around it. A match needs the workspace
// id, the mode and, where required, the instance to agree.
TEST(VerifyStoreAccessTest, StoreMustMatchTheContext) {
    auto guarded = testing::make_guarded_store();
    const auto& store = guarded->writer;
    const std::string ws = store.workspace_id();
    struct Case {
        const char* name;
        std::optional<std::string> mode_row;  // the store's row for its own workspace
        std::string store_instance;
        std::string context_workspace;
        std::optional<storage::DataMode> context_mode;
        bool require_instance;
        std::optional<UserError> refusal;
    };
    const Case cases[] = {
        {"absent mode accepts local_only", "local_only", "inst_1", ws, std::nullopt, true, {}},
        {"absent mode refuses local_cache", "local_cache", "inst_1", ws, std::nullopt, true,
         user_errors::kUnauthorized},
        {"matching local_cache",
         "local_cache",
         "inst_1",
         ws,
         storage::DataMode::local_cache,
         true,
         {}},
        {"no mode row", std::nullopt, "inst_1", ws, std::nullopt, true, user_errors::kUnauthorized},
        {"other workspace id", "local_only", "inst_1", "ws_other", std::nullopt, true,
         user_errors::kUnauthorized},
        {"other instance", "local_only", "inst_2", ws, std::nullopt, true,
         user_errors::kUnauthorized},
        {"no instance, required", "local_only", "", ws, std::nullopt, true,
         user_errors::kUnauthorized},
        {"no instance, not required", "local_only", "", ws, std::nullopt, false, {}},
        {"instance case differs", "local_only", "INST_1", ws, std::nullopt, true,
         user_errors::kUnauthorized},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exec_sql(store, "DELETE FROM sync_workspace_state");
        // Rows are written for the store's own workspace, even in the case where the context names
        // another one.
        if (c.mode_row) set_data_mode(store, ws, *c.mode_row);
        set_instance(store, c.store_instance);
        WorkspaceAccessContext context;
        context.workspace_id = c.context_workspace;
        context.instance_id = "inst_1";
        context.data_mode = c.context_mode;
        auto result = verify_store_access(context, store, c.require_instance);
        if (c.refusal) {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), *c.refusal);
        } else {
            EXPECT_TRUE(result.has_value());
        }
    }
    // A store that cannot be read is unavailable, not unauthorised.
    exec_sql(store, "DROP TABLE sync_workspace_state");
    WorkspaceAccessContext context;
    context.workspace_id = ws;
    auto broken = verify_store_access(context, store, false);
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error(), user_errors::kStoreUnavailable);
}

}  // namespace
}  // namespace zevadev::desktop_runtime
