#pragma once

// The filter and sort of a view as the store handles them, and their rewriting
// when fields are removed or restored. The records and their one JSON form are
// the query library's; a rewritten query is stored in that writer's form.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/query/filter_spec.hpp"
#include "zevadev/query/filter_spec_json.hpp"

struct sqlite3;

namespace zevadev::storage {

struct ViewQuery {
    query::FilterSpec filter;
    query::SortSpec sort;
};

// A view's query as stored with a table version.
struct SnapshotView {
    std::string id;
    std::string name;
    bool is_default = false;
    std::string filter_json;
    std::string sort_json;
    std::vector<std::string> hidden_field_ids;
    // Whether the version kept the view's hidden fields (versions of format 2 did not).
    bool hidden_listed = true;
};

// Every record with no sort: the query of a table without a stored view.
ViewQuery empty_view_query();

// Conditions anywhere in the group and its child groups.
std::size_t filter_condition_count(const query::FilterGroup& group);
// The field ids the filter's conditions and the sort's keys name.
std::vector<std::string> query_field_ids(const ViewQuery& query);

// Drops the conditions naming the field (any of the fields) at every depth and
// the child groups left empty; the group itself stays, even when empty.
void remove_filter_field_conditions(query::FilterGroup& group, std::string_view field_id);
void prune_filter_fields(query::FilterGroup& group, const std::vector<std::string>& field_ids);

// Inside the caller's transaction: every view of the table stops naming the
// field; the ids of the rewritten views.
std::expected<std::vector<std::string>, model::StorageError> rewrite_views_for_removed_field(
    sqlite3* db, std::string_view table_id, std::string_view field_id, std::int64_t now_utc_ms);

// Inside the caller's transaction: views whose query lost re-created fields
// only through their removal get the snapshot's query texts back; the ids of
// the restored views.
std::expected<std::vector<std::string>, model::StorageError> restore_view_field_references(
    sqlite3* db, std::string_view table_id, const std::vector<std::string>& recreated_field_ids,
    const std::vector<SnapshotView>& views, std::int64_t now_utc_ms);

}  // namespace zevadev::storage
