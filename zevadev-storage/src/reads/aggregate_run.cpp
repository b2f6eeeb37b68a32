/*
 * Runs an aggregate over one table in SQLite and turns the rows into groups, series and metric
 * numbers. execute_aggregate loads the table's fields, checks the formulas the spec depends on and
 * adapts multi-select grouping, then hands over to run_aggregate. That builds the SQL, runs a
 * guard query if there is one, and reads the rows. The SQL function zevadev_wall_ms, which shifts
 * a UTC instant to a zone's wall clock, belongs to a connection and has to be registered there
 * before a statement that calls it is prepared.
 */
#include "zevadev/storage/reads/aggregate_run.hpp"

#include <sqlite3.h>

#include <cmath>
#include <set>

#include "statement_values.hpp"
#include "zevadev/model/cell_value.hpp"
#include "zevadev/model/time_zone.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/query/aggregate_labels.hpp"
#include "zevadev/query/aggregate_sql.hpp"
#include "zevadev/query/field_sql.hpp"
#include "zevadev/storage/reads/query_store.hpp"
#include "zevadev/storage/tables/tables.hpp"

namespace zevadev::storage {
namespace {

using model::StorageError;
using query::AggregateSpec;
using Kind = model::FieldType::Kind;

// Arguments of the wrong type fail the whole statement, whereas a null instant, an unknown zone or
// an instant out of range gives NULL for that row alone. The null check comes first, so a null
// instant gives NULL whatever the zone argument is.
void wall_ms_sql_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    if (sqlite3_value_type(argv[0]) != SQLITE_INTEGER) {
        sqlite3_result_error(ctx, "zevadev_wall_ms: argument 0 must be an integer", -1);
        return;
    }
    if (sqlite3_value_type(argv[1]) != SQLITE_TEXT) {
        sqlite3_result_error(ctx, "zevadev_wall_ms: argument 1 must be text", -1);
        return;
    }
    const auto* data = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
    // The text is fetched before its length, so that sqlite3_value_bytes measures the UTF-8 form.
    // SQLite can return a null pointer when memory runs out, and a string_view must not be built
    // from that.
    const std::string_view zone_name(data == nullptr ? "" : data,
                                     data == nullptr ? 0 : sqlite3_value_bytes(argv[1]));
    if (!platform::json::is_valid_utf8(zone_name)) {
        sqlite3_result_error(ctx, "zevadev_wall_ms: the zone is not UTF-8", -1);
        return;
    }
    const auto zone = model::find_time_zone(zone_name);
    const std::int64_t ms = sqlite3_value_int64(argv[0]);
    if (!zone || ms < model::kMinLocalUtcMs || ms > model::kMaxLocalUtcMs) {
        sqlite3_result_null(ctx);
        return;
    }
    // The result is the wall clock reading counted as if it were UTC. With an offset of -18000
    // seconds, the instant 0 becomes -18000000.
    sqlite3_result_int64(ctx, ms + zone->offset_seconds_at(ms) * 1000);
}

// Lists a group's own conditions first, then those of its nested groups by recursion. An id used
// twice appears twice.
std::vector<std::string> filter_field_ids(const query::FilterGroup& group) {
    std::vector<std::string> out;
    for (const auto& c : group.conditions) out.push_back(c.field_id);
    for (const auto& g : group.groups)
        for (auto& id : filter_field_ids(g)) out.push_back(std::move(id));
    return out;
}

// Formula fields are computed in SQL; a record that holds stored text under one would be read as
// that text instead, so such an aggregate is refused rather than answered wrongly.
std::expected<void, StorageError> check_formula_overrides(
    sqlite3* db, std::string_view table_id, const std::set<std::string, std::less<>>& formulas) {
    // The set must not be empty, or the SQL would end in "AND ()", which does not parse;
    // execute_aggregate checks this first. A record without a data row has NULL fields after the
    // LEFT JOIN and does not match.
    std::string sql =
        "SELECT EXISTS(SELECT 1 FROM local_records r LEFT JOIN local_record_data d ON "
        "d.record_id = r.id WHERE r.table_id = ? AND (";
    // The values follow the order of the question marks: the table first, then one path for each
    // json_type test added in the loop.
    std::vector<SqlValue> values{std::string(table_id)};
    bool first = true;
    for (const auto& id : formulas) {
        auto path = query::field_json_path(id);
        if (!path) return std::unexpected(path.error());
        sql += first ? "json_type(d.fields, ?) = 'text'" : " OR json_type(d.fields, ?) = 'text'";
        first = false;
        values.emplace_back(std::move(*path));
    }
    sql += "))";
    auto st = detail::prepare_bound(db, sql, values);
    if (!st) return std::unexpected(st.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (*row && st->int64(0) != 0)
        return std::unexpected(StorageError::invalid_value("aggregate formula override"));
    return {};
}

}  // namespace

std::expected<void, StorageError> register_wall_ms_function(sqlite3* db) {
    const int rc =
        sqlite3_create_function_v2(db, "zevadev_wall_ms", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                   nullptr, wall_ms_sql_function, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(model::storage_failed_from_sqlite(rc));
    return {};
}

std::expected<void, StorageError> ensure_wall_ms_function(sqlite3* db) {
    // Preparing a call tells whether the connection has the function, without touching other
    // statements; only a connection without it registers.
    sqlite3_stmt* probe = nullptr;
    const int rc =
        sqlite3_prepare_v2(db, "SELECT zevadev_wall_ms(NULL, NULL)", -1, &probe, nullptr);
    // After a failed prepare the probe is null, which sqlite3_finalize accepts as a no-op. Any
    // prepare error leads on to registration, whose own error is then the one returned.
    sqlite3_finalize(probe);
    if (rc == SQLITE_OK) return {};
    return register_wall_ms_function(db);
}

// Turns a key column into the text that names its group or series. The boolean flag matters only
// for integers, where 0 gives "f" and any other value "t". A value that is no integer, real or
// text gives nullopt, so NULL keys stay apart from empty text.
std::optional<std::string> key_text(const SqlValue& value, bool boolean) {
    if (const auto* n = std::get_if<std::int64_t>(&value)) {
        if (boolean) return std::string(*n != 0 ? "t" : "f");
        return std::to_string(*n);
    }
    if (const auto* r = std::get_if<double>(&value)) {
        if (std::isnan(*r)) return std::string("NaN");
        if (std::isinf(*r)) return std::string(*r > 0 ? "inf" : "-inf");
        // Whole reals are written like integers, so 3.0 and 3 both give "3". Below 1e15 a double
        // holds whole numbers exactly and the cast fits in 64 bits; larger or fractional values
        // take the decimal form.
        if (std::fabs(*r) < 1e15 && std::trunc(*r) == *r)
            return std::to_string(static_cast<std::int64_t>(*r));
        return model::shortest_plain_decimal(*r);
    }
    if (const auto* t = std::get_if<std::string>(&value)) return *t;
    return std::nullopt;
}

// Gives one entry for each input, so that positions still match the metrics. NULL, text, NaN and
// infinities become nullopt.
std::vector<std::optional<double>> metric_numbers(std::span<const SqlValue> values) {
    std::vector<std::optional<double>> out;
    out.reserve(values.size());
    for (const auto& v : values) {
        if (const auto* n = std::get_if<std::int64_t>(&v))
            out.emplace_back(static_cast<double>(*n));
        else if (const auto* r = std::get_if<double>(&v); r != nullptr && std::isfinite(*r))
            out.emplace_back(*r);
        else
            out.emplace_back(std::nullopt);
    }
    return out;
}

// An id that no field has still gives a header, with the id set and the key and label left at
// their defaults.
ExportFieldHeader export_field_header(std::span<const model::Field> fields,
                                      std::string_view field_id) {
    ExportFieldHeader out{std::string(field_id), {}, {}};
    for (const auto& f : fields) {
        if (f.id != field_id) continue;
        out.key = f.key;
        out.label = f.label;
        break;
    }
    return out;
}

// Expects fields that suit the spec, and validates the pair itself because execute_aggregate may
// pass altered copies of both. Relative dates and the zone come from one clock reading, so the
// whole statement sees a single now.
std::expected<query::AggregateResult, StorageError> run_aggregate(
    QueryStore& store, std::string_view table_id, const AggregateSpec& spec,
    std::span<const model::Field> fields) {
    if (auto ok = query::validate_aggregate_spec(spec, fields); !ok)
        return std::unexpected(ok.error());
    auto clock = query_clock_now(store.store());
    if (!clock) return std::unexpected(clock.error());
    const query::AggregateClock aggregate_clock{clock->relative_dates(), clock->zone_name};
    auto built = query::build_aggregate_statement(spec, fields, aggregate_clock, table_id);
    if (!built) return std::unexpected(built.error());
    sqlite3* db = store.connection();
    if (built->guard) {
        std::vector<SqlValue> values;
        push_sql_params(values, built->guard->params);
        auto st = detail::prepare_bound(db, built->guard->sql, values);
        if (!st) return std::unexpected(st.error());
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        // The guard's first column is compared with the limit before the main statement runs. A
        // count equal to the limit passes; one more is refused.
        if (*row && st->int64(0) > query::kMaxUnnestElements)
            return std::unexpected(StorageError::invalid_value("json path unnest overflow"));
    }
    // SQLite resolves function names while preparing, so this has to come before the main
    // statement is prepared.
    if (auto ok = ensure_wall_ms_function(db); !ok) return std::unexpected(ok.error());
    std::vector<SqlValue> values;
    push_sql_params(values, built->statement.params);
    auto st = detail::prepare_bound(db, built->statement.sql, values);
    if (!st) return std::unexpected(st.error());
    const std::size_t keys = built->key_is_boolean.size();
    std::vector<query::AggregateRow> rows;
    while (true) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        const int n = sqlite3_column_count(st->get());
        std::vector<SqlValue> cells;
        for (int c = 0; c < n; ++c) cells.push_back(detail::column_value(*st, c));
        query::AggregateRow out;
        // Key columns come before the metrics, and this counts those already consumed. With a
        // group and a series, cells 0 and 1 are keys and metrics start at 2; with a group alone
        // they start at 1.
        std::size_t at = 0;
        if (spec.group_by && at < keys) {
            out.group = key_text(cells[at], built->key_is_boolean[at]);
            ++at;
        }
        if (spec.series && at < keys) {
            out.series = key_text(cells[at], built->key_is_boolean[at]);
            ++at;
        }
        out.values = metric_numbers(std::span<const SqlValue>(cells).subspan(at));
        rows.push_back(std::move(out));
    }
    return query::tag_other_rows(spec, std::move(rows));
}

// Checks everything against the stored fields before running, and returns the result in terms of
// the caller's spec.
std::expected<query::AggregateResult, StorageError> execute_aggregate(QueryStore& store,
                                                                      std::string_view table_id,
                                                                      const AggregateSpec& spec) {
    auto table = load_table(store.store(), table_id);
    if (!table) return std::unexpected(table.error());
    // Loading can succeed and still find no table, which is reported as an invalid value rather
    // than a storage failure.
    if (!*table) return std::unexpected(StorageError::invalid_value("table"));
    store.note_field_list_read();
    auto fields = load_table_fields(store.connection(), table_id);
    if (!fields) return std::unexpected(fields.error());
    if (auto ok = query::validate_aggregate_spec(spec, *fields); !ok)
        return std::unexpected(ok.error());

    // Both sets are shared by all walks below, so done gathers ids across metrics, group, series
    // and filter, and the override check needs only one query.
    std::set<std::string, std::less<>> done;
    std::set<std::string, std::less<>> visiting;
    auto walk = [&](std::string_view id) {
        return query::check_formula_dependencies(id, *fields, done, visiting, 0);
    };
    for (const auto& m : spec.metrics) {
        // A Count metric's field is not walked here, so its formula dependencies are neither
        // checked nor added to done by this step.
        if (m.operation != query::MetricOperation::Count && m.field_id)
            if (auto ok = walk(*m.field_id); !ok) return std::unexpected(ok.error());
        if (m.expression) {
            if (auto ok = query::validate_metric(m, *fields); !ok)
                return std::unexpected(ok.error());
            for (const auto& id : query::aggregate_leaf_field_ids(*m.expression))
                if (auto ok = walk(id); !ok) return std::unexpected(ok.error());
        }
    }
    if (spec.group_by && !spec.group_by->found_by)
        if (auto ok = walk(spec.group_by->field_id); !ok) return std::unexpected(ok.error());
    if (spec.series)
        if (auto ok = walk(spec.series->field_id); !ok) return std::unexpected(ok.error());
    if (spec.filter)
        for (const auto& id : filter_field_ids(spec.filter->root))
            if (auto ok = walk(id); !ok) return std::unexpected(ok.error());
    if (!done.empty())
        if (auto ok = check_formula_overrides(store.connection(), table_id, done); !ok)
            return std::unexpected(ok.error());

    // Copies, because the type and the spec may change for the run only; the originals are needed
    // again at the end.
    std::vector<model::Field> run_fields = *fields;
    AggregateSpec run_spec = spec;
    if (spec.group_by && !spec.group_by->json_path) {
        for (auto& f : run_fields) {
            if (f.id != spec.group_by->field_id || f.field_type.kind() != Kind::MultiSelect)
                continue;
            // Each chosen option counts in its own group.
            f.field_type = model::FieldType::json();
            // The field type and the path have to change together, since run_aggregate validates
            // the altered spec against the altered fields. A group that already has a json_path is
            // left as the caller gave it.
            run_spec.group_by->json_path = "/-";
        }
    }
    auto result = run_aggregate(store, table_id, run_spec, run_fields);
    if (!result) return std::unexpected(result.error());
    // Takes the caller's spec and fields, so a multi-select group is finished under its real type
    // and not as JSON.
    return query::finish_aggregate_result(spec, *fields, std::move(*result));
}

}  // namespace zevadev::storage
