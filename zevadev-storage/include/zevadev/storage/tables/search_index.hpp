#pragma once

// Keeping the cell search index in step with record cells.
//
// Every field that takes part has a slot (0 to 1,023) per table; the full-text
// row of one cell has the rowid (record data rowid × 1024 + slot) and holds the
// cell's text as the schema's delete trigger computes it. The index is
// contentless, so an entry is withdrawn by handing the same text back: withdraw
// before the cells change and index after.
//
// Record cells change only while the single row of `local_search_write_owner`
// exists; the schema's triggers refuse every other change. Writers go through
// write_fields_with_search_index (any statement, a described set of cells) or
// apply_record_patches (merge patches; only entries whose text changes are
// rewritten), which hold that row (SearchWriteOwner) for the write.
//
// Bulk writes (an import of up to millions of rows) do not index inside their
// transaction: they queue the rowid range of the rows they added in
// `local_search_backlog`, in the same transaction, and the backlog is indexed
// afterwards in bounded batches, each in a transaction of its own (the store's
// upkeep, or the importer right after its commit). Invariant: the index holds
// exactly the entries of the cells of the rows that are not queued. So every
// index call and the delete trigger leave queued rows alone, and a batch
// indexes the cells its rows hold when it runs. The queue is in the database,
// so a crash between the import and its indexing resumes at the next open.

#include <cstdint>
#include <expected>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zevadev/model/storage_error.hpp"

struct sqlite3;

namespace zevadev::storage {

class StoreHandle;

// The cells an index call covers.
struct SearchSource {
    enum class Kind : std::uint8_t { Patches, Records, Field };
    Kind kind = Kind::Records;
    // Patches: a JSON array of [record id, patch] pairs, the patch an object keyed by field id
    // (or that object's JSON text); its cells are those of the patch's keys.
    // Records: a JSON array of record ids; every cell of each record.
    std::string json_text;
    std::string table_id;  // Field: that field's cell in every record of the table
    std::string field_id;

    static SearchSource patches(std::string pairs_json) {
        return {Kind::Patches, std::move(pairs_json), {}, {}};
    }
    static SearchSource records(std::string ids_json) {
        return {Kind::Records, std::move(ids_json), {}, {}};
    }
    static SearchSource field(std::string table, std::string field) {
        return {Kind::Field, {}, std::move(table), std::move(field)};
    }
};

// The highest rowid of the record data rows, 0 without rows: taken before a bulk append to
// name its rows afterwards.
std::expected<std::int64_t, model::StorageError> last_record_data_rowid(sqlite3* db);

// Inside the caller's transaction: queues the record data rows with rowids first..last
// (nothing when last < first) for indexing after the transaction.
std::expected<void, model::StorageError> queue_search_backlog(sqlite3* db, std::int64_t first_rowid,
                                                              std::int64_t last_rowid);

// The number of rowids still queued (rows deleted since count too): 0 when the index is
// complete. The search side tells the user that indexing is under way while it is not.
std::expected<std::int64_t, model::StorageError> search_backlog_rows(sqlite3* db);

// Inside the caller's transaction: indexes the oldest `max_rows` (> 0) queued rowids and
// returns the number still queued.
std::expected<std::int64_t, model::StorageError> index_search_backlog(sqlite3* db,
                                                                      std::int64_t max_rows);

// One batch of index_search_backlog in an immediate transaction of its own.
std::expected<std::int64_t, model::StorageError> drain_search_backlog(const StoreHandle& store,
                                                                      std::int64_t max_rows);

// Rows per backlog batch: about a tenth of a second of indexing for rows of ten cells.
inline constexpr std::int64_t kSearchBacklogBatchRows = 2000;

// Gives every pair without a slot the lowest free slot of its table;
// InvalidValue "search slots" when all 1,024 are taken.
std::expected<void, model::StorageError> ensure_search_field_slots(
    sqlite3* db, const std::vector<std::pair<std::string, std::string>>& pairs);

// The ids of the table's fields that have a slot.
std::expected<std::set<std::string>, model::StorageError> read_slotted_field_ids(
    sqlite3* db, std::string_view table_id);

// Withdraws (or, with `withdraw` false, inserts) the full-text entries of the
// source's cells; queued rows are left out. Withdrawing also drops the cells' marks.
std::expected<void, model::StorageError> index_search_cells(sqlite3* db, const SearchSource& source,
                                                            bool withdraw);

// Gives the field a slot when it has none.
std::expected<void, model::StorageError> reindex_search_records(sqlite3* db,
                                                                std::string_view table_id,
                                                                std::string_view field_id);

// A writer of record fields: runs its statements and returns the number of rows changed.
using RecordFieldsWrite = std::function<std::expected<std::int64_t, model::StorageError>()>;

// Inside the caller's transaction: withdraws the target's cells, runs `write` under the owner
// row, gives a slot to every field that now holds a value, and indexes the target's cells
// again. The target must name every cell `write` can change. Keys that are not field ids
// (the identifier rule) get no slot, so cells a peer sent under such keys stay out of the
// index rather than failing the write. Returns what `write` returned.
std::expected<std::int64_t, model::StorageError> write_fields_with_search_index(
    sqlite3* db, const SearchSource& target, const RecordFieldsWrite& write);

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

struct FieldSet;

// The touched-cells list of one cell: [[record id, "{\"field id\":null}"]].
std::string touched_cells_json(std::string_view record_id, std::string_view field_id);

// Inside the caller's transaction: stores the value (JSON text) in one cell and keeps the search
// index in step. A cell already holding an equal value is not rewritten (the record keeps its
// time). InvalidValue "field table" (scope of another table), "field" (outside the scope),
// "field id" (a quote or backslash in it); StorageFailed when the record does not exist.
std::expected<void, model::StorageError> write_cell_value(sqlite3* db, const FieldSet& scope,
                                                          std::string_view table_id,
                                                          std::string_view record_id,
                                                          std::string_view field_id,
                                                          std::string_view json_text,
                                                          std::int64_t now_utc_ms);

// Inside the caller's transaction: removes one cell (an empty one too; the record's time changes
// either way). StorageFailed when the record does not exist.
std::expected<void, model::StorageError> clear_cell_value(sqlite3* db, std::string_view record_id,
                                                          std::string_view field_id);

// Applies [record id, merge patch] pairs (`patches_json`, each record once) to the table's
// records: gives `touched_field_ids` their slots, rewrites only the entries whose indexed text
// changes, and rewrites only the records the patch changes (the others keep their time).
std::expected<void, model::StorageError> apply_record_patches(
    sqlite3* db, std::string_view table_id, const std::vector<std::string>& touched_field_ids,
    std::int64_t now_utc_ms, std::string_view patches_json);

}  // namespace zevadev::storage
