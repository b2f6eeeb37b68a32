#pragma once

// A shell window over a real local workspace with one table "Leads", and the grid as a user
// meets it: cells clicked by their header's and row's places, keys, and the values the grid shows
// and the store holds.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "shell/shell.hpp"
#include "shell/shell_window_fixture.hpp"
#include "shell/table/grid_delegate.hpp"
#include "shell/table/grid_view.hpp"
#include "zevadev/desktop_runtime/table/grid_edit_commands.hpp"
#include "zevadev/storage/tables/table_commit.hpp"
#include "zevadev/storage/tables/tables.hpp"
#include "zevadev/ui/table.hpp"

namespace zevadev::app {

namespace rt = desktop_runtime;

class GridShellTest : public ShellFrameTest {
protected:
    // A table "Leads" with `rows` empty rows, with a boolean field "Done" added last when asked.
    void make_table(int rows, bool with_boolean = false) {
        auto access = std::make_shared<rt::AccessState>();
        auto opened = open_local_workspace(folder_, *access);
        ASSERT_TRUE(opened.has_value());
        auto made = rt::create_table_command(opened->workspace, *access, "Leads");
        ASSERT_TRUE(made.has_value());
        table_id_ = made->table_id;
        if (with_boolean) {
            const auto& store = opened->workspace.writer->writer;
            auto table = storage::load_table(store, table_id_).value().value();
            table.fields.push_back(model::Field{"field_done_0000000000000000000000000000", "done",
                                                "Done", model::FieldType::boolean()});
            storage::CommitScope scope;
            scope.table_ids = {table_id_};
            auto commit = storage::prepare_desktop_commit(
                store, false, "Add field", storage::CommitKind::field_added, scope, {}, true);
            ASSERT_TRUE(commit.has_value());
            ASSERT_TRUE(storage::create_table(store, store.workspace_id(), table, *commit));
        }
        const rt::WorkspaceConnection connection = rt::LocalConnection{opened->workspace, access};
        for (int i = 0; i < rows; ++i) ASSERT_TRUE(rt::add_row_command(connection, table_id_, {}));
    }

    // The grid's delegate, read on the UI thread.
    template <class F>
    auto with_grid(F f) {
        return shell_.update([&](Shell& s, ui::EntityContext&) {
            return s.grid->update([&](GridView& g, ui::EntityContext&) {
                return g.table().update([&](ui::Table& t, ui::EntityContext&) {
                    return f(t.delegate_as<GridDelegate>());
                });
            });
        });
    }
    std::size_t first_field() {
        return with_grid([](GridDelegate& d) { return d.column_order.front(); });
    }
    // The text the grid shows in the first column of each of the first `rows` rows.
    std::vector<std::string> shown(std::size_t rows) {
        const std::size_t field = first_field();
        return with_grid([&](GridDelegate& d) {
            std::vector<std::string> out;
            for (std::size_t r = 0; r < rows; ++r) {
                const GridRow* row = d.row_at(r);
                out.push_back(row ? row->display_text(field) : "<not held>");
            }
            return out;
        });
    }
    // The same cells as the store holds them now.
    std::vector<std::string> stored(std::size_t rows) {
        std::string field_id;
        with_grid([&](GridDelegate& d) {
            field_id = d.loaded_table->fields[d.column_order.front()].id;
            return 0;
        });
        rt::AccessState access;
        auto opened = open_local_workspace(folder_, access);
        std::vector<std::string> out;
        if (!opened) return out;
        sqlite3_stmt* st = nullptr;
        const std::string sql = "SELECT coalesce(json_extract(d.fields, '$." + field_id +
                                "'), '') FROM local_records r JOIN local_record_data d ON "
                                "d.record_id = r.id WHERE r.table_id = ?1 ORDER BY r.position";
        sqlite3_prepare_v2(opened->workspace.writer->writer.connection(), sql.c_str(), -1, &st,
                           nullptr);
        sqlite3_bind_text(st, 1, table_id_.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(st) == SQLITE_ROW && out.size() < rows)
            out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
        return out;
    }
    // A click in the middle of the cell of `row` in the first column.
    void click_cell(std::size_t row, ui::MouseButton button = ui::MouseButton::Left) {
        const auto header = h_->find("th:" + std::to_string(first_field()));
        const auto line = h_->find("row:" + std::to_string(row));
        ASSERT_TRUE(header && line);
        h_->click_at({header->bounds.center().x, line->bounds.center().y}, button);
        settle();
    }
    void key(std::string_view keys) {
        h_->keystroke(keys);
        settle();
    }
    // The values after a step, on screen and in the store alike.
    void expect_values(const std::vector<std::string>& values, const char* step) {
        SCOPED_TRACE(step);
        EXPECT_EQ(shown(values.size()), values);
        EXPECT_EQ(stored(values.size()), values);
        EXPECT_FALSE(h_->find("confirm")) << "no change needs a confirmation here";
    }
    bool enabled(std::string_view id) {
        auto e = h_->find(id);
        return e && !e->disabled;
    }

    std::string table_id_;
};

}  // namespace zevadev::app
