/*
 * Tells whether a field keeps values in its table's records, and strips one field's values from
 * those records. Both functions run on the caller's SQLite connection: the first reads the stored
 * type, the second rewrites the JSON in local_record_data together with the search index and then
 * drops the field's search slot. Neither calls the other, and the removal does not look at the
 * field's type.
 */
#include "zevadev/storage/tables/field_values.hpp"

#include "sql.hpp"
#include "zevadev/storage/tables/cells.hpp"
#include "zevadev/storage/tables/fields.hpp"
#include "zevadev/storage/tables/search_index.hpp"

namespace zevadev::storage {

using detail::Result;
using detail::Statement;
using model::StorageError;

std::expected<bool, StorageError> field_stores_values(sqlite3* db, std::string_view table_id,
                                                      std::string_view field_id) {
    auto st = Statement::prepare(db,
                                 "SELECT field_type_json FROM local_fields "
                                 "WHERE table_id = ?1 AND id = ?2");
    if (!st) return std::unexpected(st.error());
    Result<void> ok;
    if (!(ok = st->bind_text(1, table_id)) || !(ok = st->bind_text(2, field_id))) {
        return std::unexpected(ok.error());
    }
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(StorageError::invalid_value("field"));
    std::string text = st->text(0);
    // The bare JSON string is answered before parsing, since a row in this form carries no
    // definition for field_type_from_json to read.
    if (text == "\"Formula\"") return false;
    auto type = field_type_from_json(text);
    if (!type) return std::unexpected(type.error());
    return type->kind() != model::FieldType::Kind::Formula;
}

std::expected<void, StorageError> remove_field_values(sqlite3* db, std::string_view table_id,
                                                      std::string_view field_id,
                                                      std::int64_t now_utc_ms) {
    auto path = field_json_path(field_id);
    if (!path) return std::unexpected(path.error());
    auto removed = write_fields_with_search_index(
        db, SearchSource::field(std::string(table_id), std::string(field_id)),
        [&]() -> Result<std::int64_t> {
            // json_extract yields SQL NULL for a missing key and for a JSON null alike, so such
            // records keep both their JSON and their updated_at_utc_ms.
            auto st = Statement::prepare(
                db,
                "UPDATE local_record_data SET fields = json_remove(fields, ?2), "
                "updated_at_utc_ms = ?3 "
                "WHERE table_id = ?1 AND json_extract(fields, ?2) IS NOT NULL");
            if (!st) return std::unexpected(st.error());
            Result<void> ok;
            if (!(ok = st->bind_text(1, table_id)) || !(ok = st->bind_text(2, *path)) ||
                !(ok = st->bind_int64(3, now_utc_ms)) || !(ok = st->run())) {
                return std::unexpected(ok.error());
            }
            return sqlite3_changes64(db);
        });
    if (!removed) return std::unexpected(removed.error());
    // Must follow the update: NOT EXISTS looks for remaining values, and before the removal it
    // would find them and keep the slot. Here ?2 is the bare id and the SQL builds the path around
    // it, so f1 becomes $."f1".
    auto slot = Statement::prepare(db,
                                   "DELETE FROM local_search_field_slots WHERE "
                                   "table_id = ?1 AND field_id = ?2 AND NOT "
                                   "EXISTS (SELECT 1 FROM local_record_data WHERE "
                                   "table_id = ?1 AND json_extract(fields, "
                                   "'$.\"' || ?2 || '\"') IS NOT NULL)");
    if (!slot) return std::unexpected(slot.error());
    Result<void> ok;
    if (!(ok = slot->bind_text(1, table_id)) || !(ok = slot->bind_text(2, field_id))) return ok;
    return slot->run();
}

}  // namespace zevadev::storage
