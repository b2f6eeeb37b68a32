/*
 * Records who made a change and through which channel, and turns that into the commit source that
 * is stored as JSON. An AttributionScope sets the attribution of its thread, current_attribution
 * reads it, and without a scope a local one is built on the spot. commit_source_of reduces an
 * attribution source to the smaller set of commit sources, which the JSON writer and reader below
 * carry in matching forms. Provider and role names are looked up in tables indexed by enum value.
 * Checks for user ids and device keys complete the set.
 */
#include "zevadev/model/attribution.hpp"

#include <array>
#include <set>

#include "zevadev/model/ids.hpp"
#include "zevadev/model/text.hpp"

namespace zevadev::model {
namespace {

// Separate for each thread, so a scope opened on one thread has no effect on work handed to
// another.
thread_local std::optional<Attribution> t_current;

// The position is the enum value in both directions, through casts in agent_provider_kind_text and
// parse_agent_provider_kind. A new provider needs its text at the matching index.
constexpr std::array<std::string_view, 7> kProviderTexts{
    "claude_code", "codex", "cursor", "gemini", "github_copilot", "grok", "antigravity"};

// Indexed by WorkspaceRole in the same way, so the order has to follow the enum.
constexpr std::array<std::string_view, 7> kRoleTexts{"owner",   "admin", "editor", "viewer",
                                                     "analyst", "agent", "client"};

// A failed clock reading gives time 0 instead of an error, so building an attribution does not
// fail for want of a clock.
std::int64_t clock_or_zero() {
    auto now = now_utc_ms();
    return now ? *now : 0;
}

}  // namespace

// No actor id means the local actor, while an id that breaks the identifier rule becomes the
// unknown actor. A malformed id is thus not credited to the local user.
Attribution Attribution::make(std::optional<std::string_view> actor_id, AttributionSource source) {
    std::string actor(kLocalActorId);
    if (actor_id)
        actor =
            is_valid_identifier(*actor_id) ? std::string(*actor_id) : std::string(kUnknownActorId);
    return {std::move(actor), std::move(source), clock_or_zero()};
}

// Inside a scope each call returns the scope's attribution with the time it was made. Outside one,
// the time is read anew on each call.
Attribution current_attribution() {
    if (t_current) return *t_current;
    return {std::string(kLocalActorId), AttributionSource::local(), clock_or_zero()};
}

// Scopes nest: each keeps the attribution it replaces and the destructor puts it back. They must
// end in reverse order, on the thread that opened them, or a stale attribution is restored.
AttributionScope::AttributionScope(Attribution attribution) : previous_(std::move(t_current)) {
    t_current = std::move(attribution);
}

AttributionScope::~AttributionScope() {
    t_current = std::move(previous_);
}

std::string_view agent_provider_kind_text(AgentProviderKind kind) noexcept {
    return kProviderTexts[static_cast<std::size_t>(kind)];
}

std::optional<AgentProviderKind> parse_agent_provider_kind(std::string_view text) noexcept {
    for (std::size_t i = 0; i < kProviderTexts.size(); ++i) {
        if (kProviderTexts[i] == text) return static_cast<AgentProviderKind>(i);
    }
    return std::nullopt;
}

// Desktop, auto-run and local sources all become Desktop, so that difference is lost in the commit
// source.
CommitSource commit_source_of(const AttributionSource& source) {
    using K = AttributionSource::Kind;
    switch (source.kind) {
        case K::Desktop:
        case K::AutoRun:
        case K::Local: return {CommitSource::Kind::Desktop, {}, {}};
        case K::Api: return {CommitSource::Kind::Api, {}, {}};
        case K::Mcp: return {CommitSource::Kind::Mcp, {}, {}};
        case K::CloudWorker: return {CommitSource::Kind::CloudWorker, {}, {}};
        case K::Agent: {
            CommitSource out{CommitSource::Kind::Agent, {}, {}};
            // An unknown provider name or a malformed session id is left out, and the source still
            // counts as an agent.
            if (source.provider) out.provider = parse_agent_provider_kind(*source.provider);
            if (source.session && is_valid_identifier(*source.session))
                out.session_id = *source.session;
            return out;
        }
    }
    return {};
}

// Four kinds are written as a bare string and an agent as an object with one key, for example
// {"agent":{"provider":"codex"}}. An agent with neither detail gives {"agent":{}}.
platform::json::Value commit_source_to_json(const CommitSource& source) {
    namespace json = platform::json;
    switch (source.kind) {
        case CommitSource::Kind::Desktop: return json::Value::string("desktop");
        case CommitSource::Kind::CloudWorker: return json::Value::string("cloud_worker");
        case CommitSource::Kind::Api: return json::Value::string("api");
        case CommitSource::Kind::Mcp: return json::Value::string("mcp");
        case CommitSource::Kind::Agent: break;
    }
    json::Value agent = json::Value::object();
    if (source.provider) {
        agent.append("provider",
                     json::Value::string(std::string(agent_provider_kind_text(*source.provider))));
    }
    if (source.session_id) agent.append("session_id", json::Value::string(*source.session_id));
    json::Value out = json::Value::object();
    out.append("agent", std::move(agent));
    return out;
}

std::string commit_source_json_text(const CommitSource& source) {
    return platform::json::to_compact(commit_source_to_json(source));
}

// Accepts the two shapes commit_source_to_json writes. Unlike commit_source_of, it reports an
// unknown provider as an error instead of dropping it.
std::expected<CommitSource, platform::json::Error> commit_source_from_json(
    const platform::json::Reader& reader) {
    namespace json = platform::json;
    // The variant index is cast straight to CommitSource::Kind, so these names must stay in the
    // enum's order.
    static constexpr std::string_view kKinds[] = {"desktop", "cloud_worker", "api", "mcp", "agent"};
    CommitSource out;
    const json::VariantForm form{kKinds, "enum CommitSource", json::VariantForm::Shape::SingleKey};
    auto index = reader.read_variant(
        form, [&](std::size_t kind, const json::Reader* payload) -> json::ReadResult {
            out.kind = static_cast<CommitSource::Kind>(kind);
            const bool is_agent = out.kind == CommitSource::Kind::Agent;
            if (is_agent != (payload != nullptr)) {
                // A bare "agent", or one of the four names carrying a payload.
                return std::unexpected(reader.invalid_type("enum CommitSource"));
            }
            if (!is_agent) return {};
            static constexpr std::string_view kAgentFields[] = {"provider", "session_id"};
            const json::RecordForm record{"struct AgentSource", kAgentFields,
                                          json::UnknownFields::Skip, false};
            auto read = payload->read_record(
                record, [&](std::size_t field, const json::Reader& value) -> json::ReadResult {
                    // A null provider or session id counts as absent.
                    if (value.value().is_null()) return {};
                    auto text = value.read_string();
                    if (!text) return std::unexpected(std::move(text.error()));
                    if (field == 0) {
                        out.provider = parse_agent_provider_kind(*text);
                        if (!out.provider) {
                            return std::unexpected(
                                value.locate(json::unknown_variant(*text, kProviderTexts)));
                        }
                    } else {
                        out.session_id = std::string(*text);
                    }
                    return {};
                });
            if (!read) return std::unexpected(std::move(read.error()));
            return {};
        });
    if (!index) return std::unexpected(std::move(index.error()));
    return out;
}

std::string_view workspace_role_text(WorkspaceRole role) noexcept {
    return kRoleTexts[static_cast<std::size_t>(role)];
}

// The match is exact, so "Owner" is refused while "owner" is accepted.
std::expected<WorkspaceRole, StorageError> parse_workspace_role(std::string_view text) {
    for (std::size_t i = 0; i < kRoleTexts.size(); ++i) {
        if (kRoleTexts[i] == text) return static_cast<WorkspaceRole>(i);
    }
    return std::unexpected(StorageError::invalid_value("workspace role"));
}

// Surrounding white space is tolerated, and the trimmed id is what the caller gets back and should
// store.
std::expected<std::string, StorageError> validate_user_id(std::string_view text) {
    const std::string_view id = trim_white_space(text);
    if (id.size() < 5 || !id.starts_with("user_") || !is_valid_identifier(id)) {
        return std::unexpected(StorageError::invalid_value("user id"));
    }
    return std::string(id);
}

// Needs the prefix, then exactly 48 lower-case hexadecimal digits with at least 8 different ones.
// "01" repeated 24 times has 2 and fails; "01234567" repeated six times has 8 and passes.
bool is_device_api_key(std::string_view text) noexcept {
    if (text.size() != kDeviceApiKeyPrefix.size() + 48 || !text.starts_with(kDeviceApiKeyPrefix)) {
        return false;
    }
    bool seen[16] = {};
    int distinct = 0;
    for (const char c : text.substr(kDeviceApiKeyPrefix.size())) {
        int v = -1;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        if (v < 0) return false;
        if (!seen[v]) {
            seen[v] = true;
            ++distinct;
        }
    }
    return distinct >= 8;
}

}  // namespace zevadev::model
