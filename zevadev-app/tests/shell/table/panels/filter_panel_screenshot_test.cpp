// The filter panel on a real display: the test re-runs itself under xvfb-run, opens a table,
// the filter panel on its choice field with "Is one of", and that row's choice picker with one
// choice picked and the next highlighted, and keeps the picture beside the test binary
// ("zevadev-filter-choices.png").
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <cstdlib>
#include <filesystem>

#include "../../xvfb_shot.hpp"
#include "../../shot_app.hpp"
#include "shell/shell.hpp"
#include "shell/table/grid_view.hpp"
#include "shell/table/panels/filter_form.hpp"
#include "shell/table/panels/table_panels.hpp"
#include "zevadev/storage/tables/column_commands.hpp"
#include "zevadev/app/deep_links.hpp"
#include "zevadev/app/key_bindings.hpp"
#include "zevadev/app/launch.hpp"
#include "zevadev/desktop_runtime/table/table_commands.hpp"
#include "zevadev/platform/credential_store.hpp"
#include "zevadev/storage/database_key.hpp"
#include "zevadev/storage/tables/row_commands.hpp"
#include "zevadev/storage/tables/tables.hpp"
#include "zevadev/testing/temp_dir.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/platform.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {
namespace {

namespace fs = std::filesystem;

// Runs to its end before the app starts on the same folder, and the workspace it opened is a local
// that goes away on return.
void seed(const fs::path& folder) {
    desktop_runtime::AccessState access;
    auto opened = open_local_workspace(folder, access);
    ASSERT_TRUE(opened.has_value());
    auto made = desktop_runtime::create_table_command(opened->workspace, access, "Leads");
    ASSERT_TRUE(made.has_value());
    const auto& store = opened->workspace.writer->writer;
    auto table = storage::load_table(store, made->table_id);
    ASSERT_TRUE(table.has_value() && table->has_value());
    // Taken before "Firm" is added, so this is the id of the field the table was created with; the
    // names go there.
    const std::string name_field = (*table)->fields.front().id;
    for (const char* n : {"Ada Lovelace", "Grace Hopper", "Edsger Dijkstra"})
        ASSERT_TRUE(
            storage::add_row(store, made->table_id, {{name_field, model::CellValue::text(n)}}));
    model::SelectConfig firms{{{model::ChoiceColor::Blue, "cho_a", "Acme, Inc."},
                               {model::ChoiceColor::Red, "cho_b", "Beta Labs"},
                               {model::ChoiceColor::Green, "cho_c", "Gamma"}}};
    // Added after the table's own field, which puts it at the field index 1 that run_child sets in
    // the filter row.
    ASSERT_TRUE(storage::add_column(store, made->table_id, "Firm",
                                    model::FieldType::single_select(firms)));
}

// Leaves through _Exit, so the exit code tells the parent what happened: 2 is no window, 3 is an
// event loop that ended before the picture was taken.
void run_child(const fs::path& png) {
    zevadev::testing::TempDir dir;
    const fs::path folder = dir.path() / "app.zevadev.desktop";
    // Installed before seed opens the workspace, so the seeding and the app both run with this
    // store as the default.
    storage::set_default_credential_store(std::make_shared<platform::MemoryCredentialStore>());
    seed(folder);
    auto [app, startup] = testing::start_shot_app(folder);
    // Static, because the timer callbacks capture nothing and fire after the run callback has
    // returned.
    static ui::Entity<Shell> shell;
    static ui::Window* window = nullptr;
    app->run([&](ui::App& a) {
        auto w = a.open_window(main_window_options(std::nullopt), [&](ui::Window& win) {
            shell = build_shell(win, a, startup);
            window = &win;
            return ui::AnyView(shell);
        });
        if (!w) std::_Exit(2);
        // The four delays count from the same callback, so their order is the script: panel at
        // 2500 ms, value cell at 3000, keys at 3400, picture at 4200. Each step needs the one
        // before it to have settled.
        QTimer::singleShot(2500, [] {
            shell.update([](Shell& s, ui::EntityContext& cx) {
                open_filter_panel(s, *window);
                if (s.grid)
                    s.grid->update([](GridView& g, ui::EntityContext& gcx) {
                        // The panel must have been opened first: at(0) throws when there is no row
                        // to rewrite.
                        auto& row = g.column_state().filter_rows.at(0);
                        row.field_index = 1;
                        row.op = query::FilterOperator::IsAnyOf;
                        gcx.notify();
                    });
                cx.notify();
            });
        });
        QTimer::singleShot(3000, [] {
            shell.update([](Shell& s, ui::EntityContext& cx) {
                // Cell 2 of row 0 is the value cell, after the field (0) and the operator (1). The
                // keys sent next go to its picker.
                focus_form_cell(s, FormMode::Filter, 0, 2, true, *window);
                cx.notify();
            });
        });
        QTimer::singleShot(3400, [] {
            // Down highlights "Acme, Inc.", enter ticks it and leaves the picker open because the
            // operator takes several choices, and the second down moves the highlight to "Beta
            // Labs".
            for (const char* key : {"down", "enter", "down"}) {
                auto k = ui::Keystroke::parse(key);
                if (k) window->key_down(*k);
            }
        });
        QTimer::singleShot(4200, [png] { testing::save_screen_and_exit(png); });
    });
    std::_Exit(3);
}

TEST(FilterPanelScreenshot, ChoicePickerOfARowOpen) {
    // The variable tells the two runs of this test apart: it is set in the child, where its value
    // is the path of the picture.
    if (const char* out = std::getenv("ZEVADEV_FILTER_CHOICES_SHOT_CHILD")) {
        run_child(out);
        return;
    }
    // With CI set a missing xvfb-run does not skip, so the absence shows up as a failure below.
    if (!fs::exists(std::string(ZEVADEV_XVFB_RUN) + "") && !std::getenv("CI"))
        GTEST_SKIP() << "xvfb-run is not installed";
    // The second argument has to match the suite and name of this TEST, as it selects what the
    // child runs.
    auto img = testing::shoot_under_xvfb("ZEVADEV_FILTER_CHOICES_SHOT_CHILD",
                                         "FilterPanelScreenshot.ChoicePickerOfARowOpen",
                                         "zevadev-filter-choices.png");
    ASSERT_TRUE(img.has_value());
    EXPECT_EQ(img->width(), 1280);
}

}  // namespace
}  // namespace zevadev::app
