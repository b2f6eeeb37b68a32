/*
 * Exercises update_select_cell, which sets a select cell from choice ids plus an optional choice
 * name, against a real encrypted store. The fixture builds one table and one row for each test; a
 * test then calls the update and checks the outcome through SQL, the loaded field definitions or a
 * record scan. Accepted updates are followed into the cell, the field's choice list, the commit
 * log and the sync outbox. Refused ones must leave the commit log and the choice list as they
 * were.
 */
#include "zevadev/storage/tables/select_cell_update.hpp"

#include <gtest/gtest.h>

#include "table_store_fixture.hpp"
#include "zevadev/model/select_choices.hpp"
#include "zevadev/storage/tables/record_scan.hpp"
#include "zevadev/storage/tables/row_commands.hpp"

namespace zevadev::storage {
namespace {

using model::CellValue;
using model::ChoiceColor;
using model::FieldType;
using model::SelectChoice;
using model::StorageError;
using testing::one;
using testing::rows;
using Rows = std::vector<std::vector<std::string>>;

// Ids and names differ on purpose, so a test can tell whether a choice was matched by its id ("a")
// or by its name ("Alpha").
model::SelectConfig two_choices() {
    return {{SelectChoice{ChoiceColor::Blue, "a", "Alpha"},
             SelectChoice{ChoiceColor::Cyan, "b", "Beta"}}};
}

class SelectCellUpdate : public ::testing::Test {
public:
    // GoogleTest makes a new fixture object for each test, so choices added in one test never
    // reach another. The row is added with no values, so its cells start unset.
    void SetUp() override {
        table = testing::make_table(
            s.store(), "T",
            {Field{"field_one", "one", "One", FieldType::single_select(two_choices())},
             Field{"field_many", "many", "Many", FieldType::multi_select(two_choices())},
             Field{"field_text", "text", "Text", FieldType::text()}});
        record = add_row(s.store(), table.id, {}).value();
    }
    // Reads the stored JSON directly rather than through the scan code. A missing key and a JSON
    // null both come back as the text NULL, so the two can't be told apart here.
    std::string cell(const std::string& field) {
        return one(s.db(), "SELECT coalesce(json_extract(fields, '$." + field +
                               "'), 'NULL') FROM local_record_data WHERE record_id = '" + record +
                               "'");
    }
    // Reloads the definition from the database, because the copy in table is not refreshed by an
    // update. The positions are fixed: field_one is at 1, and any other name reads position 2,
    // which is field_many.
    std::vector<SelectChoice> choices(const std::string& field) {
        return load_table_fields(s.db(), table.id)
            .value()[field == "field_one" ? 1 : 2]
            .field_type.select_config()
            .choices;
    }
    testing::EncryptedStore s;
    TableDefinition table;
    std::string record;
};

TEST_F(SelectCellUpdate, ExistingChoicesOnlyUpdateTheCell) {
    const std::string commits = one(s.db(), "SELECT count(*) FROM commits");
    // The same id twice counts as one choice, so it passes the limit of one for a single select;
    // two different ids are refused in RefusedUpdatesWriteNothing.
    auto repeated = update_select_cell(s.store(), record, "field_one", {"b", "b"}, std::nullopt);
    ASSERT_TRUE(repeated) << repeated.error();
    EXPECT_EQ(repeated->value, CellValue::text("b"));
    // A name matching a choice in another case picks it; the field is unchanged.
    auto by_name =
        update_select_cell(s.store(), record, "field_one", {"b"}, std::string(" alpha "));
    ASSERT_TRUE(by_name) << by_name.error();
    // The name wins over the id passed with it: "b" was given, yet the cell holds "a", the id of
    // Alpha. The spaces around the name are ignored too.
    EXPECT_EQ(cell("field_one"), "a");
    EXPECT_EQ(choices("field_one").size(), 2u);
    // Nothing chosen clears a multi-select cell; white space is no name.
    ASSERT_TRUE(update_select_cell(s.store(), record, "field_many", {"a"}, std::nullopt));
    ASSERT_TRUE(update_select_cell(s.store(), record, "field_many", {}, std::string("  ")));
    EXPECT_EQ(cell("field_many"), "NULL");
    // Each of the four calls above makes one commit, the clearing one included. The counts arrive
    // as text, hence the conversion before adding.
    EXPECT_EQ(std::stoi(one(s.db(), "SELECT count(*) FROM commits")), std::stoi(commits) + 4);
}

TEST_F(SelectCellUpdate, ANewChoiceIsWrittenWithTheCell) {
    // Must come before the update, since the outbox rows checked below are queued while the update
    // runs.
    testing::enable_sync(s.db());
    auto updated =
        update_select_cell(s.store(), record, "field_many", {"a", "b"}, std::string(" Gamma "));
    ASSERT_TRUE(updated) << updated.error();
    // Reopening makes the checks below read what was stored, not state held by the old connection.
    s.reopen();
    const auto list = choices("field_many");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[2].name, "Gamma");
    EXPECT_EQ(list[2].color, ChoiceColor::Teal);
    // The ids passed in keep their order and the new choice's id goes last, giving a JSON array
    // such as ["a","b","<new id>"].
    EXPECT_EQ(cell("field_many"), R"(["a","b",")" + list[2].id + R"("])");
    // The two counters are joined as text, so "11" means one field and one cell updated, not
    // eleven.
    EXPECT_EQ(one(s.db(),
                  "SELECT json_extract(summary_json, '$.fields_updated') || "
                  "json_extract(summary_json, '$.cells_updated') FROM commits WHERE id = '" +
                      updated->commit_id + "'"),
              "11");
    // The field operation is queued ahead of the cell operation, so whoever applies them in order
    // knows the new choice before a cell refers to it.
    EXPECT_EQ(rows(s.db(),
                   "SELECT id, json_extract(payload_json, '$.payload.kind') FROM "
                   "sync_outbox ORDER BY rowid"),
              (Rows{{updated->commit_id + "_op0", "upsert_field"},
                    {updated->commit_id + "_op1", "upsert_cells"}}));
    // A single select takes the new choice alone.
    auto single = update_select_cell(s.store(), record, "field_one", {"a"}, std::string("Delta"));
    ASSERT_TRUE(single) << single.error();
    // Delta is at index 2 because field_one has its own choice list; Gamma was added to field_many
    // alone.
    EXPECT_EQ(cell("field_one"), choices("field_one")[2].id);
}

TEST_F(SelectCellUpdate, AMultiSelectListReadsBackAsItsChoices) {
    ASSERT_TRUE(update_select_cell(s.store(), record, "field_many", {"a", "b"}, std::nullopt));
    ASSERT_TRUE(update_select_cell(s.store(), record, "field_one", {"b"}, std::nullopt));
    std::map<std::string, CellValue> read;
    // The callback overwrites read on each call, which is enough for the single row added by
    // SetUp. The empty expected it returns reports success to the scan.
    ASSERT_TRUE(scan_table_records(s.db(), table.id, [&](const ScannedRecord& r) {
        read = r.cells;
        return std::expected<void, StorageError>{};
    }));
    EXPECT_EQ(model::cell_choice_texts(read.at("field_many")),
              (std::vector<std::string>{"a", "b"}));
    // A single select stores plain text and a multi-select stores a list, yet cell_choice_texts
    // gives a vector for both, here with one entry.
    EXPECT_EQ(model::cell_choice_texts(read.at("field_one")), std::vector<std::string>{"b"});
}

TEST_F(SelectCellUpdate, RefusedUpdatesWriteNothing) {
    const std::string commits = one(s.db(), "SELECT count(*) FROM commits");
    struct Case {
        const char* name;
        std::string record_id, field_id;
        std::vector<std::string> ids;
        std::optional<std::string> name_given;
        StorageError error;
    };
    // Whole errors are compared, so a field of the wrong type ("field type") stays distinct from a
    // field that doesn't exist ("field").
    const Case cases[] = {
        {"text field",
         record,
         "field_text",
         {},
         std::nullopt,
         StorageError::invalid_value("field type")},
        {"two ids for one",
         record,
         "field_one",
         {"a", "b"},
         std::nullopt,
         StorageError::invalid_value("select choice")},
        {"unknown id",
         record,
         "field_many",
         {"zzz"},
         std::string("New"),
         StorageError::invalid_value("select choice")},
        {"bad record id",
         "r-1",
         "field_one",
         {},
         std::nullopt,
         StorageError::invalid_value("record")},
        {"no such field",
         record,
         "field_none",
         {},
         std::nullopt,
         StorageError::invalid_value("field")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            update_select_cell(s.store(), c.record_id, c.field_id, c.ids, c.name_given).error(),
            c.error);
    }
    EXPECT_EQ(one(s.db(), "SELECT count(*) FROM commits"), commits);
    // Guards the "unknown id" case, which also passes the name New: the bad id must stop the
    // update before New is added to the field.
    EXPECT_EQ(choices("field_many").size(), 2u);
}

}  // namespace
}  // namespace zevadev::storage
