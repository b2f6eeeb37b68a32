/*
 * Checks the form that shows and edits one record, and the choice filter behind its select picker.
 * The form tests draw a RecordView inside a small host and drive it with clicks and keys, then
 * compare the screen with the store. Loads and writes finish in the background, so each step has
 * to settle before its result is read. What the form reports back, grid patches and table errors,
 * is kept on the host for the tests to inspect.
 */
#include "shell/edit/record_view.hpp"

#include <gtest/gtest.h>

#include "edit_test_store.hpp"
#include "zevadev/app/key_bindings.hpp"
#include "zevadev/model/cell_json.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/test_harness.hpp"

namespace zevadev::app {
namespace {

TEST(FilterChoices, ContainsMatchAndTheCreateCandidate) {
    const std::vector<model::SelectChoice> choices = {
        {model::ChoiceColor::Blue, "c1", "Alpha"},
        {model::ChoiceColor::Cyan, "c2", "Alphabet"},
        {model::ChoiceColor::Teal, "c3", "Beta"},
    };
    struct Case {
        const char* query;
        std::vector<std::size_t> matches;
        std::optional<std::string> create;
    };
    // The query is trimmed and matched anywhere in a name without regard to case. A name is
    // offered for creation when the trimmed query is not empty and equals no choice: "  alp "
    // offers "alp", but "ALPHA" already equals Alpha and offers nothing.
    const std::vector<Case> cases = {
        {"", {0, 1, 2}, std::nullopt},
        {"  alp ", {0, 1}, "alp"},
        {"ALPHA", {0, 1}, std::nullopt},
        {"Gamma", {}, "Gamma"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const auto found = filter_choices(choices, c.query);
        EXPECT_EQ(found.matches, c.matches);
        EXPECT_EQ(found.create_name, c.create);
    }
}

// Owns the view and stands in for the grid around it, drawing the table error beside the form so
// that tests can find it by id.
struct FormHost {
    std::unique_ptr<RecordView> view;
    std::optional<std::string> table_error;
    std::vector<std::string> grid_patches;
    ui::Element render(ui::ViewContext<FormHost>& cx) {
        auto root = ui::Element::div().size_full().flex_row();
        if (table_error)
            root.child(ui::Element::text(*table_error).id("table-error").w(ui::px(300)));
        if (view) root.child(view->render(cx.app().theme(), [](ui::Window&) {}));
        return root;
    }
};

class RecordViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        bind_keys(h.app());
        model::SelectConfig config;
        config.choices = {{model::ChoiceColor::Blue, "choice_a", "Alpha"}};
        store.add_fields({{"fld_tags", "tags", "Tags", model::FieldType::multi_select(config)},
                          {"fld_score", "score", "Score", model::FieldType::number()}});
        record = store.add_row("Ada");
        host = ui::make_entity<FormHost>();
        // The view's callback holds the host weakly because the host owns the view; a strong
        // handle would make the two keep each other alive.
        auto weak = host.downgrade();
        host.update([&](FormHost& f, ui::EntityContext&) {
            RecordViewHost rv;
            rv.table_id = store.table_id;
            rv.fields = store.fields;
            rv.field_order = {0, 1, 2};
            // Entries line up with the fields by index: the name, the tags and the score. The
            // false makes Score read-only, and the same indexes end the element ids, as in
            // "record-select:1".
            rv.editable = {true, true, false};
            // Borrows the host by reference, which holds because the view that keeps this callback
            // is the host's own member.
            rv.apply_to_grid = [&f](const std::string& id, std::size_t field, std::string text) {
                f.grid_patches.push_back(id + ":" + std::to_string(field) + ":" + text);
            };
            rv.set_table_error = [&f](std::optional<std::string> t, ui::EntityContext&) {
                f.table_error = t;
            };
            rv.refresh_history = [] {};
            f.view = std::make_unique<RecordView>(
                h.app().executors(), store.connection(), std::move(rv),
                [weak](auto change) {
                    (void)weak.update([&](FormHost& fh, ui::EntityContext& c) {
                        if (fh.view) change(*fh.view, c);
                    });
                },
                record);
            f.view->load();
        });
        h.open_window(host);
        settle();
    }
    // Background work must finish before the drawing, since lookups by id see the last drawn
    // frame.
    void settle() {
        h.run_until_idle();
        h.draw();
    }
    std::string text(std::string_view id) {
        auto found = h.find(id);
        return found ? found->text : "<none>";
    }

    // Declared first and so destroyed last: the host's view was built on this harness's executors.
    ui::TestHarness h;
    testing::EditTestStore store;
    std::string record;
    ui::Entity<FormHost> host;
};

TEST_F(RecordViewTest, EditsATextFieldAndReadsTheRecordAgain) {
    EXPECT_EQ(text("record-value:0"), "Ada");
    EXPECT_EQ(text("record-field:2"), "Score\u2014") << "a read-only empty value shows a dash";
    ASSERT_TRUE(h.click("record-value:0"));
    settle();
    ASSERT_TRUE(h.find("record-input:0").has_value());
    h.type(" Lovelace");
    ASSERT_TRUE(h.keystroke("enter"));
    settle();
    EXPECT_FALSE(h.find("record-input:0").has_value());
    EXPECT_EQ(text("record-value:0"), "Ada Lovelace");
    EXPECT_EQ(store.cell(record, store.fields[0].id), "Ada Lovelace");
    host.update([&](FormHost& f, ui::EntityContext&) {
        // Exactly one patch is expected, in the form record id, field index, new text.
        EXPECT_EQ(f.grid_patches, (std::vector<std::string>{record + ":0:Ada Lovelace"}));
    });
}

TEST_F(RecordViewTest, AFailedWriteKeepsTheEditorWithItsText) {
    ASSERT_TRUE(h.click("record-value:0"));
    settle();
    // The store's instance id is changed while the editor is already open, so the view has loaded
    // normally and it is the write on Enter that gets refused.
    testing::exec_sql_for(store.store(),
                          "UPDATE workspaces SET instance_id = 'inst_1' WHERE id = '" +
                              store.store().workspace_id() + "'");
    h.type("!");
    settle();
    ASSERT_TRUE(h.keystroke("enter"));
    settle();
    ASSERT_TRUE(h.find("record-input:0").has_value());
    EXPECT_EQ(text("record-input:0"), "Ada!");
    EXPECT_EQ(text("table-error"), "Workspace access is unavailable.");
    EXPECT_EQ(store.cell(record, store.fields[0].id), "Ada");
}

TEST_F(RecordViewTest, ThePickerIgnoresAnEmptyQueryPicksAndCreates) {
    ASSERT_TRUE(h.click("record-select:1"));
    settle();
    ASSERT_TRUE(h.find("record-picker").has_value());
    ASSERT_TRUE(h.keystroke("enter"));
    settle();
    EXPECT_EQ(store.cell(record, "fld_tags"), "") << "Enter on an empty query picks nothing";

    h.type("alp");
    settle();
    ASSERT_TRUE(h.keystroke("enter"));
    settle();
    // The cell stores choice ids as a JSON array, while the form shows the choice's name.
    EXPECT_EQ(store.cell(record, "fld_tags"), "[\"choice_a\"]");
    EXPECT_EQ(text("record-select:1"), "Alpha");

    ASSERT_TRUE(h.click("record-select:1"));
    settle();
    h.type("Gamma");
    settle();
    ASSERT_EQ(text("record-create"), "Create 'Gamma'");
    ASSERT_TRUE(h.click("record-create"));
    settle();
    // The texts of the two chosen values are joined without a separator, so this means Alpha was
    // kept and Gamma added.
    EXPECT_EQ(text("record-select:1"), "AlphaGamma");
}

TEST_F(RecordViewTest, ADeletedRowSaysSo) {
    // The row is removed directly in the store, behind the view, which learns of it from the next
    // load.
    ASSERT_TRUE(storage::delete_rows(store.store(), store.table_id, {record}).has_value());
    host.update([](FormHost& f, ui::EntityContext&) { f.view->load(); });
    settle();
    EXPECT_EQ(text("record-view-error"), "This row was deleted.");
}

}  // namespace
}  // namespace zevadev::app
