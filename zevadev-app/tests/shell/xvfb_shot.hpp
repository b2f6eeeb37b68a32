#pragma once

// Screenshot tests re-run themselves under xvfb-run: the child (found by its environment
// variable) draws and saves the picture; the parent checks that it was made.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "zevadev/testing/temp_dir.hpp"

namespace zevadev::app::testing {

// Saves the whole screen as `png` and ends the child: 0 when saved and no test failed.
[[noreturn]] inline void save_screen_and_exit(const std::filesystem::path& png) {
    QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    const bool saved = !shot.isNull() && shot.save(QString::fromStdString(png.string()), "PNG");
    std::_Exit(saved && !::testing::Test::HasFailure() ? 0 : 1);
}

// Runs the test `filter` again on a 1280×820 Xvfb screen with `child_env` set to the picture's
// path (beside the test binary, named `png_name`); the picture, or none after a skip or
// failure (reported through gtest).
inline std::optional<QImage> shoot_under_xvfb(const std::string& child_env,
                                              const std::string& filter,
                                              const std::string& png_name) {
    const std::string xvfb = ZEVADEV_XVFB_RUN;
    if (xvfb.empty() || !std::filesystem::exists(xvfb)) {
        if (std::getenv("CI")) ADD_FAILURE() << "xvfb-run is required in CI";
        return std::nullopt;
    }
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const auto png = std::filesystem::path(self).parent_path() / png_name;
    std::filesystem::remove(png);
    zevadev::testing::TempDir dir;
    // The child ends itself once its picture is taken; `timeout` only catches one that never
    // gets there.
    const std::string cmd = "timeout -k 5 120 env ZEVADEV_APP_E2E_CHILD=1 " + child_env + "='" +
                            png.string() + "' QT_QPA_PLATFORM=xcb '" + xvfb +
                            "' -a -s '-screen 0 1280x820x24' '" + self + "' --gtest_filter=" +
                            filter + " > '" + (dir.path() / "log").string() + "' 2>&1";
    if (const int status = std::system(cmd.c_str()); status != 0) {
        std::ifstream log(dir.path() / "log");
        ADD_FAILURE() << "child run failed (" << status << "): " << cmd << "\n"
                      << std::string(std::istreambuf_iterator<char>(log), {});
        return std::nullopt;
    }
    QImage img(QString::fromStdString(png.string()));
    if (img.isNull()) ADD_FAILURE() << "no picture at " << png;
    return img;
}

}  // namespace zevadev::app::testing
