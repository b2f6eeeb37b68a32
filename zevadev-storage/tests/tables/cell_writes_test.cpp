/*
 * Exercises cell writing against an encrypted test store: single edits, overrides on formula
 * cells, batch writes, clearing, and two paste helpers that need no store. The store tests build a
 * table through make_cell_table or make_table, call a writer, then judge it by SQL over
 * local_record_data, commits and sync_outbox, often after a reopen. Single edits and clears make
 * their own commit, while write_cells is handed one from prepare_desktop_commit. Refusals are told
 * apart by the error label. Tests that read the outbox need the synced flag and an outbox emptied
 * after setup.
 */
#include "zevadev/storage/tables/cell_overrides.hpp"
#include "zevadev/storage/tables/cell_update.hpp"
#include "zevadev/storage/tables/multi_cell_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "table_store_fixture.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/model/cell_override.hpp"
#include "zevadev/storage/tables/records.hpp"
#include "zevadev/storage/tables/table_commit.hpp"

namespace zevadev::storage {
namespace {

using model::CellInput;
using model::CellValue;
using model::FieldType;
using model::StorageErrorKind;
using testing::EncryptedStore;
using testing::one;
using testing::rows;

// A table with a text, a number, a JSON and a formula field and `records` empty
// records.
struct CellTable {
    TableDefinition table;
    std::vector<std::string> record_ids;
    std::string text_id, number_id, json_id, formula_id;
};

// With `synced` set, the workspace state row goes in before the table is made; tests that read
// sync_outbox pass true. The commits made by the setup stay in place, so a test has to compare
// commit counts before and after its own calls.
CellTable make_cell_table(EncryptedStore& s, std::size_t records, bool synced = false) {
    if (synced) {
        testing::exec(s.db(),
                      "INSERT INTO sync_workspace_state (workspace_id, data_mode) VALUES "
                      "('cw1', 'cloud_primary')");
    }
    model::FormulaDefinition formula;
    formula.expression = "1 + 1";
    std::vector<Field> extra{
        Field{"field_number", "amount", "Amount", FieldType::number()},
        Field{"field_json", "payload", "Payload", FieldType::json()},
        Field{"field_formula", "twice", "Twice", FieldType::formula(formula)},
    };
    CellTable out;
    out.table = testing::make_table(s.store(), "Cells", extra);
    // make_table puts its own text field ahead of the extra ones, so this id has to be read back,
    // while the other three are fixed by the list above.
    out.text_id = out.table.fields[0].id;
    out.number_id = "field_number";
    out.json_id = "field_json";
    out.formula_id = "field_formula";
    // insert_record works on the bare database handle, so the transaction is opened here. Sharing
    // one transaction also spares the 1200-record test a separate disk commit per record.
    testing::exec(s.db(), "BEGIN IMMEDIATE");
    // Counting from 10 gives the first 90 records two-digit suffixes, record_10 to record_99, so
    // text order equals insertion order. Past that, record_100 sorts before record_11, so a larger
    // table must not rely on the two orders matching.
    for (std::size_t i = 0; i < records; ++i) {
        // Ascending ids so that batch order is easy to state.
        std::string id = "record_" + std::to_string(10 + i);
        EXPECT_TRUE(insert_record(s.db(), id, out.table.id, static_cast<std::int64_t>(i), 1, true));
        out.record_ids.push_back(id);
    }
    testing::exec(s.db(), "COMMIT");
    // Drops whatever the setup queued, so the first outbox row a test finds comes from its own
    // first write.
    testing::exec(s.db(), "DELETE FROM sync_outbox");
    return out;
}

// json() returns minified JSON text, so callers compare exact strings. A record without cells
// reads as {}.
std::string cells_of(EncryptedStore& s, const std::string& record_id) {
    return one(s.db(),
               "SELECT json(fields) FROM local_record_data WHERE record_id = '" + record_id + "'");
}

// Includes the commits of the setup, so compare it with an earlier reading and not with a fixed
// number.
std::string commit_count(EncryptedStore& s) { return one(s.db(), "SELECT COUNT(*) FROM commits"); }

// Surrounding spaces are handled by field type: " 42 " becomes the number 42, while "  Ada " keeps
// its spaces in a text field.
TEST(UpdateCell, ConvertsTheInputStoresItAndSurvivesReopening) {
    EncryptedStore s;
    auto t = make_cell_table(s, 1);
    const auto& record = t.record_ids[0];

    auto number = update_cell(s.store(), record, t.number_id, CellInput::raw_text(" 42 "));
    ASSERT_TRUE(number) << number.error();
    EXPECT_EQ(number->table_id, t.table.id);
    EXPECT_EQ(number->value, CellValue::number(42));
    ASSERT_TRUE(update_cell(s.store(), record, t.text_id, CellInput::raw_text("  Ada ")));
    s.reopen();
    // This is an exact string match, so key order and number format count: the number, written
    // first, comes first, and 42 reads back as 42.0.
    EXPECT_EQ(cells_of(s, record), R"({"field_number":42.0,")" + t.text_id + R"(":"  Ada "})");
    // Descending rowid picks the newest commit, here the text edit. Extracting '$' unwraps the
    // JSON string, so the kind compares without its quotes.
    EXPECT_EQ(one(s.db(),
                  "SELECT message || '|' || json_extract(kind_json, '$') "
                  "FROM commits ORDER BY rowid DESC LIMIT 1"),
              "Update cell|manual_edit_batch");

    // A blank text clears the cell: the key goes.
    ASSERT_TRUE(update_cell(s.store(), record, t.text_id, CellInput::raw_text("   ")));
    EXPECT_EQ(cells_of(s, record), R"({"field_number":42.0})");
}

TEST(UpdateCell, RefusesBadInputBeforeWriting) {
    EncryptedStore s;
    auto t = make_cell_table(s, 1);
    const auto& record = t.record_ids[0];
    struct Case {
        const char* name;
        std::string record;
        std::string field;
        CellInput input;
        const char* label;
    };
    // A malformed record id and a well-formed but unknown one share the label "record". The
    // formula row carries a typed number and is refused, whereas the next test shows that raw text
    // on the same field is accepted as an override.
    const Case cases[] = {
        {"long record id", std::string(129, 'a'), t.text_id, CellInput::raw_text("x"), "record"},
        {"hyphen in record id", "record-1", t.text_id, CellInput::raw_text("x"), "record"},
        {"unknown record", "record_missing", t.text_id, CellInput::raw_text("x"), "record"},
        {"unknown field", record, "field_missing", CellInput::raw_text("x"), "field"},
        {"formula cell", record, t.formula_id, CellInput::number_value(1), "computed field"},
        {"number text", record, t.number_id, CellInput::raw_text("abc"), "cell"},
        {"text too long", record, t.text_id, CellInput::raw_text(std::string(100'001, 'x')),
         "cell value"},
    };
    const std::string before = commit_count(s);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = update_cell(s.store(), c.record, c.field, c.input);
        ASSERT_FALSE(result);
        // The kind is the same for the whole table of cases, so the label is what shows which
        // check refused.
        EXPECT_EQ(result.error().kind(), StorageErrorKind::InvalidValue);
        EXPECT_EQ(result.error().label(), c.label);
    }
    // The refusals must leave neither a commit nor a cell behind.
    EXPECT_EQ(commit_count(s), before);
    EXPECT_EQ(cells_of(s, record), "{}");
    // Exactly 100,000 characters pass and 100,001 were refused above, which pins the limit from
    // both sides.
    ASSERT_TRUE(
        update_cell(s.store(), record, t.text_id, CellInput::raw_text(std::string(100'000, 'x'))));
}

// An edit to a formula cell is stored as a wrapper around the typed value. The input "  42  "
// loses its spaces but stays the text "42"; in a number field similar input would become a number.
TEST(UpdateCell, FormulaCellKeepsATrimmedOverrideAndClearsIt) {
    EncryptedStore s;
    auto t = make_cell_table(s, 1);
    const auto& record = t.record_ids[0];
    auto edited = update_cell(s.store(), record, t.formula_id, CellInput::raw_text("  42  "));
    ASSERT_TRUE(edited) << edited.error();
    s.reopen();
    // For an object, json_extract returns its JSON text, which read_cell_override can take once it
    // is put back into a JSON value.
    const std::string stored =
        one(s.db(),
            "SELECT json_extract(fields, '$.field_formula') FROM local_record_data WHERE "
            "record_id = '" +
                record + "'");
    auto wrapper = model::read_cell_override(CellValue::json(stored));
    ASSERT_TRUE(wrapper) << stored;
    EXPECT_EQ(wrapper->value, CellValue::text("42"));
    EXPECT_EQ(one(s.db(), "SELECT message FROM commits ORDER BY rowid DESC LIMIT 1"),
              "Edit computed cell");

    // Null removes the key itself, so no empty wrapper stays behind.
    ASSERT_TRUE(update_cell(s.store(), record, t.formula_id, CellInput::null()));
    EXPECT_EQ(cells_of(s, record), "{}");
    // The label "computed field" works in both directions: here it refuses an override on a plain
    // field, elsewhere a plain write to a formula field.
    auto text_field = edit_computed_cell(s.store(), record, t.text_id, "x");
    ASSERT_FALSE(text_field);
    EXPECT_EQ(text_field.error().label(), "computed field");
}

// Writing "Ada" twice leaves the row's change time as it was, yet the second call still makes a
// commit and queues an operation. Skipping unchanged values entirely would break this.
TEST(UpdateCell, SameValueStillCommitsAndQueuesOneChainedOperation) {
    EncryptedStore s;
    auto t = make_cell_table(s, 1, true);
    const auto& record = t.record_ids[0];
    ASSERT_TRUE(update_cell(s.store(), record, t.text_id, CellInput::text_value("Ada")));
    const std::string changed_at =
        one(s.db(),
            "SELECT updated_at_utc_ms FROM local_record_data WHERE record_id = '" + record + "'");
    auto again = update_cell(s.store(), record, t.text_id, CellInput::text_value("Ada"));
    ASSERT_TRUE(again);
    EXPECT_EQ(one(s.db(),
                  "SELECT updated_at_utc_ms FROM local_record_data WHERE "
                  "record_id = '" +
                      record + "'"),
              changed_at);
    auto outbox = rows(s.db(),
                       "SELECT id, local_commit_id, json_extract(payload_json, "
                       "'$.parent_commit_id') FROM sync_outbox ORDER BY rowid");
    ASSERT_EQ(outbox.size(), 2u);
    // An operation id is the commit id plus "_op" and an index from zero. Despite its name,
    // parent_commit_id holds the id of the preceding operation, not of a commit. The first
    // operation has no predecessor, and SQL NULL is read here as the string "NULL".
    EXPECT_EQ(outbox[1][0], again->commit_id + "_op0");
    EXPECT_EQ(outbox[1][2], outbox[0][0]);
    EXPECT_EQ(outbox[0][2], "NULL");
}

// Locally a cleared cell is just a missing key. The queued operation has to name the field
// together with a Null, since a payload that left the field out would not say that it was cleared.
TEST(UpdateCell, ClearedCellTravelsAsNull) {
    EncryptedStore s;
    auto t = make_cell_table(s, 1, true);
    ASSERT_TRUE(update_cell(s.store(), t.record_ids[0], t.text_id, CellInput::raw_text("x")));
    ASSERT_TRUE(update_cell(s.store(), t.record_ids[0], t.text_id, CellInput::null()));
    const std::string payload =
        one(s.db(), "SELECT payload_json FROM sync_outbox ORDER BY rowid DESC LIMIT 1");
    EXPECT_NE(payload.find(t.text_id), std::string::npos) << payload;
    EXPECT_NE(payload.find("Null"), std::string::npos) << payload;
    EXPECT_EQ(cells_of(s, t.record_ids[0]), "{}");
}

TEST(WriteCells, BatchLimitsAndItemChecks) {
    EncryptedStore s;
    auto t = make_cell_table(s, 2);
    // write_cells is handed a finished commit, so each case prepares a new one and its result
    // cannot depend on a commit that an earlier case already used.
    auto commit_for = [&]() {
        CommitScope scope;
        scope.table_ids = {t.table.id};
        return prepare_desktop_commit(s.store(), false, "Paste", CommitKind::manual_edit_batch,
                                      scope, {}, false)
            .value();
    };
    const auto& a = t.record_ids[0];
    struct Case {
        const char* name;
        std::vector<CellWriteItem> items;
        bool formulas;
        const char* label;
    };
    // These items all name the same cell, yet the expected label is "cells" and not the "cell" of
    // a duplicate. The size check therefore has to come before the duplicate check.
    std::vector<CellWriteItem> too_many(kMaxCellBatchItems + 1,
                                        CellWriteItem{a, t.text_id, CellValue::null()});
    // Two items for one cell are refused even when their values differ. With formulas allowed, a
    // formula cell still needs an override wrapper, so the plain text "2" fails under the same
    // label as when formulas are off. Infinity is refused as a number because JSON has no form for
    // it.
    const Case cases[] = {
        {"none", {}, false, "cells"},
        {"too many", too_many, false, "cells"},
        {"same cell twice",
         {{a, t.text_id, CellValue::text("x")}, {a, t.text_id, CellValue::text("y")}},
         false,
         "cell"},
        {"formula not allowed", {{a, t.formula_id, CellValue::null()}}, false, "computed field"},
        {"formula without wrapper",
         {{a, t.formula_id, CellValue::text("2")}},
         true,
         "computed field"},
        {"number in text field", {{a, t.json_id, CellValue::number(1)}}, false, "cell type"},
        {"infinite number", {{a, t.number_id, CellValue::number(INFINITY)}}, false, "number"},
        {"unknown field", {{a, "field_x", CellValue::null()}}, false, "field"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = write_cells(s.store(), s.store().workspace_id(), t.table.id, c.items,
                                  commit_for(), std::nullopt, c.formulas);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().label(), c.label);
    }
    EXPECT_EQ(cells_of(s, a), "{}");

    // The item is valid and the commit is changed after its preparation, so the kind is the one
    // thing left to refuse.
    CommitRow wrong_kind = commit_for();
    wrong_kind.kind = CommitKind::field_added;
    auto kind =
        write_cells(s.store(), s.store().workspace_id(), t.table.id,
                    {{a, t.text_id, CellValue::text("x")}}, wrong_kind, std::nullopt, false);
    ASSERT_FALSE(kind);
    EXPECT_EQ(kind.error().label(), "commit kind");
}

TEST(WriteCells, RecordOfAnotherTableRollsEverythingBack) {
    EncryptedStore s;
    auto t = make_cell_table(s, 1);
    auto other = testing::make_table(s.store(), "Other");
    testing::exec(s.db(), "BEGIN IMMEDIATE");
    ASSERT_TRUE(insert_record(s.db(), "record_other", other.id, 0, 1, true));
    testing::exec(s.db(), "COMMIT");
    CommitScope scope;
    scope.table_ids = {t.table.id};
    auto commit = prepare_desktop_commit(s.store(), false, "Paste", CommitKind::manual_edit_batch,
                                         scope, {}, false)
                      .value();
    // Read after the commit was prepared, so the comparison at the end covers write_cells alone.
    const std::string before = commit_count(s);
    // The valid item comes first. A writer that stored cells one by one without undoing them would
    // leave "kept out" behind when it reached the record of the other table.
    auto result = write_cells(s.store(), s.store().workspace_id(), t.table.id,
                              {{t.record_ids[0], t.text_id, CellValue::text("kept out")},
                               {"record_other", t.text_id, CellValue::text("x")}},
                              commit, std::nullopt, false);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().label(), "record table");
    s.reopen();
    EXPECT_EQ(cells_of(s, t.record_ids[0]), "{}");
    EXPECT_EQ(commit_count(s), before);
}

// A paste over many records that changes some cells, repeats some, clears some and leaves
// records out must leave the search index exactly as a rebuild from the stored cells would.
TEST(WriteCells, LargePasteKeepsTheSearchIndexEqualToARebuild) {
    EncryptedStore s;
    constexpr std::size_t kRecords = 1200;
    auto t = make_cell_table(s, kRecords);
    CommitScope scope;
    scope.table_ids = {t.table.id};
    // ASSERT macros return from the enclosing function, so this lambda must return void. A failure
    // inside it ends the lambda, not the whole test.
    auto paste = [&](const std::vector<CellWriteItem>& items) {
        auto commit = prepare_desktop_commit(s.store(), false, "Paste",
                                             CommitKind::manual_edit_batch, scope, {}, false);
        ASSERT_TRUE(commit) << commit.error();
        auto written = write_cells(s.store(), s.store().workspace_id(), t.table.id, items, *commit,
                                   std::nullopt, false);
        ASSERT_TRUE(written) << written.error();
        // The returned number counts the items handed in, including those that repeat a stored
        // value or clear a cell.
        EXPECT_EQ(*written, items.size());
    };
    auto first_text = [](std::size_t i) { return "first text " + std::to_string(i); };
    std::vector<CellWriteItem> fill;
    for (std::size_t i = 0; i < kRecords; ++i) {
        fill.push_back({t.record_ids[i], t.text_id, CellValue::text(first_text(i))});
        fill.push_back(
            {t.record_ids[i], t.json_id, CellValue::json("{\"n\":" + std::to_string(i) + "}")});
    }
    // Two cells for each of 1200 records make 2400 items in one call, so kMaxCellBatchItems must
    // not drop below that.
    paste(fill);
    // The index is compared once before the second paste, so a difference found later can be put
    // down to that paste.
    ASSERT_TRUE(testing::search_index_difference(s.db()).empty());

    // Record i gets: 0 a new text, 1 its text again, 2 both cells cleared, 3 nothing.
    std::vector<CellWriteItem> second;
    for (std::size_t i = 0; i < kRecords; ++i) {
        const auto& id = t.record_ids[i];
        switch (i % 4) {
            case 0:
                second.push_back({id, t.text_id, CellValue::text("second " + std::to_string(i))});
                break;
            case 1:
                second.push_back({id, t.text_id, CellValue::text(first_text(i))});
                break;
            case 2:
                second.push_back({id, t.text_id, CellValue::null()});
                second.push_back({id, t.json_id, CellValue::null()});
                break;
            default:
                break;
        }
    }
    // The four remainders split the records evenly: 300 new texts, 300 repeats and 600 clears make
    // 1200 items over 900 records, and 300 records are not mentioned.
    paste(second);
    s.reopen();
    EXPECT_EQ(testing::search_index_difference(s.db()), std::vector<std::vector<std::string>>{});
    for (std::size_t i : {0u, 1u, 2u, 3u, 980u, 981u, 982u, 983u}) {
        SCOPED_TRACE(i);
        const std::string json = "{\"n\":" + std::to_string(i) + "}";
        // Record 980 gives "second 980|{"n":980}" because 980 % 4 is 0, record 982 gives
        // "NULL|NULL", and 981 and 983 keep their first text, one by rewriting it and one by being
        // left out.
        const std::string expected = i % 4 == 0   ? "second " + std::to_string(i) + "|" + json
                                     : i % 4 == 2 ? "NULL|NULL"
                                                  : first_text(i) + "|" + json;
        // Joining with || yields NULL as soon as one side is NULL, so coalesce turns a missing
        // cell into the word NULL first. The quotes in the path make the text field's id one
        // literal key.
        EXPECT_EQ(one(s.db(), "SELECT coalesce(json_extract(fields, '$.\"" + t.text_id +
                                  "\"'), 'NULL') || '|' || coalesce(json_extract(fields, "
                                  "'$.field_json'), 'NULL') FROM local_record_data WHERE "
                                  "record_id = '" +
                                  t.record_ids[i] + "'"),
                  expected);
    }
}

// Clearing spans several records but must remain a single commit, with one queued operation per
// record.
TEST(ClearCells, OneCommitWithCountsAndOperationsInRecordOrder) {
    EncryptedStore s;
    auto t = make_cell_table(s, 3, true);
    std::vector<CellWriteItem> fill;
    for (const auto& id : t.record_ids) {
        fill.push_back({id, t.text_id, CellValue::text("t" + id)});
        fill.push_back({id, t.number_id, CellValue::number(7)});
    }
    CommitScope scope;
    scope.table_ids = {t.table.id};
    ASSERT_TRUE(write_cells(s.store(), s.store().workspace_id(), t.table.id, fill,
                            prepare_desktop_commit(s.store(), false, "Paste",
                                                   CommitKind::manual_edit_batch, scope, {}, false)
                                .value(),
                            std::nullopt, false));
    // Removes the operations of the fill, so the rows counted below belong to the clear.
    testing::exec(s.db(), "DELETE FROM sync_outbox");

    std::vector<std::pair<std::string, std::string>> cells;
    // The records are passed backwards, so operations that come out in ascending order must have
    // been sorted and not taken over from the call.
    for (auto it = t.record_ids.rbegin(); it != t.record_ids.rend(); ++it) {
        cells.emplace_back(*it, t.number_id);
        cells.emplace_back(*it, t.text_id);
    }
    auto cleared = clear_cells(s.store(), t.table.id, cells);
    ASSERT_TRUE(cleared) << cleared.error();
    EXPECT_EQ(cleared->cleared, 6u);
    s.reopen();
    for (const auto& id : t.record_ids) EXPECT_EQ(cells_of(s, id), "{}");
    // Two cells in each of three records give three updated rows and six updated cells in the
    // commit's summary.
    EXPECT_EQ(one(s.db(),
                  "SELECT message || '|' || json_extract(summary_json, "
                  "'$.rows_updated') || "
                  "'|' || json_extract(summary_json, '$.cells_updated') "
                  "FROM commits WHERE "
                  "id = '" +
                      cleared->commit_id + "'"),
              "Clear cells|3|6");
    auto outbox = rows(s.db(),
                       "SELECT id, json_extract(payload_json, '$.parent_commit_id'), "
                       "payload_json FROM sync_outbox ORDER BY rowid");
    // The two cells of a record share one operation, so six cells queue three rows. Index 0 must
    // mention record_10, index 1 record_11 and index 2 record_12.
    ASSERT_EQ(outbox.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(outbox[i][0], cleared->commit_id + "_op" + std::to_string(i));
        EXPECT_NE(outbox[i][2].find(t.record_ids[i]), std::string::npos);
        // The first operation's parent is not compared. From the second on, the link must be the
        // id of the row before it.
        if (i > 0) {
            EXPECT_EQ(outbox[i][1], outbox[i - 1][0]);
        }
    }

    // A formula cell is refused here even though it holds no override at this point; an override
    // is removed by giving update_cell a null input.
    auto computed = clear_cells(s.store(), t.table.id, {{t.record_ids[0], t.formula_id}});
    ASSERT_FALSE(computed);
    EXPECT_EQ(computed.error().label(), "computed field");
    // An empty list is an error and not a clear of zero cells, as with write_cells.
    auto none = clear_cells(s.store(), t.table.id, {});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().label(), "cells");
}

// An override goes stale when a field its formula refers to changes. Here "mine" is entered while
// the amount is 1, and setting the amount to 5 makes it stale.
TEST(ClearStaleOverrides, ClearsOnlyOverridesWhoseSourceChanged) {
    EncryptedStore s;
    model::FormulaDefinition formula;
    formula.expression = "{field_amount} + 1";
    // The definition lists its source ids beside the expression text, so a change of the source
    // field has to be made in both places.
    formula.referenced_field_ids = {"field_amount"};
    auto table =
        testing::make_table(s.store(), "Sums",
                            {Field{"field_amount", "amount", "Amount", FieldType::number()},
                             Field{"field_plus", "plus", "Plus", FieldType::formula(formula)}});
    testing::exec(s.db(), "BEGIN IMMEDIATE");
    ASSERT_TRUE(insert_record(s.db(), "record_a", table.id, 0, 1, true));
    ASSERT_TRUE(insert_record(s.db(), "record_b", table.id, 1, 1, true));
    testing::exec(s.db(), "COMMIT");
    for (const char* id : {"record_a", "record_b"}) {
        // The amount has to be written before the override. In the opposite order the source would
        // change after the edit, and the first check below would no longer find the override
        // current.
        ASSERT_TRUE(update_cell(s.store(), id, "field_amount", CellInput::number_value(1)));
        ASSERT_TRUE(edit_computed_cell(s.store(), id, "field_plus", "mine"));
    }

    // Still current: nothing is written.
    const std::string commits = one(s.db(), "SELECT COUNT(*) FROM commits");
    // An unknown record id is no error here. When nothing is stale the call succeeds with an empty
    // optional in place of a commit id, which is why .value() is compared with nullopt.
    EXPECT_EQ(clear_stale_overrides(s.store(), table.id, {"record_a", "record_missing"}).value(),
              std::nullopt);
    EXPECT_EQ(one(s.db(), "SELECT COUNT(*) FROM commits"), commits);

    for (const char* id : {"record_a", "record_b"}) {
        ASSERT_TRUE(update_cell(s.store(), id, "field_amount", CellInput::number_value(5)));
    }
    auto cleared = clear_stale_overrides(s.store(), table.id, {"record_a", "record_b"});
    ASSERT_TRUE(cleared) << cleared.error();
    ASSERT_TRUE(cleared->has_value());
    // The first dereference opens the result and the second the optional commit id. Both records
    // are cleared in one commit: two rows with one override each.
    EXPECT_EQ(one(s.db(),
                  "SELECT message || '|' || json_extract(summary_json, '$.rows_updated') || '|' || "
                  "json_extract(summary_json, '$.cells_updated') "
                  "FROM commits WHERE id = '" +
                      **cleared + "'"),
              "Source updated, your edit replaced|2|2");
    // The source value stays and the override key is gone, so a second run finds nothing to clear
    // and makes no commit.
    EXPECT_EQ(cells_of(s, "record_a"), R"({"field_amount":5.0})");
    EXPECT_EQ(clear_stale_overrides(s.store(), table.id, {"record_a"}).value(), std::nullopt);
}

TEST(PasteHelpers, JsonTextFieldsNeedNinetyPerCent) {
    std::vector<Field> fields{Field{"field_a", "a", "A", FieldType::text()},
                              Field{"field_n", "n", "N", FieldType::number()}};
    struct Case {
        const char* name;
        int json;
        int plain;
        bool reported;
    };
    // Nine JSON cells of ten are exactly 90 per cent and must be reported, so the threshold is
    // inclusive; eight of ten are 80 per cent and must not be.
    for (const auto& c : {Case{"nine of ten", 9, 1, true}, Case{"eight of ten", 8, 2, false},
                          Case{"all", 3, 0, true}}) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::string, std::string>> cells;
        for (int i = 0; i < c.json; ++i) cells.emplace_back("field_a", R"( {"a": 1} )");
        for (int i = 0; i < c.plain; ++i) cells.emplace_back("field_a", "{not json");
        // The blank cell must stay out of the count: nine of eleven would be about 82 per cent,
        // and the first case would fail.
        cells.emplace_back("field_a", "   ");
        // Valid JSON in a number field must not get that field reported, since the helper looks at
        // text fields.
        cells.emplace_back("field_n", "[1]");
        auto found = json_text_fields(fields, cells);
        EXPECT_EQ(found,
                  c.reported ? std::vector<std::string>{"field_a"} : std::vector<std::string>{});
    }
    // A std::set iterates in sorted order, so the first two ids are "a" and "b" even though "c"
    // was listed first.
    std::set<std::string> ids{"c", "a", "b"};
    EXPECT_EQ(first_ids(ids, 2), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace zevadev::storage
