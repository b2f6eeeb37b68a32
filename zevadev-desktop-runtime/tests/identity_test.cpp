/*
 * Checks the pieces that give a device its identity: the installation id file, the owner lock, the
 * credential entries and a few small helpers. The file and lock tests work on real files in a
 * temporary folder, since modes, links and lock files are what the code inspects. Credential tests
 * use an in-memory store that can be told to fail. Throughout, a thing that is absent is kept
 * apart from a thing that could not be read.
 */
#include "zevadev/desktop_runtime/identity/identity.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "zevadev/testing/temp_dir.hpp"

namespace zevadev::desktop_runtime::identity {
namespace {

namespace fs = std::filesystem;
using zevadev::testing::TempDir;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The mode is set explicitly because create_directory depends on the umask, and
// load_installation_id refuses a folder that others can read.
fs::path private_folder(const TempDir& dir, const char* name = "data") {
    const fs::path folder = dir.path() / name;
    fs::create_directory(folder);
    ::chmod(folder.c_str(), 0700);
    return folder;
}

TEST(InstallationId, CreatedOnceAndThenRead) {
    TempDir dir;
    const fs::path folder = private_folder(dir);
    auto first = load_installation_id(folder);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 32u);
    const fs::path file = folder / "installation-v1";
    // The file holds the 32 characters and one line feed, nothing else.
    EXPECT_EQ(slurp(file), *first + "\n");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(load_installation_id(folder), first);
}

TEST(InstallationId, RefusesUnsafeFoldersAndFiles) {
    // Valid content, so in the cases that write it unchanged the mode or the link is the sole
    // reason to refuse.
    const std::string good = "0123456789abcdef0123456789abcdef\n";
    const struct {
        const char* name;
        std::function<fs::path(const TempDir&)> arrange;
    } cases[] = {
        {"folder readable by others",
         [](const TempDir& d) {
             auto f = private_folder(d);
             ::chmod(f.c_str(), 0755);
             return f;
         }},
        {"folder is a link",
         [](const TempDir& d) {
             auto f = private_folder(d);
             // The folder behind the link has the right mode, so the link itself is what gets
             // refused.
             fs::create_directory_symlink(f, d.path() / "link");
             return d.path() / "link";
         }},
        {"upper-case digits",
         [](const TempDir& d) {
             auto f = private_folder(d);
             // The temporary stream closes at the end of the statement, so the text is written
             // before the mode is set.
             std::ofstream(f / "installation-v1") << "0123456789ABCDEF0123456789abcdef\n";
             ::chmod((f / "installation-v1").c_str(), 0600);
             return f;
         }},
        {"no line feed",
         [&](const TempDir& d) {
             auto f = private_folder(d);
             std::ofstream(f / "installation-v1") << good.substr(0, 32);
             ::chmod((f / "installation-v1").c_str(), 0600);
             return f;
         }},
        {"second line",
         [&](const TempDir& d) {
             auto f = private_folder(d);
             std::ofstream(f / "installation-v1") << good << "x\n";
             ::chmod((f / "installation-v1").c_str(), 0600);
             return f;
         }},
        {"loose file mode",
         [&](const TempDir& d) {
             auto f = private_folder(d);
             std::ofstream(f / "installation-v1") << good;
             ::chmod((f / "installation-v1").c_str(), 0644);
             return f;
         }},
        {"file is a link",
         [&](const TempDir& d) {
             auto f = private_folder(d);
             // The file elsewhere has good content and mode 0600; reaching it through a symbolic
             // link is the fault under test.
             std::ofstream(d.path() / "elsewhere") << good;
             ::chmod((d.path() / "elsewhere").c_str(), 0600);
             fs::create_symlink(d.path() / "elsewhere", f / "installation-v1");
             return f;
         }},
        {"second hard link",
         [&](const TempDir& d) {
             auto f = private_folder(d);
             std::ofstream(f / "installation-v1") << good;
             ::chmod((f / "installation-v1").c_str(), 0600);
             // The second name lies outside the private folder and raises the file's link count to
             // two.
             fs::create_hard_link(f / "installation-v1", d.path() / "other-link");
             return f;
         }},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path folder = c.arrange(dir);
        // A missing file is recorded as "(none)", so the comparison also catches an id created in
        // a refused folder.
        const auto before = fs::exists(folder / "installation-v1") ? slurp(folder / "installation-v1")
                                                                   : std::string("(none)");
        EXPECT_FALSE(load_installation_id(folder)) << c.name;
        // Called again to show that the first refusal did not repair or replace anything.
        EXPECT_FALSE(load_installation_id(folder)) << c.name;
        const auto after = fs::exists(folder / "installation-v1") ? slurp(folder / "installation-v1")
                                                                  : std::string("(none)");
        EXPECT_EQ(before, after) << c.name;
    }
}

TEST(DeviceLocks, OwnerLockExcludesASecondHolder) {
    TempDir dir;
    const fs::path folder = private_folder(dir);
    const std::string digits(64, 'a');
    auto first = acquire_device_owner_lock(folder, digits);
    ASSERT_TRUE(first);
    // The lock excludes a second holder even within the same process.
    EXPECT_FALSE(acquire_device_owner_lock(folder, digits));
    release_locked_file(std::move(*first));
    EXPECT_TRUE(acquire_device_owner_lock(folder, digits));
    // The digits must be exactly 64 lower-case hex characters. They become part of the file name,
    // so a bad value has to be refused before a lock file is created.
    for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(64, 'A')}) {
        EXPECT_FALSE(acquire_device_owner_lock(folder, bad));
        EXPECT_FALSE(fs::exists(folder / ("general-device-owner-" + bad + ".lock")));
    }
    // The link's target does not exist, so following it would create a file outside the folder.
    fs::create_symlink(dir.path() / "target", folder / "x.lock");
    EXPECT_FALSE(open_locked_file(folder / "x.lock"));
}

TEST(CredentialEntries, ReadDeleteAndStore) {
    platform::MemoryCredentialStore store;
    const std::string owner = "member-1";
    const std::string name = device_records_entry_name(owner);
    EXPECT_EQ(name.size(), std::string("general-device-records-v1-").size() + 64);
    // A missing entry is a success without a value; an error is kept for a store that fails or
    // content that is refused.
    EXPECT_EQ(read_device_records_entry(store, owner).value(), std::nullopt);
    // 16,384 bytes is the largest entry accepted; one more makes the read fail instead of
    // returning a cut value.
    store.write(platform::kCredentialService, name, platform::as_bytes(std::string(16384, 'r')));
    EXPECT_EQ(read_device_records_entry(store, owner).value()->size(), 16384u);
    store.write(platform::kCredentialService, name, platform::as_bytes(std::string(16385, 'r')));
    EXPECT_FALSE(read_device_records_entry(store, owner));

    ASSERT_TRUE(store_refresh_token_entry(store, "tok"));
    EXPECT_EQ(read_credential_entry(store, kRefreshTokenEntry).value(), "tok");
    EXPECT_TRUE(delete_credential_entry(store, kRefreshTokenEntry));
    // Deleting an entry that is already gone still succeeds.
    EXPECT_TRUE(delete_credential_entry(store, kRefreshTokenEntry));
    EXPECT_EQ(read_credential_entry(store, kRefreshTokenEntry).value(), std::nullopt);

    // A locked store must come back as an error, or callers would take it for a missing token.
    store.set_failure(platform::CredentialError{platform::CredentialErrorKind::Locked, "locked"});
    EXPECT_FALSE(read_credential_entry(store, kRefreshTokenEntry));
    EXPECT_FALSE(delete_credential_entry(store, kRefreshTokenEntry));
}

TEST(DevicePrimitives, KeysLabelsFoldersAndDeadlines) {
    auto a = generate_device_api_key();
    auto b = generate_device_api_key();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 57u);
    EXPECT_TRUE(a->starts_with(kDeviceApiKeyPrefix));
    EXPECT_TRUE(model::is_device_api_key(*a));
    // The check starts after the nine prefix characters, leaving 48 hex digits of the 57.
    EXPECT_EQ(a->find_first_not_of("0123456789abcdef", 9), std::string::npos);
    EXPECT_NE(*a, *b);

    // Codes match exactly: a capital letter or a trailing space is enough to give "other".
    const std::pair<const char*, const char*> labels[] = {
        {"forbidden", "forbidden"}, {"Forbidden", "other"}, {"key_paused ", "other"},
        {"", "other"}, {"rate_policy_missing", "rate_policy_missing"},
    };
    for (auto [code, label] : labels) EXPECT_EQ(refusal_reason_label(code), label) << code;

    TempDir dir;
    fs::create_directories(dir.path() / "a" / "b");
    EXPECT_EQ(canonical_folder(dir.path() / "a" / "b" / ".." / "." / "b").value(),
              fs::canonical(dir.path() / "a" / "b"));
    std::ofstream(dir.path() / "file") << "x";
    EXPECT_FALSE(canonical_folder(dir.path() / "file"));
    EXPECT_TRUE(sync_parent_folder(dir.path() / "file"));
    // A bare name has no parent folder to sync.
    EXPECT_FALSE(sync_parent_folder("file"));

    std::mutex m;
    const auto past = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    // A free mutex is taken even when the deadline has passed. The returned lock is a temporary,
    // released at the end of this statement, so the next line can lock again.
    EXPECT_TRUE(lock_with_deadline(m, past));
    std::unique_lock held(m);
    // Tried from another thread, since locking a std::mutex the same thread already holds is
    // undefined.
    std::thread other([&] { EXPECT_FALSE(lock_with_deadline(m, past)); });
    other.join();
}

}  // namespace
}  // namespace zevadev::desktop_runtime::identity
