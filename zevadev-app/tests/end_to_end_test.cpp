// The built program on a real display with a real keyring: with an empty data folder it opens
// its window, creates "My Workspace" (encrypted, newest schema, key in the Secret Service),
// shows the empty state, and quits on Ctrl+Q with status 0. Every way out (Ctrl+Q, closing the
// window, SIGTERM) closes the workspace so that no "-wal" or "-shm" file is left, and whatever
// the program made in its folders is private to the user. The test re-runs itself inside
// dbus-run-session (with gnome-keyring) and xvfb-run, keeps a screenshot beside the test binary,
// and skips where those tools are missing.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QSet>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "process_support.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/platform/credential_store.hpp"
#include "zevadev/storage/database_key.hpp"
#include "zevadev/storage/migration_runner.hpp"
#include "zevadev/storage/store_connections.hpp"
#include "zevadev/storage/workspace_registry.hpp"
#include "zevadev/testing/temp_dir.hpp"

// Handed on to the spawned program, which thereby gets the temporary home, data and runtime
// folders set up by the outer run.
extern char** environ;

namespace zevadev::app::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that does not exist yet reads as an empty string, which the log polling relies on before
// the first start.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Polls `ready` until it holds or `limit` passes; the program's own signs (log lines, files,
// pixels on the screen) are the events waited on.
template <class Ready>
bool wait_until(Ready ready, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (ready()) return true;
        std::this_thread::sleep_for(50ms);
    }
    // One last look after the limit catches a condition that became true during the final sleep.
    return ready();
}

std::size_t count_of(const std::string& text, std::string_view word) {
    std::size_t n = 0;
    // The search resumes one character after each hit, so overlapping hits count too: "aa" is
    // found twice in "aaa".
    for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
}

// The X client library and its test extension, loaded at run time (no headers needed).
struct X11 {
    using Open = void* (*)(const char*);
    using Keycode = unsigned char (*)(void*, unsigned long);
    using Key = int (*)(void*, unsigned, int, unsigned long);
    using Motion = int (*)(void*, int, int, int, unsigned long);
    using Flush = int (*)(void*);
    using Root = unsigned long (*)(void*);
    using InternAtom = unsigned long (*)(void*, const char*, int);
    using QueryTree = int (*)(void*, unsigned long, unsigned long*, unsigned long*, unsigned long**,
                              unsigned*);
    using FetchName = int (*)(void*, unsigned long, char**);
    using Free = int (*)(void*);
    using SendEvent = int (*)(void*, unsigned long, int, long, void*);
    Open open = nullptr;
    Keycode keycode = nullptr;
    Key key = nullptr;
    Motion motion = nullptr;
    Flush flush = nullptr;
    Root root = nullptr;
    InternAtom intern_atom = nullptr;
    QueryTree query_tree = nullptr;
    FetchName fetch_name = nullptr;
    Free free = nullptr;
    SendEvent send_event = nullptr;
    // Stays null until load() has resolved all the functions and reached the X server. The two
    // actions below call load() themselves when it is null.
    void* display = nullptr;

    bool load() {
        void* x11 = ::dlopen("libX11.so.6", RTLD_NOW);
        void* xtst = ::dlopen("libXtst.so.6", RTLD_NOW);
        if (!x11 || !xtst) return false;
        open = reinterpret_cast<Open>(::dlsym(x11, "XOpenDisplay"));
        keycode = reinterpret_cast<Keycode>(::dlsym(x11, "XKeysymToKeycode"));
        flush = reinterpret_cast<Flush>(::dlsym(x11, "XFlush"));
        root = reinterpret_cast<Root>(::dlsym(x11, "XDefaultRootWindow"));
        intern_atom = reinterpret_cast<InternAtom>(::dlsym(x11, "XInternAtom"));
        query_tree = reinterpret_cast<QueryTree>(::dlsym(x11, "XQueryTree"));
        fetch_name = reinterpret_cast<FetchName>(::dlsym(x11, "XFetchName"));
        free = reinterpret_cast<Free>(::dlsym(x11, "XFree"));
        send_event = reinterpret_cast<SendEvent>(::dlsym(x11, "XSendEvent"));
        key = reinterpret_cast<Key>(::dlsym(xtst, "XTestFakeKeyEvent"));
        motion = reinterpret_cast<Motion>(::dlsym(xtst, "XTestFakeMotionEvent"));
        if (!open || !keycode || !flush || !root || !intern_atom || !query_tree || !fetch_name ||
            !free || !send_event || !key || !motion)
            return false;
        // A null name makes Xlib use the DISPLAY variable, which xvfb-run sets for its child.
        display = open(nullptr);
        return display != nullptr;
    }

    bool ctrl_q(int x, int y) {
        if (!display && !load()) return false;
        // Fake key events take keycodes, which depend on the server's keyboard map, so the keysyms
        // are translated first.
        const unsigned ctrl = keycode(display, 0xffe3), q = keycode(display, 0x71);
        // Under X's default focus, keys go to the window beneath the pointer, so the pointer is
        // moved over the program first. The -1 stands for the screen the pointer is on.
        motion(display, -1, x, y, 0);
        // Control has to go down before Q and come up after it, or the program would see a plain
        // Q.
        key(display, ctrl, 1, 0);
        key(display, q, 1, 0);
        key(display, q, 0, 0);
        key(display, ctrl, 0, 0);
        // Xlib queues requests on the client side; without the flush the keys might not be sent
        // while the test waits for the program to end.
        flush(display);
        return true;
    }

    // Asks the top-level window titled `title` to close, as a window manager's close button
    // does (WM_DELETE_WINDOW).
    bool close_window(const char* title) {
        if (!display && !load()) return false;
        unsigned long root_window = root(display), parent = 0, *children = nullptr;
        unsigned count = 0;
        // This lists the direct children of the root window only, so it finds a program window
        // that no window manager has wrapped in a frame.
        if (!query_tree(display, root_window, &root_window, &parent, &children, &count))
            return false;
        unsigned long target = 0;
        for (unsigned i = 0; i < count && !target; ++i) {
            char* name = nullptr;
            if (fetch_name(display, children[i], &name) && name) {
                if (std::string_view(name) == title) target = children[i];
                // Xlib allocates the name and the child list, and both must go back through XFree.
                // That is why this member is called and not the C library's free.
                free(name);
            }
        }
        if (children) free(children);
        if (!target) return false;
        // XSendEvent takes a pointer to a whole XEvent, a union as large as 24 longs. On a 64-bit
        // system the fields before `l` fill 7 slots of eight bytes, `l` 5 and `pad` 12, which
        // makes 24 slots or 192 bytes. The field order must stay that of Xlib's own struct.
        struct ClientMessage {  // XClientMessageEvent, padded to the size of an XEvent
            int type;
            unsigned long serial;
            int send_event;
            void* display;
            unsigned long window;
            unsigned long message_type;
            int format;
            long l[5];
            long pad[12];
        } event{};
        event.type = 33;  // ClientMessage
        event.display = display;
        event.window = target;
        event.message_type = intern_atom(display, "WM_PROTOCOLS", 0);
        // Format 32 says that the data is held in `l`; the first item names the protocol being
        // asked for.
        event.format = 32;
        event.l[0] = static_cast<long>(intern_atom(display, "WM_DELETE_WINDOW", 0));
        // With an empty event mask the server delivers the event to the client that created the
        // window, whatever events that client selected.
        send_event(display, target, 0, 0, &event);
        flush(display);
        return true;
    }
};

// Looks at every fourth pixel in both directions, at most 480 by 270 on the 1920x1080 screen, and
// stops at the fourth distinct colour. An empty screen of one plain colour therefore counts as
// blank.
bool not_blank(const QImage& img) {
    QSet<QRgb> colours;
    for (int y = 0; y < img.height(); y += 4)
        for (int x = 0; x < img.width(); x += 4) {
            colours.insert(img.pixel(x, y));
            if (colours.size() > 3) return true;
        }
    return false;
}

// What the program made in its folders is the user's alone: folders 0700, files and the
// instance socket 0600.
void expect_private(const fs::path& root, const char* when) {
    ASSERT_TRUE(fs::exists(root)) << root;
    struct stat st {};
    // lstat looks at a link itself and does not follow it, so each entry is judged by its own
    // mode. A failed ASSERT leaves only this function; the caller carries on.
    ASSERT_EQ(::lstat(root.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << when << ": " << root;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
        const unsigned want = S_ISDIR(st.st_mode) ? 0700u : 0600u;
        EXPECT_EQ(st.st_mode & 0777, want) << when << ": " << entry.path();
    }
}

// One run of the program, from spawn to exit. Call opened() first, then make the program quit,
// then ended(). If a failed check leaves the scope early, the destructor kills and reaps the
// process, so that no run outlives its loop turn.
class RunningProgram {
public:
    explicit RunningProgram(const fs::path& log) : log_(log) {
        // The log is shared by all the runs, so earlier openings are counted before the spawn. On
        // the second run one is already there, and opened() waits for the count to reach two.
        before_ = count_of(read_file(log_), "workspace opened");
        std::string exe = ZEVADEV_APP_EXECUTABLE;
        char* argv[] = {exe.data(), nullptr};
        spawned_ = ::posix_spawn(&pid_, exe.c_str(), nullptr, nullptr, argv, environ) == 0;
    }
    ~RunningProgram() {
        // A pid of 0 would make kill() signal the whole process group, hence the first test. A
        // process already reaped is left alone because its pid may have been given to another one.
        if (pid_ > 0 && !ended_) ::kill(pid_, SIGKILL), ::waitpid(pid_, nullptr, 0);
    }
    bool opened() {
        return spawned_ &&
               wait_until([&] { return count_of(read_file(log_), "workspace opened") > before_; },
                          60s);
    }
    pid_t pid() const { return pid_; }
    // The exit status once the program ended within the limit, else -1.
    int ended(std::chrono::seconds limit) {
        int status = 0;
        // With WNOHANG, waitpid returns 0 while the program still runs and its pid once it has
        // ended. That successful call also reaps it, so `ended_` must be set afterwards.
        if (!wait_until([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit))
            return -1;
        ended_ = true;
        // Death by signal is reported the way a shell does it: SIGTERM, 15, gives 143. A program
        // that lets SIGTERM kill it thus fails the caller's check for status 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    fs::path log_;
    std::size_t before_ = 0;
    pid_t pid_ = 0;
    bool spawned_ = false;
    bool ended_ = false;
};

// The inner half of the test, run within the private session. The runs share one data folder: the
// first creates the workspace and the later ones reopen it. The stored results are examined after
// the last run, when no program holds the database.
void run_child(const fs::path& screenshot) {
    const fs::path data_home = std::getenv("XDG_DATA_HOME");
    const fs::path folder = data_home / "app.zevadev.desktop";
    const fs::path log = data_home / "Zevadev" / "logs" / "zevadev.log";
    X11 x;
    ASSERT_TRUE(x.load()) << "the X test extension is not available";

    fs::path database;
    struct Way {
        const char* name;
        std::function<bool(RunningProgram&)> end;
    };
    // The point 960, 540 is the middle of the 1920x1080 virtual screen, where the window is
    // expected to lie.
    const Way ways[] = {
        {"Ctrl+Q", [&](RunningProgram&) { return x.ctrl_q(960, 540); }},
        {"closing the window", [&](RunningProgram&) { return x.close_window("Zevadev"); }},
        {"SIGTERM", [](RunningProgram& p) { return ::kill(p.pid(), SIGTERM) == 0; }},
    };
    bool first = true;
    for (const auto& way : ways) {
        RunningProgram program(log);
        ASSERT_TRUE(program.opened()) << way.name << ": the workspace did not open; log:\n"
                                      << read_file(log);
        if (first) {
            QImage shot;
            // The first frames reach the screen some time after the workspace opened.
            EXPECT_TRUE(wait_until(
                [&] {
                    // The picture is kept outside the lambda, so the last one taken is saved even
                    // if it stayed blank, which helps to see what went wrong.
                    shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
                    return !shot.isNull() && not_blank(shot);
                },
                30s))
                << "the screen holds no window";
            EXPECT_TRUE(shot.save(QString::fromStdString(screenshot.string()), "PNG"));
            auto registry = storage::load_workspace_registry(folder);
            ASSERT_TRUE(registry.has_value() && registry->entries.size() == 1u);
            database = registry->entries[0].path;
            // The socket can appear later than the log line. Waiting for it makes sure that the
            // permission check below covers it.
            ASSERT_TRUE(wait_until([&] { return fs::exists(folder / ".instance.sock"); }, 30s));
            expect_private(folder, "running");
            expect_private(data_home / "Zevadev", "running");
        }
        first = false;
        // The workspace is open and written to: its log is there until the program closes it.
        const fs::path wal = database.string() + "-wal", shm = database.string() + "-shm";
        // Seeing the log file now gives meaning to its absence later: it was there and the program
        // removed it.
        EXPECT_TRUE(fs::exists(wal)) << way.name;
        ASSERT_TRUE(way.end(program)) << way.name;
        // The result -1 means that the limit passed, which is kept apart from a wrong exit status
        // so that the message names the right failure.
        const int status = program.ended(20s);
        ASSERT_NE(status, -1) << way.name << " did not end the program";
        EXPECT_EQ(status, 0) << way.name;
        EXPECT_FALSE(fs::exists(wal)) << way.name << " left the workspace's log";
        EXPECT_FALSE(fs::exists(shm)) << way.name << " left the workspace's shared memory file";
        expect_private(folder, way.name);
        expect_private(data_home / "Zevadev", way.name);
    }

    auto registry = storage::load_workspace_registry(folder);
    ASSERT_TRUE(registry.has_value());
    // Still one entry after three starts: the later runs reopened the workspace and did not add
    // another.
    ASSERT_EQ(registry->entries.size(), 1u);
    const auto& entry = registry->entries[0];
    EXPECT_EQ(entry.name, "My Workspace");
    auto keyring = platform::make_secret_service_store();
    // The key is read straight from the Secret Service, so this also proves that the program
    // stored it there. The outer value tells whether the call worked, the inner one whether a key
    // was found.
    auto key = keyring->read(platform::kCredentialService, storage::data_key_account(entry));
    ASSERT_TRUE(key.has_value()) << key.error().message;
    ASSERT_TRUE(key->has_value()) << "no key in the Secret Service";
    const std::string hex(reinterpret_cast<const char*>((*key)->view().data()),
                          (*key)->view().size());
    auto raw = platform::from_hex(hex);
    // The key is stored as hex text, so 64 characters decode to 32 bytes.
    ASSERT_TRUE(raw.has_value() && raw->size() == 32);
    // A plain SQLite file begins with these 15 characters and a zero byte. The explicit length of
    // 16 keeps that zero in the string; without it the two sides would differ in length and the
    // check would always pass.
    EXPECT_NE(read_file(entry.path).substr(0, 16), std::string("SQLite format 3\0", 16));
    // Opening with the stored key ties the two together: the key in the keyring is the one this
    // database was encrypted with.
    auto handle = storage::open_workspace_database(entry.path, platform::ByteView(raw->data(), raw->size()));
    ASSERT_TRUE(handle.has_value());
    auto version = storage::read_user_version(handle->connection());
    ASSERT_TRUE(version.has_value());
    // The schema version of a newly created database. A migration that raises it needs this number
    // raised as well.
    EXPECT_EQ(*version, 67u);
}

// The same test plays two parts. Without the variable it builds a private session and starts its
// own binary again inside it; with the variable set, it is that inner process and runs the real
// checks.
TEST(AppEndToEnd, FirstStartCreatesTheWorkspaceAndEveryWayOutClosesIt) {
    if (const char* shot = std::getenv("ZEVADEV_APP_E2E_CHILD")) {
        run_child(shot);
        return;
    }
    const std::string xvfb = ZEVADEV_XVFB_RUN, dbus = ZEVADEV_DBUS_RUN_SESSION,
                      keyring = ZEVADEV_KEYRING_DAEMON;
    if (xvfb.empty() || dbus.empty() || keyring.empty()) {
        // A missing tool only skips the test on a developer's machine, but in CI it fails, so that
        // the test can't drop out unnoticed.
        if (std::getenv("CI")) FAIL() << "xvfb-run, dbus-run-session and gnome-keyring-daemon are required in CI";
        GTEST_SKIP() << "xvfb-run, dbus-run-session or gnome-keyring-daemon is missing";
    }
    zevadev::testing::TempDir home;
    fs::create_directories(home.path() / "run");
    // The runtime folder must be open to its owner alone, as the XDG rules for XDG_RUNTIME_DIR
    // require.
    fs::permissions(home.path() / "run", fs::perms::owner_all);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const fs::path screenshot = fs::path(self).parent_path() / "zevadev-e2e-window.png";
    // The script is in single quotes, so the inner shell fills in $0, $1 and $2 from the three
    // paths at the end: test binary, keyring daemon, xvfb-run. The keyring is unlocked before the
    // display starts. QT_QPA_PLATFORM is removed so that an inherited setting can't keep Qt off
    // the X display. After 240 seconds the whole run is told to stop, and 5 seconds later it is
    // killed.
    const std::string command =
        "timeout -k 5 240 env -u QT_QPA_PLATFORM HOME=" + quoted(home.path().string()) +
        " XDG_RUNTIME_DIR=" + quoted((home.path() / "run").string()) +
        " XDG_DATA_HOME=" + quoted((home.path() / "data").string()) +
        " ZEVADEV_APP_E2E_CHILD=" + quoted(screenshot.string()) + " " + quoted(dbus) +
        " -- sh -c 'printf test-password | \"$1\" --unlock --components=secrets >/dev/null && "
        "exec \"$2\" -a -s \"-screen 0 1920x1080x24\" \"$0\" "
        "--gtest_filter=AppEndToEnd.*' " +
        quoted(self) + " " + quoted(keyring) + " " + quoted(xvfb);
    auto r = run_command(command);
    EXPECT_EQ(r.status, 0) << r.output;
    // Status 0 alone is not enough, since GoogleTest also returns it when no test matched the
    // filter or the test was skipped.
    EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
    EXPECT_TRUE(fs::exists(screenshot));
}

}  // namespace
}  // namespace zevadev::app::test
