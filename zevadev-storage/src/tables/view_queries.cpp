/*
 * Removes a field from the stored filters and sorts of a table's views, and puts the old queries
 * back when the field is recreated. Removal parses every view of the table and writes back those
 * that named the field. Restoring repeats the same removal on a snapshot in memory and writes the
 * snapshot's query if the live view still equals that result. Both return the ids of the views
 * they wrote and open no transaction, so a caller that needs all or nothing must hold one.
 */
#include "zevadev/storage/tables/view_queries.hpp"

#include <algorithm>
#include <array>

#include "sql.hpp"

namespace zevadev::storage {

using detail::Result;
using detail::Statement;
using model::StorageError;

namespace {

// Works from the bottom up: children are cleaned before the empty ones are erased, so a group that
// loses its last condition goes too, and then its parent if nothing else is left in it. The group
// passed in stays, even when it ends up empty.
template <class Pred>
void drop_conditions(query::FilterGroup& group, const Pred& names_removed) {
    std::erase_if(group.conditions,
                  [&](const query::FilterCondition& c) { return names_removed(c.field_id); });
    for (auto& child : group.groups) drop_conditions(child, names_removed);
    std::erase_if(group.groups, [](const query::FilterGroup& child) {
        return query::filter_group_is_empty(child);
    });
}

void collect_fields(const query::FilterGroup& group, std::vector<std::string>& out) {
    for (const auto& c : group.conditions) out.push_back(c.field_id);
    for (const auto& child : group.groups) collect_fields(child, out);
}

// Returns whether a key was removed; the order of the remaining keys is unchanged.
template <class Pred>
bool drop_sort_keys(query::SortSpec& sort, const Pred& names_removed) {
    std::size_t before = sort.keys.size();
    std::erase_if(sort.keys, [&](const query::SortKey& key) { return names_removed(key.field_id); });
    return sort.keys.size() != before;
}

// The four-iterator form of std::equal also compares the lengths. Order counts, since the first
// sort key outranks the second.
bool sort_eq(const query::SortSpec& a, const query::SortSpec& b) {
    return std::equal(a.keys.begin(), a.keys.end(), b.keys.begin(), b.keys.end(),
                      [](const query::SortKey& x, const query::SortKey& y) {
                          return x.field_id == y.field_id && x.direction == y.direction &&
                                 x.json_path == y.json_path;
                      });
}

Result<void> write_query(sqlite3* db, std::string_view view_id, std::string_view table_id,
                         std::string_view filter_json, std::string_view sort_json,
                         std::int64_t now_utc_ms) {
    auto st = Statement::prepare(db,
                                 "UPDATE local_table_views SET filter_json = "
                                 "?3, sort_json = ?4, updated_at_utc_ms = ?5 "
                                 "WHERE id = ?1 AND table_id = ?2");
    if (!st) return std::unexpected(st.error());
    Result<void> ok;
    if (!(ok = st->bind_text(1, view_id)) || !(ok = st->bind_text(2, table_id)) ||
        !(ok = st->bind_text(3, filter_json)) || !(ok = st->bind_text(4, sort_json)) ||
        !(ok = st->bind_int64(5, now_utc_ms))) {
        return ok;
    }
    return st->run();
}

}  // namespace

ViewQuery empty_view_query() { return ViewQuery{}; }

// Counts conditions at every depth but not groups. The callers compare the count before and after
// a removal, so the loss of a group that was already empty does not register as a change.
std::size_t filter_condition_count(const query::FilterGroup& group) {
    std::size_t n = group.conditions.size();
    for (const auto& child : group.groups) n += filter_condition_count(child);
    return n;
}

// Filter fields come first, then sort fields. A field used twice is listed twice.
std::vector<std::string> query_field_ids(const ViewQuery& query) {
    std::vector<std::string> out;
    collect_fields(query.filter.root, out);
    for (const auto& key : query.sort.keys) out.push_back(key.field_id);
    return out;
}

void remove_filter_field_conditions(query::FilterGroup& group, std::string_view field_id) {
    drop_conditions(group, [&](const std::string& id) { return id == field_id; });
}

// The ids given are the ones to remove, not the ones to keep.
void prune_filter_fields(query::FilterGroup& group, const std::vector<std::string>& field_ids) {
    drop_conditions(group, [&](const std::string& id) {
        return std::find(field_ids.begin(), field_ids.end(), id) != field_ids.end();
    });
}

// A view whose stored query cannot be parsed stops the run with an error, possibly after earlier
// views have been written.
std::expected<std::vector<std::string>, StorageError> rewrite_views_for_removed_field(
    sqlite3* db, std::string_view table_id, std::string_view field_id, std::int64_t now_utc_ms) {
    auto st = Statement::prepare(db,
                                 "SELECT id, filter_json, sort_json FROM "
                                 "local_table_views WHERE table_id = ?1");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, table_id); !ok) return std::unexpected(ok.error());
    // The rows are copied out first, so the SELECT has finished before the loop below updates the
    // same table.
    std::vector<std::array<std::string, 3>> views;
    while (true) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        views.push_back({st->text(0), st->text(1), st->text(2)});
    }
    std::vector<std::string> rewritten;
    for (const auto& [id, filter_text, sort_text] : views) {
        auto filter = query::parse_filter_spec_json(filter_text);
        auto sort = query::read_sort_spec(sort_text);
        if (!filter || !sort) return std::unexpected(StorageError::storage_failed());
        std::size_t before = filter_condition_count(filter->root);
        remove_filter_field_conditions(filter->root, field_id);
        bool dropped_key =
            drop_sort_keys(*sort, [&](const std::string& f) { return f == field_id; });
        // A view that never named the field is skipped and keeps its text and timestamp. Going
        // from three conditions to two, or losing a sort key, leads to a write.
        if (filter_condition_count(filter->root) == before && !dropped_key) continue;
        if (auto ok = write_query(db, id, table_id, query::filter_spec_to_json(*filter),
                                  query::sort_spec_to_json(*sort), now_utc_ms);
            !ok) {
            return std::unexpected(ok.error());
        }
        rewritten.push_back(id);
    }
    return rewritten;
}

std::expected<std::vector<std::string>, StorageError> restore_view_field_references(
    sqlite3* db, std::string_view table_id, const std::vector<std::string>& recreated_field_ids,
    const std::vector<SnapshotView>& views, std::int64_t now_utc_ms) {
    std::vector<std::string> restored;
    if (recreated_field_ids.empty()) return restored;
    auto live =
        Statement::prepare(db,
                           "SELECT filter_json, sort_json FROM local_table_views WHERE id = ?1 "
                           "AND table_id = ?2");
    if (!live) return std::unexpected(live.error());
    auto recreated = [&](const std::string& id) {
        return std::find(recreated_field_ids.begin(), recreated_field_ids.end(), id) !=
               recreated_field_ids.end();
    };
    for (const auto& view : views) {
        auto filter = query::parse_filter_spec_json(view.filter_json);
        auto sort = query::read_sort_spec(view.sort_json);
        // An unreadable snapshot is skipped, as there is nothing to put back; an unreadable live
        // row further down is an error.
        if (!filter || !sort) continue;
        // From here on filter and sort are what the removal would have left. If the snapshot
        // filtered on a and b, and b was recreated, the pruned filter holds a alone. A live filter
        // on a gets the snapshot back, while one on a and c stays.
        std::size_t before = filter_condition_count(filter->root);
        prune_filter_fields(filter->root, recreated_field_ids);
        bool dropped_key = drop_sort_keys(*sort, recreated);
        // The snapshot names none of the recreated fields, so the removal cannot have changed this
        // view.
        if (filter_condition_count(filter->root) == before && !dropped_key) continue;

        live->reset();
        Result<void> ok;
        if (!(ok = live->bind_text(1, view.id)) || !(ok = live->bind_text(2, table_id))) {
            return std::unexpected(ok.error());
        }
        auto row = live->step();
        if (!row) return std::unexpected(row.error());
        // The view no longer exists in this table and is not brought back.
        if (!*row) continue;
        auto live_filter = query::parse_filter_spec_json(live->text(0));
        auto live_sort = query::read_sort_spec(live->text(1));
        if (!live_filter || !live_sort) return std::unexpected(StorageError::storage_failed());
        // A query changed after the field went away is the user's newer choice.
        if (!query::filter_group_eq(live_filter->root, filter->root)) continue;
        if (!sort_eq(*live_sort, *sort)) continue;
        // Writes the texts of the snapshot, because the parsed copies were pruned above.
        if (auto written =
                write_query(db, view.id, table_id, view.filter_json, view.sort_json, now_utc_ms);
            !written) {
            return std::unexpected(written.error());
        }
        restored.push_back(view.id);
    }
    return restored;
}

}  // namespace zevadev::storage
