// The table bar's panels as a new user meets them, over the real store: fields hidden and
// dragged, sort keys, a filter with an "or" group, the views list's commands, and what a
// restart brings back.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../table_flow_fixture.hpp"
#include "shell/table/grid_view.hpp"
#include "shell/table/panels/view_command_run.hpp"
#include "zevadev/desktop_runtime/table/grid_edit_commands.hpp"
#include "zevadev/storage/tables/column_commands.hpp"
#include "zevadev/storage/tables/fields.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {
namespace {

namespace rt = desktop_runtime;
using Op = query::FilterOperator;

// Each test first writes its table into folder_ through a workspace of its own, then calls open()
// and drives the shell by element ids. Results are read in two ways: from the elements on the
// screen and from the grid's state. The input helpers settle afterwards, so a check can follow
// them directly.
class TablePanelsFlowTest : public TableFlowTest {
protected:
    // "Leads" with Name, City, Amount (number) and Done (boolean), and these rows.
    struct Lead {
        std::string name, city, amount;
    };
    // Starts from the table that make_leads builds without rows. The three columns added here
    // follow its Name field as 1, 2 and 3, and the count of four fields checks that.
    void make_four_fields(const std::vector<Lead>& leads) {
        make_leads({});
        rt::AccessState access;
        auto opened = open_local_workspace(folder_, access);
        ASSERT_TRUE(opened.has_value());
        const auto& store = opened->workspace.writer->writer;
        ASSERT_TRUE(storage::add_column(store, table_id_, "City", model::FieldType::text()));
        ASSERT_TRUE(storage::add_column(store, table_id_, "Amount", model::FieldType::number()));
        ASSERT_TRUE(storage::add_column(store, table_id_, "Done", model::FieldType::boolean()));
        // Read back from the store because the cell updates below need the field ids.
        auto fields = storage::load_table_fields(store.connection(), table_id_);
        ASSERT_TRUE(fields && fields->size() == 4u);
        auto shared = std::make_shared<const rt::AccessState>();
        rt::WorkspaceConnection connection = rt::LocalConnection{opened->workspace, shared};
        for (const auto& lead : leads) {
            auto row = rt::add_row_command(connection, table_id_, {});
            ASSERT_TRUE(row.has_value());
            // In field order, so that index f pairs a text with its field. Done is left out and
            // stays unset in these rows.
            const std::string* texts[] = {&lead.name, &lead.city, &lead.amount};
            for (std::size_t f = 0; f < 3; ++f)
                ASSERT_TRUE(rt::update_cell_from_text_command(connection, row->record_id,
                                                              (*fields)[f].id, *texts[f]));
        }
    }
    // "Leads" with Name, Stage (one of "Acme, Inc.", "Beta", "Gamma") and Due (a date).
    void make_stage_table(const std::vector<std::pair<std::string, std::string>>& rows) {
        make_leads({});
        rt::AccessState access;
        auto opened = open_local_workspace(folder_, access);
        ASSERT_TRUE(opened.has_value());
        const auto& store = opened->workspace.writer->writer;
        model::SelectConfig stages{{{model::ChoiceColor::Blue, "cho_a", "Acme, Inc."},
                                    {model::ChoiceColor::Red, "cho_b", "Beta"},
                                    {model::ChoiceColor::Green, "cho_c", "Gamma"}}};
        ASSERT_TRUE(storage::add_column(store, table_id_, "Stage",
                                        model::FieldType::single_select(stages)));
        // No row gets a date: the date picker test looks at the picker and the stored key, not at
        // matching rows.
        ASSERT_TRUE(storage::add_column(store, table_id_, "Due", model::FieldType::date()));
        auto fields = storage::load_table_fields(store.connection(), table_id_);
        ASSERT_TRUE(fields && fields->size() == 3u);
        auto shared = std::make_shared<const rt::AccessState>();
        rt::WorkspaceConnection connection = rt::LocalConnection{opened->workspace, shared};
        for (const auto& [name, stage] : rows) {
            auto row = rt::add_row_command(connection, table_id_, {});
            ASSERT_TRUE(row.has_value());
            ASSERT_TRUE(rt::update_cell_from_text_command(connection, row->record_id,
                                                          (*fields)[0].id, name));
            // The stage is given by its label, and "Acme, Inc." has to be taken as one choice in
            // spite of its comma.
            ASSERT_TRUE(rt::update_cell_from_text_command(connection, row->record_id,
                                                          (*fields)[1].id, stage));
        }
    }
    bool shown(std::string_view id) { return h_->find(id).has_value(); }
    // False also for an element that is not on the screen, so a true result proves both that it is
    // there and that it is highlighted.
    bool lit(std::string_view id) {
        auto e = h_->find(id);
        return e && e->selected;
    }
    // Like lit, this gives false for a missing element. A check for false is therefore weaker than
    // one for true.
    bool ticked(std::string_view id) {
        auto e = h_->find(id);
        return e && e->checked;
    }
    // Returns a copy, which does not follow later changes; the tests call it again after each
    // step. The table must be open, as the grid is used without a check.
    TableToolsState tools() {
        return shell_.read([](const Shell& s) {
            return s.grid->read([](const GridView& g) { return g.view_state(); });
        });
    }
    // visible_columns yields field indexes in display order, so the labels reflect both hiding and
    // dragging.
    std::vector<std::string> shown_columns() {
        std::vector<std::string> out;
        const auto state = tools();
        const auto fields = grid_fields();
        for (std::size_t f : visible_columns(state)) out.push_back(fields[f].label);
        return out;
    }
    // A count that is not there yet becomes 999, which matches none of the small expected numbers
    // and so fails the check.
    std::uint64_t shown_rows() {
        return shell_.read([](const Shell& s) { return s.view_row_count.value_or(999); });
    }
    std::vector<std::string> view_names() {
        std::vector<std::string> out;
        for (const auto& v : tools().view_tabs) out.push_back(v.name);
        return out;
    }
    std::string active_view() {
        const auto state = tools();
        return state.active_view_index < state.view_tabs.size()
                   ? state.view_tabs[state.active_view_index].name
                   : "<none>";
    }
    // Opens the select or picker `id` and picks its entry labelled `label`.
    void choose(const std::string& id, const std::string& label) {
        // The entries are looked up after this press, which opens the list they belong to.
        pick(id);
        // The field and operator pickers use shared prefixes for their entries, while a plain
        // select names its entries after its own id. Both are tried, and the label must match in
        // full, so "Is" does not pick "Is one of".
        for (const char* prefix : {"field-option:", "operator-option:"})
            for (const auto& e : h_->find_prefix(prefix))
                if (e.text == label) {
                    pick(e.id);
                    return;
                }
        for (const auto& e : h_->find_prefix(id + "-"))
            if (e.text == label) {
                pick(e.id);
                return;
            }
        ADD_FAILURE() << id << " has no entry " << label;
    }
    // A row's buttons appear while the pointer is over it. Settling after the hover lets the
    // button show up before it is pressed.
    void hover_and_click(const std::string& row, const std::string& button) {
        ASSERT_TRUE(h_->hover(row)) << row;
        settle();
        pick(button);
    }
    void key(std::string_view keys) {
        h_->keystroke(keys);
        settle();
    }
    // The press gives the input the focus, and the text is added to what it already holds.
    void type_into(const std::string& id, std::string_view text) {
        pick(id);
        h_->type(text);
        settle();
    }
    // Drops on the centre of the target as it was placed before the drag began. The list is
    // checked too, so a closed panel fails with its own message.
    void drag_onto(const std::string& from, const std::string& onto, const std::string& list) {
        const auto target = h_->find(onto);
        ASSERT_TRUE(target) << onto;
        ASSERT_TRUE(h_->find(list)) << list;
        ASSERT_TRUE(h_->drag(from, target->bounds.center())) << from;
        settle();
    }
    // The number in the id is the field index, not the display position, so it stays right after a
    // drag. An unknown label returns a text that matches no element, and the failure then names
    // the label.
    std::string field_row(const std::string& label) {
        const auto fields = grid_fields();
        for (std::size_t f = 0; f < fields.size(); ++f)
            if (fields[f].label == label) return "field-row-" + std::to_string(f);
        return "<no field " + label + ">";
    }
    // Cuts off the ten characters of "field-row-" to get the index. The text returned for an
    // unknown label is longer than that, so substr stays in range and the press fails on an id
    // that does not exist.
    std::string field_eye(const std::string& label) {
        auto row = field_row(label);
        return "field-eye-" + row.substr(std::string("field-row-").size());
    }
};

TEST_F(TablePanelsFlowTest, FieldsSortFilterAndViewsComeBackAfterARestart) {
    // The values make each part of the later filter count: Ann fails on the amount, Bob on the
    // city, and Cid and Dee pass by different halves of the group.
    make_four_fields({{"Ann", "Oslo", "5"},
                      {"Bob", "Rome", "12"},
                      {"Cid", "Oslo", "30"},
                      {"Dee", "Lima", "7"}});
    open();
    ASSERT_EQ(shown_columns(), (std::vector<std::string>{"Name", "City", "Amount", "Done"}));

    // Fields: hide Done, drag Amount to the front.
    pick("fields");
    ASSERT_TRUE(h_->find("fields-list"));
    hover_and_click(field_row("Done"), field_eye("Done"));
    EXPECT_EQ(shown_columns(), (std::vector<std::string>{"Name", "City", "Amount"}));
    // The tooltip names what a press would do next, so a hidden field offers to show it.
    EXPECT_EQ(h_->find(field_eye("Done"))->tooltip, "Show field");
    // Dropping Amount on the first row puts it before Name, and the hidden Done keeps out of the
    // columns.
    drag_onto(field_row("Amount"), field_row("Name"), "fields-list");
    EXPECT_EQ(shown_columns(), (std::vector<std::string>{"Amount", "Name", "City"}));
    h_->keystroke("escape");
    settle();

    // Sort: City ascending, then Amount descending.
    pick("sort");
    ASSERT_TRUE(h_->find("sort-panel"));
    // The panel opens with one row, so just the second key needs an add.
    choose("sort-field-0", "City");
    pick("sort-add");
    choose("sort-field-1", "Amount");
    choose("sort-direction-1", "Descending");
    pick("sort-apply");
    EXPECT_FALSE(h_->find("sort-panel")) << "Apply closes the panel";
    ASSERT_EQ(tools().sorts.size(), 2u);

    // Filter: Amount > 6, and a group (City is Oslo OR City is Lima).
    pick("filter");
    ASSERT_TRUE(h_->find("filter-panel"));
    choose("filter-field-0", "Amount");
    choose("filter-operator-0", "Greater than");
    type_into("filter-value-0", "6");
    pick("filter-add-group");
    // Rows are numbered through the whole panel: the group's first row is 1 and the one added to
    // group 0 is 2. The number in "filter-group-add-0" is that of the group.
    choose("filter-field-1", "City");
    choose("filter-operator-1", "Is");
    type_into("filter-value-1", "Oslo");
    pick("filter-group-add-0");
    choose("filter-field-2", "City");
    choose("filter-operator-2", "Is");
    type_into("filter-value-2", "Lima");
    EXPECT_EQ(text("filter-match-2"), "OR") << "a new group joins by or";
    // Amount above 6 keeps Bob (12), Cid (30) and Dee (7), and the group then drops Bob from Rome.
    // Compared as text, "12" and "30" would sort before "6", so the two rows also show that the
    // numbers are compared as numbers.
    pick("filter-apply");
    EXPECT_FALSE(h_->find("filter-panel"));
    EXPECT_EQ(shown_rows(), 2u) << "Cid (Oslo, 30) and Dee (Lima, 7)";

    // Views: a new one, renamed, duplicated, back to the default, reordered, one deleted.
    pick("views");
    pick("new-view");
    EXPECT_EQ(view_names(), (std::vector<std::string>{"Default", "View 1"}));
    EXPECT_EQ(active_view(), "View 1") << "a new view is the shown one";
    EXPECT_EQ(shown_rows(), 4u) << "a new view has no filter";
    hover_and_click("view-row-1", "view-rename-1");
    ASSERT_TRUE(h_->find("view-rename"));
    // Selects the old name so that typing replaces it. The spaces around the new one must be gone
    // from the list afterwards.
    h_->keystroke("secondary-a");
    h_->type("  Oslo leads  ");
    h_->keystroke("enter");
    settle();
    EXPECT_EQ(view_names(), (std::vector<std::string>{"Default", "Oslo leads"}));
    hover_and_click("view-row-1", "view-copy-1");
    EXPECT_EQ(view_names().size(), 3u);
    // Making a view or a copy shows it, so the default has to be chosen again before its filter
    // can be checked.
    pick("view-name-0");
    EXPECT_EQ(active_view(), "Default");
    EXPECT_EQ(shown_rows(), 2u) << "the default view's filter is back";
    EXPECT_EQ(view_names(),
              (std::vector<std::string>{"Default", "Oslo leads", "Copy of Oslo leads"}));
    // Moves the copy one place up. Both views lie after the shown one, so its position does not
    // change either.
    drag_onto("view-row-2", "view-row-1", "views-list");
    EXPECT_EQ(view_names(),
              (std::vector<std::string>{"Default", "Copy of Oslo leads", "Oslo leads"}));
    EXPECT_EQ(active_view(), "Default") << "the drag keeps the shown view";
    // The numbers in these ids are list positions. After the drag, position 1 is the copy, and
    // deleting it leaves "Oslo leads".
    hover_and_click("view-row-1", "view-delete-1");
    EXPECT_EQ(view_names(), (std::vector<std::string>{"Default", "Oslo leads"}));
    EXPECT_EQ(tools().views_error, std::nullopt);

    // Restart: the default view with its layout, sort and filter, and the zoom of the window.
    change([](Shell& s) { s.ui_zoom = 12; });
    // Taken before the second open(), which starts the shell again on the same folder; what is
    // compared next has come from the store.
    const auto names_before = view_names();
    open();
    EXPECT_EQ(shell_.read([](const Shell& s) { return s.ui_zoom; }), 12);
    EXPECT_EQ(view_names(), names_before);
    EXPECT_EQ(active_view(), "Default");
    EXPECT_EQ(shown_columns(), (std::vector<std::string>{"Amount", "Name", "City"}));
    const auto state = tools();
    // The applied rows are checked, not the draft, since they are what the view was saved with.
    // The three filter rows are the amount and the two cities of the group.
    ASSERT_EQ(state.applied_sort_rows.size(), 2u);
    EXPECT_FALSE(state.applied_sort_rows[1].ascending);
    EXPECT_EQ(state.applied_rows.size(), 3u);
    EXPECT_EQ(shown_rows(), 2u);
}

TEST_F(TablePanelsFlowTest, TheViewsListOffersOnlyWhatAViewAllowsAndIgnoresEmptyRenames) {
    make_four_fields({{"Ann", "Oslo", "5"}});
    open();
    pick("views");
    // The copy gives the test a second view, which can be renamed, and it becomes the shown one.
    hover_and_click("view-row-0", "view-copy-0");
    ASSERT_EQ(view_names(), (std::vector<std::string>{"Default", "Copy of Default"}));
    EXPECT_EQ(active_view(), "Copy of Default");

    // The default view offers only the copy.
    ASSERT_TRUE(h_->hover("view-row-0"));
    settle();
    EXPECT_TRUE(h_->find("view-copy-0"));
    EXPECT_FALSE(h_->find("view-rename-0"));
    EXPECT_FALSE(h_->find("view-delete-0"));

    struct Rename {
        const char* name;
        std::string typed;
        std::string after;
    };
    // The cases run in turn on the same view. The first two leave the name alone, so the third
    // still starts from "Copy of Default".
    const Rename renames[] = {
        {"spaces only", "   ", "Copy of Default"},
        {"unchanged", "Copy of Default", "Copy of Default"},
        {"trimmed", "  Mine ", "Mine"},
    };
    for (const auto& r : renames) {
        SCOPED_TRACE(r.name);
        hover_and_click("view-row-1", "view-rename-1");
        ASSERT_TRUE(h_->find("view-rename"));
        // While the name is edited no other row offers buttons and names do nothing.
        ASSERT_TRUE(h_->hover("view-row-0"));
        settle();
        EXPECT_FALSE(h_->find("view-copy-0"));
        h_->keystroke("secondary-a");
        h_->type(r.typed);
        h_->keystroke("enter");
        settle();
        EXPECT_FALSE(h_->find("view-rename")) << "the editor closes";
        // The result is read from the state, so a blank name must not merely be hidden by the
        // closing editor. It is dropped quietly, without an error.
        EXPECT_EQ(view_names()[1], r.after);
        EXPECT_EQ(tools().views_error, std::nullopt);
    }
    // A press on another name while editing only ends the edit (the input loses the focus).
    hover_and_click("view-row-1", "view-rename-1");
    pick("view-name-0");
    EXPECT_FALSE(h_->find("view-rename"));
    // The press landed on the default view's name, yet the renamed copy is still shown. The later
    // press on the same name, with no edit open, does switch.
    EXPECT_EQ(active_view(), "Mine");
    // Choosing the shown view again sends nothing; another one shows it.
    pick("view-name-1");
    EXPECT_EQ(active_view(), "Mine");
    pick("view-name-0");
    EXPECT_EQ(active_view(), "Default");
}

TEST_F(TablePanelsFlowTest, TheSortAndFilterPanelsKeepTheirLimitsAndRefuseIncompleteRows) {
    // Bob's empty city is what "Is empty" has to find at the end.
    make_four_fields({{"Ann", "Oslo", "5"}, {"Bob", "", "9"}});
    open();
    pick("sort");
    EXPECT_TRUE(h_->find("sort-trash-0")->disabled) << "one row stays";
    // The panel starts with one row, so two adds reach the limit of three.
    pick("sort-add");
    pick("sort-add");
    EXPECT_TRUE(h_->find("sort-add")->disabled) << "three rows at most";
    EXPECT_FALSE(h_->find("sort-trash-0")->disabled);
    // The trash is live again as soon as there is more than one row. Removing one of three leaves
    // the two that Apply then saves as sort keys.
    pick("sort-trash-0");
    EXPECT_EQ(tools().sort_rows.size(), 2u);
    pick("sort-apply");
    EXPECT_EQ(tools().sorts.size(), 2u);
    pick("sort");
    pick("sort-clear");
    EXPECT_FALSE(h_->find("sort-panel")) << "Clear closes the panel";
    // Clear takes effect without Apply: the saved keys are gone, and the draft is back to one
    // ascending row on field 0.
    EXPECT_TRUE(tools().sorts.empty());
    EXPECT_EQ(tools().sort_rows, (std::vector<SortRow>{SortRow{std::nullopt, 0, true}}));

    pick("filter");
    EXPECT_TRUE(h_->find("filter-trash-0")->disabled);
    // The first field is Name, a text field, and Contains is the first operator it offers.
    EXPECT_EQ(text("filter-operator-0"), "Contains");
    // A blank value keeps Apply from applying and the panel open.
    pick("filter-apply");
    EXPECT_TRUE(h_->find("filter-panel"));
    EXPECT_EQ(shown_rows(), 2u);
    // No value for "Is empty": the input goes; the row is complete.
    choose("filter-field-0", "City");
    choose("filter-operator-0", "Is empty");
    EXPECT_FALSE(h_->find("filter-value-0"));
    // One row is there already. Three single adds and one group with its own row bring the list to
    // the limit of five.
    for (int i = 0; i < 4; ++i) pick(i == 1 ? "filter-add-group" : "filter-add");
    EXPECT_EQ(tools().filter_rows.size(), 5u);
    for (const char* id : {"filter-add", "filter-add-group", "filter-group-add-0"})
        EXPECT_TRUE(h_->find(id)->disabled) << id;
    // Deleting the group's only row removes the group.
    ASSERT_EQ(tools().group_combinators.size(), 1u);
    // Searches for the grouped row instead of assuming its place, because rows were added outside
    // the group after it.
    std::size_t in_group = 0;
    const auto rows = tools().filter_rows;
    while (in_group < rows.size() && !rows[in_group].group) ++in_group;
    pick("filter-trash-" + std::to_string(in_group));
    EXPECT_TRUE(tools().group_combinators.empty());
    // Closing without applying and opening again shows what the view applies: the row whose
    // no-value operator applied as it was picked.
    pick("filter");
    pick("filter");
    EXPECT_EQ(tools().filter_rows.size(), 1u);
    EXPECT_EQ(text("filter-operator-0"), "Is empty");
    choose("filter-field-0", "City");
    choose("filter-operator-0", "Is empty");
    pick("filter-apply");
    EXPECT_EQ(shown_rows(), 1u) << "Bob has no city";
}

TEST_F(TablePanelsFlowTest, FormKeysApplyAddAndDeleteRowsAndCloseThePanels) {
    make_four_fields({{"Ann", "Oslo", "5"}, {"Bob", "Rome", "9"}, {"Cid", "Oslo", "2"}});
    open();
    pick("filter");
    choose("filter-field-0", "City");
    choose("filter-operator-0", "Is");
    type_into("filter-value-0", "Oslo");
    key("enter");
    // The Apply button closes the panel, as the tests above rely on, but Enter in the form does
    // not.
    EXPECT_TRUE(h_->find("filter-panel")) << "the keyboard apply leaves the panel open";
    EXPECT_EQ(shown_rows(), 2u);
    // A second row left blank is not applied; deleting the row typed in applies at once.
    key("secondary-enter");
    // The new row is in the draft and has no value yet. Enter applies the rows that are complete
    // and passes over it.
    ASSERT_EQ(tools().filter_rows.size(), 2u);
    key("enter");
    EXPECT_EQ(tools().applied_rows.size(), 1u) << "the blank row stays out";
    // The delete key acts on the row that holds the focus, so the focus goes back to the row with
    // "Oslo" first.
    pick("filter-value-0");
    key("secondary-backspace");
    EXPECT_EQ(tools().filter_rows.size(), 1u);
    // What remains is the blank row, which filters nothing, so all three leads are back.
    EXPECT_EQ(shown_rows(), 3u) << "the Oslo row is gone from the view";
    key("escape");
    EXPECT_FALSE(h_->find("filter-panel"));

    // The sort panel: Enter applies only what differs; the panel stays open.
    pick("sort");
    ASSERT_TRUE(h_->find("sort-panel"));
    key("secondary-enter");
    EXPECT_EQ(tools().sort_rows.size(), 2u);
    EXPECT_TRUE(h_->find("sort-field-1-popup")) << "the new row's field picker opens";
    // Closes the field picker first; with it open, Enter would pick a field instead of applying
    // the sort.
    key("escape");
    key("enter");
    EXPECT_EQ(tools().sorts.size(), 2u);
    EXPECT_TRUE(h_->find("sort-panel"));
    // The focus is still in the row that was just added, so this removes it and leaves one of the
    // two keys.
    key("secondary-backspace");
    EXPECT_EQ(tools().sorts.size(), 1u) << "deleting a sort row applies at once";
    key("escape");
    EXPECT_FALSE(h_->find("sort-panel"));
}


TEST_F(TablePanelsFlowTest, AChoicePickerIsDrivenByUpDownEnterAndSpaceAndKeepsCommasInNames) {
    // One lead for each choice, so the number of shown rows equals the number of ticked choices.
    make_stage_table({{"Ann", "Acme, Inc."}, {"Bob", "Beta"}, {"Cid", "Gamma"}});
    open();
    pick("filter");
    choose("filter-field-0", "Stage");
    choose("filter-operator-0", "Is one of");
    ASSERT_TRUE(shown("choice-value-0")) << "the pick moves on to the value, opened";

    // Enter with no search and no highlight confirms nothing and applies nothing.
    key("enter");
    EXPECT_TRUE(shown("choice-value-0"));
    // Nothing has been chosen yet, so the row is incomplete and must stay out of the applied ones.
    EXPECT_TRUE(tools().applied_rows.empty());
    key("up");
    // The three choices are numbered 0 to 2. From no highlight, up starts at the end of the list.
    EXPECT_TRUE(lit("choice-value-choice:2")) << "up enters the list at its last entry";
    key("down");
    EXPECT_TRUE(lit("choice-value-choice:2")) << "down at the last stays";
    // Three presses for two steps: 2 to 1, 1 to 0, and one more to show that the highlight does
    // not wrap around.
    key("up");
    key("up");
    key("up");
    EXPECT_TRUE(lit("choice-value-choice:0")) << "up at the first stays";
    // Several choices: Enter toggles and keeps the picker open.
    key("enter");
    EXPECT_TRUE(ticked("choice-value-choice:0"));
    key("enter");
    EXPECT_FALSE(ticked("choice-value-choice:0")) << "a second enter toggles it back";
    // Ticks the first choice for the third time after on and off, so it is on when space adds the
    // second.
    key("enter");
    key("down");
    key("space");
    EXPECT_TRUE(ticked("choice-value-choice:1"));
    EXPECT_TRUE(shown("choice-value-0"));
    key("escape");
    EXPECT_FALSE(shown("choice-value-0")) << "escape closes the picker only";
    EXPECT_TRUE(shown("filter-panel"));
    // The labels are joined with a comma and a space, so this text alone could be read as three
    // names. The row count below shows that the filter keeps two choices.
    EXPECT_EQ(text("filter-value-0"), "Acme, Inc., Beta");
    key("enter");
    EXPECT_EQ(shown_rows(), 2u) << "Ann and Bob: a name holding a comma stays whole";

    // One choice: a typed search confirms its first match and closes the picker.
    choose("filter-operator-0", "Is");
    // Picking another operator leads to the value again and opens its picker, without a press on
    // the cell.
    ASSERT_TRUE(shown("choice-value-0"));
    h_->type("gam");
    settle();
    EXPECT_FALSE(shown("choice-value-choice:1")) << "the search filters the choices";
    // With a search typed, Enter needs no highlight: it takes the first match, here the one choice
    // left. This operator holds a single value, so the picker closes.
    key("enter");
    EXPECT_FALSE(shown("choice-value-0"));
    EXPECT_EQ(text("filter-value-0"), "Gamma");
    EXPECT_EQ(shown_rows(), 1u) << "closing the picker applies the filter";
    // A search matching nothing: down changes nothing, "No matches" shows.
    pick("filter-value-0");
    h_->type("zz");
    settle();
    EXPECT_TRUE(shown("choice-value-empty"));
    // There is no entry to move to, so the highlight must stay empty and the picker open.
    key("down");
    EXPECT_FALSE(shown("choice-value-choice:0"));
    EXPECT_TRUE(shown("choice-value-0"));
}

TEST_F(TablePanelsFlowTest, TheDatePickerStoresPresetKeysAndKeepsCountedOnesOpen) {
    make_stage_table({{"Ann", "Beta"}});
    open();
    pick("filter");
    choose("filter-field-0", "Due");
    choose("filter-operator-0", "Is");
    ASSERT_TRUE(shown("date-value-0"));
    key("up");
    // The presets are numbered 0 to 14, and up from no highlight enters at the last one, where
    // down then stops.
    EXPECT_TRUE(lit("date-value-preset:14")) << "Older than N days";
    key("down");
    EXPECT_TRUE(lit("date-value-preset:14"));
    key("escape");
    // Opened afresh, the picker has forgotten the highlight on the last preset: down starts at 0
    // again.
    pick("filter-value-0");
    key("down");
    EXPECT_TRUE(lit("date-value-preset:0")) << "Today";
    // Two more steps go from preset 0 to preset 2, whose key holds a count.
    key("down");
    key("down");
    key("enter");
    EXPECT_TRUE(shown("date-value-0")) << "a counted preset stays open";
    EXPECT_EQ(text("date-value-count-text"), "past_7_days");
    pick("date-value-count-more");
    // The count is part of the stored key, so one more day turns past_7_days into past_8_days.
    EXPECT_EQ(text("date-value-count-text"), "past_8_days");
    // The calendar hides the presets; up and down do nothing there.
    pick("date-value-calendar");
    EXPECT_FALSE(shown("date-value-presets"));
    key("down");
    EXPECT_FALSE(shown("date-value-presets"));
    pick("date-value-presets-back");
    // Coming back from the calendar, the highlight starts over: the first press lands on 0 and the
    // ninth on 8. Had it stayed on preset 2, nine presses would end at 11.
    for (int i = 0; i < 9; ++i) key("down");
    EXPECT_TRUE(lit("date-value-preset:8")) << "This month";
    key("space");
    EXPECT_FALSE(shown("date-value-0")) << "a preset without a count closes the picker";
    EXPECT_EQ(text("filter-value-0"), "this_month");
    ASSERT_EQ(tools().applied_rows.size(), 1u) << "closing applies the filter";
    // The row stores the preset's key and not a date.
    EXPECT_EQ(tools().applied_rows[0].value_text, "this_month");
}

TEST_F(TablePanelsFlowTest, FormKeysMoveBetweenCellsAndRowsAndTypingSearchesAPicker) {
    make_four_fields({{"Ann", "Oslo", "5"}, {"Bob", "Rome", "9"}});
    open();
    pick("sort");
    // The form has the focus on the first field cell: tab goes to the direction and stays at
    // the last cell; down flips the direction.
    key("tab");
    EXPECT_FALSE(shown("sort-field-0-popup"));
    // The focus is already on the direction, the last cell of the row. A further tab must not
    // leave it, or down would not reach the direction.
    key("tab");
    key("down");
    EXPECT_FALSE(tools().sort_rows[0].ascending);
    key("shift-tab");
    EXPECT_TRUE(shown("sort-field-0-popup")) << "a field cell opens its picker";
    key("escape");
    EXPECT_FALSE(shown("sort-field-0-popup")) << "escape closes the picker only";
    EXPECT_TRUE(shown("sort-panel"));
    // A letter typed while the form has the focus opens the field picker searching for it.
    h_->type("c");
    settle();
    ASSERT_TRUE(shown("sort-field-0-popup"));
    EXPECT_EQ(text("field-option-search"), "c");
    // The number here is the place in the filtered list. City is the one field with a "c" in its
    // name, so it comes first although its field index is 1, as the next check shows.
    EXPECT_EQ(text("field-option:0"), "City");
    key("enter");
    EXPECT_EQ(tools().sort_rows[0].field_index, 1u) << "enter picks the highlighted field";
    // secondary-enter at three rows adds nothing but opens the last row's field picker.
    key("secondary-enter");
    // Each new row opens its field picker, which has to be closed before the next press can reach
    // the form. The rows go from one to two to three, and the third press finds the limit.
    key("escape");
    key("secondary-enter");
    key("escape");
    key("secondary-enter");
    EXPECT_EQ(tools().sort_rows.size(), 3u);
    EXPECT_TRUE(shown("sort-field-2-popup"));
    key("escape");
    key("secondary-down");
    EXPECT_TRUE(shown("sort-field-2-popup")) << "the last row stays the last";
    key("escape");
    // The first escape closed the picker that secondary-down had opened, so this one reaches the
    // panel.
    key("escape");
    EXPECT_FALSE(shown("sort-panel")) << "a second escape closes the panel";

    pick("filter");
    choose("filter-field-0", "City");
    choose("filter-operator-0", "Is");
    // Typed without pressing the input first: picking the operator has moved the focus to the
    // value.
    h_->type("Os");
    settle();
    // Backspace deletes a character while there is one, then jumps to the operator.
    key("backspace");
    EXPECT_EQ(text("filter-value-0"), "O");
    key("backspace");
    EXPECT_EQ(text("filter-value-0"), "Value") << "empty: the placeholder shows";
    EXPECT_FALSE(shown("filter-operator-0-popup"));
    // The input is empty by now, so this press has no character to delete and leaves the cell.
    key("backspace");
    EXPECT_TRUE(shown("filter-operator-0-popup"));
    key("escape");
    // "+" in a value input is typed, not a new row.
    choose("filter-operator-0", "Is");
    h_->type("+");
    settle();
    // The shortcut for a new row must not fire while text is being typed, so the count stays at
    // one.
    EXPECT_EQ(tools().filter_rows.size(), 1u);
    EXPECT_EQ(text("filter-value-0"), "+");
    // A second row on "Is empty": secondary-down from row 0's value lands on that row's
    // operator, as it has no value cell.
    key("secondary-enter");
    // The row is completed with an operator that takes no value, so its cells end at the operator.
    choose("filter-field-1", "City");
    choose("filter-operator-1", "Is empty");
    pick("filter-value-0");
    key("secondary-down");
    EXPECT_TRUE(shown("filter-operator-1-popup"));
    key("escape");
    // Moving up goes back to the value cell of row 0, and the operator picker of row 1 stays
    // closed.
    key("secondary-up");
    EXPECT_TRUE(h_->find("filter-value-0")) << "row 0 has a value cell again";
    EXPECT_FALSE(shown("filter-operator-1-popup"));
}

}  // namespace
}  // namespace zevadev::app
