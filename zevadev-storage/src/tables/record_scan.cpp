#include "zevadev/storage/tables/record_scan.hpp"

#include "sql.hpp"
#include "zevadev/model/cell_json.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::storage {

namespace json = platform::json;
using detail::Statement;
using model::CellValue;
using model::FieldType;
using model::StorageError;

std::expected<std::map<std::string, CellValue>, StorageError> decode_record_fields_json(
    std::string_view text, const std::vector<Field>& fields) {
    auto value = json::parse(text);
    if (!value || !value->is_object()) return std::unexpected(StorageError::invalid_value("record fields"));
    std::map<std::string_view, FieldType::Kind> kinds;
    for (const auto& field : fields) kinds.emplace(field.id, field.field_type.kind());
    std::map<std::string, CellValue> cells;
    for (const auto& member : value->members()) {
        if (member.value.is_null()) continue;
        auto kind = kinds.find(member.key);
        if (kind != kinds.end() && kind->second == FieldType::Kind::Date) {
            if (auto ms = member.value.as_i64()) {
                cells[member.key] = CellValue::date(*ms);
                continue;
            }
        }
        if (kind != kinds.end() && kind->second == FieldType::Kind::Json && member.value.is_string()) {
            cells[member.key] = CellValue::json(member.value.as_string());
            continue;
        }
        auto cell = model::cell_value_from_json(member.value);
        if (!cell) return std::unexpected(StorageError::invalid_value("record fields"));
        cells[member.key] = std::move(*cell);
    }
    return cells;
}

std::expected<void, StorageError> scan_table_records(
    sqlite3* db, std::string_view table_id,
    const std::function<std::expected<void, StorageError>(const ScannedRecord&)>& visitor) {
    if (model::trim_white_space(table_id).empty()) {
        return std::unexpected(StorageError::empty_value("table"));
    }
    auto fields = load_table_fields(db, table_id);
    if (!fields) return std::unexpected(fields.error());
    auto st = Statement::prepare(
        db,
        "SELECT r.id, r.table_id, coalesce(CAST(d.fields AS TEXT), '{}'), r.position FROM "
        "local_records AS r LEFT JOIN local_record_data AS d ON d.record_id = r.id AND "
        "d.table_id = r.table_id WHERE r.table_id = ?1 ORDER BY r.position, r.id");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, table_id); !ok) return ok;
    while (true) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return {};
        auto cells = decode_record_fields_json(st->text(2), *fields);
        if (!cells) return std::unexpected(cells.error());
        if (auto ok = visitor(ScannedRecord{st->text(0), st->text(1), st->int64(3), std::move(*cells)});
            !ok) {
            return ok;
        }
    }
}

}  // namespace zevadev::storage
