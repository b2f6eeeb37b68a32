/*
 * Times runs as trace spans and sends them as hand-encoded OTLP protobuf over HTTP. A SpanStart is
 * made when work begins, finish_span turns a traced one into a SpanRecord, encode_trace_request
 * serialises a batch of records, and export_traces posts it and checks the reply for rejected
 * spans. start_span and capture_timed_event reach the shared telemetry client, and do without it
 * when there is none.
 */
#include "zevadev/desktop_runtime/telemetry/spans.hpp"

#include <limits>

#include "zevadev/desktop_runtime/net/http.hpp"
#include "zevadev/desktop_runtime/telemetry/client.hpp"
#include "zevadev/platform/crypto.hpp"

namespace zevadev::desktop_runtime::telemetry {

using namespace std::chrono;

namespace {

// A minimal protobuf writer: varints, fixed-width fields and length-delimited fields.
class ProtoWriter {
public:
    // Writes seven bits at a time, lowest first, with the top bit set on each byte but the last:
    // 300 becomes 0xAC 0x02.
    void varint(std::uint64_t v) {
        while (v >= 0x80) {
            out_.push_back(static_cast<char>((v & 0x7f) | 0x80));
            v >>= 7;
        }
        out_.push_back(static_cast<char>(v));
    }
    // The wire type sits in the low three bits. Field 16 with wire type 5 gives 133, which takes
    // two bytes, 0x85 0x01.
    void tag(std::uint32_t field, std::uint32_t wire) { varint((field << 3) | wire); }
    void varint_field(std::uint32_t field, std::uint64_t v) {
        // Zero is the proto3 default, so leaving the field out means the same to a reader.
        if (v == 0) return;
        tag(field, 0);
        varint(v);
    }
    // With always set, an empty value is still written as a tag and a zero length. Nested messages
    // use this so that their presence survives when all their own fields were left out.
    void bytes_field(std::uint32_t field, std::string_view bytes, bool always = false) {
        if (bytes.empty() && !always) return;
        tag(field, 2);
        varint(bytes.size());
        out_.append(bytes);
    }
    void fixed64_field(std::uint32_t field, std::uint64_t v) {
        if (v == 0) return;
        tag(field, 1);
        // Shifting out the low byte first gives the little-endian order protobuf needs on any
        // host.
        for (int i = 0; i < 8; ++i) out_.push_back(static_cast<char>(v >> (8 * i)));
    }
    void fixed32_field(std::uint32_t field, std::uint32_t v) {
        if (v == 0) return;
        tag(field, 5);
        for (int i = 0; i < 4; ++i) out_.push_back(static_cast<char>(v >> (8 * i)));
    }
    const std::string& data() const { return out_; }

private:
    std::string out_;
};

std::string key_value(std::string_view key, std::string_view value) {
    ProtoWriter any;
    any.bytes_field(1, value);  // AnyValue.string_value
    ProtoWriter kv;
    kv.bytes_field(1, key);
    kv.bytes_field(2, any.data(), true);
    return kv.data();
}

// The view borrows the array, so it must not outlive it.
template <std::size_t N>
std::string_view as_view(const std::array<std::uint8_t, N>& a) {
    return {reinterpret_cast<const char*>(a.data()), N};
}

template <std::size_t N>
bool all_zero(const std::array<std::uint8_t, N>& a) {
    for (auto b : a) {
        if (b) return false;
    }
    return true;
}

// Reads one varint; false at a malformed end.
bool read_varint(std::string_view& in, std::uint64_t& v) {
    v = 0;
    // Shifts run from 0 to 63, so at most ten bytes are read; a tenth byte that still asks for
    // more makes the input malformed.
    for (int shift = 0; shift < 64; shift += 7) {
        if (in.empty()) return false;
        const auto b = static_cast<std::uint8_t>(in.front());
        in.remove_prefix(1);
        v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
        if (!(b & 0x80)) return true;
    }
    return false;
}

// Walks the fields of a message, calling `on` for length-delimited and varint ones.
template <typename F>
bool walk(std::string_view in, F&& on) {
    while (!in.empty()) {
        std::uint64_t key = 0;
        if (!read_varint(in, key)) return false;
        const auto field = static_cast<std::uint32_t>(key >> 3);
        switch (key & 7) {
            case 0: {
                std::uint64_t v = 0;
                if (!read_varint(in, v)) return false;
                // The default view has a null data pointer, which is how callbacks tell a varint
                // from a length-delimited field, even an empty one.
                on(field, v, std::string_view());
                break;
            }
            // Fixed-width fields are stepped over without a callback.
            case 1:
                if (in.size() < 8) return false;
                in.remove_prefix(8);
                break;
            case 2: {
                std::uint64_t len = 0;
                // The length is checked against what is left before it is used, since
                // remove_prefix past the end is undefined.
                if (!read_varint(in, len) || len > in.size()) return false;
                on(field, 0, in.substr(0, len));
                in.remove_prefix(len);
                break;
            }
            case 5:
                if (in.size() < 4) return false;
                in.remove_prefix(4);
                break;
            default: return false;
        }
    }
    return true;
}

}  // namespace

// These are the OTLP status codes: 0 unset, 1 ok, 2 error. An outcome not listed here counts as an
// error.
int span_status_code(SpanOutcome outcome) noexcept {
    switch (outcome) {
        case SpanOutcome::Succeeded: return 1;
        case SpanOutcome::OptionalUnavailable:
        case SpanOutcome::Revoked:
        case SpanOutcome::Stopped: return 0;
        default: return 2;
    }
}

// Takes two clocks: wall supplies the timestamp that is exported, while now is kept for measuring
// the duration, which a change of the system time must not disturb.
SpanStart make_span_start(SpanName name, std::uint64_t generation, system_clock::time_point wall,
                          steady_clock::time_point now, bool has_transport) {
    SpanStart start{.state = SpanStart::State::Untraced, .generation = generation, .started = now,
                    .name = name};
    // An untraced start still carries its name, generation and start time, so it can be timed
    // without yielding a span.
    if (!has_transport) return start;
    auto trace = platform::random_array<16>();
    auto span = platform::random_array<8>();
    const auto ns = duration_cast<nanoseconds>(wall.time_since_epoch()).count();
    // An all-zero id is invalid in OpenTelemetry. That, a failed random draw or a time before 1970
    // leaves the start untraced, with none of the trace fields filled in.
    if (!trace || !span || all_zero(*trace) || all_zero(*span) || ns < 0) return start;
    start.trace_id = *trace;
    start.span_id = *span;
    start.start_unix_nanos = static_cast<std::uint64_t>(ns);
    start.state = SpanStart::State::Traced;
    return start;
}

// The end time is the wall-clock start plus the steady elapsed time: a start at 1000 ns that ran
// 250 ns ends at 1250. Starts that are not traced give nullopt.
std::optional<SpanRecord> finish_span(const SpanStart& start, SpanOutcome outcome,
                                      steady_clock::time_point now) {
    if (start.state != SpanStart::State::Traced) return std::nullopt;
    const auto elapsed = now > start.started ? duration_cast<nanoseconds>(now - start.started).count() : 0;
    const auto e = static_cast<std::uint64_t>(elapsed);
    // Compares by subtraction, because the sum itself could wrap and put the end before the start.
    if (e > std::numeric_limits<std::uint64_t>::max() - start.start_unix_nanos) return std::nullopt;
    return SpanRecord{start.start_unix_nanos + e, start.trace_id, start.start_unix_nanos, start.span_id,
                      start.started, outcome, start.name};
}

// Messages are built from the inside out, because protobuf writes the length of a nested message
// ahead of its bytes.
std::string encode_trace_request(const std::vector<SpanRecord>& spans) {
    ProtoWriter scope;
    scope.bytes_field(1, "zevadev.desktop.runs");
    ProtoWriter scope_spans;
    scope_spans.bytes_field(1, scope.data(), true);
    for (const auto& s : spans) {
        ProtoWriter status;
        // Code 0 is left out by varint_field, so status may be empty; it is still written as field
        // 15 below.
        status.varint_field(3, static_cast<std::uint64_t>(span_status_code(s.outcome)));
        ProtoWriter span;
        span.bytes_field(1, as_view(s.trace_id));
        span.bytes_field(2, as_view(s.span_id));
        span.bytes_field(5, span_name_text(s.name));
        span.varint_field(6, 1);  // SPAN_KIND_INTERNAL
        span.fixed64_field(7, s.start_unix_nanos);
        span.fixed64_field(8, s.end_unix_nanos);
        // The outcome word is the run outcome's text.
        const auto named = event_name_and_properties(events::DesktopRunObserved{s.name, s.outcome, std::nullopt});
        // The outcome is picked by position, so this line depends on the order of the properties
        // returned for DesktopRunObserved.
        span.bytes_field(9, key_value("zevadev.outcome", named.properties[2].second), true);
        span.bytes_field(15, status.data(), true);
        // Field 16 holds the OTLP span flags, where 1 marks the trace as sampled.
        span.fixed32_field(16, 1);
        scope_spans.bytes_field(2, span.data(), true);
    }
    ProtoWriter resource;
    resource.bytes_field(1, key_value("service.name", "zevadev-desktop"), true);
    ProtoWriter resource_spans;
    resource_spans.bytes_field(1, resource.data(), true);
    resource_spans.bytes_field(2, scope_spans.data(), true);
    ProtoWriter request;
    request.bytes_field(1, resource_spans.data(), true);
    return request.data();
}

// Looks for field 1 inside the message in field 1, the rejected count of a partial success. The
// bytes 0a 02 08 03 give 3, and an empty response gives 0. Malformed input gives nullopt.
std::optional<std::int64_t> decode_rejected_spans(std::string_view response) {
    std::int64_t rejected = 0;
    bool ok = walk(response, [&](std::uint32_t field, std::uint64_t, std::string_view bytes) {
        if (field != 1 || bytes.data() == nullptr) return;
        if (!walk(bytes, [&](std::uint32_t inner, std::uint64_t v, std::string_view inner_bytes) {
                // A varint above the signed 64-bit maximum turns negative in the cast and is
                // refused at the end.
                if (inner == 1 && inner_bytes.data() == nullptr) rejected = static_cast<std::int64_t>(v);
            })) {
            rejected = -1;
        }
    });
    if (!ok || rejected < 0) return std::nullopt;
    return rejected;
}

// True needs a 2xx status, a body within 65536 bytes that decodes, and no rejected spans. An
// unreadable reply therefore counts as a failed export.
bool export_traces(net::HttpClient& client, const std::string& url, std::string_view key,
                   const std::string& request) {
    std::string bearer = "Bearer " + std::string(key);
    auto response = client.post(url, "application/x-protobuf", request, {{"Authorization", bearer}}, 65536);
    std::fill(bearer.begin(), bearer.end(), '\0');
    if (!response || response->status < 200 || response->status > 299) return false;
    if (response->body.size() > 65536) return false;
    const auto rejected = decode_rejected_spans(response->body);
    return rejected && *rejected == 0;
}

SpanStart start_span(SpanName name) {
    auto client = telemetry_client();
    if (!client) return {};
    return client->start_span(name);
}

void capture_timed_event(const SpanStart& start, SpanOutcome outcome) {
    // Inactive starts end here, while an untraced one still goes to the client.
    if (start.state == SpanStart::State::Inactive) return;
    auto client = telemetry_client();
    if (!client) return;
    client->capture_timed(start, outcome);
}

}  // namespace zevadev::desktop_runtime::telemetry
