/*
 * Reads the stored cells of a batch of records and decodes each by its field's type.
 * load_record_cells lets SQLite pick out the requested fields, with one column per field for a few
 * and grouped json_extract calls for many. load_all_record_cells fetches each record's whole JSON
 * text and parses it here. Both use decode_stored_cell, leave out cells that do not suit their
 * type, and either fail on a record whose data is unusable or list its id for the caller.
 */
#include "zevadev/storage/reads/record_cells.hpp"

#include <algorithm>
#include <set>

#include "statement_values.hpp"
#include "zevadev/query/field_sql.hpp"

namespace zevadev::storage {
namespace {

namespace json = platform::json;
using detail::Statement;
using model::CellValue;
using model::StorageError;
using Kind = model::FieldType::Kind;

StorageError bad_fields() { return StorageError::invalid_value("record fields"); }

// Looks only at the first character that is not JSON white space and does not parse: " [1]"
// passes, "3" and empty text do not.
bool is_json_container_text(std::string_view text) {
    const auto start = text.find_first_not_of(" \t\n\r");
    return start != std::string_view::npos && (text[start] == '[' || text[start] == '{');
}

void append_marks(std::string& sql, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) sql += i == 0 ? "?" : ", ?";
}

// Decodes one stored value into the map; the text must be JSON.
std::expected<void, StorageError> put_cell(CellMap& cells, const std::string& field_id,
                                           const model::FieldType& type, std::string_view text) {
    auto value = json::parse(text);
    if (!value) return std::unexpected(bad_fields());
    // Text that parses but does not suit the field type is no error; the cell is simply left out.
    if (auto cell = decode_stored_cell(type, *value)) cells[field_id] = std::move(*cell);
    return {};
}

}  // namespace

FieldTypeMap field_type_map(std::span<const model::Field> fields) {
    FieldTypeMap out;
    for (const auto& f : fields) out.emplace(f.id, f.field_type);
    return out;
}

// An empty result means that the record has no cell for the field. JSON null, and arrays or
// objects not wrapped in a string, end that way for all types.
std::optional<CellValue> decode_stored_cell(const model::FieldType& type,
                                            const json::Value& value) {
    const Kind kind = type.kind();
    if (value.is_bool()) {
        if (kind == Kind::Boolean || kind == Kind::Enrichment)
            return CellValue::boolean(value.as_bool());
        return std::nullopt;
    }
    if (value.is_number()) {
        if (kind == Kind::Number || kind == Kind::Enrichment) {
            if (auto d = value.as_finite_double()) return CellValue::number(*d);
            return std::nullopt;
        }
        if (kind == Kind::Date) {
            if (auto ms = value.as_i64()) return CellValue::date(*ms);
        }
        return std::nullopt;
    }
    if (!value.is_string()) return std::nullopt;
    const std::string& s = value.as_string();
    switch (kind) {
        case Kind::Text:
        case Kind::Url:
        case Kind::Email:
        case Kind::Phone:
        case Kind::SingleSelect:
            return CellValue::text(s);
        case Kind::Json:
            if (json::parse(s)) return CellValue::json(s);
            return std::nullopt;
        // The options are stored as a string that itself holds JSON. The string "[\"a\"]" is kept,
        // while "3" parses but is no container and is dropped.
        case Kind::MultiSelect: {
            auto inner = json::parse(s);
            if (inner && (inner->is_array() || inner->is_object())) return CellValue::json(s);
            return std::nullopt;
        }
        // A formula has a stored cell only when the string holds an object with a "$override"
        // member; other text is ignored.
        case Kind::Formula: {
            auto inner = json::parse(s);
            if (inner && inner->is_object() && inner->find("$override") != nullptr)
                return CellValue::json(s);
            return std::nullopt;
        }
        case Kind::Enrichment:
            return is_json_container_text(s) ? CellValue::json(s) : CellValue::text(s);
        default:
            return std::nullopt;
    }
}

// Records without a data row appear neither in the result nor in undecodable. An empty list of
// records or fields returns at once, which also keeps "IN ()" out of the SQL.
std::expected<RecordCellMaps, StorageError> load_record_cells(
    sqlite3* db, std::string_view table_id, std::span<const std::string> record_ids,
    const FieldTypeMap& fields, std::span<const std::string> requested,
    std::vector<std::string>* undecodable) {
    RecordCellMaps out;
    if (record_ids.empty() || requested.empty()) return out;
    const bool narrow = requested.size() <= kNarrowCellColumns;
    std::vector<std::string> ids;  // the id behind each path
    if (narrow) {
        ids.assign(requested.begin(), requested.end());
    } else {
        // The set drops ids asked for twice and ids without a known type, so in the wide form each
        // remaining id has an entry in fields.
        std::set<std::string> known;
        for (const auto& id : requested)
            if (fields.contains(id)) known.insert(id);
        ids.assign(known.begin(), known.end());
    }
    std::vector<std::string> paths;
    for (const auto& id : ids) {
        auto path = query::field_json_path(id);
        if (!path) return std::unexpected(path.error());
        paths.push_back(std::move(*path));
    }
    // The wide form: groups of at most kPathsPerExtract paths, each of at least two so that
    // json_extract always answers an array.
    std::vector<std::size_t> groups;
    if (!narrow) {
        // With no known field left, two dummy paths keep the statement in its usual shape. Each
        // record's data is still checked, and a good record gets an empty map.
        if (paths.empty()) paths = {"$[0]", "$[0]"};
        for (std::size_t left = paths.size(); left > 0;) {
            std::size_t n = std::min(left, kPathsPerExtract);
            // If the limit were 4, nine paths would split into 4, 3 and 2: the second group gives
            // one up so that the last does not end with a single path.
            if (left - n == 1) --n;  // never leave a single path for the last group
            groups.push_back(n);
            left -= n;
        }
    }
    // Stored data that is no JSON fails the whole statement in SQLite's JSON functions. Guarding
    // every call with json_valid would parse each record's cells object once more (json_valid
    // does not share the parse the other calls cache), so the statement runs unguarded first
    // and only a failure reads again guarded: there no JSON reads as NULL, and the last column
    // says whether the record's data is a JSON object.
    auto select = [&](bool guarded) {
        // The guarded form holds the same placeholders in the same order, so both reads can bind
        // the same values.
        auto guard = [&](const std::string& call, const char* otherwise) {
            return guarded ? "iif(json_valid(fields), " + call + ", " + otherwise + ")" : call;
        };
        std::string sql = "SELECT record_id";
        if (narrow) {
            for (std::size_t i = 0; i < paths.size(); ++i) sql += ", " + guard("fields -> ?", "NULL");
        } else {
            for (std::size_t n : groups) {
                std::string call = "json_extract(fields, ";
                append_marks(call, n == 1 ? 2 : n);
                sql += ", " + guard(call + ")", "NULL");
            }
            sql += ", " + guard("json_type(fields)", "NULL");
        }
        sql += ", " + guard("json_type(fields) = 'object'", "0") +
               " FROM local_record_data WHERE table_id = ? AND record_id IN (";
        append_marks(sql, record_ids.size());
        sql += ")";
        return sql;
    };
    // The order follows the SQL: paths first, then the table, then the records.
    std::vector<SqlValue> values;
    if (narrow) {
        for (const auto& p : paths) values.emplace_back(p);
    } else {
        std::size_t at = 0;
        for (std::size_t n : groups) {
            for (std::size_t i = 0; i < n; ++i) values.emplace_back(paths[at + i]);
            // A group of one path binds it twice, matching the two marks in the SQL, because
            // json_extract with a single path returns the bare value and not an array.
            if (n == 1) values.emplace_back(paths[at]);
            at += n;
        }
    }
    values.emplace_back(std::string(table_id));
    for (const auto& id : record_ids) values.emplace_back(id);

    // Column 0 is the record id. Three groups fill columns 1 to 3, which puts the type at 4 and
    // the validity flag at 5. The narrow form has no type column: two ids fill 1 and 2, and the
    // flag is at 3.
    const int type_column = 1 + static_cast<int>(groups.size());
    const int valid_column = narrow ? 1 + static_cast<int>(ids.size()) : type_column + 1;
    int failed_code = SQLITE_OK;  // SQLite's code when the last read failed in SQLite
    // The parameters hide the outer names: undecodable is here the local list bad, or null when
    // the caller gave no list.
    auto read = [&](const std::string& sql, RecordCellMaps& out,
                    std::vector<std::string>* undecodable) -> std::expected<void, StorageError> {
        auto st = detail::prepare_bound(db, sql, values);
        if (!st) {
            // Taken at once, before another call on the connection can replace it; the retry below
            // depends on it.
            failed_code = sqlite3_errcode(db);
            return std::unexpected(st.error());
        }
        while (true) {
            auto row = st->step();
            if (!row) {
                failed_code = sqlite3_errcode(db);
                return std::unexpected(row.error());
            }
            if (!*row) break;
            auto cells = [&]() -> std::expected<CellMap, StorageError> {
                CellMap cells;
                if (st->int64(valid_column) == 0) return std::unexpected(bad_fields());
                if (narrow) {
                    for (std::size_t i = 0; i < ids.size(); ++i) {
                        auto field = fields.find(ids[i]);
                        if (field == fields.end()) continue;
                        const int column = static_cast<int>(i) + 1;
                        // The -> operator gives SQL NULL for a missing member, so the field gets
                        // no cell. A stored JSON null arrives as the text null instead and is
                        // dropped by the decoder.
                        if (st->is_null(column)) continue;
                        if (auto ok = put_cell(cells, ids[i], field->second, st->text(column)); !ok)
                            return std::unexpected(ok.error());
                    }
                    return cells;
                }
                if (st->is_null(type_column)) return detail::sql_failure(SQLITE_MISMATCH);
                if (st->text(type_column) != "object") return std::unexpected(bad_fields());
                std::size_t at = 0;
                for (std::size_t g = 0; g < groups.size(); ++g) {
                    const int column = static_cast<int>(g) + 1;
                    if (st->is_null(column)) return detail::sql_failure(SQLITE_MISMATCH);
                    auto array = json::parse(st->text(column));
                    // A doubled path comes back as two elements, though only the first is read
                    // below.
                    const std::size_t expected = groups[g] == 1 ? 2 : groups[g];
                    if (!array || !array->is_array() || array->size() != expected)
                        return std::unexpected(bad_fields());
                    for (std::size_t i = 0; i < groups[g]; ++i, ++at) {
                        if (at >= ids.size()) break;  // a dummy path
                        const json::Value& v = array->items()[i];
                        // The lookup is used without a check because the wide form kept only ids
                        // found in fields.
                        if (auto cell = decode_stored_cell(fields.find(ids[at])->second, v))
                            cells[ids[at]] = std::move(*cell);
                    }
                }
                return cells;
            }();
            if (!cells) {
                // Only unusable record data can be skipped, and only when the caller gave a list.
                // Other errors end the read even then.
                if (undecodable == nullptr || cells.error() != bad_fields()) {
                    return std::unexpected(cells.error());
                }
                undecodable->push_back(st->text(0));
                continue;
            }
            out[st->text(0)] = std::move(*cells);
        }
        return {};
    };
    // Collected apart from the caller's list, which is added to only after a read has succeeded.
    std::vector<std::string> bad;
    auto ok = read(select(false), out, undecodable ? &bad : nullptr);
    if (!ok && failed_code == SQLITE_ERROR) {  // "malformed JSON" among the records
        // The failed read may have delivered some records already. Without clearing, the second
        // pass would list bad ones twice.
        out.clear();
        bad.clear();
        ok = read(select(true), out, undecodable ? &bad : nullptr);
    }
    if (!ok) return std::unexpected(ok.error());
    if (undecodable) undecodable->insert(undecodable->end(), bad.begin(), bad.end());
    return out;
}

// Takes every member of the stored object that has a known field, so no JSON paths are built and
// SQLite does no JSON work.
std::expected<RecordCellMaps, StorageError> load_all_record_cells(
    sqlite3* db, std::string_view table_id, std::span<const std::string> record_ids,
    const FieldTypeMap& fields, std::vector<std::string>* undecodable) {
    RecordCellMaps out;
    if (record_ids.empty()) return out;
    // The stored text is parsed once, here: SQLite's own validity check and minifying would read
    // it twice more, and text that does not parse is undecodable either way.
    std::string sql =
        "SELECT record_id, fields FROM local_record_data WHERE table_id = ? AND record_id IN (";
    append_marks(sql, record_ids.size());
    sql += ")";
    std::vector<SqlValue> values{std::string(table_id)};
    for (const auto& id : record_ids) values.emplace_back(id);
    auto st = detail::prepare_bound(db, sql, values);
    if (!st) return std::unexpected(st.error());
    while (true) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        std::optional<json::Value> object;
        if (!st->is_null(1)) {
            if (auto parsed = json::parse(st->text(1)); parsed && parsed->is_object())
                object = std::move(*parsed);
        }
        // Covers NULL, text that does not parse and JSON that is no object. The id goes straight
        // into the caller's list, so ids added before a later SQL failure stay there.
        if (!object) {
            if (undecodable == nullptr) return std::unexpected(bad_fields());
            undecodable->push_back(st->text(0));
            continue;
        }
        CellMap cells;
        for (const auto& member : object->members()) {
            auto field = fields.find(member.key);
            // Members without an entry in fields are skipped, so leftover data of an unknown field
            // does no harm to the record.
            if (field == fields.end()) continue;
            if (auto cell = decode_stored_cell(field->second, member.value))
                cells[member.key] = std::move(*cell);
        }
        out[st->text(0)] = std::move(cells);
    }
    return out;
}

}  // namespace zevadev::storage
