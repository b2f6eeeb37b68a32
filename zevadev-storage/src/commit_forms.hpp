#pragma once

// The stored forms of a commit's structured columns (kind, scope, summary, source), read and
// written byte for byte as the history queries compare and search them, and the durability tier
// computed from them. The writers give compact JSON with keys in a fixed order; the readers accept
// those texts and the older forms still found in stores.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/attribution.hpp"
#include "zevadev/storage/commit_kind.hpp"

namespace zevadev::storage::detail {

using CommitKind = ::zevadev::storage::CommitKind;

std::string_view commit_kind_name(CommitKind kind) noexcept;
std::optional<CommitKind> commit_kind_from_name(std::string_view name) noexcept;
// The kind's name as a JSON string.
std::string commit_kind_to_json(CommitKind kind);

// A JSON string naming a kind, or an object with exactly one key (a kind name) whose value is
// null; nothing for every other text.
std::optional<CommitKind> parse_commit_kind_json(std::string_view text);

using CommitScope = ::zevadev::storage::CommitScope;

std::optional<CommitScope> parse_commit_scope_json(std::string_view text);
// {"table_ids":[..],"field_ids":[..],"record_sample_ids":[..],"job_id":..,"provider_id":..}
std::string commit_scope_to_json(const CommitScope& scope);

using CommitSummary = ::zevadev::storage::CommitSummary;

std::optional<CommitSummary> parse_commit_summary_json(std::string_view text);
// The twelve counters, then "run_outcome" when present, "duplicates_removed" when not 0, and
// "note" (null when absent) last.
std::string commit_summary_to_json(const CommitSummary& summary);

// A plain source name or {"agent":{"provider":..,"session_id":..}}; an unknown provider name
// reads as no provider, the bare name "agent" as an agent with neither.
std::optional<model::CommitSource> parse_commit_source_json(std::string_view text);
std::string commit_source_to_json(const model::CommitSource& source);

// An array of strings, white space allowed after it.
std::optional<std::vector<std::string>> parse_string_array_json(std::string_view text);
std::string string_array_to_json(const std::vector<std::string>& items);

enum class DurabilityTier : std::uint8_t { primary, minor, machinery, ephemeral };

std::string_view durability_tier_name(DurabilityTier tier) noexcept;

DurabilityTier commit_durability_tier(CommitKind kind, std::string_view message,
                                      const CommitSummary& summary);

// A fresh random short id (7 characters of the short-id alphabet).
std::string new_short_id();

// 1 to 128 characters of ASCII letters, digits and "_".
bool is_long_id(std::string_view id) noexcept;

// Exactly 7 characters of the short-id alphabet.
bool is_valid_short_id(std::string_view id) noexcept;

}  // namespace zevadev::storage::detail
