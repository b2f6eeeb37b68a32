/*
 * Checks how new columns get a unique label, a unique key and a place among the others, and how
 * colliding labels are mended afterwards. Planning is tested on plain field lists, while adding,
 * inserting and repairing run against a store that SetUp fills anew for each test. The commands
 * get the store and a table id, so their effect is read back with SQL from the stored fields, view
 * columns, commits and sync outbox.
 */
#include "zevadev/storage/tables/column_commands.hpp"

#include <gtest/gtest.h>

#include "table_store_fixture.hpp"
#include "zevadev/storage/tables/views.hpp"

namespace zevadev::storage {
namespace {

using model::FieldType;
using model::StorageError;
using testing::one;
using testing::rows;
using Rows = std::vector<std::vector<std::string>>;

// Name, B, C.
class ColumnCommands : public ::testing::Test {
public:
    void SetUp() override {
        // make_table puts the Name field in front of the two given here, so fields[0] is Name and
        // the positions start as Name 0, B 1, C 2. The key of C is "email", which shows that a key
        // need not follow its label.
        table = testing::make_table(s.store(), "T",
                                    {Field{"field_b", "b", "B", FieldType::text()},
                                     Field{"field_c", "email", "C", FieldType::text()}});
    }
    // Reads the stored rows, because the table member is a copy from SetUp and does not change
    // when a command runs.
    Rows labels() {
        return rows(s.db(), "SELECT label, key, position FROM local_fields WHERE table_id = '" +
                                table.id + "' ORDER BY position");
    }
    testing::EncryptedStore s;
    TableDefinition table;
};

TEST_F(ColumnCommands, PlannedLabelsAndKeys) {
    // The three fields occupy the labels "Email" and "Field 4" and the keys "email" and "email_2",
    // so that the cases below run into one or more of them.
    const std::vector<Field> fields{Field{"f1", "email", "Email", FieldType::text()},
                                    Field{"f2", "email_2", "Field 4", FieldType::text()},
                                    Field{"f3", "x", "X", FieldType::text()}};
    struct Case {
        const char* name;
        std::optional<std::string> label;
        std::string expected_label, expected_key;
    };
    const std::string eighty(80, 'l');
    // Without a label the number is the field count plus one: three fields give "Field 4", which
    // f2 holds, so " 2" is added. Labels are compared without regard to case. The key is derived
    // from the final label: "EMAIL!" is free as a label, but its key "email" and then "email_2"
    // are taken, which leaves "email_3". "%%%" has nothing usable for a key and falls back to
    // "field_4".
    const Case cases[] = {
        {"no label, taken in another case", std::nullopt, "Field 4 2", "field_4_2"},
        {"blank label", std::string("  "), "Field 4 2", "field_4_2"},
        {"key taken twice", std::string("EMAIL!"), "EMAIL!", "email_3"},
        {"symbols only", std::string("%%%"), "%%%", "field_4"},
        {"label taken in another case", std::string("email"), "email 2", "email_2_2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto field = plan_field_label_and_key(fields, c.label, FieldType::text());
        ASSERT_TRUE(field) << field.error();
        EXPECT_EQ(field->label, c.expected_label);
        EXPECT_EQ(field->key, c.expected_key);
        // rfind with start 0 can match only at the beginning, so this tests the prefix and leaves
        // the rest of the id open.
        EXPECT_EQ(field->id.rfind("field_", 0), 0u);
    }
    std::vector<Field> long_labels{Field{"f1", "l", eighty, FieldType::text()}};
    // The suffix must fit into the 80 characters too: the taken label is cut to 78 before " 2" is
    // added. A label that is itself longer than 80 is refused, not cut.
    EXPECT_EQ(plan_field_label_and_key(long_labels, eighty, FieldType::text())->label,
              std::string(78, 'l') + " 2");
    EXPECT_EQ(plan_field_label_and_key(fields, std::string(81, 'x'), FieldType::text()).error(),
              StorageError::invalid_value("field label"));
}

TEST_F(ColumnCommands, AddAndInsertPlaceTheField) {
    auto added = add_column(s.store(), table.id, std::string("d"), FieldType::number());
    ASSERT_TRUE(added) << added.error();
    // At this point the table has four fields, Name, B, C and d, so the missing label becomes
    // "Field 5". Inserting before the first field gives position 0 and moves the others up by one.
    auto before_first = insert_column(s.store(), table.id, table.fields[0].id, false, std::nullopt,
                                      FieldType::text());
    ASSERT_TRUE(before_first) << before_first.error();
    // "b" collides with the label "B" and with its key, so both get a suffix: "b 2" and "b_2".
    auto after_b =
        insert_column(s.store(), table.id, "field_b", true, std::string("b"), FieldType::text());
    ASSERT_TRUE(after_b) << after_b.error();
    s.reopen();
    EXPECT_EQ(labels(), (Rows{{"Field 5", "field_5", "0"},
                              {"Name", "name", "1"},
                              {"B", "b", "2"},
                              {"b 2", "b_2", "3"},
                              {"C", "email", "4"},
                              {"d", "d", "5"}}));
    // The commit's note records the final label and the type, joined by a bar.
    EXPECT_EQ(one(s.db(),
                  "SELECT json_extract(summary_json, '$.note') FROM commits WHERE "
                  "message = 'Add column'"),
              "d|number");

    // A malformed anchor id and a well-formed one that names no field give the same error.
    EXPECT_EQ(insert_column(s.store(), table.id, "field-b", true, std::nullopt, FieldType::text())
                  .error(),
              StorageError::invalid_value("field"));
    EXPECT_EQ(
        insert_column(s.store(), table.id, "field_none", true, std::nullopt, FieldType::text())
            .error(),
        StorageError::invalid_value("field"));
}

TEST_F(ColumnCommands, InsertedColumnsSitBesideTheAnchorInEveryViewsOwnOrder) {
    // create_view needs a commit to belong to, so one is prepared first.
    auto commit = prepare_desktop_commit(s.store(), false, "View", CommitKind::view_changed,
                                         {{table.id}, {}, {}, {}, {}}, {}, false)
                      .value();
    auto view = create_view(s.store(), s.store().workspace_id(), table.id, "Reversed", commit);
    ASSERT_TRUE(view) << view.error();
    // The view's columns are replaced by hand with C 0, B 1, Name 2, the reverse of the table's
    // order, so that an insert that merely copied the table position would show up as wrong.
    testing::exec(s.db(), "DELETE FROM local_view_columns WHERE view_id = '" + view->id + "'");
    int position = 0;
    for (const std::string& id :
         {std::string("field_c"), std::string("field_b"), table.fields[0].id}) {
        testing::exec(s.db(),
                      "INSERT INTO local_view_columns (table_id, view_id, field_id, "
                      "width_px, visible, position, updated_at_utc_ms) VALUES ('" +
                          table.id + "', '" + view->id + "', '" + id + "', 100, 1, " +
                          std::to_string(position++) + ", 1)");
    }
    // In the default view New lands between B and C; in the reversed view it lands between B and
    // Name.
    auto after_b =
        insert_column(s.store(), table.id, "field_b", true, std::string("New"), FieldType::text());
    ASSERT_TRUE(after_b) << after_b.error();
    auto before_c =
        insert_column(s.store(), table.id, "field_c", false, std::string("Pre"), FieldType::text());
    ASSERT_TRUE(before_c) << before_c.error();
    auto order = [&](const std::string& view_id) {
        return rows(s.db(),
                    "SELECT f.label || ':' || c.position FROM local_view_columns c JOIN "
                    "local_fields f ON f.id = c.field_id AND f.table_id = c.table_id "
                    "WHERE c.view_id = '" +
                        view_id + "' ORDER BY c.position");
    };
    EXPECT_EQ(order(default_view_id(table.id)),
              (Rows{{"Name:0"}, {"B:1"}, {"New:2"}, {"Pre:3"}, {"C:4"}}));
    // "Before C" means position 0 here, although the same insert gave position 3 in the default
    // view.
    EXPECT_EQ(order(view->id), (Rows{{"Pre:0"}, {"C:1"}, {"B:2"}, {"New:3"}, {"Name:4"}}));
}

TEST_F(ColumnCommands, DuplicateLabelsAreRepairedInOneCommit) {
    const std::string commits = one(s.db(), "SELECT count(*) FROM commits");
    EXPECT_EQ(repair_duplicate_field_labels(s.store(), table.id)->fields.size(), 3u);
    EXPECT_EQ(one(s.db(), "SELECT count(*) FROM commits"), commits);  // nothing collided
    testing::enable_sync(s.db());
    // Written by SQL, because the column commands would have made the label unique. Surrounding
    // blanks and case are ignored when labels are compared, so ' name ' collides with Name; the
    // later field gives way and becomes "name 2".
    testing::exec(s.db(), "UPDATE local_fields SET label = ' name ' WHERE id = 'field_c'");
    auto repaired = repair_duplicate_field_labels(s.store(), table.id);
    ASSERT_TRUE(repaired) << repaired.error();
    EXPECT_EQ(repaired->fields[2].label, "name 2");
    EXPECT_EQ(one(s.db(),
                  "SELECT json_extract(summary_json, '$.fields_updated') FROM commits "
                  "WHERE message = 'Repair duplicate field labels'"),
              "1");
    // The queued message carries the field's position along with its new label.
    EXPECT_EQ(one(s.db(),
                  "SELECT json_extract(payload_json, '$.payload.label') || '@' || "
                  "json_extract(payload_json, '$.payload.position') FROM sync_outbox"),
              "name 2@2");
    EXPECT_EQ(repair_duplicate_field_labels(s.store(), "table-1").error(),
              StorageError::invalid_value("table"));
    EXPECT_EQ(repair_duplicate_field_labels(s.store(), "table_none").error(),
              StorageError::invalid_value("table"));
}

}  // namespace
}  // namespace zevadev::storage
