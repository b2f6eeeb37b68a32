#pragma once

// Trace spans of long-running operations and their OTLP/HTTP export in the protobuf wire
// format. A span rides along with its "desktop_run_observed" event; only an accepted export
// lets the batch's events carry "$trace_id" and "$span_id".

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/desktop_runtime/telemetry/events.hpp"

namespace zevadev::desktop_runtime::net {
class HttpClient;
}

namespace zevadev::desktop_runtime::telemetry {

using SpanOutcome = RunOutcome;

struct SpanRecord {
    std::uint64_t end_unix_nanos = 0;
    std::array<std::uint8_t, 16> trace_id{};
    std::uint64_t start_unix_nanos = 0;
    std::array<std::uint8_t, 8> span_id{};
    std::chrono::steady_clock::time_point started{};
    SpanOutcome outcome = SpanOutcome::Succeeded;
    SpanName name = SpanName::Quote;
};

struct SpanStart {
    enum class State : std::uint8_t { Inactive, Untraced, Traced } state = State::Inactive;
    std::uint64_t generation = 0;
    std::array<std::uint8_t, 16> trace_id{};
    std::uint64_t start_unix_nanos = 0;
    std::array<std::uint8_t, 8> span_id{};
    std::chrono::steady_clock::time_point started{};
    SpanName name = SpanName::Quote;
};

// The OTLP status code of an outcome: 1 ok, 0 unset, 2 error.
int span_status_code(SpanOutcome outcome) noexcept;

// Makes a traced start from fresh ids and the clocks; Untraced when an id is all zero or the
// wall clock is outside 1970 .. 2^64 ns.
SpanStart make_span_start(SpanName name, std::uint64_t generation,
                          std::chrono::system_clock::time_point wall,
                          std::chrono::steady_clock::time_point now, bool has_transport);
// The record for a traced start ending now; none when untraced or the end overflows.
std::optional<SpanRecord> finish_span(const SpanStart& start, SpanOutcome outcome,
                                      std::chrono::steady_clock::time_point now);

// One ExportTraceServiceRequest.
std::string encode_trace_request(const std::vector<SpanRecord>& spans);
// Rejected spans of an ExportTraceServiceResponse; none when it does not decode.
std::optional<std::int64_t> decode_rejected_spans(std::string_view response);

// POSTs the request to "<host>/i/v1/traces" with the key as bearer token; true when every span
// was accepted.
bool export_traces(net::HttpClient& client, const std::string& url, std::string_view key,
                   const std::string& request);

// Starts timing through the process-wide client (Inactive when it is absent or not sending).
SpanStart start_span(SpanName name);
// Records the timed "desktop_run_observed" event with its span.
void capture_timed_event(const SpanStart& start, SpanOutcome outcome);

}  // namespace zevadev::desktop_runtime::telemetry
