#pragma once

// The stored forms of commit kinds, scopes and summaries as far as the commit-list rebuild reads
// them, and the durability tier computed from them. The version-control store owns commits; this
// is the least of them the store core needs to repair their list metadata.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/storage/commit_kind.hpp"

namespace zevadev::storage::detail {

using CommitKind = ::zevadev::storage::CommitKind;

std::string_view commit_kind_name(CommitKind kind) noexcept;

// A JSON string naming a kind, or an object with exactly one key (a kind name) whose value is
// null; nothing for every other text.
std::optional<CommitKind> parse_commit_kind_json(std::string_view text);

using CommitScope = ::zevadev::storage::CommitScope;

std::optional<CommitScope> parse_commit_scope_json(std::string_view text);

struct CommitSummary {
    std::uint64_t rows_added = 0;
    std::uint64_t rows_updated = 0;
    std::uint64_t rows_deleted = 0;
    std::uint64_t fields_added = 0;
    std::uint64_t fields_updated = 0;
    std::uint64_t cells_updated = 0;
    std::uint64_t external_calls = 0;
    std::optional<std::string> note;
    std::optional<std::string> run_outcome;
};

std::optional<CommitSummary> parse_commit_summary_json(std::string_view text);

enum class DurabilityTier : std::uint8_t { primary, minor, machinery, ephemeral };

std::string_view durability_tier_name(DurabilityTier tier) noexcept;

DurabilityTier commit_durability_tier(CommitKind kind, std::string_view message,
                                      const CommitSummary& summary);

// A fresh random short id (7 characters of the short-id alphabet).
std::string new_short_id();

// 1 to 128 characters of ASCII letters, digits and "_".
bool is_long_id(std::string_view id) noexcept;

}  // namespace zevadev::storage::detail
