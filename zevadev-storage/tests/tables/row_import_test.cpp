/*
 * Runs bulk imports against an encrypted store and checks the rows, counters, outbox operations,
 * run-after-import events and search entries they leave. A typical test fills an ImportRequest,
 * derives a CommitRow from it with import_commit and hands both to import_rows. The commit's
 * summary has to agree with the request, so the request must be complete before the commit is
 * made, or the summary updated afterwards. Search indexing is a later step: an import only
 * lengthens a backlog, which is worked off in batches by drain_search_backlog or when the store is
 * reopened. One test needs no store and covers the JSON text of a record's cells.
 */
#include "zevadev/storage/tables/row_import.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "table_store_fixture.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/storage/tables/record_fields_json.hpp"
#include "zevadev/storage/tables/records.hpp"
#include "zevadev/storage/tables/search_index.hpp"

namespace zevadev::storage {
namespace {

using model::CellValue;
using model::FieldType;
using testing::EncryptedStore;
using testing::one;
using testing::rows;

struct ImportCase {
    ImportRequest request;
    std::string name_field;
};

// The record id goes first in NewRecord although the table comes first here. Both are strings, so
// swapped arguments would still compile.
NewRecord record(const std::string& table, const std::string& id,
                 std::map<std::string, CellValue> cells = {}) {
    return NewRecord{id, table, std::move(cells)};
}

// Takes the summary counts from the request as it is at the time of the call; records or fields
// added to it afterwards make the commit disagree with it. The job id matters too: an import whose
// commit scope has none is refused.
CommitRow import_commit(EncryptedStore& s, const ImportRequest& request,
                        std::optional<std::string> job = "job_1") {
    CommitScope scope;
    scope.table_ids = {request.table_id};
    scope.job_id = std::move(job);
    CommitSummary summary;
    summary.rows_added = request.records.size();
    summary.fields_added = request.new_fields.size();
    return prepare_desktop_commit(s.store(), false, "Import", CommitKind::import_applied, scope,
                                  summary, false)
        .value();
}

// The id also serves as the key and is part of the label, so different ids are enough to avoid a
// clash on any of the three.
Field enrichment_field(const std::string& id) {
    auto config = model::EnrichmentConfig{};
    return Field{id, id, "E " + id, FieldType::enrichment(config)};
}

// Indexes the whole search backlog in batches of `batch` rows; the counts left after each.
std::vector<std::int64_t> drain(EncryptedStore& s, std::int64_t batch = kSearchBacklogBatchRows) {
    std::vector<std::int64_t> left;
    // The bound ends the loop with a finite list if the backlog never reaches 0, instead of
    // hanging the test.
    for (int guard = 0; guard < 1000; ++guard) {
        auto n = drain_search_backlog(s.store(), batch);
        EXPECT_TRUE(n) << n.error();
        // After an error there is no count to store, so the list ends with the last good batch.
        if (!n) break;
        left.push_back(*n);
        // The 0 is stored before leaving, so a backlog that is empty from the start gives {0} and
        // not an empty list.
        if (*n == 0) break;
    }
    return left;
}

TEST(ImportRows, NewFieldsRecordsCellsAndSearchLandTogether) {
    EncryptedStore s;
    testing::exec(s.db(),
                  "INSERT INTO sync_workspace_state (workspace_id, data_mode) VALUES "
                  "('cw1', 'local_cache')");
    auto table = testing::make_table(s.store(), "Leads");
    const std::string name = table.fields[0].id;
    // Drops whatever creating the table queued, so that the outbox rows counted below come from
    // the import alone.
    testing::exec(s.db(), "DELETE FROM sync_outbox");
    ImportRequest request{
        table.id, {Field{"field_amount", "amount", "Amount", FieldType::number()}}, {}};
    // Record i gets id 1000 + i, position i and amount i, so record_1007 is Person 7 and
    // record_1249 is the last one, at position 249.
    for (int i = 0; i < 250; ++i) {
        request.records.push_back(record(table.id, "record_" + std::to_string(1000 + i),
                                         {{name, CellValue::text("Person " + std::to_string(i))},
                                          {"field_amount", CellValue::number(i)}}));
    }
    auto commit = import_commit(s, request);
    auto outcome =
        import_rows(s.store(), s.store().workspace_id(), request, commit, std::nullopt, {}, true);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->inserted_record_ids.size(), 250u);
    // The backlog counts records and not cells: each of the 250 records has two cells, yet the
    // count is 250.
    EXPECT_EQ(search_backlog_rows(s.db()).value(), 250);

    // From here on the checks read what was committed to the database, not what the first
    // connection held in memory.
    s.reopen();
    // The table was empty and positions start at 0, so after 250 records the count and the next
    // free position are both 250.
    EXPECT_EQ(one(s.db(), "SELECT record_count || ',' || next_position FROM local_table_stats"),
              "250,250");
    EXPECT_EQ(one(s.db(), "SELECT position FROM local_fields WHERE id = 'field_amount'"), "1");
    // Cells are written in ascending field id order.
    const std::string person = R"(")" + name + R"(":"Person 7")";
    // A number cell is written as a floating point value, so the integer 7 given above reads back
    // as 7.0.
    const std::string amount = R"("field_amount":7.0)";
    // The id of the table's own field is not fixed by this test and may sort before or after
    // field_amount, so the expected text is built for either order.
    EXPECT_EQ(
        one(s.db(), "SELECT json(fields) FROM local_record_data WHERE record_id = 'record_1007'"),
        name < "field_amount" ? "{" + person + "," + amount + "}"
                              : "{" + amount + "," + person + "}");
    EXPECT_EQ(one(s.db(), "SELECT position FROM local_records WHERE id = 'record_1249'"), "249");
    // Nothing drained the queue before the reopen: the open indexed it.
    EXPECT_EQ(search_backlog_rows(s.db()).value(), 0);
    EXPECT_TRUE(testing::search_index_difference(s.db()).empty());
    // One field operation, then the records in groups of at most 100, chained.
    auto outbox = rows(s.db(),
                       "SELECT id, json_extract(payload_json, '$.payload.kind'), "
                       "json_array_length(payload_json, '$.payload.records'), "
                       "json_extract(payload_json, '$.parent_commit_id') FROM sync_outbox "
                       "ORDER BY rowid");
    // One operation for the new field and three for the records: 250 splits into 100, 100 and 50.
    ASSERT_EQ(outbox.size(), 4u);
    EXPECT_EQ(outbox[0][1], "upsert_field");
    EXPECT_EQ(outbox[1][2], "100");
    EXPECT_EQ(outbox[3][2], "50");
    // Row 0 has no predecessor in this list, so the loop starts at 1. Rows 1 to 3 must carry the
    // commit id with _op1, _op2 and _op3, and each must name the row before it as its parent; a
    // missing or reordered operation breaks the chain.
    for (std::size_t i = 1; i < outbox.size(); ++i) {
        EXPECT_EQ(outbox[i][0], commit.id + "_op" + std::to_string(i));
        EXPECT_EQ(outbox[i][3], outbox[i - 1][0]);
    }
}

TEST(ImportRows, AppendsAfterTheLastRecordAndQueuesRunAfterImportOnce) {
    EncryptedStore s;
    auto table = testing::make_table(s.store(), "Leads",
                                     {enrichment_field("field_e1"), enrichment_field("field_e2")});
    // insert_record works on the bare connection, so the test opens and commits the transaction
    // itself. The ten old records take positions 0 to 9.
    testing::exec(s.db(), "BEGIN IMMEDIATE");
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(insert_record(s.db(), "record_old" + std::to_string(i), table.id, i, 1, true));
    }
    testing::exec(s.db(), "COMMIT");
    ImportRequest request{table.id, {}, {}};
    for (const char* id : {"record_a", "record_b", "record_c"})
        request.records.push_back(record(table.id, id));
    auto outcome =
        import_rows(s.store(), s.store().workspace_id(), request, import_commit(s, request),
                    std::nullopt, {"field_e1", "field_e2"}, true);
    ASSERT_TRUE(outcome) << outcome.error();
    // The imported records go on at 10 in the order of the request, leaving the old positions
    // alone.
    EXPECT_EQ(rows(s.db(),
                   "SELECT id, position FROM local_records WHERE "
                   "position >= 10 ORDER BY position"),
              (std::vector<std::vector<std::string>>{
                  {"record_a", "10"}, {"record_b", "11"}, {"record_c", "12"}}));
    // Three records times two run-after fields make 6 events, one for each pair. The source is
    // built from the job id in the commit scope, which import_commit sets to job_1 by default.
    EXPECT_EQ(one(s.db(),
                  "SELECT COUNT(*) || ',' || MIN(source) || ',' || "
                  "MAX(generation) FROM "
                  "table_auto_run_events"),
              "6,import:job_1,0");
    // Unlike the test above, this one adds no row to sync_workspace_state, and the import queues
    // no operations.
    EXPECT_EQ(one(s.db(), "SELECT COUNT(*) FROM sync_outbox"), "0");
}

// Each case starts from a valid request and spoils one thing in the request, the commit or the
// run-after list. All cases share one store, so anything a refused import had written would show
// in the counts after the loop.
TEST(ImportRows, RefusesBadRequestsAndWritesNothing) {
    EncryptedStore s;
    auto table = testing::make_table(s.store(), "Leads", {enrichment_field("field_e1")});
    const std::string name = table.fields[0].id;
    // Builds a new request for each case, so one case's change cannot carry over into the next.
    auto base = [&]() {
        ImportRequest r{table.id, {}, {record(table.id, "record_a")}};
        return r;
    };
    struct Case {
        const char* name;
        std::function<void(ImportRequest&, CommitRow&, std::vector<std::string>&)> change;
        // The label expected on the error. Several cases share one, so it tells the kind of
        // refusal and not the exact cause.
        const char* label;
    };
    const Case cases[] = {
        {"no records", [](auto& r, auto&, auto&) { r.records.clear(); }, "import rows"},
        {"257 new fields",
         [](auto& r, auto&, auto&) {
             for (int i = 0; i < 257; ++i) {
                 // Id, key and label all differ from field to field, which leaves the number of
                 // fields as the only thing wrong.
                 r.new_fields.push_back(Field{"field_n" + std::to_string(i),
                                              "n" + std::to_string(i), "N" + std::to_string(i),
                                              FieldType::text()});
             }
         },
         "import columns"},
        {"257 cells",
         [](auto& r, auto&, auto&) {
             // These ids belong to no field of the table, yet the expected label is the one used
             // for too many columns, as in the case above.
             for (int i = 0; i < 257; ++i)
                 r.records[0].cells["field_x" + std::to_string(i)] = CellValue::text("x");
         },
         "import columns"},
        {"key of the table",
         [](auto& r, auto&, auto&) {
             // Only the key is already taken in the table; the id and the label are new.
             r.new_fields.push_back(Field{"field_k", "name", "Other", FieldType::text()});
         },
         "field"},
        {"labels differ in case",
         [](auto& r, auto&, auto&) {
             r.new_fields.push_back(Field{"field_p", "p", "Phone", FieldType::text()});
             // Ids and keys differ, so the clash is between Phone and PHONE: labels are compared
             // without regard to case.
             r.new_fields.push_back(Field{"field_q", "q", "PHONE", FieldType::text()});
         },
         "field label"},
        {"record twice",
         [&](auto& r, auto&, auto&) { r.records.push_back(record(table.id, "record_a")); },
         "record"},
        {"record of another table",
         [](auto& r, auto&, auto&) { r.records[0].table_id = "table_x"; }, "record table"},
        {"rows added differ", [](auto&, auto& c, auto&) { c.summary.rows_added = 2; },
         "commit summary"},
        {"no job", [](auto&, auto& c, auto&) { c.scope.job_id.reset(); }, "commit scope"},
        {"run after a text field", [&](auto&, auto&, auto& run) { run = {name}; },
         "run after import fields"},
        {"61 run after fields",
         [](auto&, auto&, auto& run) { run = std::vector<std::string>(61, "field_e1"); },
         "run after import fields"},
        {"cell for an enrichment field",
         [](auto& r, auto&, auto&) { r.records[0].cells["field_e1"] = CellValue::text("x"); },
         "field"},
        {"number in a text field",
         [&](auto& r, auto&, auto&) { r.records[0].cells[name] = CellValue::number(1); },
         "cell type"},
    };
    // Compared with a later count instead of 0, so commits made while creating the table do not
    // matter. It also shows that import_commit by itself adds no row to commits, since the loop
    // calls it for each case.
    const std::string commits = one(s.db(), "SELECT COUNT(*) FROM commits");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = base();
        // Made before the change is applied, because some cases alter the commit itself.
        auto commit = import_commit(s, request);
        std::vector<std::string> run;
        c.change(request, commit, run);
        // Brings the summary back in line with the changed request; otherwise a case such as
        // "record twice" would also have a wrong row count and could be refused for that. The two
        // cases about the commit are skipped by name, so renaming "rows added differ" in the table
        // alone would undo its change and the import would no longer be refused for it.
        if (std::string_view(c.name) != "rows added differ" &&
            std::string_view(c.name) != "no job") {
            commit.summary.rows_added = request.records.size();
            commit.summary.fields_added = request.new_fields.size();
        }
        auto result = import_rows(s.store(), s.store().workspace_id(), request, commit,
                                  std::nullopt, run, true);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().label(), c.label);
    }
    EXPECT_EQ(one(s.db(), "SELECT COUNT(*) FROM local_records"), "0");
    EXPECT_EQ(one(s.db(), "SELECT COUNT(*) FROM commits"), commits);
}

// The clashing record_b comes last in the request, after a new field and a new record, so the
// refusal has to take back both of those as well.
TEST(ImportRows, AnExistingRecordIdRollsTheWholeImportBack) {
    EncryptedStore s;
    auto table = testing::make_table(s.store(), "Leads");
    testing::exec(s.db(), "BEGIN IMMEDIATE");
    ASSERT_TRUE(insert_record(s.db(), "record_b", table.id, 0, 1, true));
    testing::exec(s.db(), "COMMIT");
    ImportRequest request{table.id,
                          {Field{"field_new", "fresh", "Fresh", FieldType::text()}},
                          {record(table.id, "record_a", {{"field_new", CellValue::text("x")}}),
                           record(table.id, "record_b")}};
    auto result = import_rows(s.store(), s.store().workspace_id(), request,
                              import_commit(s, request), std::nullopt, {}, true);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().label(), "record");
    s.reopen();
    EXPECT_EQ(one(s.db(), "SELECT COUNT(*) FROM local_records"), "1");
    EXPECT_EQ(one(s.db(), "SELECT COUNT(*) FROM local_fields WHERE id = 'field_new'"), "0");
    // Still the single record inserted by hand: the count and next position must not keep a trace
    // of record_a.
    EXPECT_EQ(one(s.db(), "SELECT record_count || ',' || next_position FROM local_table_stats"),
              "1,1");
    EXPECT_EQ(one(s.db(), "SELECT COUNT(*) FROM local_search_write_owner"), "0");
}

TEST(RecordFieldsJson, StoredTextAndNormalisation) {
    EXPECT_EQ(cell_map_to_fields_json({}).value(), "{}");
    // A null cell is left out of the stored text, so a record with only null cells reads the same
    // as one with no cells.
    EXPECT_EQ(cell_map_to_fields_json({{"a", CellValue::null()}}).value(), "{}");
    // Keys come out in ascending order although b is given first. A JSON cell is stored as a
    // string with its quotes escaped, not as a nested object, and a date as a bare number.
    EXPECT_EQ(cell_map_to_fields_json(
                  {{"b", CellValue::date(86'400'000)}, {"a", CellValue::json(R"({"x":1})")}})
                  .value(),
              R"({"a":"{\"x\":1}","b":86400000})");
    // JSON has no way to write infinity, so the conversion fails instead of storing something
    // else.
    EXPECT_FALSE(cell_map_to_fields_json({{"a", CellValue::number(INFINITY)}}));

    struct Case {
        const char* name;
        const char* input;
        const char* output;
    };
    // A tagged value such as {"Text":"x"} is unwrapped to "x", but only if the tag is known and
    // its payload has the matching type; otherwise it stays an ordinary object. If nothing is
    // unwrapped the input comes back character for character, with its spaces and nulls. Once one
    // value is unwrapped the whole object is rewritten, and plain nulls are dropped with the
    // tagged ones.
    for (const auto& c : {
             Case{"tagged text then plain", R"({"a":{"Text":"x"},"b":5})", R"({"a":"x","b":5})"},
             Case{"tagged null drops nulls", R"({"a":{"Null":null},"b":null})", "{}"},
             Case{"only plain null unchanged", R"({"b": null})", R"({"b": null})"},
             Case{"text with number payload", R"({"a":{"Text":1}})", R"({"a":{"Text":1}})"},
             Case{"unknown variant", R"({"a":{"Word":"x"}})", R"({"a":{"Word":"x"}})"},
             Case{"date and number", R"({"d":{"Date":86400000},"n":{"Number":2.5}})",
                  R"({"d":86400000,"n":2.5})"},
         }) {
        SCOPED_TRACE(c.name);
        auto out = normalize_record_fields_json(c.input);
        ASSERT_TRUE(out) << out.error();
        EXPECT_EQ(*out, c.output);
    }
    // Valid JSON is not enough: the top level must be an object.
    auto array = normalize_record_fields_json("[1]");
    ASSERT_FALSE(array);
    EXPECT_EQ(array.error().label(), "record fields");
}

}  // namespace
}  // namespace zevadev::storage

namespace zevadev::storage {
namespace {

// The search rows of an import are found by the rowids the import added: rows already in the
// table and in other tables keep exactly their entries, and the index's settings are as before.
TEST(ImportRows, SearchRowsCoverOnlyTheImportedRecords) {
    EncryptedStore s;
    auto leads = testing::make_table(s.store(), "Leads");
    auto other = testing::make_table(s.store(), "Other");
    // A failed ASSERT inside a lambda returns from the lambda only, so the test itself would carry
    // on with the next import.
    auto import_into = [&](const TableDefinition& table, const std::string& prefix) {
        ImportRequest request{table.id, {}, {}};
        for (int i = 0; i < 3; ++i) {
            request.records.push_back(record(
                table.id, prefix + std::to_string(i),
                {{table.fields[0].id, CellValue::text(prefix + " name " + std::to_string(i))}}));
        }
        auto commit = import_commit(s, request);
        auto outcome = import_rows(s.store(), s.store().workspace_id(), request, commit,
                                   std::nullopt, {}, true);
        ASSERT_TRUE(outcome) << outcome.error();
    };
    // The two tables take turns, so the rows of Leads lie between two groups of rows of Other.
    import_into(other, "record_other_");
    import_into(leads, "record_first_");
    import_into(leads, "record_second_");
    import_into(other, "record_late_");
    // Twelve rows in batches of 4 would leave 8, 4 and 0 if batches ran across imports. They go
    // down by 3 instead, because a batch ends where the rows of one import end.
    EXPECT_EQ(drain(s, 4), (std::vector<std::int64_t>{9, 6, 3, 0}));
    EXPECT_TRUE(testing::search_index_difference(s.db()).empty());
    // A setting with no stored row counts as 1048576, so the check holds whether the value was
    // never stored or was put back after the import.
    EXPECT_EQ(one(s.db(),
                  "SELECT coalesce((SELECT v FROM local_search_cells_fts_config WHERE k = "
                  "'hashsize'), 1048576)"),
              "1048576");
}

// Until the backlog is drained the imported rows have no search entries, and every write to
// them keeps it so: a delete withdraws nothing, a patch indexes nothing, while the entries of
// rows indexed before stay exact. A process that ends before the drain leaves the queue in the
// database; one batch ran before the process ended, and the reopen indexes the rest as the
// cells are then.
TEST(ImportRows, QueuedSearchRowsStayExactThroughWritesAndAReopen) {
    EncryptedStore s;
    auto table = testing::make_table(s.store(), "Leads");
    const std::string name = table.fields[0].id;
    auto import_people = [&](const std::string& prefix, int count) {
        ImportRequest request{table.id, {}, {}};
        for (int i = 0; i < count; ++i) {
            request.records.push_back(
                record(table.id, prefix + std::to_string(i),
                       {{name, CellValue::text(prefix + " person " + std::to_string(i))}}));
        }
        auto outcome = import_rows(s.store(), s.store().workspace_id(), request,
                                   import_commit(s, request), std::nullopt, {}, true);
        ASSERT_TRUE(outcome) << outcome.error();
    };
    import_people("record_early_", 3);
    // The three early rows are indexed in one batch, which gives the test both indexed and queued
    // rows to write to.
    EXPECT_EQ(drain(s), std::vector<std::int64_t>{0});
    import_people("record_queued_", 300);
    EXPECT_EQ(search_backlog_rows(s.db()).value(), 300);
    // The queued names contain "queued" and the early ones do not, so the term que would appear in
    // the vocabulary only if a queued row had been indexed.
    EXPECT_EQ(one(s.db(), "SELECT COUNT(*) FROM local_search_cells_vocab WHERE term = 'que'"), "0");

    // The id and text are pasted into the JSON unescaped, so they must not contain quotes or
    // backslashes. The result is checked with EXPECT, not ASSERT, so that the COMMIT still runs
    // after a failure and no transaction stays open.
    auto patch = [&](const std::string& id, const std::string& text) {
        testing::exec(s.db(), "BEGIN IMMEDIATE");
        auto ok = apply_record_patches(s.db(), table.id, {name}, 5,
                                       "[[\"" + id + "\",{\"" + name + "\":\"" + text + "\"}]]");
        EXPECT_TRUE(ok) << ok.error();
        testing::exec(s.db(), "COMMIT");
    };
    patch("record_queued_7", "renamed queued");
    patch("record_early_1", "renamed early");
    // Covers three places: a queued row that falls in the first batch, the last row of the queue,
    // and a row that already has entries to withdraw.
    testing::exec(s.db(),
                  "DELETE FROM local_records WHERE id IN ('record_queued_8', "
                  "'record_queued_299', 'record_early_2')");

    // 300 - 128 = 172, although two queued rows have been deleted: deleted rows keep their place
    // in the backlog count until a batch passes them.
    EXPECT_EQ(drain_search_backlog(s.store(), 128).value(), 172);
    // No difference is reported with 172 rows still waiting, so rows in the backlog are expected
    // to have no entries.
    EXPECT_TRUE(testing::search_index_difference(s.db()).empty());
    s.reopen();
    EXPECT_EQ(search_backlog_rows(s.db()).value(), 0);
    EXPECT_TRUE(testing::search_index_difference(s.db()).empty());
    // Looks at the table itself, since a count of 0 rows to index does not show that the queue
    // entries were removed.
    EXPECT_EQ(one(s.db(), "SELECT COUNT(*) FROM local_search_backlog"), "0");
    EXPECT_EQ(drain(s), std::vector<std::int64_t>{0});
}

}  // namespace
}  // namespace zevadev::storage
