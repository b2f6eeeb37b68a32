#pragma once

// The kind, scope and summary of a change commit: what every commit row records about the change,
// shared by the commit writer, its readers and the store core's commit-list repairs.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zevadev::storage {

enum class CommitKind : std::uint8_t {
    manual_edit_batch,
    table_created,
    table_renamed,
    table_deleted,
    field_added,
    field_renamed,
    field_deleted,
    view_changed,
    import_applied,
    list_import_applied,
    provider_results_applied,
    sync_applied,
    local_undo,
    field_type_changed,
    reverted_to_version,
};

struct CommitScope {
    friend bool operator==(const CommitScope&, const CommitScope&) = default;
    std::vector<std::string> table_ids;
    std::vector<std::string> field_ids;
    std::vector<std::string> record_sample_ids;
    std::optional<std::string> job_id;
    std::optional<std::string> provider_id;
};

// Counters of a change. `run_outcome` is one of the RunOutcome names (queued, running,
// completed, failed, cancelled, needs_review); `note` is at most 512 bytes.
struct CommitSummary {
    std::uint64_t rows_added = 0;
    std::uint64_t rows_updated = 0;
    std::uint64_t rows_deleted = 0;
    std::uint64_t fields_added = 0;
    std::uint64_t fields_updated = 0;
    std::uint64_t cells_updated = 0;
    std::uint64_t external_calls = 0;
    std::uint64_t outcomes_found = 0;
    std::uint64_t outcomes_empty = 0;
    std::uint64_t outcomes_skipped = 0;
    std::uint64_t outcomes_needs_review = 0;
    std::uint64_t outcomes_failed = 0;
    std::uint64_t duplicates_removed = 0;
    std::optional<std::string> note;
    std::optional<std::string> run_outcome;
    friend bool operator==(const CommitSummary&, const CommitSummary&) = default;
};

}  // namespace zevadev::storage
