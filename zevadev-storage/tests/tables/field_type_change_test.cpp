/*
 * Exercises changing a field's type together with the cells stored under it, through the preview,
 * the change itself and the editing of select options. The fixture builds a table with a Status
 * field, writes raw JSON cells into it, runs the change and reads cells, type and commit summary
 * back with SQL. Tests with several cases call fresh_store, then use_type, then add_status, since
 * the table belongs to the store that made it. Refusals are checked as closely as successes: they
 * must leave the type and the cells as they were.
 */
#include "zevadev/storage/tables/field_type_change.hpp"

#include <gtest/gtest.h>

#include "table_store_fixture.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/storage/tables/cell_update.hpp"
#include "zevadev/storage/tables/cells.hpp"

namespace zevadev::storage {
namespace {

using model::CellValue;
using model::ConversionOutcome;
using model::FieldType;
using model::StorageError;
using testing::EncryptedStore;
using testing::make_table;
using testing::one;
using testing::rows;
using Rows = std::vector<std::vector<std::string>>;

// A table with one field "Status" whose records are written straight into the store, so a
// test states the stored JSON of each cell.
class FieldTypeChange : public ::testing::Test {
public:
    void use_type(FieldType type) {
        table = make_table(st().store(), "Leads",
                           {Field{"field_status", "status", "Status", std::move(type)}});
    }
    // Appends record_<n> whose Status cell holds the JSON text (none: no cell).
    void add_status(std::optional<std::string> json_value) {
        // The counter gives both id and position: the third call writes record_3 at position 2 and
        // sets record_count and next_position to 3. The statistics update has no WHERE clause, so
        // it suits a store holding a single table.
        const std::string id = "record_" + std::to_string(++records);
        const std::string position = std::to_string(records - 1);
        testing::exec(st().db(),
                      "INSERT INTO local_records (id, table_id, position, "
                      "created_at_utc_ms, updated_at_utc_ms) VALUES ('" +
                          id + "', '" + table.id + "', " + position + ", 1, 1);" +
                          "INSERT INTO local_record_data (record_id, table_id, fields, "
                          "updated_at_utc_ms) VALUES ('" +
                          id + "', '" + table.id + "', '{}', 1);" +
                          "UPDATE local_table_stats SET record_count = " + std::to_string(records) +
                          ", next_position = " + std::to_string(records));
        // The record stays without a Status key, which cells() shows as NULL.
        if (!json_value) return;
        FieldSet fields{table.id, {"field_status"}};
        // Cells go through write_record_cells and not into the INSERT above. No commit is made for
        // them, so tests can count commits and queued operations without allowing for the setup.
        auto written = write_record_cells(
            st().db(), fields, table.id, {RecordCellWrites{id, {{"field_status", json_value}}}}, 1);
        ASSERT_TRUE(written) << written.error();
    }
    Rows cells() {
        // json_extract removes the quotes from a string but returns an array as JSON text, so a
        // single choice reads choice_b and a multiple one ["choice_b"]. Rows sort by id as text,
        // where record_10 comes before record_2; expected lists in this order suit fewer than ten
        // records.
        return rows(st().db(),
                    "SELECT record_id, coalesce(json_extract(fields, '$.field_status'), 'NULL') "
                    "FROM local_record_data ORDER BY record_id");
    }
    FieldType stored_type() {
        // Parses the type from the database, not from the table member, which still describes the
        // field as it was created. Unreadable JSON throws from value().
        return FieldType::deserialize(one(st().db(),
                                          "SELECT field_type_json FROM local_fields WHERE id = "
                                          "'field_status'"))
            .value();
    }
    std::string commit_summary(const std::string& commit_id, const std::string& member) {
        return one(st().db(), "SELECT json_extract(summary_json, '$." + member +
                                  "') FROM commits WHERE id = '" + commit_id + "'");
    }
    std::expected<FieldChangeResult, StorageError> change(const FieldType& type) {
        // Fixes the table and the field; tests that need a wrong id call change_field_type
        // directly.
        return change_field_type(st().store(), table.id, "field_status", type, false,
                                 "Change field type");
    }

    EncryptedStore& st() { return *store; }
    // A new, empty store for the next case of a table.
    void fresh_store() {
        // The counter restarts with the store so that ids begin at record_1 again. The table
        // member still names a table of the old store until use_type runs.
        store = std::make_unique<EncryptedStore>();
        records = 0;
    }

    std::unique_ptr<EncryptedStore> store = std::make_unique<EncryptedStore>();
    TableDefinition table;
    int records = 0;
};

model::SelectChoice choice(std::string id, std::string name, model::ChoiceColor color) {
    // The aggregate takes the colour first, unlike this helper's parameters. Passing {} as the
    // colour gives the enumerator with value zero.
    return model::SelectChoice{color, std::move(id), std::move(name)};
}

// Three cells make two choices, because "red " matches "Red" once blanks and case are ignored. The
// first spelling met becomes the name.
TEST_F(FieldTypeChange, TextToSingleSelectBuildsChoicesFromTheValues) {
    use_type(FieldType::text());
    add_status(R"("Red")");
    add_status(R"("red ")");
    add_status(R"("Blue")");
    auto changed = change(FieldType::single_select({}));
    ASSERT_TRUE(changed) << changed.error();
    st().reopen();
    const FieldType type = stored_type();
    const auto& choices = type.select_config().choices;
    ASSERT_EQ(choices.size(), 2u);
    EXPECT_EQ(choices[0].name, "Red");
    // Colours do not follow the names: the choice called Red gets Blue, and the next one gets
    // Cyan.
    EXPECT_EQ(choices[0].color, model::ChoiceColor::Blue);
    EXPECT_EQ(choices[1].name, "Blue");
    EXPECT_EQ(choices[1].color, model::ChoiceColor::Cyan);
    // rfind with position 0 can match at the start alone, so this is a prefix test. The rest of
    // the id is generated and cannot be compared.
    EXPECT_EQ(choices[0].id.rfind("choice_", 0), 0u);
    // Cells hold choice ids, not names, so the first two records now share one value.
    EXPECT_EQ(cells(), (Rows{{"record_1", choices[0].id},
                             {"record_2", choices[0].id},
                             {"record_3", choices[1].id}}));
    // The note joins the field label, the old kind and the new kind with bars.
    EXPECT_EQ(commit_summary(changed->commit_id, "note"), "Status|text|single_select");
    EXPECT_EQ(commit_summary(changed->commit_id, "cells_updated"), "3");
    EXPECT_EQ(commit_summary(changed->commit_id, "fields_updated"), "1");
    EXPECT_EQ(one(st().db(), "SELECT json_extract(kind_json, '$') FROM commits WHERE id = '" +
                                 changed->commit_id + "'"),
              "field_type_changed");
}

// The parts are trimmed and "b" occurs in both cells, so four parts give three choices, in the
// order they are first met.
TEST_F(FieldTypeChange, TextToMultiSelectSplitsAtCommas) {
    use_type(FieldType::text());
    add_status(R"("a, b")");
    add_status(R"("b,c")");
    ASSERT_TRUE(change(FieldType::multi_select({})));
    std::vector<std::string> names;
    for (const auto& c : stored_type().select_config().choices) names.push_back(c.name);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(FieldTypeChange, FiveHundredDistinctValuesMakeChoicesAndOneMoreIsRefused) {
    use_type(FieldType::text());
    // The values v0 to v499 all differ, so this reaches exactly 500 choices.
    for (int i = 0; i < 500; ++i) add_status("\"v" + std::to_string(i) + "\"");
    auto preview = preview_field_type_change(st().store(), table.id, "field_status",
                                             FieldType::single_select({}));
    ASSERT_TRUE(preview) << preview.error();
    EXPECT_EQ(preview->converted, 500u);
    add_status(R"("one too many")");
    // The 501st distinct value fails the whole change. The type stays Text, so there is no partial
    // conversion with some values left out.
    EXPECT_EQ(change(FieldType::single_select({})).error(),
              StorageError::invalid_value("select choices"));
    EXPECT_EQ(stored_type(), FieldType::text());
}

TEST_F(FieldTypeChange, SelectKindsKeepTheirChoiceIds) {
    use_type(FieldType::single_select(
        {{choice("choice_a", "A", model::ChoiceColor::Red), choice("choice_b", "B", {})}}));
    add_status(R"("choice_b")");
    // The target is passed without choices. The field's existing ones are carried over with id and
    // colour, so a stored choice_b stays valid and is merely wrapped in an array.
    ASSERT_TRUE(change(FieldType::multi_select({})));
    EXPECT_EQ(stored_type().select_config().choices[0].id, "choice_a");
    EXPECT_EQ(stored_type().select_config().choices[0].color, model::ChoiceColor::Red);
    EXPECT_EQ(cells(), (Rows{{"record_1", R"(["choice_b"])"}}));
}

// Four records cover the possible results: "12" converts, "abc" cannot and is dropped, a blank
// text is emptied, and a missing cell is counted nowhere. The three counts therefore add up to 3,
// not 4.
TEST_F(FieldTypeChange, UnconvertibleCellsAreClearedAndCounted) {
    use_type(FieldType::text());
    add_status(R"("12")");
    add_status(R"("abc")");
    add_status(R"("  ")");
    add_status(std::nullopt);
    auto preview =
        preview_field_type_change(st().store(), table.id, "field_status", FieldType::number());
    ASSERT_TRUE(preview) << preview.error();
    EXPECT_EQ(preview->converted, 1u);
    EXPECT_EQ(preview->dropped, 1u);
    EXPECT_EQ(preview->emptied, 1u);
    // The blank cell gives no example, so there are two samples for three counted cells.
    ASSERT_EQ(preview->examples.size(), 2u);
    EXPECT_EQ(preview->examples[0].record_id, "record_2");  // cleared samples first
    EXPECT_EQ(preview->examples[0].outcome, ConversionOutcome::dropped());
    EXPECT_EQ(preview->examples[1].outcome, ConversionOutcome::converted(CellValue::number(12)));
    EXPECT_EQ(cells(), (Rows{{"record_1", "12"},
                             {"record_2", "abc"},
                             {"record_3", "  "},
                             {"record_4", "NULL"}}));  // the preview wrote nothing

    auto changed = change(FieldType::number());
    ASSERT_TRUE(changed) << changed.error();
    st().reopen();
    // The number comes back as 12.0 because it is stored as a real, while the two cleared cells
    // look the same as the one that never existed.
    EXPECT_EQ(cells(), (Rows{{"record_1", "12.0"},
                             {"record_2", "NULL"},
                             {"record_3", "NULL"},
                             {"record_4", "NULL"}}));
    // The count covers the converted cell; the two cleared ones are not in it.
    EXPECT_EQ(commit_summary(changed->commit_id, "cells_updated"), "1");
    EXPECT_EQ(commit_summary(changed->commit_id, "outcomes_empty"), "1");
}

// The first two cases change how a value is shown and leave the cell alone. The third drops the
// time of day, so its cell does have to be rewritten to the start of the day.
TEST_F(FieldTypeChange, FormatOnlyChangesWriteNoCells) {
    struct Case {
        const char* name;
        FieldType from, to;
        std::string stored, expected;
    };
    model::NumberFormat money;
    money.currency = "EUR";
    model::DateOptions with_time;
    with_time.include_time = true;
    const std::int64_t noon = 1'700'000'000'000;
    const std::string noon_text = std::to_string(noon);
    // 1,700,000,000,000 ms lies in day 19675, which starts at 1,699,920,000,000 ms. The difference
    // is 80,000 seconds, or 22:13:20 UTC, so the two texts are sure to differ.
    const std::string day_text = std::to_string(model::floor_day(noon) * 86'400'000);
    const Case cases[] = {
        {"number format", FieldType::number(), FieldType::number(money), "12.5", "12.5"},
        {"date only to date and time", FieldType::date(), FieldType::date(with_time), day_text,
         day_text},
        {"date and time to date only", FieldType::date(with_time), FieldType::date(), noon_text,
         day_text},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_store();
        use_type(c.from);
        // Sync is turned on after the table exists, so creating it does not add operations to the
        // outbox.
        testing::enable_sync(st().db(), "local_cache");
        add_status(c.stored);
        auto changed = change(c.to);
        ASSERT_TRUE(changed) << changed.error();
        EXPECT_EQ(stored_type(), c.to);
        EXPECT_EQ(cells(), (Rows{{"record_1", c.expected}}));
        // Whether the stored value differs from the expected one decides both checks below: a
        // rewritten cell is counted and sent as convert_field, while a change of type alone is
        // sent as upsert_field.
        const bool converted = c.stored != c.expected;
        EXPECT_EQ(commit_summary(changed->commit_id, "cells_updated"), converted ? "1" : "0");
        EXPECT_EQ(one(st().db(),
                      "SELECT json_extract(payload_json, '$.payload.kind') FROM "
                      "sync_outbox WHERE id = '" +
                          changed->commit_id + "_op0'"),
                  converted ? "convert_field" : "upsert_field");
    }
}

TEST_F(FieldTypeChange, SyncOperationsFollowTheDataMode) {
    for (const std::string mode : {"local_only", "local_cache"}) {
        SCOPED_TRACE(mode);
        fresh_store();
        use_type(FieldType::text());
        // Enabled after use_type so that the outbox holds nothing but the operations of the
        // change, and the whole list can be compared.
        testing::enable_sync(st().db(), mode);
        add_status(R"("7")");
        add_status(R"("x")");
        add_status(std::nullopt);
        auto changed = change(FieldType::number());
        ASSERT_TRUE(changed) << changed.error();
        const Rows queued =
            rows(st().db(),
                 "SELECT id, json_extract(payload_json, '$.payload.kind'), "
                 "coalesce(json_extract(payload_json, '$.payload.converter_version'), '') "
                 "FROM sync_outbox ORDER BY rowid");
        if (mode == "local_only") {
            // The change itself succeeded above; without syncing it just queues nothing.
            EXPECT_TRUE(queued.empty());
            continue;
        }
        const std::string id = changed->commit_id;
        // The field operation comes first and carries the converter version. Two cell operations
        // follow for three records, the third of which has no cell to change.
        EXPECT_EQ(queued, (Rows{{id + "_op0", "convert_field", "2"},
                                {id + "_op1", "upsert_cells", ""},
                                {id + "_op2", "upsert_cells", ""}}));
    }
}

TEST_F(FieldTypeChange, RefusedChangesWriteNothing) {
    use_type(FieldType::text());
    add_status(R"("x")");
    const std::string commits = one(st().db(), "SELECT count(*) FROM commits");
    struct Case {
        const char* name;
        std::string table_id, field_id;
        FieldType type;
        StorageError error;
    };
    // Each case has one wrong input. Asking for the type the field already has is an error, not a
    // silent success, and gives the same error as a formula target.
    const Case cases[] = {
        {"blank table", " ", "field_status", FieldType::number(),
         StorageError::empty_value("table")},
        {"formula target", table.id, "field_status", FieldType::formula({}),
         StorageError::invalid_value("field type")},
        {"no such field", table.id, "field_none", FieldType::number(),
         StorageError::invalid_value("field")},
        {"same type", table.id, "field_status", FieldType::text(),
         StorageError::invalid_value("field type")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(change_field_type(st().store(), c.table_id, c.field_id, c.type, false, "Change")
                      .error(),
                  c.error);
    }
    // Equal counts show that no refusal left a commit behind.
    EXPECT_EQ(one(st().db(), "SELECT count(*) FROM commits"), commits);
    EXPECT_EQ(cells(), (Rows{{"record_1", "x"}}));
}

TEST_F(FieldTypeChange, AStoredCellThatIsNotJsonFailsChangeAndPreview) {
    use_type(FieldType::text());
    add_status(R"("ok")");
    // Stored bytes the JSON reader refuses: an unterminated string under the field.
    testing::exec(st().db(),
                  "INSERT INTO local_search_write_owner (id) VALUES (1);"
                  "UPDATE local_record_data SET fields = '{\"field_status\":\"ok' "
                  "WHERE record_id = 'record_1'; DELETE FROM local_search_write_owner");
    // Preview and change must report the same error. A damaged cell stops the conversion instead
    // of being counted as dropped, which would erase it.
    const auto error = StorageError::invalid_value("record fields");
    auto preview =
        preview_field_type_change(st().store(), table.id, "field_status", FieldType::number());
    ASSERT_FALSE(preview);
    EXPECT_EQ(preview.error(), error);
    auto changed = change(FieldType::number());
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error(), error);
    EXPECT_EQ(stored_type(), FieldType::text());
}

// A field that belongs to a kit refuses both ways of altering it, a new type and new options, and
// the error names the kit. The preview still works because it writes nothing.
TEST_F(FieldTypeChange, KitFieldsAreRefusedButPreviewed) {
    use_type(FieldType::single_select({{choice("choice_a", "A", {})}}));
    testing::attach_kit(st().db(), st().store().workspace_id(), table.id, "field_status",
                        "Outreach");
    auto changed = change(FieldType::text());
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().kind(), model::StorageErrorKind::Kit);
    EXPECT_EQ(changed.error().kit().kit, "Outreach");
    auto edited = edit_select_options(st().store(), table.id, "field_status",
                                      {SelectOptionEdit{"B", std::nullopt, {}}});
    ASSERT_FALSE(edited);
    EXPECT_EQ(edited.error().kind(), model::StorageErrorKind::Kit);
    EXPECT_TRUE(
        preview_field_type_change(st().store(), table.id, "field_status", FieldType::text()));
}

TEST_F(FieldTypeChange, OptionEditsConvertSelectToSelect) {
    use_type(FieldType::multi_select(
        {{choice("choice_a", "A", {}), choice("choice_b", "B", model::ChoiceColor::Green)}}));
    add_status(R"(["choice_a","choice_b"])");
    add_status(R"(["choice_a"])");
    const std::string commits = one(st().db(), "SELECT count(*) FROM commits");
    // The list repeats the stored names, ids and colours in the same order, so the call succeeds
    // but returns no result and makes no commit.
    auto unchanged =
        edit_select_options(st().store(), table.id, "field_status",
                            {SelectOptionEdit{"A", "choice_a", {}},
                             SelectOptionEdit{"B", "choice_b", model::ChoiceColor::Green}});
    ASSERT_TRUE(unchanged) << unchanged.error();
    EXPECT_FALSE(unchanged->has_value());
    EXPECT_EQ(one(st().db(), "SELECT count(*) FROM commits"), commits);

    // Dropping A empties the second cell; renaming B keeps its id.
    auto edited =
        edit_select_options(st().store(), table.id, "field_status",
                            {SelectOptionEdit{" Bee ", "choice_b", model::ChoiceColor::Green}});
    ASSERT_TRUE(edited) << edited.error();
    // The result has two layers: the outer one tells failure from success, the inner one whether
    // there was anything to change.
    ASSERT_TRUE(edited->has_value());
    // The list passed in is the complete new set: A is missing from it and goes, and " Bee " is
    // trimmed.
    EXPECT_EQ(
        stored_type().select_config().choices,
        (std::vector<model::SelectChoice>{choice("choice_b", "Bee", model::ChoiceColor::Green)}));
    // A cell that loses its last choice is cleared; it does not keep an empty array.
    EXPECT_EQ(cells(), (Rows{{"record_1", R"(["choice_b"])"}, {"record_2", "NULL"}}));
    EXPECT_EQ(commit_summary((*edited)->commit_id, "outcomes_empty"), "1");
    EXPECT_EQ(
        one(st().db(), "SELECT message FROM commits WHERE id = '" + (*edited)->commit_id + "'"),
        "Edit options");
    // The table's first field is refused with the field type error, even for an empty list of
    // options.
    EXPECT_EQ(plan_select_options_edit(st().store(), table.id, table.fields[0].id, {}).error(),
              StorageError::invalid_value("field type"));
}

// The cells are read inside the write transaction: a cell edited after the caller read the
// field is converted too, and a field whose type changed since is refused.
TEST_F(FieldTypeChange, ConversionSeesEditsMadeAfterTheFieldWasRead) {
    use_type(FieldType::text());
    add_status(R"("1")");
    // A copy from before the edits. It serves as the caller's outdated view in both commits below.
    const Field read_before = table.fields.back();
    // The commit calls this with its own connection and the field as stored at that moment.
    // Computing the conversions here, and not before the call, is what lets them include later
    // edits.
    auto planner = [&](sqlite3* db,
                       const Field& current) -> std::expected<TypeChangePlan, StorageError> {
        auto conversions =
            compute_type_change_conversions(db, table.id, current, FieldType::number());
        if (!conversions) return std::unexpected(conversions.error());
        return TypeChangePlan{FieldType::number(), std::move(*conversions), true};
    };
    ASSERT_TRUE(
        update_cell(st().store(), "record_1", "field_status", model::CellInput::raw_text("2")));
    add_status(R"("3")");
    auto changed = commit_field_type_change(st().store(), table.id, read_before,
                                            FieldType::Kind::Number, planner, false, "Change");
    ASSERT_TRUE(changed) << changed.error();
    // Record_1 held "1" when the field was read and "2" at the commit; 2.0 shows that the later
    // value was converted. Record_2 did not exist at the time of the read.
    EXPECT_EQ(cells(), (Rows{{"record_1", "2.0"}, {"record_2", "3.0"}}));

    // The stored type is now Number: a change planned from the Text it was is refused.
    EXPECT_EQ(commit_field_type_change(st().store(), table.id, read_before, FieldType::Kind::Number,
                                       planner, false, "Change")
                  .error(),
              StorageError::invalid_value("field type"));
}

}  // namespace
}  // namespace zevadev::storage
