/*
 * Checks the life of a cloud workspace scope: validating its parts, installing it from an opening,
 * pulling data under it, promoting it, and closing or retiring the opening. The fixture tests
 * share one guarded store and one access state. An opening carries the access snapshot it was made
 * under, and install compares that with the live state before it raises the scope generation.
 * Install returns a context that later steps must present again, so a context or snapshot taken
 * before a change is refused as revoked.
 */
#include "zevadev/desktop_runtime/command/scope_transitions.hpp"

#include <gtest/gtest.h>

#include "command/command_test_support.hpp"

namespace zevadev::desktop_runtime {
namespace {

using model::StorageError;
using testing::set_data_mode;
using testing::set_instance;

// The scope keeps the origin exactly as written, so forms that would reach the same host, such as
// a trailing slash or an explicit port 443, are refused rather than normalised. Every refused row
// gives the same kUnauthorized error, whichever part is wrong.
TEST(ValidateCloudScopeTest, OnlyPlainHttpsOriginsAndBoundedIdsAndEpochs) {
    struct Case {
        const char* name;
        std::string workspace;
        std::string instance;
        std::string origin;
        std::uint64_t epoch;
        bool valid;
    };
    // An id of 65 characters is too long, even though each character in it is allowed.
    const std::string long_id(65, 'a');
    // Epochs run from 1 to 2^53 - 1, which is 9007199254740991. Both neighbours of that range, 0
    // and 9007199254740992, have a row of their own.
    const Case cases[] = {
        {"plain", "ws_1", "inst-1", "https://sync.example.com", 1, true},
        {"largest epoch", "ws_1", "inst_1", "https://sync.example.com", (1ULL << 53) - 1, true},
        {"trailing slash", "ws_1", "inst_1", "https://sync.example.com/", 1, false},
        {"port 8443", "ws_1", "inst_1", "https://sync.example.com:8443", 1, false},
        {"explicit 443 is not the written origin", "ws_1", "inst_1", "https://sync.example.com:443",
         1, false},
        {"http", "ws_1", "inst_1", "http://sync.example.com", 1, false},
        {"user", "ws_1", "inst_1", "https://u@sync.example.com", 1, false},
        {"upper case host", "ws_1", "inst_1", "https://Sync.example.com", 1, false},
        {"epoch 0", "ws_1", "inst_1", "https://sync.example.com", 0, false},
        {"epoch 2^53", "ws_1", "inst_1", "https://sync.example.com", 1ULL << 53, false},
        {"empty workspace", "", "inst_1", "https://sync.example.com", 1, false},
        {"long instance", "ws_1", long_id, "https://sync.example.com", 1, false},
        {"dot in id", "ws.1", "inst_1", "https://sync.example.com", 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto scope = validate_cloud_scope(c.workspace, c.instance, c.origin, c.epoch);
        EXPECT_EQ(scope.has_value(), c.valid);
        if (scope) {
            // Validation leaves the data mode empty; the promotion test below still finds it empty
            // after install.
            EXPECT_FALSE(scope->data_mode.has_value());
            EXPECT_EQ(scope->sync_origin, c.origin);
        } else {
            EXPECT_EQ(scope.error(), user_errors::kUnauthorized);
        }
    }
}

class ScopeTransitionTest : public ::testing::Test {
protected:
    // The access fields must be filled before opened_as is taken from them, so that the opening
    // starts out current at account epoch 5 and scope generation 10. The store starts as
    // local_only, which makes the later change to local_cache visible.
    void SetUp() override {
        writer = testing::make_guarded_store();
        const std::string ws = writer->writer.workspace_id();
        set_instance(writer->writer, "inst_1");
        set_data_mode(writer->writer, ws, "local_only");
        access.fields.account_handle = account;
        access.fields.subject = "user_a";
        access.fields.account_epoch = 5;
        access.fields.scope_generation = 10;
        opening.writer = writer;
        opening.scope = validate_cloud_scope(ws, "inst_1", "https://sync.example.com", 3).value();
        opening.opened_as = check_access_not_revoked(access);
        // The call is counted before the failure switch is read, so recorded also includes calls
        // that fail.
        recorder = [this](const storage::StoreHandle&,
                          const PullProgress&) -> std::expected<void, StorageError> {
            ++recorded;
            if (fail_recording) return std::unexpected(StorageError::storage_failed());
            return {};
        };
    }

    AccountHandle account = std::make_shared<int>(0);
    // The opening holds a second owning pointer to this store, so resetting this member alone does
    // not free it.
    std::shared_ptr<storage::GuardedStore> writer;
    AccessState access;
    CloudOpening opening;
    PullProgressRecorder recorder;
    int recorded = 0;
    bool fail_recording = false;
};

TEST_F(ScopeTransitionTest, InstallRefusesAStaleOpeningAndLeavesTheScope) {
    // With 9 against the live 10 the install must fail before it touches anything: no scope, no
    // new generation, and the opening not marked as installed.
    opening.opened_as.scope_generation = 9;  // one behind the live generation
    auto stale = install_opened_workspace(opening, access);
    ASSERT_FALSE(stale.has_value());
    EXPECT_EQ(stale.error(), user_errors::kRevoked);
    EXPECT_FALSE(access.fields.scope.has_value());
    EXPECT_EQ(access.fields.scope_generation, 10u);
    EXPECT_FALSE(opening.installed);

    // Putting the generation back leaves the missing subject as the only difference, so the error
    // changes from kRevoked to kUnsigned.
    opening.opened_as.scope_generation = 10;
    access.fields.subject.reset();
    auto unsigned_ = install_opened_workspace(opening, access);
    ASSERT_FALSE(unsigned_.has_value());
    EXPECT_EQ(unsigned_.error(), user_errors::kUnsigned);
}

TEST_F(ScopeTransitionTest, InstallPullAndPromoteRaiseTheGenerationAndCloseTheFence) {
    auto installed = install_opened_workspace(opening, access);
    ASSERT_TRUE(installed.has_value()) << installed.error().message;
    EXPECT_TRUE(opening.installed);
    // Install raises the live generation from 10 to 11 and returns a context that already carries
    // the new number.
    EXPECT_EQ(installed->context.scope_generation, 11u);
    EXPECT_EQ(access.fields.scope_generation, 11u);
    const auto before_promotion = snapshot_workspace_access(access);

    // A pull step calls the recorder once and hands back an equal context, so the caller can go on
    // with the same one.
    auto step = fenced_pull_step(writer, access, installed->context, PullProgress{"op_1", {"op_1"}},
                                 recorder);
    ASSERT_TRUE(step.has_value()) << step.error().message;
    EXPECT_EQ(recorded, 1);
    EXPECT_TRUE(workspace_access_eq(step->first, installed->context));

    // Promotion also depends on the recorder. When it fails, the generation stays at 11 and the
    // data mode stays empty, which is what lets the same context be used for the retry.
    fail_recording = true;
    auto failed = promote_workspace_scope(writer, access, installed->context, {}, recorder);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().code, "ZEVADEV_STORAGE_ERROR");
    EXPECT_EQ(access.fields.scope_generation, 11u);
    EXPECT_FALSE(access.fields.scope->data_mode.has_value());

    fail_recording = false;
    auto promoted = promote_workspace_scope(writer, access, installed->context, {}, recorder);
    ASSERT_TRUE(promoted.has_value()) << promoted.error().message;
    EXPECT_EQ(promoted->data_mode, storage::DataMode::local_cache);
    EXPECT_EQ(promoted->scope_generation, 12u);
    // The mode is read back from the store's own connection, because promotion has to change the
    // stored mode as well as the access state.
    auto mode = storage::read_workspace_data_mode(writer->writer.connection()).value();
    ASSERT_TRUE(mode.has_value());
    EXPECT_EQ(mode->mode, storage::DataMode::local_cache);

    // A snapshot from before the promotion no longer matches; the fence is closed.
    EXPECT_NE(before_promotion.scope_generation, access.fields.scope_generation);
    // This context came from the promotion and carries the live generation 12, so the refusal is
    // not about age: once promoted, a scope takes no more fenced pull steps.
    auto after = fenced_pull_step(writer, access, *promoted, {}, recorder);
    ASSERT_FALSE(after.has_value());
    EXPECT_EQ(after.error(), user_errors::kRevoked);
}

TEST_F(ScopeTransitionTest, FenceRefusesOtherAccountsAndWriters) {
    auto installed = install_opened_workspace(opening, access).value();
    auto other_writer = testing::make_guarded_store();
    struct Case {
        const char* name;
        std::function<void(WorkspaceAccessContext&, std::shared_ptr<storage::GuardedStore>&)>
            change;
        UserError refusal;
    };
    // Each row changes one thing in a valid context or swaps the writer. The other account's
    // handle also points to an int of 0, so only its identity differs. An older generation and a
    // newer route epoch are both refused, so neither may differ in the direction shown.
    const Case cases[] = {
        {"unsigned caller", [](auto& c, auto&) { c.subject.reset(); }, user_errors::kUnsigned},
        {"other account", [](auto& c, auto&) { c.account_handle = std::make_shared<int>(0); },
         user_errors::kRevoked},
        {"old generation", [](auto& c, auto&) { --c.scope_generation; }, user_errors::kRevoked},
        {"other route epoch", [](auto& c, auto&) { ++c.route_epoch; }, user_errors::kRevoked},
        {"other writer locked", [&](auto&, auto& w) { w = other_writer; }, user_errors::kRevoked},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh copies for each row keep one row's change from causing the next row's refusal.
        auto context = installed.context;
        auto locked = writer;
        c.change(context, locked);
        auto step = fenced_pull_step(locked, access, context, {}, recorder);
        ASSERT_FALSE(step.has_value());
        EXPECT_EQ(step.error(), c.refusal);
    }
    // The fence is checked before the recorder is called, so refused steps record nothing.
    EXPECT_EQ(recorded, 0);
}

TEST_F(ScopeTransitionTest, AccountIdentityStaysCurrentUntilTheEpochMoves) {
    const auto earlier = check_access_not_revoked(access);
    auto same = check_account_identity(access, earlier);
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(same->scope_generation, 10u);
    // Moving the account epoch from 5 to 6 is enough to revoke the earlier identity, although the
    // subject and the handle are unchanged.
    ++access.fields.account_epoch;
    auto moved = check_account_identity(access, earlier);
    ASSERT_FALSE(moved.has_value());
    EXPECT_EQ(moved.error(), user_errors::kRevoked);
    // Matching compares the opening with the values passed in and does not look at the live access
    // state, so it still holds after the epoch moved. The route epoch must be equal: 3 matches and
    // 4 does not.
    EXPECT_TRUE(opening_matches(opening, earlier, opening.scope.workspace_id, "inst_1",
                                "https://sync.example.com", 3));
    EXPECT_FALSE(opening_matches(opening, earlier, opening.scope.workspace_id, "inst_1",
                                 "https://sync.example.com", 4));
}

TEST_F(ScopeTransitionTest, ClosingReleasesTheOpeningOnEveryPath) {
    // A weak pointer observes the store without owning it. The fixture's writer is dropped below,
    // which leaves the opening as the owner that the close has to release.
    std::weak_ptr<storage::GuardedStore> watched = writer;
    ASSERT_TRUE(install_opened_workspace(opening, access).has_value());
    writer.reset();
    access.fields.scope.reset();  // the scope's weak reference does not keep the store
    // The opening was installed above, so closing it as uninstalled is refused, yet the store is
    // released all the same.
    auto refused = close_uninstalled_opening(std::move(opening), {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), user_errors::kRevoked);
    EXPECT_TRUE(watched.expired());
}

TEST_F(ScopeTransitionTest, RetireChecksTheExpectedWriter) {
    auto other = testing::make_guarded_store();
    std::weak_ptr<storage::GuardedStore> watched = writer;
    // The first call uses up a copy, so the fixture's opening is still whole for the second call.
    CloudOpening copy = opening;
    auto refused = retire_opening_if_current(std::move(copy), other, {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), user_errors::kRevoked);

    // In-memory writers have no file descriptor; the registry check decides.
    int checks = 0;
    // Here the expected writer matches, so the check runs, exactly once. Its storage failure
    // reaches the caller as kUnauthorized, not as a storage error.
    auto closed = retire_opening_if_current(
        std::move(opening), watched,
        [&](const storage::StoreHandle&) -> std::expected<void, StorageError> {
            ++checks;
            return std::unexpected(StorageError::storage_failed());
        });
    ASSERT_FALSE(closed.has_value());
    EXPECT_EQ(closed.error(), user_errors::kUnauthorized);
    EXPECT_EQ(checks, 1);
}

}  // namespace
}  // namespace zevadev::desktop_runtime
