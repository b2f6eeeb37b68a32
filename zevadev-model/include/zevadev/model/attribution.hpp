#pragma once

// Who and when of a write: the Attribution of a change, the one current attribution of each
// thread, the stored CommitSource of a commit, workspace roles and two cloud id checks.
//
// The per-thread slot starts empty and holds at most one Attribution. AttributionScope swaps a
// value in and puts the previous content back when it ends, so scopes nest; work handed to
// another thread carries a copy taken with current_attribution() and installs it there.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::model {

// The actor of every thread on which no attribution is installed.
inline constexpr std::string_view kLocalActorId = "local";
// The actor recorded when a caller hands in an actor id that breaks the id rule, so that such a
// write is never audited as the local user.
inline constexpr std::string_view kUnknownActorId = "unknown_actor";

struct AttributionSource {
    enum class Kind : std::uint8_t { Desktop, Agent, Api, Mcp, AutoRun, CloudWorker, Local };
    Kind kind = Kind::Local;
    std::optional<std::string> provider;  // Agent only
    std::optional<std::string> session;   // Agent only
    std::optional<std::string> text;      // Api, Mcp, AutoRun, CloudWorker: the caller's note

    static AttributionSource desktop() { return {Kind::Desktop, {}, {}, {}}; }
    static AttributionSource local() { return {Kind::Local, {}, {}, {}}; }
    static AttributionSource agent(std::optional<std::string> provider,
                                   std::optional<std::string> session) {
        return {Kind::Agent, std::move(provider), std::move(session), {}};
    }
    static AttributionSource api(std::optional<std::string> text = {}) {
        return {Kind::Api, {}, {}, std::move(text)};
    }
    static AttributionSource mcp(std::optional<std::string> text = {}) {
        return {Kind::Mcp, {}, {}, std::move(text)};
    }
    static AttributionSource auto_run(std::optional<std::string> text = {}) {
        return {Kind::AutoRun, {}, {}, std::move(text)};
    }
    static AttributionSource cloud_worker(std::optional<std::string> text = {}) {
        return {Kind::CloudWorker, {}, {}, std::move(text)};
    }
    friend bool operator==(const AttributionSource&, const AttributionSource&) = default;
};

struct Attribution {
    std::string actor_id;
    AttributionSource source;
    std::int64_t at_utc_ms = 0;  // 0 when the clock failed

    // Never fails: no actor gives "local"; an actor that is not 1 to 128 ASCII letters, digits
    // or "_" gives kUnknownActorId. The time is now, or 0 when the clock fails.
    static Attribution make(std::optional<std::string_view> actor_id, AttributionSource source);
    friend bool operator==(const Attribution&, const Attribution&) = default;
};

// A copy of the calling thread's attribution, or a fresh "local" one.
Attribution current_attribution();

// Installs an attribution on this thread for its lifetime and restores what was there before.
class AttributionScope {
public:
    explicit AttributionScope(Attribution attribution);
    ~AttributionScope();
    AttributionScope(const AttributionScope&) = delete;
    AttributionScope& operator=(const AttributionScope&) = delete;

private:
    std::optional<Attribution> previous_;
};

enum class AgentProviderKind : std::uint8_t {
    ClaudeCode,
    Codex,
    Cursor,
    Gemini,
    GithubCopilot,
    Grok,
    Antigravity,
};
std::string_view agent_provider_kind_text(AgentProviderKind kind) noexcept;
std::optional<AgentProviderKind> parse_agent_provider_kind(std::string_view text) noexcept;

// The stored source of a commit (the source_json column of commits).
struct CommitSource {
    enum class Kind : std::uint8_t { Desktop, CloudWorker, Api, Mcp, Agent };
    Kind kind = Kind::Desktop;
    std::optional<AgentProviderKind> provider;  // Agent only
    std::optional<std::string> session_id;      // Agent only
    friend bool operator==(const CommitSource&, const CommitSource&) = default;
};

// The commit source recorded for an attribution source. An agent's provider text that is no
// known provider, and a session that breaks the id rule, are left out.
CommitSource commit_source_of(const AttributionSource& source);

// The JSON text of the source_json column: "desktop", "cloud_worker", "api", "mcp" or
// {"agent":{"provider":…,"session_id":…}} with absent members left out.
std::string commit_source_json_text(const CommitSource& source);
platform::json::Value commit_source_to_json(const CommitSource& source);
// Reads the JSON form back; errors name the five kinds as the expected ones.
std::expected<CommitSource, platform::json::Error> commit_source_from_json(
    const platform::json::Reader& reader);

enum class WorkspaceRole : std::uint8_t { Owner, Admin, Editor, Viewer, Analyst, Agent, Client };
std::string_view workspace_role_text(WorkspaceRole role) noexcept;
// Exact, case-sensitive names; InvalidValue "workspace role" otherwise.
std::expected<WorkspaceRole, StorageError> parse_workspace_role(std::string_view text);

// The trimmed id when it is "user_" followed by ASCII letters, digits or "_" (5 to 128 bytes);
// InvalidValue "user id" otherwise.
std::expected<std::string, StorageError> validate_user_id(std::string_view text);

// The nine-character prefix of device credential keys; shared with the code that makes them.
inline constexpr std::string_view kDeviceApiKeyPrefix = "zvdevkey_";
// True for the prefix followed by 48 lower-case hex digits using at least 8 distinct digits.
bool is_device_api_key(std::string_view text) noexcept;

}  // namespace zevadev::model
