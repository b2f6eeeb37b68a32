#pragma once

// A table's standing deduplication rule as the workspace database keeps it: one row of
// local_table_dedupe per table, holding the rule as compact JSON ({"enabled":..,"tiers":[[..]],
// "keep_newest":..}), a copy of `enabled`, and `indexed_spec`, the fingerprint of the plan the
// stored match keys were built for (NULL: not built).
//
// Invariants:
//  1. `enabled` equals the flag inside `dedupe_json`.
//  2. `indexed_spec` survives a write only when the new JSON is byte-equal to the stored one, so
//     every other change (also of `enabled` or `keep_newest`) makes the next refresh rebuild.
//  3. The plan of a rule uses only tiers whose every field exists and is not a formula field.

#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "zevadev/formula/dedupe.hpp"
#include "zevadev/model/field_type_json.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/tables/fields.hpp"

struct sqlite3;

namespace zevadev::storage {

inline constexpr std::size_t kMaxDedupeJsonBytes = 4096;

// The strict reader: an object with `enabled` and `tiers` (and optionally `keep_newest`), no
// other or repeated member, booleans and an array of arrays of strings; white space around it.
std::expected<model::TableDedupe, platform::json::Error> parse_table_dedupe(std::string_view text);

// The table's rule, or none when it has none. InvalidValue "table" for an id that breaks the
// identifier rule (checked before any query), "dedupe keys" for a stored text that does not read.
std::expected<std::optional<model::TableDedupe>, model::StorageError> load_table_dedupe(
    sqlite3* db, std::string_view table_id);

// Every field that is not a formula field, keyed by id.
formula::FieldsById dedupe_field_types(const std::vector<Field>& fields);

// Stores the rule (tier shape checked; more than 4,096 bytes of JSON: "dedupe keys"; no such
// table: "table"), keeping the built index only for byte-equal JSON. Inside the caller's
// transaction when one is open.
std::expected<void, model::StorageError> save_table_dedupe(sqlite3* db, std::string_view table_id,
                                                           const model::TableDedupe& dedupe);

// A table's usable rule: the settings, the fields they were checked against and the plan.
struct TableDedupePlan {
    model::TableDedupe settings;
    std::vector<Field> fields;
    formula::FieldsById field_types;
    formula::DedupeSpec plan;
};

// Settings, fields, field map and plan in that order; none when the table has no rule, the rule
// is off or no tier is usable.
std::expected<std::optional<TableDedupePlan>, model::StorageError> load_table_dedupe_plan(
    sqlite3* db, std::string_view table_id);

}  // namespace zevadev::storage
