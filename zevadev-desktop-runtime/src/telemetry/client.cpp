/*
 * Collects usage events, queues them in memory and sends them in batches from a background thread.
 * Public calls take mutex_ and reach capture_locked, which checks consent, thins out repeats,
 * builds the JSON and passes it to enqueue; run_sender drains the queue through flush_pass. The
 * mutex is free during network and log writes, so generation counters reveal a purge that happened
 * in between. Consent, ids and the version are kept in a file, and a failed write sets
 * save_failed_, which stops sending. start_telemetry creates the process-wide client that the free
 * functions at the end use.
 */
#include "zevadev/desktop_runtime/telemetry/client.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "zevadev/desktop_runtime/build_settings.hpp"
#include "zevadev/desktop_runtime/telemetry/files.hpp"
#include "zevadev/desktop_runtime/telemetry/telemetry_file.hpp"
#include "zevadev/desktop_runtime/update/manifest.hpp"
#include "zevadev/platform/crypto.hpp"
#include "zevadev/platform/data_home.hpp"

namespace zevadev::desktop_runtime::telemetry {

namespace fs = std::filesystem;
namespace json = platform::json;
using namespace std::chrono;

namespace {

// Kept per thread, so an event gets the actor of the thread that captures it. Work handed to
// another thread does not inherit the scope.
thread_local ActorKind t_actor = ActorKind::User;

constexpr auto kSessionTimeout = seconds(1800);
constexpr auto kFailureWindow = seconds(60);
constexpr auto kDailyInterval = seconds(86400);
constexpr auto kEventExpiry = seconds(900);
constexpr auto kSenderWait = seconds(60);
// 256 KiB. The size is checked before an append, so the log can pass this limit by one batch
// before it is moved aside.
constexpr std::uint64_t kLocalCopyRotation = 262144;

json::Value text(std::string_view s) { return json::Value::string(std::string(s)); }

// Accepts exactly 44 ASCII letters or digits and returns the prefix plus the key. A nullopt leaves
// api_key_ empty, which makes sending_allowed false.
std::optional<std::string> checked_key(std::string_view prefix, std::string_view key) {
    if (key.size() != 44) return std::nullopt;
    for (char c : key) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) {
            return std::nullopt;
        }
    }
    return std::string(prefix) + std::string(key);
}

const std::string& event_name(const json::Value& event) {
    // Static, so the reference returned for a missing or non-string name stays valid after the
    // call.
    static const std::string kEmpty;
    const json::Value* name = event.find("event");
    return name && name->is_string() ? name->as_string() : kEmpty;
}

std::string_view actor_word(ActorKind k) {
    switch (k) {
        case ActorKind::Agent: return "agent";
        case ActorKind::Bot: return "bot";
        default: return "user";
    }
}

template <typename T>
bool holds(const TelemetryEvent& e) {
    return std::holds_alternative<T>(e);
}

}  // namespace

// Saves the old kind before replacing it, so scopes nest: an Agent scope inside a Bot scope
// returns to Bot. Create and destroy a scope on the same thread, in reverse order, because both
// ends touch that thread's t_actor.
ScopedActorKind::ScopedActorKind(ActorKind kind) : previous_(t_actor) { t_actor = kind; }
ScopedActorKind::~ScopedActorKind() { t_actor = previous_; }

// Puts the Unix time in milliseconds in bytes 0 to 5 and random data in bytes 6 to 15, so ids from
// later milliseconds sort later. build_event uses it for session ids.
std::string new_uuid_v7(system_clock::time_point now) {
    std::array<std::uint8_t, 16> bytes{};
    auto random = platform::random_array<10>();
    if (random) std::copy(random->begin(), random->end(), bytes.begin() + 6);
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count();
    const std::uint64_t unix_ms = ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
    // Big-endian: the shift runs from 40 down to 0, so 1000 ms (0x3e8) gives the bytes 00 00 00 00
    // 03 e8.
    for (int i = 0; i < 6; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(unix_ms >> (8 * (5 - i)));
    // The version nibble 7 and the variant bits 10 must be set after the random copy, which would
    // overwrite them. A random 0xab becomes 0x7b here, and a 0xff in byte 8 becomes 0xbf.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x70);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
    return format_uuid(bytes);
}

// Splits the time into whole days and the rest of the day, always in UTC. An input of 1500 gives
// "1970-01-01T00:00:01.500Z".
std::string format_utc_ms_iso(std::uint64_t unix_ms) {
    const sys_time<milliseconds> t{milliseconds(static_cast<std::int64_t>(unix_ms))};
    const auto day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss hms{t - day};
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()),
                  static_cast<int>(hms.subseconds().count()));
    return buf;
}

TelemetryClient::TelemetryClient(TelemetryClientConfig config) : config_(std::move(config)) {
    // Missing clocks are replaced by the real ones, so the other methods can call them without a
    // check. Passing in both clocks lets a caller control the timeouts.
    if (!config_.monotonic) config_.monotonic = [] { return steady_clock::now(); };
    if (!config_.wall) config_.wall = [] { return system_clock::now(); };
    api_key_ = checked_key(config_.key_prefix, config_.project_key);
    const TelemetryFileValues stored = read_telemetry_file(config_.data_folder);
    consent_ = stored.consent;
    analytics_id_ = stored.analytics_id;
    // Recorded before an id can be created: build_event may make one during the first AppStarted,
    // and capture_locked must still recognise a first launch afterwards.
    analytics_id_was_absent_ = !analytics_id_;
    linked_ = stored.linked;
    const auto& running = config_.device.app_version;
    // With no stored version, a known running version counts as changed but has no predecessor, so
    // no AppUpdated follows. Equal versions mean no change. Otherwise the stored version is kept
    // as the predecessor if the running one is known.
    if (!stored.version) {
        version_changed_ = running.has_value();
    } else if (running && *stored.version == *running) {
        version_changed_ = false;
    } else {
        version_changed_ = true;
        if (running) previous_version_ = stored.version;
    }
}

// Call with mutex_ held. A missing key or a failed save blocks sending whatever the consent. Unset
// consent is enough when an account is linked or the region does not require consent; Denied never
// is.
bool TelemetryClient::sending_allowed() const {
    if (!api_key_ || save_failed_) return false;
    if (consent_ == Consent::Granted) return true;
    return consent_ == Consent::Unset &&
           (linked_account_ || config_.device.region != PrivacyRegion::ConsentRequired);
}

// Call with mutex_ held. Raising both counters also reaches work outside the queue: a batch that
// flush_pass has already taken, and spans still running. The lists seen_pairs_, state_entries_ and
// companion_keys_ are kept, so their limits carry on after a purge.
void TelemetryClient::purge() {
    ++send_generation_;
    ++capture_generation_;
    queue_.clear();
    queued_bytes_ = 0;
    success_counters_.clear();
    failure_stamps_.clear();
}

// Consent is an argument so that set_consent can store a new value before consent_ takes it on.
// The id and linked account come from the members, so these must be set before the call.
std::expected<void, std::string> TelemetryClient::write_file(Consent consent) {
    return write_telemetry_file(config_.data_folder, {.consent = consent,
                                                      .analytics_id = analytics_id_,
                                                      .linked = linked_,
                                                      .version = config_.device.app_version});
}

std::optional<std::string> TelemetryClient::get_or_create_analytics_id() {
    if (analytics_id_) return analytics_id_;
    const std::string id = new_uuid_v4();
    // Set before the write because write_file reads the member. If the write fails it is cleared
    // again, so no event goes out under an id that the next run would not find in the file.
    analytics_id_ = id;
    if (!write_file(consent_)) {
        analytics_id_.reset();
        save_failed_ = true;
        return std::nullopt;
    }
    return id;
}

void add_device_properties(json::Value& p, const DeviceContext& d,
                           std::optional<update::UpdateChannel> channel) {
    p.append("$os", text(d.os_name));
    if (d.os_version) p.append("$os_version", text(*d.os_version));
    p.append("$lib", text("zevadev-desktop"));
    if (d.app_version) {
        p.append("$lib_version", text(*d.app_version));
        p.append("app_version", text(*d.app_version));
    }
    // Without an update channel both this property and environment read "dev".
    p.append("channel", text(channel ? update::update_channel_word(*channel) : "dev"));
    p.append("arch", text(d.arch));
    // With no app version and no OS version, an OS named X on architecture Y gives "Zevadev/dev
    // (X; Y)".
    std::string agent = "Zevadev/" + d.app_version.value_or("dev") + " (" + d.os_name;
    if (d.os_version) agent += " " + *d.os_version;
    agent += "; " + d.arch + ")";
    p.append("$raw_user_agent", text(agent));
    p.append("environment", text(channel ? "prod" : "dev"));
    if (d.time_zone) p.append("$timezone", text(*d.time_zone));
    if (d.locale) p.append("$locale", text(*d.locale));
}

json::Value TelemetryClient::common_properties() const {
    json::Value p = json::Value::object();
    add_device_properties(p, config_.device, config_.update_channel);
    p.append("region", text(privacy_region_word(config_.device.region)));
    // Asks PostHog not to derive a location from the sender's IP address.
    p.append("$geoip_disable", json::Value::boolean(true));
    return p;
}

std::optional<json::Value> TelemetryClient::build_event(const TelemetryEvent& event) {
    // A linked account comes first, so its events do not cause an analytics id to be created.
    // Otherwise the id is made on first use, and if it cannot be saved there is no event.
    std::optional<std::string> distinct = linked_account_ ? linked_account_ : get_or_create_analytics_id();
    if (!distinct) return std::nullopt;
    const NamedProperties named = event_name_and_properties(event);
    json::Value props = common_properties();

    const auto now = config_.monotonic();
    // A session ends after 1800 seconds without a built event, not after a fixed length. Events at
    // 0 and 1799 seconds share one; the next at 3599 seconds starts another, as the gap is exactly
    // 1800.
    if (!session_id_ || !last_event_at_ || now - *last_event_at_ >= kSessionTimeout) {
        session_id_ = new_uuid_v7(config_.wall());
    }
    last_event_at_ = now;
    props.append("$session_id", text(*session_id_));
    props.append("source", text("desktop"));
    if (linked_account_ && workspace_group_) {
        json::Value groups = json::Value::object();
        groups.append("workspace", text(workspace_group_->first));
        groups.append("instance", text(workspace_group_->second));
        props.append("$groups", std::move(groups));
    }
    for (const auto& [key, value] : named.properties) props.append(key, text(value));
    if (const auto d = event_duration(event)) props.append("duration_ms", json::Value::from_u64(duration_ms(*d)));
    if (const auto* s = std::get_if<events::DesktopStorageDaily>(&event)) {
        for (auto [key, value] : {std::pair{"db_bytes", s->db_bytes}, {"wal_bytes", s->wal_bytes},
                                  {"free_bytes", s->free_bytes}, {"history_bytes", s->history_bytes},
                                  {"search_index_bytes", s->search_index_bytes},
                                  {"agent_events_bytes", s->agent_events_bytes},
                                  {"idempotency_bytes", s->idempotency_bytes}, {"rows", s->rows},
                                  {"tables", s->tables}}) {
            props.append(key, json::Value::from_u64(value));
        }
    }
    const auto* tool = std::get_if<events::AgentToolCall>(&event);
    if (tool && tool->user_mcp_hash) props.append("user_mcp_hash", json::Value::from_u64(*tool->user_mcp_hash));

    json::Value envelope = json::Value::object();
    envelope.append("event", text(named.name));
    envelope.append("distinct_id", text(*distinct));
    envelope.append("uuid", text(new_uuid_v4()));
    if (tool) {
        // Tool calls replace the event name set above and carry the start of the call as their
        // timestamp, since the event is captured with a duration and so after the call began.
        envelope.set("event", text("$mcp_tool_call"));
        const auto ms = duration_cast<milliseconds>(tool->started_at.time_since_epoch()).count();
        envelope.append("properties", std::move(props));
        envelope.append("timestamp", text(format_utc_ms_iso(ms < 0 ? 0 : static_cast<std::uint64_t>(ms))));
        json::Value& p = *envelope.find("properties");
        const json::Value* error = p.find("error_class");
        // Copied out before p is changed, so the lines below do not depend on a pointer into p.
        const std::optional<std::string> error_text =
            error ? std::optional(error->as_string()) : std::nullopt;
        p.set("$mcp_is_error", json::Value::boolean(error_text.has_value()));
        if (error_text) p.set("$mcp_error_type", text(*error_text));
        p.set("$mcp_tool_name", text(p.find("tool")->as_string()));
        p.set("$mcp_duration_ms", json::Value::from_u64(duration_ms(tool->duration)));
        p.set("$mcp_source", text("posthog_mcp_analytics"));
        p.set("$mcp_server_name", text("zevadev"));
        // Overwrites the desktop session id appended earlier, so tool calls are grouped by the
        // tool's own session.
        p.set("$session_id", text("ses_" + platform::to_hex(tool->session_id)));
        return envelope;
    }
    envelope.append("properties", std::move(props));
    return envelope;
}

// Decides which events enqueue may save by evicting others. A desktop_run_observed event counts
// just when it carries an error_class.
bool TelemetryClient::is_priority_event(const json::Value& event) {
    const std::string& name = event_name(event);
    if (name == "$exception" || name == "sync_failed" || name == "sync_apply_failed" ||
        name == "sync_change_skipped" || name == "desktop_state_entered") {
        return true;
    }
    if (name != "desktop_run_observed") return false;
    const json::Value* props = event.find("properties");
    return props && props->find("error_class");
}

// Call with mutex_ held. Returns false when the event was dropped, which capture_locked needs to
// know for companion events.
bool TelemetryClient::enqueue(json::Value event, std::optional<SpanRecord> span) {
    const std::uint64_t length = json::to_compact(event).size();
    if (length > kMaxEventBytes) return false;
    // A span adds a flat 64 bytes to the queue total rather than its measured size. The limit per
    // event above looks at the JSON alone.
    const std::uint64_t size = length + (span ? 64 : 0);
    const bool priority = is_priority_event(event);
    while (queue_.size() >= kMaxQueuedEvents || queued_bytes_ + size > kMaxQueuedBytes) {
        if (!priority) return false;
        // The search starts at the newest event, so older ordinary events survive longest. If the
        // queue is empty or holds nothing but priority events, the new event is dropped, which
        // also ends the loop.
        auto victim = std::find_if(queue_.rbegin(), queue_.rend(),
                                   [](const QueuedEvent& q) { return !is_priority_event(q.event); });
        if (victim == queue_.rend()) return false;
        queued_bytes_ -= std::min(queued_bytes_, victim->size);
        // Converts the reverse iterator to a forward one for the same element; victim.base() alone
        // would point one past it.
        queue_.erase(std::next(victim).base());
    }
    queue_.push_back({std::move(event), config_.monotonic(), std::move(span), size});
    queued_bytes_ += size;
    if (queue_.size() >= kSenderWakeupEvents) sender_wakeup_.notify_all();
    return true;
}

void TelemetryClient::capture(const TelemetryEvent& event, std::optional<std::uint64_t> generation,
                              std::optional<SpanRecord> span) {
    std::lock_guard lock(mutex_);
    capture_locked(event, generation, std::move(span));
}

SpanStart TelemetryClient::start_span(SpanName name) {
    std::lock_guard lock(mutex_);
    if (!sending_allowed()) return {};
    // The generation stored here ties the span to the current identity and consent; capture_locked
    // drops the span if the counter has moved by the time it ends.
    return make_span_start(name, capture_generation_, config_.wall(), config_.monotonic(),
                           static_cast<bool>(config_.trace_transport));
}

void TelemetryClient::capture_timed(const SpanStart& start, SpanOutcome outcome) {
    if (start.state == SpanStart::State::Inactive) return;
    capture(events::DesktopRunObserved{start.name, outcome, std::nullopt}, start.generation,
            finish_span(start, outcome, config_.monotonic()));
}

// Call with mutex_ held. Each event type has its own limit on repeats: admitted says whether the
// event itself is queued, and companion holds the key of an extra $exception event when one is
// due. The two are independent, so a repeated failure can still produce a companion.
void TelemetryClient::capture_locked(const TelemetryEvent& event,
                                     std::optional<std::uint64_t> generation,
                                     std::optional<SpanRecord> span) {
    if (!sending_allowed()) return;
    if (generation && *generation != capture_generation_) return;

    bool admitted = true;
    std::optional<Key3> companion;  // (workspace id, key name, value) when one is due
    // Gives a key only if a workspace is known and this key was not reported before. The key is
    // not recorded here but after the companion has been queued.
    const auto companion_for = [&](std::string name, std::string value) -> std::optional<Key3> {
        if (!workspace_group_) return std::nullopt;
        Key3 key{workspace_group_->first, std::move(name), std::move(value)};
        if (std::find(companion_keys_.begin(), companion_keys_.end(), key) != companion_keys_.end()) {
            return std::nullopt;
        }
        return key;
    };
    const auto now = config_.monotonic();

    if (const auto* run = std::get_if<events::DesktopRunObserved>(&event)) {
        const std::string span(span_name_text(run->span));
        if (run->outcome == RunOutcome::Succeeded) {
            auto it = std::find_if(success_counters_.begin(), success_counters_.end(),
                                   [&](const auto& e) { return e.first == span; });
            if (it == success_counters_.end()) {
                success_counters_.emplace_back(span, 0);
            } else {
                // Lets through one success in 32 per span name. The first creates the counter at 0
                // and is admitted; the next 31 see 0 to 30 and are not; the 33rd sees 31, is
                // admitted and resets the counter to 0.
                admitted = it->second == 31;
                it->second = static_cast<std::uint8_t>((it->second + 1) % 32);
            }
        } else {
            // Old stamps are removed before the lookup. A repeat returns without a new stamp, so
            // it does not extend the window: after a failure at 0 seconds, one at 30 is dropped
            // and one at 60 is admitted.
            std::erase_if(failure_stamps_, [&](const auto& e) { return now - e.second >= kFailureWindow; });
            // Relies on the outcome being the third property of this event. The branches below
            // rely in the same way on the first property, so reordering them would change what
            // counts as a repeat.
            const std::string outcome(event_name_and_properties(event).properties[2].second);
            const Key3 key{outcome, span, {}};
            if (std::find_if(failure_stamps_.begin(), failure_stamps_.end(),
                             [&](const auto& e) { return e.first == key; }) != failure_stamps_.end()) {
                return;
            }
            failure_stamps_.emplace_back(key, now);
        }
    } else if (holds<events::SyncFailed>(event) || holds<events::SyncApplyFailed>(event) ||
               holds<events::SyncChangeSkipped>(event)) {
        const NamedProperties named = event_name_and_properties(event);
        const std::pair<std::string, std::string> pair{named.name, named.properties[0].second};
        companion = companion_for(pair.first, pair.second);
        // The event is queued once for each pair of name and first property. A repeat goes on just
        // for its companion, for example after a switch to another workspace.
        admitted = std::find(seen_pairs_.begin(), seen_pairs_.end(), pair) == seen_pairs_.end();
        if (admitted) seen_pairs_.push_back(pair);
        if (!admitted && !companion) return;
    } else if (const auto* state = std::get_if<events::DesktopStateEntered>(&event)) {
        const NamedProperties named = event_name_and_properties(event);
        const std::string& machine = named.properties[0].second;
        if (machine == "pull_lane" || machine == "outbox") companion = companion_for(machine, state->to);
        const std::pair<std::string, std::string> entry{machine, state->to};
        // Admits the first three entries into each state of a machine. For pull_lane and outbox a
        // fourth can still lead to a companion.
        admitted = std::count(state_entries_.begin(), state_entries_.end(), entry) < 3;
        if (admitted) state_entries_.push_back(entry);
        if (!admitted && !companion) return;
    } else if (holds<events::DesktopStorageDaily>(event)) {
        // Measured on the monotonic clock and held in memory, so a new client may report again
        // within the same day.
        if (last_daily_ && now - *last_daily_ < kDailyInterval) return;
        last_daily_ = now;
    }

    // Built even when admitted is false, because the companion copies its properties. This also
    // means that a skipped success still refreshes the session's last event time.
    auto built = build_event(event);
    if (!built) return;
    if (holds<events::TableCreated>(event) || holds<events::ImportFinished>(event) ||
        holds<events::FieldCreated>(event) || holds<events::EnrichmentColumnCreated>(event) ||
        holds<events::RowsAdded>(event) || holds<events::ExportFinished>(event) ||
        holds<events::VersionRestored>(event)) {
        built->find("properties")->append("actor_kind", text(actor_word(t_actor)));
    }
    const bool app_started = holds<events::AppStarted>(event);
    // Queues AppFirstLaunched ahead of the AppStarted event that is already built but not yet
    // queued. Clearing the flag first keeps this to one attempt.
    if (app_started && analytics_id_was_absent_) {
        analytics_id_was_absent_ = false;
        if (get_or_create_analytics_id()) {
            if (auto first = build_event(events::AppFirstLaunched{})) enqueue(std::move(*first));
        }
    }
    std::optional<json::Value> companion_event;
    if (companion) {
        json::Value c = json::Value::object();
        c.append("event", text("$exception"));
        // The id and properties must be copied from built here, before it is moved into the queue
        // below.
        c.append("distinct_id", *built->find("distinct_id"));
        c.append("uuid", text(new_uuid_v4()));
        json::Value props = *built->find("properties");
        json::Value exception = json::Value::object();
        exception.append("type", text(companion->b));
        exception.append("value", text(companion->c));
        json::Value mechanism = json::Value::object();
        mechanism.append("type", text("generic"));
        mechanism.append("handled", json::Value::boolean(true));
        exception.append("mechanism", std::move(mechanism));
        json::Value list = json::Value::array();
        list.push_back(std::move(exception));
        props.append("$exception_list", std::move(list));
        props.append("$exception_fingerprint", text("desktop:sync:" + companion->b + ":" + companion->c));
        props.append("$exception_level", text("error"));
        c.append("properties", std::move(props));
        companion_event = std::move(c);
    }
    if (admitted) enqueue(std::move(*built), std::move(span));
    // Runs after AppStarted is queued, so the update event follows it. The write stores the
    // running version, so that the next start finds no change.
    if (app_started && version_changed_) {
        version_changed_ = false;
        if (previous_version_) {
            const std::string from = *std::exchange(previous_version_, std::nullopt);
            if (auto updated = build_event(events::AppUpdated{Outcome::Succeeded})) {
                json::Value& p = *updated->find("properties");
                p.append("from_version", text(from));
                if (config_.device.app_version) p.append("to_version", text(*config_.device.app_version));
                enqueue(std::move(*updated));
            }
        }
        save_failed_ = !write_file(consent_);
    }
    // The key is recorded after a successful enqueue, so a companion refused by a full queue can
    // be tried again later.
    if (companion_event && enqueue(std::move(*companion_event))) {
        companion_keys_.push_back(*companion);
    }
}

std::expected<void, std::string> TelemetryClient::set_consent(bool granted) {
    std::unique_lock lock(mutex_);
    Consent to_store = Consent::Granted;
    // A refusal takes effect in memory before the file is written, so sending stays off even if
    // the write fails. A grant works the other way round: consent_ changes after the write has
    // succeeded.
    if (!granted) {
        purge();
        consent_ = Consent::Denied;
        held_launch_.reset();
        to_store = Consent::Denied;
    }
    auto written = write_file(to_store);
    if (!written) {
        save_failed_ = true;
        return written;
    }
    save_failed_ = false;
    consent_ = to_store;
    // release_held_launch takes mutex_ itself, so the lock must be given up first.
    lock.unlock();
    if (granted) release_held_launch();
    return {};
}

void TelemetryClient::report_launch(Duration launch) {
    {
        std::lock_guard lock(mutex_);
        // While the user's answer is still needed, capture would drop the event, so the launch
        // time is kept until consent is granted or an account is linked.
        if (api_key_ && !linked_account_ && consent_ == Consent::Unset &&
            config_.device.region == PrivacyRegion::ConsentRequired) {
            held_launch_ = launch;
            return;
        }
    }
    capture(events::AppStarted{launch});
}

void TelemetryClient::release_held_launch() {
    std::optional<Duration> held;
    {
        std::lock_guard lock(mutex_);
        // Emptying the slot under the lock means that two callers cannot both report the launch.
        // The capture happens after the block because it locks again.
        held = std::exchange(held_launch_, std::nullopt);
    }
    if (held) capture(events::AppStarted{*held});
}

// Handles linking, switching and unlinking. An account for which valid_account_id gives no value
// is treated like an unlink.
void TelemetryClient::set_linked_account(std::optional<std::string_view> account) {
    std::optional<std::string> given = account ? valid_account_id(*account) : std::nullopt;
    bool linked_now = false;
    {
        std::lock_guard lock(mutex_);
        // Repeating the current account must change nothing; otherwise it would drop running spans
        // and send another $identify.
        if (given == linked_account_) return;
        ++capture_generation_;
        if (linked_account_) purge();
        // linked_ is the last account known to the file and survives an unlink. A first account
        // keeps the analytics id, so earlier events can be joined to it; a different account gets
        // a fresh id, so two people's events are not joined. Linking the same account again
        // changes neither.
        if (given && linked_ != given) {
            const bool new_identity = linked_.has_value();
            linked_ = given;
            if (analytics_id_) {
                if (new_identity) analytics_id_ = new_uuid_v4();
                save_failed_ = !write_file(consent_);
            }
        }
        linked_now = given.has_value();
        linked_account_ = given;
        workspace_group_.reset();
        // $identify joins the anonymous id to the account. Without an analytics id there are no
        // anonymous events to join, so it is skipped.
        if (linked_now && sending_allowed() && analytics_id_) {
            json::Value identify = json::Value::object();
            identify.append("event", text("$identify"));
            identify.append("distinct_id", text(*given));
            identify.append("uuid", text(new_uuid_v4()));
            json::Value props = common_properties();
            props.append("$anon_distinct_id", text(*analytics_id_));
            identify.append("properties", std::move(props));
            enqueue(std::move(identify));
        }
    }
    if (linked_now) release_held_launch();
}

void TelemetryClient::set_workspace_group(std::optional<std::pair<std::string, std::string>> group) {
    std::lock_guard lock(mutex_);
    workspace_group_ = std::move(group);
}

TelemetryStatus TelemetryClient::status() const {
    std::lock_guard lock(mutex_);
    TelemetryStatus s{.save_failed = save_failed_};
    if (!api_key_) return s;
    s.available = true;
    s.enabled = sending_allowed();
    s.account_linked = linked_account_.has_value();
    // The same condition as in report_launch apart from the key, so a held launch goes with a
    // prompt that is still due.
    s.consent_prompt_needed = consent_ == Consent::Unset && !linked_account_ &&
                              config_.device.region == PrivacyRegion::ConsentRequired;
    return s;
}

std::expected<void, std::string> TelemetryClient::reset_analytics_id() {
    std::lock_guard lock(mutex_);
    purge();
    analytics_id_ = new_uuid_v4();
    // Forgetting the account makes the next newly linked one count as the first, so it keeps the
    // id created here.
    linked_.reset();
    auto written = write_file(consent_);
    save_failed_ = !written;
    return written;
}

void TelemetryClient::append_local_copy(const std::string& lines) {
    if (!config_.data_folder) return;
    const fs::path path = *config_.data_folder / kTelemetryLogName;
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    // The rename replaces an older copy, so at most two log files exist. If the size cannot be
    // read, as when there is no log yet, the step is skipped.
    if (!ec && size > kLocalCopyRotation) fs::rename(path, *config_.data_folder / kTelemetryLogOldName, ec);
    // Mode 0600 keeps a newly created log readable by its owner alone.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    [[maybe_unused]] const ssize_t n = ::write(fd, lines.data(), lines.size());
    ::close(fd);
}

// Sends at most one batch and returns true if it got as far as sending, so the caller can repeat
// it until the queue is empty. A batch is not put back: if the post fails, its events are not
// tried again.
bool TelemetryClient::flush_pass() {
    std::vector<QueuedEvent> batch;
    std::uint64_t generation = 0;
    std::string key;
    {
        const auto now = config_.monotonic();
        std::lock_guard lock(mutex_);
        // Events are appended in time order and evictions keep that order, so checking from the
        // front finds each one older than 900 seconds.
        while (!queue_.empty() && now - queue_.front().queued_at > kEventExpiry) {
            queued_bytes_ -= std::min(queued_bytes_, queue_.front().size);
            queue_.pop_front();
        }
        if (!sending_allowed()) {
            purge();
            return false;
        }
        while (!queue_.empty() && batch.size() < kBatchSize) {
            batch.push_back(std::move(queue_.front()));
            queue_.pop_front();
        }
        queued_bytes_ = 0;
        for (const auto& q : queue_) queued_bytes_ += q.size;
        generation = send_generation_;
        key = api_key_.value_or("");
    }
    if (batch.empty()) return false;
    {
        // A purge can run once the lock is released, after the batch has left the queue. Comparing
        // generations drops such a batch before its spans are exported.
        std::lock_guard lock(mutex_);
        if (send_generation_ != generation) return false;
    }
    std::vector<SpanRecord> spans;
    for (const auto& q : batch) {
        if (q.span) spans.push_back(*q.span);
    }
    const bool exported = !spans.empty() && config_.trace_transport &&
                          config_.trace_transport(key, encode_trace_request(spans));
    // Trace ids are added just when the export reported success, so that events do not point to
    // spans that were not accepted.
    if (exported) {
        for (auto& q : batch) {
            json::Value* props = q.span ? q.event.find("properties") : nullptr;
            if (!props || !props->is_object()) continue;
            // Keeps the properties as they were, so an event that the two ids push over the size
            // limit is sent without them.
            const json::Value saved = *props;
            props->set("$trace_id", text(platform::to_hex(q.span->trace_id)));
            props->set("$span_id", text(platform::to_hex(q.span->span_id)));
            if (json::to_compact(q.event).size() > kMaxEventBytes) *props = saved;
        }
    }
    json::Value body = json::Value::object();
    body.append("api_key", text(key));
    json::Value events = json::Value::array();
    std::string lines;
    for (auto& q : batch) {
        // The log line must be made before the event is moved into the request on the next lines.
        lines += json::to_compact(q.event);
        lines += '\n';
        events.push_back(std::move(q.event));
    }
    body.append("batch", std::move(events));
    const std::string text_body = json::to_compact(body);
    {
        // Checked once more because the trace export may take long enough for consent to be
        // withdrawn or the account to change.
        std::lock_guard lock(mutex_);
        if (send_generation_ != generation) return false;
    }
    // Written before the post, so the log shows what was about to be sent, even when there is no
    // HTTP client.
    append_local_copy(lines);
    if (config_.http) config_.http->post_json(config_.batch_url, text_body, {});
    return true;
}

void TelemetryClient::run_sender() {
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            const auto start = config_.monotonic();
            // Waits until enough events are queued or 60 seconds have passed. Each wake-up checks
            // both again and waits for the remaining time, so a spurious one does not send early.
            while (queue_.size() < kSenderWakeupEvents) {
                const auto elapsed = config_.monotonic() - start;
                if (elapsed >= kSenderWait) break;
                sender_wakeup_.wait_for(lock, kSenderWait - elapsed);
            }
        }
        while (flush_pass()) {
        }
    }
}

std::vector<QueuedEvent> TelemetryClient::queued() const {
    std::lock_guard lock(mutex_);
    return {queue_.begin(), queue_.end()};
}
std::uint64_t TelemetryClient::queued_bytes() const {
    std::lock_guard lock(mutex_);
    return queued_bytes_;
}
std::uint64_t TelemetryClient::capture_generation() const {
    std::lock_guard lock(mutex_);
    return capture_generation_;
}
std::optional<std::string> TelemetryClient::analytics_id() const {
    std::lock_guard lock(mutex_);
    return analytics_id_;
}
bool TelemetryClient::version_changed() const {
    std::lock_guard lock(mutex_);
    return version_changed_;
}
std::optional<std::string> TelemetryClient::previous_version() const {
    std::lock_guard lock(mutex_);
    return previous_version_;
}

namespace {
std::mutex g_slot_mutex;
std::shared_ptr<TelemetryClient> g_client;
}  // namespace

// Runs once per process; later calls, even with another version, have no effect. Until it
// finishes, telemetry_client returns null and captures are ignored.
void start_telemetry(std::string_view version) {
    static std::once_flag once;
    std::call_once(once, [&] {
        DeviceContext device = collect_device_context();
        set_context_app_version(device, version);
        std::optional<update::UpdateChannel> channel;
        if (update::build_update_feed()) channel = update::saved_update_channel();
        const std::string host(analytics_host());
        std::shared_ptr<net::HttpClient> http;
        if (!host.empty()) http = net::make_curl_client();
        std::function<bool(std::string_view, const std::string&)> traces;
        if (http) {
            // Captures the client and URL by value, since the function outlives this scope inside
            // the telemetry client.
            traces = [http, url = host + "/i/v1/traces"](std::string_view key, const std::string& request) {
                return export_traces(*http, url, key, request);
            };
        }
        auto client = std::make_shared<TelemetryClient>(TelemetryClientConfig{
            .data_folder = platform::data_folder(),
            .project_key = std::string(analytics_project_key()),
            .key_prefix = std::string(analytics_key_prefix()),
            .device = std::move(device),
            .update_channel = channel,
            .http = http,
            .batch_url = host + "/batch/",
            .trace_transport = traces,
        });
        if (client->api_key()) {
            try {
                // The thread holds its own shared_ptr and run_sender does not return, so the
                // client lives as long as the process. Without a key nothing can be queued, so no
                // thread is started.
                std::thread sender([client] {
                    pthread_setname_np(pthread_self(), "telemetry");
                    client->run_sender();
                });
                sender.detach();
            } catch (const std::system_error&) {
                // Events are then queued but never sent.
            }
        }
        std::lock_guard lock(g_slot_mutex);
        g_client = std::move(client);
    });
}

// Returns a copy of the pointer, so callers work on the client without holding g_slot_mutex.
std::shared_ptr<TelemetryClient> telemetry_client() {
    std::lock_guard lock(g_slot_mutex);
    return g_client;
}

void capture_event_if_enabled(const TelemetryEvent& event) {
    if (auto client = telemetry_client()) client->capture(event);
}

// Unlike the capture helpers, this reports a missing client as an error, because the caller must
// know that the choice was not stored.
std::expected<void, std::string> set_telemetry_consent(bool granted) {
    auto client = telemetry_client();
    if (!client) return std::unexpected(std::string("telemetry not started"));
    return client->set_consent(granted);
}

void set_linked_account(std::optional<std::string_view> account) {
    if (auto client = telemetry_client()) client->set_linked_account(account);
}

TelemetryStatus telemetry_status() {
    auto client = telemetry_client();
    return client ? client->status() : TelemetryStatus{};
}

std::expected<void, std::string> reset_analytics_id() {
    auto client = telemetry_client();
    if (!client) return std::unexpected(std::string("telemetry not started"));
    return client->reset_analytics_id();
}

void capture_sign_in_completed() { capture_event_if_enabled(events::SignInCompleted{}); }

}  // namespace zevadev::desktop_runtime::telemetry
