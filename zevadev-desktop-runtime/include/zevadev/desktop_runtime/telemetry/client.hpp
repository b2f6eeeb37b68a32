#pragma once

// The process-wide telemetry client: fixed configuration, and behind one lock the consent and
// analytics identity from "telemetry.json", the capture bookkeeping and the bounded event queue
// that the "telemetry" sender thread empties in batches.
//
// Invariants under the lock:
//  1. queue holds at most 100 events, queued_bytes is the sum of their sizes and at most 65,536;
//     no queued event's compact text is longer than 1,024 bytes.
//  2. Nothing is captured or sent unless sending_allowed() holds.
//  3. A purge drops the whole queue and raises send_generation and capture_generation, so a
//     batch or timed event begun before it is never sent.
// No lock is held across file or network work except the writes of "telemetry.json" that the
// consent and identity operations make.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zevadev/desktop_runtime/net/http.hpp"
#include "zevadev/desktop_runtime/telemetry/consent.hpp"
#include "zevadev/desktop_runtime/telemetry/device_context.hpp"
#include "zevadev/desktop_runtime/telemetry/events.hpp"
#include "zevadev/desktop_runtime/telemetry/spans.hpp"
#include "zevadev/desktop_runtime/update/channel.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::desktop_runtime::telemetry {

inline constexpr std::size_t kMaxQueuedEvents = 100;
inline constexpr std::size_t kMaxQueuedBytes = 65536;
inline constexpr std::size_t kMaxEventBytes = 1024;
inline constexpr std::size_t kSenderWakeupEvents = 20;
inline constexpr std::size_t kBatchSize = 20;
inline constexpr std::string_view kTelemetryLogName = "telemetry-log.jsonl";
inline constexpr std::string_view kTelemetryLogOldName = "telemetry-log.old.jsonl";

struct QueuedEvent {
    platform::json::Value event;
    std::chrono::steady_clock::time_point queued_at{};
    std::optional<SpanRecord> span{};
    std::uint64_t size = 0;
};

struct TelemetryStatus {
    bool available = false;
    bool enabled = false;
    bool account_linked = false;
    bool consent_prompt_needed = false;
    bool save_failed = false;
    friend bool operator==(const TelemetryStatus&, const TelemetryStatus&) = default;
};

// Whose work the current thread does: 0 user, 1 agent, 2 bot. Restores the old value on exit.
enum class ActorKind : std::uint8_t { User = 0, Agent = 1, Bot = 2 };
class ScopedActorKind {
public:
    explicit ScopedActorKind(ActorKind kind);
    ~ScopedActorKind();
    ScopedActorKind(const ScopedActorKind&) = delete;
    ScopedActorKind& operator=(const ScopedActorKind&) = delete;

private:
    ActorKind previous_;
};

struct TelemetryClientConfig {
    std::optional<std::filesystem::path> data_folder{};
    std::string project_key{};  // 44 ASCII letters or digits, else no key
    std::string key_prefix{};
    DeviceContext device{};     // app_version set
    std::optional<update::UpdateChannel> update_channel{};
    std::shared_ptr<net::HttpClient> http{};  // null: every post fails
    std::string batch_url{};
    // Exports encoded spans with the key; null: no spans are exported.
    std::function<bool(std::string_view key, const std::string& request)> trace_transport{};
    std::function<std::chrono::steady_clock::time_point()> monotonic{};
    std::function<std::chrono::system_clock::time_point()> wall{};
};

class TelemetryClient {
public:
    explicit TelemetryClient(TelemetryClientConfig config);

    const std::optional<std::string>& api_key() const noexcept { return api_key_; }

    // Admits, builds and queues one event; silent in every case.
    void capture(const TelemetryEvent& event, std::optional<std::uint64_t> generation = {},
                 std::optional<SpanRecord> span = {});
    // Timing of an operation: Inactive unless sending is allowed now.
    SpanStart start_span(SpanName name);
    void capture_timed(const SpanStart& start, SpanOutcome outcome);

    // The user's answer. A "no" purges and denies at once even when the write fails.
    std::expected<void, std::string> set_consent(bool granted);
    // Links the analytics identity to the signed-in account, or unlinks it (none).
    void set_linked_account(std::optional<std::string_view> account);
    // At window open: held while consent is undecided in the consent region, else reported.
    void report_launch(Duration launch);
    void release_held_launch();
    // The workspace group of the open cloud workspace (workspace id, instance id).
    void set_workspace_group(std::optional<std::pair<std::string, std::string>> group);

    TelemetryStatus status() const;
    std::expected<void, std::string> reset_analytics_id();

    // The sender thread's body; never returns.
    [[noreturn]] void run_sender();
    // One flush pass: false when no batch was taken.
    bool flush_pass();

    // For tests and the status: copies under the lock.
    std::vector<QueuedEvent> queued() const;
    std::uint64_t queued_bytes() const;
    std::uint64_t capture_generation() const;
    std::optional<std::string> analytics_id() const;
    bool version_changed() const;
    std::optional<std::string> previous_version() const;

    // True when the event would be kept over others when the queue is full.
    static bool is_priority_event(const platform::json::Value& event);

private:
    struct Key3 {
        std::string a, b, c;
        friend bool operator==(const Key3&, const Key3&) = default;
    };

    bool sending_allowed() const;
    void purge();
    std::optional<std::string> get_or_create_analytics_id();
    std::expected<void, std::string> write_file(Consent consent);
    std::optional<platform::json::Value> build_event(const TelemetryEvent& event);
    platform::json::Value common_properties() const;
    bool enqueue(platform::json::Value event, std::optional<SpanRecord> span = {});
    void capture_locked(const TelemetryEvent& event, std::optional<std::uint64_t> generation,
                        std::optional<SpanRecord> span);
    void append_local_copy(const std::string& lines);

    // Fixed at creation.
    TelemetryClientConfig config_;
    std::optional<std::string> api_key_;

    mutable std::mutex mutex_;
    std::condition_variable sender_wakeup_;
    std::deque<QueuedEvent> queue_;
    std::uint64_t queued_bytes_ = 0;
    std::uint64_t send_generation_ = 0;
    std::uint64_t capture_generation_ = 0;
    Consent consent_ = Consent::Unset;
    std::optional<std::string> analytics_id_;
    bool analytics_id_was_absent_ = false;
    std::optional<std::string> linked_;
    std::optional<std::string> previous_version_;
    bool version_changed_ = false;
    std::optional<std::string> linked_account_;
    bool save_failed_ = false;
    std::optional<Duration> held_launch_;
    std::optional<std::pair<std::string, std::string>> workspace_group_;
    std::optional<std::string> session_id_;
    std::optional<std::chrono::steady_clock::time_point> last_event_at_;
    // Capture bookkeeping.
    std::vector<std::pair<std::string, std::string>> seen_pairs_;
    std::vector<Key3> companion_keys_;
    std::vector<std::pair<std::string, std::string>> state_entries_;
    std::vector<std::pair<std::string, std::uint8_t>> success_counters_;
    std::vector<std::pair<Key3, std::chrono::steady_clock::time_point>> failure_stamps_;
    std::optional<std::chrono::steady_clock::time_point> last_daily_;
};

// Creates the process-wide client once (later calls do nothing) and starts its sender thread
// when it has a project key.
void start_telemetry(std::string_view version);
// The client once created; never blocks.
std::shared_ptr<TelemetryClient> telemetry_client();

// The one telemetry call of the application: does nothing before start_telemetry.
void capture_event_if_enabled(const TelemetryEvent& event);
// Error "telemetry not started" before start_telemetry.
std::expected<void, std::string> set_telemetry_consent(bool granted);
void set_linked_account(std::optional<std::string_view> account);
TelemetryStatus telemetry_status();
std::expected<void, std::string> reset_analytics_id();
void capture_sign_in_completed();

// Appends the device properties ("$os" to "$locale") of events and crash events.
void add_device_properties(platform::json::Value& properties, const DeviceContext& device,
                           std::optional<update::UpdateChannel> channel);

// A UUID version 7 text: Unix milliseconds in bytes 0..5, random bytes after.
std::string new_uuid_v7(std::chrono::system_clock::time_point now);
// "YYYY-MM-DDTHH:MM:SS.mmmZ" of UTC milliseconds.
std::string format_utc_ms_iso(std::uint64_t unix_ms);

}  // namespace zevadev::desktop_runtime::telemetry
