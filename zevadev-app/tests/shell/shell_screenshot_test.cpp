// The full frame on a real display: the test re-runs itself under xvfb-run, opens the main
// window over a workspace with a few tables, one of them open with records, grabs the screen
// and keeps the picture beside the test binary ("zevadev-shell-frame.png").
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QSet>
#include <QTimer>
#include <cstdlib>
#include <filesystem>

#include "shell/shell.hpp"
#include "xvfb_shot.hpp"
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

namespace zevadev::app {
namespace {

namespace fs = std::filesystem;

bool not_blank(const QImage& img) {
    QSet<QRgb> colours;
    for (int y = 0; y < img.height(); y += 4)
        for (int x = 0; x < img.width(); x += 4) {
            colours.insert(img.pixel(x, y));
            if (colours.size() > 3) return true;
        }
    return false;
}

void seed(const fs::path& folder) {
    desktop_runtime::AccessState access;
    auto opened = open_local_workspace(folder, access);
    ASSERT_TRUE(opened.has_value()) << opened.error().detail;
    std::string leads;
    for (const char* name : {"Leads", "Accounts", "Campaigns"}) {
        auto made = desktop_runtime::create_table_command(opened->workspace, access, name);
        ASSERT_TRUE(made.has_value());
        if (leads.empty()) leads = made->table_id;
    }
    const auto& store = opened->workspace.writer->writer;
    auto table = storage::load_table(store, leads);
    ASSERT_TRUE(table.has_value() && table->has_value());
    const std::string name_field = (*table)->fields.front().id;
    for (const char* n : {"Ada Lovelace", "Grace Hopper", "Edsger Dijkstra", "Barbara Liskov"})
        ASSERT_TRUE(storage::add_row(store, leads, {{name_field, model::CellValue::text(n)}}));
}

void run_child(const fs::path& png) {
    zevadev::testing::TempDir dir;
    const fs::path folder = dir.path() / "app.zevadev.desktop";
    storage::set_default_credential_store(std::make_shared<platform::MemoryCredentialStore>());
    seed(folder);
    auto* app = new ui::App(ui::make_desktop_platform());  // lives until the process ends
    app->init_component_kit();
    apply_theme(*app);
    bind_keys(*app);
    auto startup = std::make_shared<StartupContext>();
    startup->data_folder = folder;
    startup->links = std::make_shared<LinkHandlerState>();
    // The toolkit's own loop runs the background results; the picture is taken once the first
    // page of the open table can have arrived.
    app->run([&](ui::App& a) {
        auto w = a.open_window(main_window_options(std::nullopt), [&](ui::Window& window) {
            return build_shell_window(window, a, startup);
        });
        if (!w) std::_Exit(2);
        QTimer::singleShot(3000, [png] { testing::save_screen_and_exit(png); });
    });
    std::_Exit(3);
}

TEST(ShellScreenshot, FullFrameWithATableOpen) {
    if (const char* out = std::getenv("ZEVADEV_SHELL_SHOT_CHILD")) {
        run_child(out);
        return;
    }
    if (!fs::exists(std::string(ZEVADEV_XVFB_RUN) + "") && !std::getenv("CI"))
        GTEST_SKIP() << "xvfb-run is not installed";
    auto shot = testing::shoot_under_xvfb("ZEVADEV_SHELL_SHOT_CHILD",
                                          "ShellScreenshot.FullFrameWithATableOpen",
                                          "zevadev-shell-frame.png");
    ASSERT_TRUE(shot.has_value());
    const QImage& img = *shot;
    EXPECT_EQ(img.width(), 1280);
    EXPECT_EQ(img.height(), 820);
    EXPECT_TRUE(not_blank(img));
}

}  // namespace
}  // namespace zevadev::app
