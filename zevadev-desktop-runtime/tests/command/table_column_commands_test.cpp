/*
 * Drives the column and cell commands against a real guarded store and checks both the resulting
 * fields and the commit each command leaves behind. A command takes the workspace, which holds the
 * writer, and the access state, whose subject becomes the commit's actor. The tests then reload
 * the table or read the newest commit straight from the database. The last two tests build
 * waterfalls, one from the installed provider pack and one from a small pack made in the test.
 */
#include "zevadev/desktop_runtime/command/table_column_commands.hpp"

#include <gtest/gtest.h>

#include "command/command_test_support.hpp"
#include "zevadev/connectors/provider_pack.hpp"
#include "zevadev/testing/pack_catalog.hpp"
#include "zevadev/desktop_runtime/command/attributed_commands.hpp"
#include "zevadev/model/attribution.hpp"
#include "zevadev/storage/statement.hpp"
#include "zevadev/storage/tables/row_commands.hpp"
#include "zevadev/storage/tables/table_commands.hpp"
#include "zevadev/storage/tables/tables.hpp"

namespace zevadev::desktop_runtime {
namespace {

using model::StorageError;

// The subject user_alice has to be set before a command runs, because the commit texts compared
// below contain it as the actor.
class ColumnCommands : public ::testing::Test {
protected:
    void SetUp() override {
        workspace.writer = testing::make_guarded_store();
        access.fields.subject = "user_alice";
        table_id = storage::create_table(store(), std::string("Leads")).value();
        // A new table already has one field. Its id is kept in name and serves as the formula
        // input, the insert anchor and the cell to edit.
        name = fields().at(0).id;
    }
    const storage::StoreHandle& store() { return workspace.writer->writer; }
    // The table is loaded again on each call, so a result shows what is stored now. Keep a copy
    // when a before and after comparison is needed.
    std::vector<model::Field> fields() {
        return storage::load_table(store(), table_id).value()->fields;
    }
    std::string newest_commit() {
        auto st = storage::Statement::prepare(
                      store().connection(),
                      "SELECT message || '|' || actor_id || '|' || source_json FROM "
                      "commits ORDER BY rowid DESC LIMIT 1")
                      .value();
        return st.step().value_or(false) ? st.text(0) : "<none>";
    }
    OpenWorkspace workspace;
    AccessState access;
    std::string table_id;
    std::string name;
};

TEST_F(ColumnCommands, FormulaEditorSaveCreatesOnceThenUpdates) {
    // With no field id the save creates a column. The expression refers to its input by field id
    // in braces, and the same id is listed again as an input.
    FormulaColumnSave save{table_id, std::nullopt,
                           "Upper",  "UPPER({" + name + "})",
                           {name},   storage::kStoredAutomatic};
    auto created = save_formula_column(workspace, access, save);
    ASSERT_TRUE(created.has_value()) << created.error().display();
    EXPECT_EQ(newest_commit(), "Create formula column|user_alice|\"desktop\"");
    ASSERT_EQ(fields().size(), 2u);

    // Setting the id that the first save returned turns the same request into an update. Without
    // it the save would describe a new column.
    save.field_id = created->field_id;
    save.expression = "LOWER({" + name + "})";
    auto updated = save_formula_column(workspace, access, save);
    ASSERT_TRUE(updated.has_value()) << updated.error().display();
    EXPECT_EQ(updated->field_id, created->field_id);
    EXPECT_EQ(fields().size(), 2u);  // never a second field
    EXPECT_EQ(fields()[1].field_type.formula_definition().expression, "LOWER({" + name + "})");
    EXPECT_EQ(newest_commit(), "Update formula column|user_alice|\"desktop\"");

    // A column another column reads cannot be deleted; the store's error passes unchanged.
    auto in_use = delete_column_command(workspace, access, table_id, name);
    ASSERT_FALSE(in_use.has_value());
    ASSERT_TRUE(in_use.error().is_storage());
    EXPECT_EQ(in_use.error().storage().kind(), model::StorageErrorKind::FieldInUse);
    // Converting the formula column to a stored field ends its dependency on the input column, and
    // so the deletion that was refused just above now succeeds.
    ASSERT_TRUE(convert_to_stored_field_command(workspace, access, table_id, created->field_id)
                    .has_value());
    EXPECT_TRUE(delete_column_command(workspace, access, table_id, name).has_value());
}

TEST_F(ColumnCommands, InsertRenameDeleteAsTheMember) {
    // The flag true places the new column after the anchor: it is found at index 1 below, directly
    // behind the first field. The next insert passes false, and no label.
    auto inserted = insert_column_command(workspace, access, table_id, name, true,
                                          std::string("Email"), model::FieldType::email());
    ASSERT_TRUE(inserted.has_value()) << inserted.error().display();
    EXPECT_EQ(newest_commit(), "Insert column|user_alice|\"desktop\"");
    ASSERT_TRUE(
        rename_column_command(workspace, access, table_id, inserted->id, "Work email").has_value());
    EXPECT_EQ(fields()[1].label, "Work email");
    auto second = insert_column_command(workspace, access, table_id, name, false, std::nullopt,
                                        model::FieldType::text());
    ASSERT_TRUE(second.has_value());
    // Both columns go in one command and one commit, whose message has the plural Delete columns.
    // Only the table's first field is left.
    ASSERT_TRUE(delete_columns_command(workspace, access, table_id, {inserted->id, second->id})
                    .has_value());
    EXPECT_EQ(fields().size(), 1u);
    EXPECT_EQ(newest_commit(), "Delete columns|user_alice|\"desktop\"");
    // Added after the last field and named by the store.
    auto added = add_column_command(workspace, access, table_id, std::nullopt,
                                    model::FieldType::number());
    ASSERT_TRUE(added.has_value()) << added.error().display();
    EXPECT_FALSE(added->label.empty());
    // The returned id must be that of the last field, which shows that adding, unlike inserting,
    // needs no anchor.
    EXPECT_EQ(fields().back().id, added->id);
    EXPECT_EQ(newest_commit(), "Add column|user_alice|\"desktop\"");
}

TEST_F(ColumnCommands, AttributionIsRestoredAfterAFailedStoreCall) {
    // An attribution is already in force when the command starts. The command works under its own,
    // so it has to put this one back even when the store refuses the rename; otherwise later
    // writes in the same scope would carry the wrong actor.
    model::AttributionScope outer(model::Attribution::make(std::string_view("someone_else"),
                                                           model::AttributionSource::api()));
    auto failed = rename_column_command(workspace, access, table_id, "field_missing", "X");
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().is_storage());
    EXPECT_EQ(model::current_attribution().actor_id, "someone_else");
}

TEST_F(ColumnCommands, TypeChangePreviewAndCellEdits) {
    // The row is added directly through storage, so the first edit made by a command is the update
    // from "12" to "42".
    auto record = storage::add_row(store(), table_id, {{name, model::CellValue::text("12")}});
    ASSERT_TRUE(record.has_value());
    ASSERT_TRUE(
        update_cell_command(workspace, access, *record, name, model::CellInput::text_value("42"))
            .has_value());
    EXPECT_EQ(newest_commit(), "Update cell|user_alice|\"desktop\"");
    auto preview =
        preview_type_change_command(workspace, access, table_id, name, model::FieldType::number());
    ASSERT_TRUE(preview.has_value()) << preview.error().display();
    // Taken after the preview, so the comparison below covers only the commit made by the type
    // change itself.
    const std::string before = newest_commit();
    ASSERT_TRUE(
        change_field_type_command(workspace, access, table_id, name, model::FieldType::number())
            .has_value());
    EXPECT_NE(newest_commit(), before);
    // Cutting at the first bar drops the message, so the check covers actor and source without
    // fixing the wording.
    EXPECT_EQ(newest_commit().substr(newest_commit().find('|')), "|user_alice|\"desktop\"");
    // The column is a number by now. Asking for the type it already has is an invalid value, not a
    // silent success.
    auto unchanged =
        change_field_type_command(workspace, access, table_id, name, model::FieldType::number());
    ASSERT_FALSE(unchanged.has_value());
    EXPECT_EQ(unchanged.error().storage(), StorageError::invalid_value("field type"));
    auto settings = read_regional_settings_command(workspace, access);
    ASSERT_TRUE(settings.has_value());
}

TEST_F(ColumnCommands, EmailFinderWaterfallFromTheInstalledPack) {
    // The pack must be started before the waterfall is built, since the steps' methods and input
    // maps come from it.
    ASSERT_TRUE(connectors::start_provider_pack());
    // Maps each label to the id of the column made for it, because the waterfall inputs are bound
    // by id and not by label.
    std::map<std::string, std::string> columns;
    for (const char* label : {"First name", "Last name", "Domain", "Full name"}) {
        auto added = add_column_command(workspace, access, table_id, std::string(label),
                                        model::FieldType::text());
        ASSERT_TRUE(added.has_value()) << added.error().display();
        columns[label] = added->id;
    }
    storage::PackWaterfallSpec spec;
    spec.label = "Work email";
    spec.capability = storage::ResultCapability::email_finder;
    // The left side is the pack's name for an input and the right side is the column that feeds
    // it. All four are bound once for the whole waterfall, and each step takes the ones its method
    // needs.
    spec.inputs = {{"first_name", columns["First name"]},
                   {"last_name", columns["Last name"]},
                   {"domain", columns["Domain"]},
                   {"full_name", columns["Full name"]}};
    // The pack's members in its order; the strict option takes the pack's strict list.
    for (const char* provider : {"icypeas", "findymail", "prospeo"}) {
        // The method name differs by provider: prospeo is called through enrich_person, the other
        // two through email_finder.
        const char* method = std::string_view(provider) == "prospeo" ? "enrich_person"
                                                                      : "email_finder";
        spec.steps.push_back(
            {provider, method, std::nullopt, std::nullopt, storage::CredentialChoice::own_key});
    }
    // Strict narrows what each step accepts to the single outcome valid, which the loop over
    // step_accept confirms for all three steps.
    spec.strict = true;
    auto created = add_pack_waterfall_command(workspace, access, table_id, spec);
    ASSERT_TRUE(created.has_value()) << created.error().display() << created.error().storage().kind_name() << " " << created.error().storage().label();
    EXPECT_EQ(newest_commit(), "Add Email Finder waterfall|user_alice|\"desktop\"");
    ASSERT_EQ(created->group.step_field_ids.size(), 3u);
    for (const storage::AcceptList& accept : created->group.step_accept)
        EXPECT_EQ(accept, storage::AcceptList{storage::OutcomeClass::valid});

    // Each step reads the method's own inputs through the pack's input map.
    const std::vector<model::Field> after = fields();
    // Returns a copy of the field. The id must exist in the list, as the end iterator is not
    // checked before it is dereferenced.
    auto field = [&](const std::string& id) {
        return *std::find_if(after.begin(), after.end(),
                             [&](const model::Field& f) { return f.id == id; });
    };
    // Binding a member of the returned temporary to a const reference keeps the whole Field alive
    // to the end of the test, so the config pointer taken from it stays usable.
    const auto& icypeas = field(created->group.step_field_ids[0]).field_type;
    const model::EnrichmentConfig* config = &icypeas.enrichment_config();
    EXPECT_EQ(config->provider_id, "icypeas");
    std::vector<std::string> keys;
    for (const auto& [key, binding] : config->input_map) keys.push_back(key);
    // Of the four bound inputs this step takes three, under the provider's own names: domain
    // becomes domain_or_company, and the full name is left out.
    EXPECT_EQ(keys, (std::vector<std::string>{"domain_or_company", "firstname", "lastname"}));

    // A method the pack does not map is refused and nothing is written.
    spec.steps.resize(2);
    // The first step is still valid and only the second is not, so the refusal covers the request
    // as a whole: no column is added for the good step either.
    spec.steps[1] = {"blitz", "find_people", std::nullopt, std::nullopt,
                     storage::CredentialChoice::own_key};
    auto refused = add_pack_waterfall_command(workspace, access, table_id, spec);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().storage(), StorageError::invalid_value("waterfall step"));
    EXPECT_EQ(fields().size(), after.size());
}

TEST_F(ColumnCommands, PackWaterfallAsTheMember) {
    using O = storage::OutcomeClass;
    // A pack built by hand makes the result independent of what the installed pack contains.
    storage::ProviderPack pack;
    pack.capabilities.push_back({storage::ResultCapability::email_finder,
                                 "Email Finder",
                                 {{"name", "Name"}},
                                 {O::valid},
                                 std::nullopt});
    for (const char* provider : {"hunter", "prospeo"}) {
        // The method calls its input full_name and the pack calls it name. The request below binds
        // only the pack's name, and the method's mapping connects the two.
        pack.methods.push_back({provider,
                                "find",
                                provider,
                                "Find",
                                storage::ResultCapability::email_finder,
                                {{"full_name", "name", true}}});
    }
    ::zevadev::testing::PackCatalog catalog(pack);
    // The request wraps a spec. The command accepts either form; the test before this one passes
    // the bare spec.
    storage::PackWaterfallRequest request;
    request.spec.label = "Email";
    request.spec.inputs = {{"name", name}};
    for (const char* provider : {"hunter", "prospeo"}) {
        request.spec.steps.push_back(
            {provider, "find", std::nullopt, std::nullopt, storage::CredentialChoice::own_key});
    }
    auto created = add_pack_waterfall_command(workspace, access, table_id, request);
    ASSERT_TRUE(created.has_value()) << created.error().display();
    // The message names the capability, Email Finder, and not the label Email given in the spec.
    EXPECT_EQ(newest_commit(), "Add Email Finder waterfall|user_alice|\"desktop\"");
    // Both steps belong to one group, so two step columns do not count as two waterfalls.
    EXPECT_EQ(storage::waterfall_groups_of_fields(fields()).size(), 1u);

    // Managed keys need the cloud: refused by the store, nothing written.
    request.spec.steps[0].credential_choice = storage::CredentialChoice::managed;
    // A credit limit is given as well, so the refusal is about the kind of key and not about a
    // managed step without a limit.
    request.spec.max_credits_per_row = 100;
    auto managed = add_pack_waterfall_command(workspace, access, table_id, request);
    ASSERT_FALSE(managed.has_value());
    ASSERT_TRUE(managed.error().is_storage());
    EXPECT_EQ(managed.error().storage(), StorageError::invalid_value("waterfall key"));
    // The first column plus three from the successful waterfall, two steps and one more field,
    // make 4. The refused request adds none.
    EXPECT_EQ(fields().size(), 4u);
}

}  // namespace
}  // namespace zevadev::desktop_runtime
