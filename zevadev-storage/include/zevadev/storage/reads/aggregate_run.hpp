#pragma once

// Aggregates (charts, KPIs, agent tools, chart exports) over one table of the local store, run
// as one SQL statement, and the SQL function their date buckets need.
//
// zevadev_wall_ms(ms, zone) gives the wall-clock time of a UTC instant in a named IANA zone, in
// milliseconds since the epoch: NULL for NULL ms, an unknown zone or an instant outside the
// years -9999..9999; an error for ms that is no integer or a zone that is no UTF-8 text. It is
// registered once per connection: registering again while a statement runs fails with
// SQLITE_BUSY and expires every prepared statement.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/field_type.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/query/aggregate.hpp"
#include "zevadev/query/aggregate_rank.hpp"
#include "zevadev/storage/reads/query_clock.hpp"

struct sqlite3;

namespace zevadev::storage {

class QueryStore;

// Registers the function (2 arguments, UTF-8, deterministic); StorageFailed when SQLite refuses.
std::expected<void, model::StorageError> register_wall_ms_function(sqlite3* db);
// Registers it only when the connection does not have it yet.
std::expected<void, model::StorageError> ensure_wall_ms_function(sqlite3* db);

// Loads the table and its fields, checks the aggregate request and the formula fields it reads
// (InvalidValue "table", "field", "formula depth", "formula cycle", "formula expression",
// "aggregate formula override" for a formula field some record holds as stored text), groups a
// multi-select field by each of its choices, runs the statement and orders the rows for display.
// Every SQLite failure, an interrupt included, is StorageFailed.
std::expected<query::AggregateResult, model::StorageError> execute_aggregate(
    QueryStore& store, std::string_view table_id, const query::AggregateSpec& spec);

// The statement over the given fields; rows tagged with their Other kinds, not yet reordered.
// InvalidValue "json path unnest overflow" when one record unnests more than 256 elements.
std::expected<query::AggregateResult, model::StorageError> run_aggregate(
    QueryStore& store, std::string_view table_id, const query::AggregateSpec& spec,
    std::span<const model::Field> fields);

// A key as text: booleans as "t"/"f", whole reals below 1e15 as integers, NULL and blobs as
// none.
std::optional<std::string> key_text(const SqlValue& value, bool boolean);
// Metric values: integers and finite reals; none for NULL, text, blobs and non-finite reals.
std::vector<std::optional<double>> metric_numbers(std::span<const SqlValue> values);

struct ExportFieldHeader {
    std::string id;
    std::string key;    // empty when no field has the id
    std::string label;  // empty when no field has the id
};
ExportFieldHeader export_field_header(std::span<const model::Field> fields,
                                      std::string_view field_id);

}  // namespace zevadev::storage
