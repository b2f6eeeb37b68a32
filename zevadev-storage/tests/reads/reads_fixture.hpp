/*
 * Opens a store, creates one table in it and hands tests the raw connection next to a QueryStore
 * on that same store. Records go in through plain SQL: the record row first, then its data row,
 * then a recount of the table statistics. Cell text is bound as given, so damaged JSON or bytes
 * that are not UTF-8 reach the reading code unchanged. The table definition is the one returned at
 * creation and does not follow later changes made through the store.
 */
#pragma once

// A store with one table whose records are written straight into the record tables, so tests
// can give them any position and any stored cell text.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../tables/table_store_fixture.hpp"
#include "zevadev/storage/reads/query_store.hpp"
#include "zevadev/storage/store_connections.hpp"

namespace zevadev::storage::testing {

// The second and third texts are derived from the id: "score" gives "key_score" and "col score".
// Stored cells are keyed by the plain id.
inline model::Field field(std::string id, model::FieldType type) {
    return model::Field{id, "key_" + id, "col " + id, std::move(type)};
}

class ReadsStore {
public:
    // `keyed`: an encrypted file store holding a data key (versions and snapshots are kept);
    // else an in-memory store without one.
    explicit ReadsStore(std::vector<model::Field> fields = {}, bool keyed = false) {
        if (keyed) {
            encrypted_ = std::make_unique<EncryptedStore>();
        } else {
            auto opened = open_in_memory_store();
            EXPECT_TRUE(opened.has_value());
            handle_ = std::make_unique<StoreHandle>(std::move(*opened));
        }
        table_ = make_table(store(), "Reads", std::move(fields));
        reads_ = std::make_unique<QueryStore>(store());
    }
    // The constructor fills just one of the two handles, so a null encrypted_ means the in-memory
    // store is in use.
    StoreHandle& store() { return encrypted_ ? encrypted_->store() : *handle_; }
    QueryStore& reads() { return *reads_; }
    sqlite3* db() { return store().connection(); }
    const TableDefinition& table() const { return table_; }
    const std::string& table_id() const { return table_.id; }
    std::span<const model::Field> fields() const { return table_.fields; }

    // A record with its cells object as stored JSON text; the statistics follow.
    void add(const std::string& id, std::int64_t position, const std::string& fields_json = "{}",
             std::int64_t created = 0) {
        // The owner row is in place while both inserts run. OR IGNORE accepts one that a caller
        // already set, but the DELETE below removes that one too.
        exec(db(), "INSERT OR IGNORE INTO local_search_write_owner (id) VALUES (1)");
        auto* st = prepare(
            "INSERT INTO local_records (id, table_id, position, created_at_utc_ms, "
            "updated_at_utc_ms) VALUES (?1, ?2, ?3, ?4, ?4)");
        sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, table_.id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, 3, position);
        sqlite3_bind_int64(st, 4, created);
        EXPECT_EQ(sqlite3_step(st), SQLITE_DONE) << sqlite3_errmsg(db());
        sqlite3_finalize(st);
        st = prepare(
            "INSERT INTO local_record_data (record_id, table_id, fields, updated_at_utc_ms) "
            "VALUES (?1, ?2, ?3, 0)");
        sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, table_.id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, fields_json.c_str(), -1, SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(st), SQLITE_DONE) << sqlite3_errmsg(db());
        sqlite3_finalize(st);
        exec(db(), "DELETE FROM local_search_write_owner");
        // Counting again instead of adding one keeps the number right after any mix of inserts;
        // without a WHERE it covers each table's row.
        exec(db(),
             "UPDATE local_table_stats SET record_count = (SELECT count(*) FROM local_records "
             "WHERE table_id = local_table_stats.table_id)");
    }
    // A record without a data row.
    void add_bare(const std::string& id, std::int64_t position) {
        // The id goes into the SQL text unescaped, so it must not contain a single quote.
        exec(db(),
             "INSERT INTO local_records (id, table_id, position, created_at_utc_ms, "
             "updated_at_utc_ms) VALUES ('" +
                 id + "', '" + table_.id + "', " + std::to_string(position) + ", 0, 0)");
        exec(db(),
             "UPDATE local_table_stats SET record_count = (SELECT count(*) FROM local_records "
             "WHERE table_id = local_table_stats.table_id)");
    }

private:
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db(), sql, -1, &st, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db());
        return st;
    }
    std::unique_ptr<EncryptedStore> encrypted_;
    std::unique_ptr<StoreHandle> handle_;
    TableDefinition table_;
    // Declared last and so destroyed first, while the store it was made from is still open.
    std::unique_ptr<QueryStore> reads_;
};

}  // namespace zevadev::storage::testing
