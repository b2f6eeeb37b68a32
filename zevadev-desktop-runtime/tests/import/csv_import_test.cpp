// Scan, full read and import against a real store: column matching, the job's checks, what the
// write stores, and the whole flow through the apply command.

#include "zevadev/desktop_runtime/import/csv_import.hpp"

#include <gtest/gtest.h>

#include "import/import_fixture.hpp"
#include "zevadev/desktop_runtime/command/import_commands.hpp"
#include "zevadev/desktop_runtime/import/csv_import_rows.hpp"
#include "zevadev/desktop_runtime/import/csv_import_service.hpp"
#include "zevadev/desktop_runtime/import/import_scan.hpp"
#include "zevadev/desktop_runtime/import/selected_csv_file.hpp"
#include "zevadev/model/enrichment_config.hpp"
#include "zevadev/storage/tables/search_index.hpp"

namespace zevadev::desktop_runtime {
namespace {

using model::Field;
using model::FieldType;
using testing::query;
using testing::query_one;
using testing::write_file;

// Ids are given by the caller, so expectations and mappings can name a field without reading it
// back from the store.
Field text_field(std::string id, std::string key, std::string label) {
    return Field{std::move(id), std::move(key), std::move(label), FieldType::text()};
}

// Gives each test its own store, service and temporary directory. Scans and applies in one test
// share the service, whose registry is what links a scanned job to its later apply; claim_for
// leaves that link out for tests of the write alone.
class CsvImportTest : public ::testing::Test {
protected:
    void SetUp() override {
        workspace.writer = testing::make_guarded_store();
        access.fields.subject = "user_alice";
    }
    const storage::StoreHandle& store() { return workspace.writer->writer; }

    // Scans `text` against `table`; the scan must succeed with columns.
    ImportScan scan(const std::string& table, std::string_view text) {
        // The counter gives each scan a file of its own, so a second scan in the same test does
        // not overwrite the first one's file.
        const auto path = dir.path() / ("import" + std::to_string(files++) + ".csv");
        write_file(path, text);
        auto got = scan_import_file("user_alice", store(), workspace.writer->mutex, service.scope(),
                                    service.registry(), path, table);
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. On failure the caller gets an empty ImportScan, so tests check the
        // column count or job id before they index or dereference.
        EXPECT_TRUE(got.has_value()) << (got ? "" : got.error().message);
        return got ? std::move(*got) : ImportScan{};
    }

    // A claim over `text` as a scan would hand it over, without a registry entry behind it.
    std::unique_ptr<ImportClaim> claim_for(std::string_view text, std::size_t columns) {
        // The job id given here comes back in the stored origin value, which the import test below
        // compares as csv:import_job_test.
        auto claim = std::make_unique<ImportClaim>(service.shared_registry(), "import_job_test");
        // Column names are c0, c1 and so on, whatever the header in the text says. The count is
        // the caller's too and may differ from the text, which is how 257 columns are claimed over
        // a one-column file.
        for (std::size_t i = 0; i < columns; ++i) claim->columns.push_back("c" + std::to_string(i));
        claim->detected_encoding = "utf-8";
        // The view is copied into a shared string, so the claim does not depend on the caller's
        // buffer.
        claim->text = std::make_shared<const std::string>(text);
        return claim;
    }

    OpenWorkspace workspace;
    AccessState access;
    CsvImportService service;
    zevadev::testing::TempDir dir;
    int files = 0;
};

// Runs one file of 16 columns through a scan, with each column showing one outcome of matching,
// naming or type detection. Order matters: an earlier column can take a field or key and change
// what a later one gets, as Email does to E-mail.
TEST_F(CsvImportTest, ScanProposesTargetsKeysLabelsAndTypes) {
    model::EnrichmentConfig config{};
    auto table = testing::make_import_table(
        store(), "Leads",
        {text_field("field_fn", "first_name", "First"), text_field("field_em", "email", "Mail"),
         Field{"field_notes", "notes", "Notes AI", FieldType::enrichment(config)}});
    const std::vector<std::string> headers = {
        "First Name", "Email",  "E-mail", "Zip Code",   "Full Name", "Name",  "???",
        "!!!",        "Notes",  "Status", "Phone",      "Flag",      "Count", "Day",
        "Account ID", "Status"};
    std::string text;
    for (std::size_t i = 0; i < headers.size(); ++i) text += (i ? "," : "") + headers[i];
    text += "\n";
    const char* statuses[] = {"Open", "Won", "Lost"};
    // Thirty rows give detection something to count: each status occurs ten times, while the x, y
    // and n values are different in every row.
    for (int r = 0; r < 30; ++r) {
        const std::string n = std::to_string(r);
        // The day part is 1 + r % 9, so it stays one digit and the date valid: r = 8 gives
        // 2024-01-09 and r = 9 starts again at 2024-01-01. Count also cycles through three values
        // but is expected as a number, not a select. Zip codes and account ids are digits
        // throughout, yet no type is suggested for them.
        text += "Ada,a@b.co,a@b.co,100" + n + ",Ada L,Ada,x" + n + ",y" + n + ",n" + n + "," +
                statuses[r % 3] + ",12," + (r % 2 ? "yes" : "no") + "," + std::to_string(r % 3) +
                ",2024-01-0" + std::to_string(1 + r % 9) + "," + std::to_string(100 + r) + "," +
                statuses[r % 3] + "\n";
    }
    const ImportScan got = scan(table.id, text);
    // Fatal, since the loop below indexes the columns by position.
    ASSERT_EQ(got.columns.size(), headers.size());
    // The default Name field gets its id from the store, so it is read back here instead of
    // spelled out.
    const std::string name_id = table.fields.at(0).id;

    // The suggested kind is set only on columns that become new fields; matched and skipped
    // columns expect none.
    struct Expect {
        ColumnTarget target;
        std::optional<std::string> note;
        std::optional<FieldType::Kind> suggested;
    };
    const std::string full = "Full name column. Pick the field it belongs in, or keep it skipped.";
    using K = FieldType::Kind;
    const std::vector<Expect> expected = {
        {ExistingFieldColumn{"field_fn"}, std::nullopt, std::nullopt},
        {ExistingFieldColumn{"field_em"}, std::nullopt, std::nullopt},
        // Reaches email through the alias but comes second: a new field of its own.
        {NewFieldColumn{"e_mail", "E-mail"}, std::nullopt, K::Email},
        {NewFieldColumn{"zip", "Zip Code"}, "Matched alias: zip", std::nullopt},
        {SkipColumn{}, full, std::nullopt},
        {ExistingFieldColumn{name_id}, std::nullopt, std::nullopt},
        {NewFieldColumn{"field_1", "???"}, std::nullopt, std::nullopt},
        {NewFieldColumn{"field_1_2", "!!!"}, std::nullopt, std::nullopt},
        // The enrichment field is no target but its key is taken.
        {NewFieldColumn{"notes_2", "Notes"}, std::nullopt, std::nullopt},
        {NewFieldColumn{"status", "Status"}, std::nullopt, K::SingleSelect},
        {NewFieldColumn{"phone", "Phone"}, "Matched alias: phone", K::Phone},
        {NewFieldColumn{"flag", "Flag"}, std::nullopt, K::Boolean},
        {NewFieldColumn{"count", "Count"}, std::nullopt, K::Number},
        {NewFieldColumn{"day", "Day"}, std::nullopt, K::Date},
        {NewFieldColumn{"account_id", "Account ID"}, std::nullopt, std::nullopt},
        {NewFieldColumn{"status_2", "Status 2"}, std::nullopt, K::SingleSelect},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const ScannedColumn& column = got.columns[i];
        EXPECT_EQ(column.target, expected[i].target) << column.header;
        EXPECT_EQ(column.note, expected[i].note) << column.header;
        // Only the kind is compared, so the choices inside a suggested select are not checked
        // here.
        EXPECT_EQ(column.suggested_type ? std::optional(column.suggested_type->kind()) : std::nullopt,
                  expected[i].suggested)
            << column.header;
    }
    EXPECT_TRUE(got.columns[9].select_like);
    EXPECT_EQ(got.columns[15].header, "Status 2") << "header names are made unique first";
    // Both optionals must be filled before the next line dereferences them.
    ASSERT_TRUE(got.import_job_id && got.preview);
    EXPECT_EQ(got.preview->import_job_id, *got.import_job_id);
    EXPECT_TRUE(got.messages.empty());

    // The action is stored as JSON text, so the quotation marks belong to the value being
    // compared.
    auto audit = query(store(),
                       "SELECT request_id, redacted_metadata_json, actor_id FROM audit_events "
                       "WHERE action_json = '\"ImportPreviewed\"'");
    ASSERT_EQ(audit.size(), 1u);
    EXPECT_TRUE(audit[0][0].starts_with("import_preview_"));
    // The whole string is compared, so a header or cell value slipping into the audit metadata
    // would fail here.
    EXPECT_EQ(audit[0][1], R"({"detected_encoding":"utf-8","delimiter":","})");
    EXPECT_EQ(audit[0][2], "user_alice");
}

// Separates two outcomes: a file whose content cannot be decoded is still a successful scan that
// carries a message, while a bad table id, a missing file or the wrong access is an error with a
// code.
TEST_F(CsvImportTest, UnreadableFilesScanWithTheirSentenceAndBadInputIsRefused) {
    auto table = testing::make_import_table(store(), "Leads");
    const auto path = dir.path() / "bad.csv";
    // The mark announces UTF-8, but C3 opens a two-byte sequence and the bracket after it is no
    // continuation byte. The literal is split because the letter a would otherwise be read as part
    // of the hex escape.
    write_file(path, "\xEF\xBB\xBF" "a,\xC3(\n");
    auto got = scan_import_file(std::nullopt, store(), workspace.writer->mutex, service.scope(),
                                service.registry(), path, table.id);
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(got->columns.empty());
    // Without a job id there is nothing a later apply could name.
    EXPECT_FALSE(got->import_job_id.has_value());
    EXPECT_EQ(got->messages, std::vector<std::string>{
                                 "Could not read this CSV encoding. Try 'CSV UTF-8 (Comma "
                                 "delimited)' from Excel."});
    EXPECT_EQ(got->file_name, "bad.csv");

    // The same file scanned without an error above, so this refusal comes from the table id.
    EXPECT_EQ(scan_import_file(std::nullopt, store(), workspace.writer->mutex, service.scope(),
                               service.registry(), path, "bad id")
                  .error()
                  .code,
              "ZEVADEV_INVALID_INPUT");
    EXPECT_EQ(scan_import_file(std::nullopt, store(), workspace.writer->mutex, service.scope(),
                               service.registry(), dir.path() / "absent.csv", table.id)
                  .error()
                  .code,
              "ZEVADEV_INVALID_INPUT");
    // An import held to a cloud workspace's access refuses the local scan.
    CsvImportService held;
    // A second service is bound, which leaves the scope of the fixture's own service as it was.
    // Path and table are those of the first scan, so only the scope can cause the refusal.
    WorkspaceAccessContext cloud;
    cloud.workspace_id = "ws_cloud";
    ASSERT_TRUE(held.scope().bind_cloud(cloud, true));
    EXPECT_EQ(scan_import_file(std::nullopt, store(), workspace.writer->mutex, held.scope(),
                               held.registry(), path, table.id)
                  .error()
                  .code,
              "ZEVADEV_AUTH_UNAUTHORIZED");
}

// Each case breaks one rule and must fail with that rule's label. The cases share two tables, so
// anything a refused import left behind would show in the counts after the loop.
TEST_F(CsvImportTest, JobRefusesBadMappingsAndLeavesTheTableUnchanged) {
    model::EnrichmentConfig config{};
    auto table = testing::make_import_table(
        store(), "Leads",
        {text_field("field_a", "a", "A"), Field{"field_ai", "ai", "AI", FieldType::enrichment(config)}});
    // This table already uses the origin field's key for a plain text field, so the import cannot
    // add or reuse an origin field there.
    auto table_origin_text = testing::make_import_table(
        store(), "Tagged", {text_field("field_src", "list_import_origin", "Origin")});
    const ExistingFieldMapping to_a{"field_a"};
    auto new_text = [](std::string key, std::string label = "New") {
        return NewFieldMapping{std::move(key), std::move(label), FieldType::text()};
    };
    // The column count goes to the claim, separately from the text; label is the exact error text
    // expected.
    struct Case {
        const char* name;
        std::string table;
        std::string text;
        std::size_t columns;
        std::vector<ImportMapping> mappings;
        const char* label;
    };
    // Some cases fix the order of checks or a fine distinction. The 257 mappings are also nothing
    // but skips, yet the column limit is what gets reported. The id field-zz is malformed because
    // of its hyphen, while field_zz is well formed but unknown. The row "2," has two values for
    // one column and is refused although the second is empty.
    const std::vector<Case> cases = {
        {"one mapping short", table.id, "x,y\n1,2\n", 2, {to_a}, "invalid import mappings"},
        {"only skips", table.id, "x,y\n1,2\n", 2, {SkipMapping{}, SkipMapping{}}, "invalid import mappings"},
        {"more than 256 columns", table.id, "x\n1\n", 257,
         std::vector<ImportMapping>(257, SkipMapping{}), "invalid import columns"},
        {"one field twice", table.id, "x,y\n1,2\n", 2, {to_a, to_a}, "invalid import field"},
        {"enrichment target", table.id, "x\n1\n", 1, {ExistingFieldMapping{"field_ai"}}, "invalid import field"},
        {"unknown field", table.id, "x\n1\n", 1, {ExistingFieldMapping{"field_zz"}}, "invalid import field"},
        {"bad field id", table.id, "x\n1\n", 1, {ExistingFieldMapping{"field-zz"}}, "invalid field"},
        {"new key of an existing field", table.id, "x\n1\n", 1, {new_text("a")}, "invalid field key"},
        {"one new key twice", table.id, "x,y\n1,2\n", 2, {new_text("k", "K1"), new_text("k", "K2")},
         "invalid field key"},
        {"label of 81 bytes", table.id, "x\n1\n", 1, {new_text("k", std::string(81, 'l'))},
         "invalid field label"},
        {"computed new field", table.id, "x\n1\n", 1,
         {NewFieldMapping{"k", "K", FieldType::enrichment(config)}}, "invalid field type"},
        {"row with an extra empty value", table.id, "x\n1\n2,\n", 1, {to_a}, "invalid csv row"},
        {"origin key on a text field", table_origin_text.id, "x\n1\n", 1, {new_text("k")},
         "invalid import source field"},
    };
    // Creating the two tables made commits of its own, so the loop is measured against this count
    // and not against zero.
    const std::string before = query_one(store(), "SELECT count(*) FROM commits");
    for (const auto& c : cases) {
        // A fresh claim for each case keeps one refusal from affecting the next.
        auto claim = claim_for(c.text, c.columns);
        auto got = run_csv_import(store(), *claim, c.table, c.mappings, ImportRunSetting::FollowTable);
        ASSERT_FALSE(got.has_value()) << c.name;
        EXPECT_EQ(got.error().display(), c.label) << c.name;
        // The done flag marks a stored import, so a refused one must leave it unset; the
        // successful import in the next test checks the opposite.
        EXPECT_FALSE(claim->done.load()) << c.name;
    }
    EXPECT_EQ(query_one(store(), "SELECT count(*) FROM commits"), before);
    EXPECT_EQ(query_one(store(), "SELECT count(*) FROM local_records"), "0");

    // 80 bytes is the longest label.
    auto claim = claim_for("x\n1\n", 1);
    // Differs from the refused label case by a single byte. It comes after the count checks
    // because it does write a commit.
    EXPECT_TRUE(run_csv_import(store(), *claim, table.id, {new_text("k", std::string(80, 'l'))},
                               ImportRunSetting::FollowTable));
}

// Follows one small file into the store: dropped rows, values that don't fit, choices collected
// from cells, unique labels, the origin field and the audit entry.
TEST_F(CsvImportTest, ImportStoresRecordsChoicesOriginAndCounts) {
    // The label "source" is there to clash with the new column's label and then with the origin
    // field's.
    auto table = testing::make_import_table(
        store(), "Leads", {text_field("field_s", "src", "source"),
                           Field{"field_n", "amount", "Amount", FieldType::number()}});
    const std::string text =
        "name,amount,tags,stage\n"
        "Ada,12,\"a, b\",Open\n"
        "Bob,abc,\"B,c\",open\n"
        " , ,,\n"  // nothing to import: dropped, not counted
        "Cy,,c,Won\n";
    auto claim = claim_for(text, 4);
    const std::string name_id = table.fields.at(0).id;
    // Both select fields start without choices, so the choices read back below must come from the
    // cells.
    auto commit = run_csv_import(
        store(), *claim, table.id,
        {ExistingFieldMapping{name_id}, ExistingFieldMapping{"field_n"},
         NewFieldMapping{"tags", "Tags", FieldType::multi_select({})},
         NewFieldMapping{"stage", "source", FieldType::single_select({})}},
        ImportRunSetting::Hold);
    ASSERT_TRUE(commit.has_value()) << commit.error();
    EXPECT_TRUE(claim->done.load());
    EXPECT_EQ(commit->message, "Import CSV");
    // Four data rows less the blank one. The row with only spaces and commas adds neither a record
    // nor an emptied value.
    EXPECT_EQ(commit->summary.rows_added, 3u);
    EXPECT_EQ(commit->summary.fields_added, 3u) << "two new fields and the origin field";
    // Only "abc" counts, because it is no number; Cy's amount was empty to begin with.
    EXPECT_EQ(commit->summary.note, "1 value didn't fit its field and was left empty");

    auto fields = query(store(), "SELECT key, label, field_type_json FROM local_fields WHERE "
                                 "table_id = '" + table.id + "' ORDER BY position");
    // Name, source and Amount were there before; Tags, the stage column and the origin field
    // follow in that order.
    ASSERT_EQ(fields.size(), 6u);
    EXPECT_EQ(fields[3][1], "Tags");
    EXPECT_EQ(fields[4][1], "source 2") << "labels are unique ignoring case";
    EXPECT_EQ(fields[5][0], "list_import_origin");
    // "source" belongs to the old field and "source 2" to the stage column, and case is ignored,
    // so the origin field's Source moves on to 3.
    EXPECT_EQ(fields[5][1], "Source 3");
    // First spellings kept, colours by position.
    auto tags = query(store(), "SELECT json_extract(value, '$.name'), json_extract(value, "
                               "'$.color') FROM local_fields, json_each(json_extract("
                               "field_type_json, '$.MultiSelect.choices')) WHERE local_fields.key = 'tags'");
    // Ada's cell gives a and b. Bob's "B" matches b and adds no choice, so c comes third and takes
    // the third colour.
    EXPECT_EQ(tags, (std::vector<std::vector<std::string>>{{"a", "blue"}, {"b", "cyan"}, {"c", "teal"}}))
        << "colour names as the field type JSON writes them";

    const std::string origin =
        R"({"zevadev_source":"csv:import_job_test"})";
    auto metadata = query_one(store(), "SELECT redacted_metadata_json FROM audit_events WHERE "
                                       "action_json = '\"ImportApplied\"'");
    // Emptied values are counted by field id, not by key or label, and the text itself is not
    // recorded.
    EXPECT_EQ(metadata, R"({"detected_encoding":"utf-8","values_emptied":1,"values_emptied_by_field":{"field_n":1},"run_imported_rows":"Hold"})");
    // Record data is keyed by field id, so the id is needed to build the JSON path below.
    const std::string origin_id = query_one(
        store(), "SELECT id FROM local_fields WHERE key = 'list_import_origin' AND table_id = '" +
                     table.id + "'");
    EXPECT_EQ(query_one(store(), "SELECT count(*) FROM local_record_data WHERE json_extract(fields, "
                                 "'$." + origin_id + "') = '" + origin + "'"),
              "3");
}

// Checks both sides of the 120-field limit. The default Name field counts too, so 118 extra fields
// make 119 and leave one place, while 119 make 120. The full table still takes the import, only
// without an origin field.
TEST_F(CsvImportTest, OriginFieldOnlyWhileTheTableHasRoom) {
    for (const std::size_t extra : {118u, 119u}) {
        std::vector<Field> fields;
        // The size is part of each id, so the two tables built in this one store share no field
        // ids: field_118x0 and field_119x0.
        for (std::size_t i = 0; i < extra; ++i)
            fields.push_back(text_field("field_" + std::to_string(extra) + "x" + std::to_string(i),
                                        "x" + std::to_string(i),
                                        "X" + std::to_string(i)));
        auto table = testing::make_import_table(store(), "T" + std::to_string(extra), fields);
        auto claim = claim_for("a\n1\n", 1);
        // The only mapping goes to an existing field, so any added field must be the origin field.
        auto commit = run_csv_import(store(), *claim, table.id, {ExistingFieldMapping{fields[0].id}},
                                     ImportRunSetting::FollowTable);
        ASSERT_TRUE(commit.has_value()) << commit.error();
        // 119 fields leave room for the origin field; 120 do not.
        EXPECT_EQ(commit->summary.fields_added, extra == 118 ? 1u : 0u) << extra;
    }
}

// Takes a job through its required order: scan, full read, apply. An apply before the full read or
// after a stored import is refused.
TEST_F(CsvImportTest, ScanFullReadAndApplyThroughTheCommand) {
    auto table = testing::make_import_table(store(), "Leads");
    std::string text = "Name,City\n";
    for (int i = 0; i < 50; ++i) text += "Person " + std::to_string(i) + ",Town " + std::to_string(i % 7) + "\n";
    text += "\n";  // a trailing blank line never fails an import
    const ImportScan scanned = scan(table.id, text);
    ASSERT_TRUE(scanned.import_job_id);
    const std::string job = *scanned.import_job_id;
    const std::vector<ImportMapping> mappings = {
        ExistingFieldMapping{table.fields.at(0).id},
        NewFieldMapping{"city", "City", FieldType::text()}};

    // All three calls pass the same arguments, so a different result can only come from the state
    // of the job.
    auto apply = [&] {
        return apply_import_job(workspace, access, service, table.id, job, mappings,
                                ImportRunSetting::FollowTable);
    };
    EXPECT_EQ(apply().error().user().code, "ZEVADEV_INVALID_INPUT") << "not read in full yet";
    // This full read is what makes the job ready; the same apply that was just refused succeeds
    // after it.
    ASSERT_EQ(scan_import_job(service.registry(), job).value().status, ImportScanStatus::Ready);

    auto applied = apply();
    ASSERT_TRUE(applied.has_value()) << applied.error().display();
    EXPECT_EQ(applied->rows_added, 50u);
    EXPECT_EQ(query_one(store(), "SELECT count(*) FROM local_records WHERE table_id = '" + table.id + "'"),
              "50");
    EXPECT_EQ(storage::search_backlog_rows(store().connection()).value(), 0)
        << "the apply drains the search queue";
    EXPECT_FALSE(service.registry().find_live(job)) << "a stored import is forgotten";
    // With the job gone from the registry, repeating the apply cannot store the rows a second
    // time.
    EXPECT_EQ(apply().error().user().code, "ZEVADEV_INVALID_INPUT");
}

}  // namespace
}  // namespace zevadev::desktop_runtime
