/*
 * Builds the SQLite expressions that read field values from the JSON column d.fields, and lists
 * the filter operators per field type. stored_value_sql is the base: for most kinds it tests the
 * stored JSON type first, so a value of the wrong type reads as NULL. field_value_sql,
 * json_path_value_sql and json_unnest_join wrap it for lookup formulas, pointers into JSON cells
 * and array elements. Paths are bound as parameters, so their order must follow the order of the
 * question marks in the SQL.
 */
#include "zevadev/query/field_sql.hpp"

#include <algorithm>

#include "zevadev/formula/checker.hpp"
#include "zevadev/model/input_binding.hpp"

namespace zevadev::query {
namespace {

using model::FieldType;
using model::StorageError;
using Kind = FieldType::Kind;

bool is_id_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Binds the same path to each question mark, so the text may hold no other placeholder and no
// literal question mark.
SqlFragment with_path_params(std::string text, const std::string& path) {
    const auto n = static_cast<std::size_t>(std::count(text.begin(), text.end(), '?'));
    return SqlFragment(std::move(text), std::vector<SqlParam>(n, SqlText{path}));
}

// The result refers to the alias d, which the surrounding query must provide.
std::expected<SqlFragment, StorageError> stored_value_sql(std::string_view field_id, Kind kind) {
    auto path = field_json_path(field_id);
    if (!path) return std::unexpected(path.error());
    const std::string x = "json_extract(d.fields, ?)";
    // Text, for example, gives CASE WHEN json_type(d.fields, ?) = 'text' THEN
    // NULLIF(json_extract(d.fields, ?), '') END, with the path bound twice. There is no ELSE, so
    // another type yields NULL.
    auto shaped = [&](std::string_view condition, const std::string& value) {
        std::string text = "CASE WHEN json_type(d.fields, ?) ";
        text.append(condition).append(" THEN ").append(value).append(" END");
        return with_path_params(std::move(text), *path);
    };
    switch (kind) {
        case Kind::Text:
        case Kind::Url:
        case Kind::Email:
        case Kind::Phone:
        case Kind::SingleSelect: return shaped("= 'text'", "NULLIF(" + x + ", '')");
        case Kind::Number: return shaped("IN ('integer', 'real')", "CAST(" + x + " AS REAL)");
        // json_type names booleans 'true' and 'false', whereas json_extract returns them as 1 and
        // 0.
        case Kind::Boolean: return shaped("IN ('true', 'false')", x);
        case Kind::Date: return shaped("= 'integer'", x);
        case Kind::Json:
        // These cells hold JSON inside a string. Without the json_valid test, a malformed cell
        // would make the JSON functions applied to this expression raise an error and fail the
        // query.
        case Kind::MultiSelect: return shaped("= 'text' AND json_valid(" + x + ")", x);
        // An enrichment value is not tied to one JSON type; only the empty string is turned into
        // NULL.
        case Kind::Enrichment: return with_path_params("NULLIF(" + x + ", '')", *path);
        case Kind::Formula: break;
    }
    return std::unexpected(StorageError::invalid_value("field"));
}

}  // namespace

// The id becomes a quoted key, so abc gives $."abc" and a dot inside an id is not read as a path
// step. A quote or backslash could end or alter the quoted key and is refused.
std::expected<std::string, StorageError> field_json_path(std::string_view field_id) {
    if (field_id.find('"') != std::string_view::npos ||
        field_id.find('\\') != std::string_view::npos)
        return std::unexpected(StorageError::invalid_value("field id"));
    std::string out = "$.\"";
    out.append(field_id).push_back('"');
    return out;
}

std::expected<SqlFragment, StorageError> field_value_sql(const model::Field& field) {
    if (field.field_type.kind() != Kind::Formula)
        return stored_value_sql(field.id, field.field_type.kind());
    // Only formulas that look up a path in a JSON field can be expressed here; other formulas give
    // an error.
    auto parts = formula::json_lookup_formula_parts(field.field_type.formula_definition());
    if (!parts) return std::unexpected(StorageError::invalid_value("field"));
    const std::string& source = parts->source_field_id;
    if (source.empty() || source.size() > 128 ||
        !std::all_of(source.begin(), source.end(), is_id_char))
        return std::unexpected(StorageError::invalid_value("field"));
    if (source.size() > 80) return std::unexpected(StorageError::invalid_value("field label"));
    model::Field temp{source, source, source, FieldType::json()};
    return json_path_value_sql(temp, parts->path, parts->kind == model::FormulaResultType::Number);
}

std::expected<SqlFragment, StorageError> json_path_value_sql(const model::Field& field,
                                                             std::string_view pointer,
                                                             bool as_number) {
    const Kind kind = field.field_type.kind();
    if (kind != Kind::Json && kind != Kind::Enrichment)
        return std::unexpected(StorageError::invalid_value("json path field type"));
    auto q = model::parse_json_path(pointer);
    if (!q) return std::unexpected(q.error());
    // An enrichment cell is read like a JSON cell: a string that must hold valid JSON.
    auto b = stored_value_sql(field.id, Kind::Json);
    if (!b) return std::unexpected(b.error());
    // The parameters of the inner expression come first and the pointer's path last, as in the
    // text.
    SqlFragment e = sql_format("json_extract({}, ?)", {&*b}, {SqlText{*q}});
    if (!as_number) return e;
    // A string such as "12" at the path reads as NULL instead of being cast to 12. The path is
    // bound twice, once for the type test and once inside e.
    return sql_format("CASE WHEN json_type({}, ?) IN ('integer', 'real') THEN CAST({} AS REAL) END",
                      {&*b, &e}, {SqlText{*q}});
}

// Splits at the "-" segment that stands for the array elements: "/items/-/name" gives prefix
// "/items" and suffix "/name", and "/-" gives an empty prefix and no suffix. Exactly one such
// segment is required.
std::expected<UnnestPath, StorageError> split_unnest_path(std::string_view pointer) {
    if (auto ok = model::validate_json_path(pointer); !ok) return std::unexpected(ok.error());
    std::vector<std::string_view> segments;
    // Drops the leading slash, which would otherwise produce an empty first segment.
    std::string_view rest = pointer.substr(1);
    while (true) {
        const auto slash = rest.find('/');
        segments.push_back(rest.substr(0, slash));
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    std::optional<std::size_t> marker;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (segments[i] != "-") continue;
        if (marker) return std::unexpected(StorageError::invalid_value("json path unnest"));
        marker = i;
    }
    if (!marker) return std::unexpected(StorageError::invalid_value("json path unnest"));
    UnnestPath out;
    for (std::size_t i = 0; i < *marker; ++i) out.prefix.append("/").append(segments[i]);
    if (!out.prefix.empty())
        if (auto ok = model::validate_json_path(out.prefix); !ok)
            return std::unexpected(ok.error());
    if (*marker + 1 < segments.size()) {
        std::string suffix;
        for (std::size_t i = *marker + 1; i < segments.size(); ++i)
            suffix.append("/").append(segments[i]);
        // The suffix stays unset when the marker comes last, which tells json_unnest_join to use
        // the element itself.
        out.suffix = std::move(suffix);
    }
    return out;
}

// Gives the join and the expression for one element under the alias u. It is an inner join, so a
// row whose cell is NULL or has nothing at the prefix disappears from the result.
std::expected<UnnestSource, StorageError> json_unnest_join(const model::Field& field,
                                                           std::string_view pointer) {
    if (field.field_type.kind() != Kind::Json)
        return std::unexpected(StorageError::invalid_value("json path field type"));
    auto split = split_unnest_path(pointer);
    if (!split) return std::unexpected(split.error());
    auto j = field_value_sql(field);
    if (!j) return std::unexpected(j.error());
    // An empty prefix means that the cell itself is the array, addressed by the root path.
    std::string prefix_path = "$";
    if (!split->prefix.empty()) {
        auto q = model::parse_json_path(split->prefix);
        if (!q) return std::unexpected(q.error());
        prefix_path = *q;
    }
    UnnestSource out;
    out.join = sql_format("JOIN json_each({}, ?) AS u", {&*j}, {SqlText{prefix_path}});
    if (!split->suffix) {
        out.element = SqlFragment("u.value");
    } else {
        auto q = model::parse_json_path(*split->suffix);
        if (!q) return std::unexpected(q.error());
        out.element = SqlFragment("json_extract(u.value, ?)", {SqlText{*q}});
    }
    return out;
}

// compile_filter_condition does not consult these lists but decides for itself which pairs it
// accepts, so an operator added here needs a matching branch there.
std::vector<FilterOperator> filter_operators_for_field(const model::FieldType& type) {
    using O = FilterOperator;
    const std::vector<O> text = {O::Contains, O::DoesNotContain, O::StartsWith, O::EndsWith,
                                 O::Is,       O::IsNot,          O::IsEmpty,    O::IsNotEmpty,
                                 O::IsAnyOf,  O::IsNoneOf};
    const std::vector<O> number = {O::Eq,       O::Ne,      O::Lt,        O::Lte,
                                   O::Gt,       O::Gte,     O::Between,   O::IsAnyOf,
                                   O::IsNoneOf, O::IsEmpty, O::IsNotEmpty};
    switch (type.kind()) {
        case Kind::Text:
        case Kind::Enrichment:
        case Kind::Phone: return text;
        case Kind::Url:
        case Kind::Email: {
            std::vector<O> out = {O::DomainIs};
            out.insert(out.end(), text.begin(), text.end());
            return out;
        }
        case Kind::Number: return number;
        case Kind::Boolean: return {O::IsTrue, O::IsFalse};
        case Kind::Date:
            return {O::Is,        O::IsNot,   O::Before,  O::After,     O::OnOrBefore,
                    O::OnOrAfter, O::Between, O::IsEmpty, O::IsNotEmpty};
        case Kind::Json:
            return {O::Contains, O::DoesNotContain, O::IsEmpty,   O::IsNotEmpty,
                    O::HasAnyOf, O::HasAllOf,       O::HasNoneOf, O::IsExactly};
        case Kind::SingleSelect:
            return {O::Is, O::IsNot, O::IsAnyOf, O::IsNoneOf, O::IsEmpty, O::IsNotEmpty};
        case Kind::MultiSelect:
            return {O::HasAnyOf,  O::HasAllOf, O::HasNoneOf,
                    O::IsExactly, O::IsEmpty,  O::IsNotEmpty};
        case Kind::Formula: {
            auto parts = formula::json_lookup_formula_parts(type.formula_definition());
            // Formulas other than JSON lookups with a number or text result get no operators.
            if (!parts) return {};
            if (parts->kind == model::FormulaResultType::Number) return number;
            if (parts->kind == model::FormulaResultType::Text) return text;
            return {};
        }
    }
    return {};
}

}  // namespace zevadev::query
