/*
 * Checks how crash and failure reports are built, limited, stored and sent. Most tests create a
 * CrashReporter from Fixture::config(), build a JSON body and read its single event back through
 * event_of. Sending goes through RecordingTransport, which collects posts made on other threads,
 * so tests wait for a count before reading them. The fatal path crosses processes: a forked child
 * dies on an assertion, and a second reporter over the same folder picks up what it left.
 */
#include "zevadev/desktop_runtime/crash_reporting/exception_events.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>

#include "loopback_server.hpp"
#include "zevadev/desktop_runtime/crash_reporting/crash_record.hpp"
#include "zevadev/desktop_runtime/crash_reporting/reporter.hpp"
#include "zevadev/desktop_runtime/crash_reporting/transport.hpp"
#include "zevadev/platform/assert.hpp"
#include "zevadev/testing/temp_dir.hpp"

namespace zevadev::desktop_runtime::crash_reporting {
namespace {

namespace fs = std::filesystem;
namespace json = platform::json;
using zevadev::testing::TempDir;

// Records posts; the reporting calls post from detached threads.
class RecordingTransport final : public CrashTransport {
public:
    bool post(const std::string& url, const std::string& body) override {
        std::lock_guard lock(mutex_);
        posts_.emplace_back(url, body);
        changed_.notify_all();
        return true;
    }
    // Waits until at least n posts have arrived, or ten seconds have passed, and returns a copy
    // taken under the lock. After a timeout the copy is short, so the caller's size check fails
    // instead of the test hanging.
    std::vector<std::pair<std::string, std::string>> wait_for(std::size_t n) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return posts_.size() >= n; });
        return posts_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<std::string, std::string>> posts_;
};

// Reporters made from one fixture share its folder and transport, which lets a second reporter
// stand for the next start of the app.
struct Fixture {
    TempDir dir;
    std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();
    CrashReporterConfig config() {
        telemetry::DeviceContext device;
        device.os_version = "12";
        device.app_version = "0.1.70";
        return {.release = "0.1.70", .data_folder = dir.path(), .project_key = std::string(44, 'k'),
                .project_key_prefix = "pre_", .region = telemetry::PrivacyRegion::Other,
                .device = device, .transport = transport, .batch_url = "https://analytics.test/batch/"};
    }
};

json::Value event_of(const std::string& body) {
    auto parsed = json::parse(body);
    EXPECT_TRUE(parsed);
    // Returned by value, so the event outlives the parsed document it came from.
    return parsed->find("batch")->items().at(0);
}

TEST(ExceptionEvents, HandledFailureEvent) {
    Fixture f;
    CrashReporter reporter(f.config());
    // Spaces pass the check, while a slash, a quote or an empty code turns the whole code into
    // "other".
    const std::pair<const char*, const char*> codes[] = {
        {"disk_full", "disk_full"}, {"a/b", "other"}, {"say \"x\"", "other"},
        {"", "other"}, {"no space left", "no space left"}};
    for (auto [code, sent] : codes) {
        const json::Value e = event_of(handled_failure_body(reporter, HandledFailureArea::StoreOpen, code));
        EXPECT_EQ(e.find("distinct_id")->as_string(), "zevadev-desktop");
        const json::Value& p = *e.find("properties");
        const json::Value& ex = p.find("$exception_list")->items()[0];
        EXPECT_EQ(ex.find("value")->as_string(), std::string("store_open: ") + sent) << code;
        EXPECT_TRUE(ex.find("mechanism")->find("handled")->as_bool());
        // The fingerprint holds the area without the code, so all five codes give the same one.
        EXPECT_EQ(p.find("$exception_fingerprint")->as_string(), "desktop:handled:store_open");
        EXPECT_EQ(p.find("failure")->as_string(), "store_open");
        EXPECT_EQ(p.find("code")->as_string(), sent);
        EXPECT_EQ(p.find("release")->as_string(), "zevadev-desktop@0.1.70");
        // Device properties come after the event's own, and never replace them.
        EXPECT_EQ(p.members().back().key, "$raw_user_agent");
        EXPECT_EQ(p.find("$os")->as_string(), "Linux");
        EXPECT_EQ(p.find("environment")->as_string(), "production");
    }
    // An overlong code is replaced, not cut: 65 characters give "other", 64 pass unchanged.
    EXPECT_EQ(checked_failure_code(std::string(65, 'a')), "other");
    EXPECT_EQ(checked_failure_code(std::string(64, 'a')), std::string(64, 'a'));
}

TEST(ExceptionEvents, LimitsOfHandledFailuresAndBreaches) {
    Fixture f;
    CrashReporter reporter(f.config());
    // An exact multiple of 86,400 seconds, so the later calls at +5 and +6 fall in the same UTC
    // day.
    const std::uint64_t day = 20000ull * 86400;
    EXPECT_TRUE(report_handled_failure_with(reporter, HandledFailureArea::StoreOpen, "disk_full", day));
    // Refused although the code differs, because the limit counts the area. Another area still
    // gets through one second later.
    EXPECT_FALSE(report_handled_failure_with(reporter, HandledFailureArea::StoreOpen, "other_code", day + 5));
    EXPECT_TRUE(report_handled_failure_with(reporter, HandledFailureArea::UpdateApply, "swap", day + 6));
    EXPECT_TRUE(report_state_breach_with(reporter, "active_past_lease"));
    EXPECT_FALSE(report_state_breach_with(reporter, "active_past_lease"));
    // Together with active_past_lease these make 16 accepted names, t0 to t14 being the other 15.
    // The refused repeat used up no place, and t15 is the first new name over the limit.
    for (int i = 0; i < 15; ++i) EXPECT_TRUE(report_state_breach_with(reporter, "t" + std::to_string(i)));
    EXPECT_FALSE(report_state_breach_with(reporter, "t15"));
    // Two handled failures and 16 breaches give 18 posts. They come from detached threads in no
    // fixed order, so just the address of the first is compared.
    const auto posts = f.transport->wait_for(18);
    EXPECT_EQ(posts.size(), 18u);
    EXPECT_EQ(posts[0].first, "https://analytics.test/batch/");

    auto off = f.config();
    CrashReporter denied(off);
    denied.set_consent(false);
    EXPECT_FALSE(report_state_breach_with(denied, "active_after_terminal"));
}

TEST(ExceptionEvents, PanicFramesAndImages) {
    Fixture f;
    CrashReporter reporter(f.config());
    std::vector<std::uint64_t> frames;
    for (std::uint64_t i = 0; i < 100; ++i) frames.push_back(0x1000 + i);
    // The last 64 of the 100 frames are kept, 0x1024 to 0x1063. The app image ends at 0x1020 and
    // so covers dropped frames alone, libunused.so covers no frame, and libtail.so starts at
    // 0x1050 and covers the tail.
    const std::vector<DebugImage> images = {
        {"app", "id-a", "", 0x1000, 0, 0x20},
        {"libunused.so", "id-b", "", 0x9000, 0, 0x100},
        {"libtail.so", "id-c", "", 0x1050, 0, 0x100},
    };
    const json::Value e = event_of(panic_body(reporter, "src/a.cpp:1:0", frames, images));
    const json::Value& p = *e.find("properties");
    const json::Value& list = p.find("$exception_list")->items()[0];
    const auto& kept = list.find("stacktrace")->find("frames")->items();
    ASSERT_EQ(kept.size(), 64u);
    EXPECT_EQ(kept.back().find("instruction_addr")->as_string(), format_address(0x1000 + 99));
    EXPECT_EQ(kept.front().find("platform")->as_string(), "linux");
    EXPECT_FALSE(list.find("mechanism")->find("handled")->as_bool());
    const auto& modules = p.find("$debug_images")->items();
    ASSERT_EQ(modules.size(), 1u);
    EXPECT_EQ(modules[0].find("code_file")->as_string(), "libtail.so");
    EXPECT_EQ(modules[0].find("type")->as_string(), "elf");
    EXPECT_EQ(p.find("$exception_level")->as_string(), "fatal");

    EXPECT_EQ(format_address(4096), "0x0000000000001000");
    // The first four bytes are reversed, then the next two pairs, and the rest keep their order,
    // so 00 01 02 03 becomes 03020100 and 04 05 becomes 0504. The 17th byte is dropped.
    EXPECT_EQ(debug_id_from_build_id({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}),
              "03020100-0504-0706-0809-0a0b0c0d0e0f");
    // A short build id is filled with zero bytes before the reordering, so aa 00 00 00 reads
    // 000000aa.
    EXPECT_EQ(debug_id_from_build_id({0xaa}), "000000aa-0000-0000-0000-000000000000");
}

TEST(ExceptionEvents, FatalFailureIsSentByTheNextStart) {
    Fixture f;
    // The child inherits the fixture and its folder path. It ends by a signal or _exit, neither of
    // which runs destructors, so the folder is still there for the parent.
    const int pid = ::fork();
    if (pid == 0) {
        ::close(STDERR_FILENO);
        // Static, so the reporter stays alive for the hook that was given it.
        static CrashReporter reporter(f.config());
        install_crash_panic_hook(reporter);
        // pid is 0 in the child, so this fails and the hook runs. Reaching _exit(0) instead would
        // make the WIFSIGNALED check fail in the parent.
        ZV_ASSERT(pid != 0, "never");
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    std::ifstream in(f.dir.path() / "crash-pending.json");
    std::stringstream pending;
    pending << in.rdbuf();
    CrashReporter next(f.config());
    const auto body = pending_panic_body(next, pending.str());
    ASSERT_TRUE(body) << pending.str();
    const json::Value e = event_of(*body);
    const json::Value& p = *e.find("properties");
    EXPECT_FALSE(p.find("$exception_list")->items()[0].find("stacktrace")->find("frames")->items().empty());
    bool has_test_binary = false;
    for (const auto& m : p.find("$debug_images")->items()) {
        has_test_binary |= m.find("code_file")->as_string() == "zevadev-desktop-runtime-tests";
        // 32 hex digits and four hyphens.
        EXPECT_EQ(m.find("debug_id")->as_string().size(), 36u);
    }
    EXPECT_TRUE(has_test_binary) << *body;

    // Building the body above left the pending file in place. This call sends it, and the file
    // must be gone afterwards.
    send_pending_crash_report(next);
    const auto posts = f.transport->wait_for(1);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_FALSE(fs::exists(f.dir.path() / "crash-pending.json"));
}

TEST(CrashTransport, AnswersAndBoundedWait) {
    testing::LoopbackServer server;
    // Success means a 2xx answer; a redirect counts as a failure.
    const std::pair<int, bool> statuses[] = {{200, true}, {204, true}, {301, false}, {400, false}, {500, false}};
    HttpCrashTransport transport([] { return net::make_curl_client({.https_only = false, .rewrite_url = {}}); });
    for (auto [status, ok] : statuses) {
        server.set_reply("/s" + std::to_string(status), {.status = status});
        EXPECT_EQ(transport.post(server.base_url() + "/s" + std::to_string(status), "{}"), ok) << status;
    }
    server.set_reply("/hang", {.hang = true});
    // The server accepts the request but does not answer, so the 200 ms limit has to end the wait.
    HttpCrashTransport short_wait([] { return net::make_curl_client({.https_only = false, .rewrite_url = {}}); },
                                  std::chrono::milliseconds(200));
    EXPECT_FALSE(short_wait.post(server.base_url() + "/hang", "{}"));
    // The factory yields no client. The path is one that answered 200 above, so the missing client
    // is what makes this post fail.
    HttpCrashTransport no_client([] { return std::unique_ptr<net::HttpClient>(); });
    EXPECT_FALSE(no_client.post(server.base_url() + "/s200", "{}"));
    EXPECT_EQ(server.requests().front().headers.at("content-type"), "application/json");
}

}  // namespace
}  // namespace zevadev::desktop_runtime::crash_reporting
