// The built program on a real display with a real keyring: with an empty data folder it opens
// its window, creates "My Workspace" (encrypted, newest schema, key in the Secret Service),
// shows the empty state, and quits on Ctrl+Q with status 0. The test re-runs itself inside
// dbus-run-session (with gnome-keyring) and xvfb-run, keeps a screenshot beside the test binary,
// and skips where those tools are missing.
#include "process_support.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/platform/credential_store.hpp"
#include "zevadev/storage/database_key.hpp"
#include "zevadev/storage/migration_runner.hpp"
#include "zevadev/storage/store_connections.hpp"
#include "zevadev/storage/workspace_registry.hpp"
#include "zevadev/testing/temp_dir.hpp"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QSet>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace zevadev::app::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool wait_for_text(const fs::path& file, std::string_view text, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (read_file(file).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

// Ctrl+Q through the X server's test extension, loaded at run time (no headers needed).
bool send_ctrl_q(int x, int y) {
    void* x11 = ::dlopen("libX11.so.6", RTLD_NOW);
    void* xtst = ::dlopen("libXtst.so.6", RTLD_NOW);
    if (!x11 || !xtst) return false;
    using Open = void* (*)(const char*);
    using Keycode = unsigned char (*)(void*, unsigned long);
    using Key = int (*)(void*, unsigned, int, unsigned long);
    using Motion = int (*)(void*, int, int, int, unsigned long);
    using Flush = int (*)(void*);
    auto open = reinterpret_cast<Open>(::dlsym(x11, "XOpenDisplay"));
    auto keycode = reinterpret_cast<Keycode>(::dlsym(x11, "XKeysymToKeycode"));
    auto flush = reinterpret_cast<Flush>(::dlsym(x11, "XFlush"));
    auto key = reinterpret_cast<Key>(::dlsym(xtst, "XTestFakeKeyEvent"));
    auto motion = reinterpret_cast<Motion>(::dlsym(xtst, "XTestFakeMotionEvent"));
    if (!open || !keycode || !flush || !key || !motion) return false;
    void* display = open(nullptr);
    if (!display) return false;
    const unsigned ctrl = keycode(display, 0xffe3), q = keycode(display, 0x71);
    motion(display, -1, x, y, 0);
    key(display, ctrl, 1, 0);
    key(display, q, 1, 0);
    key(display, q, 0, 0);
    key(display, ctrl, 0, 0);
    flush(display);
    return true;
}

bool not_blank(const QImage& img) {
    QSet<QRgb> colours;
    for (int y = 0; y < img.height(); y += 4)
        for (int x = 0; x < img.width(); x += 4) {
            colours.insert(img.pixel(x, y));
            if (colours.size() > 3) return true;
        }
    return false;
}

void run_child(const fs::path& screenshot) {
    const fs::path data_home = std::getenv("XDG_DATA_HOME");
    const fs::path folder = data_home / "app.zevadev.desktop";
    const fs::path log = data_home / "Zevadev" / "logs" / "zevadev.log";

    std::string exe = ZEVADEV_APP_EXECUTABLE;
    char* argv[] = {exe.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ), 0);
    auto stop = [&] { ::kill(pid, SIGKILL), ::waitpid(pid, nullptr, 0); };

    if (!wait_for_text(log, "workspace opened", 60s)) {
        stop();
        FAIL() << "the workspace did not open; log:\n" << read_file(log);
    }
    std::this_thread::sleep_for(1500ms);  // let the first frames reach the screen
    QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(QString::fromStdString(screenshot.string()), "PNG"));
    EXPECT_TRUE(not_blank(shot)) << "the screen holds no window";

    ASSERT_TRUE(send_ctrl_q(960, 540)) << "the X test extension is not available";
    int status = -1;
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
        if (::waitpid(pid, &status, WNOHANG) == pid) break;
        status = -1;
        std::this_thread::sleep_for(50ms);
    }
    if (status == -1) {
        stop();
        FAIL() << "Ctrl+Q did not end the program";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    auto registry = storage::load_workspace_registry(folder);
    ASSERT_TRUE(registry.has_value());
    ASSERT_EQ(registry->entries.size(), 1u);
    const auto& entry = registry->entries[0];
    EXPECT_EQ(entry.name, "My Workspace");
    auto keyring = platform::make_secret_service_store();
    auto key = keyring->read(platform::kCredentialService, storage::data_key_account(entry));
    ASSERT_TRUE(key.has_value()) << key.error().message;
    ASSERT_TRUE(key->has_value()) << "no key in the Secret Service";
    const std::string hex(reinterpret_cast<const char*>((*key)->view().data()),
                          (*key)->view().size());
    auto raw = platform::from_hex(hex);
    ASSERT_TRUE(raw.has_value() && raw->size() == 32);
    EXPECT_NE(read_file(entry.path).substr(0, 16), std::string("SQLite format 3\0", 16));
    auto handle = storage::open_workspace_database(entry.path, platform::ByteView(raw->data(), raw->size()));
    ASSERT_TRUE(handle.has_value());
    auto version = storage::read_user_version(handle->connection());
    ASSERT_TRUE(version.has_value());
    EXPECT_EQ(*version, 65u);
}

TEST(AppEndToEnd, FirstStartUnderXvfbCreatesTheWorkspaceAndQuitsOnCtrlQ) {
    if (const char* shot = std::getenv("ZEVADEV_APP_E2E_CHILD")) {
        run_child(shot);
        return;
    }
    const std::string xvfb = ZEVADEV_XVFB_RUN, dbus = ZEVADEV_DBUS_RUN_SESSION,
                      keyring = ZEVADEV_KEYRING_DAEMON;
    if (xvfb.empty() || dbus.empty() || keyring.empty()) {
        if (std::getenv("CI")) FAIL() << "xvfb-run, dbus-run-session and gnome-keyring-daemon are required in CI";
        GTEST_SKIP() << "xvfb-run, dbus-run-session or gnome-keyring-daemon is missing";
    }
    zevadev::testing::TempDir home;
    fs::create_directories(home.path() / "run");
    fs::permissions(home.path() / "run", fs::perms::owner_all);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const fs::path screenshot = fs::path(self).parent_path() / "zevadev-e2e-window.png";
    const std::string command =
        "timeout -k 5 150 env -u QT_QPA_PLATFORM HOME=" + quoted(home.path().string()) +
        " XDG_RUNTIME_DIR=" + quoted((home.path() / "run").string()) +
        " XDG_DATA_HOME=" + quoted((home.path() / "data").string()) +
        " ZEVADEV_APP_E2E_CHILD=" + quoted(screenshot.string()) + " " + quoted(dbus) +
        " -- sh -c 'printf test-password | \"$1\" --unlock --components=secrets >/dev/null && "
        "exec \"$2\" -a -s \"-screen 0 1920x1080x24\" \"$0\" "
        "--gtest_filter=AppEndToEnd.*' " +
        quoted(self) + " " + quoted(keyring) + " " + quoted(xvfb);
    auto r = run_command(command);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
    EXPECT_TRUE(fs::exists(screenshot));
}

}  // namespace
}  // namespace zevadev::app::test
