/*
 * Checks list import jobs that run locally and are kept as JSON in the store's metadata, so that
 * they can be paused and taken up again. Tests cover the JSON form, the checks made on saving, the
 * listing, and the full course of a job. In that course provider rows become records, pages are
 * applied, each pause commits what is new since the last one, and finishing commits the rest and
 * deletes the stored job. The job in memory and the stored one are separate, so tests look at
 * both.
 */
#include "zevadev/storage/list_import/local_jobs.hpp"

#include <gtest/gtest.h>

#include "reads/reads_fixture.hpp"
#include "zevadev/storage/list_import/list_import_commit.hpp"
#include "zevadev/storage/store_metadata.hpp"
#include "zevadev/storage/tables/records.hpp"

namespace zevadev::storage {
namespace {

namespace json = platform::json;
using model::CellValue;
using model::FieldType;
using model::StorageError;
using testing::field;
using testing::ReadsStore;

class LocalJobs : public ::testing::Test {
protected:
    LocalJobs() : s({field("n", FieldType::number()), field("origin", FieldType::json())}) {}
    // Builds a job that passes the checks but does not save it. Tests change one field at a time
    // to see which check answers.
    LocalListImportJob job(std::string id = "job_1", std::int64_t created = 100) {
        LocalListImportJob j;
        j.job.job_id = std::move(id);
        j.job.request_fingerprint = "fp_abc";
        j.job.table_id = s.table_id();
        j.job.max_rows = 100;
        j.job.max_pages = 10;
        j.provider_id = "prov_a";
        j.operation = "people_search";
        j.mappings = {{"/n", "n"}};
        j.origin_field_id = "origin";
        j.created_at_utc_ms = created;
        return j;
    }
    std::string stored(const std::string& id) {
        return read_metadata(s.db(), "local_list_import:" + id).value().value_or("<none>");
    }
    // Applies one page of `count` rows to the job as the runner does.
    void apply_page(LocalListImportJob& j, int count) {
        std::vector<json::Value> rows;
        for (int i = 0; i < count; ++i) {
            json::Value row = json::Value::object();
            row.append("n", json::Value::from_i64(i));
            rows.push_back(std::move(row));
        }
        // The allowance is what the job may still add: after a first page of 3 rows it is 100 - 3
        // = 97. The page number given here must be the same as in the token below, because it
        // becomes part of the record ids.
        auto records = list_import_page_records(rows, j.job.max_rows - j.job.rows_added, j,
                                                j.job.pages_done + 1);
        ASSERT_TRUE(records.has_value()) << records.error().debug();
        auto next = read_next_position(s.db(), s.table_id()).value();
        auto applied = apply_list_import_page(s.store(), j.job, context,
                                              ListPageNumber{j.job.pages_done + 1}, *records, next,
                                              false);
        ASSERT_TRUE(applied.has_value()) << applied.error().debug();
    }
    ReadsStore s;
    ListImportApplyContext context;
    model::Attribution who =
        model::Attribution::make(std::string_view("user_alice"), model::AttributionSource::desktop());
};

TEST_F(LocalJobs, JsonWritesOnlyWhatIsSetAndReadsDefaults) {
    std::string text;
    write_local_list_import_job_json(job(), text);
    // A missing credential is written as null, whereas paused and failed are left out until they
    // are set.
    EXPECT_NE(text.find(R"("credential_id":null,"created_at_utc_ms":100,"committed":{"rows":0,"pages":0,"calls":0,"commits":0}})"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("paused"), std::string::npos);
    EXPECT_EQ(text.find("failed"), std::string::npos);

    // Cuts the text before credential_id and closes it again with the creation time and an unknown
    // key. The reader must fill in the missing fields with defaults and pass over the unknown one.
    const std::string bare = text.substr(0, text.find(R"(,"credential_id")")) +
                             R"(,"created_at_utc_ms":100,"unknown":true})";
    auto read = read_local_list_import_job_json(bare);
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_FALSE(read->credential_id);
    EXPECT_FALSE(read->paused);
    EXPECT_FALSE(read->failed);
    EXPECT_EQ(read->committed.commits, 0u);
    // Dropping the last character removes the closing brace, so another provider_id can be
    // appended; a repeated key is an error, unlike an unknown one.
    EXPECT_FALSE(read_local_list_import_job_json(bare.substr(0, bare.size() - 1) +
                                                 R"(,"provider_id":"x"})")
                     .has_value());

    LocalListImportJob set = job();
    set.paused = "provider_rate_limited";
    set.failed = true;
    set.credential_id = "cred_1";
    std::string again;
    write_local_list_import_job_json(set, again);
    auto back = read_local_list_import_job_json(again);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->paused, "provider_rate_limited");
    EXPECT_TRUE(back->failed);
    EXPECT_EQ(back->credential_id, "cred_1");
}

TEST_F(LocalJobs, ChecksRefuseUnsoundJobs) {
    struct Case {
        std::function<void(LocalListImportJob&)> change;
        const char* label;
    };
    // Some cases break a relation between fields: committed.rows = 1 exceeds the 0 rows added, and
    // a mapping may not write to the origin field. The fingerprint "abc" is refused because it
    // lacks the "fp_" start.
    const std::vector<Case> cases = {
        {[](auto& j) { j.job.job_id = "job 1"; }, "list import job"},
        {[](auto& j) { j.operation = ""; }, "operation"},
        {[](auto& j) { j.credential_id = "cred-1"; }, "credential"},
        {[](auto& j) { j.paused = "rate limited"; }, "list import pause"},
        {[](auto& j) { j.input = json::Value::array(); }, "local list import job"},
        {[](auto& j) { j.job.authority = ListImportAuthority::cloud; }, "local list import job"},
        {[](auto& j) { j.committed.rows = 1; }, "local list import job"},
        {[](auto& j) { j.job.request_fingerprint = "abc"; }, "local list import job"},
        {[](auto& j) { j.mappings = {{"/n", "origin"}}; }, "local list import job"},
        {[](auto& j) { j.job.next_page_token = ListPageCursor{" x"}; }, "list import page"},
    };
    for (const auto& c : cases) {
        LocalListImportJob j = job();
        c.change(j);
        EXPECT_EQ(save_local_list_import_job(s.store(), j).error(), StorageError::invalid_value(c.label))
            << c.label;
    }
    // The input is a valid object here and fails for its size alone.
    LocalListImportJob big = job();
    big.input.append("text", json::Value::string(std::string(33'000, 'x')));
    EXPECT_EQ(save_local_list_import_job(s.store(), big).error(),
              StorageError::invalid_value("local list import job"));
    // None of the refused saves may leave a stored job behind.
    EXPECT_TRUE(list_local_list_import_jobs(s.store()).value().empty());
}

TEST_F(LocalJobs, SixtyFourJobsListedByTimeThenKeyAndFoundWhenOpen) {
    for (int i = 0; i < 64; ++i) {
        // The first two jobs share the time 50, so their order depends on the key; the others have
        // rising times from 102 on.
        LocalListImportJob j = job("job_" + std::to_string(100 + i), i < 2 ? 50 : 100 + i);
        if (i == 5) j.job.state = ListImportState::fetching;
        ASSERT_TRUE(save_local_list_import_job(s.store(), j).has_value()) << i;
    }
    // 64 jobs is the limit for new keys. Saving job_110 again replaces a stored job, so it still
    // succeeds when the store is full.
    EXPECT_EQ(save_local_list_import_job(s.store(), job("job_new")).error(),
              StorageError::invalid_value("local list import jobs"));
    EXPECT_TRUE(save_local_list_import_job(s.store(), job("job_110", 110)).has_value());
    // A key that only a LIKE pattern would take for a job ("_" and case) is not one.
    testing::exec(s.db(), "INSERT INTO storage_metadata (key, value) VALUES "
                          "('LOCAL_LIST_IMPORTX1', 'not json'), ('local_list_importX2', 'x')");
    auto jobs = list_local_list_import_jobs(s.store());
    ASSERT_TRUE(jobs.has_value()) << jobs.error().debug();
    ASSERT_EQ(jobs->size(), 64u);
    EXPECT_EQ((*jobs)[0].job.job_id, "job_100");
    EXPECT_EQ((*jobs)[1].job.job_id, "job_101");
    EXPECT_EQ((*jobs)[2].job.job_id, "job_102");

    auto open = find_open_local_list_import_job(s.store(), s.table_id(), "fp_abc");
    ASSERT_TRUE(open.has_value());
    // Every job here has the same table and fingerprint, so the first in list order is returned.
    EXPECT_EQ(open->value().job.job_id, "job_100");
    // Finding no job is a success with an empty optional, not an error.
    EXPECT_FALSE(find_open_local_list_import_job(s.store(), s.table_id(), "fp_other").value());

    // One unreadable job makes the whole listing fail instead of being left out.
    testing::exec(s.db(), "UPDATE storage_metadata SET value = '{' WHERE key = 'local_list_import:job_120'");
    EXPECT_EQ(list_local_list_import_jobs(s.store()).error().kind(), model::StorageErrorKind::StorageFailed);
}

TEST_F(LocalJobs, PausesCommitWhatIsNewAndFinishRemovesTheJob) {
    LocalListImportJob j = job();
    ASSERT_TRUE(save_local_list_import_job(s.store(), j).has_value());
    apply_page(j, 3);
    // The origin cell holds the source, made of provider and job id, and the provider's row as it
    // came.
    EXPECT_EQ(testing::one(s.db(), "SELECT json_extract(fields, '$.origin') FROM local_record_data "
                                   "WHERE record_id = 'li_job_1_p1_2'"),
              R"({"zevadev_source":"list:prov_a:job_1","row":{"n":2}})");

    // A bad reason is refused before anything is committed: the next pause still makes commit
    // number 1.
    EXPECT_EQ(pause_local_list_import_job(s.store(), j, context, who, std::nullopt, "bad reason").error(),
              StorageError::invalid_value("list import pause"));
    auto first = pause_local_list_import_job(s.store(), j, context, who, std::nullopt,
                                             "provider_rate_limited");
    ASSERT_TRUE(first.has_value()) << first.error().debug();
    ASSERT_TRUE(first->commit_id);
    EXPECT_EQ(j.committed.commits, 1u);
    EXPECT_EQ(j.committed.rows, 3u);
    EXPECT_EQ(j.paused, "provider_rate_limited");
    EXPECT_NE(stored("job_1").find("\"paused\":\"provider_rate_limited\""), std::string::npos);

    // No rows came in since the last commit, so none is made, but the new reason replaces the old
    // one.
    auto nothing = pause_local_list_import_job(s.store(), j, context, who, std::nullopt,
                                               "provider_unavailable");
    ASSERT_TRUE(nothing.has_value()) << nothing.error().debug();
    EXPECT_FALSE(nothing->commit_id);
    EXPECT_EQ(j.committed.commits, 1u);
    EXPECT_EQ(j.paused, "provider_unavailable");

    j.paused.reset();
    apply_page(j, 2);
    auto second = pause_local_list_import_job(s.store(), j, context, who, std::nullopt,
                                              "provider_unreachable");
    ASSERT_TRUE(second.has_value()) << second.error().debug();
    ASSERT_TRUE(second->commit_id);
    // The second commit has its own id, job_1_2, since a job id is tied to one commit. Its summary
    // counts only what is new: 5 rows added less 3 committed gives 2.
    EXPECT_EQ(testing::one(s.db(), "SELECT list_import_job_id || ' ' || json_extract(summary_json, "
                                   "'$.rows_added') FROM commits WHERE id = '" + *second->commit_id + "'"),
              "job_1_2 2");

    j.paused.reset();
    apply_page(j, 1);
    // Finishing commits the one row still open, then removes the stored job.
    auto finished = finish_local_list_import_job(s.store(), j, context, who, std::nullopt);
    ASSERT_TRUE(finished.has_value()) << finished.error().debug();
    ASSERT_TRUE(finished->commit_id);
    EXPECT_EQ(j.job.state, ListImportState::finalized);
    EXPECT_EQ(stored("job_1"), "<none>");
    // The pattern also matches ids with a suffix such as job_1_2, so it counts the commits of both
    // pauses and of the finish.
    EXPECT_EQ(testing::one(s.db(), "SELECT count(*) FROM commits WHERE list_import_job_id LIKE 'job_1%'"),
              "3");
}

TEST_F(LocalJobs, PageRecordsStopAtTheAllowanceAndLongIds) {
    std::vector<json::Value> rows(3, json::parse(R"({"n":5})").value());
    const LocalListImportJob j = job();
    // Three rows with an allowance of 2 give two records, li_job_1_p3_0 and li_job_1_p3_1; an
    // allowance of 0 gives an empty list, not an error.
    EXPECT_EQ(list_import_page_records(rows, 2, j, 3).value().size(), 2u);
    EXPECT_EQ(list_import_page_records(rows, 2, j, 3).value()[1].record_id, "li_job_1_p3_1");
    EXPECT_TRUE(list_import_page_records(rows, 0, j, 3).value().empty());
    LocalListImportJob long_id = job(std::string(56, 'j'));
    // The page number counts towards the id length: 3 + 56 + 8 for "_p1000_0" makes 67 characters,
    // which is too long.
    EXPECT_EQ(list_import_page_records(rows, 3, long_id, 1000).error(),
              StorageError::invalid_value("list import record id"));
}

}  // namespace
}  // namespace zevadev::storage
