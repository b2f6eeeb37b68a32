// Columns of the built-in table methods in the engine: they call no provider, wait for their
// upstream columns as a whole and write all their rows in one store transaction.

#include <gtest/gtest.h>

#include <atomic>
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

model::InputBinding literal(std::string_view json_text) {
    return model::InputBinding::value(platform::json::parse(json_text).value());
}

// A find_rows column over the fake provider's column: it reads f_enr, so a run of f_enr is
// upstream of it.
class WriteBackColumn : public ::testing::Test {
public:
    WriteBackColumn()
        : w(3, lookup_column(), connectors::catalog_pack(connectors::force_provider_pack())),
          view(kit::make_store_catalog_view(w.d.catalog)) {
        storage::install_catalog_view(view.get());
        model::EnrichmentConfig find;
        find.provider_id = "zevadev";
        find.method_id = "find_rows";
        find.input_map = {{"value", model::InputBinding::field_id("f_enr")},
                          {"target_table", literal("\"" + w.table_id + "\"")},
                          {"target_field", literal("\"f_email\"")},
                          {"return_fields", literal(R"(["f_email"])")}};
        find.scope.first_n = {100, 100'000};
        w.add_field("f_find", model::FieldType::enrichment(find), 12);
    }
    ~WriteBackColumn() override { storage::install_catalog_view(nullptr); }

    void set_config(const std::string& field, const model::EnrichmentConfig& config) {
        w.exec("UPDATE local_fields SET field_type_json = '" +
               storage::field_type_json_text(model::FieldType::enrichment(config)) + "' WHERE id = '" + field + "'");
    }

    // The run's label once it waits, or what it shows when the run ended without waiting.
    std::string label_once_waiting(const std::string& id, const std::atomic<bool>& done) {
        std::unique_lock lock(w.engine.registry->mutex());
        std::string label;
        w.engine.registry->changed().wait(lock, [&] {
            const auto& runs = w.engine.registry->runs_locked();
            const auto self = runs.find(id);
            label = self != runs.end() ? self->second.label : "<gone>";
            return done || label.starts_with("Waiting for");
        });
        return label;
    }

    RunWorkspace w;
    std::unique_ptr<storage::CatalogView> view;
};

TEST_F(WriteBackColumn, WaitsForItsUpstreamRunThenWritesEveryRowWithoutACall) {
    auto up = new_active_run("run_up", w.table_id, "f_enr", false, "Lookup");
    up.status = ActiveRunStatus::Running;
    ASSERT_TRUE(w.engine.registry->register_active_run(up));
    auto id = register_run_intent(w.engine, w.table_id, "f_find").value();
    const RunProgressSink sink(w.engine);

    std::expected<EnrichmentRunResult, StorageError> result;
    std::atomic<bool> done{false};
    std::thread run([&] {
        result = run_scheduled_column(w.engine, w.d.store, {w.table_id, "f_find", std::nullopt}, id, {},
                                      std::numeric_limits<std::uint64_t>::max(),
                                      std::numeric_limits<std::uint64_t>::max(), sink);
        {
            std::lock_guard lock(w.engine.registry->mutex());
            done = true;
        }
        w.engine.registry->changed().notify_all();
    });
    EXPECT_EQ(label_once_waiting(id, done), "Waiting for Label f_enr");
    EXPECT_EQ(w.cell("rec_0", "f_find"), "<null>") << "nothing is written while the upstream run works";
    w.engine.registry->set_active_run_status("run_up", ActiveRunStatus::Succeeded);
    run.join();

    ASSERT_TRUE(result) << result.error().debug();
    EXPECT_EQ(result->run_id, id);
    EXPECT_EQ(result->calls, 0u);
    EXPECT_EQ(result->rows_with_result, 3u);
    EXPECT_EQ(result->cells_updated, 3u);
    EXPECT_EQ(result->outcome, ActiveRunStatus::Succeeded);
    ASSERT_TRUE(result->summary_commit_id);
    EXPECT_EQ(w.d.text("SELECT count(*) FROM commits WHERE id = '" + *result->summary_commit_id + "'"), "1");
    EXPECT_EQ(w.engine.registry->find(id)->status, ActiveRunStatus::Succeeded);
    for (const char* record : {"rec_0", "rec_1", "rec_2"})
        EXPECT_NE(w.cell(record, "f_find"), "<null>") << record;
    EXPECT_TRUE(w.d.sender.sent.empty());
    EXPECT_EQ(w.d.count("SELECT count(*) FROM run_job_queue"), 0) << "no run job: nothing goes to a provider";
}

TEST_F(WriteBackColumn, AStopWhileWaitingEndsTheRunStoppedAndWritesNothing) {
    auto up = new_active_run("run_up", w.table_id, "f_enr", false, "Lookup");
    up.status = ActiveRunStatus::Running;
    ASSERT_TRUE(w.engine.registry->register_active_run(up));
    auto id = register_run_intent(w.engine, w.table_id, "f_find").value();
    const RunProgressSink sink(w.engine);
    std::expected<EnrichmentRunResult, StorageError> result;
    std::atomic<bool> done{false};
    std::thread run([&] {
        result = run_scheduled_column(w.engine, w.d.store, {w.table_id, "f_find", std::nullopt}, id, {},
                                      std::numeric_limits<std::uint64_t>::max(),
                                      std::numeric_limits<std::uint64_t>::max(), sink);
        {
            std::lock_guard lock(w.engine.registry->mutex());
            done = true;
        }
        w.engine.registry->changed().notify_all();
    });
    EXPECT_EQ(label_once_waiting(id, done), "Waiting for Label f_enr");
    w.engine.registry->stop_active_run(id);
    run.join();
    ASSERT_TRUE(result) << result.error().debug();
    EXPECT_EQ(result->outcome, ActiveRunStatus::Stopped);
    EXPECT_EQ(w.cell("rec_0", "f_find"), "<null>");
}

TEST_F(WriteBackColumn, Refusals) {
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
    EXPECT_EQ(w.d.count("SELECT count(*) FROM commits WHERE message LIKE 'Find%'"), 0);
}

}  // namespace
}  // namespace zevadev::desktop_runtime::enrichment
