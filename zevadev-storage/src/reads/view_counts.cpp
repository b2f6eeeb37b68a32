/*
 * Counts the records of a table that pass a filter and keeps the counts in the store's cache.
 * cached_view_count builds a key from the filter, takes a stamp of the database state, asks the
 * cache, and falls back to count_filtered_records on a miss. Filters with relative dates also get
 * the local day in their key, because their meaning shifts with the calendar.
 */
#include "zevadev/storage/reads/view_counts.hpp"

#include "statement_values.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/model/time_zone.hpp"
#include "zevadev/query/filter_spec_json.hpp"
#include "zevadev/query/view_query.hpp"
#include "zevadev/storage/reads/query_clock.hpp"
#include "zevadev/storage/reads/query_store.hpp"
#include "zevadev/storage/tables/fields.hpp"

namespace zevadev::storage {
namespace {

using model::StorageError;

// Pairs two signals, since neither is enough alone: total_changes64 moves with rows changed
// through this connection, while data_version moves when another connection commits.
std::expected<CountStamp, StorageError> count_stamp(sqlite3* db) {
    auto version = detail::query_int64(db, "PRAGMA data_version");
    if (!version) return std::unexpected(version.error());
    return CountStamp{sqlite3_total_changes64(db), *version};
}

}  // namespace

// Looks at the group's own conditions before descending into nested groups, and stops at the first
// relative date found at any depth.
bool filter_has_relative_date(const query::FilterGroup& group) noexcept {
    for (const auto& c : group.conditions)
        if (c.value.kind() == query::FilterValue::Kind::RelativeDate) return true;
    for (const auto& g : group.groups)
        if (filter_has_relative_date(g)) return true;
    return false;
}

// The key is the filter's JSON, followed by a separator and the local day number when a relative
// date occurs. With a null clock the day is left out, so callers must pass one for relative
// filters.
std::string view_count_key(const query::FilterSpec& filter, const QueryClock* clock) {
    std::string key;
    key.reserve(128);
    query::write_filter_spec_json(filter, key);
    if (clock != nullptr && filter_has_relative_date(filter.root)) {
        // The same relative filter means another day's records after midnight.
        key += '\x1f';
        key += std::to_string(model::local_day_number(clock->zone_name, clock->now_utc_ms));
    }
    return key;
}

// Runs the count itself, without the cache. Fields given by the caller are used as they are;
// otherwise they are read from the database and that read is noted on the store.
std::expected<std::int64_t, StorageError> count_filtered_records(
    QueryStore& store, std::string_view table_id, const query::FilterSpec& filter,
    std::optional<std::span<const model::Field>> given_fields) {
    if (model::trim_white_space(table_id).empty())
        return std::unexpected(StorageError::empty_value("table"));
    std::vector<model::Field> loaded;
    if (!given_fields) {
        store.note_field_list_read();
        auto read = load_table_fields(store.connection(), table_id);
        if (!read) return std::unexpected(read.error());
        loaded = std::move(*read);
    }
    // The span may point into `loaded`, which therefore has to live until the clause is compiled.
    const auto fields = given_fields ? *given_fields : std::span<const model::Field>(loaded);
    auto clock = query_clock_now(store.store());
    if (!clock) return std::unexpected(clock.error());
    auto clause = query::compile_filter_clause(filter, fields, clock->relative_dates());
    if (!clause) return std::unexpected(clause.error());
    const std::string sql = "SELECT COUNT(*) FROM local_records r " + clause->join +
                            " WHERE r.table_id = ? AND (" + clause->filter.sql + ")";
    // Values are bound by position: the table id belongs to the first placeholder, and the
    // filter's parameters follow in the order of their SQL.
    std::vector<SqlValue> values{std::string(table_id)};
    push_sql_params(values, clause->filter.params);
    auto st = detail::prepare_bound(store.connection(), sql, values);
    if (!st) return std::unexpected(st.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(StorageError::storage_failed());
    return st->int64(0);
}

// Returns the cached count when there is one for this stamp, table and key. A failed count is
// returned without being stored.
std::expected<std::int64_t, StorageError> cached_view_count(
    QueryStore& store, std::string_view table_id, const query::FilterSpec& filter,
    std::optional<std::span<const model::Field>> fields) {
    if (model::trim_white_space(table_id).empty())
        return std::unexpected(StorageError::empty_value("table"));
    std::optional<QueryClock> clock;
    // The clock is read only for filters that need it, so other filters keep the same key from day
    // to day.
    if (filter_has_relative_date(filter.root)) {
        auto now = query_clock_now(store.store());
        if (!now) return std::unexpected(now.error());
        clock = std::move(*now);
    }
    const std::string key = view_count_key(filter, clock ? &*clock : nullptr);
    auto stamp = count_stamp(store.connection());
    if (!stamp) return std::unexpected(stamp.error());
    if (auto hit = store.count_cache().find(*stamp, table_id, key)) return *hit;
    auto count = count_filtered_records(store, table_id, filter, fields);
    if (!count) return count;
    store.count_cache().store(table_id, key, *count);
    return count;
}

}  // namespace zevadev::storage
