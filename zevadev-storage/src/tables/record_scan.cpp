/*
 * Reads stored records back into typed cells and works out what a page of a view shows. Three
 * readers (a whole-table scan, a range of positions, a list of ids) select the same four columns
 * in the same order and pass the fields text through decode_record_fields_json, which needs the
 * table's fields to tell apart kinds that JSON stores alike. For pages, plan_view_page combines
 * the view's filter, sort and columns with the caller's own, and read_view_page parses that plan
 * into a typed query and hands it to query_table_page.
 */
#include "zevadev/storage/tables/record_scan.hpp"

#include "sql.hpp"
#include "zevadev/model/cell_json.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/platform/assert.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/reads/query_store.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/view_columns.hpp"
#include "zevadev/storage/tables/view_queries.hpp"
#include "zevadev/storage/tables/views.hpp"

#include <algorithm>
#include <numeric>

namespace zevadev::storage {

namespace json = platform::json;
using detail::Statement;
using model::CellValue;
using model::FieldType;
using model::StorageError;

// The stored JSON does not say which kind a cell had: a date is a bare integer and a JSON cell is
// a string. The field's kind decides those cases first, and whatever is left goes to the general
// reader. A key that matches no field is still decoded, not dropped.
std::expected<std::map<std::string, CellValue>, StorageError> decode_record_fields_json(
    std::string_view text, const std::vector<Field>& fields) {
    auto value = json::parse(text);
    if (!value || !value->is_object())
        return std::unexpected(StorageError::invalid_value("record fields"));
    // The keys are views into the ids held by `fields`, which outlives this map.
    std::map<std::string_view, FieldType::Kind> kinds;
    for (const auto& field : fields) kinds.emplace(field.id, field.field_type.kind());
    std::map<std::string, CellValue> cells;
    for (const auto& member : value->members()) {
        if (member.value.is_null()) continue;
        auto kind = kinds.find(member.key);
        if (kind != kinds.end() && kind->second == FieldType::Kind::Date) {
            // With a Date field, 86400000 becomes a date and not a number. A value that is no
            // 64-bit integer falls through to the general reader.
            if (auto ms = member.value.as_i64()) {
                cells[member.key] = CellValue::date(*ms);
                continue;
            }
        }
        if (kind != kinds.end() && kind->second == FieldType::Kind::Json &&
            member.value.is_string()) {
            cells[member.key] = CellValue::json(member.value.as_string());
            continue;
        }
        // A multi-select list is kept as the text of its JSON array, like a JSON cell; read it
        // back as the list, or its choices would come out as one name.
        if (kind != kinds.end() && kind->second == FieldType::Kind::MultiSelect &&
            member.value.is_string() && member.value.as_string().starts_with('[')) {
            // The leading bracket is just a cheap first test. A choice named "[draft" starts with
            // one too, but does not parse as an array and so stays ordinary text.
            if (auto list = json::parse(member.value.as_string()); list && list->is_array()) {
                cells[member.key] = CellValue::json(member.value.as_string());
                continue;
            }
        }
        auto cell = model::cell_value_from_json(member.value);
        // One unreadable cell fails the whole record, so callers do not get a record with cells
        // silently missing.
        if (!cell) return std::unexpected(StorageError::invalid_value("record fields"));
        cells[member.key] = std::move(*cell);
    }
    return cells;
}

// Hands the records to `visitor` one by one in position order, with the id breaking ties, so
// memory holds one decoded record at a time. The first error, from a read or from the visitor,
// ends the scan and is returned. The statement is still open while the visitor runs.
std::expected<void, StorageError> scan_table_records(
    sqlite3* db, std::string_view table_id,
    const std::function<std::expected<void, StorageError>(const ScannedRecord&)>& visitor) {
    if (model::trim_white_space(table_id).empty()) {
        return std::unexpected(StorageError::empty_value("table"));
    }
    auto fields = load_table_fields(db, table_id);
    if (!fields) return std::unexpected(fields.error());
    // The left join keeps a record that has no data row; coalesce then gives it '{}', which
    // decodes to no cells.
    auto st = Statement::prepare(db,
                                 "SELECT r.id, r.table_id, coalesce(CAST(d.fields "
                                 "AS TEXT), '{}'), r.position FROM "
                                 "local_records AS r LEFT JOIN local_record_data "
                                 "AS d ON d.record_id = r.id AND "
                                 "d.table_id = r.table_id WHERE r.table_id = ?1 "
                                 "ORDER BY r.position, r.id");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, table_id); !ok) return ok;
    while (true) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return {};
        auto cells = decode_record_fields_json(st->text(2), *fields);
        if (!cells) return std::unexpected(cells.error());
        if (auto ok =
                visitor(ScannedRecord{st->text(0), st->text(1), st->int64(3), std::move(*cells)});
            !ok) {
            return ok;
        }
    }
}

namespace {

// Decodes every row of a statement selecting id, table id, fields text and position.
std::expected<std::vector<ScannedRecord>, StorageError> decode_scanned_rows(
    Statement& st, const std::vector<Field>& fields) {
    std::vector<ScannedRecord> out;
    while (true) {
        auto row = st.step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return out;
        auto cells = decode_record_fields_json(st.text(2), fields);
        if (!cells) return std::unexpected(cells.error());
        out.push_back(ScannedRecord{st.text(0), st.text(1), st.int64(3), std::move(*cells)});
    }
}

// The column order must match the indexes decode_scanned_rows reads, 0 to 3. The closing space
// matters, since callers append their WHERE directly.
constexpr std::string_view kScannedColumns =
    "SELECT r.id, r.table_id, coalesce(CAST(d.fields AS TEXT), '{}'), r.position "
    "FROM local_records r LEFT JOIN local_record_data d ON d.record_id = r.id ";

}  // namespace

// The range is half open: start 100 and count 50 read positions 100 to 149. Gaps in the positions
// make the result shorter than `count`, so its size does not tell whether the table has ended.
std::expected<std::vector<ScannedRecord>, StorageError> read_records_in_positions(
    sqlite3* db, std::string_view table_id, std::int64_t start, std::int64_t count,
    const std::vector<Field>& fields) {
    auto st =
        Statement::prepare(db, std::string(kScannedColumns) +
                                   "WHERE r.table_id = ?1 AND r.position >= ?2 AND r.position < ?3 "
                                   "ORDER BY r.position, r.id");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, table_id); !ok) return std::unexpected(ok.error());
    if (auto ok = st->bind_int64(2, start); !ok) return std::unexpected(ok.error());
    if (auto ok = st->bind_int64(3, start + count); !ok) return std::unexpected(ok.error());
    return decode_scanned_rows(*st, fields);
}

// The rows come in no promised order, and ids the table does not hold are left out without an
// error. An id given twice yields one row. Callers that need the order of `ids` must match the
// records by id.
std::expected<std::vector<ScannedRecord>, StorageError> read_records_with_ids(
    sqlite3* db, std::string_view table_id, const std::vector<std::string>& ids,
    const std::vector<Field>& fields) {
    if (ids.empty()) return std::vector<ScannedRecord>{};
    json::Value array = json::Value::array();
    // The ids travel as one JSON array in a single parameter, so the SQL text stays the same
    // however many there are.
    for (const auto& id : ids) array.push_back(json::Value::string(id));
    auto st = Statement::prepare(
        db, std::string(kScannedColumns) +
                "WHERE r.table_id = ?1 AND r.id IN (SELECT value FROM json_each(?2))");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, table_id); !ok) return std::unexpected(ok.error());
    if (auto ok = st->bind_text(2, json::to_compact(array)); !ok) {
        return std::unexpected(ok.error());
    }
    return decode_scanned_rows(*st, fields);
}

namespace {

// Conditions in a filter handed in as JSON; a text of another shape has none.
std::size_t json_filter_condition_count(const json::Value& filter) {
    auto spec = query::parse_filter_spec_json(json::to_compact(filter));
    return spec ? filter_condition_count(spec->root) : 0;
}

json::Value filter_json_value(const query::FilterSpec& spec) {
    auto value = json::parse(query::filter_spec_to_json(spec));
    // The text was written by filter_spec_to_json just above, so a parse failure is a programming
    // error and not bad input.
    ZV_ASSERT(value.has_value(), "the filter writer gives JSON");
    return std::move(*value);
}

}  // namespace

// Both filters must hold when both have conditions: their roots become two groups under a new
// "and" root, which keeps an "or" inside either one from mixing with the other. A filter without
// conditions counts as absent, and with none on either side the result is the default FilterSpec
// as JSON.
json::Value merge_filters(const json::Value& view_filter, const std::optional<json::Value>& extra) {
    bool view_has = json_filter_condition_count(view_filter) > 0;
    bool extra_has = extra && json_filter_condition_count(*extra) > 0;
    if (view_has && extra_has) {
        json::Value groups = json::Value::array();
        // A count above zero means the filter parsed and has conditions under its root, which is
        // what lets `root` be dereferenced here.
        groups.push_back(*view_filter.find("root"));
        groups.push_back(*extra->find("root"));
        json::Value root = json::Value::object();
        root.append("combinator", json::Value::string("and"));
        root.append("items", json::Value::array());
        root.append("groups", std::move(groups));
        json::Value out = json::Value::object();
        out.append("root", std::move(root));
        return out;
    }
    if (view_has) return view_filter;
    if (extra_has) return *extra;
    return filter_json_value(query::FilterSpec{});
}

// Gathers all that a page query needs without reading records. The caller's filter narrows the
// view's filter, while the caller's sort keys replace the view's. Without a view id, the columns
// come from the table's default view.
std::expected<ViewPagePlan, StorageError> plan_view_page(
    const StoreHandle& store, std::string_view workspace_id, std::string_view table_id,
    std::optional<std::string_view> view_id, const std::optional<json::Value>& extra_filter,
    const std::optional<json::Value>& sort_keys) {
    sqlite3* db = store.connection();
    // This comes before any loading, so a table outside the workspace is refused first.
    if (auto ok = check_table_in_workspace(db, workspace_id, table_id); !ok)
        return std::unexpected(ok.error());
    auto table = load_table(store, table_id);
    if (!table) return std::unexpected(table.error());
    if (!*table) return std::unexpected(StorageError::invalid_value("table"));
    auto query = resolve_view(db, table_id, view_id);
    if (!query) return std::unexpected(query.error());
    ViewPagePlan plan;
    plan.filter = merge_filters(filter_json_value(query->filter), extra_filter);
    // An empty list still counts as given, so it replaces the view's sort instead of falling back
    // to it.
    if (sort_keys) {
        plan.sort_keys = *sort_keys;
    } else {
        auto sort = json::parse(query::sort_spec_to_json(query->sort));
        ZV_ASSERT(sort.has_value() && sort->find("keys") != nullptr, "the sort writer gives JSON");
        plan.sort_keys = std::move(*sort->find("keys"));
    }
    std::string column_view = view_id ? std::string(*view_id) : default_view_id(table_id);
    auto columns = load_view_columns_or_default(db, table_id, column_view);
    if (!columns) return std::unexpected(columns.error());
    // `placed` has to keep the order of the table's fields, because its indexes are used on
    // `fields` below.
    auto placed = merge_fields_with_columns((*table)->fields, *columns);
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < placed.size(); ++i) {
        if (placed[i].visible) order.push_back(i);
    }
    // Stability leaves fields with equal positions in table order: visible A, B and C at positions
    // 2, 1 and 1 come out as B, C, A.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return placed[a].position < placed[b].position;
    });
    // The ids have to be copied out before the table is moved into the plan.
    for (std::size_t i : order) plan.field_ids.push_back((*table)->fields[i].id);
    plan.table = std::move(**table);
    return plan;
}

std::expected<TableBlockPage, StorageError> read_view_page(
    QueryStore& store, std::string_view workspace_id, std::string_view table_id,
    std::optional<std::string_view> view_id, const std::optional<json::Value>& extra_filter,
    const std::optional<json::Value>& sort_keys, const PageStart& start) {
    // The plan treats an extra filter it cannot read as no filter; a page read refuses it
    // instead of answering with more rows than the caller asked for.
    if (extra_filter && !query::parse_filter_spec_json(json::to_compact(*extra_filter)))
        return std::unexpected(StorageError::invalid_value("filter"));
    auto plan = plan_view_page(store.store(), workspace_id, table_id, view_id, extra_filter,
                               sort_keys);
    if (!plan) return std::unexpected(plan.error());
    auto filter = query::parse_filter_spec_json(json::to_compact(plan->filter));
    if (!filter) return std::unexpected(StorageError::invalid_value("filter"));
    // The plan holds the bare key array, while the reader takes a whole sort object, so [] becomes
    // {"keys":[]}. Sort keys from the caller are first checked here.
    auto sort = query::read_sort_spec("{\"keys\":" + json::to_compact(plan->sort_keys) + "}");
    if (!sort) return std::unexpected(StorageError::invalid_value("sort keys"));
    TableBlockQuery q{std::move(*filter), std::move(sort->keys)};
    return query_table_page(store, plan->table, std::move(plan->field_ids), q,
                            static_cast<std::uint32_t>(plan->page_size), start);
}

}  // namespace zevadev::storage
