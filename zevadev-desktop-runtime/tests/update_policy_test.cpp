/*
 * Checks the decisions around installing an update: how versions are read, what kind of install an
 * executable path belongs to, whether a folder can be locked, and whether an install location can
 * be written. The version and path rules are tested with tables of literal inputs. The lock and
 * the write probe work on real files inside a TempDir, and install detection needs one real file
 * there to stand for the AppImage.
 */
#include "zevadev/desktop_runtime/update/policy.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "zevadev/testing/temp_dir.hpp"

namespace zevadev::desktop_runtime::update {
namespace {

using zevadev::testing::TempDir;

TEST(UpdatePolicy, DottedNumbers) {
    const std::pair<const char*, bool> cases[] = {
        {"1", true},   {"0.1.70", true}, {"10.2.3.4", true}, {"", false}, {"1.", false},
        {".1", false}, {"1..2", false},  {"1.2a", false},    {"+1", false},
    };
    for (auto [text, expected] : cases) EXPECT_EQ(is_dotted_number(text), expected) << text;
}

// Parsing does not fail: a part that is not a number becomes 0 and a fourth part is ignored. In
// "1.2.3-rc1" the third part is "3-rc1", so the result is 1.2.0. The value 4294967296 is one too
// large for 32 bits and turns only its own part into 0. A leading plus is accepted here, though
// is_dotted_number refuses it.
TEST(UpdatePolicy, VersionTriples) {
    const std::pair<const char*, VersionTriple> cases[] = {
        {"1.2", {1, 2, 0}},           {"1.2.3.4", {1, 2, 3}},     {"1.2.3-rc1", {1, 2, 0}},
        {"+1.+2.3", {1, 2, 3}},       {"", {0, 0, 0}},            {"a.5.6", {0, 5, 6}},
        {"4294967296.1.1", {0, 1, 1}}, {"4294967295.0.9", {4294967295u, 0, 9}},
    };
    for (auto [text, expected] : cases) EXPECT_EQ(parse_version_triple(text), expected) << text;
}

TEST(UpdatePolicy, InstallDetection) {
    TempDir dir;
    const auto appimage = dir.path() / "Zevadev.AppImage";
    // The file has to exist, because a path that names a folder is not accepted as an AppImage.
    std::ofstream(appimage) << "x";
    const std::string arch(build_architecture());
    const std::string other_arch = arch == "x86_64" ? "aarch64" : "x86_64";
    // With no tarball_root and is_appimage false, a case expects that no install is detected.
    struct Case {
        const char* name;
        std::string exe;
        const char* appimage_env;
        const char* appdir_env;
        std::optional<std::string> tarball_root;
        bool is_appimage;
    };
    const std::string root = "/opt/zevadev-0.1.70-linux-" + arch;
    // The folders under /opt are not created, so a release folder is recognised from its path
    // alone. The AppImage needs both environment values, and the executable must lie under the
    // appdir by whole path components: /tmp/.mount_xy starts with the text /tmp/.mount_x but is a
    // different folder.
    const Case cases[] = {
        {"release folder", root + "/bin/zevadev-app", nullptr, nullptr, root, false},
        {"beta name", "/opt/zevadev-0.1.70-beta-linux-" + arch + "/bin/zevadev-app", nullptr,
         nullptr, std::nullopt, false},
        {"empty version", "/opt/zevadev--linux-" + arch + "/bin/zevadev-app", nullptr, nullptr,
         std::nullopt, false},
        {"other architecture", "/opt/zevadev-0.1.70-linux-" + other_arch + "/bin/zevadev-app",
         nullptr, nullptr, std::nullopt, false},
        {"other executable name", root + "/bin/zevadev", nullptr, nullptr, std::nullopt, false},
        {"not in bin", root + "/libexec/zevadev-app", nullptr, nullptr, std::nullopt, false},
        {"appimage", "/tmp/.mount_x/usr/bin/zevadev-app", appimage.c_str(), "/tmp/.mount_x",
         std::nullopt, true},
        {"appdir by whole components", "/tmp/.mount_xy/usr/bin/zevadev-app", appimage.c_str(),
         "/tmp/.mount_x", std::nullopt, false},
        {"appimage without appdir falls to release test", root + "/bin/zevadev-app",
         appimage.c_str(), nullptr, root, false},
        {"appimage naming a folder", "/tmp/.mount_x/usr/bin/zevadev-app", dir.path().c_str(),
         "/tmp/.mount_x", std::nullopt, false},
        {"relative appimage", "/tmp/.mount_x/usr/bin/zevadev-app", "Zevadev.AppImage",
         "/tmp/.mount_x", std::nullopt, false},
    };
    for (const Case& c : cases) {
        const auto got = detect_install_at(c.exe, c.appimage_env, c.appdir_env);
        if (c.is_appimage) {
            ASSERT_TRUE(got && std::holds_alternative<AppImageInstall>(*got)) << c.name;
            EXPECT_EQ(platform_key(got), "linux-" + arch + "-appimage");
            // A restart goes through the AppImage file itself, not the executable inside the
            // mount.
            EXPECT_EQ(restart_executable_path(*got), appimage);
        } else if (c.tarball_root) {
            ASSERT_TRUE(got && std::holds_alternative<TarballInstall>(*got)) << c.name;
            EXPECT_EQ(std::get<TarballInstall>(*got).root, *c.tarball_root) << c.name;
            EXPECT_EQ(restart_executable_path(*got), *c.tarball_root + "/bin/zevadev-app");
            EXPECT_EQ(platform_key(got), "linux-" + arch);
        } else {
            EXPECT_FALSE(got) << c.name;
        }
    }
}

TEST(UpdatePolicy, InstanceLockRefusesSecondHolder) {
    TempDir dir;
    const auto folder = dir.path() / "data" / "app.zevadev.desktop";
    // Neither data nor the folder below it exists yet, so lock_folder has to create the whole
    // path.
    auto first = lock_folder(folder);
    ASSERT_TRUE(std::holds_alternative<FolderLock>(first));
    EXPECT_TRUE(std::filesystem::exists(folder / ".instance.lock"));
    // The refusal comes within one process, so the lock belongs to its holder and not to the
    // process as a whole.
    EXPECT_TRUE(std::holds_alternative<HeldElsewhere>(lock_folder(folder)));
    first = HeldElsewhere{};  // releases the first lock
    EXPECT_TRUE(std::holds_alternative<FolderLock>(lock_folder(folder)));

    const auto blocked = dir.path() / "a-file";
    std::ofstream(blocked) << "x";
    // A regular file cannot have a subfolder, and this is reported as an error code, distinct from
    // a lock that is held elsewhere.
    EXPECT_TRUE(std::holds_alternative<std::error_code>(lock_folder(blocked / "sub")));
}

TEST(UpdatePolicy, InstallLocationProbe) {
    TempDir dir;
    EXPECT_TRUE(install_location_writable(dir.path() / "zevadev-app"));
    // The probe must remove its own file again.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    EXPECT_FALSE(install_location_writable(dir.path() / "missing" / "zevadev-app"));
    // The probe's file name contains the process id, so the test can create it in advance. An
    // existing file makes the probe answer false.
    const auto stale = dir.path() / (".zevadev-update-probe-" + std::to_string(::getpid()));
    std::ofstream(stale) << "";
    EXPECT_FALSE(install_location_writable(dir.path() / "zevadev-app"));
}

}  // namespace
}  // namespace zevadev::desktop_runtime::update
