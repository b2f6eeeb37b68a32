#pragma once

// Keeping the cell search index in step with record cells: the least of the
// search subsystem that cell writes need.
//
// Every field that takes part has a slot (0 to 1,023) per table; the full-text
// row of one cell has the rowid (record data rowid × 1024 + slot) and holds the
// cell's text as the schema's delete trigger computes it. The index is
// contentless, so an entry is withdrawn by handing the same text back: withdraw
// before the cells change and index after.
//
// Record cells change only while the single row of `local_search_write_owner`
// exists; the schema's triggers refuse every other change. SearchWriteOwner
// holds that row for one write.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zevadev/model/storage_error.hpp"

struct sqlite3;

namespace zevadev::storage {

// What an index call covers.
struct SearchSource {
    enum class Kind : std::uint8_t { Records, Field, NewRows };
    Kind kind = Kind::Records;
    std::string record_ids_json;  // Records: a JSON array of record ids
    std::string table_id;         // Field, NewRows
    std::string field_id;         // Field
    // Records only: limit to these fields (a JSON array of ids); empty for every
    // slot field.
    std::string field_ids_json;
    std::int64_t after_rowid = 0;  // NewRows: the record data rows above this rowid

    static SearchSource records(std::string ids_json, std::string field_ids_json = {}) {
        return {Kind::Records, std::move(ids_json), {}, {}, std::move(field_ids_json), 0};
    }
    static SearchSource field(std::string table, std::string field) {
        return {Kind::Field, {}, std::move(table), std::move(field), {}, 0};
    }
    // The rows a bulk append added to the table inside the current transaction: every record
    // data row of the table whose rowid is above the highest one before the append.
    static SearchSource new_rows(std::string table, std::int64_t after_rowid) {
        return {Kind::NewRows, {}, std::move(table), {}, {}, after_rowid};
    }
};

// The highest rowid of the record data rows, 0 without rows: taken before a bulk append to
// name its rows afterwards.
std::expected<std::int64_t, model::StorageError> last_record_data_rowid(sqlite3* db);

// Gives every pair without a slot the lowest free slot of its table;
// InvalidValue "search slots" when all 1,024 are taken.
std::expected<void, model::StorageError> ensure_search_field_slots(
    sqlite3* db, const std::vector<std::pair<std::string, std::string>>& pairs);

// Withdraws (or, with `withdraw` false, inserts) the full-text entries of the
// source's cells.
std::expected<void, model::StorageError> index_search_cells(sqlite3* db, const SearchSource& source,
                                                            bool withdraw);

// Gives the field a slot when it has none.
std::expected<void, model::StorageError> reindex_search_records(sqlite3* db,
                                                                std::string_view table_id,
                                                                std::string_view field_id);

// Holds the owner row for one write of record cells; the row goes when the
// guard does.
class SearchWriteOwner {
public:
    static std::expected<SearchWriteOwner, model::StorageError> take(sqlite3* db);
    SearchWriteOwner(SearchWriteOwner&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
    SearchWriteOwner(const SearchWriteOwner&) = delete;
    SearchWriteOwner& operator=(const SearchWriteOwner&) = delete;
    SearchWriteOwner& operator=(SearchWriteOwner&&) = delete;
    ~SearchWriteOwner();
    // Deletes the row now and reports the result.
    std::expected<void, model::StorageError> release();

private:
    explicit SearchWriteOwner(sqlite3* db) : db_(db) {}
    sqlite3* db_;
};

// Applies [record id, merge patch] pairs (`patches_json`) to the table's
// records, touching only rows whose cells change, and keeps the index of the
// touched fields in step.
std::expected<void, model::StorageError> apply_record_patches(
    sqlite3* db, std::string_view table_id, const std::vector<std::string>& touched_field_ids,
    std::int64_t now_utc_ms, std::string_view patches_json);

}  // namespace zevadev::storage
