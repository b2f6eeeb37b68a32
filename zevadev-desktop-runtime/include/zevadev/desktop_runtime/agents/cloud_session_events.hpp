#pragma once

// A chat linked to a cloud agent session has its local events copied there, so it can be read
// and continued on another device. These are the record sent for one stored event and the two
// process-wide tables the copying pass keeps: each thread's cursor and the threads whose pass
// is running.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "zevadev/platform/json.hpp"
#include "zevadev/storage/agents/agent_event.hpp"

namespace zevadev::desktop_runtime {

struct CloudSessionEvent {
    std::string kind;  // "text", "tool", "permission" or "error"
    std::optional<std::string> role;
    platform::json::Value content;  // {"omitted":"too_large"} above 65,536 bytes of text
    std::uint64_t seq = 0;
};

// The store numbers events from 0, so a negative one is a caller's fault.
struct NegativeEventSeq {
    std::int64_t seq = 0;
    friend bool operator==(const NegativeEventSeq&, const NegativeEventSeq&) = default;
};

// Nothing for status and diagnostic events, which stay local.
std::expected<std::optional<CloudSessionEvent>, NegativeEventSeq> to_cloud_session_event(
    storage::AgentEvent event);

// The thread's cursor: the newest sequence number copied.
std::optional<std::int64_t> cloud_event_cursor(std::string_view thread_id);
// Sets or, without a value, removes the thread's cursor.
void set_cloud_event_cursor(std::string_view thread_id, std::optional<std::int64_t> seq);

// At most one pass per thread: false when the thread's pass is already running.
bool begin_cloud_event_mirror(std::string_view thread_id);
void end_cloud_event_mirror(std::string_view thread_id);

}  // namespace zevadev::desktop_runtime
