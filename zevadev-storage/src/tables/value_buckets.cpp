/*
 * Counts how many rows of a table hold each distinct value of one field, after applying a view
 * filter. The filter and the field's value are both compiled to SQL, joined into one grouped
 * query, and the resulting groups are summed up into buckets and totals.
 */
#include "zevadev/storage/tables/value_buckets.hpp"

#include "filtered_reads.hpp"
#include "sql.hpp"
#include "zevadev/formula/checker.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/query/field_sql.hpp"
#include "zevadev/query/view_query.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/field_command_support.hpp"
#include "zevadev/storage/tables/fields.hpp"

namespace zevadev::storage {

using detail::Statement;
using model::FieldType;
using model::StorageError;

namespace {

// Limits grouping to text-like fields. A formula qualifies only if it is a JSON lookup whose
// result type is text; other formulas are refused.
bool is_groupable(const Field& field) {
    switch (field.field_type.kind()) {
        case FieldType::Kind::Text:
        case FieldType::Kind::Url:
        case FieldType::Kind::Email:
        case FieldType::Kind::Phone:
        case FieldType::Kind::SingleSelect:
            return true;
        case FieldType::Kind::Formula: {
            auto parts = formula::json_lookup_formula_parts(field.field_type.formula_definition());
            return parts && parts->kind == model::FormulaResultType::Text;
        }
        default:
            return false;
    }
}

}  // namespace

std::expected<ValueBucketCounts, StorageError> count_field_value_buckets(
    const StoreHandle& store, std::string_view table_id, std::string_view field_id,
    const query::FilterSpec& filter, std::uint64_t bucket_limit) {
    if (model::trim_white_space(table_id).empty()) {
        return std::unexpected(StorageError::empty_value("table"));
    }
    if (model::trim_white_space(field_id).empty()) {
        return std::unexpected(StorageError::empty_value("field"));
    }
    sqlite3* db = store.connection();
    auto fields = load_table_fields(db, table_id);
    if (!fields) return std::unexpected(fields.error());
    const Field* field = find_field_by_id(*fields, field_id);
    // An unknown field and one that cannot be grouped give the same error.
    if (!field || !is_groupable(*field)) {
        return std::unexpected(StorageError::invalid_value("field"));
    }
    auto clock = table_query_clock(store);
    if (!clock) return std::unexpected(clock.error());
    auto clause = query::compile_filter_clause(filter, *fields, *clock);
    if (!clause) return std::unexpected(clause.error());
    auto value = query::field_value_sql(*field);
    if (!value) return std::unexpected(value.error());
    // The cells are always joined; the filter's own join is that same join.
    auto st = Statement::prepare(
        db, "SELECT " + value->sql +
                " AS bucket_value, COUNT(*) AS bucket_count FROM "
                "local_records r " +
                std::string(query::kCellJoin) + " WHERE r.table_id = ? AND (" + clause->filter.sql +
                ") GROUP BY bucket_value ORDER BY bucket_count DESC, bucket_value ASC");
    if (!st) return std::unexpected(st.error());
    // The query uses unnumbered parameters, so they must be bound in the order they appear in the
    // text: value expression, table id, filter. bind_query_params returns the next free index; if
    // the value takes one parameter, the table id goes to 2 and the filter starts at 3.
    auto next = bind_query_params(st->get(), 1, value->params);
    if (!next) return std::unexpected(next.error());
    if (auto ok = st->bind_text(*next, table_id); !ok) return std::unexpected(ok.error());
    if (auto bound = bind_query_params(st->get(), *next + 1, clause->filter.params); !bound) {
        return std::unexpected(bound.error());
    }
    ValueBucketCounts counts;
    for (;;) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return counts;
        const auto bucket = st->optional_text(0);
        const auto count = static_cast<std::uint64_t>(st->int64(1));
        counts.total += count;
        // NULL and empty text are separate groups in SQL but both mean no value here, so their
        // counts are added up, and neither uses up a bucket.
        if (!bucket || bucket->empty()) {
            counts.without_value += count;
            continue;
        }
        counts.with_value += count;
        // Groups arrive with the largest count first and ties by value, so the limit keeps the
        // most frequent values. Groups past it still count in the totals: with a limit of 2,
        // values counted 5, 3 and 1 and 4 empty rows, there are two buckets, with_value is 9,
        // without_value 4, total 13, and truncated is set.
        if (counts.buckets.size() < bucket_limit) {
            counts.buckets.emplace_back(*bucket, count);
        } else {
            counts.truncated = true;
        }
    }
}

}  // namespace zevadev::storage
