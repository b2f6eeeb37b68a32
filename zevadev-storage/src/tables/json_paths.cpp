#include "zevadev/storage/tables/json_paths.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include "reads/statement_values.hpp"
#include "zevadev/formula/source.hpp"
#include "zevadev/model/input_binding.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/query/field_sql.hpp"
#include "zevadev/query/filter.hpp"
#include "zevadev/storage/reads/query_clock.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/fields.hpp"

namespace zevadev::storage {

namespace json = platform::json;
using model::StorageError;

namespace {

// The first `count` characters of a text, or the whole text when it is shorter; whether it was
// cut.
bool cut_to_chars(std::string& text, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t n = 0; n < count && pos < text.size(); ++n) model::next_code_point(text, pos);
    if (pos >= text.size()) return false;
    text.resize(pos);
    return true;
}

// The value as a page holds it: strings over the cap cut, structures over the cap as the cut
// text of their JSON; whether it was shortened.
bool shorten(json::Value& value) {
    if (value.is_string()) {
        std::string text = value.as_string();
        if (!cut_to_chars(text, kExtractValueChars)) return false;
        value = json::Value::string(std::move(text));
        return true;
    }
    if (value.is_array() || value.is_object()) {
        std::string text = json::to_compact(value);
        if (!cut_to_chars(text, kExtractValueChars)) return false;
        value = json::Value::string(std::move(text));
        return true;
    }
    return false;
}

}  // namespace

std::expected<JsonPathPage, StorageError> extract_json_path_values(
    const StoreHandle& store, std::string_view table_id, std::string_view field_id,
    std::string_view json_path, const query::FilterSpec& filter, std::int64_t limit,
    std::uint64_t offset) {
    if (auto ok = model::validate_json_path(json_path); !ok) return std::unexpected(ok.error());
    if (limit < 1 || limit > kMaxExtractRows) {
        return std::unexpected(StorageError::invalid_value("extract limit"));
    }
    if (model::is_blank(table_id)) return std::unexpected(StorageError::empty_value("table"));
    if (model::is_blank(field_id)) return std::unexpected(StorageError::empty_value("field"));

    sqlite3* db = store.connection();
    auto fields = load_table_fields(db, table_id);
    if (!fields) return std::unexpected(fields.error());
    const model::Field* field = nullptr;
    for (const auto& f : *fields) {
        if (f.id == field_id) field = &f;
    }
    if (field == nullptr) return std::unexpected(StorageError::invalid_value("field"));
    const auto kind = field->field_type.kind();
    if (kind != model::FieldType::Kind::Json && kind != model::FieldType::Kind::Enrichment) {
        return std::unexpected(StorageError::invalid_value("field type"));
    }

    auto clock = query_clock_now(store);
    if (!clock) return std::unexpected(clock.error());
    if (auto ok = query::validate_filter_spec(filter, *fields); !ok) {
        return std::unexpected(ok.error());
    }
    auto condition = query::compile_filter(filter, *fields, clock->relative_dates());
    if (!condition) return std::unexpected(condition.error());
    auto cell = query::field_value_sql(*field);
    if (!cell) return std::unexpected(cell.error());
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::unexpected(StorageError::invalid_value("offset"));
    }

    const std::string sql = "SELECT r.id, " + cell->sql +
                            " AS cell_json FROM local_records r LEFT JOIN local_record_data d ON "
                            "d.record_id = r.id WHERE r.table_id = ? AND (" +
                            condition->sql + ") ORDER BY r.position ASC, r.id ASC LIMIT ? OFFSET ?";
    std::vector<SqlValue> values;
    push_sql_params(values, cell->params);
    values.emplace_back(std::string(table_id));
    push_sql_params(values, condition->params);
    values.emplace_back(limit + 1);
    values.emplace_back(static_cast<std::int64_t>(offset));
    auto st = detail::prepare_bound(db, sql, values);
    if (!st) return std::unexpected(st.error());
    std::vector<std::pair<std::string, std::optional<std::string>>> rows;
    for (;;) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        rows.emplace_back(st->text(0), st->optional_text(1));
    }

    JsonPathPage page;
    page.more = static_cast<std::int64_t>(rows.size()) > limit;
    page.next_offset = offset + static_cast<std::uint64_t>(limit);
    std::size_t size = 0;
    const auto examined = std::min<std::size_t>(rows.size(), static_cast<std::size_t>(limit));
    for (std::size_t i = 0; i < examined; ++i) {
        const auto& [record_id, text] = rows[i];
        const json::Value* found = nullptr;
        std::expected<json::Value, json::Error> document = std::unexpected(json::Error{});
        if (text) document = json::parse(*text);
        if (document) {
            if (auto at = model::json_value_at_path(*document, json_path)) found = *at;
        }
        if (found == nullptr) {
            ++page.skipped;
            continue;
        }
        json::Value value = *found;
        const bool shortened = shorten(value);
        size += record_id.size() + json::to_compact(value).size();
        if (size > kExtractPageBytes && !page.values.empty()) {
            page.more = true;
            page.next_offset = offset + i;
            break;
        }
        if (shortened) ++page.cut;
        page.values.emplace_back(record_id, std::move(value));
    }
    return page;
}

std::expected<const model::Field*, StorageError> resolve_json_source_field(
    const std::vector<model::Field>& fields, const std::optional<std::string>& reference) {
    using Kind = model::FieldType::Kind;
    std::vector<const model::Field*> candidates;
    for (const auto& f : fields) {
        const auto kind = f.field_type.kind();
        if (kind == Kind::Json || kind == Kind::Enrichment) candidates.push_back(&f);
    }
    auto labels = [&] {
        std::vector<std::string> out;
        for (const auto* f : candidates) out.push_back(f->label);
        return out;
    };
    if (reference) {
        auto found = formula::resolve_field_name(fields, *reference);
        if (found) return *found;
        return std::unexpected(StorageError::unresolved_name(*reference, labels()));
    }
    if (candidates.size() == 1) return candidates.front();
    std::vector<const model::Field*> json_fields;
    for (const auto* f : candidates) {
        if (f->field_type.kind() == Kind::Json) json_fields.push_back(f);
    }
    if (candidates.size() > 1 && json_fields.size() == 1) return json_fields.front();
    return std::unexpected(StorageError::unresolved_name("source_field_id", labels()));
}

std::vector<std::pair<std::string, json::Value>> collect_json_samples(
    const std::vector<model::RecordRow>& records, std::string_view field_id) {
    std::vector<std::pair<std::string, json::Value>> out;
    for (const auto& record : records) {
        auto cell = record.cells.find(field_id);
        if (cell == record.cells.end() || !cell->second.is_json()) continue;
        auto parsed = json::parse(cell->second.as_text());
        if (parsed) out.emplace_back(record.id, std::move(*parsed));
    }
    return out;
}

}  // namespace zevadev::storage
