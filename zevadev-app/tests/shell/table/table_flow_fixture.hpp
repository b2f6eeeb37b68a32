/*
 * Prepares a stored table and then drives its column headers through the window. make_leads writes
 * to the workspace folder with the desktop commands, not through the shell, so tests call it
 * before they open the window. After that, menu_on finds a header by its label and right-clicks
 * it, and pick clicks an entry by id; both settle so that the next step sees the result.
 */
#pragma once

// A shell window over a real local workspace with one table "Leads", and the header menu
// steps that the column and formula flows share.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/shell_window_fixture.hpp"
#include "shell/table/grid_view.hpp"
#include "zevadev/desktop_runtime/table/grid_edit_commands.hpp"
#include "zevadev/storage/tables/fields.hpp"

namespace zevadev::app {

class TableFlowTest : public ShellFrameTest {
protected:
    // A table "Leads" whose first field holds these texts, one record each.
    void make_leads(const std::vector<std::string>& names) {
        // A failed ASSERT leaves this helper but not the test that called it; table_id_ stays
        // empty if the table could not be created.
        desktop_runtime::AccessState access;
        auto opened = open_local_workspace(folder_, access);
        ASSERT_TRUE(opened.has_value());
        auto made = desktop_runtime::create_table_command(opened->workspace, access, "Leads");
        ASSERT_TRUE(made.has_value());
        table_id_ = made->table_id;
        auto shared = std::make_shared<const desktop_runtime::AccessState>();
        desktop_runtime::WorkspaceConnection connection =
            desktop_runtime::LocalConnection{opened->workspace, shared};
        auto fields = storage::load_table_fields(opened->workspace.writer->writer.connection(),
                                                 made->table_id);
        ASSERT_TRUE(fields && !fields->empty());
        // A record is added empty and then gets its text in the first field, in the order of
        // names, so tests can expect names[0] in row 0.
        for (const auto& n : names) {
            auto row = desktop_runtime::add_row_command(connection, made->table_id, {});
            ASSERT_TRUE(row.has_value());
            ASSERT_TRUE(desktop_runtime::update_cell_from_text_command(connection, row->record_id,
                                                                       fields->front().id, n)
                            .has_value());
        }
    }
    std::vector<model::Field> grid_fields() {
        // The list stays empty when the shell has no grid.
        std::vector<model::Field> out;
        shell_.read([&](const Shell& s) {
            if (s.grid) out = s.grid->read([](const GridView& g) { return g.fields(); });
        });
        return out;
    }
    // A label that is not found gives a text naming it rather than an empty id, so a failure shows
    // which header was missing.
    std::string header_id(const std::string& label) {
        for (const auto& c : h_->find_prefix("th:"))
            if (c.text == label) return c.id;
        return "<no header " + label + ">";
    }
    void menu_on(const std::string& label) {
        ASSERT_TRUE(h_->click(header_id(label), ui::MouseButton::Right)) << label;
        settle();
    }
    void pick(std::string_view id) {
        ASSERT_TRUE(h_->click(id)) << id;
        settle();
    }
    std::string table_id_;
};

}  // namespace zevadev::app
