#pragma once

// The agent store's event of a chat thread, as far as the command layer handles it. The agent
// store owns the type; this is the least of it the timeline list needs.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace zevadev::desktop_runtime {

enum class AgentEventKind : std::uint8_t { text, tool, permission, error, status, diagnostic };

struct AgentStatusContent {
    std::string state;
    std::string message;
    friend bool operator==(const AgentStatusContent&, const AgentStatusContent&) = default;
};
// Every other content is kept as the store's JSON text.
struct AgentOtherContent {
    std::string json;
    friend bool operator==(const AgentOtherContent&, const AgentOtherContent&) = default;
};
using AgentEventContent = std::variant<AgentStatusContent, AgentOtherContent>;

struct AgentEvent {
    std::string id;
    std::string thread_id;
    std::int64_t seq = 0;  // per thread from 0
    AgentEventKind kind = AgentEventKind::text;
    std::optional<std::string> role;
    AgentEventContent content;
    std::optional<std::string> provider_event_id;
    std::int64_t created_at_utc_ms = 0;
    friend bool operator==(const AgentEvent&, const AgentEvent&) = default;
};

}  // namespace zevadev::desktop_runtime
