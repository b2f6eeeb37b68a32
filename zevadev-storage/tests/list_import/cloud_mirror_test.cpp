/*
 * Covers the stored mirror of a cloud list import: the JSON of its job and field mappings, its
 * validation, the upsert, and the listing, deletion and provider lookup that work on the stored
 * rows. A mirror goes in through the upsert, which also guards the identity of a run, and comes
 * out through a prepared listing statement whose row reader can refuse a row. The refusal tests
 * start from one valid mirror and change one aspect of it, so an error can be traced to that
 * change.
 */
#include "zevadev/storage/list_import/cloud_mirror.hpp"

#include <gtest/gtest.h>

#include "reads/reads_fixture.hpp"
#include "zevadev/storage/list_import/list_import_commit.hpp"
#include "zevadev/storage/statement.hpp"

namespace zevadev::storage {
namespace {

using model::FieldType;
using model::StorageError;
using testing::field;
using testing::ReadsStore;

// The prefix fp_ and 64 lowercase hex digits, the form that the validation cases bend.
const std::string kFingerprint = "fp_" + std::string(64, 'a');

std::string job_text(const ListImportJob& job) {
    std::string out;
    write_list_import_job_json(job, out);
    return out;
}

TEST(ListImportJson, JobTokensAndMappingsReadBackAsWritten) {
    ListImportJob job;
    job.job_id = "job_1";
    job.request_fingerprint = kFingerprint;
    job.table_id = "table_1";
    job.max_rows = 10;
    job.max_pages = 2;
    job.authority = ListImportAuthority::cloud;
    job.state = ListImportState::needs_review;
    // The exact text is fixed, field order included, because the array form read further down
    // gives its values in this order. An empty token is written as null.
    EXPECT_EQ(job_text(job),
              R"({"job_id":"job_1","request_fingerprint":")" + kFingerprint +
                  R"(","table_id":"table_1","max_rows":10,"max_pages":2,"rows_added":0,)"
                  R"("pages_done":0,"external_calls":0,"next_page_token":null,"authority":"cloud",)"
                  R"("state":"needs_review"})");
    // Each kind of page token must survive a round trip, compared as text. The kind is the key of
    // the outer object, as the offset check below shows.
    for (const ListPageToken& token : std::vector<ListPageToken>{
             ListPageNumber{2}, ListPageCursor{"abc"}, ListPageOffset{200, 100}}) {
        job.next_page_token = token;
        auto back = read_list_import_job_json(job_text(job));
        ASSERT_TRUE(back.has_value()) << back.error().message;
        EXPECT_EQ(job_text(*back), job_text(job));
    }
    job.next_page_token = ListPageOffset{200, 100};
    EXPECT_NE(job_text(job).find(R"("next_page_token":{"offset":{"next_offset":200,"page_size":100}})"),
              std::string::npos);

    // The reader allows two liberties: the token may be left out, which reads as none, and an
    // unknown field such as extra is skipped.
    const std::string without = R"({"job_id":"j","request_fingerprint":"f","table_id":"t",)"
                                R"("max_rows":1,"max_pages":1,"rows_added":0,"pages_done":0,)"
                                R"("external_calls":0,"authority":"local","state":"open","extra":[1]})";
    auto read = read_list_import_job_json(without);
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_FALSE(read->next_page_token);
    // The fields may also come as a plain array in written order. Page 0 is accepted here; it is
    // validate_cloud_list_import_mirror that refuses it.
    EXPECT_TRUE(read_list_import_job_json(
                    R"(["j","f","t",1,1,0,0,0,{"page":{"page":0}},"local","open"])")
                    .has_value());

    // In order: a repeated field, a missing external_calls, 4294967296 (2^32, one more than 32
    // unsigned bits hold), a token without its object, a token of two kinds, an unknown authority,
    // and text after the closing brace.
    const std::vector<std::string> refused = {
        R"({"job_id":"j","job_id":"k","request_fingerprint":"f","table_id":"t","max_rows":1,"max_pages":1,"rows_added":0,"pages_done":0,"external_calls":0,"authority":"local","state":"open"})",
        R"({"job_id":"j","request_fingerprint":"f","table_id":"t","max_rows":1,"max_pages":1,"rows_added":0,"pages_done":0,"authority":"local","state":"open"})",
        R"({"job_id":"j","request_fingerprint":"f","table_id":"t","max_rows":4294967296,"max_pages":1,"rows_added":0,"pages_done":0,"external_calls":0,"authority":"local","state":"open"})",
        R"({"job_id":"j","request_fingerprint":"f","table_id":"t","max_rows":1,"max_pages":1,"rows_added":0,"pages_done":0,"external_calls":0,"next_page_token":"page","authority":"local","state":"open"})",
        R"({"job_id":"j","request_fingerprint":"f","table_id":"t","max_rows":1,"max_pages":1,"rows_added":0,"pages_done":0,"external_calls":0,"next_page_token":{"page":{"page":1},"cursor":{"cursor":"a"}},"authority":"local","state":"open"})",
        R"({"job_id":"j","request_fingerprint":"f","table_id":"t","max_rows":1,"max_pages":1,"rows_added":0,"pages_done":0,"external_calls":0,"authority":"remote","state":"open"})",
        R"({"job_id":"j","request_fingerprint":"f","table_id":"t","max_rows":1,"max_pages":1,"rows_added":0,"pages_done":0,"external_calls":0,"authority":"local","state":"open"} x)",
    };
    for (const auto& text : refused) EXPECT_FALSE(read_list_import_job_json(text).has_value()) << text;

    std::string mappings;
    write_list_field_mappings_json({}, mappings);
    EXPECT_EQ(mappings, "[]");
    // Objects and two-element arrays may be mixed in one list, and the unknown note is skipped. An
    // entry without its target field is refused below.
    auto list = read_list_field_mappings_json(
        R"([{"from_path":"/a","to_field_id":"f1","note":1},["/b","f2"]])");
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[1].from_path, "/b");
    EXPECT_FALSE(read_list_field_mappings_json(R"([{"from_path":"/a"}])").has_value());
}

class Mirrors : public ::testing::Test {
protected:
    Mirrors() : s({field("n", FieldType::number())}) {}
    // A mirror that passes validation. The tests step just over its edges: 50 rows, 5 pages, and
    // an update time equal to the creation time of 1000.
    CloudListImportMirror mirror() {
        CloudListImportMirror m;
        m.run_id = "run_1";
        m.list_import_job_id = "job_1";
        m.intent_id = "intent_1";
        m.subject_id = "user_alice";
        m.workspace_id = s.store().workspace_id();
        m.table_id = s.table_id();
        m.provider_id = "prov_a";
        m.operation = "people_search";
        m.request_fingerprint = kFingerprint;
        m.mappings = {{"/name", "n"}};
        m.origin_field_id = "field_origin";
        m.job.job_id = "job_1";
        m.job.request_fingerprint = kFingerprint;
        m.job.table_id = s.table_id();
        m.job.max_rows = 50;
        m.job.max_pages = 5;
        m.job.authority = ListImportAuthority::cloud;
        m.created_at_utc_ms = 1000;
        m.updated_at_utc_ms = 1000;
        return m;
    }
    // Runs the listing for user_alice in this workspace, with the flag bound as 1 or 0. Each row
    // is kept as a value or an error, so a refused row still shows up in the result instead of
    // ending the loop.
    std::vector<std::expected<CloudListImportMirror, StorageError>> listing(bool finalizing) {
        auto st = Statement::prepare(s.db(), kCloudMirrorListing).value();
        EXPECT_TRUE(st.bind_text(1, "user_alice"));
        EXPECT_TRUE(st.bind_text(2, s.store().workspace_id()));
        EXPECT_TRUE(st.bind_int64(3, finalizing ? 1 : 0));
        EXPECT_TRUE(st.bind_text(4, ""));
        EXPECT_TRUE(st.bind_int64(5, 32));
        std::vector<std::expected<CloudListImportMirror, StorageError>> out;
        while (st.step().value()) out.push_back(read_cloud_list_import_mirror_row(st.get()));
        return out;
    }
    ReadsStore s;
};

TEST_F(Mirrors, ChecksNameTheFirstFailure) {
    EXPECT_TRUE(validate_cloud_list_import_mirror(mirror()).has_value());
    struct Case {
        std::function<void(CloudListImportMirror&)> change;
        StorageError error;
    };
    // The edges by number: a 65-character run id, 63 hex digits after pop_back, 6 pages or calls
    // where max_pages is 5, 51 rows where max_rows is 50, an update at 999 before the creation at
    // 1000, and page 0. Uppercase hex, a path without its leading slash, two paths into one field
    // and a mapping into the origin field are refused too. So is a finalized job, while finalizing
    // passes in the upsert test.
    const std::vector<Case> cases = {
        {[](auto& m) { m.run_id = std::string(65, 'r'); }, StorageError::invalid_value("run")},
        {[](auto& m) { m.intent_id = "intent-1"; }, StorageError::invalid_value("intent")},
        {[](auto& m) { m.origin_field_id = ""; }, StorageError::invalid_value("origin field")},
        {[](auto& m) { m.request_fingerprint = "fp_" + std::string(64, 'A'); },
         StorageError::invalid_value("request fingerprint")},
        {[](auto& m) { m.request_fingerprint.pop_back(); },
         StorageError::invalid_value("request fingerprint")},
        {[](auto& m) { m.mappings = {{"name", "n"}}; }, StorageError::invalid_value("json path")},
        {[](auto& m) { m.mappings = {{"/a", "n"}, {"/b", "n"}}; },
         StorageError::invalid_value("list import mappings")},
        {[](auto& m) { m.mappings = {{"/a", "field_origin"}}; },
         StorageError::invalid_value("list import mapping field")},
        {[](auto& m) { m.job.authority = ListImportAuthority::local; },
         StorageError::invalid_value("list import mirror")},
        {[](auto& m) { m.job.state = ListImportState::finalized; },
         StorageError::invalid_value("list import mirror")},
        {[](auto& m) { m.job.pages_done = 6; }, StorageError::invalid_value("list import mirror")},
        {[](auto& m) { m.job.external_calls = 6; }, StorageError::invalid_value("list import mirror")},
        {[](auto& m) { m.after_page = 6; }, StorageError::invalid_value("list import mirror")},
        {[](auto& m) { m.job.rows_added = 51; }, StorageError::invalid_value("list import mirror")},
        {[](auto& m) { m.updated_at_utc_ms = 999; }, StorageError::invalid_value("list import mirror")},
        {[](auto& m) { m.job.next_page_token = ListPageNumber{0}; },
         StorageError::invalid_value("list import page")},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        CloudListImportMirror m = mirror();
        cases[i].change(m);
        auto checked = validate_cloud_list_import_mirror(m);
        ASSERT_FALSE(checked.has_value()) << i;
        EXPECT_EQ(checked.error(), cases[i].error) << i;
    }
}

TEST_F(Mirrors, UpsertKeepsTheIdentityAndListingReadsBack) {
    ASSERT_TRUE(upsert_cloud_list_import_mirror(s.store(), mirror()).has_value());
    // The run is the same, so this updates the row of the first upsert; the listing below finds
    // one row.
    CloudListImportMirror later = mirror();
    later.after_page = 2;
    later.job.pages_done = 2;
    later.job.state = ListImportState::finalizing;
    later.updated_at_utc_ms = 2000;
    ASSERT_TRUE(upsert_cloud_list_import_mirror(s.store(), later).has_value());

    // Intent and creation time are fixed by the first upsert. A creation time of 500 still lies
    // before the update time of 1000, so the mirror is valid in itself and only the identity rule
    // refuses it.
    for (auto change : std::vector<std::function<void(CloudListImportMirror&)>>{
             [](auto& m) { m.intent_id = "intent_2"; },
             [](auto& m) { m.created_at_utc_ms = 500; }}) {
        CloudListImportMirror other = mirror();
        change(other);
        EXPECT_EQ(upsert_cloud_list_import_mirror(s.store(), other).error(),
                  StorageError::invalid_value("list import mirror identity"));
    }
    // 200 paths of 81 characters make 16,200 characters before any JSON around them. The targets
    // f0 to f199 all differ, so this is not the error for two paths into one field.
    CloudListImportMirror huge = mirror();
    huge.mappings.clear();
    for (int i = 0; i < 200; ++i)
        huge.mappings.push_back({"/" + std::string(80, 'p'), "f" + std::to_string(i)});
    EXPECT_EQ(upsert_cloud_list_import_mirror(s.store(), huge).error(),
              StorageError::invalid_value("list import mirror"));
    CloudListImportMirror elsewhere = mirror();
    elsewhere.workspace_id = "ws_other";
    EXPECT_EQ(upsert_cloud_list_import_mirror(s.store(), elsewhere).error(),
              StorageError::invalid_value("workspace"));

    // A finalizing job is listed with the flag on or off. Page 2 comes from the second upsert, the
    // intent and creation time from the first, so the refused calls changed nothing.
    for (bool finalizing : {false, true}) {
        auto rows = listing(finalizing);
        ASSERT_EQ(rows.size(), 1u);
        ASSERT_TRUE(rows[0].has_value()) << rows[0].error().debug();
        EXPECT_EQ(rows[0]->after_page, 2u);
        EXPECT_EQ(rows[0]->intent_id, "intent_1");
        EXPECT_EQ(rows[0]->created_at_utc_ms, 1000);
        EXPECT_EQ(rows[0]->job.state, ListImportState::finalizing);
    }
    // The result tells whether a row was removed, so the repeat gives false; a malformed workspace
    // id is an error instead.
    EXPECT_TRUE(delete_cloud_list_import_mirror(s.store(), s.store().workspace_id(), "run_1").value());
    EXPECT_FALSE(delete_cloud_list_import_mirror(s.store(), s.store().workspace_id(), "run_1").value());
    EXPECT_EQ(delete_cloud_list_import_mirror(s.store(), "ws-1", "run_1").error(),
              StorageError::invalid_value("workspace"));
}

TEST_F(Mirrors, AStoredMirrorThatNoLongerPassesFailsTheListing) {
    ASSERT_TRUE(upsert_cloud_list_import_mirror(s.store(), mirror()).has_value());
    // Plain SQL goes round the checks of the upsert. 999 rows against a limit of 50 still reads as
    // a job, so validation names the mirror; the numeric job_id below cannot be read as a job and
    // gives StorageFailed.
    testing::exec(s.db(), "UPDATE cloud_list_import_mirrors SET job_json = json_set(job_json, "
                          "'$.rows_added', 999)");
    auto rows = listing(false);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].error(), StorageError::invalid_value("list import mirror"));
    testing::exec(s.db(), "UPDATE cloud_list_import_mirrors SET job_json = '{\"job_id\":1}'");
    EXPECT_EQ(listing(false)[0].error().kind(), model::StorageErrorKind::StorageFailed);
}

TEST_F(Mirrors, OriginFieldProviderIsTheOneProviderThatFilledTheTable) {
    EXPECT_EQ(list_import_provider_for_origin_field(s.store(), s.table_id(), "field_origin").value(),
              std::nullopt);
    ASSERT_TRUE(upsert_cloud_list_import_mirror(s.store(), mirror()).has_value());
    EXPECT_EQ(list_import_provider_for_origin_field(s.store(), s.table_id(), "field_origin").value(),
              "prov_a");

    // A second source for the same table: a job committed under prov_b, with a row whose id
    // carries job_9. The mirror of prov_a is still stored, so there are two candidates and the
    // lookup returns none rather than pick one.
    ListImportJob job;
    job.job_id = "job_9";
    job.table_id = s.table_id();
    job.rows_added = 1;
    job.pages_done = 1;
    s.add("li_job_9_p1_0", 0);
    ListImportApplyContext context;
    ASSERT_TRUE(commit_list_import_job(s.store(), s.store().workspace_id(), "user_alice", "prov_b",
                                       std::nullopt, job, context, job.job_id));
    EXPECT_EQ(list_import_provider_for_origin_field(s.store(), s.table_id(), "field_origin").value(),
              std::nullopt);
    // A malformed field id is an error, unlike a well-formed one for which no single provider is
    // found.
    EXPECT_EQ(list_import_provider_for_origin_field(s.store(), s.table_id(), "field-x").error(),
              StorageError::invalid_value("field"));
}

}  // namespace
}  // namespace zevadev::storage
