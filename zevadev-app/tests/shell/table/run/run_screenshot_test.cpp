// A column run on a real display: the test re-runs itself under xvfb-run, opens the main window
// over a table with an enrichment column, starts "Run first 10" with the fake run engine holding
// the run half-way, and keeps the picture ("zevadev-run-progress.png") once filled cells, running
// cells and the status bar's stop button are drawn.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "../../shot_app.hpp"
#include "../../xvfb_shot.hpp"
#include "fake_run_engine.hpp"
#include "shell/shell.hpp"
#include "shell/table/run/column_run.hpp"
#include "zevadev/app/launch.hpp"
#include "zevadev/platform/credential_store.hpp"
#include "zevadev/storage/database_key.hpp"
#include "zevadev/testing/temp_dir.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {
namespace {

namespace fs = std::filesystem;

// Looks for the id among the nodes of the window's current frame, so an element counts only once
// it has been laid out there. Nodes without an id are passed over before their text is read.
bool drawn(const ui::Window& window, std::string_view id) {
    for (const auto& n : window.frame().nodes)
        if (!n.element->element_id().empty() && n.element->element_id().text() == id) return true;
    return false;
}

// Runs in the child process and never returns: each way out is _Exit with its own code, which also
// skips destructors while the window and the held run are still live.
void run_child(const fs::path& png) {
    zevadev::testing::TempDir dir;
    const fs::path folder = dir.path() / "app.zevadev.desktop";
    // Keeps keys in memory, set before seeding and start-up so that both use this store and not
    // the system's.
    storage::set_default_credential_store(std::make_shared<platform::MemoryCredentialStore>());
    auto engine = std::make_shared<testing::FakeRunEngine>();
    // The run stops after three answers, which leaves row 3 as the first one still running; the
    // poll below waits for that cell.
    engine->gate_after = 3;
    auto seeded = testing::seed_enrichment_table(folder, "Leads", 1, 6, *engine);
    if (!seeded) std::_Exit(6);
    (void)testing::install_fake_run_engine(engine);
    auto [app, startup] = testing::start_shot_app(folder);
    const std::string field = seeded->field_ids.front();
    app->run([&, startup = startup, engine, field](ui::App& a) {
        auto shell = std::make_shared<ui::Entity<Shell>>();
        auto w = a.open_window(main_window_options(std::nullopt), [&](ui::Window& window) {
            *shell = build_shell(window, a, startup);
            return ui::AnyView(*shell);
        });
        if (!w) std::_Exit(2);
        ui::Window* window = *w;
        auto* poll = new QTimer();
        auto started = std::make_shared<bool>(false);
        auto since = std::make_shared<QElapsedTimer>();
        since->start();
        // Captures by value, because the timer goes on firing after the start callback has
        // returned and its locals are gone.
        QObject::connect(poll, &QTimer::timeout, [=] {
            // Checked first on each tick, so a window that never draws what is awaited ends the
            // child after 60 seconds.
            if (since->elapsed() > 60'000) std::_Exit(4);
            if (!*started) {
                // The run starts only once the grid is on screen, and only once, guarded by the
                // shared flag.
                if (!drawn(*window, "grid-body")) return;
                shell->update([&](Shell& s, ui::EntityContext& cx) {
                    start_column_run(s, field, RunScope{RunScope::Kind::FirstTen}, *window);
                    cx.notify();
                });
                *started = true;
                return;
            }
            if (!drawn(*window, "enrichment-pending-3-1") || !drawn(*window, "status-run-stop"))
                return;
            // Window id 0 grabs the whole screen, not just this window.
            QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            const bool saved = !shot.isNull() && shot.save(QString::fromStdString(png.string()), "PNG");
            engine->open_gate();
            // Success needs both a saved picture and no failed expectation in the child.
            std::_Exit(saved && !::testing::Test::HasFailure() ? 0 : 1);
        });
        poll->start(20);
    });
    // Reached only if the event loop ends before a picture was taken.
    std::_Exit(3);
}

TEST(RunScreenshot, AColumnRunHalfWayShowsFilledAndRunningCells) {
    // The same test plays both parts. With the variable set it is the child, and the value is the
    // path for the picture; without it, it is the parent that launches the child and inspects the
    // image.
    if (const char* out = std::getenv("ZEVADEV_RUN_SCREENSHOT_CHILD")) run_child(out);
    auto image = testing::shoot_under_xvfb("ZEVADEV_RUN_SCREENSHOT_CHILD", "RunScreenshot.*",
                                           "zevadev-run-progress.png");
    if (!image) GTEST_SKIP() << "xvfb-run is not installed";
    std::set<QRgb> seen;
    // Every third pixel in each direction is enough, about a ninth of the image; at least nine
    // different colours must turn up.
    for (int y = 0; y < image->height(); y += 3)
        for (int x = 0; x < image->width(); x += 3) seen.insert(image->pixel(x, y));
    EXPECT_GT(seen.size(), 8u) << "the window holds more than a blank fill";
}

}  // namespace
}  // namespace zevadev::app
