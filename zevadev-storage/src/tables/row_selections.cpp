/*
 * Turns a table filter into the record ids it matches, then counts, pages, checks or deletes by
 * those ids. Selecting all rows does not hand the ids to the caller, just their count and a
 * digest. Deleting runs the filter again and goes ahead when both still match, so the RowSelection
 * the caller passes back is the sole link between the two steps. The remaining reads narrow an id
 * list to a view, return one page of ids with a total, or load whole records up to a cap.
 */
#include "zevadev/storage/tables/row_selections.hpp"

#include <algorithm>

#include "filtered_reads.hpp"
#include "sql.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/platform/crypto.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/query/filter.hpp"
#include "zevadev/query/sort.hpp"
#include "zevadev/query/view_query.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/views.hpp"

namespace zevadev::storage {

using detail::Result;
using detail::Statement;
using model::StorageError;
namespace json = platform::json;

namespace {

// Reported by delete_selected_rows when its second look at the filter finds another set of ids,
// before any row is deleted.
constexpr const char* kRowsChanged = "selection: rows changed since select all";

// The ids the filter keeps, at most `limit` of them, in no particular order.
Result<std::vector<std::string>> selected_ids(const StoreHandle& store, std::string_view table_id,
                                              const query::FilterSpec& filter,
                                              const std::vector<query::SortKey>& sort_keys,
                                              std::int64_t limit) {
    sqlite3* db = store.connection();
    auto fields = load_table_fields(db, table_id);
    if (!fields) return std::unexpected(fields.error());
    // The sort keys are checked against the table's fields but do not shape the query, since order
    // has no effect on which ids belong to the selection.
    if (auto ok = query::validate_sort_keys(sort_keys, *fields); !ok) {
        return std::unexpected(ok.error());
    }
    auto clock = table_query_clock(store);
    if (!clock) return std::unexpected(clock.error());
    auto clause = query::compile_filter_clause(filter, *fields, *clock);
    if (!clause) return std::unexpected(clause.error());
    // The parentheses around the filter matter: AND binds tighter than OR, so without them an OR
    // in the filter could let in rows of other tables.
    auto st = Statement::prepare(db, "SELECT r.id FROM local_records r " + clause->join +
                                         " WHERE r.table_id = ? AND (" + clause->filter.sql +
                                         ") LIMIT ?");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, table_id); !ok) return std::unexpected(ok.error());
    // Filter parameters start at index 2, after the table id, and the returned index is the slot
    // for the limit. With two filter parameters they take 2 and 3, and the limit goes to 4.
    auto next = bind_query_params(st->get(), 2, clause->filter.params);
    if (!next) return std::unexpected(next.error());
    if (auto ok = st->bind_int64(*next, limit); !ok) return std::unexpected(ok.error());
    std::vector<std::string> ids;
    for (;;) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return ids;
        ids.push_back(st->text(0));
    }
}

}  // namespace

// Takes the list by value because it sorts it: two lists with the same ids in different order give
// the same digest.
std::string record_ids_digest(std::vector<std::string> ids) {
    std::sort(ids.begin(), ids.end());
    platform::Sha256 hash;
    for (const auto& id : ids) {
        // Ids never hold a line feed, so the joined text is unambiguous.
        hash.update(platform::as_bytes(id));
        // The line feed ends each id, so "ab", "c" and "a", "bc" hash as different text.
        hash.update(platform::as_bytes("\n"));
    }
    auto digest = hash.finish();
    return platform::to_hex(digest);
}

std::expected<RowSelection, StorageError> select_all_rows(
    const StoreHandle& store, std::string_view table_id, const query::FilterSpec& filter,
    const std::vector<query::SortKey>& sort_keys) {
    if (!model::is_valid_identifier(table_id)) {
        return std::unexpected(StorageError::invalid_value("table"));
    }
    // SQLite treats a negative LIMIT as no limit, so -1 fetches every matching id.
    auto ids = selected_ids(store, table_id, filter, sort_keys, -1);
    if (!ids) return std::unexpected(ids.error());
    RowSelection selection;
    // The count must be read first, because the next line moves the ids away.
    selection.expected_count = ids->size();
    selection.ids_digest = record_ids_digest(std::move(*ids));
    return selection;
}

// Deletes exactly the ids it has just read and compared, not whatever the filter might match at a
// later moment.
std::expected<DeleteRowsResult, StorageError> delete_selected_rows(
    const StoreHandle& store, std::string_view table_id, const query::FilterSpec& filter,
    const std::vector<query::SortKey>& sort_keys, const RowSelection& shown) {
    if (!model::is_valid_identifier(table_id)) {
        return std::unexpected(StorageError::invalid_value("table"));
    }
    // The limit below is the count plus one as a signed 64-bit number, so INT64_MAX itself has to
    // be refused to keep that sum from overflowing.
    if (shown.expected_count >= static_cast<std::uint64_t>(INT64_MAX)) {
        return std::unexpected(StorageError::invalid_value("selection count"));
    }
    // One more than expected is enough to see that the selection grew.
    auto ids = selected_ids(store, table_id, filter, sort_keys,
                            static_cast<std::int64_t>(shown.expected_count) + 1);
    if (!ids) return std::unexpected(ids.error());
    // With 3 rows expected the limit is 4, so a selection grown to 50 returns 4 ids and fails on
    // the count. If one row left and another joined, the count is still 3 and the digest catches
    // it.
    if (ids->size() != shown.expected_count || record_ids_digest(*ids) != shown.ids_digest) {
        return std::unexpected(StorageError::invalid_value(kRowsChanged));
    }
    return delete_rows(store, table_id, *ids);
}

// Returns those of the given ids that the view's filter keeps, in table position order rather than
// input order. Unknown ids and ids of other tables drop out silently.
std::expected<std::vector<std::string>, StorageError> view_record_ids_among(
    const StoreHandle& store, std::string_view table_id, std::optional<std::string_view> view_id,
    const std::vector<std::string>& record_ids) {
    if (model::trim_white_space(table_id).empty()) {
        return std::unexpected(StorageError::empty_value("table"));
    }
    if (record_ids.size() > kMaxSubsetRecordIds) {
        return std::unexpected(StorageError::invalid_value("record ids"));
    }
    sqlite3* db = store.connection();
    auto view = resolve_view(db, table_id, view_id);
    if (!view) return std::unexpected(view.error());
    auto fields = load_table_fields(db, table_id);
    if (!fields) return std::unexpected(fields.error());
    auto clock = table_query_clock(store);
    if (!clock) return std::unexpected(clock.error());
    auto clause = query::compile_filter_clause(view->filter, *fields, *clock);
    if (!clause) return std::unexpected(clause.error());
    // The ids travel as one JSON array in a single parameter, which json_each unpacks. The SQL
    // text therefore stays the same for any number of ids, and an empty list matches nothing.
    json::Value ids = json::Value::array();
    for (const auto& id : record_ids) ids.push_back(json::Value::string(id));
    auto st = Statement::prepare(
        db, "SELECT r.id FROM local_records r " + clause->join +
                " WHERE r.table_id = ? AND r.id IN (SELECT value FROM json_each(?)) AND (" +
                clause->filter.sql + ") ORDER BY r.position");
    if (!st) return std::unexpected(st.error());
    Result<void> ok;
    if (!(ok = st->bind_text(1, table_id)) || !(ok = st->bind_text(2, json::to_compact(ids)))) {
        return std::unexpected(ok.error());
    }
    if (auto next = bind_query_params(st->get(), 3, clause->filter.params); !next) {
        return std::unexpected(next.error());
    }
    std::vector<std::string> kept;
    for (;;) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return kept;
        kept.push_back(st->text(0));
    }
}

std::expected<RecordIdsPage, StorageError> read_record_ids_page(
    const StoreHandle& store, std::string_view table_id, const query::FilterSpec& filter,
    const std::vector<query::SortKey>& sort_keys, std::optional<std::int64_t> limit,
    std::optional<std::int64_t> offset) {
    if (!model::is_valid_identifier(table_id)) {
        return std::unexpected(StorageError::invalid_value("table"));
    }
    // A missing limit means the largest page, and a negative one becomes 0, which gives no ids but
    // still a total.
    const std::int64_t page_limit =
        std::clamp<std::int64_t>(limit.value_or(kMaxPageRecordIds), 0, kMaxPageRecordIds);
    const std::int64_t page_offset = offset.value_or(0);
    // The total covers all rows the filter keeps, not just this page. It is counted before the
    // offset is checked, so a counting error is reported ahead of a negative offset.
    auto total = count_kept_records(store, table_id, filter);
    if (!total) return std::unexpected(total.error());
    if (page_offset < 0) return std::unexpected(StorageError::invalid_value("offset"));
    // With neither filter nor sort the page follows plain record positions; otherwise the windowed
    // read applies both.
    auto ids = query::filter_group_is_empty(filter.root) && sort_keys.empty()
                   ? position_record_ids(store, table_id, page_limit, page_offset)
                   : window_record_ids(store, table_id, filter, sort_keys, page_limit, page_offset);
    if (!ids) return std::unexpected(ids.error());
    RecordIdsPage page;
    page.total = *total;
    // With a total of 10, offset 4 and 3 ids, 7 < 10 means more remain. The cast is sound because
    // negative offsets were refused above.
    page.has_more = static_cast<std::uint64_t>(page_offset) + ids->size() < *total;
    page.record_ids = std::move(*ids);
    return page;
}

std::expected<std::vector<ScannedRecord>, StorageError> read_all_table_rows(
    const StoreHandle& store, std::string_view table_id) {
    std::vector<ScannedRecord> rows;
    auto scanned = scan_table_records(
        store.connection(), table_id,
        [&](const ScannedRecord& record) -> std::expected<void, StorageError> {
            // Exactly kMaxFullTableRows rows are accepted; the next one raises an error instead of
            // yielding a shortened list that looks complete.
            if (rows.size() >= kMaxFullTableRows) {
                return std::unexpected(StorageError::invalid_value("seed record limit"));
            }
            rows.push_back(record);
            return {};
        });
    if (!scanned) return std::unexpected(scanned.error());
    return rows;
}

}  // namespace zevadev::storage
