/*
 * Drives the telemetry client with clocks set by hand and a loopback HTTP server, and checks what
 * it queues, stores and posts. Captured events pass the consent, size and rate checks into a
 * queue, which the tests read directly, and flush_pass posts them in batches. Consent, analytics
 * id, version and linked account are kept in a file, so a test writes that file before it
 * constructs a client and reads it back after a change. Monotonic time stands still unless a test
 * moves it, which makes the time limits exact.
 */
#include "zevadev/desktop_runtime/telemetry/client.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "loopback_server.hpp"
#include "zevadev/desktop_runtime/telemetry/telemetry_file.hpp"
#include "zevadev/testing/temp_dir.hpp"

namespace zevadev::desktop_runtime::telemetry {
namespace {

namespace fs = std::filesystem;
namespace json = platform::json;
using namespace std::chrono;
using testing::LoopbackServer;
using zevadev::testing::TempDir;

// A key of 44 letters is accepted; the first test below replaces one letter with a hyphen and the
// client then has no key.
const std::string kKey(44, 'K');

// Opens the file in binary mode so that line ends are counted as they were written. A file that
// cannot be opened gives an empty string.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The order of the members matters, since folder is initialised from dir. The clock given to a
// client captures this harness by address, so the harness has to stay in place and outlive its
// clients.
struct Harness {
    TempDir dir;
    // Only the path is set here. The folder does not exist at first, so a test that stores nothing
    // starts as a first run.
    fs::path folder = dir.path() / "data";
    steady_clock::time_point mono = steady_clock::time_point(hours(1000));
    LoopbackServer server;

    TelemetryClientConfig config(PrivacyRegion region = PrivacyRegion::Other) {
        DeviceContext device;
        device.os_version = "24.04";
        device.app_version = "1.4.0";
        device.region = region;
        // The HTTP client must accept more than HTTPS to be able to post to the loopback server.
        // The wall clock is fixed at 1,700,000,000 seconds, which is 2023-11-14T22:13:20Z, while
        // the monotonic clock is read from mono at each call.
        return {.data_folder = folder,
                .project_key = kKey,
                .key_prefix = "pre_",
                .device = device,
                .update_channel = update::UpdateChannel::Stable,
                .http = std::shared_ptr<net::HttpClient>(
                    net::make_curl_client({.https_only = false, .rewrite_url = {}})),
                .batch_url = server.base_url() + "/batch/",
                .monotonic = [this] { return mono; },
                .wall = [] { return system_clock::time_point(seconds(1'700'000'000)); }};
    }

    // A failed ASSERT ends only this function and not the calling test, which then goes on without
    // the stored file.
    void store(const TelemetryFileValues& values) { ASSERT_TRUE(write_telemetry_file(folder, values)); }

    std::vector<std::string> names(const TelemetryClient& client) {
        std::vector<std::string> out;
        for (const auto& q : client.queued()) out.push_back(q.event.find("event")->as_string());
        return out;
    }
};

// The version equals the one in Harness::config, so a client started from these values sees no
// update.
const TelemetryFileValues kGranted{.consent = Consent::Granted,
                                   .analytics_id = "0f8e2c3a-1b2d-4c5e-8f90-a1b2c3d4e5f6",
                                   .version = "1.4.0"};

TEST(TelemetryClient, ReadsIdentityAndVersionAtStart) {
    // The last file has an underscore where the first hyphen of the id belongs. That one character
    // makes the whole file count as a refusal: consent is denied and its version 1.2.3 is not
    // reported as the previous one.
    const struct {
        const char* name;
        std::optional<std::string> file;
        Consent consent;
        bool version_changed;
        std::optional<std::string> previous;
    } cases[] = {
        {"no file", std::nullopt, Consent::Unset, true, std::nullopt},
        {"same version", R"({"consent":"granted","analytics_id":null,"version":"1.4.0"})",
         Consent::Granted, false, std::nullopt},
        {"older version trimmed", R"({"consent":"granted","analytics_id":null,"version":" 1.2.3 "})",
         Consent::Granted, true, "1.2.3"},
        {"bad id", R"({"consent":"granted","analytics_id":"0f8e2c3a_1b2d-4c5e-8f90-a1b2c3d4e5f6","version":"1.2.3"})",
         Consent::Denied, true, std::nullopt},
    };
    for (const auto& c : cases) {
        Harness h;
        if (c.file) {
            fs::create_directories(h.folder);
            // The temporary stream closes at the end of the statement, so the text is on disk
            // before the client reads it.
            std::ofstream(h.folder / "telemetry.json") << *c.file;
        }
        TelemetryClient client(h.config());
        EXPECT_EQ(client.version_changed(), c.version_changed) << c.name;
        EXPECT_EQ(client.previous_version(), c.previous) << c.name;
        // The region here is Other, where unset consent still leaves telemetry enabled; only a
        // denial turns it off.
        EXPECT_EQ(client.status().enabled, c.consent != Consent::Denied) << c.name;
    }
    Harness h;
    auto bad_key = h.config();
    // Without a valid key the client keeps the status of a default value and drops each event
    // captured here.
    bad_key.project_key[3] = '-';
    TelemetryClient keyless(bad_key);
    EXPECT_FALSE(keyless.api_key());
    EXPECT_EQ(keyless.status(), TelemetryStatus{});
    keyless.capture(events::TableCreated{});
    EXPECT_TRUE(keyless.queued().empty());
}

TEST(TelemetryClient, EnvelopeAndCommonProperties) {
    Harness h;
    h.store(kGranted);
    TelemetryClient client(h.config());
    client.capture(events::ExportFinished{Outcome::Succeeded, 12, Duration::of(12345ms)});
    // A gap of 1799 seconds keeps the session id, and a further 1800 seconds brings a new one, as
    // the comparisons below show.
    h.mono += seconds(1799);
    client.capture(events::TableCreated{});
    h.mono += seconds(1800);
    client.capture(events::TableCreated{});
    const auto queued = client.queued();
    ASSERT_EQ(queued.size(), 3u);
    const json::Value& e = queued[0].event;
    EXPECT_EQ(e.find("distinct_id")->as_string(), *kGranted.analytics_id);
    const json::Value& p = *e.find("properties");
    std::vector<std::string> keys;
    // Collects the keys in the order of the object, so the comparison fails on a moved or
    // additional property as well as on a missing one.
    for (const auto& m : p.members()) keys.push_back(m.key);
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "$os", "$os_version", "$lib", "$lib_version", "app_version", "channel", "arch",
                        "$raw_user_agent", "environment", "region", "$geoip_disable", "$session_id",
                        "source", "outcome", "rows", "duration", "duration_ms", "actor_kind"}));
    EXPECT_EQ(p.find("$raw_user_agent")->as_string(), "Zevadev/1.4.0 (Linux 24.04; x86_64)");
    // Durations are rounded to tens of milliseconds, with halves going up: 12345 becomes 12350.
    EXPECT_EQ(p.find("duration_ms")->number_text(), "12350");
    EXPECT_EQ(p.find("actor_kind")->as_string(), "user");
    const auto session = [&](std::size_t i) {
        return queued[i].event.find("properties")->find("$session_id")->as_string();
    };
    EXPECT_EQ(session(0), session(1));
    EXPECT_NE(session(1), session(2));
    // In the text form of a UUID the character at index 14 is the version digit, so the session id
    // is a version 7 UUID.
    EXPECT_EQ(session(0)[14], '7');

    {
        // The agent kind applies to captures made while this object lives; the export event above
        // was captured without it and says "user".
        ScopedActorKind agent(ActorKind::Agent);
        client.capture(events::RowsAdded{3});
    }
    // The start lies 123 ms after the fixed wall clock, so the .123 in the timestamp proves that
    // it comes from started_at and not from the time of capture. The duration of 1234 ms is
    // rounded to 1230.
    client.capture(events::AgentToolCall{.tool = "search", .error_class = events::AgentToolCall::ErrorClass::Timeout,
                                         .started_at = system_clock::time_point(milliseconds(1'700'000'000'123)),
                                         .duration = Duration::of(1234ms)});
    const auto more = client.queued();
    EXPECT_EQ(more[3].event.find("properties")->find("actor_kind")->as_string(), "agent");
    const json::Value& mcp = more[4].event;
    EXPECT_EQ(mcp.find("event")->as_string(), "$mcp_tool_call");
    EXPECT_EQ(mcp.find("timestamp")->as_string(), "2023-11-14T22:13:20.123Z");
    const json::Value& mp = *mcp.find("properties");
    EXPECT_TRUE(mp.find("$mcp_is_error")->as_bool());
    EXPECT_EQ(mp.find("$mcp_error_type")->as_string(), "timeout");
    EXPECT_EQ(mp.find("$mcp_duration_ms")->number_text(), "1230");
    EXPECT_EQ(mp.find("$session_id")->as_string(), "ses_" + std::string(32, '0'));
}

// The queue holds 100 events. Once it is full an ordinary event is turned away, while a failure
// event takes the place of one already queued.
TEST(TelemetryClient, QueueLimitsKeepFailures) {
    Harness h;
    h.store(kGranted);
    TelemetryClient client(h.config());
    for (int i = 0; i < 100; ++i) client.capture(events::TableCreated{});
    ASSERT_EQ(client.queued().size(), 100u);
    client.capture(events::RowsAdded{1});
    EXPECT_EQ(h.names(client).back(), "table_created");
    // The size stays at 100 with the failure at the back, so exactly one older event made room for
    // it.
    client.capture(events::SyncFailed{SyncFailureClass::Network});
    auto names = h.names(client);
    EXPECT_EQ(names.size(), 100u);
    EXPECT_EQ(names.back(), "sync_failed");
    // Adds the sizes up again after the eviction, because a running total that missed the removed
    // event would be wrong from here on.
    std::uint64_t sum = 0;
    for (const auto& q : client.queued()) sum += q.size;
    EXPECT_EQ(client.queued_bytes(), sum);

    // Far too long for one event, priority or not.
    client.capture(events::SyncApplyFailed{std::string(1000, 'c')});
    // The count is still 100, so the oversized event was refused before anything was evicted on
    // its behalf.
    EXPECT_EQ(h.names(client).size(), 100u);
    EXPECT_EQ(h.names(client).back(), "sync_failed");
}

// Each block constructs its own client, so the limits used up by one do not affect the next. All
// of them share the folder and the clock of one harness.
TEST(TelemetryClient, AdmissionLimits) {
    Harness h;
    h.store(kGranted);
    TelemetryClient client(h.config());
    // The clock does not move here, and of 40 equal successful runs just 2 are queued.
    for (int i = 0; i < 40; ++i) {
        client.capture(events::DesktopRunObserved{SpanName::Watch, RunOutcome::Succeeded, std::nullopt});
    }
    EXPECT_EQ(client.queued().size(), 2u);

    TelemetryClient failures(h.config());
    const events::DesktopRunObserved failed{SpanName::SyncPull, RunOutcome::Failed, std::nullopt};
    failures.capture(failed);
    // At 59 seconds a repeated failure is dropped, and at 60 it is let through. The dropped one
    // does not restart the wait, or the capture one second later would be dropped too.
    h.mono += seconds(59);
    failures.capture(failed);
    EXPECT_EQ(failures.queued().size(), 1u);
    h.mono += seconds(1);
    failures.capture(failed);
    EXPECT_EQ(failures.queued().size(), 2u);

    TelemetryClient sync(h.config());
    sync.capture(events::SyncApplyFailed{"conflict"});
    sync.capture(events::SyncApplyFailed{"conflict"});
    EXPECT_EQ(h.names(sync), std::vector<std::string>{"sync_apply_failed"});
    // With an account and a workspace group set, the same failure also gives a $exception event.
    // Two captures add one of these, and the count of sync_apply_failed stays at one.
    sync.set_linked_account("acct_1");
    sync.set_workspace_group(std::pair{std::string("ws1"), std::string("inst1")});
    sync.capture(events::SyncApplyFailed{"conflict"});
    sync.capture(events::SyncApplyFailed{"conflict"});
    auto names = h.names(sync);
    EXPECT_EQ(std::count(names.begin(), names.end(), "$exception"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "sync_apply_failed"), 1);

    TelemetryClient states(h.config());
    const events::DesktopStateEntered entered{events::DesktopStateEntered::Machine::ColumnRun, "a", "b",
                                              SyncFailureClass::Local};
    // The clock stands still, and the fourth equal state change is dropped.
    for (int i = 0; i < 4; ++i) states.capture(entered);
    EXPECT_EQ(states.queued().size(), 3u);

    TelemetryClient daily(h.config());
    daily.capture(events::DesktopStorageDaily{});
    // The daily event is dropped after 23 hours and admitted again after 24, which makes 2 out of
    // 3.
    h.mono += hours(23);
    daily.capture(events::DesktopStorageDaily{});
    h.mono += hours(1);
    daily.capture(events::DesktopStorageDaily{});
    EXPECT_EQ(daily.queued().size(), 2u);

    // The generation is taken before the id is reset, so the later capture belongs to the old
    // identity and is dropped. The reset also removes the two daily events that were still queued.
    const auto generation = daily.capture_generation();
    daily.reset_analytics_id();
    daily.capture(events::TableCreated{}, generation);
    EXPECT_TRUE(daily.queued().empty());
}

TEST(TelemetryClient, FirstLaunchAndUpdateReports) {
    Harness h;
    auto config = h.config();
    TelemetryClient first(config);
    // With no file present, the first report creates an analytics id and stores it together with
    // the running version.
    first.report_launch(Duration::of(2s));
    EXPECT_EQ(h.names(first), (std::vector<std::string>{"app_first_launched", "app_started"}));
    const TelemetryFileValues stored = read_telemetry_file(h.folder);
    EXPECT_TRUE(stored.analytics_id);
    EXPECT_EQ(stored.version, "1.4.0");

    // Keeps the stored id and sets back only the version, so the next client sees an update and
    // not a first launch.
    TelemetryFileValues older = stored;
    older.version = "1.3.9";
    h.store(older);
    TelemetryClient updated(config);
    updated.report_launch(Duration::of(1s));
    // The second report gives another app_started but no second app_updated, so the update is
    // reported once for each client.
    updated.report_launch(Duration::of(1s));
    EXPECT_EQ(h.names(updated), (std::vector<std::string>{"app_started", "app_updated", "app_started"}));
    const auto queued = updated.queued();
    const json::Value& p = *queued[1].event.find("properties");
    EXPECT_EQ(p.find("from_version")->as_string(), "1.3.9");
    EXPECT_EQ(p.find("to_version")->as_string(), "1.4.0");
    // The running version has replaced 1.3.9 in the file, so a later start would not see the same
    // update again.
    EXPECT_EQ(read_telemetry_file(h.folder).version, "1.4.0");
}

TEST(TelemetryClient, ConsentChanges) {
    Harness h;
    TelemetryClient client(h.config(PrivacyRegion::ConsentRequired));
    EXPECT_TRUE(client.status().consent_prompt_needed);
    // No event may be queued before the user agrees, but the launch is remembered: the first yes
    // below queues both launch events, and the second yes does not repeat them.
    client.report_launch(Duration::of(3s));
    EXPECT_TRUE(client.queued().empty());
    ASSERT_TRUE(client.set_consent(true));
    ASSERT_TRUE(client.set_consent(true));
    EXPECT_EQ(h.names(client), (std::vector<std::string>{"app_first_launched", "app_started"}));

    // Withdrawing consent empties the queue as well as storing the refusal, so events captured
    // earlier are not sent afterwards.
    ASSERT_TRUE(client.set_consent(false));
    EXPECT_TRUE(client.queued().empty());
    EXPECT_EQ(read_telemetry_file(h.folder).consent, Consent::Denied);

    // The folder becomes a file after start: "no" still denies in memory, "yes" leaves it denied.
    fs::remove_all(h.folder);
    // The stored refusal went away with the folder, so this client starts with unset consent and
    // is enabled in this region.
    TelemetryClient blocked(h.config(PrivacyRegion::Other));
    EXPECT_TRUE(blocked.status().enabled);
    // A plain file now occupies the folder's path, so the telemetry file cannot be written there.
    std::ofstream(h.folder) << "x";
    EXPECT_FALSE(blocked.set_consent(false));
    EXPECT_FALSE(blocked.status().enabled);
    EXPECT_FALSE(blocked.set_consent(true));
    // The client stays off because the yes could not be saved. It is still available, since its
    // key is valid, and save_failed tells why the choice did not take hold.
    EXPECT_EQ(blocked.status(), (TelemetryStatus{.available = true, .save_failed = true}));
}

TEST(TelemetryClient, AccountLinks) {
    Harness h;
    const std::string id = *kGranted.analytics_id;
    // Unset consent in a region that requires it: captures are dropped until an account is linked.
    h.store({.consent = Consent::Unset, .analytics_id = id, .version = "1.4.0"});
    TelemetryClient client(h.config(PrivacyRegion::ConsentRequired));
    client.capture(events::TableCreated{});
    EXPECT_TRUE(client.queued().empty());

    // Linking an account turns telemetry on without a stored yes. The spaces around the id are
    // trimmed, and the $identify event ties the earlier analytics id to acct_1.
    client.set_linked_account("  acct_1 ");
    auto queued = client.queued();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].event.find("event")->as_string(), "$identify");
    EXPECT_EQ(queued[0].event.find("distinct_id")->as_string(), "acct_1");
    EXPECT_EQ(queued[0].event.find("properties")->find("$anon_distinct_id")->as_string(), id);
    EXPECT_EQ(read_telemetry_file(h.folder).linked, "acct_1");
    EXPECT_EQ(client.analytics_id(), id);

    // Another account: the queue is purged and the analytics identity replaced.
    client.set_linked_account("acct_2");
    // One event is left, so the $identify of acct_1 was removed before the one of acct_2 was
    // queued.
    queued = client.queued();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].event.find("distinct_id")->as_string(), "acct_2");
    // The new analytics id keeps acct_2 from being tied to the id that was already linked to
    // acct_1.
    EXPECT_NE(client.analytics_id(), id);
    EXPECT_EQ(read_telemetry_file(h.folder).analytics_id, client.analytics_id());

    // An invalid id counts as signing out: nothing is sent any more in the consent region.
    client.set_linked_account("a.b");
    EXPECT_TRUE(client.queued().empty());
    EXPECT_FALSE(client.status().enabled);
    // The user never answered the prompt, so it is needed again once the account is gone.
    EXPECT_TRUE(client.status().consent_prompt_needed);
}

TEST(TelemetrySender, PostsBatchesAndKeepsALocalCopy) {
    Harness h;
    h.store(kGranted);
    // Each post is answered with 500. The counts below show that a failed batch is not sent again,
    // since the 45 events go out in just three requests.
    h.server.set_reply("/batch/", {.status = 500});
    TelemetryClient client(h.config());
    for (int i = 0; i < 45; ++i) client.capture(events::TableCreated{});
    // A pass returns true after it has sent a batch and false when nothing is left, so this loop
    // drains the queue.
    while (client.flush_pass()) {
    }
    const auto requests = h.server.requests();
    ASSERT_EQ(requests.size(), 3u);
    std::vector<std::size_t> sizes;
    for (const auto& r : requests) {
        auto body = json::parse(r.body);
        ASSERT_TRUE(body);
        EXPECT_EQ(body->find("api_key")->as_string(), "pre_" + kKey);
        EXPECT_EQ(r.headers.at("content-type"), "application/json");
        sizes.push_back(body->find("batch")->items().size());
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{20, 20, 5}));
    const std::string log = slurp(h.folder / "telemetry-log.jsonl");
    // The local copy gets one line for each event, although the server refused all of the batches.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 45);
    EXPECT_FALSE(client.flush_pass());
    EXPECT_EQ(h.server.requests().size(), 3u);

    // Expiry: 900 seconds stays, 901 goes.
    client.capture(events::TableCreated{});
    // At the flush the first event is 901 seconds old and the second exactly 900, so only the
    // second is posted.
    h.mono += seconds(1);
    client.capture(events::TableCreated{});
    h.mono += seconds(900);
    EXPECT_TRUE(client.flush_pass());
    auto last = json::parse(h.server.requests().back().body);
    EXPECT_EQ(last->find("batch")->items().size(), 1u);

    // Rotation of the local copy past 262,144 bytes.
    std::ofstream(h.folder / "telemetry-log.jsonl", std::ios::trunc) << std::string(262145, 'x');
    client.capture(events::TableCreated{});
    client.flush_pass();
    // The log was one byte above the limit, so the next flush moved it aside whole. The new file
    // holds just the event written after that.
    EXPECT_EQ(fs::file_size(h.folder / "telemetry-log.old.jsonl"), 262145u);
    EXPECT_LT(fs::file_size(h.folder / "telemetry-log.jsonl"), 2000u);

    // Consent withdrawn: nothing is sent and the queue is emptied.
    client.capture(events::TableCreated{});
    client.set_consent(false);
    EXPECT_FALSE(client.flush_pass());
    // Three batches, one after the expiry check and one after the rotation make five; the flush
    // after the withdrawal adds none.
    EXPECT_EQ(h.server.requests().size(), 5u);
}

}  // namespace
}  // namespace zevadev::desktop_runtime::telemetry
