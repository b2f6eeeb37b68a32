/*
 * Loads one record and its cells by record id. The order is fixed by what each step needs: the row
 * gives the table, the table's fields give the types, and the types are needed to read the cells.
 * A record that does not exist is an empty optional, while a blank id or a failed query is an
 * error.
 */
#include "zevadev/storage/integration/local_record.hpp"

#include "sql.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/fields.hpp"

namespace zevadev::storage {

using model::StorageError;

std::expected<std::optional<StoredRecord>, StorageError> find_local_record(
    const StoreHandle& store, std::string_view record_id) {
    if (model::is_blank(record_id)) return std::unexpected(StorageError::empty_value("record"));
    sqlite3* db = store.connection();
    auto st = detail::Statement::prepare(
        db, "SELECT id, table_id, position FROM local_records WHERE id = ?1");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, record_id); !ok) return std::unexpected(ok.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<StoredRecord>{};
    StoredRecord record;
    record.id = st->text(0);
    // Comes from the row, not from the caller, who must compare it when a certain table is
    // expected.
    record.table_id = st->text(1);
    record.position = st->int64(2);

    auto fields = load_table_fields(db, record.table_id);
    if (!fields) return std::unexpected(fields.error());
    const FieldTypeMap types = field_type_map(*fields);
    const std::string ids[] = {record.id};
    auto cells = load_all_record_cells(db, record.table_id, ids, types);
    if (!cells) return std::unexpected(cells.error());
    // A record without stored cells is still returned, with no cells.
    if (auto it = cells->find(record.id); it != cells->end()) record.cells = std::move(it->second);
    return std::optional<StoredRecord>(std::move(record));
}

}  // namespace zevadev::storage
