#pragma once

// The agent session of a chat: in which state it is (the composer's placeholder and the
// panel's notices follow it) and the start of the selected chat's session.
//
// Design notes
// - States of a chat: not started (absent from `started_chats`) -> connecting (in
//   `started_chats`, not in `ready_chats`) -> ready (in both). Once the host keeps a session
//   record for the chat, that record's status byte is the state. A restart removes the chat from
//   `started_chats` first, so only a restart starts a second session.
// - The start runs in a background task holding the host's shared handle and the panel's weak
//   handle; a panel released meanwhile drops the outcome.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/ui/entity.hpp"

namespace zevadev::ui {
class Executors;
}

namespace zevadev::app {

inline constexpr std::uint8_t kChatReady = 0;
inline constexpr std::uint8_t kChatConnecting = 1;
inline constexpr std::uint8_t kChatNeedsSignIn = 2;

enum class AgentProvider : std::uint8_t {
    ClaudeAgent,
    Codex,
    Cursor,
    GeminiCli,
    GitHubCopilot,
    GrokBuild,
    Antigravity,
};

// An agent of a chat: a built-in provider or a custom agent's id.
struct ChatAgent {
    AgentProvider provider = AgentProvider::ClaudeAgent;
    std::optional<std::string> custom_agent_id;
};

struct ChatEntry {
    std::string chat_id;
    bool read_only = false;  // lives on another device: read here, never run
    ChatAgent agent;
    std::vector<std::string> session_details;
};

struct CustomAgent {
    std::string id;
    std::string name;
};

// What the sessions host is asked to start.
struct ChatSessionStart {
    std::string chat_id;
    ChatAgent agent;
    std::string agent_name;
    std::vector<std::string> session_details;
    std::uint8_t setting = 0;
    std::optional<std::string> value;  // the chat's entry of the panel's value map
};

// The sessions host as the chat panel reaches it.
class ChatSessionHost {
public:
    virtual ~ChatSessionHost() = default;
    // Blocking; runs on a background task. An error is the user's sentence.
    virtual std::expected<void, std::string> start_session(const ChatSessionStart& start) = 0;
};

struct ChatSessionMark {
    std::uint8_t status = 0;
    std::optional<std::uint8_t> setting;
};

// The panel's view of an attached sessions host.
struct ChatHostView {
    std::map<std::string, ChatSessionMark> chat_session_marks;
    std::set<std::string> started_chats;
    std::set<std::string> ready_chats;
    std::map<std::string, std::uint8_t> setting_overrides;
    std::uint8_t default_setting = 0;
    std::shared_ptr<ChatSessionHost> host;
    // The start each chat is waiting for; an outcome of an older start is dropped.
    std::map<std::string, std::uint64_t> pending_start;
    std::uint64_t next_start = 1;
};

struct ChatPanelState {
    std::vector<ChatEntry> chats;
    std::optional<std::string> selected_chat;
    std::vector<CustomAgent> custom_agents;
    std::map<std::string, std::string> chat_values;
    std::optional<ChatHostView> host_view;
    std::map<std::string, std::string> chat_errors;  // the last failed start of each chat
};

// 0 ready (or nothing started), 1 connecting, else the session record's status byte.
std::uint8_t chat_session_state(const ChatHostView& view, const std::string& chat_id);

std::string_view provider_display_name(AgentProvider provider);

// The display name of a chat's agent: the custom agent's name, else the provider's name.
std::string chat_agent_name(const ChatPanelState& panel, const ChatAgent& agent);

// "Connecting to {}", "Sign in to message {}" or "Message {}".
std::string composer_placeholder(std::uint8_t state, std::string_view agent_name);

// Reaches the panel state again when a start ends (through the owning view's weak handle; a
// released view never calls back).
using ChatPanelReach = std::function<void(std::function<void(ChatPanelState&)>)>;

// Starts the selected chat's session unless it is started already, read-only or unknown.
void start_selected_chat_session(ChatPanelState& panel, ui::Executors& executors,
                                 ChatPanelReach reach);

// A restart: forget the started session and its error, then start again.
void restart_chat_session(ChatPanelState& panel, ui::Executors& executors, ChatPanelReach reach);

}  // namespace zevadev::app
