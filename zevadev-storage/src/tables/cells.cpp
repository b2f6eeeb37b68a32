/*
 * Converts cells between typed values and the JSON kept per record in local_record_data, and reads
 * and patches that JSON. Typed values pass through cell_value_json and validate_cell_value to
 * become compact JSON text, which CellWrite carries. write_record_cells parses those texts again,
 * gathers them into one patch per record and applies the whole batch through apply_record_patches.
 * An empty optional stands for a null cell along this path.
 */
#include "zevadev/storage/tables/cells.hpp"

#include <cmath>

#include "sql.hpp"
#include "zevadev/model/json_cell_check.hpp"
#include "zevadev/storage/tables/search_index.hpp"

namespace zevadev::storage {

namespace json = platform::json;
using detail::Statement;
using model::CellValue;
using model::StorageError;

// The outer expected reports a refused value, while an empty inner optional means a null cell.
std::expected<std::optional<json::Value>, StorageError> cell_value_json(const CellValue& value) {
    switch (value.kind()) {
        case CellValue::Kind::Null:
            return std::optional<json::Value>{};
        case CellValue::Kind::Text:
            return std::optional{json::Value::string(value.as_text())};
        case CellValue::Kind::Number:
            // JSON cannot express infinity or NaN, so such a number is refused before it can reach
            // the stored text.
            if (!std::isfinite(value.as_number())) {
                return std::unexpected(StorageError::invalid_value("number cell"));
            }
            return std::optional{json::Value::from_double(value.as_number())};
        case CellValue::Kind::Boolean:
            return std::optional{json::Value::boolean(value.as_boolean())};
        case CellValue::Kind::Date:
            return std::optional{json::Value::from_i64(value.as_date())};
        case CellValue::Kind::Json: {
            // A JSON cell is stored as a JSON string that holds its text, not as a nested object:
            // the text [1] becomes "[1]" with its quotes. The text stored is the one the check
            // returns, not the input.
            auto text = model::check_json_cell_text(value.as_text());
            if (!text) return std::unexpected(text.error());
            return std::optional{json::Value::string(std::move(*text))};
        }
    }
    return std::optional<json::Value>{};
}

std::expected<std::optional<std::string>, StorageError> validate_cell_value(
    const CellValue& value) {
    auto stored = cell_value_json(value);
    if (!stored) return std::unexpected(stored.error());
    // Null yields no text at all rather than the word null, and callers pass that on as a
    // CellWrite with an empty json_text.
    if (!*stored) return std::optional<std::string>{};
    std::string out;
    out.reserve(128);
    json::write_compact(**stored, out);
    return std::optional<std::string>{std::move(out)};
}

// The first value that fails ends the conversion, so a partial list is never returned. Null cells
// still get an entry, which lets them be written as cleared.
std::expected<std::vector<CellWrite>, StorageError> cell_writes_from_cells(
    const std::map<std::string, CellValue>& cells) {
    std::vector<CellWrite> out;
    for (const auto& [field_id, value] : cells) {
        auto text = validate_cell_value(value);
        if (!text) return std::unexpected(text.error());
        out.push_back(CellWrite{field_id, std::move(*text)});
    }
    return out;
}

// Cannot fail, since the values are JSON already. An empty optional gives a write without text,
// whereas a present value is written out as it is.
std::vector<CellWrite> cell_writes_from_json(
    const std::map<std::string, std::optional<json::Value>>& cells) {
    std::vector<CellWrite> out;
    for (const auto& [field_id, value] : cells) {
        if (!value)
            out.push_back(CellWrite{field_id, std::nullopt});
        else
            out.push_back(CellWrite{field_id, json::to_compact(*value)});
    }
    return out;
}

// The quotes make SQLite take the id as one key, even with dots in it: the id a.b gives $."a.b",
// while $.a.b would look for b inside a. A double quote in the id would end the key early, so it
// is refused.
std::expected<std::string, StorageError> field_json_path(std::string_view field_id) {
    if (field_id.find('"') != std::string_view::npos) {
        return std::unexpected(StorageError::invalid_value("field id"));
    }
    return "$.\"" + std::string(field_id) + "\"";
}

// Returns the type next to the text because json_extract loses it: true comes back as 1, and a
// string comes back without its quotes.
std::expected<std::optional<StoredCellJson>, StorageError> read_stored_cell_json(
    sqlite3* db, std::string_view table_id, std::string_view record_id, std::string_view field_id) {
    auto path = field_json_path(field_id);
    if (!path) return std::unexpected(path.error());
    auto st = Statement::prepare(db,
                                 "SELECT json_extract(fields, ?1), json_type(fields, ?1) FROM "
                                 "local_record_data WHERE record_id = ?2 AND table_id = ?3");
    if (!st) return std::unexpected(st.error());
    std::expected<void, StorageError> ok;
    if (!(ok = st->bind_text(1, *path)) || !(ok = st->bind_text(2, record_id)) ||
        !(ok = st->bind_text(3, table_id))) {
        return std::unexpected(ok.error());
    }
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    // A missing record, an absent key and a stored JSON null all give the same empty result.
    if (!*row || st->is_null(0)) return std::optional<StoredCellJson>{};
    return StoredCellJson{st->text(0), st->text(1)};
}

// Checks the whole batch before patching, so one bad record or field stops all of it. It opens no
// transaction; the caller needs one if the existence check and the patch are to see the same rows.
std::expected<void, StorageError> write_record_cells(sqlite3* db, const FieldSet& fields,
                                                     std::string_view table_id,
                                                     const std::vector<RecordCellWrites>& records,
                                                     std::int64_t now_utc_ms) {
    std::set<std::string> seen;
    std::set<std::string> touched;
    json::Value entries = json::Value::array();
    for (const auto& record : records) {
        // Each record may appear once per call, and this test comes before the skip below, so a
        // repeat is refused even when it has no writes.
        if (!seen.insert(record.record_id).second) {
            return std::unexpected(StorageError::invalid_value("record"));
        }
        if (record.writes.empty()) continue;
        json::Value patch = json::Value::object();
        for (const auto& write : record.writes) {
            // A write without text keeps this default value, and its field still enters both the
            // patch and touched.
            json::Value value;
            if (write.json_text) {
                auto parsed = json::parse(*write.json_text);
                if (!parsed) return std::unexpected(StorageError::invalid_value("cell value"));
                value = std::move(*parsed);
            }
            if (fields.table_id != table_id) {
                return std::unexpected(StorageError::invalid_value("field table"));
            }
            if (!fields.field_ids.contains(write.field_id)) {
                return std::unexpected(StorageError::invalid_value("field"));
            }
            // The path itself is not used here; the call only refuses ids that could not be
            // addressed in a JSON path.
            if (auto path = field_json_path(write.field_id); !path) {
                return std::unexpected(path.error());
            }
            touched.insert(write.field_id);
            patch.set(write.field_id, std::move(value));
        }
        // Each entry is a pair of record id and patch text. Setting f1 to 5 in r1 gives
        // ["r1","{\"f1\":5}"], where the patch is a string inside the array.
        json::Value entry = json::Value::array();
        entry.push_back(json::Value::string(record.record_id));
        entry.push_back(json::Value::string(json::to_compact(patch)));
        entries.push_back(std::move(entry));
    }
    if (entries.size() == 0) return {};
    std::string array_text = json::to_compact(entries);

    // Counts the entries whose record does not exist in this table. Any count above zero fails the
    // call before a row is touched.
    auto missing = Statement::prepare(
        db,
        "SELECT count(*) FROM json_each(?1) AS j WHERE NOT EXISTS (SELECT 1 FROM "
        "local_record_data AS d WHERE d.record_id = json_extract(j.value, "
        "'$[0]') AND "
        "d.table_id = ?2)");
    if (!missing) return std::unexpected(missing.error());
    detail::Result<void> ok;
    if (!(ok = missing->bind_text(1, array_text)) || !(ok = missing->bind_text(2, table_id)))
        return ok;
    auto row = missing->step();
    if (!row) return std::unexpected(row.error());
    if (!*row || missing->int64(0) != 0) return std::unexpected(StorageError::storage_failed());
    // touched is a set, so each field id is passed once, in sorted order, however many records
    // write to it.
    return apply_record_patches(db, table_id, {touched.begin(), touched.end()}, now_utc_ms,
                                array_text);
}

}  // namespace zevadev::storage
