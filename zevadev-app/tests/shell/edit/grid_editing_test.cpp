// The grid's editing on the headless harness over a real store: a small grid owner shows the
// records' texts as cells, implements the grid side and hosts GridEditing as the grid view does.
#include "shell/edit/grid_editing.hpp"

#include <gtest/gtest.h>

#include "edit_test_store.hpp"
#include "zevadev/app/actions.hpp"
#include "zevadev/app/key_bindings.hpp"
#include "zevadev/ui/action.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/test_harness.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {
namespace {

using ui::Element;

// The texts follow the store's field list, not the columns on screen; drawing goes through the
// column order to find the right one.
struct HostRow {
    std::string record_id;
    std::vector<std::string> texts;  // by field index
};

// Control runs both ways between this host and GridEditing. Key and action handlers pass the host
// into the editing calls, and the editing code reads rows, fields and cursor back through the
// overrides, then applies values, moves the cursor or asks for a reload the same way.
class EditHost : public GridEditTarget {
public:
    // Not owned here. It is set by the fixture before the first load or draw, both of which use it
    // unchecked.
    testing::EditTestStore* store = nullptr;
    std::unique_ptr<GridEditing> editing;
    std::vector<HostRow> rows;
    std::optional<GridCell> cursor_cell;
    // Maps a column on screen to a field index, whereas the editable flags below are indexed by
    // field.
    std::vector<std::size_t> order;
    std::vector<bool> editable;
    bool ticked_rows = false;
    std::uint64_t generation = 1;
    std::uint64_t shell_generation = 1;
    std::optional<std::string> table_error;
    std::optional<std::string> notice;
    std::vector<std::string> moves;
    int reloads = 0;
    ui::FocusHandle focus = ui::FocusHandle::make();

    // Rebuilds all rows from the store, one query per row id and one per cell. The loop has no row
    // count: an offset past the last row gives an empty id, and that ends it.
    void load_rows() {
        rows.clear();
        for (int i = 0;; ++i) {
            const auto id = store->query_text(
                "SELECT id FROM local_records WHERE table_id = '" + store->table_id +
                "' ORDER BY position LIMIT 1 OFFSET " + std::to_string(i));
            if (id.empty()) break;
            HostRow row{id, {}};
            for (const auto& f : store->fields) row.texts.push_back(store->cell(id, f.id));
            rows.push_back(std::move(row));
        }
    }

    // GridEditTarget
    std::string table_id() const override { return store->table_id; }
    std::uint64_t data_generation() const override { return generation; }
    std::uint64_t table_generation() const override { return shell_generation; }
    const std::vector<model::Field>& fields() const override { return store->fields; }
    query::FilterSpec filter() const override { return {}; }
    std::vector<query::SortKey> sorts() const override { return {}; }
    const std::vector<std::size_t>& column_order() const override { return order; }
    std::optional<GridCell> cursor() const override { return cursor_cell; }
    // A row past the end gives nothing, so a cursor left over from a longer list can't name a
    // record.
    std::optional<std::string> record_id_at(std::size_t row) const override {
        if (row >= rows.size()) return std::nullopt;
        return rows[row].record_id;
    }
    std::string display_text(std::size_t row, std::size_t field) const override {
        return row < rows.size() && field < rows[row].texts.size() ? rows[row].texts[field] : "";
    }
    bool field_editable(std::size_t field) const override {
        return field < editable.size() && editable[field];
    }
    void apply_cell_value(std::uint64_t gen, std::size_t row, std::size_t field,
                          const std::string& record_id, std::string text) override {
        // A write can finish after the rows have changed. Its text is applied only if the
        // generation is the same and the row still holds the same record; otherwise it would land
        // in some other record's cell.
        if (gen != generation || row >= rows.size() || rows[row].record_id != record_id) return;
        rows[row].texts[field] = std::move(text);
    }
    void move_after_edit(CellMove move, std::int64_t delta, GridCell from) override {
        moves.push_back(std::to_string(static_cast<int>(move)) + ":" + std::to_string(delta));
        // Moving down from row 0, column 1 in this three-row grid gives row 1, column 1. When
        // there is no target the cursor stays where it is.
        auto target =
            cell_move_target(move, from, delta, GridShape{order.size(), rows.size(), false});
        if (target) cursor_cell = *target;
    }
    void clear_cursor() override { cursor_cell.reset(); }
    // Clears the flag and reports whether it was set, so an Escape that found something to clear
    // can be told from one that should go on to outer handlers.
    bool clear_selections() override { return std::exchange(ticked_rows, false); }
    void focus_grid(ui::Window& window) override { window.focus(focus); }
    void reload() override {
        // Counted so that a test can tell one reload for a whole paste from one per cell.
        ++reloads;
        load_rows();
    }
    void refresh_history() override {}

    Element render(ui::ViewContext<EditHost>& cx) {
        // The handlers below are kept in the element tree, so they hold a weak handle and don't
        // keep the host alive.
        auto self = cx.weak();
        auto root = Element::div()
                        .id("grid-view")
                        .key_context("DataTable")
                        .flex_col()
                        .size_full()
                        .track_focus(focus);
        // Wraps a handler that answers whether it used the action. An answer of false, or a host
        // that no longer exists, passes the action on, which is how an unused Escape reaches the
        // handlers outside the grid.
        auto with = [self](auto f) {
            return [self, f](const auto&, ui::ActionContext& acx) {
                auto handled = self.update(
                    [&](EditHost& h, ui::EntityContext& ecx) { return f(h, acx.window(), ecx); });
                if (!handled.value_or(false)) acx.propagate();
            };
        };
        // Needs the focus on the grid itself. While the editor's input has it, the same action
        // must not start another edit.
        root.on_action<zevadev::EditCell>(
            with([](EditHost& h, ui::Window& w, ui::EntityContext& c) {
                return w.is_focused(h.focus) && h.editing->edit_selected_cell(h, w, c);
            }));
        root.on_action<zevadev::CellEscape>(with([](EditHost& h, ui::Window& w,
                                                    ui::EntityContext& c) {
            // Escape also counts while an editor is open, because the focus is then in its input
            // and the plain focus test would turn away the very key that should close it.
            return h.editing->escape(h, w.is_focused(h.focus) || h.editing->editor_open(), w, c);
        }));
        // With the focus in the editor, this falls through so that Delete can remove characters
        // there and not empty the whole cell.
        root.on_action<zevadev::ClearCell>(
            with([](EditHost& h, ui::Window& w, ui::EntityContext& c) {
                return w.is_focused(h.focus) && h.editing->clear_selected_cell(h, c);
            }));
        // The same focus test leaves a paste into the open editor to its input; only a paste on
        // the grid itself fills cells.
        root.on_action<ui::input::Paste>(with([](EditHost& h, ui::Window& w, ui::EntityContext& c) {
            return w.is_focused(h.focus) &&
                   h.editing->paste_into_grid(h, w.app().platform().read_clipboard(), c);
        }));
        root.on_key_down([self](const ui::KeyDownEvent& e, ui::EventContext& ecx) {
            auto opened = self.update([&](EditHost& h, ui::EntityContext& c) {
                return h.editing->type_to_edit(h, e.keystroke, ecx.window().is_focused(h.focus),
                                               ecx.window(), c);
            });
            // A key that opened the editor is used up here. Any other key travels on, including
            // the letters typed once the editor has the focus.
            if (opened.value_or(false)) ecx.stop_propagation();
        });
        // The error and the notice are drawn only when set, so tests can check for their absence
        // by id.
        if (table_error) root.child(Element::text(*table_error).id("table-error"));
        if (notice) root.child(Element::text(*notice).id("table-notice"));
        if (auto editor = editing->render_editor(cx.app().theme(), fields()))
            root.child(std::move(*editor));
        for (std::size_t r = 0; r < rows.size(); ++r) {
            auto line = Element::div().flex_row();
            for (std::size_t c = 0; c < order.size(); ++c) {
                // The id uses the column's place on screen and the text goes through the order to
                // its field. The selected mark follows the cursor, and it is what the tests read
                // to find out where the cursor is.
                line.child(Element::text(rows[r].texts[order[c]])
                               .id("cell:" + std::to_string(r) + ":" + std::to_string(c))
                               .w(ui::px(120))
                               .selected(cursor_cell == GridCell{r, c}));
            }
            root.child(std::move(line));
        }
        return root;
    }
};

class GridEditingTest : public ::testing::Test {
protected:
    void SetUp() override {
        bind_keys(h.app());
        // The fields are added before the rows are loaded, so each host row gets a text for all
        // three fields.
        store.add_fields({{"fld_notes", "notes", "Notes", model::FieldType::text()},
                          {"fld_score", "score", "Score", model::FieldType::number()}});
        for (const char* name : {"Ada", "Grace", "Linus"}) store.add_row(name);
        host = ui::make_entity<EditHost>();
        // The host owns the editing object, so a strong handle inside its callback would keep the
        // two alive in a circle.
        auto weak = host.downgrade();
        host.update([&](EditHost& e, ui::EntityContext&) {
            e.store = &store;
            e.order = {0, 1, 2};
            e.editable = {true, true, true};
            e.load_rows();
            GridEditReports reports;
            reports.set_table_error = [&e](std::optional<std::string> t, ui::EntityContext&) {
                e.table_error = t;
            };
            reports.set_notice = [&e](std::optional<std::string> t, ui::EntityContext&) {
                e.notice = t;
            };
            // As the shell finishes a cell edit: its banner.
            reports.finish_cell_edit = [&e](const CellEditAnswer& a, ui::EntityContext&) {
                // This only ever sets an error. An old one goes away through set_table_error with
                // an empty value, as the retry after a failed write shows.
                if (auto banner = cell_edit_banner(a)) e.table_error = banner->text;
            };
            // The callback is how editing gets back to its host later on: it enters an update of
            // the host and hands over both objects. If the host is gone the update fails, and the
            // ignored result simply drops the work.
            e.editing = std::make_unique<GridEditing>(
                h.app().executors(), store.connection(),
                [weak](auto f) {
                    (void)weak.update(
                        [&](EditHost& eh, ui::EntityContext& c) { f(*eh.editing, eh, c); });
                },
                std::move(reports));
        });
        h.open_window(host);
        h.draw();
        // Focus comes after the first draw, which has put the element that tracks this handle into
        // the window.
        host.update([&](EditHost& e, ui::EntityContext&) { h.window().focus(e.focus); });
    }
    // Focuses the grid as well, since its actions do nothing without it. The cursor is a plain
    // member, so the notify is needed for the next draw to show the move.
    void put_cursor(std::size_t row, std::size_t column) {
        host.update([&](EditHost& e, ui::EntityContext& c) {
            e.cursor_cell = GridCell{row, column};
            h.window().focus(e.focus);
            c.notify();
        });
        h.draw();
    }
    std::string text(std::string_view id) {
        auto found = h.find(id);
        return found ? found->text : "<none>";
    }
    void settle() {
        h.run_until_idle();
        h.draw();
    }

    ui::TestHarness h;
    testing::EditTestStore store;
    ui::Entity<EditHost> host;
};

TEST_F(GridEditingTest, EnterEditsWritesShowsAndMovesDown) {
    put_cursor(0, 1);
    ASSERT_TRUE(h.dispatch("zevadev::EditCell"));
    settle();
    ASSERT_TRUE(h.find("cell-editor").has_value());
    // The editor is labelled with the name of the field being edited.
    EXPECT_EQ(text("cell-editor-field"), "Notes");
    h.type("First");
    ASSERT_TRUE(h.keystroke("enter"));
    settle();
    EXPECT_FALSE(h.find("cell-editor").has_value());
    EXPECT_EQ(text("cell:0:1"), "First");
    // The screen and the store are checked apart, because the shown text is applied separately
    // from the write.
    EXPECT_EQ(
        store.cell(host.update([](EditHost& e, ui::EntityContext&) { return e.rows[0].record_id; }),
                   "fld_notes"),
        "First");
    EXPECT_TRUE(h.find("cell:1:1")->selected) << "Enter moves the cursor down";
}

TEST_F(GridEditingTest, AFailedWriteKeepsTheTypedTextAndEnterWritesAgain) {
    put_cursor(1, 0);
    ASSERT_TRUE(h.dispatch("zevadev::EditCell"));
    settle();
    // A store that now belongs to a cloud instance refuses local writes.
    testing::exec_sql_for(store.store(),
                          "UPDATE workspaces SET instance_id = 'inst_1' WHERE id = '" +
                              store.store().workspace_id() + "'");
    // EditCell opens with the cell's text and the caret at its end, so this makes "Grace Hopper"
    // out of "Grace".
    h.type(" Hopper");
    ASSERT_TRUE(h.keystroke("enter"));
    settle();
    ASSERT_TRUE(h.find("cell-editor").has_value()) << "the editor stays open";
    EXPECT_EQ(text("cell-editor-input"), "Grace Hopper");
    EXPECT_EQ(text("table-error"), "Workspace access is unavailable.");
    // The cell keeps its old text until a write has succeeded.
    EXPECT_EQ(text("cell:1:0"), "Grace");

    testing::exec_sql_for(store.store(), "UPDATE workspaces SET instance_id = NULL WHERE id = '" +
                                             store.store().workspace_id() + "'");
    // Enter alone is enough to retry; the text comes from the editor that stayed open.
    ASSERT_TRUE(h.keystroke("enter"));
    settle();
    EXPECT_FALSE(h.find("cell-editor").has_value());
    EXPECT_FALSE(h.find("table-error").has_value());
    EXPECT_EQ(text("cell:1:0"), "Grace Hopper");
}

TEST_F(GridEditingTest, UnchangedTextWritesNothingAndStillMoves) {
    put_cursor(0, 0);
    ASSERT_TRUE(h.dispatch("zevadev::EditCell"));
    settle();
    // The number of commits shows whether anything was written at all, even a write of the same
    // value.
    const auto commits = store.query_text("SELECT count(*) FROM commits");
    ASSERT_TRUE(h.keystroke("enter"));
    settle();
    EXPECT_FALSE(h.find("cell-editor").has_value());
    EXPECT_EQ(store.query_text("SELECT count(*) FROM commits"), commits);
    EXPECT_TRUE(h.find("cell:1:0")->selected);
}

TEST_F(GridEditingTest, TypingOpensTheEditorAndEscapeUnwindsOneLevelAtATime) {
    put_cursor(2, 0);
    // Gives the third Escape something to clear. The levels are the editor, the cursor, the ticked
    // rows, and then the handlers outside.
    host.update([](EditHost& e, ui::EntityContext&) { e.ticked_rows = true; });
    h.type("z");
    settle();
    ASSERT_TRUE(h.find("cell-editor").has_value());
    // Typing on a cell replaces its text, so "Linus" is gone from the input, unlike opening with
    // EditCell, which keeps it.
    EXPECT_EQ(text("cell-editor-input"), "z");
    h.type("ed");
    settle();
    EXPECT_EQ(text("cell-editor-input"), "zed") << "typing in the editor does not reopen it";

    ASSERT_TRUE(h.keystroke("escape"));
    settle();
    EXPECT_FALSE(h.find("cell-editor").has_value());
    EXPECT_EQ(text("cell:2:0"), "Linus") << "Escape writes nothing";
    EXPECT_TRUE(h.find("cell:2:0")->selected);
    ASSERT_TRUE(h.keystroke("escape"));
    settle();
    EXPECT_FALSE(h.find("cell:2:0")->selected) << "the second Escape clears the cursor";
    ASSERT_TRUE(h.keystroke("escape"));
    settle();
    EXPECT_FALSE(host.update([](EditHost& e, ui::EntityContext&) { return e.ticked_rows; }));
    EXPECT_FALSE(h.keystroke("escape")) << "the fourth Escape goes on to outer handlers";

    // The Escapes cleared the cursor, so it is set again; without one there would be no cell to
    // edit and the check would prove nothing.
    put_cursor(0, 0);
    h.keystroke("secondary-b");
    settle();
    EXPECT_FALSE(h.find("cell-editor").has_value()) << "Ctrl with a letter opens nothing";
}

TEST_F(GridEditingTest, DeleteClearsOnlyAFilledEditableCell) {
    put_cursor(0, 0);
    ASSERT_TRUE(h.keystroke("delete"));
    settle();
    EXPECT_EQ(text("cell:0:0"), "");
    // Counted after the first clear, so both later key presses must leave the number as it is.
    const auto commits = store.query_text("SELECT count(*) FROM commits");
    h.keystroke("delete");  // now empty
    // Index 0 is the Name field, so this locks that column for all rows.
    host.update([](EditHost& e, ui::EntityContext&) { e.editable[0] = false; });
    put_cursor(1, 0);
    h.keystroke("backspace");  // not editable
    settle();
    EXPECT_EQ(text("cell:1:0"), "Grace");
    EXPECT_EQ(store.query_text("SELECT count(*) FROM commits"), commits);
}

TEST_F(GridEditingTest, PasteFillsABlockAndLeavesItsNotesInTheNotice) {
    put_cursor(1, 1);
    // Tabs part columns and line breaks part rows. From row 1, column 1 the block covers two rows
    // and two columns; its last value falls on row 2 of the number field, can't be read as a
    // number, and is the one counted in the notice.
    h.platform().clipboard = "n1\t5\nn2\tnot a number\n";
    ASSERT_TRUE(h.keystroke("secondary-v"));
    settle();
    EXPECT_EQ(text("cell:1:1"), "n1");
    EXPECT_EQ(text("cell:1:2"), "5");
    EXPECT_EQ(text("cell:2:1"), "n2");
    // The row above the cursor is outside the block and stays empty.
    EXPECT_EQ(text("cell:0:1"), "");
    EXPECT_FALSE(h.find("table-error").has_value());
    EXPECT_EQ(text("table-notice"), "Pasted. 1 value didn't fit its field and was left empty.");
    // The whole block is shown with a single reload.
    EXPECT_EQ(host.update([](EditHost& e, ui::EntityContext&) { return e.reloads; }), 1);
}

}  // namespace
}  // namespace zevadev::app
