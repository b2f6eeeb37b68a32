/*
 * Checks the life of one provider page: its token is validated and hashed, its patch is checked
 * against the job, its rows are mapped to cells, and the resulting records are written to the
 * table. The pure steps are tested without a store. The write is tested through a fixture whose
 * job and context carry over from call to call, since they decide whether a page is new, repeated
 * or refused. One test compares a page write with row by row inserts in a second store, and the
 * last covers the field that records where rows came from.
 */
#include "zevadev/storage/list_import/list_import_pages.hpp"

#include <gtest/gtest.h>

#include "reads/reads_fixture.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/storage/tables/fields.hpp"
#include "zevadev/storage/tables/cells.hpp"
#include "zevadev/storage/tables/records.hpp"
#include "zevadev/storage/tables/search_index.hpp"

namespace zevadev::storage {
namespace {

namespace json = platform::json;
using model::CellValue;
using model::FieldType;
using model::StorageError;
using testing::field;
using testing::ReadsStore;

std::string hex(const ListPageDigest& digest) { return platform::to_hex(digest); }

TEST(ListImportPages, PageDigestsAndCallKeysFollowThePageForm) {
    // Expected values from Python's hashlib over the same bytes.
    EXPECT_EQ(hex(list_page_token_digest(ListPageNumber{1}).value()),
              "af2e1a431a0013662627aa56d1ef9bd0b3a5054be645eb7f75445399bcc12684");
    EXPECT_EQ(hex(list_page_token_digest(ListPageCursor{"abc"}).value()),
              "91bc7fb2da2248e0e6990c93fe4e1f858a70ad4c570e26da73447f69f9b0a971");
    EXPECT_EQ(hex(list_page_token_digest(ListPageOffset{300, 100}).value()),
              "028f7baec18c29510792fcb83acaa1b9e420bd5255af8224b216ec24d408b2e1");
    // Provider, operation, request and scope are held fixed, so two keys can differ only through
    // the page token.
    auto key = [](const ListPageToken& token) {
        return list_import_page_call_key("prov_a", "people_search", R"({"q":"cto"})", token,
                                         "local_list_import:job_1")
            .value();
    };
    EXPECT_EQ(key(ListPageNumber{2}),
              "list_import_page_sha256:"
              "1bc8b0bc0913127a393f3632031707060519cac6db41d9e9d95b3e5ec4795e28");
    // 88 is the 24 characters of the prefix plus 64 hex digits of the SHA-256.
    EXPECT_EQ(key(ListPageNumber{2}).size(), 88u);
    EXPECT_NE(key(ListPageNumber{1}), key(ListPageNumber{2}));
    // Both tokens contain 300; the keys must still differ, or a cursor page could be taken for an
    // offset page.
    EXPECT_NE(key(ListPageCursor{"300"}), key(ListPageOffset{300, 100}));

    // Spaces and line breaks around a part are trimmed before use, and a part with nothing left is
    // an error rather than an empty key part.
    EXPECT_EQ(normalize_page_call_key_part("  prov_a \n").value(), "prov_a");
    EXPECT_EQ(normalize_page_call_key_part(" \t").error(),
              StorageError::invalid_value("list import page call key"));
}

TEST(ListImportPages, TokensOutsideTheirRulesAreRefused) {
    // Pages count from 1. A cursor has 1 to 1024 characters, with no leading space or control
    // character. An offset token takes 1 to 500 rows, and start plus count must fit in 64 bits:
    // UINT64_MAX - 10 plus 10 just fits, plus 11 would wrap.
    const std::vector<std::pair<ListPageToken, bool>> cases = {
        {ListPageNumber{0}, false},
        {ListPageNumber{1}, true},
        {ListPageCursor{""}, false},
        {ListPageCursor{" abc"}, false},
        {ListPageCursor{"a\x7f"}, false},
        {ListPageCursor{"a\nb"}, false},
        {ListPageCursor{std::string(1024, 'c')}, true},
        {ListPageCursor{std::string(1025, 'c')}, false},
        {ListPageOffset{0, 0}, false},
        {ListPageOffset{0, 500}, true},
        {ListPageOffset{0, 501}, false},
        {ListPageOffset{UINT64_MAX - 10, 10}, true},
        {ListPageOffset{UINT64_MAX - 10, 11}, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto digest = list_page_token_digest(cases[i].first);
        EXPECT_EQ(digest.has_value(), cases[i].second) << i;
        if (!digest) {
            EXPECT_EQ(digest.error(), StorageError::invalid_value("list import page")) << i;
        }
    }
}

TEST(ListImportPages, PatchChecksStopAtTheFirstFailure) {
    ListImportJob job;
    job.job_id = "job_1";
    job.max_pages = 3;
    // The base patch sits on the edges that are still allowed: page 3 of at most 3, and a digest
    // in upper case hex. Each case below starts from a new copy and breaks it, so an earlier
    // change cannot hide a later one.
    auto good = [] {
        ListPagePatch patch{"ListImportPageApplied", "ws_1", "job_1", "intent_1",
                            std::string(64, 'A'), 3, {json::Value::object()}, 1, 200};
        return patch;
    };
    EXPECT_TRUE(check_list_import_page_patch(good(), "ws_1", "intent_1", job).has_value());
    struct Case {
        std::function<void(ListPagePatch&)> change;
        const char* label;
    };
    // The order of checks is part of what is tested. The second case breaks both job id and kind,
    // and the kind must be the one reported.
    const std::vector<Case> cases = {
        {[](ListPagePatch& p) { p.kind = "ListImportPage"; }, "list import patch kind"},
        {[](ListPagePatch& p) { p.job_id = "job_2"; p.kind = "x"; }, "list import patch kind"},
        {[](ListPagePatch& p) { p.job_id = "job_2"; }, "list import job id"},
        {[](ListPagePatch& p) { p.workspace_id = "ws_2"; }, "list import workspace id"},
        {[](ListPagePatch& p) { p.intent_id = "intent_2"; }, "list import intent id"},
        {[](ListPagePatch& p) { p.page = 0; }, "list import page"},
        {[](ListPagePatch& p) { p.page = 4; }, "list import page"},
        {[](ListPagePatch& p) { p.response_digest.pop_back(); }, "list import digest"},
        {[](ListPagePatch& p) { p.response_digest[5] = 'g'; }, "list import digest"},
        {[](ListPagePatch& p) { p.row_count = 2; }, "list import row_count"},
        {[](ListPagePatch& p) {
             // row_count is raised together with the rows, so the two agree and the page fails for
             // its size alone.
             p.rows.assign(501, json::Value::object());
             p.row_count = 501;
         },
         "list import rows"},
    };
    for (const auto& c : cases) {
        ListPagePatch patch = good();
        c.change(patch);
        auto checked = check_list_import_page_patch(patch, "ws_1", "intent_1", job);
        ASSERT_FALSE(checked.has_value()) << c.label;
        EXPECT_EQ(checked.error(), StorageError::invalid_value(c.label));
    }
}

TEST(ListImportPages, ProviderRowsBecomeCells) {
    // Paths are JSON pointers into the row. A path that finds nothing gives no cell, while an
    // object such as /org is kept whole as a JSON cell.
    auto row = json::parse(R"({"name":"Ada","org":{"size":12,"tags":["a"]},"gone":null})").value();
    auto cells = map_list_import_row_cells(
        row, {{"/name", "field_a"}, {"/org/size", "field_b"}, {"/missing", "field_c"},
              {"/org", "field_d"}, {"/org/size", "field_a"}});
    ASSERT_TRUE(cells.has_value()) << cells.error().debug();
    // field_a is mapped twice, first to "Ada" and then to 12, and the number replaces the text.
    EXPECT_EQ(cells->at("field_a"), CellValue::number(12));  // the later mapping wins
    EXPECT_EQ(cells->at("field_d").kind(), CellValue::Kind::Json);
    EXPECT_FALSE(cells->contains("field_c"));
    // Without its leading slash the path is an error, unlike a well formed path that finds
    // nothing.
    EXPECT_EQ(map_list_import_row_cells(row, {{"name", "field_a"}}).error(),
              StorageError::invalid_value("json path"));

    // The id is built from job, page and row index alone, so fetching a page again yields the same
    // ids. That is how a replay can be recognised in the store.
    EXPECT_EQ(list_import_record_id("job_1", 2, 7).value(), "li_job_1_p2_7");
    // 60 characters of job id make a record id of 68 (3 + 60 + 5), which is refused rather than
    // cut short.
    EXPECT_EQ(list_import_record_id(std::string(60, 'j'), 1, 1).error(),
              StorageError::invalid_value("list import record id"));
    EXPECT_EQ(new_list_import_row("table 1", "r_1").error(), StorageError::invalid_value("table"));
    EXPECT_EQ(new_list_import_row("table_1", "").error(), StorageError::invalid_value("record"));
}

// Holds a store, a job of at most 10 rows and 3 pages, and the context that remembers applied
// pages. Job and context are changed by each successful apply, so the order of calls within a test
// matters.
class ApplyPage : public ::testing::Test {
protected:
    ApplyPage() : s({field("n", FieldType::number())}) {
        job.job_id = "job_1";
        job.table_id = s.table_id();
        job.max_rows = 10;
        job.max_pages = 3;
    }
    // Ids and values depend only on page and index: rows(1, 3) called twice gives the same three
    // records, with n set to 0, 1 and 2.
    std::vector<ListImportRow> rows(std::uint32_t page, int count) {
        std::vector<ListImportRow> out;
        for (int i = 0; i < count; ++i) {
            auto row = new_list_import_row(s.table_id(),
                                           list_import_record_id(job.job_id, page, i).value())
                           .value();
            row.cells["n"] = CellValue::number(i);
            out.push_back(std::move(row));
        }
        return out;
    }
    std::expected<ListPageApplied, StorageError> apply(std::uint32_t page,
                                                       const std::vector<ListImportRow>& page_rows,
                                                       bool review = false) {
        // The next position is read anew for each call, because a page applied before has moved
        // it.
        auto next = read_next_position(s.db(), s.table_id());
        EXPECT_TRUE(next.has_value());
        return apply_list_import_page(s.store(), job, context, ListPageNumber{page}, page_rows,
                                      *next, review);
    }
    std::int64_t records() {
        return std::stoll(testing::one(s.db(), "SELECT count(*) FROM local_records"));
    }
    ReadsStore s;
    ListImportJob job;
    ListImportApplyContext context;
};

TEST_F(ApplyPage, APageIsWrittenOnceAndItsRepeatChangesNothing) {
    EXPECT_EQ(apply(1, rows(1, 3)).value(), (ListPageApplied{3, true}));
    EXPECT_EQ(records(), 3);
    EXPECT_EQ(job.rows_added, 3u);
    EXPECT_EQ(job.pages_done, 1u);
    EXPECT_EQ(job.external_calls, 1u);
    EXPECT_EQ(job.state, ListImportState::open);
    EXPECT_TRUE(is_list_import_page_applied(context, "job_1", ListPageNumber{1}).value());
    EXPECT_TRUE(context.jobs_for_review.empty());

    // The repeat is recognised through the context, so neither rows nor counters move. Its review
    // flag is still taken over, although nothing is written.
    EXPECT_EQ(apply(1, rows(1, 3), true).value(), (ListPageApplied{0, false}));
    EXPECT_EQ(records(), 3);
    EXPECT_EQ(job.pages_done, 1u);
    EXPECT_TRUE(context.jobs_for_review.contains("job_1"));

    // An empty page is still a page: it adds no rows but counts as done and as one external call.
    EXPECT_EQ(apply(2, {}).value(), (ListPageApplied{0, true}));
    EXPECT_EQ(job.pages_done, 2u);
    EXPECT_EQ(job.external_calls, 2u);
    EXPECT_EQ(testing::one(s.db(), "SELECT json_extract(fields, '$.n') FROM local_record_data "
                                    "WHERE record_id = 'li_job_1_p1_2'"),
              "2.0");
}

TEST_F(ApplyPage, RefusedPagesLeaveStoreJobAndContextAsTheyWere) {
    struct Case {
        const char* what;
        std::function<std::expected<ListPageApplied, StorageError>()> run;
        const char* label;
    };
    // Each case is a lambda over the fixture, and some change the job before they apply. The
    // expected label tells which check refused the page.
    const std::vector<Case> cases = {
        {"page past the limit", [&] { return apply(4, rows(4, 1)); }, "list import page"},
        {"501 rows", [&] { job.max_rows = 1000; return apply(1, rows(1, 501)); }, "list import page"},
        {"rows past max_rows", [&] { return apply(1, rows(1, 11)); }, "list import bounds"},
        {"a row of another table",
         [&] {
             auto page = rows(1, 2);
             page[1].table_id = "table_other";
             return apply(1, page);
         },
         "record table"},
        {"one record id twice",
         [&] {
             auto page = rows(1, 2);
             // The repeated id is found only during the write, after the job has gone to fetching.
             // The first row must be undone with the second, and the job must return to open.
             page[1].record_id = page[0].record_id;
             return apply(1, page);
         },
         "record position"},
        {"a finished job",
         [&] {
             job.state = ListImportState::finalizing;
             return apply(1, rows(1, 1));
         },
         "list import job state"},
        {"a local job already fetching",
         [&] {
             // A local job found in fetching is refused, whereas a cloud job in the same state may
             // go on, as the replay test shows.
             job.state = ListImportState::fetching;
             return apply(1, rows(1, 1));
         },
         "list import job state"},
    };
    for (const auto& c : cases) {
        auto applied = c.run();
        ASSERT_FALSE(applied.has_value()) << c.what;
        EXPECT_EQ(applied.error(), StorageError::invalid_value(c.label)) << c.what;
        EXPECT_EQ(records(), 0) << c.what;
        EXPECT_EQ(job.pages_done, 0u) << c.what;
        if (std::string_view(c.label) == "record position") {
            EXPECT_EQ(job.state, ListImportState::open) << "back from fetching after the failed write";
        }
        EXPECT_TRUE(context.applied_pages.empty()) << c.what;
        // Cases change state and max_rows, so the job is built again before the next one.
        job = ListImportJob{};
        job.job_id = "job_1";
        job.table_id = s.table_id();
        job.max_rows = 10;
        job.max_pages = 3;
    }
}

TEST_F(ApplyPage, CloudReplaysKeepStoredRecords) {
    job.authority = ListImportAuthority::cloud;
    ASSERT_TRUE(apply(1, rows(1, 2)).has_value());
    ListImportApplyContext lost;  // the runner restarted and forgot its pages
    context = lost;
    // Together with the empty context this is the state after a restart in mid page: the rows are
    // stored, but nothing in memory says so.
    job.state = ListImportState::fetching;
    auto replay = rows(1, 2);
    // 99 differs from the stored 0, so the query below shows whether the replay overwrote the
    // record.
    replay[0].cells["n"] = CellValue::number(99);
    // The result still reports 2 rows and a new page, since the context did not know it, though
    // the table gains no record.
    EXPECT_EQ(apply(1, replay).value(), (ListPageApplied{2, true}));
    EXPECT_EQ(job.state, ListImportState::open);  // a cloud job found fetching is left open
    EXPECT_EQ(records(), 2);
    EXPECT_EQ(testing::one(s.db(), "SELECT json_extract(fields, '$.n') FROM local_record_data "
                                    "WHERE record_id = 'li_job_1_p1_0'"),
              "0.0");

    // One id is already stored and the other is new. A page must be wholly stored or wholly new,
    // so this mix is refused and the new row is not kept.
    auto mixed = rows(1, 1);
    auto fresh = rows(2, 1);
    mixed.push_back(fresh[0]);
    context = lost;
    auto refused = apply(2, mixed);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), StorageError::invalid_value("record position"));
    EXPECT_EQ(records(), 2);
}

// Every row of a query as "a|b" lines, to compare two stores.
std::string all_rows(sqlite3* db, const std::string& sql) {
    // If the statement fails to prepare, st stays null: the step then returns no row, finalize
    // accepts null, and the result is an empty string beside the failed expectation.
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
    std::string out;
    while (sqlite3_step(st) == SQLITE_ROW) {
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
            const auto* text = sqlite3_column_text(st, c);
            // SQL null is written as NULL, so it cannot pass for an empty text when two stores are
            // compared.
            out += (c ? "|" : "") + std::string(text ? reinterpret_cast<const char*>(text) : "NULL");
        }
        out += "\n";
    }
    sqlite3_finalize(st);
    return out;
}

// A page goes into the store as one bulk insert; what it leaves must be what inserting its rows
// one at a time and writing their cells leaves, search entries included once indexed. (The
// change rows differ by design: a row inserted with its cells, as a file import inserts it, is
// not a change of a stored record.)
TEST(ListImportPageWrite, APageLeavesWhatRowByRowWritesLeave) {
    const std::vector<model::Field> fields = {field("n", FieldType::number()),
                                              field("t", FieldType::text())};
    ReadsStore paged(fields);
    ReadsStore by_row(fields);
    ListImportJob job;
    job.job_id = "job_1";
    job.table_id = paged.table_id();
    job.max_rows = 10;
    job.max_pages = 3;
    ListImportApplyContext context;
    // Values tell page and row apart: row 2 of page 2 has n = 22 and t = "Ada 22". The middle row
    // has no t, so a missing cell is compared as well.
    auto page_rows = [&](const std::string& table_id, std::uint32_t page) {
        std::vector<ListImportRow> out;
        for (int i = 0; i < 3; ++i) {
            auto row = new_list_import_row(table_id, list_import_record_id("job_1", page, i).value()).value();
            row.cells["n"] = CellValue::number(page * 10 + i);
            if (i != 1) row.cells["t"] = CellValue::text("Ada " + std::to_string(page) + std::to_string(i));
            out.push_back(std::move(row));
        }
        return out;
    };
    for (std::uint32_t page = 1; page <= 2; ++page) {
        auto next = read_next_position(paged.db(), paged.table_id());
        ASSERT_TRUE(next.has_value());
        ASSERT_TRUE(apply_list_import_page(paged.store(), job, context, ListPageNumber{page},
                                           page_rows(paged.table_id(), page), *next, false)
                        .has_value());
        auto by_row_next = read_next_position(by_row.db(), by_row.table_id());
        ASSERT_TRUE(by_row_next.has_value());
        // Rows take consecutive positions from the store's own next position, which is what the
        // bulk insert has to match.
        std::int64_t position = *by_row_next;
        for (const auto& row : page_rows(by_row.table_id(), page)) {
            ASSERT_TRUE(insert_record(by_row.db(), row.record_id, by_row.table_id(), position++, 1, false));
            FieldSet set{by_row.table_id(), {"n", "t"}};
            ASSERT_TRUE(write_record_cells(by_row.db(), set, by_row.table_id(),
                                           {RecordCellWrites{row.record_id, cell_writes_from_cells(row.cells).value()}},
                                           1));
        }
    }
    // The page's search entries wait in the backlog until indexed.
    EXPECT_NE(testing::one(paged.db(), "SELECT count(*) FROM local_search_backlog"), "0");
    // A batch that handles nothing ends the loop, and so does an error. Only the paged store is
    // drained, so the comparison below also requires that the row by row store has its entries
    // indexed and no backlog.
    while (drain_search_backlog(paged.store(), kSearchBacklogBatchRows).value_or(0) > 0) {
    }
    for (const std::string sql : {
             "SELECT id, position FROM local_records ORDER BY id",
             "SELECT record_id, fields FROM local_record_data ORDER BY record_id",
             "SELECT record_count, next_position FROM local_table_stats",
             "SELECT field_id, class, k, record_id FROM local_sorted_values ORDER BY 1, 4",
             "SELECT count(*) FROM local_search_cells_fts",
             "SELECT count(*) FROM local_search_cells_fts WHERE local_search_cells_fts MATCH '\"Ada 2\"'",
             "SELECT count(*) FROM local_search_backlog",
         }) {
        EXPECT_EQ(all_rows(paged.db(), sql), all_rows(by_row.db(), sql)) << sql;
    }
    // Two pages of three rows make 6. Without this check two equally empty stores would also
    // compare equal.
    EXPECT_EQ(all_rows(paged.db(), "SELECT record_count FROM local_table_stats"), "6\n");
}

TEST(ListImportOrigin, MadeOnceAsTheFirstField) {
    ReadsStore s({field("n", FieldType::number())});
    EXPECT_EQ(ensure_list_import_origin_field(s.store(), s.store().workspace_id(), s.table_id(), "  ")
                  .error(),
              StorageError::invalid_value("list import origin label"));
    auto made = ensure_list_import_origin_field(s.store(), s.store().workspace_id(), s.table_id(),
                                                " Source ");
    ASSERT_TRUE(made.has_value()) << made.error().debug();
    EXPECT_EQ(made->label, "Source");
    EXPECT_EQ(made->key, "list_import_origin");
    EXPECT_EQ(made->field_type.kind(), FieldType::Kind::Json);
    const auto commits = testing::one(s.db(), "SELECT count(*) FROM commits");
    // The existing field is found whatever label is asked for, so "Other" neither renames it nor
    // makes a commit.
    auto again = ensure_list_import_origin_field(s.store(), s.store().workspace_id(), s.table_id(),
                                                 "Other");
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->id, made->id);
    EXPECT_EQ(again->label, "Source");
    EXPECT_EQ(testing::one(s.db(), "SELECT count(*) FROM commits"), commits);
    // The origin field was added after n, yet it must come first in the table's field order.
    auto fields = load_table_fields(s.db(), s.table_id()).value();
    EXPECT_EQ(fields.front().id, made->id);
}

}  // namespace
}  // namespace zevadev::storage
