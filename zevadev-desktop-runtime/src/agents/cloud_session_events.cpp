/*
 * Converts stored agent events into cloud session events and keeps two process-wide tables keyed
 * by thread id: a sequence number per thread, and the set of threads with a mirror under way. Each
 * table has its own mutex, and no function here takes both. The tables live in memory, so a new
 * process starts with no cursors.
 */
#include "zevadev/desktop_runtime/agents/cloud_session_events.hpp"

#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace zevadev::desktop_runtime {

namespace json = platform::json;

namespace {

// With std::equal_to<>, this lets find take a string_view without building a std::string.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
        return std::hash<std::string_view>{}(s);
    }
};

struct Cursors {
    std::mutex lock;
    std::unordered_map<std::string, std::int64_t, TextHash, std::equal_to<>> seq_of_thread;
};
struct MirrorsInFlight {
    std::mutex lock;
    std::unordered_set<std::string, TextHash, std::equal_to<>> threads;
};

Cursors& cloud_event_cursors() {
    static Cursors cursors;
    return cursors;
}
MirrorsInFlight& cloud_event_mirrors_in_flight() {
    static MirrorsInFlight mirrors;
    return mirrors;
}

}  // namespace

// An empty optional means the event is left out; the error is for a negative seq alone. The kind
// is tested first, so a status event with seq -1 is left out rather than reported.
std::expected<std::optional<CloudSessionEvent>, NegativeEventSeq> to_cloud_session_event(
    storage::AgentEvent event) {
    using storage::AgentEventKind;
    if (event.kind == AgentEventKind::status || event.kind == AgentEventKind::diagnostic)
        return std::nullopt;
    json::Value content = event.content.to_json();
    // Measured on the compact JSON text. Content exactly at the limit passes; anything larger
    // becomes {"omitted":"too_large"}, so the event still goes out with its kind, role and seq.
    if (json::to_compact(content).size() > storage::kMaxAgentEventContentBytes) {
        content = json::Value::object();
        content.append("omitted", json::Value::string("too_large"));
    }
    // Must come before the cast below, which would turn -1 into 18446744073709551615.
    if (event.seq < 0) return std::unexpected(NegativeEventSeq{event.seq});
    CloudSessionEvent out;
    out.kind = std::string(storage::agent_event_kind_text(event.kind));
    out.role = std::move(event.role);
    out.content = std::move(content);
    out.seq = static_cast<std::uint64_t>(event.seq);
    return out;
}

std::optional<std::int64_t> cloud_event_cursor(std::string_view thread_id) {
    auto& cursors = cloud_event_cursors();
    std::lock_guard guard(cursors.lock);
    auto it = cursors.seq_of_thread.find(thread_id);
    if (it == cursors.seq_of_thread.end()) return std::nullopt;
    return it->second;
}

void set_cloud_event_cursor(std::string_view thread_id, std::optional<std::int64_t> seq) {
    auto& cursors = cloud_event_cursors();
    std::lock_guard guard(cursors.lock);
    if (!seq) {
        if (auto it = cursors.seq_of_thread.find(thread_id); it != cursors.seq_of_thread.end())
            cursors.seq_of_thread.erase(it);
        return;
    }
    cursors.seq_of_thread.insert_or_assign(std::string(thread_id), *seq);
}

bool begin_cloud_event_mirror(std::string_view thread_id) {
    auto& mirrors = cloud_event_mirrors_in_flight();
    std::lock_guard guard(mirrors.lock);
    // False when the thread is already in the set. No count is kept, so a single
    // end_cloud_event_mirror frees the thread; a caller that got false must not call it.
    return mirrors.threads.emplace(thread_id).second;
}

void end_cloud_event_mirror(std::string_view thread_id) {
    auto& mirrors = cloud_event_mirrors_in_flight();
    std::lock_guard guard(mirrors.lock);
    if (auto it = mirrors.threads.find(thread_id); it != mirrors.threads.end())
        mirrors.threads.erase(it);
}

}  // namespace zevadev::desktop_runtime
