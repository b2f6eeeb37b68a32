/*
 * Works out the state and names a chat's composer shows, and starts the selected chat's session on
 * a background task. A start enters the chat in `started_chats` and stores a token in
 * `pending_start`; its completion returns through `reach` and counts only while that token is
 * still the pending one. A restart clears both entries first, which lets the same path run again
 * and makes the earlier outcome stale.
 */
#include "shell/agents/chat_session.hpp"

#include <algorithm>

#include "zevadev/ui/executor.hpp"

namespace zevadev::app {
std::string_view provider_display_name(AgentProvider provider) {
    switch (provider) {
        case AgentProvider::ClaudeAgent:
            return "Claude Agent";
        case AgentProvider::Codex:
            return "Codex";
        case AgentProvider::Cursor:
            return "Cursor";
        case AgentProvider::GeminiCli:
            return "Gemini CLI";
        case AgentProvider::GitHubCopilot:
            return "GitHub Copilot";
        case AgentProvider::GrokBuild:
            return "Grok Build";
        case AgentProvider::Antigravity:
            return "Antigravity";
    }
    // Reached only by a value outside the enum. The switch has no default label, so compilers that
    // check enum switches can report a provider without a name.
    return "Agent";
}

std::uint8_t chat_session_state(const ChatHostView& view, const std::string& chat_id) {
    // The host's record wins over the two local sets, even for a chat that is listed as ready.
    if (auto it = view.chat_session_marks.find(chat_id); it != view.chat_session_marks.end())
        return it->second.status;
    if (view.started_chats.contains(chat_id))
        return view.ready_chats.contains(chat_id) ? kChatReady : kChatConnecting;
    return kChatReady;
}

std::string chat_agent_name(const ChatPanelState& panel, const ChatAgent& agent) {
    if (agent.custom_agent_id) {
        for (const auto& c : panel.custom_agents)
            if (c.id == *agent.custom_agent_id) return c.name;
        // The chat's custom agent is no longer in the list; `provider` is not used as a
        // substitute.
        return "Custom agent";
    }
    return std::string(provider_display_name(agent.provider));
}

std::string composer_placeholder(std::uint8_t state, std::string_view agent_name) {
    const std::string name(agent_name);
    if (state == kChatConnecting) return "Connecting to " + name;
    if (state == kChatNeedsSignIn) return "Sign in to message " + name;
    return "Message " + name;
}

void start_selected_chat_session(ChatPanelState& panel, ui::Executors& executors,
                                 ChatPanelReach reach) {
    if (!panel.host_view || !panel.selected_chat) return;
    auto& view = *panel.host_view;
    const auto it = std::find_if(panel.chats.begin(), panel.chats.end(), [&](const ChatEntry& c) {
        return c.chat_id == *panel.selected_chat;
    });
    // Tested before the chat enters `started_chats`: an entry without a start behind it would read
    // as connecting and block later attempts.
    if (it == panel.chats.end() || it->read_only || !view.host) return;
    // A start under way or done is not repeated.
    if (!view.started_chats.insert(it->chat_id).second) return;
    ChatSessionStart start;
    start.chat_id = it->chat_id;
    start.agent = it->agent;
    start.agent_name = chat_agent_name(panel, it->agent);
    start.session_details = it->session_details;
    // The chat's override comes first, then the setting in the host's record, then the default.
    // With an override of 3 and a recorded 2 the session gets 3; a record without a setting falls
    // through to the default.
    if (auto o = view.setting_overrides.find(it->chat_id); o != view.setting_overrides.end()) {
        start.setting = o->second;
    } else if (auto m = view.chat_session_marks.find(it->chat_id);
               m != view.chat_session_marks.end() && m->second.setting) {
        start.setting = *m->second.setting;
    } else {
        start.setting = view.default_setting;
    }
    // A restart leaves the old ready mark in place, and the chat would read as ready while it is
    // connecting.
    view.ready_chats.erase(it->chat_id);
    if (auto v = panel.chat_values.find(it->chat_id); v != panel.chat_values.end())
        start.value = v->second;
    // If the first start takes token 1 and a restart takes 2, the outcome of 1 finds 2 pending and
    // is dropped.
    const std::uint64_t token = view.next_start++;
    view.pending_start[it->chat_id] = token;
    // `start` is copied, not moved, because the second lambda reads its `chat_id` and the order in
    // which arguments are evaluated is unspecified.
    executors
        .spawn([host = view.host, start] { return host->start_session(start); },
               [reach = std::move(reach), chat_id = start.chat_id,
                token](std::expected<void, std::string> result) {
                   reach([&](ChatPanelState& p) {
                       // A restart meanwhile started another session: this outcome is stale.
                       if (!p.host_view) return;
                       auto& pending = p.host_view->pending_start;
                       if (auto w = pending.find(chat_id); w == pending.end() || w->second != token)
                           return;
                       pending.erase(chat_id);
                       if (result) {
                           p.host_view->ready_chats.insert(chat_id);
                           p.chat_errors.erase(chat_id);
                       } else {
                           // Not started, so a retry can start it again.
                           p.host_view->started_chats.erase(chat_id);
                           p.chat_errors[chat_id] = result.error();
                       }
                   });
               })
        .detach();
}

void restart_chat_session(ChatPanelState& panel, ui::Executors& executors, ChatPanelReach reach) {
    if (panel.selected_chat) {
        // Erasing the pending token makes a running start's outcome stale even if the new start
        // returns early.
        if (panel.host_view) {
            panel.host_view->started_chats.erase(*panel.selected_chat);
            panel.host_view->pending_start.erase(*panel.selected_chat);
        }
        panel.chat_errors.erase(*panel.selected_chat);
    }
    start_selected_chat_session(panel, executors, std::move(reach));
}

}  // namespace zevadev::app
