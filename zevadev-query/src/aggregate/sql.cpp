/*
 * Builds the SQLite text and bound parameters for an aggregate query over local_records.
 * build_aggregate_statement selects the keys first and the metrics after them, names the columns
 * _a0, _a1 and so on, and, when there is a key, hands the grouped SELECT to ranked_aggregate_sql.
 * That column numbering is a contract: aggregate_order_terms works out the same positions on its
 * own, so both must add keys in the same order. Placeholders are positional, so fragments have to
 * be appended in the order their text appears. Helpers return the first StorageError they meet and
 * the callers pass it on.
 */
#include <limits>

#include "zevadev/formula/checker.hpp"
#include "zevadev/model/input_binding.hpp"
#include "zevadev/query/aggregate_rank.hpp"
#include "zevadev/query/aggregate_sql.hpp"
#include "zevadev/query/field_sql.hpp"
#include "zevadev/query/formula_sql.hpp"
#include "zevadev/query/time_bucket.hpp"
#include "zevadev/query/view_query.hpp"

namespace zevadev::query {
namespace {

using model::FieldType;
using model::StorageError;
using Kind = FieldType::Kind;
using Op = MetricOperation;

std::unexpected<StorageError> fail(const char* label) {
    return std::unexpected(StorageError::invalid_value(label));
}

// A successful result is never null, which is why callers dereference the pointer inside the
// expected without a check.
std::expected<const model::Field*, StorageError> field_named(FieldList fields,
                                                             std::string_view id) {
    const model::Field* f = find_field(fields, id);
    if (f == nullptr) return fail("field");
    return f;
}

// The result of a formula field, "formula blank" when it has none.
std::expected<formula::FormulaType, StorageError> formula_result(const model::Field& field,
                                                                 FieldList fields) {
    auto type = formula::formula_field_result_type(field, fields);
    if (!type) return std::unexpected(type.error());
    // Blank is turned into an error here, so the callers that compare result types never have to
    // treat it as a kind of key.
    if (*type == formula::FormulaType::Blank) return fail("formula blank");
    return *type;
}

// Select fields count as text, and a formula counts by its result type, so this can fail when the
// formula's type cannot be worked out. The answer decides both case-insensitive ordering and
// whether an empty string is treated as missing.
std::expected<bool, StorageError> is_text_like(const model::Field& field, FieldList fields) {
    switch (field.field_type.kind()) {
        case Kind::Text:
        case Kind::Url:
        case Kind::Email:
        case Kind::Phone:
        case Kind::SingleSelect:
        case Kind::MultiSelect:
            return true;
        case Kind::Formula: {
            auto type = formula_result(field, fields);
            if (!type) return std::unexpected(type.error());
            return *type == formula::FormulaType::Text;
        }
        default:
            return false;
    }
}

// Text-like, JSON-holding, or a formula with a text result.
std::expected<bool, StorageError> counts_empty_text_as_value(const model::Field& field,
                                                             FieldList fields) {
    const Kind k = field.field_type.kind();
    if (k == Kind::Json || k == Kind::Enrichment) return true;
    return is_text_like(field, fields);
}

// The field's stored value read as JSON text (NULL when it is no valid JSON text).
std::expected<SqlFragment, StorageError> stored_json_value(const model::Field& field) {
    const Kind k = field.field_type.kind();
    if (k != Kind::Json && k != Kind::Enrichment) return fail("json path field type");
    // Relabelling a copy sends an Enrichment field through the same reading path as a Json field,
    // while the caller's field keeps its own type.
    model::Field as_json = field;
    as_json.field_type = FieldType::json();
    return field_value_sql(as_json);
}

std::expected<SqlFragment, StorageError> plain_value(const model::Field& field, FieldList fields) {
    return query_value_sql(field, fields);
}

std::string direction(SortDirection d) { return d == SortDirection::Descending ? "DESC" : "ASC"; }

// Text sorts by its lower-cased form first and by the raw value second, so "Apple" and "apple" sit
// together yet keep a fixed order. Column 1 as descending text gives "lower(_a1) DESC NULLS LAST,
// _a1 DESC NULLS LAST". NULLS LAST is spelled out because SQLite treats NULL as the smallest value
// and would put it first in ascending order.
std::string key_term(std::size_t column, bool text, std::string_view dir) {
    const std::string c = "_a" + std::to_string(column);
    const std::string d(dir);
    if (text) return "lower(" + c + ") " + d + " NULLS LAST, " + c + " " + d + " NULLS LAST";
    return c + " " + d + " NULLS LAST";
}

// One key column on its way into the SELECT. unnest_join is set only by unnested_key, whose SQL
// reads the alias u and so is valid only in a statement that also contains that join. time_bucket
// is set only for date bucket keys.
struct KeyItem {
    SqlFragment sql;
    bool boolean = false;
    std::optional<SqlFragment> unnest_join;
    bool time_bucket = false;
};

// Shared by the group key and the series key, so both treat blanks alike: an empty string becomes
// NULL and falls into the same group as a missing value.
std::expected<KeyItem, StorageError> plain_or_path_key(const model::Field& field,
                                                       const std::optional<std::string>& path,
                                                       FieldList fields) {
    auto value = path ? json_path_key_sql(field, *path) : plain_value(field, fields);
    if (!value) return std::unexpected(value.error());
    auto key = blank_text_as_null(std::move(*value), field, fields);
    if (!key) return std::unexpected(key.error());
    auto boolean = is_boolean_key(field, fields);
    if (!boolean) return std::unexpected(boolean.error());
    return KeyItem{std::move(*key), *boolean, std::nullopt, false};
}

// Groups by the elements of a JSON array, so one record can contribute several rows. The pointer
// is used twice: json_unnest_join makes the join that supplies u, and split_unnest_path tells
// whether the key is the element itself or something at a path below it.
std::expected<KeyItem, StorageError> unnested_key(const model::Field& field,
                                                  std::string_view pointer, FieldList fields) {
    auto source = json_unnest_join(field, pointer);
    if (!source) return std::unexpected(source.error());
    auto split = split_unnest_path(pointer);
    if (!split) return std::unexpected(split.error());
    KeyItem item;
    item.unnest_join = std::move(source->join);
    if (!split->suffix) {
        // SQLite's JSON table functions report true and false as 1 and 0 in the value column.
        // Mapping them to text by u.type keeps the boolean true apart from the number 1.
        item.sql = SqlFragment(
            "CASE u.type WHEN 'true' THEN 'true' WHEN 'false' THEN 'false' ELSE u.value END");
    } else {
        auto path = model::parse_json_path(*split->suffix);
        if (!path) return std::unexpected(path.error());
        // Only containers are read at a path: json_type of a plain string element would fail
        // the whole statement.
        item.sql = SqlFragment(
            "CASE json_type(CASE WHEN u.type IN ('object', 'array') THEN u.value END, ?) WHEN "
            "'true' THEN 'true' WHEN 'false' THEN 'false' ELSE json_extract(CASE WHEN u.type IN "
            "('object', 'array') THEN u.value END, ?) END",
            {SqlText{*path}, SqlText{*path}});
    }
    // The flag follows the field's declared type, not the elements. For a Json field it is false
    // even if the array holds booleans, which are already keyed as the texts 'true' and 'false'.
    auto boolean = is_boolean_key(field, fields);
    if (!boolean) return std::unexpected(boolean.error());
    item.boolean = *boolean;
    return item;
}

// The order of the checks decides the kind of key: a time bucket wins over everything else, then a
// path with an unnest marker, then an ordinary value or path. Only the marker case adds a join.
std::expected<KeyItem, StorageError> group_key(const GroupBy& group, FieldList fields,
                                               const AggregateClock& clock) {
    auto field = field_named(fields, group.field_id);
    if (!field) return std::unexpected(field.error());
    if (group.time_bucket) {
        auto key = date_bucket_key_sql(**field, *group.time_bucket, fields, clock);
        if (!key) return std::unexpected(key.error());
        return KeyItem{std::move(*key), false, std::nullopt, true};
    }
    // Waterfall columns are not recognised by this build, so found_by never gets this far.
    if (group.found_by) return fail("found by group");
    if (group.json_path) {
        auto markers = count_unnest_markers(*group.json_path);
        if (!markers) return std::unexpected(markers.error());
        if (*markers > 0) return unnested_key(**field, *group.json_path, fields);
    }
    return plain_or_path_key(**field, group.json_path, fields);
}

// Dereferences metric.field_id, so the caller must have checked that it is set. The value is built
// as metric_sql builds it for Average, with the same final argument of true for a path, so sums
// and counts made from it agree with the AVG column.
std::expected<SqlFragment, StorageError> average_value(const Metric& metric, FieldList fields) {
    auto field = field_named(fields, *metric.field_id);
    if (!field) return std::unexpected(field.error());
    if (metric.json_path) return json_path_value_sql(**field, *metric.json_path, true);
    return plain_value(**field, fields);
}

}  // namespace

// Builds one aggregate call for a plain metric or for a leaf of an expression. Without a field the
// result is COUNT(*) and op is not looked at; validation accepts a missing field only for Count.
std::expected<SqlFragment, StorageError> metric_sql(Op op,
                                                    const std::optional<std::string>& field_id,
                                                    const std::optional<std::string>& json_path,
                                                    FieldList fields) {
    if (!field_id) return SqlFragment("COUNT(*)");
    auto field = field_named(fields, *field_id);
    if (!field) return std::unexpected(field.error());
    const bool counting = op == Op::CountNonEmpty || op == Op::CountDistinct;
    auto v = json_path ? json_path_value_sql(**field, *json_path, !counting)
                       : plain_value(**field, fields);
    if (!v) return std::unexpected(v.error());
    // The two counting operations work on nv, in which an empty string becomes NULL, because COUNT
    // skips NULLs. For the values 'a', '' and NULL, CountNonEmpty therefore gives 1. The other
    // operations use the unwrapped v.
    SqlFragment nv = *v;
    if (counting) {
        auto wrap = counts_empty_text_as_value(**field, fields);
        if (!wrap) return std::unexpected(wrap.error());
        if (*wrap) nv = sql_format("NULLIF({}, '')", {&*v});
    }
    switch (op) {
        case Op::Count:
            // Count stays a row count even when a field is named, so rows where that field is NULL
            // are included.
            return SqlFragment("COUNT(*)");
        case Op::CountNonEmpty:
            return sql_format("COUNT({})", {&nv});
        case Op::CountDistinct:
            return sql_format("COUNT(DISTINCT {})", {&nv});
        case Op::Sum:
            return sql_format("SUM({})", {&*v});
        case Op::Average:
            return sql_format("AVG({})", {&*v});
        case Op::Min:
            return sql_format("MIN({})", {&*v});
        case Op::Max:
            return sql_format("MAX({})", {&*v});
        case Op::Median:
            // median is not a standard SQL aggregate, so the connection that runs the statement
            // has to provide it.
            return sql_format("median({})", {&*v});
        case Op::Calculated:
            // A calculated metric has no single SQL function; it is built by expression_sql from
            // its own tree.
            break;
    }
    return fail("aggregate expression");
}

// Turns the expression tree into SQL from the leaves upwards. Each binary node is wrapped in
// parentheses, so the tree's shape, not SQL precedence, fixes the order of evaluation. Number
// leaves are bound as parameters rather than printed into the text.
std::expected<SqlFragment, StorageError> expression_sql(const AggregateExpression& e,
                                                        FieldList fields) {
    switch (e.kind) {
        case AggregateExpression::Kind::Number:
            return SqlFragment("?", {SqlReal{e.value}});
        case AggregateExpression::Kind::Aggregate: {
            auto leaf = metric_sql(e.operation, e.field_id, e.json_path, fields);
            if (!leaf) return leaf;
            // The cast keeps arithmetic out of integer division: COUNT results of 3 and 2 would
            // divide to 1 in SQLite, but as REAL they give 1.5.
            return sql_format("CAST({} AS REAL)", {&*leaf});
        }
        case AggregateExpression::Kind::Binary:
            break;
    }
    // Both operands are indexed below, so the count is checked here as well as in validation.
    if (e.operands.size() != 2) return fail("aggregate expression");
    auto left = expression_sql(e.operands[0], fields);
    if (!left) return left;
    auto right = expression_sql(e.operands[1], fields);
    if (!right) return right;
    switch (e.op) {
        case AggregateBinaryOperator::Plus:
            return sql_format("({} + {})", {&*left, &*right});
        case AggregateBinaryOperator::Minus:
            return sql_format("({} - {})", {&*left, &*right});
        case AggregateBinaryOperator::Times:
            return sql_format("({} * {})", {&*left, &*right});
        case AggregateBinaryOperator::Divide:
            // A zero divisor becomes NULL, which makes the whole quotient NULL instead of a
            // number.
            return sql_format("({} / NULLIF({}, 0))", {&*left, &*right});
    }
    return fail("aggregate expression");
}

// Makes a group key from the value at a JSON path. json_extract returns 1 and 0 for JSON booleans,
// so the CASE replaces them with text; otherwise true and the number 1 would share a group. The
// {0} reuses the stored value fragment, and the path is bound once for each of the two question
// marks.
std::expected<SqlFragment, StorageError> json_path_key_sql(const model::Field& field,
                                                           std::string_view pointer) {
    auto y = stored_json_value(field);
    if (!y) return y;
    auto p = model::parse_json_path(pointer);
    if (!p) return std::unexpected(p.error());
    return sql_format(
        "CASE json_type({}, ?) WHEN 'true' THEN 'true' WHEN 'false' THEN 'false' ELSE "
        "json_extract({0}, ?) END",
        {&*y}, {SqlText{*p}, SqlText{*p}});
}

// Folds the empty string into NULL for kinds where it means no value, so blank and missing cells
// form one group instead of two. For other kinds the key is returned unchanged.
std::expected<SqlFragment, StorageError> blank_text_as_null(SqlFragment key,
                                                            const model::Field& field,
                                                            FieldList fields) {
    auto wrap = counts_empty_text_as_value(field, fields);
    if (!wrap) return std::unexpected(wrap.error());
    if (!*wrap) return key;
    return sql_format("NULLIF({}, '')", {&key});
}

// Fills the key_is_boolean flags of the finished statement. A formula field counts when its result
// type is Boolean, and a formula without a usable type is an error rather than false.
std::expected<bool, StorageError> is_boolean_key(const model::Field& field, FieldList fields) {
    if (field.field_type.kind() == Kind::Boolean) return true;
    if (field.field_type.kind() != Kind::Formula) return false;
    auto type = formula_result(field, fields);
    if (!type) return std::unexpected(type.error());
    return *type == formula::FormulaType::Boolean;
}

// Reduces a date to the text of its bucket's first day at 00:00:00, so rows of one bucket share an
// equal key and the keys sort by time as plain text. The source value is epoch milliseconds.
std::expected<SqlFragment, StorageError> date_bucket_key_sql(const model::Field& field,
                                                             TimeBucket bucket, FieldList fields,
                                                             const AggregateClock& clock) {
    auto type = time_bucket_field_type(field, fields);
    if (!type) return std::unexpected(type.error());
    auto v = plain_value(field, fields);
    if (!v) return v;
    // Only dates that carry a time are moved into the clock's zone. A date without a time must
    // keep its calendar day: midnight UTC moved to a zone five hours behind would land on the day
    // before. With a UTC zone the conversion is skipped, as it would change nothing.
    const bool local = type->kind() == Kind::Date && type->date_options().include_time &&
                       !clock.dates.zone.is_utc() && clock.zone_name != "UTC";
    SqlFragment ms =
        local ? sql_format("zevadev_wall_ms({}, ?)", {&*v}, {SqlText{clock.zone_name}}) : *v;
    // This fragment is two strftime arguments, a number of seconds and a modifier, so it fits only
    // inside a strftime call. Dividing by 1000.0 avoids truncation towards zero, which would move
    // -1 ms to second 0 and so into the next day.
    const SqlFragment t = sql_format("{} / 1000.0, 'unixepoch'", {&ms});
    switch (bucket) {
        case TimeBucket::Day:
            return sql_format("strftime('%Y-%m-%d 00:00:00', {})", {&t});
        case TimeBucket::Week: {
            // 'weekday 0' moves forward to Sunday unless the day already is one, and '-6 days'
            // then gives the Monday of that week. Shifting by k days before and back after moves
            // the week's start. With week_start 7, k is 1: a Wednesday becomes Thursday, then
            // Sunday, then Monday, and finally the Sunday before the original day. With week_start
            // 1, k is 0 and weeks start on Monday.
            const std::uint8_t ws = clock.dates.week_start;
            const std::string k = std::to_string(ws == 1 ? 0 : 8 - ws);
            return sql_format("strftime('%Y-%m-%d 00:00:00', {}, '+" + k +
                                  " days', 'weekday 0', '-6 days', '-" + k + " days')",
                              {&t});
        }
        case TimeBucket::Month:
            return sql_format("strftime('%Y-%m-01 00:00:00', {})", {&t});
        case TimeBucket::Quarter:
            // Integer division finds the quarter's first month: for August, (8 - 1) / 3 is 2, and
            // 2 * 3 + 1 is 7. The NULL test is needed because printf would turn a missing date
            // into a text, while strftime alone, as used by the other buckets, returns NULL.
            return sql_format(
                "CASE WHEN {} IS NOT NULL THEN printf('%s-%02d-01 00:00:00', strftime('%Y', {}), "
                "((CAST(strftime('%m', {1}) AS INTEGER) - 1) / 3) * 3 + 1) END",
                {&ms, &t});
        case TimeBucket::Year:
            return sql_format("strftime('%Y-01-01 00:00:00', {})", {&t});
    }
    return fail("time bucket field");
}

// Produces two orderings over the column aliases: order_by for the requested row order, and
// ascending with one term per key, whatever direction was asked for. The text flags are pushed
// group first and series second, matching the key columns in build_aggregate_statement.
std::expected<AggregateOrderTerms, StorageError> aggregate_order_terms(const AggregateSpec& spec,
                                                                       FieldList fields) {
    std::vector<bool> text;
    if (spec.group_by) {
        const GroupBy& g = *spec.group_by;
        auto field = field_named(fields, g.field_id);
        if (!field) return std::unexpected(field.error());
        bool t = false;
        if (!g.found_by) {
            auto like = is_text_like(**field, fields);
            if (!like) return std::unexpected(like.error());
            // Only the field's plain value gets case-insensitive ordering. A value at a JSON path
            // or a date bucket is sorted as it stands.
            t = *like && !g.json_path && !g.time_bucket;
        }
        text.push_back(t);
    }
    if (spec.series) {
        auto field = field_named(fields, spec.series->field_id);
        if (!field) return std::unexpected(field.error());
        auto like = is_text_like(**field, fields);
        if (!like) return std::unexpected(like.error());
        text.push_back(*like && !spec.series->json_path);
    }
    const std::size_t k = text.size();
    std::string key_dir = "ASC";
    std::vector<std::string> terms;
    if (spec.order && spec.order->by == AggregateOrder::By::Metric) {
        if (!spec.order->metric_index) return fail("aggregate order");
        // Metrics follow the keys, so the index is shifted by the number of keys: with a group and
        // a series, metric 0 is _a2. This term goes in first, which leaves the keys as ascending
        // tie-breakers.
        terms.push_back("_a" + std::to_string(k + *spec.order->metric_index) + " " +
                        direction(spec.order->direction) + " NULLS LAST");
    } else if (spec.order) {
        key_dir = direction(spec.order->direction);
    }
    AggregateOrderTerms out;
    for (std::size_t i = 0; i < k; ++i) {
        // A requested key direction applies to the first key alone; a second key, the series,
        // stays ascending.
        terms.push_back(key_term(i, text[i], i == 0 ? key_dir : "ASC"));
        out.ascending.push_back(key_term(i, text[i], "ASC"));
    }
    for (std::size_t i = 0; i < terms.size(); ++i) {
        if (i > 0) out.order_by += ", ";
        out.order_by += terms[i];
    }
    return out;
}

// Assembles the whole statement: keys, metrics, helper sums, joins, filter, then grouping and
// ranking. The spec is expected to have passed validate_aggregate_spec, since limits and metric
// indexes are used here without being checked again. With no key the result is a plain aggregate
// and ranked is left untouched.
std::expected<AggregateStatement, StorageError> build_aggregate_statement(
    const AggregateSpec& spec, FieldList fields, const AggregateClock& clock,
    std::string_view table_id) {
    AggregateStatement out;
    std::vector<SqlFragment> columns;
    std::optional<SqlFragment> unnest;
    bool time_bucket = false;
    if (spec.group_by) {
        auto key = group_key(*spec.group_by, fields, clock);
        if (!key) return std::unexpected(key.error());
        columns.push_back(std::move(key->sql));
        out.key_is_boolean.push_back(key->boolean);
        unnest = std::move(key->unnest_join);
        time_bucket = key->time_bucket;
    }
    if (spec.series) {
        auto field = field_named(fields, spec.series->field_id);
        if (!field) return std::unexpected(field.error());
        auto key = plain_or_path_key(**field, spec.series->json_path, fields);
        if (!key) return std::unexpected(key.error());
        columns.push_back(std::move(key->sql));
        out.key_is_boolean.push_back(key->boolean);
    }
    // From here on k marks the border between keys and metrics: metric i is column _a(k + i).
    const std::size_t k = columns.size();
    for (const Metric& m : spec.metrics) {
        auto item = m.expression ? expression_sql(*m.expression, fields)
                                 : metric_sql(m.operation, m.field_id, m.json_path, fields);
        if (!item) return std::unexpected(item.error());
        columns.push_back(std::move(*item));
    }
    out.metric_count = spec.metrics.size();
    SqlFragment select;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) select.append_text(", ");
        select.append(columns[i]);
        select.append_text(" AS _a" + std::to_string(i));
    }
    // Averages of separate groups cannot be combined without their sums and counts: 10 over one
    // row and 20 over three rows make 70 / 4 = 17.5, not 15. Each plain average over a field
    // therefore also selects both parts. The suffix of _hs and _hc is the index in spec.metrics,
    // not the column number.
    if (k > 0) {
        for (std::size_t i = 0; i < spec.metrics.size(); ++i) {
            const Metric& m = spec.metrics[i];
            if (m.operation != Op::Average || !m.field_id || m.expression) continue;
            auto v = average_value(m, fields);
            if (!v) return std::unexpected(v.error());
            select.append(sql_format(
                ", SUM({}) AS _hs" + std::to_string(i) + ", COUNT({0}) AS _hc" + std::to_string(i),
                {&*v}));
        }
    }
    // A missing filter is compiled as an empty FilterSpec, so the WHERE clause below has one shape
    // in both cases.
    auto filter = compile_filter_clause(spec.filter.value_or(FilterSpec{}), fields, clock.dates);
    if (!filter) return std::unexpected(filter.error());

    const std::string from = " FROM local_records r " + std::string(kCellJoin) + " ";
    SqlFragment statement("SELECT ");
    statement.append(select);
    statement.append_text(from);
    if (unnest) statement.append(*unnest);
    // The parentheses around the filter keep an OR inside it from bypassing the table_id
    // condition.
    statement.append(SqlFragment(" WHERE r.table_id = ? AND (", {SqlText{std::string(table_id)}}));
    statement.append(filter->filter);
    statement.append_text(")");
    // The guard is a separate query giving the largest number of joined rows that any one record
    // yields, or 0 when there are no rows. Arrays of 3 and 5 elements, for example, give 5. It
    // covers the whole table and ignores the filter. The join is appended by copy because the main
    // statement uses it too.
    if (unnest) {
        SqlFragment guard("SELECT COALESCE(MAX(n), 0) FROM (SELECT COUNT(*) AS n" + from);
        guard.append(*unnest);
        guard.append(
            SqlFragment(" WHERE r.table_id = ? GROUP BY r.id)", {SqlText{std::string(table_id)}}));
        out.guard = std::move(guard);
    }
    if (k == 0) {
        // Adding 1 to the largest 64-bit value would wrap to 0, and LIMIT 0 would return no row at
        // all, so that value is kept as it is.
        const std::uint64_t limit = spec.limit == std::numeric_limits<std::uint64_t>::max()
                                        ? spec.limit
                                        : spec.limit + 1;
        statement.append_text(" LIMIT " + std::to_string(limit));
        out.statement = std::move(statement);
        return out;
    }
    // k is 1 or 2 here, as the case without keys has already returned.
    statement.append_text(k == 2 ? " GROUP BY _a0, _a1" : " GROUP BY _a0");
    auto order = aggregate_order_terms(spec, fields);
    if (!order) return std::unexpected(order.error());
    RankedAggregatePlan plan;
    plan.grouped_sql = statement.sql;
    plan.key_count = k;
    // A calculated metric gets no merge, because its result, such as a ratio, cannot be rebuilt
    // from the finished results of separate groups.
    for (const Metric& m : spec.metrics)
        plan.merges.push_back(m.expression ? MetricMerge::None : metric_merge_kind(m.operation));
    plan.row_order = order->order_by;
    plan.tie_breaks = order->ascending;
    // This is an index into spec.metrics, without the key offset. When rows are not ordered by a
    // metric, the first metric is used.
    plan.weight_metric =
        spec.order && spec.order->by == AggregateOrder::By::Metric && spec.order->metric_index
            ? *spec.order->metric_index
            : 0;
    // Without a series the limit is 1. With a series but no group, the series is the only key, so
    // its limit also serves as the group limit below.
    const std::uint32_t series_limit =
        spec.series ? spec.series->limit.value_or(kDefaultSeriesLimit) : 1;
    // Validation bounds the limit to 1,000 before any plan is built.
    plan.group_limit = spec.group_by ? static_cast<std::uint32_t>(spec.limit) : series_limit;
    plan.series_limit = series_limit;
    plan.rank_by_first = time_bucket;
    plan.flag_type = "REAL";
    // Only the text goes through the plan; the parameters are attached afterwards. The ranked SQL
    // must therefore contain the placeholders of grouped_sql once, in the same order, and add none
    // of its own.
    out.statement = SqlFragment(ranked_aggregate_sql(plan), std::move(statement.params));
    out.ranked = true;
    return out;
}

}  // namespace zevadev::query
