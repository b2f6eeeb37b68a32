/*
 * Runs the shell on a workspace folder on disk and lets a test look at it from two sides, the
 * drawn elements and the stored rows. make_table writes through the storage layer, then open
 * builds the window over the same folder. Input and state changes become visible in the elements
 * after settle, which change calls itself. names opens the folder again, so it sees what was
 * written and not what the window holds. It needs the table and field ids that make_table leaves
 * behind.
 */
#pragma once

// A shell over a local workspace with one table "Leads" whose first column holds the given
// texts, driven through the headless harness.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "shell/shell.hpp"
#include "zevadev/app/deep_links.hpp"
#include "zevadev/app/key_bindings.hpp"
#include "zevadev/desktop_runtime/table/table_commands.hpp"
#include "zevadev/platform/credential_store.hpp"
#include "zevadev/storage/database_key.hpp"
#include "zevadev/storage/tables/row_commands.hpp"
#include "zevadev/storage/tables/tables.hpp"
#include "zevadev/testing/temp_dir.hpp"
#include "zevadev/ui/test_harness.hpp"
#include "zevadev/ui/text_input.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app::testing {

class ViewToolsShell : public ::testing::Test {
protected:
    // The replacement store is set before a workspace is opened, and make_table, open and names
    // all run against this same one.
    void SetUp() override {
        keys_ = std::make_shared<platform::MemoryCredentialStore>();
        storage::set_default_credential_store(keys_);
    }
    // The shell handle is released while the harness still exists, then the harness goes, and the
    // default store is cleared last.
    void TearDown() override {
        shell_ = {};
        h_.reset();
        storage::set_default_credential_store(nullptr);
    }
    // The table, its first column holding `names` in row order (an empty text leaves it blank).
    void make_table(const std::vector<std::string>& names) {
        // The access state and the opened workspace are locals, so this writer is gone before open
        // starts the shell on the same folder.
        desktop_runtime::AccessState access;
        auto opened = open_local_workspace(folder_, access);
        // A failing ASSERT leaves this helper but not the test that called it.
        ASSERT_TRUE(opened.has_value());
        const auto& store = opened->workspace.writer->writer;
        auto made = desktop_runtime::create_table_command(opened->workspace, access, "Leads");
        ASSERT_TRUE(made.has_value());
        table_id_ = made->table_id;
        const auto table = storage::load_table(store, table_id_).value().value();
        name_field_ = table.fields[0].id;
        for (const auto& name : names) {
            std::vector<std::pair<std::string, model::CellValue>> cells;
            // A blank name adds a row without a cell, which names later reports as an empty text.
            if (!name.empty()) cells.push_back({name_field_, model::CellValue::text(name)});
            ASSERT_TRUE(storage::add_row(store, table_id_, cells));
        }
    }
    void open() {
        h_ = std::make_unique<ui::TestHarness>();
        bind_keys(h_->app());
        auto startup = std::make_shared<StartupContext>();
        startup->data_folder = folder_;
        startup->links = std::make_shared<LinkHandlerState>();
        // The shell needs a window to be built in, so the window starts with an empty view and
        // gets the shell as its root afterwards.
        ui::Window& w = h_->open_window(ui::AnyView{});
        shell_ = build_shell(w, h_->app(), startup);
        w.set_root(ui::AnyView(shell_));
        settle();
    }
    void settle() {
        // Work queued by the first draw is run and drawn by the second round.
        for (int i = 0; i < 2; ++i) {
            h_->run_until_idle();
            h_->draw();
        }
    }
    template <class F>
    void change(F f) {
        // The notify is done here, so the passed function just has to change the state.
        shell_.update([&](Shell& s, ui::EntityContext& cx) {
            f(s);
            cx.notify();
        });
        settle();
    }
    std::string text(std::string_view id) {
        auto e = h_->find(id);
        // The marker tells a missing element from one with an empty text.
        return e ? e->text : "<none>";
    }
    bool disabled(std::string_view id) {
        auto e = h_->find(id);
        EXPECT_TRUE(e) << id;
        return e && e->disabled;
    }
    // The first column's texts in row order, read from a fresh connection.
    std::vector<std::string> names() {
        desktop_runtime::AccessState access;
        auto opened = open_local_workspace(folder_, access);
        std::vector<std::string> out;
        // A folder that cannot be opened gives an empty list, the same as a table without rows.
        if (!opened) return out;
        sqlite3_stmt* st = nullptr;
        // The field id is quoted inside the JSON path, and coalesce turns a missing cell into an
        // empty text, so the column read below is not null.
        const std::string sql = "SELECT coalesce(json_extract(d.fields, '$.\"" + name_field_ +
                                "\"'), '') FROM local_records r JOIN local_record_data d ON "
                                "d.record_id = r.id WHERE r.table_id = '" +
                                table_id_ + "' ORDER BY r.position";
        sqlite3_prepare_v2(opened->workspace.writer->writer.connection(), sql.c_str(), -1, &st,
                           nullptr);
        while (sqlite3_step(st) == SQLITE_ROW)
            out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
        return out;
    }

    // Members are initialised in the order declared, and folder_ is derived from dir_, so dir_ has
    // to stay first.
    zevadev::testing::TempDir dir_;
    std::filesystem::path folder_ = dir_.path() / "app.zevadev.desktop";
    std::shared_ptr<platform::MemoryCredentialStore> keys_;
    std::unique_ptr<ui::TestHarness> h_;
    ui::Entity<Shell> shell_;
    std::string table_id_, name_field_;
};

}  // namespace zevadev::app::testing
