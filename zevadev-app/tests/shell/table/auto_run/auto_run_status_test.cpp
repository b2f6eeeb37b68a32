// The active table's auto-run status load: the local store's answer with the member's right to
// change it, the cloud's answer only for members who may manage integrations (the others get the
// quiet status without a request), the cloud answer's flags, failures, and the check that drops
// a late answer or empties the slot.
#include "shell/table/auto_run/auto_run_status.hpp"

#include <gtest/gtest.h>

#include "../cloud_test_store.hpp"
#include "../grid_test_store.hpp"
#include "shell/shell.hpp"
#include "shell/shell_window_fixture.hpp"
#include "shell/table/run/run_service.hpp"
#include "zevadev/desktop_cloud/table_auto_run.hpp"
#include "zevadev/desktop_runtime/services/local_auto_run.hpp"

namespace zevadev::app {
namespace {

namespace rt = desktop_runtime;
namespace cloud = desktop_cloud;

// Stands in for the cloud: it hands back `answer` unchanged, success or failure, and notes each
// table id it is asked for. A test can therefore tell a status made without a request from one
// that merely looks the same.
class ScriptedReader final : public cloud::CloudTableAutoRunReader {
public:
    std::expected<cloud::CloudTableAutoRun, cloud::CloudTableAutoRunError> answer;
    std::vector<std::string> asked;
    std::expected<cloud::CloudTableAutoRun, cloud::CloudTableAutoRunError> get_table_auto_run(
        std::string_view table_id) override {
        // Recorded before the answer goes out, so a request that ends in a failure counts as well.
        // The id is copied into a string because the view need not outlive the call.
        asked.emplace_back(table_id);
        return answer;
    }
};

// The served policy: admins may manage integrations, editors may not.
void serve_policy(const testing::CloudStore& c) {
    // exec_sql is expected to return an empty text, so a refused insert shows up here and not
    // later as a puzzling permission result. The editor bundle is an empty object: a role without
    // the flag counts as one that may not manage integrations.
    EXPECT_EQ(
        testing::exec_sql(c.s->db(), "INSERT INTO agent_workspace_policy VALUES ('" +
                                         c.s->store().workspace_id() +
                                         "', '{\"providersAllowed\":{},\"toolClasses\":{},"
                                         "\"roleBundles\":{\"admin\":{\"canManageIntegrations\":"
                                         "true},\"editor\":{}}}', 0, 'cloud')"),
        "");
}

// Built on the first call and then shared by the tests of this program, so nothing a test leaves
// in these services may matter to another one.
std::shared_ptr<rt::AutoRunServices> services() {
    static auto made = rt::make_local_auto_run_services(rt::make_local_run_engine());
    return made;
}

TEST(AutoRunStatusLoad, ALocalTableWithoutAGrantIsReadAsDisabled) {
    auto store = testing::make_grid_test_store(2);
    ASSERT_TRUE(store.has_value()) << store.error();
    const WorkspaceStoreAccess access = local_store_access((*store)->workspace, (*store)->access);
    // The reader is null because a local table is answered from the store alone. The final
    // argument tells whether the table has something to run and comes back as `runnable`.
    auto status = load_auto_run_status_job(access, services(), nullptr, (*store)->table.id, true);
    ASSERT_TRUE(status.has_value()) << status.error();
    EXPECT_EQ(status->table_id, (*store)->table.id);
    EXPECT_FALSE(status->view_id);
    EXPECT_TRUE(status->field_ids.empty());
    EXPECT_EQ(status->state, "disabled");
    // Local counters are present and zero. A cloud status leaves the same two members empty, so
    // zero and absent must stay distinct.
    EXPECT_EQ(status->pending_event_count, 0u);
    EXPECT_EQ(status->rows_today, 0u);
    EXPECT_FALSE(status->on);
    EXPECT_FALSE(status->cloud);
    // A local workspace's member owns it; the switch needs something to run.
    EXPECT_TRUE(status->may_manage);
    EXPECT_TRUE(status->runnable);
    // Same store and member, only the last argument differs. The right to change auto-run stays,
    // while `runnable` turns false.
    auto bare = load_auto_run_status_job(access, services(), nullptr, (*store)->table.id, false);
    ASSERT_TRUE(bare.has_value()) << bare.error();
    EXPECT_TRUE(bare->may_manage);
    EXPECT_FALSE(bare->runnable);
}

// Each case sets a role and a scripted answer, then checks two things: whether the reader was
// asked, and what came of it. The editor's script holds an active answer on purpose, so a status
// that is off shows the answer was not used.
TEST(AutoRunStatusLoad, TheCloudIsAskedOnlyForMembersWhoMayManageIt) {
    cloud::CloudTableAutoRun active;
    active.view_id = "view_1";
    active.field_ids = {"field_e"};
    active.max_rows_per_batch = 10;
    active.state = "active";
    // Left at its defaults, which the load must read as auto-run being off.
    cloud::CloudTableAutoRun off;
    struct Case {
        const char* name;
        const char* role;
        std::expected<cloud::CloudTableAutoRun, cloud::CloudTableAutoRunError> answer;
        bool asks;
        // Either the three flags in the order on, may manage, offered, or the message the load
        // must fail with.
        std::expected<std::tuple<bool, bool, bool>, std::string>
            expected;  // on, may manage, offered
    } cases[] = {
        {"an editor gets the quiet status", "editor", active, false,
         std::tuple{false, false, false}},
        {"an admin, auto-run on: offered without enrichment columns", "admin", active, true,
         std::tuple{true, true, true}},
        {"an admin, auto-run off, no enrichment column: not offered", "admin", off, true,
         std::tuple{false, true, false}},
        {"the service unreachable", "admin",
         std::unexpected(cloud::CloudTableAutoRunError{cloud::CloudRequestError{}}), true,
         std::unexpected(std::string("Could not reach the server. Try again."))},
        {"the session refused", "admin",
         std::unexpected(cloud::CloudTableAutoRunError{rt::user_errors::kUnsigned}), true,
         std::unexpected(std::string("Sign in required."))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new store for each case, because the role is fixed when the store is made and the
        // policy row is inserted into it.
        auto store = testing::cloud_store(1, c.role);
        serve_policy(store);
        auto reader = std::make_shared<ScriptedReader>();
        reader->answer = c.answer;
        // The last argument is false in each case, so nothing here is offered for having columns
        // to run. The admin whose auto-run is on still gets true for `runnable`, since a switch
        // that is on must remain reachable; with auto-run off the same admin gets false.
        auto status =
            load_auto_run_status_job(store.fenced(), services(), reader, store.s->table.id, false);
        // Checked ahead of the failure branch, so the two failing cases also prove that exactly
        // one request went out.
        EXPECT_EQ(reader->asked.size(), c.asks ? 1u : 0u);
        if (!c.expected) {
            ASSERT_FALSE(status.has_value());
            EXPECT_EQ(status.error(), c.expected.error());
            continue;
        }
        ASSERT_TRUE(status.has_value()) << status.error();
        EXPECT_TRUE(status->cloud);
        EXPECT_FALSE(status->pending_event_count) << "the cloud keeps no local counters";
        EXPECT_FALSE(status->rows_today);
        EXPECT_EQ(std::tuple(status->on, status->may_manage, status->runnable), *c.expected);
        // The view is compared only where the cloud was asked; the editor's scripted view_1 must
        // not be expected in the quiet status.
        if (c.asks) {
            EXPECT_EQ(status->view_id, c.answer->view_id);
        }
    }
}

TEST(AutoRunStatusLoad, WorkspacesThatCannotAnswerFail) {
    auto store = testing::cloud_store(1, "admin");
    serve_policy(store);
    // The member is an admin, so the load gets as far as needing the cloud. Without a reader it
    // must return the fenced refusal instead of calling through null.
    auto no_client =
        load_auto_run_status_job(store.fenced(), services(), nullptr, store.s->table.id, false);
    ASSERT_FALSE(no_client.has_value());
    EXPECT_EQ(no_client.error(), std::string(kFencedRefusal.message));
    // Preview access is what a workspace offers while it is still opening; the load refuses it
    // with a message of its own.
    auto opening = load_auto_run_status_job(PreviewStoreAccess{store.s->workspace.writer},
                                            services(), nullptr, store.s->table.id, false);
    ASSERT_FALSE(opening.has_value());
    EXPECT_EQ(opening.error(), std::string(kOpeningRefusal.message));
}

class AutoRunStatusApply : public ShellFrameTest {};

TEST_F(AutoRunStatusApply, OnlyTheAnswerForTheActiveTableOfThisLoadLands) {
    const auto ids = make_tables({"Leads", "Other"});
    open();
    // Read after open(), so it is the generation that belongs to the table now shown. The cases
    // below pass it on or go one below it.
    const auto generation = shell_.read([](const Shell& s) { return s.load_generation; });
    TableAutoRunState state;
    state.table_id = ids[0];
    state.ready = true;
    auto slot = [&] { return shell_.read([](const Shell& s) { return s.table_bar.auto_run; }); };
    // The result is taken by value and moved into the shell, so `state` can be changed and used
    // again for the next call.
    auto apply = [&](const std::string& table, std::expected<TableAutoRunState, std::string> r,
                     std::uint64_t gen) {
        change([&](Shell& s) { apply_auto_run_status(s, table, std::move(r), gen); });
    };
    // The slot is filled first. The two dropped answers that follow can then be recognised by the
    // slot keeping ids[0].
    apply(ids[0], state, generation);
    ASSERT_TRUE(slot());
    EXPECT_EQ(slot()->table_id, ids[0]);
    // A load started before the table was opened again is dropped, also its failure.
    apply(ids[0], std::unexpected(std::string("late")), generation - 1);
    EXPECT_TRUE(slot());
    // An answer about another table than the active one is dropped.
    state.table_id = ids[1];
    // The generation is the current one here, so the table id alone has to cause the drop.
    apply(ids[1], state, generation);
    EXPECT_EQ(slot()->table_id, ids[0]);
    // A failure of the current load empties the slot and shows nothing.
    apply(ids[0], std::unexpected(std::string("Could not reach the server. Try again.")),
          generation);
    EXPECT_FALSE(slot());
    EXPECT_FALSE(shell_.read([](const Shell& s) { return s.table_error; }));
}

}  // namespace
}  // namespace zevadev::app
