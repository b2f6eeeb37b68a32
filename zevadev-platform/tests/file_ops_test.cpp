/*
 * Exercises the file layer against a real temporary folder: atomic replacement, capped and
 * link-aware reads, name exchange, lock files, stable reads and export files. Tests set up state
 * with put or direct system calls, make the library call, then check both the returned result and
 * what is left on disk through slurp, mode_of and folder_names. Leftover temporary files count as
 * failures, so many tests also check that side names are gone. Umask, file size limits and signal
 * handlers belong to the whole process, so a test that changes one puts the old value back before
 * going on.
 */
#include "zevadev/platform/file_ops.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <thread>
#include <vector>

#include "zevadev/testing/temp_dir.hpp"

namespace zevadev::platform {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reads the raw bytes of the file. A file that cannot be opened gives an empty string, just like
// an empty file, so tests that care about the difference check fs::exists as well.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Truncates and rewrites an existing file in place, so descriptors already open on it see the new
// bytes. The unnamed stream is destroyed at the end of the statement, which flushes and closes the
// file before the caller goes on.
void put(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Uses lstat, so a link would report its own mode and not that of its target. The mask drops the
// file type bits and keeps the permission, setuid, setgid and sticky bits. If lstat fails, the
// test is marked failed and the zeroed struct gives mode 0.
unsigned mode_of(const fs::path& path) {
    struct stat st{};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// GoogleTest builds a new fixture for each test, so every test works in its own folder and fixed
// names such as "state.json" cannot clash between tests.
class FileOps : public ::testing::Test {
protected:
    fs::path at(std::string_view name) const { return dir_.path() / name; }
    testing::TempDir dir_;
};

TEST_F(FileOps, AtomicWriteReplacesAndKeepsBackup) {
    const fs::path target = at("workspaces.json");
    struct Step { const char* name; std::string_view contents; bool backup; unsigned mode;
                  std::string_view expected_bak; };
    // The rows depend on their order, since each one starts from the files the previous row left.
    // Row three replaces "two" without a backup, so .bak still holds "one"; row four then backs up
    // "three", and "two" never appears in .bak.
    const Step steps[] = {
        {"create without a previous file", "one", true, 0600, ""},
        {"replace keeping the old as .bak", "two", true, 0600, "one"},
        {"replace without backup leaves .bak alone", "three", false, 0644, "one"},
        {"empty contents", "", true, 0600, "three"},
    };
    for (const auto& s : steps) {
        auto ok = write_file_atomic(target, as_bytes(s.contents),
                                    {.mode = s.mode, .durable = true, .keep_backup = s.backup});
        ASSERT_TRUE(ok.has_value()) << s.name << ": " << ok.error().message();
        EXPECT_EQ(slurp(target), s.contents) << s.name;
        EXPECT_EQ(mode_of(target), s.mode) << s.name;
        EXPECT_FALSE(fs::exists(sibling_path(target, ".tmp"))) << s.name;
        EXPECT_FALSE(fs::exists(sibling_path(target, ".bak.tmp"))) << s.name;
        // slurp returns "" for a missing file too, so comparing contents would not prove that the
        // first write makes no backup. That row checks for absence instead.
        if (s.expected_bak.empty() && std::string_view(s.name).starts_with("create"))
            EXPECT_FALSE(fs::exists(sibling_path(target, ".bak"))) << s.name;
        else
            EXPECT_EQ(slurp(sibling_path(target, ".bak")), s.expected_bak) << s.name;
    }
}

TEST_F(FileOps, AtomicWriteFixesStaleTmpModeAndRefusesTmpLink) {
    const fs::path target = at("telemetry.json");
    // A leftover temporary file with a wide mode stands in for an interrupted earlier write. The
    // target must come out as 0600, not with the 0666 of the leftover.
    put(sibling_path(target, ".tmp"), "stale");
    ::chmod(sibling_path(target, ".tmp").c_str(), 0666);
    ASSERT_TRUE(write_file_atomic(target, as_bytes("fresh")).has_value());
    EXPECT_EQ(mode_of(target), 0600u);

    // A link planted at the ".tmp" name must not make the write land elsewhere.
    const fs::path victim = at("victim");
    put(victim, "keep me");
    // This works only because the successful write above left the ".tmp" name free; create_symlink
    // throws if the name is taken.
    fs::create_symlink(victim, sibling_path(target, ".tmp"));
    auto refused = write_file_atomic(target, as_bytes("new"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, FileErrorKind::SymlinkRefused);
    EXPECT_EQ(slurp(victim), "keep me");
    EXPECT_EQ(slurp(target), "fresh");
}

TEST_F(FileOps, AtomicWriteFailureLeavesTargetUnchanged) {
    const fs::path target = at("registry.json");
    put(target, "old");
    // The rename cannot replace a non-empty folder standing where the target goes.
    const fs::path blocked = at("blocked");
    fs::create_directories(blocked / "child");
    auto failed = write_file_atomic(blocked, as_bytes("data"));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, FileErrorKind::Io);
    // The operation name pins the failure to the last step: the temporary file was already
    // written, so its absence below shows that it is cleaned up after a failed rename.
    EXPECT_EQ(failed.error().operation, "rename");
    EXPECT_NE(failed.error().error_number, 0);
    EXPECT_NE(failed.error().message().find("blocked.tmp"), std::string::npos)
        << failed.error().message();
    EXPECT_FALSE(fs::exists(sibling_path(blocked, ".tmp")));

    // The parent folder is not created on demand; a missing one comes back as ENOENT.
    auto missing_folder = write_file_atomic(at("absent/registry.json"), as_bytes("x"));
    ASSERT_FALSE(missing_folder.has_value());
    EXPECT_EQ(missing_folder.error().error_number, ENOENT);
    EXPECT_EQ(slurp(target), "old");
}

TEST_F(FileOps, FailedWriteKeepsOldFileAndBackup) {
    const fs::path target = at("agent-adapters.json");
    put(target, "old");
    put(sibling_path(target, ".bak"), "older");
    // A file size limit makes the write itself fail midway (EFBIG) once 16 bytes are written.
    struct rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // The default action of SIGXFSZ ends the process. With the signal ignored, the write over the
    // limit returns EFBIG instead.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays as it was, so the process can raise the
    // soft limit again without privileges.
    small.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string big(4096, 'n');
    // A backup is asked for on purpose: .bak must still read "older" afterwards, so a failed write
    // may not have replaced the previous backup with "old".
    auto failed = write_file_atomic(target, as_bytes(big), {.keep_backup = true});
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);

    // Checks start only after the limit and handler are restored, because a failing ASSERT returns
    // from the test at once and would leave both in force for later tests.
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().operation, "write");
    EXPECT_EQ(failed.error().error_number, EFBIG);
    EXPECT_EQ(slurp(target), "old");
    EXPECT_EQ(slurp(sibling_path(target, ".bak")), "older");
    EXPECT_FALSE(fs::exists(sibling_path(target, ".tmp")));
}

TEST_F(FileOps, ReplaceFileRenamesOverTheTargetAndReportsAMissingSource) {
    put(at("state.json"), "old");
    put(at("state.tmp"), "new");
    ASSERT_TRUE(replace_file(at("state.tmp"), at("state.json")));
    EXPECT_EQ(slurp(at("state.json")), "new");
    EXPECT_FALSE(fs::exists(at("state.tmp")));

    // The first call consumed state.tmp, so the same call now has no source. The target must keep
    // the contents from the first rename.
    auto missing = replace_file(at("state.tmp"), at("state.json"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().operation, "rename");
    EXPECT_EQ(slurp(at("state.json")), "new");
}

TEST_F(FileOps, AtomicWriteThroughAGivenTemporaryUnderTheUmask) {
    const mode_t old_mask = ::umask(027);
    // With umask_applies the requested mode is filtered: 0666 without the bits of 027 gives 0640.
    // The temporary file is the one named by the caller, and neither it nor the default
    // state.json.tmp may remain.
    auto written =
        write_file_atomic(at("state.json"), as_bytes("text"),
                          {.mode = 0666, .umask_applies = true, .temporary = at("state.tmp")});
    ::umask(old_mask);
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_EQ(slurp(at("state.json")), "text");
    EXPECT_EQ(mode_of(at("state.json")), 0640u);
    EXPECT_FALSE(fs::exists(at("state.tmp")));
    EXPECT_FALSE(fs::exists(at("state.json.tmp")));
}

TEST_F(FileOps, PrivateFoldersAreMadeUserOnlyWhateverTheUmask) {
    // A wide umask must not widen the folders, and folders that exist keep their mode.
    const mode_t old_umask = ::umask(0);
    fs::create_directories(at("shared"));
    // Sets the mode explicitly, so the 0755 checked after the loop does not depend on how the
    // folder was created.
    fs::permissions(at("shared"), fs::perms(0755));
    struct Case {
        const char* name;
        fs::path folder;
        std::vector<fs::path> made;  // each must be 0700 afterwards
    };
    // Rows run in order: "again" repeats the nested path once its folders exist and must still
    // succeed. The empty path succeeds too and has no folders to check.
    const Case cases[] = {
        {"one level", at("logs"), {at("logs")}},
        {"nested", at("a/b/c"), {at("a"), at("a/b"), at("a/b/c")}},
        {"below an existing folder", at("shared/new"), {at("shared/new")}},
        {"again", at("a/b/c"), {at("a"), at("a/b"), at("a/b/c")}},
        {"relative to nothing", fs::path(), {}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(create_private_folders(c.folder).has_value()) << c.name;
        for (const auto& p : c.made) EXPECT_EQ(mode_of(p), 0700u) << c.name << ": " << p;
    }
    EXPECT_EQ(mode_of(at("shared")), 0755u);
    ::umask(old_umask);

    put(at("file"), "x");
    // A plain file in the middle of the path cannot hold a folder, so mkdir reports ENOTDIR.
    auto blocked = create_private_folders(at("file/below"));
    ASSERT_FALSE(blocked.has_value());
    EXPECT_EQ(blocked.error().operation, "mkdir");
    EXPECT_EQ(blocked.error().error_number, ENOTDIR);
}

TEST_F(FileOps, ReadFileHonoursCapAndLinks) {
    put(at("five"), "12345");
    fs::create_symlink(at("five"), at("link"));
    struct Case { const char* name; const char* file; std::size_t cap; bool follow;
                  std::optional<FileErrorKind> error; };
    // The cap is inclusive: five bytes pass with a cap of 5 and fail with 4. A cap of 0 means no
    // bytes allowed, not unlimited. The link rows differ only in the follow flag.
    const Case cases[] = {
        {"at the cap", "five", 5, true, std::nullopt},
        {"over the cap", "five", 4, true, FileErrorKind::TooLarge},
        {"zero cap", "five", 0, true, FileErrorKind::TooLarge},
        {"link followed", "link", 5, true, std::nullopt},
        {"link refused", "link", 5, false, FileErrorKind::SymlinkRefused},
        {"missing", "absent", 5, true, FileErrorKind::Io},
    };
    for (const auto& c : cases) {
        auto out = read_file(at(c.file), c.cap, c.follow);
        if (!c.error) {
            ASSERT_TRUE(out.has_value()) << c.name << ": " << out.error().message();
            EXPECT_EQ(as_text(*out), "12345") << c.name;
        } else {
            ASSERT_FALSE(out.has_value()) << c.name;
            EXPECT_EQ(out.error().kind, *c.error) << c.name;
        }
    }
    EXPECT_FALSE(read_file(dir_.path(), 100).has_value()) << "a folder is not a file";
}

TEST_F(FileOps, OpenWithoutFollowingLinks) {
    put(at("real"), "x");
    fs::create_symlink(at("real"), at("alias"));
    EXPECT_TRUE(open_file(at("alias"), {O_RDONLY, 0, true}).has_value());
    // The last field decides whether a link is followed; the same path opened with true just
    // above.
    auto refused = open_file(at("alias"), {O_RDONLY, 0, false});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, FileErrorKind::SymlinkRefused);
    auto fd = open_file(at("real"), {O_RDONLY, 0, false});
    ASSERT_TRUE(fd.has_value());
    // The caller passed only O_RDONLY, so close-on-exec is added by open_file itself.
    EXPECT_TRUE(::fcntl(fd->get(), F_GETFD) & FD_CLOEXEC);

    // Only the flags are given here, so the 0600 checked below comes from the default mode.
    auto created = open_file(at("new"), {O_WRONLY | O_CREAT | O_EXCL});
    ASSERT_TRUE(created.has_value());
    EXPECT_EQ(mode_of(at("new")), 0600u);
}

TEST_F(FileOps, ExchangeSwapsNames) {
    put(at("a"), "A");
    put(at("b"), "B");
    auto ok = exchange_files(at("a"), at("b"));
    // Swapping two names in one step needs support from the file system, so its lack skips the
    // test. Any other error still fails it.
    if (!ok && ok.error().kind == FileErrorKind::ExchangeUnsupported)
        GTEST_SKIP() << "the temp folder's file system cannot exchange";
    ASSERT_TRUE(ok.has_value()) << ok.error().message();
    EXPECT_EQ(slurp(at("a")), "B");
    EXPECT_EQ(slurp(at("b")), "A");

    // An exchange needs both names to exist. A failed one must leave the present file where it is,
    // with the "B" it got from the first swap.
    auto missing = exchange_files(at("a"), at("absent"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, FileErrorKind::Io);
    EXPECT_EQ(missing.error().error_number, ENOENT);
    EXPECT_EQ(slurp(at("a")), "B");
}

TEST_F(FileOps, LockExcludesOtherHolders) {
    const fs::path lock_path = sibling_path(at("workspaces.json"), ".lock");
    auto first = FileLock::try_acquire(lock_path);
    ASSERT_TRUE(first.has_value()) << first.error().message();
    EXPECT_TRUE(first->held());
    EXPECT_EQ(mode_of(lock_path), 0600u);

    // This second attempt comes from the same process, so the lock must also exclude holders
    // within one process. Classic per-process fcntl locks would let it through.
    auto second = FileLock::try_acquire(lock_path);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().kind, FileErrorKind::WouldBlock);

    // A deadline that passes gives TimedOut, kept apart from the WouldBlock of a single attempt.
    // The short wait is enough because the holder does not let go here.
    auto timed = FileLock::acquire_until(lock_path, std::chrono::steady_clock::now() + 30ms);
    ASSERT_FALSE(timed.has_value());
    EXPECT_EQ(timed.error().kind, FileErrorKind::TimedOut);

    // Moving the guard keeps the lock; destroying the holder releases it.
    FileLock moved = std::move(*first);
    // The result object still has a value after the move, but the guard inside it no longer owns
    // the lock. Destroying it later must therefore not release what moved now holds.
    EXPECT_FALSE(first->held());
    EXPECT_FALSE(FileLock::try_acquire(lock_path).has_value());
    { FileLock gone = std::move(moved); }
    EXPECT_TRUE(FileLock::try_acquire(lock_path).has_value());
}

TEST_F(FileOps, BlockingLockWaitsForRelease) {
    const fs::path lock_path = at(".instance.lock");
    auto holder = FileLock::acquire(lock_path);
    ASSERT_TRUE(holder.has_value());
    std::atomic<bool> released{false};
    std::thread releaser([&] {
        std::this_thread::sleep_for(20ms);
        // Set before the release, so a waiter that gets the lock by waiting must find it true. If
        // acquire returned early, the check after it would see false.
        released = true;
        holder->release();
    });
    auto waiter = FileLock::acquire(lock_path);
    EXPECT_TRUE(released.load());
    ASSERT_TRUE(waiter.has_value());
    releaser.join();

    std::thread releaser2([&] {
        std::this_thread::sleep_for(20ms);
        waiter->release();
    });
    // A generous deadline: the lock comes free long before it.
    auto deadline = FileLock::acquire_until(lock_path, std::chrono::steady_clock::now() + 60s);
    releaser2.join();
    EXPECT_TRUE(deadline.has_value());
}

TEST_F(FileOps, LockRefusesLinkedLockFile) {
    // The link points to an existing file, so opening through it would succeed. The error
    // therefore shows that the link itself was refused, not that its target was missing.
    put(at("target"), "");
    fs::create_symlink(at("target"), at("x.lock"));
    auto lock = FileLock::try_acquire(at("x.lock"));
    ASSERT_FALSE(lock.has_value());
    EXPECT_EQ(lock.error().kind, FileErrorKind::SymlinkRefused);
}

}  // namespace
}  // namespace zevadev::platform

namespace zevadev::platform {
namespace {

TEST_F(FileOps, RegularFileOpenRefusesWhatIsNoPlainFile) {
    put(at("plain"), "abc");
    fs::create_symlink(at("plain"), at("link"));
    // Nothing ever opens this fifo for writing, so both open_regular_file and read_file have to
    // return an error without waiting for a writer.
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
    struct Case { const char* name; const char* file; std::optional<FileErrorKind> error; };
    const Case cases[] = {
        {"plain file", "plain", std::nullopt},
        {"link as last component", "link", FileErrorKind::SymlinkRefused},
        // Without a writer a blocking open would never return.
        {"fifo", "fifo", FileErrorKind::Io},
        {"folder", ".", FileErrorKind::Io},
        {"missing", "absent", FileErrorKind::Io},
    };
    for (const auto& c : cases) {
        auto fd = open_regular_file(at(c.file));
        ASSERT_EQ(fd.has_value(), !c.error) << c.name;
        if (c.error) {
            EXPECT_EQ(fd.error().kind, *c.error) << c.name;
        } else {
            EXPECT_FALSE(::fcntl(fd->get(), F_GETFL) & O_NONBLOCK) << "reads block again";
            EXPECT_TRUE(::fcntl(fd->get(), F_GETFD) & FD_CLOEXEC);
        }
    }
    EXPECT_FALSE(read_file(at("fifo"), 100).has_value()) << "read_file refuses a fifo too";
}

TEST_F(FileOps, StableReadRefusesAFileThatChangesOrIsTooLarge) {
    put(at("data"), std::string(3 << 20, 'x'));  // several read pieces
    auto fd = open_regular_file(at("data"));
    ASSERT_TRUE(fd.has_value());

    FileStamp stamp;
    // The cap equals the file size, 3145728 bytes, so this also checks that it is inclusive. One
    // byte less is refused further down.
    auto whole = read_whole_file_stable(fd->get(), 3 << 20, &stamp);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(whole->size(), std::size_t{3} << 20);
    EXPECT_EQ(stamp.size, std::uint64_t{3} << 20);
    // A stamp taken afresh from the same descriptor must equal the one the read returned, as
    // nothing touched the file in between.
    EXPECT_EQ(*regular_file_stamp(fd->get()), stamp);

    auto too_large = read_whole_file_stable(fd->get(), (3 << 20) - 1);
    ASSERT_FALSE(too_large.has_value());
    EXPECT_EQ(too_large.error().kind, FileErrorKind::TooLarge);

    struct Case { const char* name; void (*change)(const fs::path&); };
    const Case changes[] = {
        {"grows", [](const fs::path& p) { std::ofstream(p, std::ios::app) << "more"; }},
        {"shrinks", [](const fs::path& p) { fs::resize_file(p, 10); }},
        {"touched", [](const fs::path& p) {
             // Moves only the modification time, leaving size and bytes alone, so this change can
             // be noticed by the time but not by the length.
             fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(5));
         }},
    };
    for (const auto& c : changes) {
        // Restores the full size after the previous row. The file is rewritten in place, so the
        // descriptor opened at the top still refers to it.
        put(at("data"), std::string(3 << 20, 'x'));
        bool changed = false;
        // The callback makes the change in the middle of the read, once only. The 16 MiB cap
        // leaves ample room, so the "grows" row, four bytes longer, is not refused merely for its
        // size. If the callback never ran, the file would stay unchanged and the read would
        // succeed, failing the check below.
        auto read = read_whole_file_stable(fd->get(), 16 << 20, [&](ByteView) {
            if (!changed) c.change(at("data"));
            changed = true;
        });
        EXPECT_FALSE(read.has_value()) << c.name;
    }
}

}  // namespace
}  // namespace zevadev::platform

namespace zevadev::platform {
namespace {

// Lists the whole folder, hidden names included, so leftovers with unpredictable names are caught.
// Directory order is unspecified, hence the sort before comparing.
std::vector<std::string> folder_names(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(FileOps, ExportTempFileAppearsOnlyWhenComplete) {
    // Each path lacks something needed to place a temporary file beside the target: "bare.csv" has
    // no folder part, "/" has no file name, and the other two end in "..".
    for (const char* bad : {"bare.csv", "/", "..", "x/.."}) {
        auto refused = ExportTempFile::create(bad);
        ASSERT_FALSE(refused.has_value()) << bad;
        EXPECT_EQ(refused.error().error_number, EINVAL) << bad;
    }

    const mode_t old_umask = ::umask(0);
    auto file = ExportTempFile::create(at("out.csv"));
    ::umask(old_umask);
    ASSERT_TRUE(file.has_value());
    // Two exports to the same target may be open at once, so their temporary names must differ.
    auto other = ExportTempFile::create(at("out.csv"));
    ASSERT_TRUE(other.has_value());
    EXPECT_NE(file->temporary_path(), other->temporary_path());
    EXPECT_EQ(mode_of(file->temporary_path()), 0600u) << "private whatever the umask";
    const std::string name = file->temporary_path().filename();
    EXPECT_TRUE(name.starts_with(".out.csv.") && name.ends_with(".part")) << name;
    // The name is the 9 characters of ".out.csv.", a 16-character middle part and the 5 of
    // ".part", 30 in all.
    EXPECT_EQ(name.size(), std::string(".out.csv.").size() + 16 + 5);

    std::string big(20000, 'b');  // past the buffer: written through
    // A small piece, a large one and a small one again: the pieces must reach the file in call
    // order even though the large one bypasses the buffer.
    ASSERT_TRUE(file->write(std::string_view("a,b\n")));
    ASSERT_TRUE(file->write(big));
    ASSERT_TRUE(file->write(std::string_view("\n")));
    EXPECT_FALSE(fs::exists(at("out.csv"))) << "nothing at the target before persist";
    ASSERT_TRUE(file->persist(at("out.csv")));
    EXPECT_EQ(slurp(at("out.csv")), "a,b\n" + big + "\n");
    EXPECT_EQ(mode_of(at("out.csv")), 0600u);

    // Over an existing file: its mode stays; the old bytes stay until the rename.
    put(at("shared.csv"), "old");
    ::chmod(at("shared.csv").c_str(), 0640);
    auto replace = ExportTempFile::create(at("shared.csv")).value();
    ASSERT_TRUE(replace.write(std::string_view("new")));
    EXPECT_EQ(slurp(at("shared.csv")), "old");
    ASSERT_TRUE(replace.persist(at("shared.csv")));
    EXPECT_EQ(slurp(at("shared.csv")), "new");
    EXPECT_EQ(mode_of(at("shared.csv")), 0640u);

    // This export was never persisted, so its ".part" file is still in the folder until discard
    // removes it. Without this call the listing below would show a third name.
    other->discard();
    EXPECT_EQ(folder_names(dir_.path()), (std::vector<std::string>{"out.csv", "shared.csv"}));
}

TEST_F(FileOps, ExportTempFileLeavesNothingAfterAFailedOrCancelledWrite) {
    put(at("keep.csv"), "old");
    {
        // Leaves the scope without persist or discard, so the destructor has to remove the
        // temporary file.
        auto cancelled = ExportTempFile::create(at("keep.csv")).value();
        ASSERT_TRUE(cancelled.write(std::string_view("partial")));
    }
    {
        // The setting is made on the class, not on one object, so it is put back to 0 right after
        // the write to keep it from reaching the next export. The value 1 makes the first write
        // fail; create still succeeds.
        ExportTempFile::fail_nth_write_for_testing(1);
        auto faulty = ExportTempFile::create(at("keep.csv")).value();
        auto failed = faulty.write(std::string(10000, 'x'));
        ExportTempFile::fail_nth_write_for_testing(0);
        EXPECT_FALSE(failed.has_value());
        EXPECT_TRUE(faulty.write_failed());
    }
    {
        // A full disk, as a file size limit: the write fails with EFBIG.
        auto full = ExportTempFile::create(at("keep.csv")).value();
        struct rlimit saved{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = saved;
        small.rlim_cur = 4096;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        auto written = full.write(std::string(9000, 'y'));
        // Buffered bytes may reach the disk only at persist, so a failure at either step counts.
        // When the write already failed, the empty result is just a filler: the check below stops
        // at written and does not look at it.
        auto persisted = written ? full.persist(at("keep.csv")) : FileResult<void>{};
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, old_handler);
        EXPECT_FALSE(written.has_value() && persisted.has_value());
        EXPECT_TRUE(full.write_failed());
    }
    // All three exports are destroyed by now, so an exact listing proves that none left a
    // temporary file behind.
    EXPECT_EQ(folder_names(dir_.path()), std::vector<std::string>{"keep.csv"});
    EXPECT_EQ(slurp(at("keep.csv")), "old");
}

}  // namespace
}  // namespace zevadev::platform
