#pragma once

// The fields (columns) of a table as the store keeps them: reading them in
// table order, the checks of one field and of a table's whole field set, and
// the writers of a field row with its default-view column.
//
// Rows live in `local_fields`, ordered by position then id. `field_type_json`
// is written by the field type writer; older rows hold the bare string
// "Formula" with the definition in `formula_json`, and are still read. Limits:
// 120 fields and 60 enrichment fields per table; labels unique per table
// ignoring case and surrounding white space.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/enrichment_config.hpp"
#include "zevadev/model/field_type.hpp"
#include "zevadev/model/storage_error.hpp"

struct sqlite3;

namespace zevadev::storage {

class StoreHandle;
using model::Field;

inline constexpr std::size_t kMaxTableFields = 120;
inline constexpr std::size_t kMaxEnrichmentFields = 60;
inline constexpr std::size_t kMaxLabelBytes = 80;

// The table's fields in table order; EmptyValue "table" for a blank id,
// StorageFailed for a stored type that does not read.
std::expected<std::vector<Field>, model::StorageError> load_table_fields(sqlite3* db,
                                                                         std::string_view table_id);

// The field type reader over a whole text (only white space may follow).
std::expected<model::FieldType, model::StorageError> field_type_from_json(std::string_view text);
std::string field_type_json_text(const model::FieldType& type);

// A field with checked id, key characters and label.
std::expected<Field, model::StorageError> new_field(std::string id, std::string key,
                                                    std::string label, model::FieldType type);

// Id, key and label rules, the formula definition and the type's options; the
// 80-byte label limit is the writers' own first check (check_label_length).
std::expected<void, model::StorageError> validate_field_definition(const Field& field);
// InvalidValue "field label" beyond 80 bytes, then the display-name rule.
std::expected<void, model::StorageError> check_field_label(std::string_view label);

// The checks of the table's field set with `fields` added or replacing their
// own rows: the field limits and unique labels (FieldLabelTaken with the
// holder's id).
std::expected<void, model::StorageError> check_table_fields(sqlite3* db, std::string_view table_id,
                                                            const std::vector<Field>& fields);

// Writes the field row and, when the default view has none, its default-view
// column (width 180, shown, at `position`). Runs inside the caller's
// transaction.
std::expected<void, model::StorageError> upsert_field(sqlite3* db, std::string_view table_id,
                                                      const Field& field, std::int64_t position,
                                                      std::int64_t now_utc_ms);

// Checks and writes one field; a new enrichment field joins the table's active
// auto-run grant.
std::expected<void, model::StorageError> save_table_field(sqlite3* db, std::string_view table_id,
                                                          const Field& field, std::int64_t position,
                                                          std::int64_t now_utc_ms);

// SHA-256 (64 lower-case hex digits) of the configuration's JSON text.
std::string field_config_hash(const model::EnrichmentConfig& config);

// Web search of the "openai" and "anthropic" providers runs only in a
// synchronised workspace: InvalidValue "web search cloud only" when the
// configuration asks for it elsewhere.
std::expected<void, model::StorageError> check_web_search_cloud_only(
    const StoreHandle& store, const model::EnrichmentConfig& config);

// "The label's key": trimmed and lower-cased.
std::string field_label_key(std::string_view label);

}  // namespace zevadev::storage
