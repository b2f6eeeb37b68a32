/*
 * Maps the kind of an attribution source to a channel label and, for some kinds, to a finer
 * reference within that channel; the two functions switch on the same kind and keep no state, so a
 * new kind needs a decision in both.
 */
#include "zevadev/contract/agent_provider.hpp"

namespace zevadev::contract {

using Kind = model::AttributionSource::Kind;

std::string_view attribution_channel_label(const model::AttributionSource& source) noexcept {
    switch (source.kind) {
    case Kind::Desktop: return "ui";
    case Kind::Agent: return "agent";
    case Kind::Api: return "api";
    case Kind::Mcp: return "mcp";
    case Kind::AutoRun: return "auto_run";
    case Kind::CloudWorker: return "sync";
    case Kind::Local: return "unknown";
    }
    // Reached only when kind holds a value outside the cases above. The switch has no default,
    // which lets a compiler warn when a new kind is left out.
    return "unknown";
}

std::optional<std::string> attribution_channel_ref(const model::AttributionSource& source) {
    switch (source.kind) {
    case Kind::Agent:
        if (!source.provider && !source.session) return std::nullopt;
        // The colon is written even when one part is absent, so the two stay distinguishable: a
        // provider "p" alone gives "p:" and a session "s" alone gives ":s".
        return source.provider.value_or("") + ":" + source.session.value_or("");
    case Kind::Api:
    case Kind::Mcp:
    case Kind::AutoRun: return source.text;
    // Takes in Desktop, CloudWorker and Local. Unlike the label's switch, it also gives none to a
    // kind added later, without a compiler warning.
    default: return std::nullopt;
    }
}

}  // namespace zevadev::contract
