#pragma once

// Promoting paths inside a JSON or enrichment column to columns of their own.
//
// Planning (promote_json_paths): each request names a path and a sample (a stored attempt's
// answer or a record's source cell); the sample's value types the new field, a formula
// JSON_LOOKUP({source}, "/path") that stays live. Writing (insert_promoted_fields): planned
// fields are inserted together right after the source column, in one immediate transaction
// with their commit, audit row and sync operations. A planned field of a plain type is filled
// once from the values at its path instead; the copy keeps a number's literal and a structure's
// JSON text exactly, never a 15-digit reprint of a double. Each view places the new columns
// beside the source by its own column order, so no other view's layout moves.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/field_type.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/audit_log.hpp"
#include "zevadev/storage/tables/fields.hpp"
#include "zevadev/storage/tables/table_commit.hpp"

namespace zevadev::storage {

class StoreHandle;

inline constexpr std::size_t kMaxPromoteRequests = 50;

// One requested column.
struct PromotePathRequest {
    std::string table_id;
    std::string field_id;    // the source field
    std::string attempt_id;  // blank: the sample is the record's source cell
    std::string json_path;   // a JSON Pointer into the source document
    std::string label;
    std::string record_id;
};

// What a request would add, before anything is written.
struct PromotePathPreview {
    std::string label;
    std::vector<std::string> samples;  // exactly one; over 120 characters cut and "…" added
    std::string json_path;
    std::string provider_id;  // of the sample attempt; empty for a record sample
    model::FieldType field_type;  // Text, Number (default format), Boolean or Json
};

// A field to insert and the SQLite JSON path of its value inside the source documents.
struct PlannedField {
    Field field;
    std::string source_path;
};

struct PromoteResult {
    std::vector<std::string> field_ids;  // in request order
    std::string commit_id;
};

// The request's ids and label, in this order: "table", "field", "field label", then "attempt"
// when the attempt id is not blank, else "record".
std::expected<void, model::StorageError> validate_promote_request(const PromotePathRequest& request);

// Reads the sample and the value at the path; writes nothing. "json path" for a bad pointer or
// one naming nothing, "promote path value" for null, "sample record" without a sample,
// "record", "cell", "cell json" for a record sample that does not hold a JSON document; the
// attempt read's errors.
std::expected<PromotePathPreview, model::StorageError> preview_promote_path(
    const StoreHandle& store, const PromotePathRequest& request);

// The lookup formula JSON_LOOKUP({source}, "<pointer>") typed after the sample's type (no result
// type for Json), checked as every lookup definition is.
std::expected<model::FieldType, model::StorageError> json_lookup_field_type(
    std::string_view source_field_id, std::string_view json_path,
    const model::FieldType& sample_type);

// 1 to 50 requests of one table and source field become lookup fields right after the source
// column in one "Add column"/"Add columns" commit. Nothing is written unless all pass.
std::expected<PromoteResult, model::StorageError> promote_json_paths(
    const StoreHandle& store, const std::vector<PromotePathRequest>& requests);
std::expected<PromoteResult, model::StorageError> promote_json_path(
    const StoreHandle& store, const PromotePathRequest& request);

// The audit row of a promote; InvalidValue "fields" without field ids.
std::expected<AuditEvent, model::StorageError> promote_audit_event(
    std::string_view workspace_id, const std::vector<std::string>& field_ids,
    std::string_view sample_id, const std::vector<std::string>& json_paths);

// A field record from checked parts: id and key by the identifier rule ("field", "field key"),
// the label by the new-field label rule ("field label").
std::expected<Field, model::StorageError> new_field_record(std::string id, std::string key,
                                                           std::string label,
                                                           model::FieldType type);

// The label rule of a new field (80 bytes, display name: "field label"), then its definition.
std::expected<void, model::StorageError> validate_new_field(const Field& field);

// "commit kind" unless a field_added commit; "commit scope" unless it names the table and field.
std::expected<void, model::StorageError> check_field_added_commit(const CommitRow& commit,
                                                                  std::string_view table_id,
                                                                  std::string_view field_id);

// Whether the planned field's id or key is held by a stored field or an earlier planned one.
bool field_id_or_key_taken(const std::vector<Field>& existing,
                           const std::vector<PlannedField>& earlier, const Field& field);

// The statement that fills the planned field from the source, or none for a lookup formula
// (checked to read exactly this source and path: "lookup definition", "lookup source").
// Parameters: ?1 the new field's path, ?2 the time, ?3 the table, ?4 the source field's path,
// ?5 the planned source path. "promote field type" for date, select and enrichment fields.
std::expected<std::optional<std::string>, model::StorageError> promote_copy_statement(
    const PlannedField& planned, std::string_view source_field_id, std::string_view source_path);

// Inserts the planned fields from `position` on, fills the plain ones, and writes the commit,
// the audit event and the sync operations, all in one immediate transaction. The first planned
// field may be the source itself (not stored yet). Returns the number of values written.
std::expected<std::int64_t, model::StorageError> insert_promoted_fields(
    const StoreHandle& store, std::string_view project, std::string_view table_id,
    std::string_view source_field_id, const std::vector<PlannedField>& planned,
    std::int64_t position, const CommitRow& commit, const AuditEvent& audit);

}  // namespace zevadev::storage
