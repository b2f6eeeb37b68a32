#pragma once

// One event of an agent thread as the store keeps it: the content record and its JSON form
// (stored as compact text in the event's row, sent as a value to the cloud copy of a chat), and
// the stored event around it.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zevadev/platform/json.hpp"

namespace zevadev::storage {

// The six kinds of stored event rows, in the order of the content's variants.
enum class AgentEventKind : std::uint8_t { text, tool, permission, error, status, diagnostic };

// The preview of a formula that a permission request would apply.
struct FormulaPreviewCardRow {
    std::string label;
    std::string output;
    bool error = false;  // the output is an error text
    friend bool operator==(const FormulaPreviewCardRow&, const FormulaPreviewCardRow&) = default;
};
struct FormulaPreviewCard {
    std::string expression;
    std::vector<FormulaPreviewCardRow> rows;
    friend bool operator==(const FormulaPreviewCard&, const FormulaPreviewCard&) = default;
};

// A credential a paid run may use, offered on the permission card.
struct CredentialOptionCard {
    std::string option_id;
    std::string source;
    std::string name;
    std::optional<std::uint32_t> max_credits;
    bool selected = false;
    friend bool operator==(const CredentialOptionCard&, const CredentialOptionCard&) = default;
};

namespace agent_event_content {
struct Text {
    std::string role;
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
};
struct Tool {
    std::string name;
    std::string status;
    std::string summary;
    std::optional<std::string> input;
    std::optional<std::string> output;
    std::optional<std::string> parent;  // the call this one belongs to
    friend bool operator==(const Tool&, const Tool&) = default;
};
struct Permission {
    std::string event_id;
    std::string capability;
    std::string summary;
    std::optional<std::string> decision;
    bool allow_session = false;
    bool allow_always = false;
    bool can_request_approval = false;
    std::optional<std::uint32_t> affected_count;
    std::optional<std::string> target_summary;
    std::optional<std::string> field_summary;
    std::optional<FormulaPreviewCard> formula_preview;
    std::vector<CredentialOptionCard> credential_options;
    friend bool operator==(const Permission&, const Permission&) = default;
};
struct Error {
    std::string code;
    std::string message;
    friend bool operator==(const Error&, const Error&) = default;
};
struct Status {
    std::string state;
    std::string message;
    friend bool operator==(const Status&, const Status&) = default;
};
struct Diagnostic {
    std::string source;
    std::string message;
    friend bool operator==(const Diagnostic&, const Diagnostic&) = default;
};
}  // namespace agent_event_content

// The content of one event: a JSON object whose "kind" names the variant.
struct AgentEventContent {
    using Variant =
        std::variant<agent_event_content::Text, agent_event_content::Tool,
                     agent_event_content::Permission, agent_event_content::Error,
                     agent_event_content::Status, agent_event_content::Diagnostic>;
    Variant value;

    AgentEventKind kind() const noexcept { return static_cast<AgentEventKind>(value.index()); }

    // Members in any order, unknown ones skipped; also the array form (the tag word, then the
    // variant's fields in order). Stops at the first error.
    static std::expected<AgentEventContent, platform::json::Error> from_json(
        const platform::json::Value& value);
    // The stored text, read by the same rules; errors carry positions.
    static std::expected<AgentEventContent, platform::json::Error> from_json_text(
        std::string_view text);
    // "kind" first, then the variant's fields in their order.
    platform::json::Value to_json() const;
    // The compact text of to_json: what an event's row keeps and callers measure.
    std::string to_json_text() const;

    friend bool operator==(const AgentEventContent&, const AgentEventContent&) = default;
};

// The tag words, in variant order: "text", "tool", "permission", "error", "status",
// "diagnostic".
std::string_view agent_event_kind_text(AgentEventKind kind) noexcept;
std::optional<AgentEventKind> parse_agent_event_kind(std::string_view text) noexcept;

// One stored event of a thread.
struct AgentEvent {
    std::string id;
    std::string thread_id;
    std::int64_t seq = 0;  // per thread from 0
    AgentEventKind kind = AgentEventKind::text;
    std::optional<std::string> role;  // "user", "assistant" or "system"
    AgentEventContent content;
    std::optional<std::string> provider_event_id;
    std::int64_t created_at_utc_ms = 0;
    friend bool operator==(const AgentEvent&, const AgentEvent&) = default;
};

// The largest content text an event's row keeps.
inline constexpr std::size_t kMaxAgentEventContentBytes = 65'536;

}  // namespace zevadev::storage
