// A run's start on a workspace file with its reader: the plan is read on the reader and the
// writer is taken only for writes, and what changes between the read and the write is caught.

#include "zevadev/desktop_runtime/enrichment/run_stores.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <mutex>

#include "run_executor_fixture.hpp"
#include "zevadev/desktop_runtime/command/command_frame.hpp"
#include "zevadev/desktop_runtime/enrichment/run_executor.hpp"
#include "zevadev/testing/temp_dir.hpp"

namespace zevadev::desktop_runtime::enrichment {
namespace {

using desktop_runtime::testing::RunWorkspace;
using model::StorageError;
namespace kit = connector_kit;

// A workspace file of three records, its writer and its reader as the program opens them.
struct FileWorkspace {
    FileWorkspace()
        : w(3, desktop_runtime::testing::lookup_column(), desktop_runtime::testing::fake_pack(),
            desktop_runtime::testing::open_workspace_file(
                dir.path() / "ws_0123456789abcdef0123456789abcdef.sqlite3", key)) {
        w.reader = desktop_runtime::testing::open_workspace_reader(*w.d.store);
        EXPECT_TRUE(w.reader);
    }

    // The read step of resolving the intent, on the reader as the engine runs it.
    std::optional<PlannedRunIntent> plan_on_reader(const std::string& intent_id) {
        std::optional<PlannedRunIntent> planned;
        auto read = read_run_store(
            w.stores(),
            [&](const storage::StoreHandle& reads) -> std::expected<void, StorageError> {
                auto plan = plan_run_intent(w.engine, reads, {w.table_id, "f_enr", std::nullopt},
                                            intent_id, {});
                if (!plan) return std::unexpected(plan.error());
                planned = std::move(*plan);
                return {};
            });
        EXPECT_TRUE(read) << read.error().debug();
        return planned;
    }

    ::zevadev::testing::TempDir dir;
    platform::SecretBytes key{32};
    RunWorkspace w;
};

// Every statement a connection prepares, in order.
class StatementLog {
public:
    explicit StatementLog(sqlite3* db) : db_(db) {
        sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &StatementLog::on_statement, this);
    }
    ~StatementLog() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
    StatementLog(const StatementLog&) = delete;
    StatementLog& operator=(const StatementLog&) = delete;

    std::size_t count_with(const std::string& part) {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (const auto& sql : statements_) n += sql.find(part) != std::string::npos ? 1 : 0;
        return n;
    }

private:
    static int on_statement(unsigned, void* self, void*, void* text) {
        auto* log = static_cast<StatementLog*>(self);
        std::lock_guard lock(log->mutex_);
        log->statements_.emplace_back(static_cast<const char*>(text));
        return 0;
    }
    sqlite3* db_;
    std::mutex mutex_;
    std::vector<std::string> statements_;
};

TEST(RunStartOnTheReader, TheWriterReadsNoRecordUntilTheFirstRowGoesOut) {
    struct Case {
        const char* name;
        bool with_reader;
        bool writer_reads_rows;
    };
    for (const Case& c : {Case{"with the workspace's reader", true, false},
                          Case{"without a reader, reads go through the writer", false, true}}) {
        FileWorkspace f;
        if (!c.with_reader) f.w.reader.reset();
        StatementLog writer(f.w.d.db());
        std::size_t row_reads_before_send = 0;
        f.w.d.sender.script.push_back([&](const kit::ProviderHttpRequest&) -> SendResult {
            row_reads_before_send = writer.count_with("local_record_data");
            return SentAnswer{
                200, desktop_runtime::testing::parse(R"({"data":{"email":"a@x.co"}})"), {}};
        });
        for (int i = 0; i < 2; ++i) f.w.d.sender.answer(200, R"({"data":{"email":"b@x.co"}})");

        auto request = f.w.approved();
        EXPECT_EQ(request.approved_total, 3u) << c.name;
        EXPECT_EQ(f.w.job(request.intent_id, "status"), "planned") << c.name;
        request.max_workers = 1;
        auto result = run_enrichment_request(f.w.engine, f.w.stores(), request);
        ASSERT_TRUE(result) << c.name << ": " << result.error().debug();
        EXPECT_EQ(result->outcome, ActiveRunStatus::Succeeded) << c.name;
        EXPECT_EQ(f.w.items(request.intent_id), "rec_0=succeeded rec_1=succeeded rec_2=succeeded")
            << c.name;
        EXPECT_NE(f.w.cell("rec_0").find("a@x.co"), std::string::npos) << c.name;
        EXPECT_EQ(row_reads_before_send > 0, c.writer_reads_rows) << c.name;
    }
}

TEST(RunStartOnTheReader, WhatChangesBetweenTheReadAndTheWriteIsCaught) {
    // A record deleted after the plan was read: the items' record trigger refuses the plan and
    // nothing of it is written; resolving the intent again plans the rows that are left.
    {
        FileWorkspace f;
        auto id = register_run_intent(f.w.engine, f.w.table_id, "f_enr");
        ASSERT_TRUE(id);
        auto planned = f.plan_on_reader(*id);
        ASSERT_TRUE(planned);
        ASSERT_EQ(planned->job.items.size(), 3u);
        f.w.as_owner("DELETE FROM local_record_data WHERE record_id = 'rec_1'");
        f.w.as_owner("DELETE FROM local_records WHERE id = 'rec_1'");
        EXPECT_FALSE(record_run_intent(f.w.d.store->writer, *planned));
        EXPECT_EQ(f.w.d.count("SELECT count(*) FROM run_job_queue WHERE run_id = '" + *id + "'"),
                  0);
        EXPECT_EQ(
            f.w.d.count("SELECT count(*) FROM run_job_queue_items WHERE run_id = '" + *id + "'"),
            0);
        auto again = resolve_run_intent(f.w.engine, f.w.stores(),
                                        {f.w.table_id, "f_enr", std::nullopt}, *id, {});
        ASSERT_TRUE(again) << again.error().debug();
        EXPECT_EQ(again->approved_total, 2u);
    }
    // An input edited after the plan was read: the plan is recorded, but the run's start reads
    // the rows again and refuses before anything is sent.
    {
        FileWorkspace f;
        auto id = register_run_intent(f.w.engine, f.w.table_id, "f_enr");
        ASSERT_TRUE(id);
        auto planned = f.plan_on_reader(*id);
        ASSERT_TRUE(planned);
        f.w.set_cells("rec_1", R"({"f_email":"new@b.co"})");
        auto request = record_run_intent(f.w.d.store->writer, *planned);
        ASSERT_TRUE(request) << request.error().debug();
        auto result = run_enrichment_request(f.w.engine, f.w.stores(), *request);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), StorageError::integration_parameter_mismatch());
        EXPECT_TRUE(f.w.d.sender.sent.empty());
        EXPECT_EQ(f.w.job(*id, "stop_reason"), "runtime_error");
    }
    // An input edited after the start's reads, before its writes (the key is loaded under the
    // writer lock in between): the row goes out with the input the run approved, and its
    // checkpoint sends it to review instead of writing an answer to the old input.
    {
        FileWorkspace f;
        for (int i = 0; i < 3; ++i) f.w.d.sender.answer(200, R"({"data":{"email":"found@x.co"}})");
        auto request = f.w.approved();
        const auto load_secret = f.w.engine.connectors.load_secret;
        f.w.engine.connectors.load_secret = [&](const storage::StoreHandle& writer,
                                                std::string_view key,
                                                const std::optional<std::string>& credential) {
            f.w.set_cells("rec_1", R"({"f_email":"new@b.co"})");  // on the writer's connection
            return load_secret(writer, key, credential);
        };
        request.max_workers = 1;
        auto result = run_enrichment_request(f.w.engine, f.w.stores(), request);
        ASSERT_TRUE(result) << result.error().debug();
        EXPECT_EQ(result->needs_review, 1u);
        EXPECT_EQ(f.w.items(request.intent_id),
                  "rec_0=succeeded rec_1=needs_review rec_2=succeeded");
        EXPECT_EQ(f.w.cell("rec_1"), "<null>");
        EXPECT_EQ(f.w.cell("rec_1", "f_email"), "new@b.co");
        EXPECT_NE(f.w.cell("rec_2").find("found@x.co"), std::string::npos);
    }
}

TEST(RunStartOnTheReader, AClosedReaderFailsTheRunBeforeAnythingIsSent) {
    FileWorkspace f;
    auto request = f.w.approved();
    f.w.reader->reader =
        storage::StoreHandle(std::string(), nullptr, platform::UniqueFd(), std::nullopt, true);
    auto result = run_enrichment_request(f.w.engine, f.w.stores(), request);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), StorageError::storage_failed());
    EXPECT_TRUE(f.w.d.sender.sent.empty());
    EXPECT_EQ(f.w.job(request.intent_id, "status"), "stopped");
}

}  // namespace
}  // namespace zevadev::desktop_runtime::enrichment
