// A method column as a new user makes it on the headless harness over a real store: the catalog
// pick, a pasted key, the inputs mapped (a field and a typed value), First N, Create; the column
// in the grid; and the same settings back when the column is edited again, also after a restart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../table_flow_fixture.hpp"
#include "shell/table/columns/field_change.hpp"
#include "shell/table/enrichment/column_save.hpp"
#include "shell/table/enrichment/condition.hpp"
#include "shell/table/enrichment/sidebar.hpp"
#include "zevadev/connectors/provider_pack.hpp"

namespace zevadev::app {
namespace {

// Drives the enrichment sidebar on a headless window by element id and checks what comes back in
// texts, disabled flags and the grid's fields. The sidebar tests seed rows with make_leads, call
// open, then pick_findymail, and enter a key before they map inputs or write a condition. SetUp
// runs the base fixture first and then starts the provider pack; if that fails, the test body does
// not run. The last two tests skip the form: one passes save outcomes straight to
// apply_column_save_result, the other feeds texts to read_number.
class MethodColumnFlowTest : public TableFlowTest {
protected:
    void SetUp() override {
        TableFlowTest::SetUp();
        ASSERT_TRUE(connectors::start_provider_pack().has_value());
    }
    // A failed ASSERT returns from this helper only and the calling test carries on, so when
    // several checks fail, look at the first one. On success the rail is open, which the next
    // steps of each caller rely on.
    void pick_findymail() {
        ASSERT_TRUE(h_->click("add-column"));
        settle();
        pick("add-column-enrichment");
        ASSERT_TRUE(h_->find("enrichment-catalog-modal"));
        h_->type("findymail");
        settle();
        pick("enrichment-pick-findymail:email_finder");
        ASSERT_TRUE(h_->find("enrichment-rail"));
    }
    // An item's id is its menu's id, a dash and the item: "enrichment-source-domain" with "typed"
    // picks "enrichment-source-domain-typed". For a table field the item is the field's id, not
    // its label.
    void choose(const std::string& menu, const std::string& item) {
        pick(menu);
        pick(menu + "-" + item);
    }
    // The result points into the caller's vector, so keep that vector in a local while using it; a
    // pointer into a temporary grid_fields() result would dangle after the statement. With
    // duplicate labels the first match wins, and no match gives null.
    const model::Field* field_labelled(const std::vector<model::Field>& fields,
                                       const std::string& label) {
        for (const auto& f : fields)
            if (f.label == label) return &f;
        return nullptr;
    }
    // Expects an edit form on the column saved by the first test. It picks the advanced section to
    // reach First N and leaves it that way, so a caller can click the First N input straight
    // afterwards.
    void check_form_came_back(const std::string& name_field_label) {
        EXPECT_EQ(text("enrichment-label-input"), "Work email");
        EXPECT_EQ(text("enrichment-source-name"), name_field_label);
        EXPECT_EQ(text("enrichment-source-domain"), "example.com");
        pick("enrichment-advanced");
        EXPECT_EQ(text("enrichment-first-n"), "25");
        EXPECT_EQ(text("enrichment-save"), "Save changes");
        EXPECT_FALSE(h_->find("enrichment-save")->disabled);
    }
};

TEST_F(MethodColumnFlowTest, PickConnectMapCreateAndEditAgainAfterARestart) {
    make_leads({"Ada Lovelace", "Alan Turing"});
    open();
    const auto before = grid_fields();
    // front() on an empty vector is undefined, so stop here if the grid has no fields.
    ASSERT_FALSE(before.empty());
    const std::string name_label = before.front().label;
    pick_findymail();

    // Connect: the key entry is open with a first key's name.
    ASSERT_TRUE(h_->find("enrichment-connect"));
    EXPECT_TRUE(h_->find("enrichment-save")->disabled);
    ASSERT_TRUE(h_->click("enrichment-key-secret"));
    h_->type("fm-test-key");
    h_->keystroke("enter");
    settle();
    ASSERT_FALSE(h_->find("enrichment-connect")) << "a saved key opens the form";
    EXPECT_EQ(text("enrichment-credential"), "Default");

    // Both inputs are required: the note names the first unmapped one.
    EXPECT_EQ(text("enrichment-blocked"), "Map Name");
    EXPECT_TRUE(h_->find("enrichment-save")->disabled);
    // The menu item is found by field id, while the closed menu then shows the field's label.
    // Mapping Name moves the note on to Domain, the next input without a source.
    choose("enrichment-source-name", before.front().id);
    EXPECT_EQ(text("enrichment-source-name"), name_label);
    EXPECT_EQ(text("enrichment-blocked"), "Map Domain");
    // Picking "typed" alone does not fill the input: the menu shows its prompt until text is
    // entered, and only then does the blocking note go away.
    choose("enrichment-source-domain", "typed");
    EXPECT_EQ(text("enrichment-source-domain"), "Type a value…");
    ASSERT_TRUE(h_->click("enrichment-typed-input-domain"));
    h_->type("example.com");
    settle();
    EXPECT_FALSE(h_->find("enrichment-blocked"));

    ASSERT_TRUE(h_->click("enrichment-label-input"));
    h_->type("Work email");
    pick("enrichment-advanced");
    ASSERT_TRUE(h_->click("enrichment-first-n"));
    h_->type("25");
    settle();
    ASSERT_FALSE(h_->find("enrichment-save")->disabled);
    EXPECT_EQ(text("enrichment-save"), "Create column");
    pick("enrichment-save");
    settle();
    EXPECT_FALSE(h_->find("enrichment-rail")) << "a saved column closes the sidebar";
    const auto after = grid_fields();
    const model::Field* made = field_labelled(after, "Work email");
    // A missing column must end the test here, because the pointer is dereferenced next; the kind
    // is likewise checked before the enrichment config is read.
    ASSERT_TRUE(made) << "the column is in the grid";
    ASSERT_EQ(made->field_type.kind(), model::FieldType::Kind::Enrichment);
    const auto& config = made->field_type.enrichment_config();
    EXPECT_EQ(config.provider_id, "findymail");
    EXPECT_EQ(config.scope.first_n.n, 25u);
    // The stored binding holds the field's id, not the label that the form displayed.
    EXPECT_EQ(config.input_map.at("name"), model::InputBinding::field_id(before.front().id));

    menu_on("Work email");
    pick("column-edit-enrichment");
    check_form_came_back(name_label);
    pick("enrichment-cancel");

    open();  // quit and start again
    menu_on("Work email");
    pick("column-edit-enrichment");
    check_form_came_back(name_label);

    // An edit saves over the same column.
    ASSERT_TRUE(h_->click("enrichment-first-n"));
    // The input already holds 25, so select everything and let 40 replace it.
    h_->keystroke("secondary-a");
    h_->type("40");
    settle();
    pick("enrichment-save");
    settle();
    const auto edited = grid_fields();
    // An unchanged field count shows that the edit made no second column.
    ASSERT_EQ(edited.size(), after.size());
    EXPECT_EQ(field_labelled(edited, "Work email")->field_type.enrichment_config().scope.first_n.n,
              40u);
}

TEST_F(MethodColumnFlowTest, AConditionThatDoesNotParseStopsTheSave) {
    make_leads({"Ada"});
    open();
    const auto fields = grid_fields();
    pick_findymail();
    ASSERT_TRUE(h_->click("enrichment-key-secret"));
    h_->type("fm-test-key");
    h_->keystroke("enter");
    settle();
    choose("enrichment-source-name", fields.front().id);
    // Both inputs may use the same field. With everything mapped, the run condition is the only
    // thing left to stop the save.
    choose("enrichment-source-domain", fields.front().id);
    pick("enrichment-condition");
    ASSERT_TRUE(h_->click("enrichment-condition-formula"));
    h_->type("{Name} = = (");
    settle();
    pick("enrichment-save");
    EXPECT_TRUE(h_->find("enrichment-rail")) << "nothing was saved";
    // rfind with position 0 can match only at the very start, so this is a starts-with test; the
    // rest of the message is left open.
    EXPECT_EQ(text("enrichment-error").rfind("Check the run condition: ", 0), 0u)
        << text("enrichment-error");
    EXPECT_EQ(grid_fields().size(), fields.size());
}

// The run condition is checked against the table once typing pauses, and the preview says on
// which rows the column would run.
TEST_F(MethodColumnFlowTest, TheConditionPreviewFollowsTheLastTextAfterAPause) {
    // The rows make the two conditions tell themselves apart: "Alan" would match 1 of 3 rows and
    // "Ada" matches 2 of 3, so the count shows which text was checked.
    make_leads({"Ada", "Alan", "Ada"});
    open();
    pick_findymail();
    ASSERT_TRUE(h_->click("enrichment-key-secret"));
    h_->type("fm-test-key");
    h_->keystroke("enter");
    settle();
    pick("enrichment-condition");
    EXPECT_FALSE(h_->find("enrichment-condition-preview")) << "no text, no check";
    ASSERT_TRUE(h_->click("enrichment-condition-formula"));
    h_->type("{Name} == \"Alan\"");
    settle();
    h_->advance_clock(kConditionCheckDelay / 2);
    settle();
    EXPECT_FALSE(h_->find("enrichment-condition-preview")) << "still typing";
    // More typing restarts the wait: only the last text is checked.
    ASSERT_TRUE(h_->click("enrichment-condition-formula"));
    h_->keystroke("secondary-a");
    h_->type("{Name} == \"Ada\"");
    settle();
    // Stops one millisecond short of the full delay. Counted from the first text, one and a half
    // delays less a millisecond have passed, so a wait that had not restarted would already show a
    // preview.
    h_->advance_clock(kConditionCheckDelay - std::chrono::milliseconds(1));
    settle();
    EXPECT_FALSE(h_->find("enrichment-condition-preview"));
    h_->advance_clock(std::chrono::milliseconds(1));
    settle();
    EXPECT_EQ(text("enrichment-condition-preview"), "Would run on 2 of 3 rows");
    EXPECT_EQ(text("enrichment-condition-row-0-outcome"), "Call");
    EXPECT_EQ(text("enrichment-condition-row-1-outcome"), "Not triggered");
    EXPECT_EQ(text("enrichment-condition-row-2-outcome"), "Call");

    // A text that is no yes-or-no formula gives the check's sentence instead.
    ASSERT_TRUE(h_->click("enrichment-condition-formula"));
    h_->keystroke("secondary-a");
    // This formula parses, but its result is a name and not true or false, so the check itself
    // rejects it.
    h_->type("{Name}");
    settle();
    h_->advance_clock(kConditionCheckDelay);
    settle();
    EXPECT_FALSE(h_->find("enrichment-condition-preview"));
    EXPECT_EQ(text("enrichment-condition-error"),
              "a run condition must be true or false, e.g. ISBLANK({Email}) or {Score} > 5");

    // Off clears the result; on checks again after the pause.
    pick("enrichment-condition");
    // The second pick turns the condition on with the {Name} text still in place, so the same
    // error returns after the pause without any typing.
    pick("enrichment-condition");
    EXPECT_FALSE(h_->find("enrichment-condition-error"));
    h_->advance_clock(kConditionCheckDelay);
    settle();
    EXPECT_TRUE(h_->find("enrichment-condition-error"));
}

TEST_F(MethodColumnFlowTest, AnOutcomeWithoutItsSidebarStillReachesTheTable) {
    make_leads({"Ada"});
    open();
    const auto shell = shell_.downgrade();
    // A default-made weak handle refers to no entity, so the outcome cannot be shown in a sidebar
    // and has to reach the table's banner.
    const ui::WeakEntity<EnrichmentSidebar> closed;  // the sidebar was closed meanwhile
    std::string table;
    // The id is copied into a local string because the Shell reference is meant for use inside the
    // callback only.
    shell_.read([&](const Shell& s) { table = *active_table_id(s); });
    apply_column_save_result(closed, shell, table, "Work email",
                             std::unexpected(std::string("Could not create the column. Check the "
                                                         "field mapping.")),
                             h_->app());
    settle();
    const std::string banner = text("table-error");
    EXPECT_NE(banner.find("Work email"), std::string::npos) << banner;
    EXPECT_NE(banner.find("Check the field mapping."), std::string::npos) << banner;

    // A success for another table than the shown one changes nothing on screen.
    const auto before = grid_fields();
    // The empty braces are an outcome without an error, that is, a success.
    apply_column_save_result(closed, shell, "tbl_other", "Other", {}, h_->app());
    settle();
    EXPECT_EQ(grid_fields().size(), before.size());
}

TEST(ReadNumber, DefaultsForAnythingButAPositiveDecimal) {
    struct Case {
        const char* text;
        std::uint64_t want;
    };
    // Spaces around the number and a leading plus are accepted, and leading zeros do not mean
    // octal: "007" is 7. 5000000000 needs more than 32 bits and comes through whole, while
    // 18446744073709551616 is one past the 64-bit maximum and gives the default instead of being
    // clamped.
    const Case cases[] = {{"", 1},
                          {"0", 1},
                          {"abc", 1},
                          {"+", 1},
                          {"-5", 1},
                          {"007", 7},
                          {" 42 ", 42},
                          {"+9", 9},
                          {"1e3", 1},
                          {"18446744073709551616", 1},
                          {"5000000000", 5000000000ull}};
    for (const auto& c : cases) EXPECT_EQ(read_number(c.text, 1), c.want) << c.text;
}

}  // namespace
}  // namespace zevadev::app
