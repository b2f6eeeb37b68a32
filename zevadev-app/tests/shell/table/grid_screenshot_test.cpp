// The grid in a real window under Xvfb: the test re-runs itself inside xvfb-run with the xcb
// platform, shows a table with text, boolean, select and date columns, grabs the screen (kept
// beside the test binary as zevadev-grid-window.png) and checks that the rows and a chip in its
// choice colour reached the screen. Skipped where xvfb-run is missing, except in CI.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "grid_test_store.hpp"
#include "shell/table/choice_colors.hpp"
#include "shell/table/grid_view.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/platform.hpp"

namespace zevadev::app {
namespace {

namespace fs = std::filesystem;

// The scan stops at the first match. Each of the three channels may differ by up to 2 from the
// wanted value, so a wanted green of 100 accepts 98 to 102, which absorbs small rounding
// differences between the drawn and the computed colour. Alpha is not compared, and an empty image
// gives false.
bool has_colour(const QImage& image, QRgb wanted) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            if (std::abs(qRed(c) - qRed(wanted)) <= 2 &&
                std::abs(qGreen(c) - qGreen(wanted)) <= 2 &&
                std::abs(qBlue(c) - qBlue(wanted)) <= 2) {
                return true;
            }
        }
    }
    return false;
}

// Looking at each third pixel in both directions reads about a ninth of the image, so the result
// is a lower bound: a colour found only between the sampled points is not counted.
int distinct_colours(const QImage& image) {
    std::set<QRgb> seen;
    for (int y = 0; y < image.height(); y += 3) {
        for (int x = 0; x < image.width(); x += 3) seen.insert(image.pixel(x, y));
    }
    return static_cast<int>(seen.size());
}

// The expected colour comes from choice_chip_colors, not from a constant, so the test follows a
// palette change. Adding 0.5 before the cast rounds to the nearest step: a channel of 0.5 gives
// 127.5, then 128, where a bare cast would give 127.
QRgb chip_background() {
    const auto rgba = ui::to_rgba(choice_chip_colors(model::ChoiceColor::Green, false).background);
    return qRgb(static_cast<int>(rgba.r * 255 + 0.5f), static_cast<int>(rgba.g * 255 + 0.5f),
                static_cast<int>(rgba.b * 255 + 0.5f));
}

// This runs in the child process. A failed ASSERT here merely returns from this function, so the
// caller must do nothing afterwards that relies on the picture; the failure still reaches the
// parent through the child's exit status.
void show_grid_and_grab(const std::string& png) {
    model::SelectConfig stages;
    stages.choices = {{model::ChoiceColor::Green, "choice_won", "Won"}};
    auto made = testing::make_grid_test_store(
        30, {model::Field{"fld_done", "done", "Done", model::FieldType::boolean()},
             model::Field{"fld_stage", "stage", "Stage", model::FieldType::single_select(stages)},
             model::Field{"fld_due", "due", "Due", model::FieldType::date()}});
    ASSERT_TRUE(made.has_value()) << made.error();
    auto& store = **made;
    // The ids are padded to seven digits, so comparing them as text follows the row order: rows 0
    // to 9 get a tick, a choice and a date, while rows 10 to 29 stay without them.
    ASSERT_EQ(store.exec_owned("UPDATE local_record_data SET fields = json_set(fields, "
                               "'$.fld_done', json('true'), '$.fld_stage', 'choice_won', "
                               "'$.fld_due', 1766102400000) WHERE record_id < 'rec_0000010'"),
              "");
    ui::App app(ui::make_desktop_platform());
    ui::WindowOptions options;
    options.title = "Zevadev grid";
    options.bounds = ui::Bounds{{0, 0}, {900, 600}};
    auto grid = make_grid_view(app.executors(), store.workspace, store.access, store.table.id);
    auto window = app.open_window(options, [&](ui::Window&) { return ui::AnyView(grid); });
    ASSERT_TRUE(window.has_value());
    QElapsedTimer timer;
    timer.start();
    // Without App::run nothing drives the foreground queue: pump it beside Qt's events.
    while (timer.elapsed() < 2500) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        app.executors().foreground().run_ready();
        app.flush_redraws();
    }
    // Window id 0 stands for the whole screen, so the picture does not depend on where the window
    // was placed.
    QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    ASSERT_FALSE(shot.isNull());
    ASSERT_TRUE(shot.save(QString::fromStdString(png), "PNG"));
}

TEST(GridScreenshot, ATableWithSeveralFieldTypesReachesTheScreen) {
    // The variable marks the child and also carries the picture's path. The check has to come
    // before the xvfb-run part, or the child would start another child.
    if (const char* out = std::getenv("ZEVADEV_GRID_SCREENSHOT_CHILD")) {
        show_grid_and_grab(out);
        return;
    }
    const std::string xvfb = ZEVADEV_XVFB_RUN;
    if (xvfb.empty() || !fs::exists(xvfb)) {
        if (std::getenv("CI")) FAIL() << "xvfb-run is required in CI";
        GTEST_SKIP() << "xvfb-run is not installed";
    }
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const fs::path png = fs::path(self).parent_path() / "zevadev-grid-window.png";
    const fs::path log = fs::path(self).parent_path() / "zevadev-grid-window.log";
    // A picture left by an earlier run would otherwise satisfy the checks below even if this child
    // saved nothing.
    fs::remove(png);
    // ZEVADEV_APP_E2E_CHILD keeps the test binary's Qt set-up off the offscreen platform.
    const std::string cmd = "ZEVADEV_APP_E2E_CHILD=1 ZEVADEV_GRID_SCREENSHOT_CHILD='" +
                            png.string() + "' QT_QPA_PLATFORM=xcb '" + xvfb +
                            "' -a -s '-screen 0 1280x1024x24' '" + self +
                            "' --gtest_filter=GridScreenshot.* > '" + log.string() + "' 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "child run failed; see " << log;
    QImage image(QString::fromStdString(png.string()));
    ASSERT_FALSE(image.isNull());
    EXPECT_GT(distinct_colours(image), 8) << "the window holds more than a blank fill";
    EXPECT_TRUE(has_colour(image, chip_background())) << "the Won chip in its green";
}

}  // namespace
}  // namespace zevadev::app
