// A real window under Xvfb: the test re-runs itself inside xvfb-run with the xcb platform, opens
// a small demo view, grabs the window and checks its size and that it is not blank.
#include "native_window.hpp"
#include "zevadev/testing/temp_dir.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/platform.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QSet>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace zevadev::ui {
namespace {

struct Demo {
    Element render(ViewContext<Demo>&) {
        return Element::div()
            .id("demo")
            .size_full()
            .flex_col()
            .p(rems(1))
            .gap(rems(0.5))
            .bg(rgb(241, 242, 239))
            .child(Element::div()
                       .flex_row()
                       .items_center()
                       .gap(px(8))
                       .child(Element::icon("panel-left").size(px(20)))
                       .child(Element::text("Zevadev").font_weight(600).text_size(rems(1.25))))
            .child(Element::div()
                       .h(px(120))
                       .rounded(rems(0.5))
                       .bg(rgb(119, 190, 59))
                       .shadow({{rgb(0, 0, 0, 0.16f), {0, 8}, 8, -3}}))
            .child(Element::text("A real window, painted with QPainter."));
    }
};

// The child run opens its window with these and the parent run checks the saved picture against
// them, which works because both are the same binary.
constexpr int width = 640, height = 400;

// Samples every fourth pixel across and down and stops at the third distinct colour. Two flat
// colours, such as a background with one panel, still count as blank, and so does a null image,
// whose height is 0.
bool not_blank(const QImage& img) {
    QSet<QRgb> colours;
    for (int y = 0; y < img.height(); y += 4)
        for (int x = 0; x < img.width(); x += 4) {
            colours.insert(img.pixel(x, y));
            if (colours.size() > 2) return true;
        }
    return false;
}

TEST(Screenshot, RealWindowUnderXvfb) {
    // The variable both marks the child run and carries the path of the PNG to write. Without this
    // branch the test would go on starting itself.
    if (const char* out = std::getenv("ZEVADEV_UI_SCREENSHOT_CHILD")) {
        App app(make_desktop_platform());
        WindowOptions o;
        o.title = "Zevadev screenshot";
        o.bounds = Bounds{{0, 0}, {width, height}};
        auto w = app.open_window(o, [](Window&) { return AnyView(make_entity<Demo>()); });
        ASSERT_TRUE(w.has_value());
        // Events are pumped for 1.5 seconds so the window can be mapped and painted before the
        // grab. The 50 ms limit lets the loop look at the clock again.
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 1500) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QImage shot = grab_native_window(**w);
        ASSERT_FALSE(shot.isNull());
        ASSERT_TRUE(shot.save(QString::fromUtf8(out), "PNG"));
        return;
    }
    std::string xvfb = ZEVADEV_XVFB_RUN;
    // A missing xvfb-run skips the test on a developer's machine but fails it in CI, where a skip
    // could go unnoticed.
    if (xvfb.empty() || !std::filesystem::exists(xvfb)) {
        if (std::getenv("CI")) FAIL() << "xvfb-run is required in CI";
        GTEST_SKIP() << "xvfb-run is not installed";
    }
    testing::TempDir dir;
    auto png = dir.path() / "window.png";
    // The link names the running binary itself, so the child does not depend on the working
    // directory or on argv.
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // Sanitizer builds: libdbus's own per-connection buffers are not reported as our leaks.
    std::string cmd = "LSAN_OPTIONS=suppressions='" ZEVADEV_TEST_DATA_DIR
                      "/lsan.supp' "
                      "ZEVADEV_UI_SCREENSHOT_CHILD='" +
                      png.string() + "' QT_QPA_PLATFORM=xcb '" + xvfb +
                      "' -a -s '-screen 0 1280x1024x24' '" + self +
                      "' --gtest_filter=Screenshot.RealWindowUnderXvfb > '" +
                      (dir.path() / "log").string() + "' 2>&1";
    // The filter in the command spells out this test's name, so renaming the test means changing
    // both.
    int status = std::system(cmd.c_str());
    ASSERT_EQ(status, 0) << "child run failed; see " << cmd;
    QImage img(QString::fromStdString(png.string()));
    // The exit status alone does not prove that a picture was written, so the file must also load.
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.width(), width);
    EXPECT_EQ(img.height(), height);
    EXPECT_TRUE(not_blank(img));
}

}  // namespace
}  // namespace zevadev::ui
