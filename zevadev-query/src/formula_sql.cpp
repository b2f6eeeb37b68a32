/*
 * Turns a field, plain or formula, into SQL text plus the parameters its placeholders bind.
 * query_value_sql starts with empty lists and hands formulas to formula_value_sql, which calls
 * itself through a callback when an expression refers to another field. Text and parameters grow
 * side by side: a callback appends its parameters when it hands back its SQL, so the order of the
 * list must match the order of the question marks.
 */
#include "zevadev/query/formula_sql.hpp"

#include <algorithm>

#include "zevadev/formula/checker.hpp"
#include "zevadev/formula/parser.hpp"
#include "zevadev/formula/sql.hpp"
#include "zevadev/query/field_sql.hpp"

namespace zevadev::query {
namespace {

using model::StorageError;

// Counts question marks outside single quotes: a = '?' AND b = ? gives 1. A doubled quote inside a
// literal flips the flag twice and so leaves it as it was.
std::size_t placeholder_count(std::string_view sql) {
    std::size_t n = 0;
    bool quoted = false;
    for (char c : sql) {
        if (c == '\'')
            quoted = !quoted;
        else if (c == '?' && !quoted)
            ++n;
    }
    return n;
}

// Appends to params, so the returned text has to follow any SQL already built on the same list.
std::string take(const SqlFragment& f, std::vector<SqlParam>& params) {
    params.insert(params.end(), f.params.begin(), f.params.end());
    return f.sql;
}

}  // namespace

// On failure params may keep entries already appended, so the caller should drop the list along
// with the error. expanding is back to its former content on every return.
std::expected<std::string, StorageError> formula_value_sql(const model::Field& field,
                                                           FieldList fields,
                                                           std::vector<SqlParam>& params,
                                                           std::vector<std::string>& expanding,
                                                           std::uint32_t depth, bool as_number) {
    if (field.field_type.kind() != model::FieldType::Kind::Formula) {
        auto value = field_value_sql(field);
        if (!value) return std::unexpected(value.error());
        return take(*value, params);
    }
    const auto& definition = field.field_type.formula_definition();
    // A JSON lookup reads a path of its source column directly, so it is neither parsed as an
    // expression nor entered in expanding.
    if (auto parts = formula::json_lookup_formula_parts(definition)) {
        auto column = formula::check_json_lookup_field(field, fields);
        if (!column) return std::unexpected(column.error());
        auto value =
            json_path_value_sql(*column->source_field, parts->path,
                                as_number || parts->kind == model::FormulaResultType::Number);
        if (!value) return std::unexpected(value.error());
        return take(*value, params);
    }
    // expanding holds just the formulas currently open. If A uses B and B uses A, the second visit
    // to A finds its id and ends the recursion; A using B twice is fine, because B is popped in
    // between.
    if (std::find(expanding.begin(), expanding.end(), field.id) != expanding.end())
        return std::unexpected(StorageError::invalid_value("formula cycle"));
    auto expr = formula::parse_formula(definition.expression);
    if (!expr) return std::unexpected(StorageError::invalid_value("formula expression"));
    expanding.push_back(field.id);
    // Parameters before this index belong to the caller. If 3 are there already and this formula,
    // nested ones included, brings the list to 5, its SQL must hold 5 - 3 = 2 placeholders.
    const std::size_t first_param = params.size();

    formula::FormulaFieldSql field_sql =
        [&](std::string_view id, std::optional<std::string_view> pointer,
            bool numeric) -> std::expected<std::string, StorageError> {
        const model::Field* ref = find_field(fields, id);
        if (ref == nullptr) return std::unexpected(StorageError::invalid_value("field"));
        if (pointer) {
            auto value = json_path_value_sql(*ref, *pointer, numeric);
            if (!value) return std::unexpected(value.error());
            return take(*value, params);
        }
        return formula_value_sql(*ref, fields, params, expanding, depth + 1, false);
    };
    // Literals travel as bound parameters, not as SQL text; true and false become the integers 1
    // and 0.
    formula::FormulaLiteralSql literal_sql =
        [&](const formula::FormulaValue& v) -> std::expected<std::string, StorageError> {
        if (v.is_text())
            params.push_back(SqlText{v.as_text()});
        else if (v.is_number())
            params.emplace_back(std::in_place_type<SqlReal>, SqlReal{v.as_number()});
        else if (v.is_boolean())
            params.emplace_back(std::in_place_type<SqlInteger>,
                                SqlInteger{std::uint8_t(v.as_boolean() ? 1 : 0)});
        else
            return std::unexpected(StorageError::invalid_value("formula literal"));
        return std::string("?");
    };
    formula::FormulaFieldIsNumeric is_numeric = [&](std::string_view id) {
        return formula::is_numeric_field(fields, id);
    };
    auto sql =
        formula::compile_formula_sql(*expr, field_sql, literal_sql, depth, as_number, is_numeric);
    expanding.pop_back();
    if (!sql) return std::unexpected(sql.error());
    // Every placeholder binds the parameter appended for it; a text repeated by the compiler
    // would shift all later ones, so refuse rather than bind wrongly.
    if (placeholder_count(*sql) != params.size() - first_param)
        return std::unexpected(StorageError::invalid_value("formula expression"));
    return std::move(*sql);
}

std::expected<SqlFragment, StorageError> query_value_sql(const model::Field& field,
                                                         FieldList fields) {
    if (field.field_type.kind() != model::FieldType::Kind::Formula) return field_value_sql(field);
    std::vector<SqlParam> params;
    std::vector<std::string> expanding;
    auto sql = formula_value_sql(field, fields, params, expanding, 0, false);
    if (!sql) return std::unexpected(sql.error());
    return SqlFragment(std::move(*sql), std::move(params));
}

}  // namespace zevadev::query
