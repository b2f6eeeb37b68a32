/*
 * Runs find and replace against a real store and checks the cells, the refused counts, the commit,
 * the audit event and the sync outbox. Each test adds rows through add, builds a spec with
 * literal, ties it to one column with on, and passes the request to the replacing call, in two of
 * the tests after a preview of the same request. Outcomes are read back by SQL as well as from the
 * returned result, so a change that was reported but not stored makes a test fail.
 */
#include "zevadev/storage/tables/find_replace.hpp"

#include <gtest/gtest.h>

#include "table_store_fixture.hpp"
#include "zevadev/storage/tables/row_commands.hpp"

namespace zevadev::storage {
namespace {

using model::CellValue;
using model::FieldType;
using model::StorageError;
using testing::one;
using testing::rows;
using Rows = std::vector<std::vector<std::string>>;

// The mode flags keep the spec's defaults. A caller that wants a regex, whole-cell, case-blind or
// only-empty search sets that flag on the returned copy.
model::FindReplaceSpec literal(std::string find, std::string replacement) {
    model::FindReplaceSpec spec;
    spec.find = std::move(find);
    spec.replacement = std::move(replacement);
    return spec;
}

// A text column "Name", an e-mail column, a status choice column and a number column.
class FindReplace : public ::testing::Test {
public:
    void SetUp() override {
        model::SelectConfig choices{{{model::ChoiceColor::Blue, "opt_open", "Open"},
                                     {model::ChoiceColor::Green, "opt_done", "Done"}}};
        table = testing::make_table(
            s.store(), "T",
            {Field{"field_email", "email", "Email", FieldType::email()},
             Field{"field_status", "status", "Status", FieldType::single_select(choices)},
             Field{"field_n", "n", "N", FieldType::number()}});
        // Three fields were passed in, yet the name column is fields[0]: the helper puts its own
        // text column ahead of them, so its id has to be taken from the returned definition.
        name = table.fields[0].id;
    }
    // A failed insert marks the test as failed but does not stop it; the caller then carries on
    // with an empty id.
    std::string add(std::vector<std::pair<std::string, CellValue>> cells) {
        auto id = add_row(s.store(), table.id, cells);
        EXPECT_TRUE(id) << id.error();
        return id.value_or("");
    }
    // json_extract gives SQL NULL for a missing key as well as for a JSON null, and coalesce turns
    // both into '-'. A stored empty string would come back as "", so '-' means that the cell holds
    // no value. Rows come in table order, with the record id breaking ties.
    Rows cells(const std::string& field) {
        return rows(s.db(), "SELECT coalesce(json_extract(d.fields, '$.\"" + field +
                                "\"'), '-') FROM local_records AS r JOIN local_record_data AS d ON "
                                "d.record_id = r.id WHERE r.table_id = '" +
                                table.id + "' ORDER BY r.position, r.id");
    }
    FindReplaceRequest on(const std::string& field, model::FindReplaceSpec spec) {
        return {field, std::move(spec)};
    }
    testing::EncryptedStore s;
    TableDefinition table;
    std::string name;
};

TEST_F(FindReplace, ReplacesInRowOrderWithOneCommitAndAudit) {
    std::vector<std::string> ids;
    for (const char* text : {"a.b", "axb", "a.b a.b", "none"})
        ids.push_back(add({{name, CellValue::text(text)}}));
    // With the regex flag off, the dot and the "$1" are plain characters: "axb" does not match,
    // and "$1" is written out as it stands.
    auto preview = preview_find_replace(s.store(), table.id, on(name, literal("a.b", "$1")));
    ASSERT_TRUE(preview) << preview.error();
    // The count is of cells, not of matches: "a.b a.b" holds two matches, yet the total is 2 and
    // not 3.
    EXPECT_EQ(preview->changed, 2u);
    EXPECT_EQ(preview->samples, (std::vector<FindReplaceSample>{{ids[0], "a.b", "$1"},
                                                                {ids[2], "a.b a.b", "$1 $1"}}));
    // A preview must not write, so there is no such commit until the real call below.
    EXPECT_EQ(one(s.db(), "SELECT count(*) FROM commits WHERE message = 'Find and replace'"), "0");

    auto done = find_replace_cells(s.store(), table.id, on(name, literal("a.b", "$1")), false);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(done->changed, 2u);
    s.reopen();
    EXPECT_EQ(cells(name), (Rows{{"$1"}, {"axb"}, {"$1 $1"}, {"none"}}));
    // kind_json holds a JSON string; extracting '$' strips its quotes so that it compares with a
    // plain word.
    EXPECT_EQ(
        rows(s.db(), "SELECT message, json_extract(kind_json, '$') FROM commits WHERE id = '" +
                         done->commit_id + "'"),
        (Rows{{"Find and replace", "manual_edit_batch"}}));
    // The metadata is compared as one string, so the key order counts too. It carries ids, counts
    // and flags, but neither the searched text nor the replacement.
    EXPECT_EQ(one(s.db(), "SELECT redacted_metadata_json FROM audit_events WHERE commit_id = '" +
                              done->commit_id + "'"),
              "{\"source\":\"ui\",\"op\":\"find_replace\",\"table_id\":\"" + table.id +
                  "\",\"field_id\":\"" + name +
                  "\",\"changed\":2,\"refused\":0,\"regex\":false,\"only_empty\":false}");
}

TEST_F(FindReplace, ModesAndFieldKinds) {
    struct Case {
        const char* name;
        std::string field;
        std::vector<CellValue> before;
        model::FindReplaceSpec spec;
        Rows after;
        std::uint64_t refused;
    };
    // On "hello world" the first group is "hello" and the second "world", so "$2 $1 $$" gives
    // "world hello $".
    auto regex = literal("(\\w+) (\\w+)", "$2 $1 $$");
    regex.regex = true;
    // An empty find is accepted here because only_empty is set; without that flag the same find is
    // refused, as the Refusals test shows.
    auto fill = literal("", "filled");
    fill.only_empty = true;
    // An empty replacement clears the cell: "ab" ends as '-', no value at all, while "abc" is left
    // alone because only part of it matches.
    auto whole = literal("ab", "");
    whole.whole_cell = true;
    auto anycase = literal("AB", "x");
    anycase.case_insensitive = true;
    const Case cases[] = {
        {"groups swap, two dollars give one",
         name,
         {CellValue::text("hello world")},
         regex,
         {{"world hello $"}},
         0},
        {"only empty fills blanks and spaces",
         name,
         {CellValue::null(), CellValue::text("  "), CellValue::text("x")},
         fill,
         {{"filled"}, {"filled"}, {"x"}},
         0},
        {"whole cell emptied",
         name,
         {CellValue::text("ab"), CellValue::text("abc")},
         whole,
         {{"-"}, {"abc"}},
         0},
        {"case ignored", name, {CellValue::text("aB")}, anycase, {{"x"}}, 0},
        {"a choice by its name, unknown names refused",
         "field_status",
         {CellValue::text("opt_open"), CellValue::text("opt_done")},
         literal("Open", "Done"),
         {{"opt_done"}, {"opt_done"}},
         0},
        {"a name of no choice refused",
         "field_status",
         {CellValue::text("opt_done")},
         literal("Done", "Closed"),
         {{"opt_done"}},
         1},
        {"bad e-mails refused",
         "field_email",
         {CellValue::text("a@b.co"), CellValue::text("c@d.co")},
         literal("@", "#"),
         {{"a@b.co"}, {"c@d.co"}},
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one table, so the rows of the previous case have to go first; otherwise
        // cells would return them along with the new ones.
        testing::exec(s.db(), "DELETE FROM local_records WHERE table_id = '" + table.id + "'");
        for (const auto& value : c.before) add({{c.field, value}});
        auto preview = preview_find_replace(s.store(), table.id, on(c.field, c.spec));
        ASSERT_TRUE(preview) << preview.error();
        EXPECT_EQ(preview->refused, c.refused);
        auto done = find_replace_cells(s.store(), table.id, on(c.field, c.spec), false);
        // The last two cases come here. With every match refused, the preview still succeeds and
        // reports changed as 0, whereas the replacing call returns an error instead of making an
        // empty commit.
        if (preview->changed == 0) {
            ASSERT_FALSE(done);
            EXPECT_EQ(done.error(), StorageError::invalid_value("nothing to replace"));
        } else {
            ASSERT_TRUE(done) << done.error();
        }
        EXPECT_EQ(cells(c.field), c.after);
    }
}

TEST_F(FindReplace, Refusals) {
    add({{name, CellValue::text("same")}});
    struct Case {
        const char* name;
        std::string table_id;
        FindReplaceRequest request;
        StorageError expected;
    };
    // "(" is an unclosed group and does not compile as a regex.
    auto bad_pattern = literal("(", "x");
    bad_pattern.regex = true;
    // The last two requests do match the row but would leave it as it was, "same  " because its
    // trailing spaces are dropped on conversion. A match that yields the stored text does not
    // count as a change.
    const Case cases[] = {
        {"table id with a hyphen", "t-1", on(name, literal("a", "b")),
         StorageError::invalid_value("table")},
        {"table id of 129 characters", std::string(129, 't'), on(name, literal("a", "b")),
         StorageError::invalid_value("table")},
        {"field of no table", table.id, on("field_none", literal("a", "b")),
         StorageError::invalid_value("field")},
        {"number field", table.id, on("field_n", literal("1", "2")),
         StorageError::invalid_value("field type")},
        {"empty find", table.id, on(name, literal("", "b")), StorageError::invalid_value("find")},
        {"bad pattern", table.id, on(name, bad_pattern),
         StorageError::invalid_value("find pattern")},
        {"same text", table.id, on(name, literal("same", "same")),
         StorageError::invalid_value("nothing to replace")},
        {"trailing spaces convert to the stored text", table.id,
         on(name, literal("same", "same  ")), StorageError::invalid_value("nothing to replace")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto done = find_replace_cells(s.store(), c.table_id, c.request, false);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error(), c.expected) << done.error();
    }
    // One check after the loop covers all the cases: no refused request may leave a commit behind.
    EXPECT_EQ(one(s.db(), "SELECT count(*) FROM commits WHERE message = 'Find and replace'"), "0");
}

TEST_F(FindReplace, ManyChangesSampleTheCommitAndTheAudit) {
    for (int i = 0; i < 40; ++i) add({{name, CellValue::text("old")}});
    // Sync has to be on before the replacement, because the outbox entries counted below belong to
    // that commit.
    testing::enable_sync(s.db(), "cloud_primary");
    testing::exec(s.db(), "UPDATE sync_workspace_state SET workspace_id = '" +
                              s.store().workspace_id() + "'");
    auto done = find_replace_cells(s.store(), table.id, on(name, literal("old", "new")), false);
    ASSERT_TRUE(done) << done.error();
    // For 40 changed rows the audit event lists 41 object ids while the outbox gets 40 entries, so
    // the two expected counts are not interchangeable.
    EXPECT_EQ(one(s.db(),
                  "SELECT json_array_length(object_ids_json) FROM audit_events WHERE "
                  "commit_id = '" +
                      done->commit_id + "'"),
              "41");
    EXPECT_EQ(one(s.db(), "SELECT count(*) FROM sync_outbox WHERE local_commit_id = '" +
                              done->commit_id + "'"),
              "40");
}

}  // namespace
}  // namespace zevadev::storage
