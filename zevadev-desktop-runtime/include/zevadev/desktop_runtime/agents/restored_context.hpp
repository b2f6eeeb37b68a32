#pragma once

// When a chat with earlier turns gets a new agent session, the new session knows nothing of
// them: the next prompt is preceded by a bounded retelling of the recent conversation.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/storage/agents/agent_event.hpp"

namespace zevadev::desktop_runtime {

// One line per message of the user or the assistant and per tool call, in event order.
std::vector<std::string> restored_context_lines(std::span<const storage::AgentEvent> events);

// The newest lines within 8,192 bytes between the opening and closing notes; nothing when no
// event gives a line or the newest line alone is over the budget.
std::optional<std::string> build_restored_context(std::span<const storage::AgentEvent> events);

// Keeps the thread's text for its next prompt, replacing an earlier one; keeps nothing when
// there is no text.
void stash_restored_context(std::string_view thread_id,
                            std::span<const storage::AgentEvent> events);
// Takes the thread's kept text out, if any.
std::optional<std::string> take_restored_context(std::string_view thread_id);

}  // namespace zevadev::desktop_runtime
