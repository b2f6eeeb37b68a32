#pragma once

// A shell window on the headless harness over a real local workspace in a temporary folder.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "shell/shell.hpp"
#include "shell/table/grid_view.hpp"
#include "zevadev/app/deep_links.hpp"
#include "zevadev/app/key_bindings.hpp"
#include "zevadev/desktop_runtime/table/grid_edit_commands.hpp"
#include "zevadev/desktop_runtime/table/table_commands.hpp"
#include "zevadev/platform/credential_store.hpp"
#include "zevadev/storage/database_key.hpp"
#include "zevadev/testing/temp_dir.hpp"
#include "zevadev/ui/test_harness.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {

namespace fs = std::filesystem;

class ShellFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        keys_ = std::make_shared<platform::MemoryCredentialStore>();
        storage::set_default_credential_store(keys_);
    }
    void TearDown() override {
        shell_ = {};
        h_.reset();
        storage::set_default_credential_store(nullptr);
    }

    // Creates the folder's workspace with tables of these names, in this order; their ids.
    std::vector<std::string> make_tables(const std::vector<std::string>& names) {
        desktop_runtime::AccessState access;
        auto opened = open_local_workspace(folder_, access);
        EXPECT_TRUE(opened.has_value());
        std::vector<std::string> ids;
        for (const auto& n : names) {
            auto made = desktop_runtime::create_table_command(opened->workspace, access, n);
            EXPECT_TRUE(made.has_value());
            if (made) ids.push_back(made->table_id);
        }
        return ids;
    }

    // Adds `count` empty rows to a table of the folder's workspace (before the window opens).
    void add_rows(const std::string& table_id, int count) {
        desktop_runtime::AccessState access;
        auto opened = open_local_workspace(folder_, access);
        ASSERT_TRUE(opened);
        const desktop_runtime::WorkspaceConnection connection = desktop_runtime::LocalConnection{
            opened->workspace, std::make_shared<desktop_runtime::AccessState>()};
        for (int i = 0; i < count; ++i)
            ASSERT_TRUE(desktop_runtime::add_row_command(connection, table_id, {}));
    }
    // Types into the grid's cell of the first column as a user does: the cursor there, Enter,
    // the text, Enter.
    void type_cell(std::size_t row, const std::string& text) {
        change([&](Shell& s) {
            s.grid->update([&](GridView& g, ui::EntityContext&) {
                g.select_cell(row, 0);
                h_->window().focus(g.focus_handle());
            });
        });
        ASSERT_TRUE(h_->keystroke("enter"));
        settle();
        h_->type(text);
        ASSERT_TRUE(h_->keystroke("enter"));
        settle();
    }

    // A fresh window (and harness) over the folder, its start-up work run to the end.
    void open(ui::Size size = {1280, 820}) {
        // As a quit does: a preferences save still waiting is written before the window goes.
        if (shell_) shell_.read([](const Shell& s) {
                if (s.prefs_pending) (void)s.prefs_pending->write();
            });
        shell_ = {};
        h_ = std::make_unique<ui::TestHarness>();
        bind_keys(h_->app());
        auto startup = std::make_shared<StartupContext>();
        startup->data_folder = folder_;
        startup->links = std::make_shared<LinkHandlerState>();
        ui::Window& w = h_->open_window(ui::AnyView{}, size);
        shell_ = build_shell(w, h_->app(), startup);
        w.set_root(ui::AnyView(shell_));
        settle();
    }
    void settle() {
        h_->run_until_idle();
        h_->draw();
        h_->run_until_idle();
    }
    template <class F>
    void change(F f) {
        shell_.update([&](Shell& s, ui::EntityContext& cx) {
            f(s);
            cx.notify();
        });
        settle();
    }
    std::string text(std::string_view id) {
        auto e = h_->find(id);
        return e ? e->text : "<missing " + std::string(id) + ">";
    }
    // The open dashboard's page picker rows in page order; the picker is closed again after.
    // Only draws: background work runs when the test settles.
    std::vector<ui::ElementRecord> dashboard_page_rows() {
        const bool was_open = h_->find("interface-page-menu").has_value();
        if (!was_open && h_->click("interface-page-picker")) h_->draw();
        auto rows = h_->find_prefix("interface-page-page_");
        if (!was_open && h_->find("interface-page-menu") && h_->click("interface-page-picker"))
            h_->draw();
        return rows;
    }
    std::string dashboard_page_name(std::size_t index) {
        auto rows = dashboard_page_rows();
        return index < rows.size() ? rows[index].text : "<no page " + std::to_string(index) + ">";
    }
    bool dashboard_page_current(std::size_t index) {
        auto rows = dashboard_page_rows();
        return index < rows.size() && rows[index].selected;
    }
    // Clicks page `index` in the page picker, as a click on it would: nothing settles.
    bool pick_dashboard_page(std::size_t index) {
        if (!h_->find("interface-page-menu") && h_->click("interface-page-picker")) h_->draw();
        auto rows = h_->find_prefix("interface-page-page_");
        const bool clicked = index < rows.size() && h_->click(rows[index].id);
        h_->draw();
        return clicked;
    }
    std::vector<std::string> tab_labels() {
        std::vector<std::string> out;
        for (const auto& t : h_->find_prefix("tab:")) out.push_back(t.text);
        return out;
    }
    std::string prefs_text() {
        h_->advance_clock(Shell::kPrefsSaveDelay);  // the save waits this long after a change
        std::ifstream in(folder_ / kUiPrefsFileName);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    ui::Point centre_of(std::string_view id) { return h_->find(id)->bounds.center(); }
    // A click delivered straight to the window, running nothing after it (to see busy states).
    void press(std::string_view id) {
        auto e = h_->find(id);
        ASSERT_TRUE(e.has_value()) << id;
        const ui::Point p = e->bounds.center();
        h_->window().mouse_down({p, ui::MouseButton::Left, {}, 1});
        h_->window().mouse_up({p, ui::MouseButton::Left, {}, 1});
    }
    // Runs SQL on the open workspace's writer, under its lock, as a command would.
    void exec(const std::string& sql) {
        shell_.read([&](const Shell& s) {
            ASSERT_TRUE(s.open_workspace.has_value());
            auto& guarded = *s.open_workspace->workspace.writer;
            std::lock_guard lock(guarded.mutex);
            char* message = nullptr;
            const int rc =
                sqlite3_exec(guarded.writer.connection(), sql.c_str(), nullptr, nullptr, &message);
            EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "") << " in " << sql;
            sqlite3_free(message);
        });
    }

    zevadev::testing::TempDir dir_;
    fs::path folder_ = dir_.path() / "app.zevadev.desktop";
    std::shared_ptr<platform::MemoryCredentialStore> keys_;
    std::unique_ptr<ui::TestHarness> h_;
    ui::Entity<Shell> shell_;
};

}  // namespace zevadev::app
