#pragma once

// The JSON form of a run's row selection (`EnrichmentRunMode`) and of the outcome scope that
// narrows a run to rows that stopped or failed, as carried in preview claims, sync operations and
// cloud run requests. Internally tagged by "kind": {"kind":"range","start":1,"end":20}; readers
// also take the array form ["range",1,20], which nothing writes. Readers check shapes and types
// only; the run-option check owns the limits (a count of 0 reads).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "zevadev/model/run_mode.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::model {

enum class RunOutcomeClass : std::uint8_t {
    StoppedByUser,   // "stopped_by_user"
    ErrorNoCredits,  // "error_no_credits"
    ErrorProvider,   // "error_provider"
    ErrorInternal,   // "error_internal"
};

namespace outcome_scope {
struct Stopped {
    friend bool operator==(const Stopped&, const Stopped&) = default;
};
struct Error {
    std::optional<RunOutcomeClass> outcome_class;  // none: every error
    friend bool operator==(const Error&, const Error&) = default;
};
}  // namespace outcome_scope

// JSON "kind": "stopped", "error" (with an optional "class").
struct EnrichmentOutcomeScope {
    using Stopped = outcome_scope::Stopped;
    using Error = outcome_scope::Error;
    std::variant<Stopped, Error> scope;
    friend bool operator==(const EnrichmentOutcomeScope&, const EnrichmentOutcomeScope&) = default;
};

// Compact, "kind" first, then the members in declared order.
void write_enrichment_run_mode(const EnrichmentRunMode& mode, std::string& out);
void write_enrichment_outcome_scope(const EnrichmentOutcomeScope& scope, std::string& out);

// The JSON reader's error for a wrong shape, kind, tag or member.
std::expected<EnrichmentRunMode, platform::json::Error> read_enrichment_run_mode(
    const platform::json::Reader& reader);
std::expected<EnrichmentOutcomeScope, platform::json::Error> read_enrichment_outcome_scope(
    const platform::json::Reader& reader);

}  // namespace zevadev::model
