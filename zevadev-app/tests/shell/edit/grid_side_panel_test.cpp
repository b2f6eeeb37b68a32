// The panel beside the real grid view: Enter on an enrichment result opens the inspector, rows
// are stepped through it, a value becomes a column of its own, the record view replaces the
// inspector, and switching tables closes both.
#include "shell/edit/grid_side_panel.hpp"

#include <gtest/gtest.h>

#include "../table/grid_test_store.hpp"
#include "shell/edit/promote_panel.hpp"
#include "shell/edit/record_view.hpp"
#include "shell/table/grid_delegate.hpp"
#include "shell/table/grid_view.hpp"
#include "zevadev/app/key_bindings.hpp"
#include "zevadev/storage/tables/row_commands.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/table.hpp"
#include "zevadev/ui/test_harness.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {
namespace {

// The grid with its side panel beside it, as the shell's grid area draws them.
struct PanelHost {
    ui::Entity<GridView> grid;
    ui::Element render(ui::ViewContext<PanelHost>& cx) {
        auto root = ui::Element::div().size_full().flex_row().child(
            ui::Element::div().grow().h_full().child(ui::Element::view(grid)));
        // The panel is optional: with nothing open the grid is the only child and takes the full
        // width.
        if (auto panel = render_grid_side_panel(grid, cx.app().theme()))
            root.child(std::move(*panel));
        return root;
    }
};

// The id "fld_enrich" is repeated in the SQL of set_result and in the formula expected from a
// promotion, so all three must change together.
model::Field enrichment_field() {
    model::EnrichmentConfig config;
    config.provider_id = "people_data";
    config.method_id = "lookup";
    return {"fld_enrich", "enriched", "Work email", model::FieldType::enrichment(config)};
}

class GridSidePanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        bind_keys(h.app());
        // The extra field lands after the name field, which makes it visible column 1 in the tests
        // below.
        auto made = testing::make_grid_test_store(0, {enrichment_field()});
        ASSERT_TRUE(made.has_value()) << made.error();
        store = std::move(*made);
        // Rows through the store's own command; rows 0 and 1 hold a stored result (kept as its
        // JSON text), row 2 was never run.
        for (int row = 0; row < 3; ++row) {
            auto id = storage::add_row(store->store(), store->table.id,
                                       {{store->table.fields.front().id,
                                         model::CellValue::text("Name " + std::to_string(row))}});
            ASSERT_TRUE(id.has_value());
            records.push_back(*id);
        }
        for (int row = 0; row < 2; ++row)
            set_result(row, "p" + std::to_string(row) + "@example.com");
        grid =
            make_grid_view(h.app().executors(), store->workspace, store->access, store->table.id);
        failures =
            grid.subscribe<GridWriteFailed>([this](const GridWriteFailed& e) { failure = e.text; });
        // The host is built only after the grid exists, because it holds the grid entity and draws
        // the panel from it.
        host = ui::make_entity<PanelHost>(PanelHost{grid});
        h.open_window(host);
        settle();
    }
    // Stores a result as a finished run leaves it, past the cell commands.
    void set_result(int row, const std::string& email) {
        // An empty email becomes a bare JSON null instead of an empty string, and phone is null in
        // both cases. That gives the promotion test a value it can use and one it cannot.
        const std::string result = R"({"answer": {"email": )" +
                                   (email.empty() ? std::string("null") : "\"" + email + "\"") +
                                   R"(, "phone": null}, "cost_usd": 0.0123})";
        // json_set receives the result as a plain SQL string, so SQLite stores it as JSON text
        // inside the field and not as a nested object.
        ASSERT_EQ(store->exec_owned("UPDATE local_record_data SET fields = json_set(fields, "
                                    "'$.fld_enrich', '" +
                                    result + "') WHERE record_id = '" + records[row] + "'"),
                  "");
    }
    void settle() {
        // Drawing can queue new work and finished work needs a new draw, so the two alternate for
        // a fixed number of rounds instead of running once.
        for (int i = 0; i < 4; ++i) {
            h.run_until_idle();
            h.draw();
        }
    }
    // Puts the cursor on a cell (visible column counted from 0) and focuses the grid.
    void select(std::size_t row, std::size_t column) {
        // Setting the cursor is not enough: the keystrokes that follow reach the grid's bindings
        // only when it also has the focus.
        grid.update([&](GridView& v, ui::EntityContext&) {
            v.select_cell(row, column);
            h.window().focus(v.focus_handle());
        });
        settle();
    }
    // The column returned counts table columns, one more than the visible column given to select:
    // select(0, 1) puts the cursor at {0, 2}.
    std::optional<std::pair<std::size_t, std::size_t>> cursor() {
        return grid.update([](GridView& v, ui::EntityContext&) {
            return v.table().update([](ui::Table& t, ui::EntityContext&) {
                return t.delegate_as<GridDelegate>().cursor;
            });
        });
    }
    std::string text(std::string_view id) {
        auto found = h.find(id);
        return found ? found->text : "<none>";
    }
    // An element that is not found counts as not disabled, so a false result alone does not prove
    // that the element is there.
    bool disabled(std::string_view id) {
        auto found = h.find(id);
        return found && found->disabled;
    }

    // Members are destroyed in reverse order, so the harness, declared first, outlives the store,
    // the entities and the subscription.
    ui::TestHarness h;
    std::unique_ptr<testing::GridTestStore> store;
    ui::Entity<GridView> grid;
    ui::Entity<PanelHost> host;
    ui::Subscription failures;
    std::optional<std::string> failure;
    // Record ids by row index, filled in SetUp in the order the rows are added; set_result looks
    // its row up here.
    std::vector<std::string> records;
};

TEST_F(GridSidePanelTest, EnterOnAResultOpensTheInspectorAndStepsThroughRows) {
    select(0, 1);
    ASSERT_TRUE(h.keystroke("enter"));
    settle();
    ASSERT_TRUE(h.find("inspector").has_value());
    EXPECT_FALSE(h.find("cell-editor").has_value()) << "a result cell is not edited";
    EXPECT_EQ(text("inspector-title"), "Work email");
    // The cost is the cost_usd of 0.0123 written by set_result, shown with all four decimals.
    EXPECT_EQ(text("inspector-cost"), "Est. vendor cost $0.0123");
    EXPECT_TRUE(h.find_text("p0@example.com").has_value());
    EXPECT_TRUE(disabled("inspector-prev")) << "row 0 has no row above";
    EXPECT_FALSE(disabled("inspector-next"));

    ASSERT_TRUE(h.click("inspector-next"));
    settle();
    EXPECT_TRUE(h.find_text("p1@example.com").has_value());
    // Next moves the grid's cursor as well as the panel: from row 0 to row 1, still on visible
    // column 1, which is table column 2.
    EXPECT_EQ(cursor(), (std::pair<std::size_t, std::size_t>{1, 2})) << "the cursor follows";
    EXPECT_FALSE(disabled("inspector-prev"));

    // The row below has no result: the inspector opens on it and says so.
    ASSERT_TRUE(h.click("inspector-next"));
    settle();
    // Row 2 has no stored result. Next still goes there and keeps the panel open, unlike Enter on
    // the same cell at the end of this test.
    EXPECT_TRUE(h.find("inspector-failed").has_value());
    EXPECT_TRUE(disabled("inspector-next")) << "no held row below the last";

    ASSERT_TRUE(h.click("inspector-close"));
    settle();
    EXPECT_FALSE(h.find("inspector").has_value());

    // Enter on a never-run enrichment cell opens neither the inspector nor an editor.
    select(2, 1);
    h.keystroke("enter");
    settle();
    EXPECT_FALSE(h.find("inspector").has_value());
    EXPECT_FALSE(h.find("cell-editor").has_value());
}

TEST_F(GridSidePanelTest, AValueOfTheResultBecomesALookupColumn) {
    select(0, 1);
    ASSERT_TRUE(h.keystroke("enter"));
    settle();
    // The button's id is "promote-" followed by the path of the value inside the result, the same
    // path that the panel shows and the formula uses.
    ASSERT_TRUE(h.click("promote-/answer/email"));
    settle();
    ASSERT_TRUE(h.find("promote-panel").has_value());
    EXPECT_EQ(text("promote-path"), "/answer/email");
    EXPECT_EQ(text("promote-name"), "Email");
    // The label and the value are joined in the element's text, hence no space after the colon.
    EXPECT_EQ(text("promote-sample"), "Sample:p0@example.com");
    EXPECT_FALSE(disabled("promote-apply"));

    // A value that is null in the stored row by the time it is checked cannot be promoted.
    set_result(0, "");
    ASSERT_TRUE(h.click("promote-/answer/email"));
    settle();
    EXPECT_EQ(text("promote-error"), "This value can't be promoted.");
    EXPECT_TRUE(disabled("promote-apply"));
    EXPECT_FALSE(h.find("promote-/answer/phone").has_value()) << "null values offer no column";
    ASSERT_TRUE(h.click("promote-cancel"));
    settle();
    EXPECT_FALSE(h.find("promote-panel").has_value());
    // Puts the value back, since the rest of the test needs the same path to be promotable again.
    set_result(0, "p0@example.com");

    // A blank name is refused before anything is sent.
    ASSERT_TRUE(h.click("promote-/answer/email"));
    settle();
    ASSERT_TRUE(h.click("promote-name"));
    // Five backspaces remove the suggested name "Email". The two spaces typed next make the name
    // blank without being empty, so the check has to ignore whitespace.
    for (int i = 0; i < 5; ++i) h.keystroke("backspace");
    h.type("  ");
    settle();
    ASSERT_TRUE(h.click("promote-apply"));
    settle();
    EXPECT_EQ(text("promote-error"), "Enter a column name.");

    // Removes just the two spaces, so that the final name has no leading blanks. The panel stayed
    // open after the refusal and is used again.
    for (int i = 0; i < 2; ++i) h.keystroke("backspace");
    h.type("Work address");
    settle();
    ASSERT_TRUE(h.click("promote-apply"));
    settle();
    EXPECT_FALSE(h.find("promote-panel").has_value());
    EXPECT_TRUE(h.find("inspector").has_value()) << "the reload keeps the inspector";
    const auto fields = grid.update([](GridView& v, ui::EntityContext&) { return v.fields(); });
    // The name field, the enrichment field and the new column, which is added last.
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields[2].label, "Work address");
    // The formula refers to the source column by its id, not by its label "Work email".
    EXPECT_EQ(fields[2].field_type.formula_definition().expression,
              "JSON_LOOKUP({fld_enrich}, \"/answer/email\")");
    EXPECT_FALSE(failure.has_value());
}

TEST_F(GridSidePanelTest, ExpandRowOpensTheRecordViewInPlaceOfTheInspector) {
    select(0, 1);
    ASSERT_TRUE(h.keystroke("enter"));
    settle();
    ASSERT_TRUE(h.find("inspector").has_value());

    // The cursor moves to the name column of another row, which shows that Shift+Space works from
    // a plain cell and takes the cursor's row.
    select(1, 0);
    ASSERT_TRUE(h.keystroke("shift-space"));
    settle();
    EXPECT_FALSE(h.find("inspector").has_value()) << "at most one panel";
    ASSERT_TRUE(h.find("record-view").has_value());
    EXPECT_EQ(text("record-value:0"), "Name 1");

    // An edit in the form reaches the store and the grid's row.
    ASSERT_TRUE(h.click("record-value:0"));
    settle();
    // The click opens the value with its text kept, so "!" is added to "Name 1" and Enter commits
    // it.
    h.type("!");
    ASSERT_TRUE(h.keystroke("enter"));
    settle();
    EXPECT_EQ(text("record-value:0"), "Name 1!");
    // Reads the row held by the grid's delegate, because the form showing the new value does not
    // prove that the grid has it too.
    const std::string shown = grid.update([](GridView& v, ui::EntityContext&) {
        return v.table().update([](ui::Table& t, ui::EntityContext&) {
            const GridRow* row = t.delegate_as<GridDelegate>().row_at(1);
            return row ? row->display_text(0) : std::string();
        });
    });
    EXPECT_EQ(shown, "Name 1!");
    EXPECT_FALSE(failure.has_value()) << failure.value_or("");

    // A reload keeps the panel; showing the table afresh (a switch) closes it.
    grid.update([](GridView& v, ui::EntityContext& cx) { v.reload(cx); });
    settle();
    EXPECT_TRUE(h.find("record-view").has_value());
    // The same table id is passed on purpose: opening a table closes the panel even when the table
    // does not change, whereas the reload above keeps it.
    grid.update(
        [&](GridView& v, ui::EntityContext& cx) { v.open_table(store->table.id, false, cx); });
    settle();
    EXPECT_FALSE(h.find("record-view").has_value());
}

TEST_F(GridSidePanelTest, TheGutterExpandButtonOpensItsOwnRow) {
    select(0, 1);
    // The cursor stays on row 0 while the button of row 2 is clicked, so the panel can only have
    // taken its row from the button.
    const auto before = cursor();
    auto button = h.find_suffix("row:2/gutter/row-expand");
    ASSERT_TRUE(button.has_value());
    EXPECT_EQ(button->tooltip, "Expand row (Shift+Space)");
    h.click_at(button->bounds.center());
    settle();
    ASSERT_TRUE(h.find("record-view").has_value());
    EXPECT_EQ(text("record-value:0"), "Name 2");
    EXPECT_EQ(cursor(), before) << "the button's click stays with the button";
    // The click must not tick the row either, so the row selection has to be empty still.
    const bool ticked = grid.update([](GridView& v, ui::EntityContext&) {
        return v.table().update([](ui::Table& t, ui::EntityContext&) {
            return !t.delegate_as<GridDelegate>().row_selection.empty();
        });
    });
    EXPECT_FALSE(ticked);
}

TEST_F(GridSidePanelTest, ExpandRowWithoutACursorGoesOn) {
    // Focus without select_cell: the key reaches the grid, but there is no cursor row to expand.
    grid.update([&](GridView& v, ui::EntityContext&) { h.window().focus(v.focus_handle()); });
    settle();
    h.keystroke("shift-space");
    settle();
    EXPECT_FALSE(h.find("record-view").has_value());
}

TEST(DefaultColumnName, LastSegmentWithWordsCapitalised) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/data/first_name", "First Name"},
        {"/a/e-mail--address", "E Mail Address"},
        {"/items/0", "0"},
        {"/contact/phone_numbers", "Phone Numbers"},
        {"/", "Field"},
        {"/x/__", "Field"},
        {"/x/", "X"},
        {"/\u00fcber_tag", "\u00fcBer Tag"},
        {"/a~1b", "A~1b"},
        {"/mixed_-_run", "Mixed Run"},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(default_column_name(path), name) << path;
}

}  // namespace
}  // namespace zevadev::app
