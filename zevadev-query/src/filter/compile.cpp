/*
 * Compiles a tree of filter conditions into one SQL condition with bound parameters.
 * compile_filter works on a copy of the tree: relative dates become fixed ones, choice names
 * become ids, and then the groups are walked recursively. For a condition, resolve_operand
 * supplies the SQL value and the type to treat it as, and the kind of the filter value together
 * with the operator selects the builder. Pairs without a branch end in an error. Negative
 * conditions also accept empty cells, which plain SQL comparison with NULL would drop.
 */
#include <algorithm>
#include <string>

#include "zevadev/formula/checker.hpp"
#include "zevadev/model/date_input.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/query/field_sql.hpp"
#include "zevadev/query/filter.hpp"
#include "zevadev/query/formula_sql.hpp"
#include "zevadev/query/relative_date.hpp"

namespace zevadev::query {
namespace {

using model::FieldType;
using model::StorageError;
using Kind = FieldType::Kind;
using O = FilterOperator;
using V = FilterValue;

constexpr std::int64_t kDayMs = 86'400'000;

StorageError filter_condition() {
    return StorageError::invalid_value("filter condition");
}

// The left side of a condition. type says how the value is compared and may differ from the
// field's declared type; a URL, for instance, is handled as text.
struct Operand {
    SqlFragment value;
    FieldType type;
    // Selects LIKE instead of = for equality, which in SQLite ignores ASCII case by default.
    bool text_stored = false;
    // Points into the caller's field list and is null for a system column.
    const model::Field* field = nullptr;
};

FieldType date_time_type() {
    model::DateOptions options;
    options.include_time = true;
    return FieldType::date(options);
}

// Tries the sources in turn: system column, computed formula, lookup formula, pointer into a JSON
// cell, plain field. The order matters, since a system column needs no entry in fields and a
// formula has no stored value to read.
std::expected<Operand, StorageError> resolve_operand(const FilterCondition& c, FieldList fields) {
    // System columns are read from the alias r and count as dates with a time, so day filters on
    // them use the clock's zone.
    if (auto column = system_column_of(c.field_id))
        return Operand{SqlFragment("r." + std::string(*column)), date_time_type(), false, nullptr};
    const model::Field* field = find_field(fields, c.field_id);
    if (field == nullptr) return std::unexpected(StorageError::invalid_value("filter field"));
    const Kind kind = field->field_type.kind();
    if (kind == Kind::Formula) {
        auto parts = formula::json_lookup_formula_parts(field->field_type.formula_definition());
        // Not being a JSON lookup means that the formula is computed, so its result type decides
        // which operators apply.
        if (!parts) {
            auto type = formula::formula_field_result_type(*field, fields);
            if (!type) return std::unexpected(type.error());
            FieldType effective;
            switch (*type) {
                case formula::FormulaType::Number: effective = FieldType::number(); break;
                case formula::FormulaType::Boolean: effective = FieldType::boolean(); break;
                case formula::FormulaType::Text: effective = FieldType::text(); break;
                case formula::FormulaType::Date: effective = FieldType::date(); break;
                case formula::FormulaType::DateTime: effective = date_time_type(); break;
                case formula::FormulaType::Blank:
                    return std::unexpected(StorageError::invalid_value("formula blank"));
            }
            auto value = query_value_sql(*field, fields);
            if (!value) return std::unexpected(value.error());
            // A JSON pointer on a computed formula is not applied.
            const bool text = *type == formula::FormulaType::Text && !c.json_path;
            return Operand{std::move(*value), std::move(effective), text, field};
        }
        // A lookup formula that also carries a JSON path skips this block and is refused by
        // json_path_value_sql, which accepts only JSON and enrichment fields.
        if (!c.json_path) {
            if (parts->kind != model::FormulaResultType::Number &&
                parts->kind != model::FormulaResultType::Text)
                return std::unexpected(StorageError::invalid_value("filter field"));
            auto value = field_value_sql(*field);
            if (!value) return std::unexpected(value.error());
            return Operand{std::move(*value),
                           parts->kind == model::FormulaResultType::Number ? FieldType::number()
                                                                           : FieldType::text(),
                           false, field};
        }
    }
    if (c.json_path) {
        // The filter value decides how the path is read: a single number asks for a numeric
        // reading, other kinds for text.
        const bool as_number = c.value.kind() == V::Kind::Number;
        auto value = json_path_value_sql(*field, *c.json_path, as_number);
        if (!value) return std::unexpected(value.error());
        return Operand{std::move(*value), as_number ? FieldType::number() : FieldType::text(),
                       false, field};
    }
    auto value = field_value_sql(*field);
    if (!value) return std::unexpected(value.error());
    Operand out{std::move(*value), field->field_type, false, field};
    switch (kind) {
        case Kind::Text:
        case Kind::Url:
        case Kind::Email:
        case Kind::Phone:
            out.type = FieldType::text();
            out.text_stored = true;
            break;
        // Select cells hold choice ids, so text_stored stays false and equality is exact.
        case Kind::SingleSelect: out.type = FieldType::text(); break;
        // Treating a multi-select as JSON leads it to the array operators.
        case Kind::MultiSelect: out.type = FieldType::json(); break;
        default: break;
    }
    return out;
}

// JSON and enrichment values are searched in their stored text, so a match can also hit keys or
// punctuation.
bool text_like(const FieldType& t) {
    return t.kind() == Kind::Text || t.kind() == Kind::Json || t.kind() == Kind::Enrichment;
}

// "E IS NULL OR E " as the head of a negative form, so an empty cell satisfies it.
SqlFragment null_or(const SqlFragment& e) {
    // The expression appears twice, so its own parameters must too, before the compared value is
    // added.
    SqlFragment out = e;
    out.append_text(" IS NULL OR ");
    out.append(e);
    return out;
}

// Contains with 50% gives E LIKE '%' || ? || '%' ESCAPE '\' with 50\% bound. prefix and suffix go
// into the SQL as they are and must be constants, never filter text.
SqlFragment like_condition_sql(const SqlFragment& e, std::string_view text, std::string_view prefix,
                               std::string_view suffix, bool positive) {
    SqlFragment out = positive ? e : null_or(e);
    out.append_text(positive ? " LIKE " : " NOT LIKE ");
    out.append_text(prefix);
    out.append_text("?");
    out.append_text(suffix);
    out.append_text(" ESCAPE '\\'");
    out.params.emplace_back(SqlText{escape_like_pattern(text)});
    return out;
}

// The negative form uses != whatever op says, so positive may be false only together with "=".
SqlFragment comparison_sql(const SqlFragment& e, std::string_view op, SqlParam value,
                           bool positive) {
    SqlFragment out = positive ? e : null_or(e);
    out.append_text(positive ? " " + std::string(op) + " ?" : std::string(" != ?"));
    out.params.push_back(std::move(value));
    return out;
}

// Three items give (?, ?, ?). SQLite accepts an empty list, so with no items the positive form
// matches nothing and the negative form matches every row.
SqlFragment list_membership_sql(const SqlFragment& e, const std::vector<SqlParam>& items,
                                bool positive) {
    SqlFragment list;
    for (std::size_t i = 0; i < items.size(); ++i) {
        list.sql += i == 0 ? "?" : ", ?";
        list.params.push_back(items[i]);
    }
    return positive ? sql_format("{} IN ({})", {&e, &list})
                    : sql_format("{} IS NULL OR {0} NOT IN ({})", {&e, &list});
}

std::expected<SqlFragment, StorageError> domain_condition_sql(const SqlFragment& e, Kind field_kind,
                                                              std::string_view domain) {
    const SqlParam d = SqlText{escape_like_pattern(domain)};
    if (field_kind == Kind::Url) {
        // Cuts off the scheme if there is one; a URL without "://" is taken whole.
        const SqlFragment host = sql_format(
            "CASE WHEN instr({}, '://') > 0 THEN substr({0}, instr({0}, '://') + 3) ELSE {0} END",
            {&e});
        const SqlFragment u = sql_format(
            "replace(replace(replace({}, ':', '/'), '?', '/'), '#', '/') || '/'", {&host});
        SqlFragment first = sql_format("{} LIKE ? || '/%' ESCAPE '\\'", {&u}, {d});
        SqlFragment second = sql_format(" OR {} LIKE 'www.' || ? || '/%' ESCAPE '\\'", {&u}, {d});
        first.append(second);
        return first;
    }
    // The @ in the pattern ties the match to the whole domain part, so a mail address at a
    // subdomain does not match.
    if (field_kind == Kind::Email) return sql_format("{} LIKE '%@' || ? ESCAPE '\\'", {&e}, {d});
    return std::unexpected(filter_condition());
}

SqlFragment json_array_condition_sql(const SqlFragment& e, O op, std::vector<std::string> texts) {
    // The count below is of distinct values, so duplicates have to go: for a, a, b it must be
    // compared with 2, not 3.
    std::sort(texts.begin(), texts.end());
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    SqlFragment list;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        list.sql += i == 0 ? "?" : ", ?";
        list.params.emplace_back(std::in_place_type<SqlText>, SqlText{texts[i]});
    }
    // The type test keeps a number in the array from matching a wanted text.
    const SqlFragment p = sql_format("type = 'text' AND value IN ({})", {&list});
    // True when each wanted text occurs in the array. With no wanted texts this is 0 = 0 and holds
    // for any array.
    const SqlFragment count =
        sql_format("(SELECT COUNT(DISTINCT value) FROM json_each({}) WHERE {}) = " +
                       std::to_string(texts.size()),
                   {&e, &p});
    SqlFragment body;
    // HasNoneOf starts from the same test as HasAnyOf and is negated at the end.
    if (op == O::HasAnyOf || op == O::HasNoneOf)
        body = sql_format("EXISTS (SELECT 1 FROM json_each({}) WHERE {})", {&e, &p});
    else if (op == O::HasAllOf)
        body = count;
    else
        body = sql_format("{} AND NOT EXISTS (SELECT 1 FROM json_each({}) WHERE NOT ({}))",
                          {&count, &e, &p});
    // Cells that are NULL or hold something other than an array give 0 instead of being searched.
    SqlFragment out =
        sql_format("CASE WHEN json_type({}) = 'array' THEN {} ELSE 0 END", {&e, &body});
    // Negating that 0 means that an empty cell, or one that is not an array, satisfies HasNoneOf.
    if (op == O::HasNoneOf) out = sql_format("{} IS NULL OR NOT ({})", {&e, &out});
    return out;
}

// Lt, DomainIs and others also give false here although they are not negative, so the result is
// meaningful only in branches that handle an operator together with its opposite.
bool is_positive(O op) {
    return op == O::Is || op == O::Contains || op == O::StartsWith || op == O::EndsWith ||
           op == O::IsAnyOf || op == O::Eq || op == O::IsTrue;
}

// Select values given by choice name become the choice's id; ids and unknown texts stay.
void resolve_choice(std::string& text, const model::SelectConfig& config) {
    // Ids are compared first across the whole list, so a choice named like another choice's id
    // cannot capture that id.
    for (const auto& c : config.choices)
        if (c.id == text) return;
    const std::string wanted = model::unicode_lower(model::trim_white_space(text));
    for (const auto& c : config.choices) {
        // Names match regardless of case and outer white space; among equal names the first in the
        // configuration wins.
        if (model::unicode_lower(model::trim_white_space(c.name)) == wanted) {
            text = c.id;
            return;
        }
    }
}

// Rewrites the tree in place, which is why compile_filter passes its own copy. Unknown fields are
// skipped here and reported later by resolve_operand.
void resolve_select_values(FilterGroup& group, FieldList fields) {
    for (auto& c : group.conditions) {
        // With a JSON path the value is compared with cell content, not with a choice.
        if (c.json_path) continue;
        const model::Field* field = find_field(fields, c.field_id);
        if (field == nullptr) continue;
        const auto* config = field->field_type.if_select();
        if (config == nullptr) continue;
        if (auto* t = c.value.get<V::Text>()) resolve_choice(t->value, *config);
        if (auto* l = c.value.get<V::TextList>())
            for (auto& item : l->values) resolve_choice(item, *config);
    }
    for (auto& g : group.groups) resolve_select_values(g, fields);
}

bool has_operator(const FilterGroup& group, O op) {
    for (const auto& c : group.conditions)
        if (c.op == op) return true;
    for (const auto& g : group.groups)
        if (has_operator(g, op)) return true;
    return false;
}

// Replaces operator and value together, because a relative date can resolve to a different
// operator than the one given. An error leaves the tree partly rewritten, so the caller must
// discard it.
std::expected<void, StorageError> resolve_relative_dates(FilterGroup& group,
                                                         const RelativeDateContext& clock) {
    for (auto& c : group.conditions) {
        const auto* token = c.value.get<V::RelativeDate>();
        if (token == nullptr) continue;
        auto resolved = resolve_relative_date_condition(c.op, token->value, clock);
        if (!resolved) return std::unexpected(resolved.error());
        c.op = resolved->first;
        // token points into c.value, so it must not be used after this assignment.
        c.value = std::move(resolved->second);
    }
    for (auto& g : group.groups)
        if (auto ok = resolve_relative_dates(g, clock); !ok) return ok;
    return {};
}

// Adds one side of an AND. The conditions of an And group can be merged directly, but a OR b must
// stay a group of its own, or merging it with c would turn it into a AND b AND c. An Or group with
// a single condition and no subgroups means the same either way and is merged.
void add_side(FilterGroup& out, const FilterGroup& side) {
    const bool whole = side.combinator == FilterCombinator::Or &&
                       (!side.groups.empty() || side.conditions.size() != 1);
    if (whole) {
        out.groups.push_back(side);
        return;
    }
    out.conditions.insert(out.conditions.end(), side.conditions.begin(), side.conditions.end());
    out.groups.insert(out.groups.end(), side.groups.begin(), side.groups.end());
}

}  // namespace

// Makes wildcards literal, so 50%_a becomes 50\%\_a; the pattern must be used with ESCAPE '\'.
// Going byte by byte is fine for UTF-8, where these ASCII values do not occur inside longer
// sequences.
std::string escape_like_pattern(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '%' || c == '_' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::expected<std::string, StorageError> normalize_filter_domain(std::string_view text) {
    std::string_view rest = model::trim_white_space(text);
    if (rest.size() >= 4 && model::ascii_iequals(rest.substr(0, 4), "www.")) rest.remove_prefix(4);
    if (rest.empty()) return std::unexpected(StorageError::invalid_value("filter domain"));
    std::size_t pos = 0;
    while (pos < rest.size()) {
        const char32_t c = model::next_code_point(rest, pos);
        // A full URL or mail address is refused instead of being cut down to its domain.
        if (model::is_white_space(c) || c == '/' || c == ':' || c == '?' || c == '#' || c == '@')
            return std::unexpected(StorageError::invalid_value("filter domain"));
    }
    return std::string(rest);
}

std::expected<std::int64_t, StorageError> parse_filter_day(std::string_view text) {
    auto bad = [] { return std::unexpected(StorageError::invalid_value("filter date")); };
    // The length is tested first so that positions 4 and 7 exist.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return bad();
    for (std::size_t i = 0; i < text.size(); ++i)
        if (i != 4 && i != 7 && (text[i] < '0' || text[i] > '9')) return bad();
    auto ms = model::parse_ymd_date(text);
    if (!ms) return bad();
    return *ms;
}

// The range is checked before conversion. An exclusive upper bound lies one day past the day
// given, so it has to be in range too.
std::expected<std::int64_t, StorageError> start_of_day_millis(std::int64_t day_utc_ms,
                                                              const model::TimeZone& zone) {
    if (day_utc_ms < model::kMinLocalUtcMs || day_utc_ms > model::kMaxLocalUtcMs)
        return std::unexpected(StorageError::invalid_value("filter date"));
    // The day's UTC midnight read as local time is the zone's midnight of that day.
    return model::local_to_utc_ms(zone, day_utc_ms);
}

// Turns day conditions into a half-open range of instants. For 2024-03-05, Is runs from the start
// of the 5th up to the start of the 6th, After starts with the 6th, and OnOrBefore ends before the
// 6th. A side that does not apply stays unset.
std::expected<DateBounds, StorageError> date_condition_bounds(O op, const FilterValue& value,
                                                              const model::TimeZone& zone) {
    std::optional<std::int64_t> lower_day, upper_day;  // upper is exclusive
    bool negated = false;
    if (const auto* d = value.get<V::Date>()) {
        auto day = parse_filter_day(d->value);
        if (!day) return std::unexpected(day.error());
        // Adding a day before the zone conversion keeps the bounds on local midnights, even where
        // a clock change makes the local day 23 or 25 hours long.
        const std::int64_t next = *day + kDayMs;
        switch (op) {
            case O::Is: lower_day = *day, upper_day = next; break;
            case O::IsNot: lower_day = *day, upper_day = next, negated = true; break;
            case O::Before: upper_day = *day; break;
            case O::After: lower_day = next; break;
            case O::OnOrBefore: upper_day = next; break;
            case O::OnOrAfter: lower_day = *day; break;
            default: return std::unexpected(filter_condition());
        }
    } else if (const auto* r = value.get<V::DateRange>()) {
        if (op != O::Between && op != O::IsNot) return std::unexpected(filter_condition());
        auto a = parse_filter_day(r->start);
        if (!a) return std::unexpected(a.error());
        auto b = parse_filter_day(r->end);
        if (!b) return std::unexpected(b.error());
        // Equal start and end are allowed and cover that one day.
        if (*b < *a) return std::unexpected(StorageError::invalid_value("filter date range"));
        lower_day = *a;
        // The end day belongs to the range, so the exclusive bound is the day after it.
        upper_day = *b + kDayMs;
        negated = op == O::IsNot;
    } else {
        return std::unexpected(filter_condition());
    }
    DateBounds out;
    out.negated = negated;
    if (lower_day) {
        auto ms = start_of_day_millis(*lower_day, zone);
        if (!ms) return std::unexpected(ms.error());
        out.lower_utc_ms = *ms;
    }
    if (upper_day) {
        auto ms = start_of_day_millis(*upper_day, zone);
        if (!ms) return std::unexpected(ms.error());
        out.upper_utc_ms = *ms;
    }
    return out;
}

std::expected<SqlFragment, StorageError> date_condition_sql(const SqlFragment& e, O op,
                                                            const FilterValue& value,
                                                            const model::TimeZone& zone) {
    auto bounds = date_condition_bounds(op, value, zone);
    if (!bounds) return std::unexpected(bounds.error());
    std::vector<SqlFragment> pieces;
    if (bounds->lower_utc_ms)
        pieces.push_back(
            sql_format("{} >= ?", {&e}, {SqlReal{static_cast<double>(*bounds->lower_utc_ms)}}));
    if (bounds->upper_utc_ms)
        pieces.push_back(
            sql_format("{} < ?", {&e}, {SqlReal{static_cast<double>(*bounds->upper_utc_ms)}}));
    // At least one bound is set whenever date_condition_bounds succeeds, so the joined text is not
    // empty.
    SqlFragment joined = sql_join(pieces, " AND ");
    if (!bounds->negated) return joined;
    return sql_format("{} IS NULL OR NOT ({})", {&e, &joined});
}

// Expects relative dates and choice names to be resolved already. The result may contain a bare
// OR, so a caller that combines it with other SQL has to put it in parentheses, as
// compile_filter_group does.
std::expected<SqlFragment, StorageError> compile_filter_condition(const FilterCondition& c,
                                                                  FieldList fields,
                                                                  const model::TimeZone& zone) {
    auto operand = resolve_operand(c, fields);
    if (!operand) return std::unexpected(operand.error());
    const SqlFragment& e = operand->value;
    const FieldType& t = operand->type;
    const Kind tk = t.kind();
    const O op = c.op;
    const bool positive = is_positive(op);
    const FilterValue& v = c.value;
    switch (v.kind()) {
        case V::Kind::None:
            // Plain text fields already read '' as NULL, but a computed formula or a JSON path can
            // still yield an empty string. Dates, numbers and booleans need just the NULL test.
            if (op == O::IsEmpty)
                return (tk == Kind::Text || tk == Kind::Json)
                           ? sql_format("{} IS NULL OR {0} = ''", {&e})
                           : sql_format("{} IS NULL", {&e});
            if (op == O::IsNotEmpty)
                return (tk == Kind::Text || tk == Kind::Json)
                           ? sql_format("{} IS NOT NULL AND {0} != ''", {&e})
                           : sql_format("{} IS NOT NULL", {&e});
            // Booleans read as 1 or 0. IsFalse becomes E IS NULL OR E != 1, so an empty cell
            // counts as false.
            if ((op == O::IsTrue || op == O::IsFalse) && tk == Kind::Boolean)
                return comparison_sql(e, "=", SqlInteger{1}, op == O::IsTrue);
            break;
        case V::Kind::Text: {
            const std::string& text = v.get<V::Text>()->value;
            if (text_like(t)) {
                if (op == O::Contains || op == O::DoesNotContain)
                    return like_condition_sql(e, text, "'%' || ", " || '%'", positive);
                if (op == O::StartsWith) return like_condition_sql(e, text, "", " || '%'", true);
                if (op == O::EndsWith) return like_condition_sql(e, text, "'%' || ", "", true);
                if (op == O::Is || op == O::IsNot) {
                    // With no wildcards around it and the text escaped, LIKE acts as an equality
                    // test that ignores ASCII case.
                    if (tk == Kind::Text && operand->text_stored)
                        return like_condition_sql(e, text, "", "", positive);
                    return comparison_sql(e, "=", SqlText{text}, positive);
                }
            }
            if (op == O::DomainIs && tk == Kind::Text) {
                auto domain = normalize_filter_domain(text);
                if (!domain) return std::unexpected(domain.error());
                // The operand's type is Text for URLs and mail addresses alike, so the declared
                // kind is needed to choose the pattern.
                const Kind own = operand->field ? operand->field->field_type.kind() : Kind::Text;
                if (c.json_path) return std::unexpected(filter_condition());
                return domain_condition_sql(e, own, *domain);
            }
            break;
        }
        case V::Kind::TextList: {
            const auto& items = v.get<V::TextList>()->values;
            if ((op == O::IsAnyOf || op == O::IsNoneOf) && text_like(t)) {
                std::vector<SqlParam> params;
                for (const auto& s : items) params.push_back(SqlText{s});
                return list_membership_sql(e, params, positive);
            }
            // Multi-select fields arrive here too, because resolve_operand gives them the JSON
            // type.
            if ((op == O::HasAnyOf || op == O::HasAllOf || op == O::HasNoneOf ||
                 op == O::IsExactly) &&
                tk == Kind::Json)
                return json_array_condition_sql(e, op, items);
            break;
        }
        case V::Kind::NumberList:
            if ((op == O::IsAnyOf || op == O::IsNoneOf) && tk == Kind::Number) {
                std::vector<SqlParam> params;
                for (double d : v.get<V::NumberList>()->values) params.push_back(SqlReal{d});
                return list_membership_sql(e, params, positive);
            }
            break;
        case V::Kind::Number: {
            // A date operand is compared with the number as a raw value, without day or zone
            // handling.
            if (tk != Kind::Number && tk != Kind::Date) break;
            const SqlParam n = SqlReal{v.get<V::Number>()->value};
            switch (op) {
                case O::Eq: return comparison_sql(e, "=", n, true);
                // Passing false turns the equality into E IS NULL OR E != ?, so empty cells count
                // as not equal.
                case O::Ne: return comparison_sql(e, "=", n, false);
                case O::Lt: return comparison_sql(e, "<", n, true);
                case O::Lte: return comparison_sql(e, "<=", n, true);
                case O::Gt: return comparison_sql(e, ">", n, true);
                case O::Gte: return comparison_sql(e, ">=", n, true);
                default: break;
            }
            break;
        }
        case V::Kind::NumberRange:
            if (op == O::Between && tk == Kind::Number) {
                const auto& r = *v.get<V::NumberRange>();
                // Both ends are included. A range whose start exceeds its end is not an error but
                // matches nothing, unlike a date range.
                return sql_format("{} >= ? AND {0} <= ?", {&e}, {SqlReal{r.start}, SqlReal{r.end}});
            }
            break;
        case V::Kind::Boolean:
            if ((op == O::Is || op == O::IsNot) && tk == Kind::Boolean)
                return comparison_sql(
                    e, "=",
                    SqlInteger{v.get<V::Boolean>()->value ? std::uint8_t{1} : std::uint8_t{0}},
                    positive);
            break;
        case V::Kind::Date:
        case V::Kind::DateRange:
            if (tk == Kind::Date &&
                (op == O::Is || op == O::IsNot || op == O::Before || op == O::After ||
                 op == O::OnOrBefore || op == O::OnOrAfter || op == O::Between)) {
                // Date-only cells hold UTC midnights; times of day are placed in the clock's zone.
                const model::TimeZone day_zone =
                    t.date_options().include_time ? zone : model::TimeZone{};
                return date_condition_sql(e, op, v, day_zone);
            }
            break;
        // Relative dates must have been replaced by resolve_relative_dates; one that still arrives
        // here is an error.
        case V::Kind::RelativeDate: break;
    }
    // Refusing the remaining pairs keeps an unsupported condition from being silently ignored,
    // which would let too many rows through.
    return std::unexpected(filter_condition());
}

std::expected<SqlFragment, StorageError> compile_filter_group(const FilterGroup& group,
                                                              FieldList fields,
                                                              const model::TimeZone& zone) {
    std::vector<SqlFragment> pieces;
    for (const auto& c : group.conditions) {
        auto piece = compile_filter_condition(c, fields, zone);
        if (!piece) return std::unexpected(piece.error());
        // The parentheses are needed because a condition can be E IS NULL OR E != ?; joined bare
        // with AND, its OR would bind more loosely and change the meaning.
        pieces.push_back(sql_format("({})", {&*piece}));
    }
    for (const auto& g : group.groups) {
        auto piece = compile_filter_group(g, fields, zone);
        if (!piece) return std::unexpected(piece.error());
        pieces.push_back(sql_format("({})", {&*piece}));
    }
    return sql_join(pieces, group.combinator == FilterCombinator::And ? " AND " : " OR ");
}

std::expected<SqlFragment, StorageError> compile_filter(const FilterSpec& spec, FieldList fields,
                                                        const RelativeDateContext& clock) {
    // An empty filter keeps every row, and the constant condition lets the caller place the result
    // in a WHERE clause without a special case.
    if (filter_group_is_empty(spec.root)) return SqlFragment("1 = 1");
    // No waterfall is recognised among the fields, so no found_by condition can be expanded.
    if (has_operator(spec.root, O::FoundBy)) return std::unexpected(filter_condition());
    // spec is const and the next two steps rewrite the tree, so they get a copy.
    FilterGroup root = spec.root;
    if (auto ok = resolve_relative_dates(root, clock); !ok) return std::unexpected(ok.error());
    resolve_select_values(root, fields);
    return compile_filter_group(root, fields, clock.zone);
}

// For a OR b merged with c AND d, the result is an And group with conditions c and d and the
// subgroup a OR b. If one side is empty the other is returned unchanged, with its own combinator.
FilterGroup merge_filters_and(const FilterGroup& first, const FilterGroup& second) {
    if (filter_group_is_empty(first)) return second;
    if (filter_group_is_empty(second)) return first;
    FilterGroup out;
    out.combinator = FilterCombinator::And;
    add_side(out, first);
    add_side(out, second);
    return out;
}

}  // namespace zevadev::query
