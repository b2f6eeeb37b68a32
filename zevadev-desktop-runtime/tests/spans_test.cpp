/*
 * Checks how timed spans are encoded, started, finished, exported over HTTP and tied to analytics
 * events. A span start holds a wall time and a steady time, finishing it yields a record, and the
 * encoder turns records into the request bytes that an export sends. The last test runs the whole
 * path through the telemetry client: start, timed capture, queue, then flush, where the export's
 * answer decides whether the event gets a trace id. Consent has to be in the data folder before a
 * client is built, or its spans are inactive.
 */
#include "zevadev/desktop_runtime/telemetry/spans.hpp"

#include <gtest/gtest.h>

#include "loopback_server.hpp"
#include "zevadev/desktop_runtime/net/http.hpp"
#include "zevadev/desktop_runtime/telemetry/client.hpp"
#include "zevadev/desktop_runtime/telemetry/telemetry_file.hpp"
#include "zevadev/testing/temp_dir.hpp"

namespace zevadev::desktop_runtime::telemetry {
namespace {

using namespace std::chrono;
namespace json = platform::json;
using testing::LoopbackServer;
using zevadev::testing::TempDir;

// Takes the bytes as a list because the expected messages contain zeros, which would end a plain
// string literal, and values above 127, which need the cast to char.
std::string bytes(std::initializer_list<int> list) {
    std::string out;
    for (int b : list) out.push_back(static_cast<char>(b));
    return out;
}

TEST(Spans, EncodesOneExportRequest) {
    SpanRecord span;
    // Fixed ids and the tiny times 1 and 2 make the request the same on each run, so its exact
    // size and byte runs can be compared.
    span.trace_id.fill(1);
    span.span_id.fill(2);
    span.start_unix_nanos = 1;
    span.end_unix_nanos = 2;
    span.outcome = SpanOutcome::Stopped;
    span.name = SpanName::Quote;
    const std::string request = encode_trace_request({span});
    ASSERT_EQ(request.size(), 161u);
    EXPECT_TRUE(request.starts_with(bytes({0x0a, 0x9e, 0x01, 0x0a, 0x23, 0x0a, 0x21, 0x0a, 0x0c}) +
                                    "service.name"));
    EXPECT_NE(request.find(bytes({0x0a, 0x14}) + "zevadev.desktop.runs"), std::string::npos);
    // The start and end times appear here as eight bytes each with the lowest byte first, so 1 is
    // a one followed by seven zeros. Keeping name and times in one run also checks their order.
    const std::string span_tail = bytes({0x2a, 0x05}) + "quote" + bytes({0x30, 0x01, 0x39, 1, 0, 0, 0, 0, 0, 0, 0,
                                                                          0x41, 2, 0, 0, 0, 0, 0, 0, 0, 0x4a, 0x1c});
    EXPECT_NE(request.find(span_tail), std::string::npos);
    // An unset status is still written, as an empty message, before the flags.
    EXPECT_TRUE(request.ends_with(bytes({0x7a, 0x00, 0x85, 0x01, 0x01, 0, 0, 0})));

    // The same span with another outcome: a failed span has content in the status message that a
    // stopped one leaves empty, while the flags after it stay the same.
    span.outcome = SpanOutcome::Failed;
    EXPECT_TRUE(encode_trace_request({span}).ends_with(bytes({0x7a, 0x02, 0x18, 0x02, 0x85, 0x01, 0x01, 0, 0, 0})));
}

TEST(Spans, StartAndFinish) {
    const auto t0 = steady_clock::time_point(seconds(100));
    // The clock's own tick may be coarser than a nanosecond, so the conversion to its duration has
    // to be explicit.
    const auto wall = system_clock::time_point(duration_cast<system_clock::duration>(
        nanoseconds(1'700'000'000'000'000'000)));
    const SpanStart start = make_span_start(SpanName::Watch, 7, wall, t0, true);
    ASSERT_EQ(start.state, SpanStart::State::Traced);
    EXPECT_EQ(start.generation, 7u);
    // The end is the starting wall time plus the steady time that passed: 1,700,000,000 s and 1500
    // ms give 1,700,000,001.5 s. No second wall time is passed in, so a clock change during a span
    // cannot alter its length.
    const auto record = finish_span(start, SpanOutcome::Succeeded, t0 + milliseconds(1500));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->end_unix_nanos, 1'700'000'001'500'000'000u);
    EXPECT_EQ(make_span_start(SpanName::Watch, 7, wall, t0, false).state, SpanStart::State::Untraced);
    // An untraced start yields no record, so callers must test the result before they use it.
    EXPECT_FALSE(finish_span(make_span_start(SpanName::Watch, 7, wall, t0, false), SpanOutcome::Failed, t0));
    // A wall time before 1970 gives an untraced start even though the last argument asks for
    // tracing.
    EXPECT_EQ(make_span_start(SpanName::Watch, 0, system_clock::time_point(-seconds(5)), t0, true).state,
              SpanStart::State::Untraced);
}

TEST(Spans, ExportAnswers) {
    LoopbackServer server;
    auto client = net::make_curl_client({.https_only = false, .rewrite_url = {}});
    // A 200 status is not enough for an export to count as accepted, as the answer's body is read
    // too. One rejected span, a body that cannot be decoded or one of 65537 bytes, one over 64
    // KiB, each turn it into a refusal, while an empty body or unknown fields do not.
    const struct {
        const char* name;
        int status;
        std::string body;
        bool accepted;
    } cases[] = {
        {"empty answer", 200, "", true},
        {"partial success without rejections", 200, bytes({0x0a, 0x00}), true},
        {"one rejected span", 200, bytes({0x0a, 0x02, 0x08, 0x01}), false},
        {"unknown fields are skipped", 200, bytes({0x12, 0x01, 0x41}), true},
        {"undecodable", 200, bytes({0x0a, 0x05, 0x08}), false},
        {"too long", 200, std::string(65537, '\0'), false},
        {"server error", 500, "", false},
    };
    for (const auto& c : cases) {
        server.set_reply("/i/v1/traces", {.status = c.status, .body = c.body});
        EXPECT_EQ(export_traces(*client, server.base_url() + "/i/v1/traces", "pre_key", "\x0a\x00"),
                  c.accepted)
            << c.name;
    }
    // The headers do not depend on the case, so looking at the last request is enough. The key
    // given to the export arrives behind the word Bearer.
    const auto request = server.requests().back();
    EXPECT_EQ(request.headers.at("authorization"), "Bearer pre_key");
    EXPECT_EQ(request.headers.at("content-type"), "application/x-protobuf");
}

TEST(Spans, TimedEventsCarryTraceIdsOnlyAfterAnAcceptedExport) {
    // Runs the same steps twice, once with a transport that accepts the export and once with one
    // that refuses it, so the trace id is the part that may differ.
    for (const bool accept : {true, false}) {
        TempDir dir;
        ASSERT_TRUE(write_telemetry_file(dir.path(), {.consent = Consent::Granted,
                                                      .analytics_id = "0f8e2c3a-1b2d-4c5e-8f90-a1b2c3d4e5f6",
                                                      .version = "1.0"}));
        LoopbackServer server;
        std::vector<std::string> exported;
        DeviceContext device;
        device.app_version = "1.0";
        // The transport lambda refers to the list of exports and to the accept flag, so both are
        // declared before the client and outlive it. It also keeps trace requests away from the
        // loopback server, which then sees the event batches.
        TelemetryClient client({.data_folder = dir.path(), .project_key = std::string(44, 'k'),
                                .key_prefix = "pre_", .device = device,
                                .http = std::shared_ptr<net::HttpClient>(
                                    net::make_curl_client({.https_only = false, .rewrite_url = {}})),
                                .batch_url = server.base_url() + "/batch/",
                                .trace_transport = [&](std::string_view, const std::string& r) {
                                    exported.push_back(r);
                                    return accept;
                                }});
        const SpanStart start = client.start_span(SpanName::SyncPull);
        ASSERT_EQ(start.state, SpanStart::State::Traced);
        client.capture_timed(start, SpanOutcome::Failed);
        ASSERT_EQ(client.queued().size(), 1u);
        EXPECT_TRUE(client.queued()[0].span);
        // A start taken before a purge is dropped.
        const SpanStart stale = client.start_span(SpanName::SyncApply);
        // The reset empties the queue, which held one event. The table event brings it back to 1,
        // and the stale span would make it 2 if it were kept.
        client.reset_analytics_id();
        client.capture(events::TableCreated{});
        client.capture_timed(stale, SpanOutcome::Failed);
        EXPECT_EQ(client.queued().size(), 1u);

        // This start is taken after the reset, so it is queued and becomes the one span that is
        // exported below.
        client.capture_timed(client.start_span(SpanName::SyncPull), SpanOutcome::Failed);
        // Each pass reports whether to go on, so the loop ends when a pass returns false.
        while (client.flush_pass()) {
        }
        ASSERT_EQ(exported.size(), 1u);
        auto body = json::parse(server.requests().back().body);
        ASSERT_TRUE(body);
        bool traced = false;
        // The batch also holds the table event, which has no span, so the check asks whether at
        // least one event has a trace id and not whether all do.
        for (const auto& e : body->find("batch")->items()) traced |= e.find("properties")->find("$trace_id") != nullptr;
        EXPECT_EQ(traced, accept);
    }

    // This folder has no telemetry file and so no consent, which makes the start inactive rather
    // than merely untraced.
    TempDir dir;
    TelemetryClient denied({.data_folder = dir.path(), .project_key = std::string(44, 'k'), .key_prefix = "pre_"});
    EXPECT_EQ(denied.start_span(SpanName::Plan).state, SpanStart::State::Inactive);
}

}  // namespace
}  // namespace zevadev::desktop_runtime::telemetry
