#pragma once

// The outside coding agents by kind, and the channel an attribution came through as gateway
// tool records name it.

#include <optional>
#include <string>
#include <string_view>

#include "zevadev/model/attribution.hpp"

namespace zevadev::contract {

// One enumeration for the whole program: the model's, with its text forms and parse.
using model::AgentProviderKind;
using model::agent_provider_kind_text;
using model::parse_agent_provider_kind;

// "ui", "agent", "api", "mcp", "auto_run", "sync" (a cloud worker) or "unknown" (local).
std::string_view attribution_channel_label(const model::AttributionSource& source) noexcept;
// The client or run within the channel: an agent's "provider:session" (an absent part empty,
// none when both are absent); the note of an API, MCP or auto-run source; none otherwise.
std::optional<std::string> attribution_channel_ref(const model::AttributionSource& source);

}  // namespace zevadev::contract
