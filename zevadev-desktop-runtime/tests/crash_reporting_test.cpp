/*
 * Checks how a crash becomes a small record on disk, and when that record may be sent. A panic
 * hook writes the last crash and, if reporting is on, a pending copy that the next start sends
 * once. Consent comes from a file in the data folder, with the privacy region deciding when there
 * is none, and a second file limits what is sent per day and release. Since a panic ends the
 * process, those tests run in a forked child and the parent inspects the files it left.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "zevadev/desktop_runtime/crash_reporting/crash_record.hpp"
#include "zevadev/desktop_runtime/crash_reporting/reporter.hpp"
#include "zevadev/desktop_runtime/crash_reporting/send_limit.hpp"
#include "zevadev/platform/assert.hpp"
#include "zevadev/testing/temp_dir.hpp"

namespace zevadev::desktop_runtime::crash_reporting {
namespace {

namespace fs = std::filesystem;
using telemetry::Consent;
using telemetry::PrivacyRegion;
using zevadev::testing::TempDir;

// Only the form of the key matters here: 44 characters are accepted, while the word short, used
// further down, makes reporting unavailable.
const std::string kKey(44, 'k');

// A missing file reads as an empty string, so a check that some text is absent proves something
// only once the file is known to exist.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Creates the parent folders first. The temporary stream closes at the end of the statement, so
// the text is on disk before the next line runs.
void spit(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

CrashReporterConfig config(const fs::path& folder, PrivacyRegion region = PrivacyRegion::Other,
                           std::string release = "0.1.70") {
    return {.release = std::move(release), .data_folder = folder, .project_key = kKey,
            .project_key_prefix = "pre_", .region = region};
}

// At most the last three path parts are kept, with forward slashes on either platform. Empty parts
// are dropped, so a/b/ becomes a/b:12:3, and an empty path leaves only :12:3.
TEST(CrashRecord, ShortLocation) {
    const std::pair<const char*, const char*> cases[] = {
        {"/home/dev/zevadev/platform/src/assert.cpp", "platform/src/assert.cpp:12:3"},
        {"C:\\work\\zevadev\\platform\\src\\assert.cpp", "platform/src/assert.cpp:12:3"},
        {"src//assert.cpp", "src/assert.cpp:12:3"},
        {"assert.cpp", "assert.cpp:12:3"},
        {"a/b/", "a/b:12:3"},
        {"", ":12:3"},
    };
    for (auto [file, expected] : cases) EXPECT_EQ(short_location(file, 12, 3), expected) << file;
}

TEST(CrashRecord, RoundTripsItsFile) {
    // The quote in the location makes sure that encoding escapes it and parsing restores it.
    const CrashRecord record{"0.1.70", "linux", "src/a\"b.cpp:1:2", 1700000000};
    EXPECT_EQ(encode_crash_record(record),
              R"({"release":"0.1.70","os":"linux","location":"src/a\"b.cpp:1:2","unix_time":1700000000})");
    EXPECT_EQ(parse_crash_record(encode_crash_record(record)), record);
    // The time is unsigned, so a negative number makes the whole record unreadable instead of
    // wrapping to a huge value.
    EXPECT_EQ(parse_crash_record(R"({"release":"1","os":"linux","location":"x","unix_time":-1})"),
              std::nullopt);
}

// Runs `body` in a child process whose standard error goes to `err`; returns its wait status.
int run_child(const fs::path& err, const std::function<void()>& body) {
    const pid_t pid = ::fork();
    // The child must leave through _exit. A normal return would carry on with the remaining tests
    // in a second process, and exit would run the parent's handlers twice.
    if (pid == 0) {
        const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDERR_FILENO);
        body();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The raw wait status, not an exit code: callers need the W macros to tell a signal from a
    // normal end.
    return status;
}

TEST(CrashPanicHook, WritesTheRecordWithoutTheMessage) {
    for (const bool reporting_on : {false, true}) {
        TempDir dir;
        const fs::path folder = dir.path() / "data";
        spit(folder / "crash-reporting.json", reporting_on ? R"({"consent":"granted"})"
                                                           : R"({"consent":"denied"})");
        const int status = run_child(dir.path() / "stderr", [&] {
            // Static, so that the reporter still exists whenever the installed hook uses it, up to
            // the end of the process.
            static CrashReporter reporter(config(folder));
            install_crash_panic_hook(reporter);
            // The condition is false for both values of reporting_on, so the panic fires in both
            // rounds. The digits in the message must reach neither standard error nor the record.
            ZV_ASSERT(reporting_on && false, "card 4111-1111-1111-1111 of the user");
        });
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), SIGABRT);
        const std::string err = slurp(dir.path() / "stderr");
        EXPECT_TRUE(err.starts_with("zevadev: panicked at zevadev-desktop-runtime/tests/crash_reporting_test.cpp:"))
            << err;
        EXPECT_EQ(err.find("4111"), std::string::npos) << err;
        const auto record = read_last_crash(folder);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->release, "0.1.70");
        // Standard error holds exactly one line, and its location is the same text as in the
        // stored record.
        EXPECT_EQ(err, "zevadev: panicked at " + record->location + "\n");
        EXPECT_GT(record->unix_time, 0u);
        EXPECT_EQ(slurp(folder / "last-crash.json").find("4111"), std::string::npos);
        // The last crash is kept in both rounds, but the pending copy exists only with consent.
        EXPECT_EQ(fs::exists(folder / "crash-pending.json"), reporting_on);

        // The next start sends the pending record once, through the daily limit.
        CrashReporter next(config(folder));
        std::vector<CrashRecord> sent;
        // The first call uses up the pending file, so the second finds nothing. With consent
        // denied, nothing is sent at all.
        send_pending_crash_report(next, [&](const CrashRecord& r) { sent.push_back(r); });
        send_pending_crash_report(next, [&](const CrashRecord& r) { sent.push_back(r); });
        EXPECT_EQ(sent.size(), reporting_on ? 1u : 0u);
        EXPECT_FALSE(fs::exists(folder / "crash-pending.json"));
    }
}

TEST(CrashPanicHook, TwoThreadsLeaveOneWholeRecord) {
    TempDir dir;
    const fs::path folder = dir.path() / "data";
    const int status = run_child(dir.path() / "stderr", [&] {
        static CrashReporter reporter(config(folder));
        install_crash_panic_hook(reporter);
        // Each thread has its own buffer for the location; what the two share is the reporter and
        // its files.
        char location[256];
        std::thread a([&] {
            for (int i = 0; i < 50; ++i) record_panic("x/a.cpp", 1, 0, 5, location, sizeof location);
        });
        char other[256];
        for (int i = 0; i < 50; ++i) record_panic("y/b.cpp", 2, 0, 6, other, sizeof other);
        a.join();
    });
    // record_panic only writes the record and returns, so the child ends normally here instead of
    // by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    // Which thread wrote last is not fixed. What must hold is that the file parses as one complete
    // record and not a mixture of two.
    EXPECT_TRUE(read_last_crash(folder));
}

TEST(CrashReporter, ConsentByRegion) {
    // Status members that a row leaves out are false. The region decides only when there is no
    // file: one that lacks the consent member means off, without a prompt, even where a missing
    // file would mean on.
    const struct {
        const char* name;
        std::optional<std::string> file;
        PrivacyRegion region;
        CrashReportingStatus status;
    } cases[] = {
        {"no file, consent region", std::nullopt, PrivacyRegion::ConsentRequired,
         {.available = true, .enabled = false, .prompt = true}},
        {"no file elsewhere", std::nullopt, PrivacyRegion::Americas,
         {.available = true, .enabled = true}},
        {"granted", R"({"consent":"granted","x":1})", PrivacyRegion::ConsentRequired,
         {.available = true, .enabled = true}},
        {"no consent member", R"({"x":1})", PrivacyRegion::Other, {.available = true}},
        {"denied", R"({"consent":"denied"})", PrivacyRegion::Other, {.available = true}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        if (c.file) spit(dir.path() / "crash-reporting.json", *c.file);
        EXPECT_EQ(CrashReporter(config(dir.path(), c.region)).status(), c.status) << c.name;
    }

    TempDir dir;
    spit(dir.path() / "crash-reporting.json", R"({"consent":"granted"})");
    ::chmod((dir.path() / "crash-reporting.json").c_str(), 0);
    // Root can read a file whatever its mode, so the check would fail for that user. A file that
    // exists but cannot be read counts as denied, whereas having no folder at all counts as unset.
    if (::geteuid() != 0) {
        EXPECT_EQ(read_crash_consent(dir.path()), Consent::Denied);
    }
    EXPECT_EQ(read_crash_consent(std::nullopt), Consent::Unset);

    auto no_key = config(dir.path());
    // A malformed key switches off everything: the status equals the default, with available false
    // as well.
    no_key.project_key = "short";
    EXPECT_EQ(CrashReporter(no_key).status(), CrashReportingStatus{});
    CrashReporter good(config(dir.path()));
    EXPECT_EQ(good.api_key(), "pre_" + kKey);
}

TEST(CrashReporter, SwitchChangesAndStoresConsent) {
    TempDir dir;
    CrashReporter reporter(config(dir.path(), PrivacyRegion::Other));
    // With no consent file and a region that does not require consent, reporting starts out on.
    ASSERT_TRUE(reporter.enabled());
    ASSERT_TRUE(reporter.set_consent(false));
    EXPECT_FALSE(reporter.enabled());
    EXPECT_EQ(slurp(dir.path() / "crash-reporting.json"), R"({"consent":"denied"})");
    ASSERT_TRUE(reporter.set_consent(true));
    EXPECT_TRUE(reporter.enabled());
    EXPECT_EQ(slurp(dir.path() / "crash-reporting.json"), R"({"consent":"granted"})");

    // A data folder that cannot be read or written: its consent reads as denied, and turning
    // reporting on leaves it off with the failure shown.
    spit(dir.path() / "file", "x");
    // The parent of this data folder is a regular file, so the folder cannot be created, whatever
    // rights the user has.
    CrashReporter blocked(config(dir.path() / "file" / "data", PrivacyRegion::ConsentRequired));
    EXPECT_FALSE(blocked.set_consent(true));
    EXPECT_EQ(blocked.status(),
              (CrashReportingStatus{.available = true, .enabled = false, .prompt = false,
                                    .save_failed = true}));
    // Turning reporting off also reports the failed save, but the reporter stays off. A failure
    // never leaves it on here.
    EXPECT_FALSE(blocked.set_consent(false));
    EXPECT_FALSE(blocked.enabled());

    // Without a data folder, consent has nowhere to be stored, and that is reported as an error.
    CrashReporter homeless({.release = "1", .project_key = kKey, .project_key_prefix = "pre_"});
    EXPECT_EQ(homeless.set_consent(true).error(), "no app data dir");
}

TEST(CrashSendLimit, EightLocationsPerDayAndRelease) {
    TempDir dir;
    CrashReporter reporter(config(dir.path()));
    // 100 seconds into day 20000, counted in days of 86400 seconds since the epoch. The offsets
    // used below up to 61 seconds stay within that day.
    const std::uint64_t day1 = 20000 * 86400ull + 100;
    const auto admit = [&](std::string release, std::string location, std::uint64_t t) {
        return admit_crash_report(reporter, {std::move(release), "linux", std::move(location), t});
    };
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(admit("0.1.70", "loc" + std::to_string(i), day1 + i));
    EXPECT_FALSE(admit("0.1.70", "loc8", day1 + 50));
    // The refused ninth location is not added to the list, which stays at eight.
    EXPECT_EQ(parse_sent_today(slurp(dir.path() / "last-crash-sent.json"))->locations.size(), 8u);
    EXPECT_FALSE(admit("0.1.70", "loc0", day1));
    // A new release and a new day start afresh.
    EXPECT_TRUE(admit("0.1.71", "loc8", day1 + 60));
    // Only one of the eight places is used for this release, so the refusal comes from the
    // repeated location and not from the limit.
    EXPECT_FALSE(admit("0.1.71", "loc8", day1 + 61));
    // 86400 seconds later it is day 20001, and the same location and release are admitted again.
    EXPECT_TRUE(admit("0.1.71", "loc8", day1 + 86400));
    // The file holds one day and one release at a time, so the entries for day 20000 and for
    // 0.1.70 are gone.
    EXPECT_EQ(slurp(dir.path() / "last-crash-sent.json"),
              R"({"day":20001,"release":"0.1.71","locations":["loc8"]})");
    EXPECT_TRUE(admit("0.1.71", "desktop:handled:store_open", day1 + 86401));

    spit(dir.path() / "last-crash-sent.json", R"({"day":20001,"day":20001,"release":"0.1.71","locations":[]})");
    // This location was already admitted on this day and release. It passes again because the file
    // was replaced, which shows that the limit is read from disk on each call and not remembered
    // by the reporter.
    EXPECT_TRUE(admit("0.1.71", "loc8", day1 + 86402));

    // With no folder to keep the list in, a report is refused rather than sent without a limit.
    CrashReporter homeless({.release = "1", .project_key = kKey, .project_key_prefix = "pre_"});
    EXPECT_FALSE(admit_crash_report(homeless, {"1", "linux", "x", 1}));

    // In a folder that cannot be written the sent list cannot be saved, so the report is refused.
    // Root ignores the mode bits, hence the condition.
    if (::geteuid() != 0) {
        TempDir ro;
        CrashReporter locked(config(ro.path()));
        ::chmod(ro.path().c_str(), 0500);
        EXPECT_FALSE(admit_crash_report(locked, {"1", "linux", "x", 1}));
        ::chmod(ro.path().c_str(), 0700);
    }
}

TEST(CrashSendLimit, ReadsBothForms) {
    const SentToday sent{.day = 3, .release = "r", .locations = {"a", "b"}};
    EXPECT_EQ(parse_sent_today(encode_sent_today(sent)), sent);
    // The array form holds the same three values by position: day, release, locations. It is read
    // but not what encoding produces for the file above.
    EXPECT_EQ(parse_sent_today(R"([3,"r",["a","b"]])"), sent);
    EXPECT_EQ(parse_sent_today(R"({"day":3,"release":"r","locations":["a","b"],"x":0})"), sent);
    // A missing member, a short array, a negative day and text after the closing brace each make
    // the whole list unreadable, while the unknown member x just above is ignored.
    for (const char* bad : {R"({"day":3,"release":"r"})", R"([3,"r"])", R"({"day":-3,"release":"r","locations":[]})",
                            R"({"day":3,"release":"r","locations":[]} x)"}) {
        EXPECT_EQ(parse_sent_today(bad), std::nullopt) << bad;
    }
}

}  // namespace
}  // namespace zevadev::desktop_runtime::crash_reporting
