// Promoting JSON paths: planning checks, the exact copies of plain fills, the placement in
// every view, and one transaction for fields, fills, commit, audit row and sync operations.

#include "zevadev/storage/tables/promote.hpp"

#include <gtest/gtest.h>

#include <string>

#include "table_store_fixture.hpp"
#include "zevadev/model/input_binding.hpp"
#include "zevadev/storage/tables/field_command_support.hpp"
#include "zevadev/storage/tables/views.hpp"

namespace zevadev::storage {
namespace {

using model::Field;
using model::FieldType;
using model::StorageError;
using testing::EncryptedStore;
using testing::one;
using testing::rows;

// Builds an SQL string literal for the documents that are concatenated into the setup statements.
// Each single quote inside the text is doubled, so it's becomes 'it''s' and cannot end the literal
// early.
std::string quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

// Fixture with a fresh encrypted store and one table of six records for each test. The member
// table is the definition as it stood after setup; promotions do not update it, so tests that need
// the current fields read them from the database.
class Promote : public ::testing::Test {
protected:
    // The table gets Src as the JSON source and Note as an ordinary neighbour. make_table also
    // puts a field of its own first, which makes three stored fields before any promotion.
    void SetUp() override {
        table = testing::make_table(s.store(), "Leads",
                                    {Field{"field_src", "src", "Src", FieldType::json()},
                                     Field{"field_note", "note", "Note", FieldType::text()}});
        // rec_1 .. rec_4: documents with a value of each kind at /v; rec_5 not JSON; rec_6 no
        // cell.
        const std::vector<std::string> documents = {
            R"({"v":3,"o":{"k":[1,2]},"name":"Ann","n":0.30000000000000004})",
            R"({"v":"3","big":12345678901234567890})",
            R"({"v":true})",
            R"({"v":{"a":1}})",
            "not json",
        };
        // The schema accepts changes to local_record_data only while this owner row exists. The
        // raw inserts below would be refused without it.
        testing::exec(s.db(), "INSERT INTO local_search_write_owner VALUES (1)");
        // The bound is inclusive on purpose: five documents give six passes, and the last pass, i
        // = 5, creates rec_6 with an empty field object.
        for (std::size_t i = 0; i <= documents.size(); ++i) {
            const std::string id = "rec_" + std::to_string(i + 1);
            // json_object receives the document as an SQL string, so the cell holds JSON text
            // encoded as a string, not a nested object. That keeps the source spelling, for
            // example 0.30000000000000004, and allows rec_5 to hold text that does not parse.
            const std::string fields =
                i < documents.size() ? "json_object('field_src', " +
                                           quote(documents[i]) + ")"
                                     : "'{}'";
            // Each pass writes the record row and its data row together. The position is the loop
            // index, so rec_1 sits at position 0 and rec_6 at position 5.
            testing::exec(s.db(),
                          "INSERT INTO local_records (id, table_id, position, created_at_utc_ms, "
                          "updated_at_utc_ms) VALUES ('" + id + "', '" + table.id + "', " +
                              std::to_string(i) + ", 1, 1);"
                              "INSERT INTO local_record_data VALUES ('" + id + "', '" + table.id +
                              "', " + fields + ", 1)");
        }
        // Closes the bracket again, so the code under test has to take write ownership itself and
        // cannot lean on a row left over from setup.
        testing::exec(s.db(), "DELETE FROM local_search_write_owner");
    }

    // Builds a promotion request on field_src that takes its sample from the cell of rec_1 unless
    // another record is named. Tests that need another source field or a stored attempt change
    // field_id or attempt_id on the returned value.
    PromotePathRequest request(std::string path, std::string label, std::string record = "rec_1") {
        return PromotePathRequest{table.id, "field_src", "", std::move(path), std::move(label),
                                  std::move(record)};
    }

    // Prepares a commit that agrees with the plan: its scope names the table and each planned
    // field, and fields_added is the number of planned fields. insert_promoted_fields compares the
    // kind and the scope with the plan, so the refusal test starts from this row and spoils one
    // member at a time.
    CommitRow commit_for(const std::vector<PlannedField>& planned) {
        CommitScope scope;
        scope.table_ids = {table.id};
        for (const auto& p : planned) scope.field_ids.push_back(p.field.id);
        CommitSummary summary;
        summary.fields_added = planned.size();
        return prepare_desktop_commit(s.store(), false, "Add columns", CommitKind::field_added,
                                      scope, summary, false)
            .value();
    }

    // Builds the audit event for a plan. The path list is fixed at /v whatever pointers the plan
    // holds, which is enough because the tests that use this helper count audit rows at most and
    // do not read their metadata.
    AuditEvent audit_for(const std::vector<PlannedField>& planned) {
        std::vector<std::string> ids;
        for (const auto& p : planned) ids.push_back(p.field.id);
        return promote_audit_event(s.store().workspace_id(), ids, "rec_1", {"/v"}).value();
    }

    // Plans a field without a formula, whose cells are filled by copying the value at the pointer.
    // The id also serves as the key, so two plans collide on the key only when a test sets it by
    // hand.
    static PlannedField plain(std::string id, FieldType type, std::string pointer) {
        return PlannedField{Field{id, id, "L " + id, std::move(type)},
                            model::parse_json_path(pointer).value()};
    }

    // Runs the insert with a commit and an audit event derived from the same plan, so a refusal
    // comes from the plan or the position and not from a mismatch between the three. On success
    // the result is the number of cells written.
    std::expected<std::int64_t, StorageError> insert(const std::vector<PlannedField>& planned,
                                                     std::int64_t position) {
        return insert_promoted_fields(s.store(), s.store().workspace_id(), table.id, "field_src",
                                      planned, position, commit_for(planned), audit_for(planned));
    }

    // The stored JSON of the field's cell in rec_1 .. rec_6, "-" where there is none.
    std::string cells(const std::string& field_id) {
        // The -> operator returns JSON text, so a text cell shows its quotes ("3") while a number
        // shows its bare literal (3). The subquery orders by record_id, which matches rec_1 to
        // rec_6 because the numbers have one digit.
        return one(s.db(), "SELECT group_concat(coalesce(fields -> '$." + field_id +
                               "', '-'), ' ') FROM (SELECT fields FROM local_record_data WHERE "
                               "table_id = '" + table.id + "' ORDER BY record_id)");
    }

    // Counts the stored fields, not those in the member table, so it sees what an insert added or
    // rolled back.
    std::size_t field_count() { return load_table_fields(s.db(), table.id).value().size(); }

    EncryptedStore s;
    TableDefinition table;
};

// Each case promotes one path into a new plain field and compares the resulting cell of all six
// records. A record whose value does not fit the field type gets no cell, and the insert still
// succeeds.
TEST_F(Promote, PlainFillsCopyValuesExactly) {
    // written must equal the number of entries in cells that are not a dash; the text copy of /v,
    // for instance, fills three records and leaves three dashes.
    struct Case {
        const char* name;
        FieldType type;
        const char* pointer;
        std::int64_t written;
        std::string cells;
    };
    // At /v the records hold 3, "3", true and an object. The number copy therefore skips the text
    // "3" of rec_2, the text copy turns true into "1" and skips the object, and the JSON copy
    // takes the object alone. The /n and /big cases would show a detour through a double, since
    // 12345678901234567890 has more digits than a double can keep.
    const std::vector<Case> cases = {
        {"number copy takes numbers only", FieldType::number(), "/v", 1, "3 - - - - -"},
        {"text copy of number, text and boolean", FieldType::text(), "/v", 3,
         R"("3" "3" "1" - - -)"},
        {"boolean copy", FieldType::boolean(), "/v", 1, "- - true - - -"},
        {"json copy keeps the text as a string", FieldType::json(), "/v", 1,
         R"(- - - "{\"a\":1}" - -)"},
        {"a double keeps its literal", FieldType::number(), "/n", 1,
         "0.30000000000000004 - - - - -"},
        {"a text copy of a long integer keeps its digits", FieldType::text(), "/big", 1,
         R"(- "12345678901234567890" - - - -)"},
        {"a nested structure", FieldType::json(), "/o", 1, R"("{\"k\":[1,2]}" - - - - -)"},
    };
    // Fields from earlier cases stay in the table, so the counter gives each case its own id and
    // key: field_fill0, field_fill1 and so on.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "field_fill" + std::to_string(n++);
        // Position 2 stays valid in each pass, because the table starts with three fields and only
        // grows.
        auto written = insert({plain(id, c.type, c.pointer)}, 2);
        ASSERT_TRUE(written) << written.error();
        EXPECT_EQ(*written, c.written);
        EXPECT_EQ(cells(id), c.cells);
    }
    // The fills write cells outside the usual cell editing path, so the search index has to be
    // compared with the stored cells after them.
    EXPECT_TRUE(testing::search_index_difference(s.db()).empty());
    // A workspace that does not sync queues nothing.
    EXPECT_EQ(one(s.db(), "SELECT count(*) FROM sync_outbox"), "0");
}

// Each case breaks one planning rule and expects its exact error. The checks at the end show that
// neither a field nor an audit row was left behind.
TEST_F(Promote, RefusalsLeaveTheTableAsItWas) {
    const std::size_t before = field_count();
    // Plans a formula field whose path is always /v, while the expression and the referenced field
    // vary. A case can thus disagree with the plan in the path, in the source field or in having
    // no lookup call.
    auto lookup = [&](std::string expression, std::string reference = "field_src") {
        model::FormulaDefinition d;
        d.expression = std::move(expression);
        d.referenced_field_ids = {std::move(reference)};
        return PlannedField{Field{"field_look", "look", "Look", FieldType::formula(d)},
                            model::parse_json_path("/v").value()};
    };
    // The id is new and only the key repeats that of the stored Note field, so the refusal must
    // come from the key check.
    auto taken_key = plain("field_new", FieldType::text(), "/v");
    taken_key.field.key = "note";
    struct Case {
        const char* name;
        std::vector<PlannedField> planned;
        std::int64_t position;
        StorageError error;
    };
    // A position equal to the field count appends and is allowed, so the first one past the end is
    // the count plus one: with three fields, 4 is refused. Where two planned fields share a key,
    // the second is checked against the first as well as against the stored fields.
    const std::vector<Case> cases = {
        {"date field", {plain("field_d", FieldType::date(), "/v")}, 0,
         StorageError::invalid_value("promote field type")},
        {"lookup of another path", {lookup(R"(JSON_LOOKUP({field_src}, "/other"))")}, 0,
         StorageError::invalid_value("lookup source")},
        {"lookup of another source",
         {lookup(R"(JSON_LOOKUP({field_note}, "/v"))", "field_note")}, 0,
         StorageError::invalid_value("lookup source")},
        {"no lookup call", {lookup(R"(LOWER({field_src}))")}, 0,
         StorageError::invalid_value("lookup definition")},
        {"key of a stored field", {taken_key}, 0, StorageError::invalid_value("field")},
        {"key of an earlier planned field",
         {plain("field_a", FieldType::text(), "/v"),
          [&] {
              auto p = plain("field_b", FieldType::text(), "/v");
              p.field.key = "field_a";
              return p;
          }()},
         0, StorageError::invalid_value("field")},
        {"position past the end", {plain("field_p", FieldType::text(), "/v")},
         static_cast<std::int64_t>(before) + 1, StorageError::invalid_value("field position")},
        {"negative position", {plain("field_p", FieldType::text(), "/v")}, -1,
         StorageError::invalid_value("field position")},
        {"blank path", {PlannedField{plain("field_p", FieldType::text(), "/v").field, " "}}, 0,
         StorageError::empty_value("json path")},
    };
    // Since no case may store anything, several of them can use the same id field_p at the same
    // starting state.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = insert(c.planned, c.position);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), c.error);
    }
    // A commit of another kind, or one whose scope lacks a planned field.
    auto planned = std::vector<PlannedField>{plain("field_c", FieldType::text(), "/v")};
    // The plan itself is valid here. Only the kind of the commit is changed, so the commit check
    // is what refuses it.
    CommitRow other = commit_for(planned);
    other.kind = CommitKind::table_created;
    EXPECT_EQ(insert_promoted_fields(s.store(), s.store().workspace_id(), table.id, "field_src",
                                     planned, 0, other, audit_for(planned))
                  .error(),
              StorageError::invalid_value("commit kind"));
    // A fresh commit has the right kind again; emptying its field list leaves the planned field
    // outside the scope.
    CommitRow narrow = commit_for(planned);
    narrow.scope.field_ids.clear();
    EXPECT_EQ(insert_promoted_fields(s.store(), s.store().workspace_id(), table.id, "field_src",
                                     planned, 0, narrow, audit_for(planned))
                  .error(),
              StorageError::invalid_value("commit scope"));
    // These counts cover the cases of the loop and both commit refusals, since nothing has been
    // reset in between.
    EXPECT_EQ(field_count(), before);
    EXPECT_EQ(one(s.db(), "SELECT count(*) FROM audit_events"), "0");
}

// The limit is reached part way through a plan: 119 stored fields and two planned ones would make
// 121. The refusal must take both planned fields with it, not just the one that exceeds the limit.
TEST_F(Promote, TheFieldLimitRollsBackEveryPlannedField) {
    std::vector<Field> filler;
    const std::size_t stored = field_count();
    // Filler numbers start at the stored count, so with three fields the loop adds numbers 3 to
    // 118, which is 116 fields, and the total is 119.
    for (std::size_t i = stored; i < 119; ++i) {
        filler.push_back(Field{"field_x" + std::to_string(i), "x" + std::to_string(i),
                               "X " + std::to_string(i), FieldType::text()});
    }
    // The filler is saved through the lower-level call, which gets its transaction from here.
    // Positions continue after the stored fields, so they stay without gaps.
    testing::exec(s.db(), "BEGIN");
    for (std::size_t i = 0; i < filler.size(); ++i) {
        ASSERT_TRUE(save_table_field(s.db(), table.id, filler[i],
                                     static_cast<std::int64_t>(stored + i), 1));
    }
    testing::exec(s.db(), "COMMIT");
    ASSERT_EQ(field_count(), 119u);
    // Position 119 is the end of the table and therefore valid, which leaves the field limit as
    // the only reason for a refusal.
    auto got = insert({plain("field_one", FieldType::text(), "/v"),
                       plain("field_two", FieldType::text(), "/v")},
                      119);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), StorageError::invalid_value("table field limit"));
    EXPECT_EQ(field_count(), 119u);
    // The first planned field has matching values at /v in three records, so a fill that survived
    // the rollback would show up here.
    EXPECT_EQ(cells("field_one"), "- - - - - -");
}

// Two views order the same columns differently, and each must put the new columns straight after
// Src in its own order. The test also follows the keys, labels, stored position, commit, audit row
// and formula types of a request for several paths.
TEST_F(Promote, EachViewPlacesTheColumnsBesideTheSourceByItsOwnOrder) {
    // The default view shows Src second; view B shows it last, Note first.
    const std::string b = "view_b_" + table.id;
    // The second view has an empty filter and no sort keys, so only its column order sets it apart
    // from the default view.
    testing::exec(s.db(), "INSERT INTO local_table_views VALUES ('" + b + "', '" + table.id +
                              "', 'B', 0, '{\"root\":{\"combinator\":\"and\",\"items\":[]}}', "
                              "'{\"keys\":[]}', 2, 2)");
    // Gives view B the order Note, first field, Src at positions 0, 1 and 2. Src comes last, so
    // the promoted columns have to extend the view.
    std::int64_t position = 0;
    for (const auto& id : {std::string("field_note"), table.fields[0].id, std::string("field_src")}) {
        testing::exec(s.db(), "INSERT INTO local_view_columns VALUES ('" + table.id + "', '" + b +
                                  "', '" + id + "', 100, 1, " + std::to_string(position++) +
                                  ", 1)");
    }
    // Makes view B active, because the position stored on the fields themselves is taken from the
    // active view.
    ASSERT_TRUE(put_active_view(s.db(), table.id, b));

    // The first two requests share a label on purpose, so that the second needs a different key
    // and label. The returned field ids follow the order of the requests.
    auto promoted = promote_json_paths(
        s.store(), {request("/name", "Person"), request("/v", "Person"), request("/o", "Obj")});
    ASSERT_TRUE(promoted) << promoted.error();
    ASSERT_EQ(promoted->field_ids.size(), 3u);
    // Lists the field keys of a view by column position, one row for each column.
    auto order = [&](const std::string& view) {
        return rows(s.db(), "SELECT f.key FROM local_view_columns AS c JOIN local_fields AS f ON "
                            "f.id = c.field_id WHERE c.view_id = '" +
                                view + "' ORDER BY c.position");
    };
    std::vector<std::vector<std::string>> in_b = order(b);
    // Three existing columns and three promoted ones. The size must be asserted before the fixed
    // indexes below are read.
    ASSERT_EQ(in_b.size(), 6u);
    EXPECT_EQ(in_b[0][0], "note");
    EXPECT_EQ(in_b[2][0], "src");
    // Keys from the labels, the second one suffixed.
    EXPECT_EQ(in_b[3][0], "person");
    EXPECT_EQ(in_b[4][0], "person_2");
    EXPECT_EQ(one(s.db(), "SELECT label FROM local_fields WHERE key = 'person_2'"), "Person 2");
    EXPECT_EQ(in_b[5][0], "obj");
    std::vector<std::vector<std::string>> in_default = order(default_view_id(table.id));
    std::vector<std::string> keys;
    for (const auto& r : in_default) keys.push_back(r[0]);
    const auto src = std::find(keys.begin(), keys.end(), "src") - keys.begin();
    // Guards the reads after Src. If Src were missing, the index would equal the size of the list
    // and this assertion would end the test.
    ASSERT_LT(src + 3, static_cast<std::ptrdiff_t>(keys.size()));
    EXPECT_EQ(keys[src + 1], "person");
    EXPECT_EQ(keys[src + 3], "obj");
    EXPECT_EQ(keys.back(), "note");  // the other columns keep their order
    // The stored position follows the active view: after Src, the third column there.
    EXPECT_EQ(one(s.db(), "SELECT position FROM local_fields WHERE key = 'person'"), "3");

    // A commit for several paths uses the plural message and has no note. json_extract yields NULL
    // for the absent key, which coalesce turns into none.
    EXPECT_EQ(one(s.db(), "SELECT message || '|' || coalesce(json_extract(summary_json, "
                          "'$.note'), 'none') FROM commits WHERE id = '" +
                              promoted->commit_id + "'"),
              "Add columns|none");
    // With no attempt in the requests, attempt_id carries the record id that supplied the samples.
    // Paths and field ids are parallel lists in request order.
    EXPECT_EQ(one(s.db(), "SELECT redacted_metadata_json FROM audit_events"),
              R"({"attempt_id":"rec_1","json_paths":["/name","/v","/o"],"field_ids":[")" +
                  promoted->field_ids[0] + R"(",")" + promoted->field_ids[1] + R"(",")" +
                  promoted->field_ids[2] + R"("]})");
    // A formula per path, typed after its sample.
    auto fields = load_table_fields(s.db(), table.id).value();
    // The second request reads /v of rec_1, which is 3, so the lookup gets the result type Number.
    const Field* number = find_field_by_id(fields, promoted->field_ids[1]);
    ASSERT_NE(number, nullptr);
    EXPECT_EQ(number->field_type.formula_definition().expression,
              R"(JSON_LOOKUP({field_src}, "/v"))");
    EXPECT_EQ(number->field_type.formula_definition().result_type,
              model::FormulaResultType::Number);
    // The sample at /o is an object, for which the formula leaves the result type unset.
    EXPECT_FALSE(find_field_by_id(fields, promoted->field_ids[2])
                     ->field_type.formula_definition()
                     .result_type);
}

// A single request is recorded differently from a list: the message is singular, the commit has a
// note, and the audit metadata uses json_path and field_id in place of the lists.
TEST_F(Promote, OneRequestGivesOneColumnCommitWithItsNote) {
    auto promoted = promote_json_path(s.store(), request("/name", "Person"));
    ASSERT_TRUE(promoted) << promoted.error();
    // The note contains a bar of its own. The expected text splits into the message Add column,
    // the note Person|formula and the count 1.
    EXPECT_EQ(one(s.db(), "SELECT message || '|' || json_extract(summary_json, '$.note') || '|' "
                          "|| json_extract(summary_json, '$.fields_added') FROM commits WHERE "
                          "id = '" + promoted->commit_id + "'"),
              "Add column|Person|formula|1");
    // The request id is promote_ followed by the new field id, which ties the audit row to the
    // column it added.
    EXPECT_EQ(one(s.db(), "SELECT redacted_metadata_json || ' ' || request_id FROM audit_events"),
              R"({"attempt_id":"rec_1","json_path":"/name","field_id":")" +
                  promoted->field_ids[0] + R"("} promote_)" + promoted->field_ids[0]);
}

// Covers the checks made on the requests and their samples before anything is stored, with the
// same error for an empty list as for one that is too long.
TEST_F(Promote, RequestRefusals) {
    struct Case {
        const char* name;
        std::vector<PromotePathRequest> requests;
        StorageError error;
    };
    std::vector<PromotePathRequest> many(51, request("/name", "P"));
    // Differs from the other request only in its source field, since one call may promote paths
    // from one source.
    auto other_source = request("/name", "P");
    other_source.field_id = "field_note";
    // A path absent from the document, such as /gone in rec_1, is refused like a null. The record
    // cases differ: rec_5 has a cell that does not parse, while rec_6 has no cell to read.
    const std::vector<Case> cases = {
        {"none", {}, StorageError::invalid_value("fields")},
        {"51", many, StorageError::invalid_value("fields")},
        {"two sources", {request("/name", "P"), other_source},
         StorageError::invalid_value("lookup source")},
        {"null value", {request("/gone", "P")}, StorageError::invalid_value("json path")},
        {"a..b", {request("/a..b", "P")}, StorageError::invalid_value("json path")},
        {"trailing slash", {request("/name/", "P")}, StorageError::invalid_value("json path")},
        {"cell not json", {request("/v", "P", "rec_5")}, StorageError::invalid_value("cell json")},
        {"no cell", {request("/v", "P", "rec_6")}, StorageError::invalid_value("cell")},
        {"unknown attempt", {[&] {
             // The request still names rec_1, so the error shows that a given attempt id is
             // checked and not passed over in favour of the record.
             auto r = request("/v", "P");
             r.attempt_id = "attempt_9";
             return r;
         }()},
         StorageError::invalid_value("attempt id")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = promote_json_paths(s.store(), c.requests);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), c.error);
    }
    EXPECT_EQ(field_count(), table.fields.size());
    // The pattern matches both Add column and Add columns, so it would catch a commit from either
    // form of promotion.
    EXPECT_EQ(one(s.db(), "SELECT count(*) FROM commits WHERE message LIKE 'Add column%'"), "0");
}

// A preview reports the field type and a shortened sample without adding a column. The values come
// first from a stored response of an attempt and then from a record cell.
TEST_F(Promote, PreviewsTypeAndClipTheSample) {
    // The attempt and the stored response share workspace, provider and intent, which is how the
    // response belongs to the attempt. Its document holds texts of 121 and 120 characters and an
    // explicit null.
    testing::exec(s.db(), "INSERT INTO integration_attempts (id, workspace_id, provider_id, "
                          "operation, intent_id, status, created_at) VALUES ('attempt_1', '" +
                              s.store().workspace_id() +
                              "', 'prov', 'op', 'intent_1', 'done', 1);"
                              "INSERT INTO integration_idempotency_records (workspace_id, "
                              "provider_id, intent_id, fingerprint, status, http_status, "
                              "response_json, locked_at, expires_at) VALUES ('" +
                              s.store().workspace_id() + "', 'prov', 'intent_1', 'f', "
                              "'succeeded', 200, '{\"t\":\"" + std::string(121, 'e') +
                              "\",\"u\":\"" + std::string(120, 'e') + "\",\"gone\":null}', 1, 9)");
    struct Case {
        const char* name;
        std::string path;
        std::string sample;
        FieldType::Kind kind;
    };
    // The two cases sit on either side of the limit: 120 characters pass unchanged, while 121 are
    // cut to the first 120 followed by an ellipsis.
    const std::vector<Case> cases = {
        {"121 characters are cut", "/t", std::string(120, 'e') + "\u2026", FieldType::Kind::Text},
        {"120 stay whole", "/u", std::string(120, 'e'), FieldType::Kind::Text},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The record is left empty so that the attempt is the only source of the sample.
        auto r = request(c.path, "P", "");
        r.attempt_id = "attempt_1";
        auto preview = preview_promote_path(s.store(), r);
        ASSERT_TRUE(preview) << preview.error();
        EXPECT_EQ(preview->samples, std::vector<std::string>{c.sample});
        EXPECT_EQ(preview->provider_id, "prov");
        EXPECT_EQ(preview->field_type.kind(), c.kind);
    }
    // A null in the response gives a type nothing to go on, so the preview refuses it with a label
    // of its own.
    auto r = request("/gone", "P", "");
    r.attempt_id = "attempt_1";
    EXPECT_EQ(preview_promote_path(s.store(), r).error(),
              StorageError::invalid_value("promote path value"));
    // Without an attempt the value comes from rec_1, where /v is a number and /o an object.
    auto number = preview_promote_path(s.store(), request("/v", "P"));
    ASSERT_TRUE(number);
    EXPECT_EQ(number->field_type.kind(), FieldType::Kind::Number);
    EXPECT_EQ(preview_promote_path(s.store(), request("/o", "P"))->field_type.kind(),
              FieldType::Kind::Json);
}

// In a syncing workspace one insert of three fields must queue three operations, in plan order and
// with ids built from the commit id.
TEST_F(Promote, SyncingWorkspacesQueueOneChainedOperationPerField) {
    testing::enable_sync(s.db(), "local_cache");
    // Empties the queue after sync is switched on, so the rows read below can only come from the
    // promotion.
    testing::exec(s.db(), "DELETE FROM sync_outbox");
    auto planned = std::vector<PlannedField>{plain("field_q0", FieldType::text(), "/v"),
                                             plain("field_q1", FieldType::number(), "/v"),
                                             plain("field_q2", FieldType::json(), "/v")};
    // The commit is kept in a variable, which the insert helper does not allow, because the
    // expected operation ids start with its id.
    CommitRow commit = commit_for(planned);
    ASSERT_TRUE(insert_promoted_fields(s.store(), s.store().workspace_id(), table.id, "field_src",
                                       planned, 1, commit, audit_for(planned)));
    // rowid gives the order in which the operations were queued, so index i must carry the suffix
    // _op followed by i.
    auto queued = rows(s.db(), "SELECT id, json_extract(payload_json, '$.payload.kind') FROM "
                               "sync_outbox ORDER BY rowid");
    ASSERT_EQ(queued.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(queued[i][0], commit.id + "_op" + std::to_string(i));
        EXPECT_EQ(queued[i][1], "upsert_field");
    }
}

}  // namespace
}  // namespace zevadev::storage
