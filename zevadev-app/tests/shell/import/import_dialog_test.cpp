// A CSV file imported into a table as a new user does it, on the headless harness over a real
// local workspace: the gear's "Import CSV…", the file chooser, the dialog's samples and column
// menus, a misfit note, and the rows in the grid after the apply.
#include <gtest/gtest.h>

#include <fstream>

#include "shell/import/import_options.hpp"
#include "shell/shell.hpp"
#include "shell/shell_window_fixture.hpp"
#include "zevadev/ui/fake_platform.hpp"
#include "zevadev/ui/test_harness.hpp"

namespace zevadev::app {
namespace {

namespace rt = desktop_runtime;

// Holds the two steps the dialog tests share: writing the file and walking through the menu to the
// file chooser.
class ImportDialogTest : public ShellFrameTest {
protected:
    // Written in binary so that the line ends reach the scanner as given. The stream closes when
    // the function returns, so the content is on disk before the caller uses the path. A second
    // call replaces the file.
    std::string write_csv(const std::string& text) {
        const auto path = dir_.path() / "people.csv";
        std::ofstream out(path, std::ios::binary);
        out << text;
        return path.string();
    }
    void choose_import(const std::string& path) {
        // The answer is queued before the clicks, because the chooser takes it as soon as the
        // import entry is pressed.
        h_->platform().file_answers.push_back(path);
        ASSERT_TRUE(h_->click("table-settings"));
        // The menu has to be drawn before its import entry can be found and clicked.
        settle();
        ASSERT_TRUE(h_->click("import"));
        settle();
    }
};

// Walks one file from the chooser to the grid. The header line is not counted, so four lines give
// "3 rows scanned". The second Age, "n/a", is the value that later fails as a number, and the last
// City is left empty.
TEST_F(ImportDialogTest, FileIsScannedMappedAndImportedIntoTheGrid) {
    make_tables({"Leads"});
    open();
    choose_import(write_csv("Email,Age,City\nada@example.com,36,Paris\nbo@example.com,n/a,Oslo\n"
                            "cy@example.com,41,\n"));
    ASSERT_TRUE(h_->find("import-modal") || h_->find("import-csv"));
    EXPECT_EQ(text("import-scan-label"), "3 rows scanned");
    EXPECT_EQ(text("import-apply"), "Import 3 rows");
    EXPECT_EQ(h_->platform().file_dialogs.back().title, "Import");
    // The column shows sample values from the file, joined by a middle dot.
    EXPECT_NE(text("import-column:0").find("ada@example.com \u00b7 bo@example.com"),
              std::string::npos)
        << text("import-column:0");

    ASSERT_TRUE(h_->find("import-progress"));
    EXPECT_EQ(h_->find("import-progress")->tooltip, "100%");
    EXPECT_FALSE(h_->find("import-run-after")) << "the table has no enrichment column";
    // Remembered before the mapping changes, to compare with the icon shown once Age is a number.
    const std::string text_icon = h_->find("import-icon:1")->tooltip;

    // Age as a number: one value will not fit.
    EXPECT_FALSE(h_->find("import-misfit:1"));
    ASSERT_TRUE(h_->click("import-map:1"));
    settle();
    std::string number_option;
    // The option is found by its label and clicked by its id, so the test does not depend on its
    // place in the menu.
    for (const auto& item : h_->find_prefix("import-option:1:"))
        if (item.text == "Create \"Age\" as number") number_option = item.id;
    ASSERT_FALSE(number_option.empty());
    ASSERT_TRUE(h_->click(number_option));
    settle();
    EXPECT_EQ(text("import-map:1"), "Create \"Age\" as number");
    EXPECT_NE(h_->find("import-icon:1")->tooltip, text_icon) << "the icon follows the type";
    // Of 36, "n/a" and 41 only the second is not a number, which gives a count of one and the
    // singular wording.
    EXPECT_EQ(text("import-misfit:1"),
              "1 value doesn't fit Number and will be left empty. Pick \"as text\" to keep them.");

    // The misfit does not hold back the import or drop its row: three rows arrive, one of them
    // with an empty Age.
    ASSERT_TRUE(h_->click("import-apply"));
    settle();
    EXPECT_FALSE(h_->find("import-csv")) << "the dialog closes after the import";
    EXPECT_EQ(text("status-rows"), "3 / 3 rows");
}

// The hook below updates the shell while the chooser is open. This works only if the chooser is
// opened after the update that handled the click has finished.
TEST_F(ImportDialogTest, TheChoosersOwnEventLoopMayUpdateTheShell) {
    make_tables({"Leads"});
    open();
    // No path means the chooser is dismissed, so the test ends with the chooser and opens no
    // import dialog.
    h_->platform().file_answers.push_back(std::nullopt);
    // The desktop's chooser draws and handles events while it is open; asked inside the
    // update that starts the import, such an update of the shell would be a nested one.
    int updated = 0;
    h_->platform().while_choosing = [&] {
        shell_.update([&](Shell&, ui::EntityContext&) { ++updated; });
    };
    ASSERT_TRUE(h_->click("table-settings"));
    settle();
    ASSERT_TRUE(h_->click("import"));
    settle();
    EXPECT_EQ(h_->platform().file_dialogs.size(), 1u);
    // Exactly one update ran, so the hook was reached and the shell accepted the change from
    // inside it.
    EXPECT_EQ(updated, 1);
}

// Separates two ways of getting no dialog: a dismissed chooser is a choice and leaves no error,
// while a path that cannot be read sets action_error.
TEST_F(ImportDialogTest, DismissedChooserAndUnreadableFilesOpenNoDialog) {
    make_tables({"Leads"});
    open();
    h_->platform().file_answers.push_back(std::nullopt);
    ASSERT_TRUE(h_->click("table-settings"));
    settle();
    ASSERT_TRUE(h_->click("import"));
    settle();
    EXPECT_FALSE(h_->find("import-csv"));
    EXPECT_FALSE(shell_.read([](const Shell& s) { return s.action_error; }));

    // This path is handed over by the chooser but was not written by the test, so reading it
    // fails.
    choose_import((dir_.path() / "missing.csv").string());
    EXPECT_FALSE(h_->find("import-csv"));
    EXPECT_TRUE(shell_.read([](const Shell& s) { return s.action_error; }));
}

// Checks the order of a column's menu: skip, the table's existing fields, create as text, the
// detected type marked as suggested, then the other types. The detected type is not listed a
// second time among the others.
TEST(ImportOptions, ColumnOptionsFollowTheSuggestionAndTheDetectedType) {
    const std::vector<std::pair<std::string, std::string>> fields = {{"field_a", "Name"}};
    auto labels = [](const std::vector<ImportOption>& options) {
        std::vector<std::string> out;
        for (const auto& o : options) out.push_back(o.label);
        return out;
    };
    const rt::NewFieldMapping email{"email", "Email", model::FieldType::text()};
    // With email detected, it moves up to sit directly after the plain text option.
    EXPECT_EQ(labels(import_column_options(email, model::FieldType::email(), fields)),
              (std::vector<std::string>{
                  "Skip column", "Name", "Create \"Email\"",
                  "Create \"Email\" as email (suggested)", "Create \"Email\" as number",
                  "Create \"Email\" as date", "Create \"Email\" as date and time",
                  "Create \"Email\" as boolean", "Create \"Email\" as URL",
                  "Create \"Email\" as phone", "Create \"Email\" as single select",
                  "Create \"Email\" as multi select"}));
    // Same base type, but one asks for the time as well. The detected type is the timed one
    // although the column's current mapping is a plain date, and the suggestion follows the
    // detected type.
    model::DateOptions timed;
    timed.include_time = true;
    model::DateOptions plain;
    const rt::NewFieldMapping when{"when", "When", model::FieldType::date(plain)};
    auto dated = labels(import_column_options(when, model::FieldType::date(timed), {}));
    // No existing fields are passed, so skip is at 0, plain create at 1 and the suggestion at 2.
    EXPECT_EQ(dated[2], "Create \"When\" as date and time (suggested)");
    // The search text matches both "as date" and "as date and time", so a count of one proves that
    // the suggestion stands in for both entries.
    EXPECT_EQ(std::count_if(dated.begin(), dated.end(),
                            [](const std::string& l) { return l.find("as date") != std::string::npos; }),
              1);
    // JSON is not among the usual choices, as the email list above shows; it is offered here
    // because it was detected.
    auto json = labels(import_column_options(email, model::FieldType::json(), {}));
    EXPECT_EQ(json[2], "Create \"Email\" as JSON (suggested)");
    // A column mapped to an existing field carries no new field to create, so its menu has no
    // create options.
    EXPECT_EQ(labels(import_column_options(rt::ExistingFieldMapping{"field_a"}, std::nullopt, fields)),
              (std::vector<std::string>{"Skip column", "Name"}));
}

// One column's counters are tested against several targets. The number target reads the first
// counter, 1204, and the email target the sixth, 5. The wording also differs: an existing field
// suggests changing its type, a new one suggests picking text.
TEST(ImportOptions, MisfitNotesNameTheCounterOfTheChosenType) {
    const std::vector<rt::ImportMisfitCounts> misfits = {{1204, 0, 2, 0, 0, 5}};
    const std::map<std::string, model::FieldType> fields = {
        {"field_n", model::FieldType::number()}, {"field_t", model::FieldType::text()}};
    struct Case {
        ImportColumnTarget target;
        std::optional<std::string> note;
    };
    // The targets with no note cover a boolean and a phone column whose counters give nothing to
    // report, a text field, a field id missing from the map, and a skipped column.
    const std::vector<Case> cases = {
        {rt::ExistingFieldMapping{"field_n"},
         "1,204 values don't fit this Number field and will be left empty. Change the field's "
         "type to keep them."},
        {rt::NewFieldMapping{"e", "E", model::FieldType::email()},
         "5 values don't fit Email and will be left empty. Pick \"as text\" to keep them."},
        {rt::NewFieldMapping{"b", "B", model::FieldType::boolean()}, std::nullopt},
        {rt::NewFieldMapping{"p", "P", model::FieldType::phone()}, std::nullopt},
        {rt::ExistingFieldMapping{"field_t"}, std::nullopt},
        {rt::ExistingFieldMapping{"field_gone"}, std::nullopt},
        {rt::SkipMapping{}, std::nullopt},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(import_misfit_note(cases[i].target, fields, misfits, 0), cases[i].note) << i;
    // The same target that gave a note for column 0 gives none for column 1, because the counters
    // hold a single column. An index past the end is answered with no note.
    EXPECT_EQ(import_misfit_note(cases[0].target, fields, misfits, 1), std::nullopt);
}

}  // namespace
}  // namespace zevadev::app
