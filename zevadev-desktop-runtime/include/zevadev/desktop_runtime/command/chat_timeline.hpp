#pragma once

// The list the chat panel shows for its kept window of a chat's events: the window oldest first,
// after one notice when older events were dropped from its front.

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zevadev/storage/agents/agent_event.hpp"

namespace zevadev::desktop_runtime {

using storage::AgentEvent;
using storage::AgentEventKind;

inline constexpr std::string_view kEarlierMessagesNotice =
    "Earlier messages in this chat are kept in Zevadev Cloud and aren't shown here.";

struct ChatRef {
    std::string thread_id;
    std::int64_t time_utc_ms = 0;  // the notice's creation time
};

// An event with its measured size, oldest first.
using TimelineWindow = std::deque<std::pair<AgentEvent, std::uint64_t>>;

struct TimelineList {
    std::vector<AgentEvent> events;
    std::uint64_t total_size = 0;  // as passed in
};

// With `dropped` set the list begins with a status notice ("history_window") whose seq is the
// newest dropped event's. Never fails; writes nothing.
TimelineList build_timeline_list(const ChatRef& chat, TimelineWindow window,
                                 std::uint64_t total_size, bool dropped,
                                 std::int64_t newest_dropped_seq);

}  // namespace zevadev::desktop_runtime
