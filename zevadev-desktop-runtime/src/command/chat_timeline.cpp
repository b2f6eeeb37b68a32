/*
 * Builds a timeline list from a window of sized events, led by a status notice when earlier events
 * were dropped.
 */
#include "zevadev/desktop_runtime/command/chat_timeline.hpp"

namespace zevadev::desktop_runtime {

TimelineList build_timeline_list(const ChatRef& chat, TimelineWindow window,
                                 std::uint64_t total_size, bool dropped,
                                 std::int64_t newest_dropped_seq) {
    TimelineList list;
    list.total_size = total_size;
    // Leaves room for the notice: 50 events with dropped set reserve 51.
    list.events.reserve(window.size() + (dropped ? 1 : 0));
    if (dropped) {
        AgentEvent notice;
        notice.id = chat.thread_id + "_earlier";
        notice.thread_id = chat.thread_id;
        // The notice takes the place of the newest dropped event in the sequence.
        notice.seq = newest_dropped_seq;
        notice.kind = AgentEventKind::status;
        notice.content.value =
            storage::agent_event_content::Status{"history_window", std::string(kEarlierMessagesNotice)};
        notice.created_at_utc_ms = chat.time_utc_ms;
        list.events.push_back(std::move(notice));
    }
    // The window was passed by value, so its events can be moved out.
    for (auto& [event, size] : window) list.events.push_back(std::move(event));
    return list;
}

}  // namespace zevadev::desktop_runtime
