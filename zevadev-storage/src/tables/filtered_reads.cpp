/*
 * Turns a filter and sort keys into one SQLite statement and runs it to get record ids, with a
 * plain position-ordered page beside it that needs no compiling. window_record_ids loads the
 * table's fields and the clock first, because the compiler takes both, then binds values in the
 * order their question marks stand in the text. The count builds no SQL here but goes through a
 * QueryStore made for the call. An error at any step ends the read and is returned, so a caller
 * never gets a partial list.
 */
#include "filtered_reads.hpp"

#include <sqlite3.h>

#include <variant>

#include "sql.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/query/view_query.hpp"
#include "zevadev/storage/reads/query_clock.hpp"
#include "zevadev/storage/reads/query_store.hpp"
#include "zevadev/storage/reads/view_counts.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/fields.hpp"

namespace zevadev::storage {

using detail::Result;
using detail::Statement;
using model::StorageError;

namespace {

// Steps until no row is left, so an empty result gives an empty vector and not an error. Ids
// gathered before a failing step are dropped. Column 0 must be the record id, which both SELECTs
// here keep to.
Result<std::vector<std::string>> collect_ids(Statement& st) {
    std::vector<std::string> ids;
    for (;;) {
        auto row = st.step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return ids;
        ids.push_back(st.text(0));
    }
}

}  // namespace

std::expected<query::RelativeDateContext, StorageError> table_query_clock(
    const StoreHandle& store) {
    auto clock = query_clock_now(store);
    if (!clock) return std::unexpected(clock.error());
    return clock->relative_dates();
}

std::expected<int, StorageError> bind_query_params(sqlite3_stmt* statement, int index,
                                                   const std::vector<query::SqlParam>& params) {
    for (const auto& param : params) {
        int rc = std::visit(
            [&](const auto& value) -> int {
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, query::SqlText>) {
                    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the
                    // parameters need not outlive it. The explicit length means no terminating
                    // null is relied on.
                    return sqlite3_bind_text(statement, index, value.value.data(),
                                             static_cast<int>(value.value.size()),
                                             SQLITE_TRANSIENT);
                } else if constexpr (std::is_same_v<T, query::SqlReal>) {
                    return sqlite3_bind_double(statement, index, value.value);
                } else {
                    // SQLite has no boolean type, so the remaining kind is bound as the integer 1
                    // or 0.
                    return sqlite3_bind_int64(statement, index, value.value != 0 ? 1 : 0);
                }
            },
            param);
        if (rc != SQLITE_OK) return detail::sql_failure(rc);
        ++index;
    }
    // Starting at 2 with three parameters binds 2, 3 and 4 and returns 5. An empty list returns
    // the index unchanged, so calls can be chained.
    return index;
}

std::expected<std::uint64_t, StorageError> count_kept_records(const StoreHandle& store,
                                                              std::string_view table_id,
                                                              const query::FilterSpec& filter) {
    QueryStore reads(store);
    auto count = count_filtered_records(reads, table_id, filter, std::nullopt);
    if (!count) return std::unexpected(count.error());
    return static_cast<std::uint64_t>(*count);
}

std::expected<std::vector<std::string>, StorageError> window_record_ids(
    const StoreHandle& store, std::string_view table_id, const query::FilterSpec& filter,
    const std::vector<query::SortKey>& sort_keys, std::int64_t limit, std::int64_t offset) {
    sqlite3* db = store.connection();
    auto fields = load_table_fields(db, table_id);
    if (!fields) return std::unexpected(fields.error());
    auto clock = table_query_clock(store);
    if (!clock) return std::unexpected(clock.error());
    auto compiled = query::compile_view_query(filter, sort_keys, *fields, *clock);
    if (!compiled) return std::unexpected(compiled.error());
    // The parentheses matter: AND binds tighter than OR, so an OR in a bare filter would let in
    // rows of other tables. The join stands before the table id's placeholder, so it must hold no
    // parameters of its own.
    auto st = Statement::prepare(db, "SELECT r.id FROM local_records r " + compiled->join +
                                         " WHERE r.table_id = ? AND (" + compiled->filter.sql +
                                         ") ORDER BY " + compiled->order_by + " LIMIT ? OFFSET ?");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, table_id); !ok) return std::unexpected(ok.error());
    auto next = bind_query_params(st->get(), 2, compiled->filter.params);
    if (!next) return std::unexpected(next.error());
    // With two filter parameters and one order parameter, the filter takes 2 and 3, the order
    // takes 4, the limit 5 and the offset 6.
    next = bind_query_params(st->get(), *next, compiled->order_params);
    if (!next) return std::unexpected(next.error());
    if (auto ok = st->bind_int64(*next, limit); !ok) return std::unexpected(ok.error());
    if (auto ok = st->bind_int64(*next + 1, offset); !ok) return std::unexpected(ok.error());
    return collect_ids(*st);
}

std::expected<std::vector<std::string>, StorageError> position_record_ids(const StoreHandle& store,
                                                                          std::string_view table_id,
                                                                          std::int64_t limit,
                                                                          std::int64_t offset) {
    // The id settles ties between equal positions, so neighbouring pages neither repeat nor skip a
    // row while the table stays unchanged.
    auto st = Statement::prepare(store.connection(),
                                 "SELECT id FROM local_records WHERE table_id = ?1 "
                                 "ORDER BY position, id LIMIT ?2 OFFSET ?3");
    if (!st) return std::unexpected(st.error());
    Result<void> ok;
    // The chain stops at the first bind that fails, so `ok` holds that bind's error.
    if (!(ok = st->bind_text(1, table_id)) || !(ok = st->bind_int64(2, limit)) ||
        !(ok = st->bind_int64(3, offset))) {
        return std::unexpected(ok.error());
    }
    return collect_ids(*st);
}

}  // namespace zevadev::storage
