/*
 * Checks how a window of chat events becomes the list shown to the user, with a made-up notice put
 * in front when older events were dropped. The tests build small windows by sequence number, pass
 * them to build_timeline_list and read back ids, total size and the notice's fields.
 */
#include "zevadev/desktop_runtime/command/chat_timeline.hpp"

#include <gtest/gtest.h>

namespace zevadev::desktop_runtime {
namespace {

AgentEvent event(std::int64_t seq) {
    AgentEvent e;
    e.id = "evt_" + std::to_string(seq);
    e.thread_id = "thread_1";
    e.seq = seq;
    e.content.value = storage::agent_event_content::Text{"user", "hi"};
    return e;
}

TEST(ChatTimeline, WindowWithAndWithoutTheEarlierNotice) {
    // The chat supplies the notice's thread, its id prefix and its time.
    const ChatRef chat{"thread_1", 1700};
    struct Case {
        const char* name;
        std::vector<std::int64_t> window;
        bool dropped;
        std::vector<std::string> ids;
    };
    // The flag alone decides on the notice: an empty window still gets one when events were
    // dropped.
    for (const auto& c : std::vector<Case>{
             {"nothing dropped", {5, 6}, false, {"evt_5", "evt_6"}},
             {"dropped, notice first", {5, 6}, true, {"thread_1_earlier", "evt_5", "evt_6"}},
             {"dropped, empty window", {}, true, {"thread_1_earlier"}},
             {"empty", {}, false, {}},
         }) {
        TimelineWindow window;
        for (auto seq : c.window) window.emplace_back(event(seq), 10);
        // The total of 20 is passed through unchanged; neither the window's length nor the added
        // notice alters it.
        auto list = build_timeline_list(chat, std::move(window), 20, c.dropped, 4);
        std::vector<std::string> ids;
        for (const auto& e : list.events) ids.push_back(e.id);
        EXPECT_EQ(ids, c.ids) << c.name;
        EXPECT_EQ(list.total_size, 20u) << c.name;
    }
}

TEST(ChatTimeline, NoticeCarriesTheNewestDroppedSeqAndTheChatTime) {
    TimelineWindow window;
    window.emplace_back(event(5), 3);
    // Event 4 is the newest dropped one and 5 the oldest kept, so a notice with seq 4 sorts
    // directly before the window.
    auto list = build_timeline_list({"thread_1", 1700}, std::move(window), 3, true, 4);
    ASSERT_EQ(list.events.size(), 2u);
    const AgentEvent& notice = list.events[0];
    EXPECT_EQ(notice.thread_id, "thread_1");
    EXPECT_EQ(notice.seq, 4);
    EXPECT_LT(notice.seq, list.events[1].seq);
    EXPECT_EQ(notice.kind, AgentEventKind::status);
    EXPECT_EQ(notice.created_at_utc_ms, 1700);
    // The notice belongs to no speaker and no provider event, so both fields stay empty.
    EXPECT_FALSE(notice.role);
    EXPECT_FALSE(notice.provider_event_id);
    EXPECT_EQ(notice.content.value,
              storage::AgentEventContent::Variant(storage::agent_event_content::Status{
                  "history_window", std::string(kEarlierMessagesNotice)}));
}

}  // namespace
}  // namespace zevadev::desktop_runtime
