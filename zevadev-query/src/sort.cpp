/*
 * Checks sort keys against a table's fields and turns each one into SQL to order by. Both the
 * check and the compilation first try a key as a system column, then look the field up by id and
 * work out the type it sorts as, with a formula resolved to the type of its result. The compiled
 * key keeps the plain value apart from its ordering terms, so a caller can test the value for NULL
 * and still order by something else, such as a choice's place in its list.
 */
#include "zevadev/query/sort.hpp"

#include <string>

#include "zevadev/formula/checker.hpp"
#include "zevadev/query/field_sql.hpp"
#include "zevadev/query/formula_sql.hpp"

namespace zevadev::query {
namespace {

using model::FieldType;
using model::StorageError;
using Kind = FieldType::Kind;

StorageError sort_field() {
    return StorageError::invalid_value("sort field");
}

// CASE S WHEN ? THEN 0 ... ELSE n END: unknown and missing values after every listed text.
SqlFragment place_case(const SqlFragment& s, const std::vector<std::string>& texts) {
    // The parameters of s come first, then one per text, matching the order of the question marks.
    // Texts {a, b} give CASE s WHEN ? THEN 0 WHEN ? THEN 1 ELSE 2 END; a NULL s equals no WHEN and
    // so takes the ELSE.
    SqlFragment out = sql_format("CASE {}", {&s});
    for (std::size_t i = 0; i < texts.size(); ++i) {
        out.sql += " WHEN ? THEN " + std::to_string(i);
        out.params.push_back(SqlText{texts[i]});
    }
    out.sql += " ELSE " + std::to_string(texts.size()) + " END";
    return out;
}

// Folded text decides first and the exact text second, so values that differ only in case still
// have a fixed order. compile_keyset_condition builds its text steps in the same sequence and must
// change along with this.
std::vector<SqlFragment> text_terms(const SqlFragment& e) {
    return {sql_format("lower({})", {&e}), e};
}

}  // namespace

// The result points into the caller's list and is valid only as long as that list; nullptr means
// no field has the id.
const model::Field* find_field(FieldList fields, std::string_view id) noexcept {
    for (const auto& f : fields)
        if (f.id == id) return &f;
    return nullptr;
}

std::expected<FieldType, StorageError> effective_sort_type(const model::Field& field,
                                                           FieldList fields) {
    if (field.field_type.kind() != Kind::Formula) return field.field_type;
    // A JSON lookup sorts by the type of the value it looks up, so it is picked out before the
    // general formula check.
    if (formula::json_lookup_formula_parts(field.field_type.formula_definition())) {
        auto column = formula::check_json_lookup_field(field, fields);
        if (!column) return std::unexpected(sort_field());
        return column->value_type;
    }
    auto type = formula::formula_field_result_type(field, fields);
    if (!type) return std::unexpected(sort_field());
    switch (*type) {
        case formula::FormulaType::Number: return FieldType::number();
        case formula::FormulaType::Boolean: return FieldType::boolean();
        case formula::FormulaType::Text: return FieldType::text();
        case formula::FormulaType::Date: return FieldType::date();
        case formula::FormulaType::DateTime: {
            model::DateOptions options;
            options.include_time = true;
            return FieldType::date(options);
        }
        // A Blank result gives nothing to sort by, so it falls through to the error.
        case formula::FormulaType::Blank: break;
    }
    return std::unexpected(sort_field());
}

std::expected<void, StorageError> validate_sort_keys(std::span<const SortKey> keys,
                                                     FieldList fields) {
    if (keys.size() > kMaxSortKeys)
        return std::unexpected(StorageError::invalid_value("sort keys"));
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const SortKey& key = keys[i];
        // Comparing with earlier keys only checks each pair once, and the size limit above bounds
        // this quadratic scan.
        for (std::size_t j = 0; j < i; ++j)
            if (keys[j].field_id == key.field_id && keys[j].json_path == key.json_path)
                return std::unexpected(sort_field());
        if (system_column_of(key.field_id)) {
            if (key.json_path) return std::unexpected(sort_field());
            continue;
        }
        const model::Field* field = find_field(fields, key.field_id);
        // Enrichment fields offer no sortable paths here, so every path is refused.
        if (field == nullptr || key.json_path) return std::unexpected(sort_field());
        if (auto type = effective_sort_type(*field, fields); !type)
            return std::unexpected(type.error());
    }
    return {};
}

std::expected<CompiledSortKey, StorageError> compile_sort_key(const SortKey& key,
                                                              FieldList fields) {
    CompiledSortKey out;
    if (auto column = system_column_of(key.field_id)) {
        if (key.json_path) return std::unexpected(sort_field());
        // System columns are read straight from the record row, under the alias r, and need no
        // field definition.
        out.value = SqlFragment("r." + std::string(*column));
        out.ordering = {out.value};
        out.sort_type = FieldType::number();
        out.system_column = std::string(*column);
        return out;
    }
    const model::Field* field = find_field(fields, key.field_id);
    if (field == nullptr || key.json_path) return std::unexpected(sort_field());
    auto type = effective_sort_type(*field, fields);
    if (!type) return std::unexpected(type.error());
    out.sort_type = *type;
    const Kind declared = field->field_type.kind();
    auto value = query_value_sql(*field, fields);
    if (!value) return std::unexpected(value.error());
    out.value = std::move(*value);
    out.ordering = {out.value};
    // The declared kind is tested as well as the sort type because Url, Email and Phone keep their
    // own kinds, while a formula counts as text through its result.
    if (declared == Kind::Text || declared == Kind::Url || declared == Kind::Email ||
        declared == Kind::Phone || type->kind() == Kind::Text) {
        out.ordering = text_terms(out.value);
        out.is_text = true;
    }
    if (declared == Kind::SingleSelect || declared == Kind::MultiSelect) {
        // A multi-select is ordered by its first chosen id alone; an empty array extracts as NULL,
        // which place_case puts last.
        const SqlFragment s = declared == Kind::SingleSelect
                                  ? out.value
                                  : sql_format("json_extract({}, '$[0]')", {&out.value});
        const auto& choices = field->field_type.select_config().choices;
        if (choices.empty()) {
            out.ordering = {SqlFragment("0")};
        } else {
            std::vector<std::string> ids;
            for (const auto& c : choices) ids.push_back(c.id);
            out.ordering = {place_case(s, ids)};
        }
        out.is_select = true;
        out.is_text = false;
    }
    return out;
}

}  // namespace zevadev::query
