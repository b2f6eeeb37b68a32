// The field change path on real stores: a local workspace through the command frame, a cloud
// workspace through the role fence over a local store with a test claim, and a workspace still
// opening; and the serial queue that keeps changes in the order they were made.
#include "shell/table/columns/field_change.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "../cloud_test_store.hpp"
#include "shell/table/columns/field_change_queue.hpp"
#include "zevadev/desktop_runtime/table/view_commands.hpp"
#include "zevadev/storage/tables/field_removal.hpp"
#include "zevadev/storage/tables/fields.hpp"
#include "zevadev/ui/test_harness.hpp"

namespace zevadev::app {
namespace {

using testing::cloud_store;
using testing::CloudStore;

std::string label_of(const testing::GridTestStore& s, std::size_t i) {
    auto fields = storage::load_table_fields(s.db(), s.table.id);
    return fields && i < fields->size() ? (*fields)[i].label : "<none>";
}

// Captures by value, so the returned change owns its strings and can run after the arguments are
// gone. The store is handed in by run_field_change once the change is let through.
auto rename_to(const std::string& table_id, const std::string& field_id, std::string label) {
    return [=](const storage::StoreHandle& store) {
        return storage::rename_column(store, table_id, field_id, label);
    };
}

TEST(RunFieldChange, LocalChangesRunTheChangeHookOnlyOnSuccess) {
    auto made = testing::make_grid_test_store(3);
    ASSERT_TRUE(made.has_value()) << made.error();
    auto& s = **made;
    int hooked = 0;
    s.workspace.on_change = [&] { ++hooked; };
    const auto access = local_store_access(s.workspace, s.access);
    const std::string field = s.table.fields.front().id;

    auto ok =
        run_field_change(access, FieldChangeKind::Edit, rename_to(s.table.id, field, "Title"));
    ASSERT_TRUE(ok.has_value()) << ok.error();
    EXPECT_EQ(label_of(s, 0), "Title");
    EXPECT_EQ(hooked, 1);

    // An unknown field id makes the rename itself fail. The error comes back to the caller, and
    // the count stays at the 1 left by the first rename.
    auto refused =
        run_field_change(access, FieldChangeKind::Edit, rename_to(s.table.id, "fld_gone", "X"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "invalid field");
    EXPECT_EQ(hooked, 1) << "a failed change runs no hook";

    // A layout write reads only: no hook.
    auto layout =
        run_field_change(access, FieldChangeKind::Layout, [&](const storage::StoreHandle& store) {
            return desktop_runtime::change_column_layout(store, s.table.id, "view_gone",
                                                         desktop_runtime::column_layout::Widths{});
        });
    EXPECT_FALSE(layout.has_value());
    EXPECT_EQ(hooked, 1);
}

TEST(RunFieldChange, CloudChangesPassTheRoleFenceAndWakeThePushLoop) {
    struct Case {
        const char* name;
        const char* role;
        FieldChangeKind kind;
        std::function<void(CloudStore&)> arrange;
        std::optional<std::string> error;  // none: the rename lands
        bool woken;
    };
    // Role and kind decide the first three cases; the other three alter the account or the
    // credential after the store was set up. The "viewer may read" rename lands because the fence
    // judges the declared kind, not what the change does. The push loop is woken for the permitted
    // edit, not for the preview or a refusal.
    const Case cases[] = {
        {"editor", "editor", FieldChangeKind::Edit, nullptr, std::nullopt, true},
        {"viewer refused", "viewer", FieldChangeKind::Edit, nullptr,
         "This workspace role cannot make that change. Ask an admin for edit access.", false},
        {"viewer may read", "viewer", FieldChangeKind::Preview, nullptr, std::nullopt, false},
        {"access revoked", "editor", FieldChangeKind::Edit,
         [](CloudStore& c) { c.account->fields.account_epoch += 1; },
         "Access changed before this could run. Try again.", false},
        {"signed out", "editor", FieldChangeKind::Edit,
         [](CloudStore& c) { c.account->fields.subject.reset(); }, "Sign in required.", false},
        {"credential released", "editor", FieldChangeKind::Edit,
         [](CloudStore& c) { c.fence->retired = true; },
         "Cloud device credentials are unavailable.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto cloud = cloud_store(2, c.role);
        ASSERT_TRUE(cloud.s);
        // The workspace's served access policy, which the fence reads for every change.
        testing::serve_role_policy(cloud);
        // Runs after the policy is served and before the access is used, so the change meets a
        // state that moved on since the setup. For a revoked access the account epoch goes up by
        // one and no longer agrees with the earlier one.
        if (c.arrange) c.arrange(cloud);
        const std::string before = label_of(*cloud.s, 0);
        auto result = run_field_change(
            cloud.fenced(), c.kind,
            rename_to(cloud.s->table.id, cloud.s->table.fields.front().id, "Renamed"));
        if (c.error) {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), *c.error);
            EXPECT_EQ(label_of(*cloud.s, 0), before) << "nothing is written";
        } else {
            ASSERT_TRUE(result.has_value()) << result.error();
            EXPECT_EQ(label_of(*cloud.s, 0), "Renamed");
        }
        EXPECT_EQ(cloud.wake->is_set(), c.woken);
    }
}

TEST(RunFieldChange, AWorkspaceStillOpeningRefusesEveryChange) {
    auto made = testing::make_grid_test_store(1);
    ASSERT_TRUE(made.has_value());
    auto& s = **made;
    const std::string before = label_of(s, 0);
    // Even a preview is refused here, unlike for a cloud viewer: the kind makes no difference
    // while the workspace is opening.
    for (auto kind : {FieldChangeKind::Edit, FieldChangeKind::Preview, FieldChangeKind::Layout}) {
        auto result = run_field_change(PreviewStoreAccess{s.workspace.writer}, kind,
                                       rename_to(s.table.id, s.table.fields.front().id, "X"));
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(),
                  "This workspace is still opening. Changes are available once it has opened.");
    }
    EXPECT_EQ(label_of(s, 0), before);
}

TEST(FieldCreatedKind, ANewFieldIsCountedUnderItsTypesKindName) {
    namespace tm = desktop_runtime::telemetry;
    const std::pair<model::FieldType, const char*> cases[] = {
        {model::FieldType::text(), "text"},
        {model::FieldType::number(), "number"},
        {model::FieldType::boolean(), "boolean"},
        {model::FieldType::date(), "date"},
        {model::FieldType::json(), "json"},
        {model::FieldType::formula({}), "formula"},
        {model::FieldType::url(), "url"},
        {model::FieldType::email(), "email"},
        {model::FieldType::phone(), "phone"},
        {model::FieldType::single_select({}), "single_select"},
        {model::FieldType::multi_select({}), "multi_select"},
    };
    for (const auto& [type, name] : cases) {
        // Goes through the conversion to the sent form, so the test pins the wire names. The size
        // check keeps the event to its kind alone; a further property, such as the field's label,
        // would fail it.
        const auto sent =
            tm::event_name_and_properties(tm::events::FieldCreated{field_created_kind(type)});
        EXPECT_EQ(sent.name, "field_created");
        ASSERT_EQ(sent.properties.size(), 1u);
        EXPECT_EQ(sent.properties[0], (std::pair<std::string, std::string>{"kind", name}));
    }
}

TEST(PushWakeSignal, WakesOnceAndTimesOutWithoutASet) {
    desktop_cloud::PushWakeSignal wake;
    // A zero wait is a plain poll and reports that nothing was set.
    EXPECT_FALSE(wake.wait_for(std::chrono::milliseconds(0)));
    std::thread setter([&] { wake.set(); });
    // The set may come before or during the wait, and both orders must succeed. The 30 seconds are
    // an upper bound for a slow machine, not a delay.
    EXPECT_TRUE(wake.wait_for(std::chrono::seconds(30)));
    setter.join();
    EXPECT_FALSE(wake.is_set()) << "a wake is taken by the waiter";
}

TEST(FieldChangeQueue, RunsOneWorkspacesJobsOneAtATimeInOrder) {
    // Four threads, so that jobs could overlap or overtake each other if the queue did not hold
    // them back.
    ui::BackgroundExecutor pool(4);
    auto made = testing::make_grid_test_store(0);
    ASSERT_TRUE(made.has_value());
    auto store = (*made)->workspace.writer;
    auto queue = field_change_queue(store, pool);
    EXPECT_EQ(queue, field_change_queue(store, pool)) << "one queue per workspace store";
    // A plain vector without a lock: it relies on the queue running one job at a time, the very
    // thing under test. The promise hands the finished vector over to this thread.
    std::vector<int> order;
    std::atomic<int> running{0}, overlap{0};
    std::promise<void> done;
    constexpr int kJobs = 64;
    for (int i = 0; i < kJobs; ++i) {
        queue->push([&, i] {
            // fetch_add returns the value from before the addition, so anything but 0 means that
            // another job is inside at that moment.
            if (running.fetch_add(1) != 0) ++overlap;
            order.push_back(i);
            running.fetch_sub(1);
            // The last job pushed releases the wait. If the order holds, the 63 before it have
            // finished by then, and the size check confirms it.
            if (i == kJobs - 1) done.set_value();
        });
    }
    done.get_future().wait();
    EXPECT_EQ(overlap.load(), 0);
    ASSERT_EQ(order.size(), static_cast<std::size_t>(kJobs));
    for (int i = 0; i < kJobs; ++i) EXPECT_EQ(order[i], i);
}

TEST(FieldChangeQueue, TwoChangesOfOneFieldLandInTheOrderTheyWereMade) {
    auto made = testing::make_grid_test_store(200);
    ASSERT_TRUE(made.has_value());
    auto& s = **made;
    ui::TestHarness h;
    const auto access = local_store_access(s.workspace, s.access);
    const std::string field = s.table.fields.front().id;
    std::vector<std::string> finished;
    for (const char* label : {"First", "Second", "Third"}) {
        // The three changes are queued without waiting in between. The label is copied into each
        // job; the rest is captured by reference and stays alive because run_until_idle returns
        // before the locals go.
        enqueue_field_change<std::string>(
            h.app(), access,
            [&, label = std::string(label)](const WorkspaceStoreAccess& a) {
                auto r =
                    run_field_change(a, FieldChangeKind::Edit, rename_to(s.table.id, field, label));
                // A failure is reported as its error text in place of the label, so it would show
                // up in the list compared below.
                return r ? label : r.error();
            },
            [&](std::string outcome) { finished.push_back(outcome); });
    }
    h.run_until_idle();
    EXPECT_EQ(finished, (std::vector<std::string>{"First", "Second", "Third"}));
    EXPECT_EQ(label_of(s, 0), "Third");
}

}  // namespace
}  // namespace zevadev::app
