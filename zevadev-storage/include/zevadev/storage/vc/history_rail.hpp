#pragma once

// The change list of one table as the history rail shows it: every commit naming the table
// (view changes included), each with what its row and detail draw, the restore links between
// them, a filter of "is one of" / "is none of" conditions and a sort.
//
// Design notes
// - A page, its total and the facet counts are read in SQL through the commit list
//   (vc/commit_list.hpp), keyset-paged: the table's primary and minor commits; ties of every sort
//   are broken newest first (by write order).
// - Restore links come from the table's lineage over its newest kMaxLaterChanges changes (view
//   changes left out):
//   each change's base is the change before it, a restore's base is the version it went back
//   to. A change outside the lineage of the newest change was taken out by the newest restore
//   after it whose own lineage leaves it out.
// - Commits of the "machinery" and "ephemeral" tiers are never listed.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/attribution.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/commit_kind.hpp"
#include "zevadev/storage/tables/table_commit.hpp"

namespace zevadev::storage {

class StoreHandle;

// The group a commit falls in for filtering and sorting.
enum class CommitActionType : std::uint8_t {
    enrichment,
    table_schema,
    rows,
    views,
    imports,
    restore,
    fork,
};
inline constexpr std::size_t kCommitActionTypeCount = 7;
std::string_view commit_action_type_key(CommitActionType type) noexcept;
std::string_view commit_action_type_label(CommitActionType type) noexcept;

// Where a change came from, by the commit's stored source.
enum class CommitSurface : std::uint8_t { desktop, agent, api, mcp, cloud_worker };
inline constexpr std::size_t kCommitSurfaceCount = 5;
std::string_view commit_surface_key(CommitSurface surface) noexcept;
std::string_view commit_surface_label(CommitSurface surface) noexcept;

enum class CommitSortField : std::uint8_t { time, table, actor, action_type };
std::string_view commit_sort_field_label(CommitSortField field) noexcept;

// The all-zero value (time, newest first) is the default.
struct CommitSort {
    bool ascending = false;
    CommitSortField field = CommitSortField::time;
    bool is_default() const noexcept { return !ascending && field == CommitSortField::time; }
    friend bool operator==(const CommitSort&, const CommitSort&) = default;
};

enum class CommitFilterOperator : std::uint8_t { is_one_of, is_none_of };
enum class CommitFilterField : std::uint8_t { actor, action_type, enrichment, table, surface };
std::string_view commit_filter_field_label(CommitFilterField field) noexcept;

// Conditions combine with AND; a condition without values filters nothing.
struct CommitFilterCondition {
    std::vector<std::string> values;  // raw values (actor ids, action type keys, ...)
    CommitFilterOperator op = CommitFilterOperator::is_one_of;
    CommitFilterField field = CommitFilterField::actor;
    friend bool operator==(const CommitFilterCondition&, const CommitFilterCondition&) = default;
};

// A value a filter field can take, with the number of listed commits that have it when that
// field's own conditions are left out.
struct CommitFacetOption {
    std::string value;
    std::string label;
    std::uint64_t count = 0;
    CommitFilterField field = CommitFilterField::actor;
};

struct RelatedCommit {
    std::string id;
    std::string short_id;
};

struct TableHistoryCommit {
    std::string commit_id;
    std::string short_id;
    std::string message;
    CommitKind kind = CommitKind::manual_edit_batch;
    std::string actor_id;
    model::CommitSource source;
    std::optional<std::string> provider_id;
    CommitSummary summary;
    std::int64_t created_at_utc_ms = 0;
    std::optional<std::string> table_id;  // the first table the commit names
    CommitActionType action_type = CommitActionType::rows;
    std::optional<RelatedCommit> restored_to;  // a restore: the version it went back to
    std::optional<RelatedCommit> undone_by;    // the later restore that took this change out
    std::string actor_label;  // who the row names; the views fill it in as they load
};

struct TableHistoryQuery {
    std::vector<CommitFilterCondition> conditions;
    CommitSort sort;
    // The last commit of the previous page (its next_cursor), with the same conditions and sort.
    std::optional<std::string> cursor = std::nullopt;
};

// The whole workspace's changes: the table list's query plus a search and a time range.
struct WorkspaceHistoryQuery {
    std::vector<CommitFilterCondition> conditions;
    CommitSort sort;
    std::string search;  // trimmed before use; matches message, short id, provider, note, table
    std::optional<std::int64_t> since_utc_ms;  // both bounds inclusive
    std::optional<std::int64_t> until_utc_ms;
    std::optional<std::string> cursor = std::nullopt;
    friend bool operator==(const WorkspaceHistoryQuery&, const WorkspaceHistoryQuery&) = default;
};

struct TableHistoryPage {
    std::vector<TableHistoryCommit> entries;  // at most the limit, in the sort's order
    std::uint64_t total = 0;                  // commits matching the filter
    std::optional<std::string> next_cursor;   // set when more commits follow
    bool has_more = false;
    // Actor, action type, enrichment (and for the workspace, table) and surface options, each
    // field's in display order.
    std::vector<CommitFacetOption> facets;
};

// The action type of a commit: a provider result, or a field added or deleted with a provider,
// is an enrichment; a table created by a fork ("Forked from …") is a fork.
CommitActionType commit_action_type(CommitKind kind, std::string_view message,
                                    bool has_provider) noexcept;
CommitSurface commit_surface(const model::CommitSource& source) noexcept;

// The table's changes under the query. EmptyValue "table" for a blank id; InvalidValue
// "commit conditions" for more than 16 conditions, and the field's label ("commit actor",
// "commit action type", "commit provider", "commit table", "commit surface") for a value that
// breaks its field's rule.
std::expected<TableHistoryPage, model::StorageError> list_table_commits(
    const StoreHandle& store, std::string_view table_id, const TableHistoryQuery& query,
    std::size_t limit);

// The workspace's changes under the query, with the table facet ("Deleted table" for a table
// that is gone) and each change's restore links within its first table. The filter check's
// failures as for `list_table_commits`, and the bounds' ("utc timestamp millis", "commit time
// range", "commit search").
std::expected<TableHistoryPage, model::StorageError> list_workspace_commits(
    const StoreHandle& store, const WorkspaceHistoryQuery& query, std::size_t limit);

}  // namespace zevadev::storage
