#pragma once

// The workspace's commit list: one keyset page of commits under a history filter, read in SQL.
//
// Design notes
// - Pages continue after a commit id: the anchor's sort value and append_seq are read again on
//   every call, and the page holds the rows strictly after it in (sort value, append_seq desc)
//   order, so pages never skip or repeat a commit while new commits arrive at the head.
// - One statement reads limit + 1 rows; the extra row says whether more exist.
// - append_commit_list_filters is the one WHERE clause of the list, its counts and its facet
//   counts; it reads only the list row m (FROM commit_list_metadata m), which keeps copies of
//   what it tests.
// - Only primary commits are listed, and minor ones on request; machinery and ephemeral commits
//   and commits without a list row never are.

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zevadev/model/attribution.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/commit_kind.hpp"
#include "zevadev/storage/vc/history_rail.hpp"

namespace zevadev::storage {

class StoreHandle;

struct CommitListFilter {
    std::optional<std::int64_t> since_utc_ms;
    std::optional<std::int64_t> until_utc_ms;
    std::vector<CommitKind> kinds;
    std::vector<std::string> actor_ids;
    std::vector<std::string> table_ids;
    std::vector<std::string> provider_ids;
    std::vector<CommitActionType> action_types;
    std::vector<CommitSurface> surfaces;
    std::string search;
    std::vector<CommitFilterCondition> conditions;  // applied in order, each must hold
    CommitSortField sort = CommitSortField::time;
    bool ascending = false;
    bool include_minor = false;
};

struct CommitListEntry {
    std::string id;
    std::string short_id;
    std::string message;
    CommitKind kind = CommitKind::manual_edit_batch;
    CommitScope scope;
    CommitSummary summary;
    std::int64_t created_at_utc_ms = 0;
    std::string actor_id;
    model::CommitSource source;
    std::int64_t append_seq = 0;  // its place in the order the workspace received commits
};

struct CommitListPage {
    std::vector<CommitListEntry> entries;
    std::optional<std::string> next_cursor;  // the last entry's id when more follow
    std::size_t limit = 0;
    bool has_more = false;
};

// A statement parameter, bound in placeholder order.
using SqlParam = std::variant<std::monostate, std::int64_t, double, std::string>;

// A commit's action type name, as its list row m keeps it (from its kind, provider and message).
std::string_view commit_action_type_sql() noexcept;
// The surface name, as the list row m keeps it (from the commit's source).
std::string_view commit_surface_sql() noexcept;
// The SQL expression a facet is read by (the table facet has none: it is a join).
std::string_view commit_facet_sql(CommitFilterField facet);

// Appends " WHERE ..." for a checked filter and its parameters (sort, direction and cursor are
// not used).
void append_commit_list_filters(std::string& sql, std::vector<SqlParam>& params,
                                std::string_view workspace_id, const CommitListFilter& filter);

// One page of the workspace's commits. EmptyValue "project" for a blank workspace id; the
// filter check's failures; EmptyValue / InvalidValue "commit" for a blank or malformed cursor,
// InvalidValue "commit cursor" for a cursor naming no commit of the workspace;
// InvalidSchemaVersion for a row of another record version; StorageFailed for an unreadable row.
std::expected<CommitListPage, model::StorageError> list_commits(const StoreHandle& store,
                                                                std::string_view workspace_id,
                                                                std::size_t limit,
                                                                std::optional<std::string> cursor,
                                                                CommitListFilter filter);

// The number of commits the filter lists.
std::expected<std::uint64_t, model::StorageError> count_commits(const StoreHandle& store,
                                                                std::string_view workspace_id,
                                                                const CommitListFilter& filter);

// The commits the filter lists, counted per value of a facet (a missing value as ""; the table
// facet by the tables of each commit's scope), in no particular order.
std::expected<std::vector<std::pair<std::string, std::uint64_t>>, model::StorageError>
count_commits_by_facet(const StoreHandle& store, std::string_view workspace_id,
                       const CommitListFilter& filter, CommitFilterField facet);

// The number of commits the filter lists and, in the same scan, their counts per value of each
// of `facets`, each in no particular order (the table facet counts a commit once for each of its
// tables, those of several tables in a second statement).
struct CommitFacetCounts {
    std::uint64_t total = 0;
    std::vector<std::vector<std::pair<std::string, std::uint64_t>>> by_facet;  // as `facets`
};
std::expected<CommitFacetCounts, model::StorageError> count_commits_by_facets(
    const StoreHandle& store, std::string_view workspace_id, const CommitListFilter& filter,
    const std::vector<CommitFilterField>& facets);

}  // namespace zevadev::storage
