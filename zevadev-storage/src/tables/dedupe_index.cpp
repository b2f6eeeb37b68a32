/*
 * Maintains a stored index from dedupe keys to records, so that matching need not recompute keys
 * for the whole table. Records awaiting new keys sit in a dirty list; a refresh reads them in
 * batches, computes their keys and clears their marks. The index also remembers a text spec of the
 * tiers and field types it was built with, and a different spec marks the whole table dirty again.
 * The refresh does its work inside one transaction.
 */
#include "zevadev/storage/tables/dedupe_index.hpp"

#include <set>

#include "sql.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/tables/dedupe_settings.hpp"
#include "zevadev/storage/tables/record_scan.hpp"

namespace zevadev::storage {

namespace json = platform::json;
using detail::Result;
using detail::Statement;
using model::StorageError;

namespace {

struct DirtyRecord {
    std::string record_id;
    std::string fields_json;
};

// Empties the index and marks each record with stored data as dirty, without computing keys
// itself. The batches in refresh_dedupe_index do that afterwards. Storing the new spec stops the
// next refresh from starting over.
Result<void> rebuild_index(sqlite3* db, std::string_view table_id, const std::string& spec) {
    Result<void> ok;
    if (!(ok = detail::exec(db, "SAVEPOINT dedupe_index_reset"))) return ok;
    const char* const statements[] = {
        "DELETE FROM local_dedupe_keys WHERE table_id = ?1",
        "DELETE FROM local_dedupe_dirty WHERE table_id = ?1",
        "INSERT INTO local_dedupe_dirty (table_id, record_id) "
        "SELECT table_id, record_id FROM local_record_data WHERE table_id = ?1",
        "UPDATE local_table_dedupe SET indexed_spec = ?2 WHERE table_id = ?1",
    };
    for (const char* sql : statements) {
        auto st = Statement::prepare(db, sql);
        if (!st) return std::unexpected(st.error());
        if (!(ok = st->bind_text(1, table_id))) return ok;
        // Only the last statement has a second parameter. Binding index 2 on the others would fail
        // with a range error, so the count is checked first.
        if (sqlite3_bind_parameter_count(st->get()) == 2 && !(ok = st->bind_text(2, spec))) {
            return ok;
        }
        if (!(ok = st->run())) return ok;
    }
    return detail::exec(db, "RELEASE dedupe_index_reset");
}

}  // namespace

// Tiers [[f1], [f2, f1]] give [[["f1"],["f2","f1"]],{"f1":T1,"f2":T2}], where T1 and T2 stand for
// the field type texts. Tier order is part of the text, so reordering tiers forces a rebuild, as
// does a changed type of a key field.
std::string dedupe_index_spec(const std::vector<formula::DedupeTier>& tiers,
                              const formula::FieldsById& field_types) {
    std::string out = "[[";
    // A sorted set, so the types are listed once per field and in a fixed order. Otherwise equal
    // rules could give different texts and trigger needless rebuilds.
    std::set<std::string_view> used;
    for (std::size_t t = 0; t < tiers.size(); ++t) {
        out += t > 0 ? ",[" : "[";
        for (std::size_t i = 0; i < tiers[t].size(); ++i) {
            if (i > 0) out += ',';
            json::write_string(tiers[t][i], out);
            used.insert(tiers[t][i]);
        }
        out += ']';
    }
    out += ']';
    out += ",{";
    bool first = true;
    for (std::string_view id : used) {
        const auto field = field_types.find(id);
        if (field == field_types.end()) continue;  // unusable tiers never reach a plan
        if (!first) out += ',';
        first = false;
        json::write_string(id, out);
        out += ':';
        out += field_type_json_text(field->second.field_type);
    }
    out += "}]";
    return out;
}

// Bounded, it handles at most kDedupeRefreshBatch records and returns how many are still dirty.
// Unbounded, it goes on until the dirty list is empty and returns 0 without counting.
std::expected<std::uint64_t, StorageError> refresh_dedupe_index(
    sqlite3* db, std::string_view table_id, const std::vector<formula::DedupeTier>& tiers,
    const std::vector<Field>& fields, bool bounded) {
    const formula::FieldsById field_types = dedupe_field_types(fields);
    const std::string spec = dedupe_index_spec(tiers, field_types);
    std::set<std::string, std::less<>> used_fields;
    for (const auto& tier : tiers) used_fields.insert(tier.begin(), tier.end());

    auto tx = Transaction::begin_or_join(db);
    if (!tx) return std::unexpected(tx.error());
    Result<void> ok;
    {
        auto st = Statement::prepare(
            db, "SELECT indexed_spec FROM local_table_dedupe WHERE table_id = ?1");
        if (!st) return std::unexpected(st.error());
        if (!(ok = st->bind_text(1, table_id))) return std::unexpected(ok.error());
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        // The spec lives in the table's settings row, so a table without one cannot be indexed and
        // is reported as a storage failure.
        if (!*row) return std::unexpected(StorageError::storage_failed());
        // NULL means the index was never built or its spec was cleared; both lead to a full
        // rebuild.
        if (st->is_null(0) || st->text(0) != spec) {
            if (!(ok = rebuild_index(db, table_id, spec))) return std::unexpected(ok.error());
        }
    }

    // The left join keeps dirty records that have no stored data. They pass through with empty
    // cells, so their old keys and their dirty mark still get removed.
    auto read = Statement::prepare(db,
                                   "SELECT x.record_id, COALESCE(json(d.fields), '{}') "
                                   "FROM local_dedupe_dirty x "
                                   "LEFT JOIN local_record_data d ON d.record_id = x.record_id "
                                   "WHERE x.table_id = ?1 LIMIT ?2");
    if (!read) return std::unexpected(read.error());
    std::uint64_t budget = bounded ? kDedupeRefreshBatch : UINT64_MAX;
    std::vector<DirtyRecord> batch;
    std::vector<RecordDedupeKeys> keys;
    // Progress depends on write_dedupe_keys removing the marks: the query has no offset, so
    // records left dirty would be read again in the next round.
    while (budget > 0) {
        batch.clear();
        read->reset();
        if (!(ok = read->bind_text(1, table_id)) ||
            !(ok = read->bind_int64(2, static_cast<std::int64_t>(std::min<std::uint64_t>(
                                           budget, kDedupeRefreshBatch))))) {
            return std::unexpected(ok.error());
        }
        while (true) {
            auto row = read->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) break;
            batch.push_back({read->text(0), read->text(1)});
        }
        read->reset();  // the batch's writes below must not run under an open read
        if (batch.empty()) break;
        // Cannot go below zero, because the LIMIT was no larger than the remaining budget.
        budget -= batch.size();
        keys.clear();
        for (const DirtyRecord& dirty : batch) {
            auto cells = decode_record_fields_json(dirty.fields_json, fields);
            if (!cells) return std::unexpected(cells.error());
            model::RecordCells used;
            // Only cells of key fields are passed on; the others play no part in the keys.
            for (auto& [field_id, value] : *cells) {
                if (used_fields.contains(field_id)) used.emplace(field_id, std::move(value));
            }
            keys.push_back({dirty.record_id, formula::row_dedupe_keys(used, field_types, tiers)});
        }
        if (!(ok = write_dedupe_keys(db, table_id, keys))) return std::unexpected(ok.error());
    }
    std::uint64_t remaining = 0;
    if (bounded) {
        auto count = count_dedupe_dirty(db, table_id);
        if (!count) return std::unexpected(count.error());
        remaining = *count;
    }
    if (!(ok = tx->commit())) return std::unexpected(ok.error());
    return remaining;
}

// Replaces the keys of each record and then removes its dirty mark. It opens no transaction, so a
// caller that needs the batch to succeed or fail as a whole must provide one, as
// refresh_dedupe_index does.
std::expected<void, StorageError> write_dedupe_keys(sqlite3* db, std::string_view table_id,
                                                    const std::vector<RecordDedupeKeys>& records) {
    if (records.empty()) return {};
    auto clear = Statement::prepare(
        db, "DELETE FROM local_dedupe_keys WHERE table_id = ?1 AND record_id = ?2");
    auto insert = Statement::prepare(
        db,
        "INSERT OR IGNORE INTO local_dedupe_keys (table_id, dedupe_key, record_id) "
        "VALUES (?1, ?2, ?3)");
    auto clean = Statement::prepare(
        db, "DELETE FROM local_dedupe_dirty WHERE table_id = ?1 AND record_id = ?2");
    if (!clear) return std::unexpected(clear.error());
    if (!insert) return std::unexpected(insert.error());
    if (!clean) return std::unexpected(clean.error());
    Result<void> ok;
    for (const RecordDedupeKeys& record : records) {
        // Old keys go first; otherwise a record whose cells changed would still match under its
        // former values.
        clear->reset();
        if (!(ok = clear->bind_text(1, table_id)) ||
            !(ok = clear->bind_text(2, record.record_id)) || !(ok = clear->run())) {
            return ok;
        }
        // A record without keys inserts nothing here but still loses its mark below, so it is not
        // picked up again until something marks it dirty.
        for (const std::string& key : record.keys) {
            insert->reset();
            if (!(ok = insert->bind_text(1, table_id)) || !(ok = insert->bind_text(2, key)) ||
                !(ok = insert->bind_text(3, record.record_id)) || !(ok = insert->run())) {
                return ok;
            }
        }
        clean->reset();
        if (!(ok = clean->bind_text(1, table_id)) ||
            !(ok = clean->bind_text(2, record.record_id)) || !(ok = clean->run())) {
            return ok;
        }
    }
    return {};
}

std::expected<std::uint64_t, StorageError> count_dedupe_dirty(sqlite3* db,
                                                              std::string_view table_id) {
    auto st = Statement::prepare(db, "SELECT count(*) FROM local_dedupe_dirty WHERE table_id = ?1");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, table_id); !ok) return std::unexpected(ok.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    // An aggregate without GROUP BY yields exactly one row even for an empty table, so the value
    // is read without testing for a row.
    return static_cast<std::uint64_t>(st->int64(0));
}

}  // namespace zevadev::storage
