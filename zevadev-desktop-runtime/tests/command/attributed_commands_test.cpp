/*
 * Runs the desktop commands for columns, cells, credentials, waterfalls and regional settings
 * against a guarded store, with user_alice as the subject in the access state. The fixture builds
 * one table with one row, and the tests then judge a command by two things: the result it returns
 * and the rows it leaves in the commits table. Successful edits must name the member and the
 * desktop source in the newest commit, while refused calls and reads must leave the commit count
 * as it was. One test switches the store to another instance id and expects the same authorization
 * error from a list of commands.
 */
#include "zevadev/desktop_runtime/command/attributed_commands.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "command/command_test_support.hpp"
#include "zevadev/desktop_runtime/command/table_column_commands.hpp"
#include "zevadev/model/input_binding.hpp"
#include "zevadev/storage/statement.hpp"
#include "zevadev/storage/tables/formula_columns.hpp"
#include "zevadev/storage/tables/row_commands.hpp"
#include "zevadev/storage/tables/table_commands.hpp"
#include "zevadev/storage/tables/tables.hpp"
#include "zevadev/storage/tables/waterfalls.hpp"
#include "zevadev/testing/pack_catalog.hpp"

namespace zevadev::desktop_runtime {
namespace {

using model::CellValue;
using model::StorageError;

// Builds an enrichment config that is bound to one field by id, so the caller must pass the id of
// an existing field and not its label. The tests vary the label or add a run condition and leave
// the rest as set here.
model::EnrichmentConfig finder(const std::string& input_field) {
    model::EnrichmentConfig config;
    config.provider_id = "leadmagic";
    config.method_id = "email_finder";
    config.input_map.emplace("domain", model::InputBinding::field_id(input_field));
    config.output_path = "/_zevadev_result/email";
    config.scope.first_n = {10, 100'000};
    return config;
}

// Two providers serve one capability, which lets a waterfall have two steps that differ only in
// provider. The capability declares the input "name", and each method maps its own parameter
// "full_name" to it, so a request has to supply its input under the key "name".
storage::ProviderPack two_finders() {
    using O = storage::OutcomeClass;
    storage::ProviderPack pack;
    pack.capabilities.push_back({storage::ResultCapability::email_finder,
                                 "Email Finder",
                                 {{"name", "Name"}},
                                 {O::valid},
                                 std::nullopt});
    for (const char* provider : {"hunter", "prospeo"}) {
        pack.methods.push_back({provider,
                                "find",
                                provider,
                                "Find",
                                storage::ResultCapability::email_finder,
                                {{"full_name", "name", true}}});
    }
    return pack;
}

// Only the two texts are set; the other search options keep the defaults of FindReplaceSpec.
model::FindReplaceSpec replace(std::string find, std::string replacement) {
    model::FindReplaceSpec spec;
    spec.find = std::move(find);
    spec.replacement = std::move(replacement);
    return spec;
}

// GoogleTest constructs a new fixture for each test, so commits, columns and keys made in one test
// are not seen by the next. Counts are still compared with a value taken inside the test, because
// SetUp itself writes to the store.
class AttributedCommands : public ::testing::Test {
protected:
    // The order matters: store() dereferences the writer, the first field's id can be read only
    // once the table exists, and the row needs that id for its cell. The row's text "acme" is what
    // the preview test later searches.
    void SetUp() override {
        workspace.writer = testing::make_guarded_store();
        access.fields.subject = "user_alice";
        table_id = storage::create_table(store(), std::string("Leads")).value();
        name = fields().at(0).id;
        record = storage::add_row(store(), table_id, {{name, CellValue::text("acme")}}).value();
    }
    // Usable only after SetUp has filled the writer.
    const storage::StoreHandle& store() { return workspace.writer->writer; }
    // Loads the table again on each call, so a label changed by a command is visible at once. The
    // vector is returned by value because the loaded table is a temporary.
    std::vector<model::Field> fields() {
        return storage::load_table(store(), table_id).value()->fields;
    }
    std::string query(const char* sql) {
        auto st = storage::Statement::prepare(store().connection(), sql).value();
        return st.step().value_or(false) ? st.text(0) : "<none>";
    }
    // Joins message, actor and source into one string so that a single comparison checks all
    // three. The source column holds JSON, which is why the expected strings have quotes around
    // desktop. Sorting by rowid picks the last inserted commit even when two share a timestamp.
    std::string newest_commit() {
        return query(
            "SELECT message || '|' || actor_id || '|' || source_json FROM commits ORDER BY rowid "
            "DESC LIMIT 1");
    }
    std::string commit_count() { return query("SELECT count(*) FROM commits"); }
    // Inserts the row with plain SQL and not through a command. The id is also used as the key's
    // name, and the provider is fixed to hunter, so two keys added here compete for the default of
    // the same provider.
    void add_key(const std::string& id, int is_default) {
        testing::exec_sql(store(),
                          "INSERT INTO provider_credential (id, workspace_id, provider_id, name, "
                          "secret_nonce, secret_ciphertext, is_default, created_at_utc_ms, "
                          "updated_at_utc_ms) VALUES ('" +
                              id + "', '" + store().workspace_id() + "', 'hunter', '" + id +
                              "', zeroblob(12), zeroblob(16), " + std::to_string(is_default) +
                              ", 1, 1)");
    }
    OpenWorkspace workspace;
    AccessState access;
    std::string table_id;
    // Holds the id of the table's first field, not its label.
    std::string name;
    std::string record;
};

TEST_F(AttributedCommands, EditsRunAsTheMemberAndPassStoreErrorsThrough) {
    // The edits in this test build on each other: the column added here is the one renamed next,
    // and the cell text set later is the one searched by find and replace.
    auto added = add_enrichment_column_command(workspace, access, table_id, "Email", finder(name));
    ASSERT_TRUE(added) << added.error().display();
    EXPECT_EQ(newest_commit(), "Add enrichment column|user_alice|\"desktop\"");

    ASSERT_TRUE(update_enrichment_column_command(workspace, access, table_id, added->field_id,
                                                 "Work email", finder(name)));
    EXPECT_EQ(newest_commit(), "Update enrichment column|user_alice|\"desktop\"");
    // The new column comes last in the table, so back() reads the label that was just updated.
    EXPECT_EQ(fields().back().label, "Work email");

    auto cell = update_cell_value_command(workspace, access, record, name, CellValue::text("beta"));
    ASSERT_TRUE(cell) << cell.error().display();
    EXPECT_EQ(cell->value, CellValue::text("beta"));
    EXPECT_EQ(newest_commit(), "Update cell|user_alice|\"desktop\"");

    // The cell holds "beta" from the step before, so replacing "bet" with "delt" gives "delta" and
    // changes one cell. With the original "acme" there would be no match.
    auto done = find_replace_command(workspace, access, table_id, {name, replace("bet", "delt")});
    ASSERT_TRUE(done) << done.error().display();
    EXPECT_EQ(done->changed, 1u);
    EXPECT_EQ(newest_commit(), "Find and replace|user_alice|\"desktop\"");

    // The default starts on cred_a, so finding only cred_b afterwards shows that the flag moved.
    // The query returns just the first default row.
    add_key("cred_a", 1);
    add_key("cred_b", 0);
    ASSERT_TRUE(make_default_credential_command(workspace, access, "cred_b"));
    EXPECT_EQ(query("SELECT id FROM provider_credential WHERE is_default = 1"), "cred_b");
    EXPECT_EQ(query("SELECT actor_id FROM audit_events WHERE action_json LIKE '%DefaultSet%'"),
              "user_alice");

    using Call = std::function<std::expected<void, CommandError>()>;
    // Commands return different value types, but the case table needs one signature. This discards
    // the value and keeps the error; commands that already return expected<void> are put in the
    // table without it.
    auto drop = [](auto result) -> std::expected<void, CommandError> {
        if (!result) return std::unexpected(result.error());
        return {};
    };
    struct Case {
        const char* name;
        Call call;
        StorageError expected;
    };
    // Each case pairs a call with the exact storage error it must return. The lambdas capture the
    // fixture and locals by reference and are run inside this test, after the edits above, so
    // "zzz" is searched for in "delta" and finds nothing.
    const Case cases[] = {
        {"enrichment label too long",
         [&] {
             return drop(add_enrichment_column_command(workspace, access, table_id,
                                                       std::string(81, 'x'), finder(name)));
         },
         StorageError::invalid_value("field label")},
        {"update of a text column",
         [&] {
             return update_enrichment_column_command(workspace, access, table_id, name, "X",
                                                     finder(name));
         },
         StorageError::invalid_value("field type")},
        {"cell of no field",
         [&] {
             return drop(update_cell_value_command(workspace, access, record, "field_none",
                                                   CellValue::null()));
         },
         StorageError::invalid_value("field")},
        {"nothing to replace",
         [&] {
             return drop(
                 find_replace_command(workspace, access, table_id, {name, replace("zzz", "y")}));
         },
         StorageError::invalid_value("nothing to replace")},
        {"key of no provider",
         [&] { return make_default_credential_command(workspace, access, "cred_none"); },
         StorageError::invalid_value("provider credential")},
        {"waterfall of a plain column",
         [&] { return drop(waterfall_detail_command(workspace, access, table_id, name, record)); },
         StorageError::invalid_value("waterfall")},
        {"refresh of a bad table id",
         [&] { return drop(refresh_computed_cells_command(workspace, access, "t-1", {record})); },
         StorageError::invalid_value("table")},
    };
    // The count is taken again for each case, so a stray commit is blamed on the call that made
    // it. The trace adds the case name to a failure, and the kind of error is asserted before
    // storage() is read.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = commit_count();
        auto result = c.call();
        ASSERT_FALSE(result);
        ASSERT_TRUE(result.error().is_storage()) << result.error().display();
        EXPECT_EQ(result.error().storage(), c.expected) << result.error().storage();
        EXPECT_EQ(commit_count(), before);
    }
}

TEST_F(AttributedCommands, ReadsWriteNothing) {
    const std::string before = commit_count();
    auto preview =
        preview_find_replace_command(workspace, access, table_id, {name, replace("cm", "x")});
    ASSERT_TRUE(preview) << preview.error().display();
    EXPECT_EQ(preview->changed, 1u);
    ASSERT_EQ(preview->samples.size(), 1u);
    // Replacing "cm" in "acme" with "x" leaves "a" + "x" + "e", which is "axe". The sample shows
    // the text as it would become.
    EXPECT_EQ(preview->samples[0].after, "axe");

    // A two-step waterfall over the name column; nothing has run on the row yet.
    auto step1 = add_enrichment_column_command(workspace, access, table_id, "S1", finder(name));
    ASSERT_TRUE(step1) << step1.error().display();
    // One accept list per step, in step order, since both formula calls below describe two steps.
    const std::vector<storage::AcceptList> accept{{storage::OutcomeClass::valid},
                                                  {storage::OutcomeClass::valid}};
    // A step's guard reads only the steps before it.
    auto guard =
        storage::waterfall_formula_texts(std::vector<std::string>{step1->field_id, "field_later"},
                                         storage::ResultCapability::email_finder, accept,
                                         std::vector<std::string>{"provider_response_lost"})
            .guards[1];
    // S2's id does not exist until S2 has been created, yet its guard must be in the config that
    // creates it. The guard is therefore computed with the id "field_later" in second place, and
    // guards[1] is taken because index 1 belongs to the second step.
    auto second = finder(name);
    second.run_condition = model::RecordPredicate{*guard, {}, {}};
    auto step2 = add_enrichment_column_command(workspace, access, table_id, "S2", second);
    ASSERT_TRUE(step2) << step2.error().display();
    // With both columns created, the formula texts are built again from the real ids, and the
    // result column is given the formula that reads them.
    const std::vector<std::string> steps{step1->field_id, step2->field_id};
    auto texts = storage::waterfall_formula_texts(steps, storage::ResultCapability::email_finder,
                                                  accept, {});
    auto result = storage::create_formula_column(store(), table_id, "Email", texts.result_formula,
                                                 steps, storage::kStoredAutomatic);
    ASSERT_TRUE(result) << result.error();
    // Taken after the setup writes, so the comparison that follows covers the trace call alone.
    const std::string commits = commit_count();
    auto trace = waterfall_detail_command(workspace, access, table_id, result->field_id, record);
    ASSERT_TRUE(trace) << trace.error().display();
    EXPECT_FALSE(trace->answered);
    ASSERT_EQ(trace->steps.size(), 2u);
    // The step must still appear in the trace although no provider has been called for this row.
    EXPECT_EQ(storage::waterfall_step_status_label(trace->steps[1].status), "Not run");
    EXPECT_EQ(commit_count(), commits);
    // Shows that creating the columns did raise the count, so the equality check above is made on
    // a number that can move.
    EXPECT_NE(before, commits);
}

TEST_F(AttributedCommands, WaterfallEditAsTheMember) {
    ::zevadev::testing::PackCatalog catalog(two_finders());
    // The spec's input key "name" matches the input declared in two_finders, and its value is the
    // id of the column to read. The steps are listed as hunter, then prospeo.
    storage::PackWaterfallRequest create;
    create.spec.label = "Email";
    create.spec.inputs = {{"name", name}};
    for (const char* provider : {"hunter", "prospeo"}) {
        create.spec.steps.push_back(
            {provider, "find", std::nullopt, std::nullopt, storage::CredentialChoice::own_key});
    }
    auto created = add_pack_waterfall_command(workspace, access, table_id, create);
    ASSERT_TRUE(created) << created.error().display();
    // Refers into the result of the create call, so it keeps the original order after the edit and
    // can be used to state the swapped one.
    const auto& steps = created->group.step_field_ids;

    // Both existing steps are kept by id and only their positions change: [0, 1] becomes [1, 0].
    storage::WaterfallEditRequest swap{created->group.result_field_id, {}};
    swap.edit.steps = {storage::WaterfallEdit::ExistingStep{steps[1]},
                       storage::WaterfallEdit::ExistingStep{steps[0]}};
    auto edited = apply_waterfall_edit_command(workspace, access, table_id, swap);
    ASSERT_TRUE(edited) << edited.error().display();
    EXPECT_EQ(edited->group.step_field_ids, (std::vector<std::string>{steps[1], steps[0]}));
    // The message contains "Email Finder", the capability's label in the pack, although the column
    // itself was labelled "Email".
    EXPECT_EQ(newest_commit(), "Edit Email Finder waterfall|user_alice|\"desktop\"");

    // The trace follows the new order.
    auto trace = waterfall_detail_command(workspace, access, table_id,
                                          created->group.result_field_id, record);
    ASSERT_TRUE(trace) << trace.error().display();
    // prospeo was added second, so finding it at index 0 proves that the trace uses the edited
    // order.
    EXPECT_EQ(trace->steps.at(0).provider_id, "prospeo");

    // Points the same edit at a step column in place of the waterfall's result column. It must be
    // refused as not being a waterfall, with no commit written.
    swap.result_field_id = steps[0];
    const std::string before = commit_count();
    auto refused = apply_waterfall_edit_command(workspace, access, table_id, swap);
    ASSERT_FALSE(refused);
    ASSERT_TRUE(refused.error().is_storage());
    EXPECT_EQ(refused.error().storage(), StorageError::invalid_value("waterfall"));
    EXPECT_EQ(commit_count(), before);
}

TEST_F(AttributedCommands, RegionalSettingsAreReadBackAfterTheWrite) {
    model::RegionalOverrides overrides;
    overrides.time_zone = "Europe/Berlin";
    auto saved = save_regional_settings_command(workspace, access, overrides);
    ASSERT_TRUE(saved) << saved.error().display();
    // Checks the value returned by the save itself; the separate read below then confirms that it
    // was stored.
    EXPECT_EQ(saved->time_zone, "Europe/Berlin");
    auto read = read_regional_settings_command(workspace, access);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->time_zone, "Europe/Berlin");

    // A store that cannot be written: the error comes back and nothing is read.
    testing::exec_sql(store(),
                      "CREATE TEMP TRIGGER no_settings BEFORE INSERT ON storage_metadata "
                      "BEGIN SELECT RAISE(ABORT, 'no'); END;"
                      "CREATE TEMP TRIGGER no_settings_update BEFORE UPDATE ON "
                      "storage_metadata BEGIN SELECT RAISE(ABORT, 'no'); END;");
    // Both triggers are needed so that the write fails whether it inserts a new metadata row or
    // updates the one already there. A different time zone is used so that the second save asks
    // for a real change.
    overrides.time_zone = "Asia/Tokyo";
    auto failed = save_regional_settings_command(workspace, access, overrides);
    ASSERT_FALSE(failed);
    ASSERT_TRUE(failed.error().is_storage());
    EXPECT_EQ(failed.error().storage().kind(), model::StorageErrorKind::StorageFailed);
}

// Changes the store's instance id so that the commands must refuse the workspace before doing
// their own work. The key is added first, so that making it the default has an existing row to
// name.
TEST_F(AttributedCommands, RefusedWorkspaceRunsNoBody) {
    add_key("cred_a", 1);
    testing::set_instance(store(), "inst_other");
    const std::string before = commit_count();
    using Call = std::function<std::expected<void, CommandError>()>;
    auto drop = [](auto result) -> std::expected<void, CommandError> {
        if (!result) return std::unexpected(result.error());
        return {};
    };
    // Some of these calls would fail anyway on a matching workspace: the waterfall detail of a
    // plain text column, for one, gives a storage error in the first test. Getting the user error
    // here shows that the workspace check comes first. Reads are listed along with writes.
    const std::pair<const char*, Call> calls[] = {
        {"add enrichment column",
         [&] {
             return drop(
                 add_enrichment_column_command(workspace, access, table_id, "E", finder(name)));
         }},
        {"update enrichment column",
         [&] {
             return update_enrichment_column_command(workspace, access, table_id, name, "E",
                                                     finder(name));
         }},
        {"update cell value",
         [&] {
             return drop(
                 update_cell_value_command(workspace, access, record, name, CellValue::null()));
         }},
        {"make default",
         [&] { return make_default_credential_command(workspace, access, "cred_a"); }},
        {"waterfall detail",
         [&] { return drop(waterfall_detail_command(workspace, access, table_id, name, record)); }},
        {"refresh",
         [&] {
             return drop(refresh_computed_cells_command(workspace, access, table_id, {record}));
         }},
        {"find and replace",
         [&] {
             return drop(
                 find_replace_command(workspace, access, table_id, {name, replace("a", "b")}));
         }},
        {"preview find and replace",
         [&] {
             return drop(preview_find_replace_command(workspace, access, table_id,
                                                      {name, replace("a", "b")}));
         }},
        {"add pack waterfall",
         [&] {
             return drop(
                 add_pack_waterfall_command(workspace, access, table_id, storage::PackWaterfallRequest{}));
         }},
        {"apply waterfall edit",
         [&] {
             return drop(apply_waterfall_edit_command(workspace, access, table_id,
                                                      storage::WaterfallEditRequest{name, {}}));
         }},
        {"save regional settings",
         [&] { return drop(save_regional_settings_command(workspace, access, {})); }},
    };
    for (const auto& [label, call] : calls) {
        SCOPED_TRACE(label);
        auto result = call();
        ASSERT_FALSE(result);
        // The error must be of the user kind before user() is read; a storage error here would
        // mean that a command's body had run.
        ASSERT_TRUE(result.error().is_user());
        EXPECT_EQ(result.error().user().code, "ZEVADEV_AUTH_UNAUTHORIZED");
    }
    EXPECT_EQ(commit_count(), before);
}

}  // namespace
}  // namespace zevadev::desktop_runtime
