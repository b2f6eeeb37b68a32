// Columns of the built-in table methods in the engine: they call no provider, wait for their
// upstream columns as a whole and write all their rows in one store transaction.

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <thread>

#include "run_executor_fixture.hpp"
#include "zevadev/connectors/provider_pack.hpp"
#include "zevadev/storage/catalog_view.hpp"

namespace zevadev::desktop_runtime::enrichment {
namespace {

using desktop_runtime::testing::lookup_column;
using desktop_runtime::testing::RunWorkspace;
using model::StorageError;
namespace kit = connector_kit;

// Parses JSON text into a constant input binding. A string argument must carry its own quotes, as
// "\"f_email\"" does below; value() raises on text that does not parse.
model::InputBinding literal(std::string_view json_text) {
    return model::InputBinding::value(platform::json::parse(json_text).value());
}

// A find_rows column over the fake provider's column: it reads f_enr, so a run of f_enr is
// upstream of it.
class WriteBackColumn : public ::testing::Test {
public:
    // The 3 gives the workspace rows rec_0 to rec_2, which the tests read by name.
    WriteBackColumn()
        : w(3, lookup_column(), connectors::catalog_pack(connectors::force_provider_pack())),
          view(kit::make_store_catalog_view(w.d.catalog)) {
        // A bare pointer is installed while the fixture keeps ownership, so the installed view is
        // valid only as long as this object lives.
        storage::install_catalog_view(view.get());
        model::EnrichmentConfig find;
        find.provider_id = "zevadev";
        find.method_id = "find_rows";
        // Only value is bound to a field, and that binding makes f_find depend on f_enr. The
        // target is the workspace's own table, so each row's value is looked up in f_email without
        // a second table.
        find.input_map = {{"value", model::InputBinding::field_id("f_enr")},
                          {"target_table", literal("\"" + w.table_id + "\"")},
                          {"target_field", literal("\"f_email\"")},
                          {"return_fields", literal(R"(["f_email"])")}};
        find.scope.first_n = {100, 100'000};
        w.add_field("f_find", model::FieldType::enrichment(find), 12);
    }
    // The body runs before the members are destroyed, so the installed pointer is cleared while
    // the view still exists.
    ~WriteBackColumn() override { storage::install_catalog_view(nullptr); }

    void set_config(const std::string& field, const model::EnrichmentConfig& config) {
        w.exec("UPDATE local_fields SET field_type_json = '" +
               storage::field_type_json_text(model::FieldType::enrichment(config)) + "' WHERE id = '" + field + "'");
    }

    struct Waited {
        std::string label;  // the run's label while it waited
        std::expected<EnrichmentRunResult, StorageError> result;
        std::string run_id;
    };
    // Runs f_find as a scheduled column while a run of f_enr is still running; `meanwhile` acts
    // once the run waits (or has ended without waiting).
    Waited run_behind_upstream(const std::function<void(const std::string& run_id)>& meanwhile) {
        // This run exists only as a registry entry with nothing working on it, so it stays Running
        // until a test changes its status.
        auto up = new_active_run("run_up", w.table_id, "f_enr", false, "Lookup");
        up.status = ActiveRunStatus::Running;
        EXPECT_TRUE(w.engine.registry->register_active_run(up));
        Waited out;
        // The run is registered before the thread starts, so its id is already known when this
        // thread looks up its label.
        out.run_id = register_run_intent(w.engine, w.table_id, "f_find").value();
        const RunProgressSink sink(w.engine);
        // Both done and out.result are shared with the thread and guarded by the registry's mutex,
        // the same one the wait below uses.
        bool done = false;
        std::thread run([&] {
            auto result = run_scheduled_column(w.engine, w.d.store, {w.table_id, "f_find", std::nullopt}, out.run_id,
                                               {}, std::numeric_limits<std::uint64_t>::max(),
                                               std::numeric_limits<std::uint64_t>::max(), sink);
            {
                // Setting done under the mutex means the waiter cannot check its condition, miss
                // the change and then sleep through the notification.
                std::lock_guard lock(w.engine.registry->mutex());
                out.result = std::move(result);
                done = true;
            }
            w.engine.registry->changed().notify_all();
        });
        {
            std::unique_lock lock(w.engine.registry->mutex());
            // The condition runs with the mutex held, so it reads the map through runs_locked. It
            // also ends on done, because a run that fails before it waits would never show the
            // expected label. The label is stored on each check, so the last one seen is what the
            // tests compare.
            w.engine.registry->changed().wait(lock, [&] {
                const auto& runs = w.engine.registry->runs_locked();
                const auto self = runs.find(out.run_id);
                out.label = self != runs.end() ? self->second.label : "<gone>";
                return done || out.label.starts_with("Waiting for");
            });
        }
        // The lock is released by now, which leaves the registry free for the calls made here.
        // Each caller either ends run_up or stops the waiting run, and that lets the thread
        // finish.
        meanwhile(out.run_id);
        // The thread writes into out by reference, so it has to end before out is returned.
        run.join();
        return out;
    }

    // The view is built from w's catalog. Declaring w first makes it the first built and the last
    // destroyed.
    RunWorkspace w;
    std::unique_ptr<storage::CatalogView> view;
};

// The upstream run is ended from inside the callback, so the null cell is checked while f_find is
// known to be waiting, and the filled cells only after the join.
TEST_F(WriteBackColumn, WaitsForItsUpstreamRunThenWritesEveryRowWithoutACall) {
    auto waited = run_behind_upstream([&](const std::string&) {
        EXPECT_EQ(w.cell("rec_0", "f_find"), "<null>") << "nothing is written while the upstream run works";
        w.engine.registry->set_active_run_status("run_up", ActiveRunStatus::Succeeded);
    });
    // The name comes from the upstream field's label, not from the label "Lookup" that its run was
    // registered with.
    EXPECT_EQ(waited.label, "Waiting for Label f_enr");
    const auto& result = waited.result;
    ASSERT_TRUE(result) << result.error().debug();
    EXPECT_EQ(result->run_id, waited.run_id);
    EXPECT_EQ(result->calls, 0u);
    EXPECT_EQ(result->rows_with_result, 3u);
    EXPECT_EQ(result->cells_updated, 3u);
    EXPECT_EQ(result->outcome, ActiveRunStatus::Succeeded);
    // The optional is checked first because the next line dereferences it to look for the commit
    // in the store.
    ASSERT_TRUE(result->summary_commit_id);
    EXPECT_EQ(w.d.text("SELECT count(*) FROM commits WHERE id = '" + *result->summary_commit_id + "'"), "1");
    EXPECT_EQ(w.engine.registry->find(waited.run_id)->status, ActiveRunStatus::Succeeded);
    for (const char* record : {"rec_0", "rec_1", "rec_2"})
        EXPECT_NE(w.cell(record, "f_find"), "<null>") << record;
    EXPECT_TRUE(w.d.sender.sent.empty());
    EXPECT_EQ(w.d.count("SELECT count(*) FROM run_job_queue"), 0) << "no run job: nothing goes to a provider";
}

// A stop during the wait is an ordinary outcome and not an error: the result holds a value whose
// outcome is Stopped, and the upstream run is still Running at that point.
TEST_F(WriteBackColumn, AStopWhileWaitingEndsTheRunStoppedAndWritesNothing) {
    auto waited = run_behind_upstream([&](const std::string& id) { w.engine.registry->stop_active_run(id); });
    EXPECT_EQ(waited.label, "Waiting for Label f_enr");
    ASSERT_TRUE(waited.result) << waited.result.error().debug();
    EXPECT_EQ(waited.result->outcome, ActiveRunStatus::Stopped);
    EXPECT_EQ(w.cell("rec_0", "f_find"), "<null>");
}

// Calls the write-back directly, without a registered run or a wait, so each error comes from its
// own checks of the ids, the field and the method.
TEST_F(WriteBackColumn, Refusals) {
    // The provider is the built-in one and only the method is unknown, so the refusal names the
    // integration method and not the field.
    model::EnrichmentConfig unlisted;
    unlisted.provider_id = "zevadev";
    unlisted.method_id = "send_everything";
    w.add_field("f_unlisted", model::FieldType::enrichment(unlisted), 13);
    struct Case {
        const char* name;
        std::string table;
        std::string field;
        StorageError expected;
    };
    const std::vector<Case> cases = {
        {"a table id breaking the id rule", "tbl-1", "f_find", StorageError::invalid_value("table")},
        {"a field id breaking the id rule", w.table_id, "f-find", StorageError::invalid_value("field")},
        {"a column of another provider", w.table_id, "f_enr", StorageError::invalid_value("field")},
        {"no enrichment column", w.table_id, "f_email", StorageError::invalid_value("field")},
        {"a missing field", w.table_id, "f_gone", StorageError::invalid_value("field")},
        {"a method the catalog does not list", w.table_id, "f_unlisted",
         StorageError::invalid_value("integration method")},
    };
    for (const auto& c : cases) {
        auto got = run_write_back_column(*w.d.store, w.d.catalog, c.table, c.field, std::nullopt);
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error(), c.expected) << c.name << ": " << got.error().debug();
    }
    // The refused calls must leave no commit behind whose message starts with Find.
    EXPECT_EQ(w.d.count("SELECT count(*) FROM commits WHERE message LIKE 'Find%'"), 0);
}

}  // namespace
}  // namespace zevadev::desktop_runtime::enrichment
