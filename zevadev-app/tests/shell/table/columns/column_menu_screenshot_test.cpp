// The column header menu on a real display: the test re-runs itself under xvfb-run, opens a
// table, opens the menu of its first column with the pointer on "Insert 1 column right", and
// keeps the picture beside the test binary ("zevadev-column-menu.png").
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
#include "shell/table/columns/column_actions.hpp"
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

// Returns void because the ASSERT_* macros leave the enclosing function with a bare return. The
// opened workspace is a local, so it is let go before run_child starts the app on the same folder.
void seed(const fs::path& folder) {
    desktop_runtime::AccessState access;
    auto opened = open_local_workspace(folder, access);
    ASSERT_TRUE(opened.has_value());
    auto made = desktop_runtime::create_table_command(opened->workspace, access, "Leads");
    ASSERT_TRUE(made.has_value());
    const auto& store = opened->workspace.writer->writer;
    auto table = storage::load_table(store, made->table_id);
    ASSERT_TRUE(table.has_value() && table->has_value());
    const std::string name_field = (*table)->fields.front().id;
    for (const char* n : {"Ada Lovelace", "Grace Hopper", "Edsger Dijkstra"})
        ASSERT_TRUE(
            storage::add_row(store, made->table_id, {{name_field, model::CellValue::text(n)}}));
}

void run_child(const fs::path& png) {
    zevadev::testing::TempDir dir;
    const fs::path folder = dir.path() / "app.zevadev.desktop";
    // Set before anything opens a workspace, so the seeding and the app start both run with the
    // in-memory store as the default.
    storage::set_default_credential_store(std::make_shared<platform::MemoryCredentialStore>());
    seed(folder);
    auto [app, startup] = testing::start_shot_app(folder);
    // Static, so that the timer lambdas can use both without capturing them.
    static ui::Entity<Shell> shell;
    static ui::Window* window = nullptr;
    app->run([&](ui::App& a) {
        auto w = a.open_window(main_window_options(std::nullopt), [&](ui::Window& win) {
            shell = build_shell(win, a, startup);
            window = &win;
            return ui::AnyView(shell);
        });
        // Exit code 2 means that no window opened; code 3 below means that the run returned by
        // itself.
        if (!w) std::_Exit(2);
        // The menu opens at 2.5 s, the pointer moves at 3.2 s and the picture is taken at 4.2 s,
        // which leaves 0.7 s for the menu to be laid out and 1 s for the submenu to show.
        QTimer::singleShot(2500, [] {
            shell.update([](Shell& s, ui::EntityContext& cx) {
                open_column_menu(s, *window, 0, {300, 150});
                cx.notify();
            });
        });
        // Works from the window's current frame, where the entry has bounds once the menu is laid
        // out. With no such node the pointer stays put and the picture is taken without the
        // submenu.
        QTimer::singleShot(3200, [] {
            // The pointer on the insert entry opens its submenu beside it.
            for (const auto& node : window->frame().nodes)
                if (node.element->element_id().text() == "insert-right") {
                    window->mouse_move({node.element->layout.bounds.center(), std::nullopt, {}});
                    break;
                }
        });
        QTimer::singleShot(4200, [png] { testing::save_screen_and_exit(png); });
    });
    std::_Exit(3);
}

// One body serves two processes: with the variable set it is the child, and the value is the path
// of the picture. The parent starts the child by the test's full name, so renaming the test means
// changing the string below too.
TEST(ColumnMenuScreenshot, HeaderMenuWithItsInsertSubmenu) {
    if (const char* out = std::getenv("ZEVADEV_COLUMN_MENU_SHOT_CHILD")) {
        run_child(out);
        return;
    }
    // With CI set the test goes on regardless, so a missing xvfb-run cannot pass there as a skip.
    if (!fs::exists(std::string(ZEVADEV_XVFB_RUN) + "") && !std::getenv("CI"))
        GTEST_SKIP() << "xvfb-run is not installed";
    auto img = testing::shoot_under_xvfb("ZEVADEV_COLUMN_MENU_SHOT_CHILD",
                                         "ColumnMenuScreenshot.HeaderMenuWithItsInsertSubmenu",
                                         "zevadev-column-menu.png");
    ASSERT_TRUE(img.has_value());
    EXPECT_EQ(img->width(), 1280);
}

}  // namespace
}  // namespace zevadev::app
