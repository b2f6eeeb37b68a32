/*
 * Checks what happens at launch when an update is waiting on disk: choosing a version, verifying
 * it, swapping it in, restarting, and remembering a failure. Fixture writes a staged folder signed
 * with its own test key, then runs the install code with a fixed clock and a restart callback that
 * only records the path. A pending launch failure lives outside the fixture, so tests that look at
 * it first take whatever an earlier test left. The last tests cover the path exchange and the
 * archive extraction on their own.
 */
#include "zevadev/desktop_runtime/update/apply.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "test_signer.hpp"
#include "zevadev/desktop_runtime/telemetry/log.hpp"
#include "zevadev/desktop_runtime/update/archive.hpp"
#include "zevadev/desktop_runtime/update/check.hpp"
#include "zevadev/desktop_runtime/update/manifest.hpp"
#include "zevadev/platform/crypto.hpp"
#include "zevadev/platform/file_ops.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/testing/temp_dir.hpp"

namespace zevadev::desktop_runtime::update {
namespace {

namespace fs = std::filesystem;
namespace json = platform::json;
using namespace std::chrono;
using testing::TestSigner;
using zevadev::testing::ScopedEnv;
using zevadev::testing::TempDir;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void spit(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// One archive member. The name goes into the archive as given, which lets a test write paths such
// as ../escape. The mode holds permission bits only, because the type comes from directory.
struct Entry {
    std::string name;
    std::string content;
    unsigned mode = 0644;
    bool directory = false;
};

std::string tar_gz(const std::vector<Entry>& entries) {
    std::vector<char> buffer(1 << 20);
    std::size_t used = 0;
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_filetype(entry, e.directory ? AE_IFDIR : AE_IFREG);
        archive_entry_set_perm(entry, e.mode);
        // A tar header stands before its data and holds the size, so the size must be set before
        // the header is written.
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        archive_write_header(a, entry);
        if (!e.content.empty()) archive_write_data(a, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    // Closing writes out what gzip still holds and brings used up to date, so it has to come
    // before the string is built. The whole result must fit in the 1 MiB buffer.
    archive_write_close(a);
    archive_write_free(a);
    return std::string(buffer.data(), used);
}

std::string release_archive(const std::string& version, bool with_executable = true) {
    const std::string top = "zevadev-" + version + "-linux-" + std::string(build_architecture());
    std::vector<Entry> entries = {{top, "", 0755, true}, {top + "/bin", "", 0755, true},
                                  {top + "/share.txt", "new " + version}};
    if (with_executable) entries.push_back({top + "/bin/zevadev-app", "#!/bin/sh\n", 0755});
    return tar_gz(entries);
}

// Members are initialized in this order, and data_home and updates are built from dir, so dir must
// stay first. The environment variable sends the log into the temporary folder, where log() reads
// it.
struct Fixture {
    TempDir dir;
    ScopedEnv data_home{"XDG_DATA_HOME", (dir.path() / "home").c_str()};
    TestSigner signer;
    fs::path updates = dir.path() / "updates";
    // A fixed clock keeps the expiry checks steady. The default expiry of 2030-01-01 lies a year
    // ahead, while the expired case uses 2028-12-31T23:59:59Z, one second before this moment.
    system_clock::time_point now = sys_days(2029y / 1 / 1);
    std::vector<fs::path> restarts;

    // Stages `artifact` for `version` as the update check leaves it.
    void stage(const InstallKind& install, const std::string& version, const std::string& artifact,
               std::string expires = "2030-01-01T00:00:00Z") {
        const std::string key = platform_key(install);
        const std::string name = *artifact_file_name(key, version);
        const std::string url = "https://releases.test/" + name;
        const std::string sha = platform::to_hex(platform::sha256(platform::as_bytes(artifact)));
        json::Value entry = json::Value::object();
        entry.append("url", json::Value::string(url));
        entry.append("signature", json::Value::string("legacy"));
        // The signed text is built from the same version, platform key, URL, digest, size and
        // expiry that the manifest states, so these have to stay in step for the signature to
        // match. The plain signature member holds just a word, and installs still succeed with it.
        entry.append("signature_v2",
                     json::Value::string(signer.sign_base64(signed_manifest_text(
                         {"stable", version, key, url, sha, artifact.size(), {}, expires}))));
        entry.append("sha256", json::Value::string(sha));
        entry.append("size", json::Value::from_u64(artifact.size()));
        json::Value platforms = json::Value::object();
        platforms.append(key, std::move(entry));
        json::Value root = json::Value::object();
        root.append("version", json::Value::string(version));
        root.append("platforms", std::move(platforms));
        root.append("expires", json::Value::string(expires));
        const fs::path folder = updates / version;
        // A staged folder holds three files: the artifact, the manifest and a record of version
        // and digest. A folder with only an artifact is left alone, whereas one that lacks just
        // the manifest fails verification.
        spit(folder / name, artifact);
        spit(folder / "latest.json", json::to_compact(root));
        spit(folder / "zevadev-update.json", staged_record_text(version, sha));
    }

    ApplyOutcome apply(const InstallKind& install, std::string running = "0.1.70") {
        // Staged versions are compared with running, 0.1.70 by default. The callback refers to
        // this fixture, so it may be used only while the fixture lives.
        return apply_staged_update_with({.install = install,
                                         .updates_folder = updates,
                                         .public_key = signer.public_key_base64(),
                                         .running_version = std::move(running),
                                         .now = now,
                                         .restart = [this](const fs::path& exe) {
                                             restarts.push_back(exe);
                                         }});
    }

    // A text equal to the previous log text is only counted until the flush.
    std::string log() const {
        telemetry::flush_repeated_log_line();
        return slurp(dir.path() / "home" / "Zevadev" / "logs" / "zevadev.log");
    }
};

TarballInstall make_release_root(const fs::path& parent) {
    const fs::path root = parent / "zevadev";
    spit(root / "bin" / "zevadev-app", "old");
    spit(root / "share.txt", "old");
    return {root};
}

TEST(UpdateApply, InstallsTheNewestReleaseAndKeepsThePreviousCopy) {
    Fixture f;
    const auto install = make_release_root(f.dir.path() / "opt");
    fs::create_directories(f.dir.path() / "opt" / ".zevadev-update-1");  // left by a crash
    f.stage(install, "0.1.71", release_archive("0.1.71"));
    f.stage(install, "0.1.72", release_archive("0.1.72"));
    // Takes any failure left by an earlier test, so that the check at the end speaks of this
    // install alone.
    take_pending_launch_failure();

    EXPECT_EQ(f.apply(install), ApplyOutcome::Installed);
    ASSERT_EQ(f.restarts.size(), 1u);
    EXPECT_EQ(f.restarts[0], install.root / "bin" / "zevadev-app");
    EXPECT_EQ(slurp(install.root / "share.txt"), "new 0.1.72");
    EXPECT_EQ(slurp(install.root / "bin" / "zevadev-app"), "#!/bin/sh\n");
    struct stat st {};
    ASSERT_EQ(::stat((install.root / "bin" / "zevadev-app").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0111u);
    EXPECT_EQ(slurp(previous_install_path(install) / "share.txt"), "old");
    // Only the installed version's folder goes. 0.1.71 stays, being newer than the running 0.1.70;
    // once 0.1.72 runs, it is no longer newer and falls under the deletion tested next.
    EXPECT_FALSE(fs::exists(f.updates / "0.1.72"));
    EXPECT_TRUE(fs::exists(f.updates / "0.1.71"));
    // Neither the folder left by the crash nor one used for this install may remain.
    for (const auto& e : fs::directory_iterator(f.dir.path() / "opt")) {
        EXPECT_FALSE(e.path().filename().string().starts_with(".zevadev-update-")) << e.path();
    }
    EXPECT_FALSE(take_pending_launch_failure());
}

TEST(UpdateApply, DeletesVersionsThatAreNotNewerAndLeavesIncompleteOnes) {
    Fixture f;
    const auto install = make_release_root(f.dir.path());
    f.stage(install, "0.1.69", release_archive("0.1.69"));
    f.stage(install, "0.1.70", release_archive("0.1.70"));
    // An artifact with no record or manifest, as a download cut short could leave. Though 0.1.80
    // is newer, it is neither installed nor deleted.
    spit(f.updates / "0.1.80" / "zevadev-0.1.80-linux-x86_64.tar.gz", "half");
    EXPECT_EQ(f.apply(install), ApplyOutcome::NothingToInstall);
    EXPECT_FALSE(fs::exists(f.updates / "0.1.69"));
    EXPECT_FALSE(fs::exists(f.updates / "0.1.70"));
    EXPECT_TRUE(fs::exists(f.updates / "0.1.80"));
    EXPECT_TRUE(f.restarts.empty());
    EXPECT_EQ(slurp(install.root / "share.txt"), "old");
}

TEST(UpdateApply, FailedVerificationDeletesTheFolderAndIsRemembered) {
    const std::string integrity = "The update download didn't match its signature and was removed.";
    const std::string unverified = "The update couldn't be verified, so it wasn't downloaded.";
    const struct {
        const char* name;
        std::function<void(Fixture&, const TarballInstall&)> arrange;
        std::string message;
    } cases[] = {
        {"artifact changed after staging",
         [](Fixture& f, const TarballInstall& install) {
             std::string archive = release_archive("0.1.71");
             f.stage(install, "0.1.71", archive);
             // Flips one bit in the middle. The size stays the same, so the digest has to reveal
             // the change.
             archive[archive.size() / 2] ^= 1;
             spit(f.updates / "0.1.71" / *artifact_file_name(platform_key(install), "0.1.71"), archive);
         },
         integrity},
        {"manifest expired since staging",
         [](Fixture& f, const TarballInstall& install) {
             f.stage(install, "0.1.71", release_archive("0.1.71"), "2028-12-31T23:59:59Z");
         },
         unverified},
        {"manifest missing",
         [](Fixture& f, const TarballInstall& install) {
             f.stage(install, "0.1.71", release_archive("0.1.71"));
             fs::remove(f.updates / "0.1.71" / "latest.json");
         },
         integrity},
        {"record names another version than the manifest",
         [](Fixture& f, const TarballInstall& install) {
             f.stage(install, "0.1.71", release_archive("0.1.71"));
             // The artifact is renamed too, so the record and the file name agree on 0.1.72 and
             // the manifest, still at 0.1.71, is what disagrees.
             fs::rename(f.updates / "0.1.71" / "zevadev-0.1.71-linux-x86_64.tar.gz",
                        f.updates / "0.1.71" / "zevadev-0.1.72-linux-x86_64.tar.gz");
             spit(f.updates / "0.1.71" / "zevadev-update.json", staged_record_text("0.1.72", "x"));
         },
         integrity},
    };
    for (const auto& c : cases) {
        Fixture f;
        const auto install = make_release_root(f.dir.path());
        c.arrange(f, install);
        take_pending_launch_failure();
        EXPECT_EQ(f.apply(install), ApplyOutcome::Failed) << c.name;
        EXPECT_FALSE(fs::exists(f.updates / "0.1.71")) << c.name;
        EXPECT_EQ(slurp(install.root / "share.txt"), "old") << c.name;
        EXPECT_NE(f.log().find("update install failed at launch: stage_integrity: " + c.message),
                  std::string::npos)
            << c.name << ": " << f.log();
        const auto pending = take_pending_launch_failure();
        ASSERT_TRUE(pending) << c.name;
        EXPECT_EQ(pending->message, c.message);
        EXPECT_EQ(pending->stage, "stage_integrity");
        // Taking the failure clears it, so it is handed out once.
        EXPECT_FALSE(take_pending_launch_failure());
    }
}

TEST(UpdateApply, FailedInstallKeepsTheRunningCopyAndTheStagedFolder) {
    Fixture f;
    const auto install = make_release_root(f.dir.path());
    // The archive is properly signed but has no bin/zevadev-app, so verification passes and the
    // failure comes in the swap stage.
    f.stage(install, "0.1.71", release_archive("0.1.71", false));
    take_pending_launch_failure();
    EXPECT_EQ(f.apply(install), ApplyOutcome::Failed);
    EXPECT_EQ(slurp(install.root / "share.txt"), "old");
    // Unlike a failed verification, a failed install keeps the staged files.
    EXPECT_TRUE(fs::exists(f.updates / "0.1.71" / "zevadev-update.json"));
    for (const auto& e : fs::directory_iterator(f.dir.path())) {
        EXPECT_FALSE(e.path().filename().string().starts_with(".zevadev-update-")) << e.path();
    }
    const auto pending = take_pending_launch_failure();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->stage, "swap");
    EXPECT_EQ(pending->message, "The update couldn't be installed. Zevadev kept this version.");
    EXPECT_TRUE(f.restarts.empty());
}

TEST(UpdateApply, ReplacesAnAppImage) {
    Fixture f;
    const AppImageInstall install{f.dir.path() / "apps" / "Zevadev.AppImage"};
    spit(install.appimage, "old image");
    // For an AppImage the artifact is the program file itself, not an archive, so its bytes land
    // unchanged at the image's path.
    f.stage(install, "0.2.0", "new image bytes");
    EXPECT_EQ(f.apply(install), ApplyOutcome::Installed);
    EXPECT_EQ(slurp(install.appimage), "new image bytes");
    struct stat st {};
    ASSERT_EQ(::stat(install.appimage.c_str(), &st), 0);
    // spit sets no execute bits, so 0755 can only come from the install.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(slurp(previous_install_path(install)), "old image");
    EXPECT_FALSE(fs::exists(install.appimage.parent_path() / ".Zevadev.AppImage.update"));
    ASSERT_EQ(f.restarts.size(), 1u);
    EXPECT_EQ(f.restarts[0], install.appimage);
}

TEST(UpdateApply, ExchangesPaths) {
    TempDir dir;
    const fs::path a = dir.path() / "a", b = dir.path() / "b";
    // Both ways of exchanging have to give the same result. The folders are removed after each
    // round so that the next one starts again from A in a and B in b.
    for (auto exchange : {&exchange_paths, &exchange_paths_by_renames}) {
        spit(a / "f", "A");
        spit(b / "f", "B");
        ASSERT_TRUE(exchange(a, b));
        EXPECT_EQ(slurp(a / "f"), "B");
        EXPECT_EQ(slurp(b / "f"), "A");
        fs::remove_all(a);
        fs::remove_all(b);
    }
    // The middle rename fails (a is missing): b gets its old name back.
    spit(b / "f", "B");
    EXPECT_FALSE(exchange_paths_by_renames(a, b));
    EXPECT_EQ(slurp(b / "f"), "B");
    EXPECT_FALSE(fs::exists(dir.path() / ".b.previous"));
    // The length 3 keeps the NUL inside the path. As a C string it would end at b, which names an
    // existing folder, so the path must be refused.
    EXPECT_EQ(exchange_paths(a, fs::path(std::string("b\0c", 3))).error(), "path holds a NUL");
}

TEST(UpdateArchive, RefusesEntriesOutsideTheFolder) {
    TempDir dir;
    const struct {
        const char* name;
        std::vector<Entry> entries;
        bool ok;
    } cases[] = {
        {"plain", {{"top", "", 0755, true}, {"top/file", "x"}}, true},
        {"dot-dot", {{"../escape", "x"}}, false},
        {"nested dot-dot", {{"top/../../escape", "x"}}, false},
        {"absolute", {{"/tmp/zv-escape", "x"}}, false},
    };
    for (const auto& c : cases) {
        // Each archive has its own output folder, so dot-dot/../escape and nested
        // dot-dot/top/../../escape both resolve to escape in the temporary folder. The check after
        // the loop looks for that one file.
        const fs::path out = dir.path() / c.name;
        fs::create_directories(out);
        const fs::path file = dir.path() / (std::string(c.name) + ".tar.gz");
        spit(file, tar_gz(c.entries));
        auto fd = platform::open_file(file, {.flags = O_RDONLY});
        ASSERT_TRUE(fd);
        EXPECT_EQ(extract_tar_gz(fd->get(), out).has_value(), c.ok) << c.name;
    }
    EXPECT_FALSE(fs::exists(dir.path() / "escape"));
    EXPECT_TRUE(fs::exists(dir.path() / "plain" / "top" / "file"));

    const fs::path many = dir.path() / "many.tar.gz";
    spit(many, tar_gz({{"a", "1"}, {"b", "2"}, {"c", "3"}}));
    fs::create_directories(dir.path() / "m");
    auto fd = platform::open_file(many, {.flags = O_RDONLY});
    // Three entries stand against a limit of two. The contents are one byte each, so it is the
    // count that is too large.
    EXPECT_EQ(extract_tar_gz(fd->get(), dir.path() / "m", {.max_entries = 2}).error(),
              "archive expands too large");
}

}  // namespace
}  // namespace zevadev::desktop_runtime::update
