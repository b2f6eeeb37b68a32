#pragma once

// What the table profile for agents reads from other layers: the table with its fields, the
// first page of rows and the row count come from the workspace store, which implements
// TableProfileSource; the display texts of a field's cells and the kinds a value's shape
// suggests are plain functions of the values.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/field_semantics.hpp"
#include "zevadev/model/field_type.hpp"
#include "zevadev/model/json_shape.hpp"
#include "zevadev/model/storage_error.hpp"

namespace zevadev::model {

// A table with its fields in stored order (position, then id).
struct LoadedTable {
    std::string id;
    std::string name;
    std::vector<Field> fields;
};

// Where a page of rows ends; the next page starts after it.
struct RecordCursor {
    std::string position;
    std::string record_id;
    friend bool operator==(const RecordCursor&, const RecordCursor&) = default;
};

class TableProfileSource {
public:
    virtual ~TableProfileSource() = default;

    // The table and its fields, or nothing when no such table exists. EmptyValue "table" for a
    // blank id; StorageFailed for database failures.
    virtual std::expected<std::optional<LoadedTable>, StorageError> load_table(
        std::string_view table_id) const = 0;
    // Up to `page_size` rows in table order (position, then id), after `cursor` when given, each
    // with the cells of `field_ids` it has.
    virtual std::expected<std::vector<RecordRow>, StorageError> page_records_by_position(
        std::string_view table_id, std::size_t page_size, const std::optional<RecordCursor>& cursor,
        std::span<const std::string> field_ids) const = 0;
    // The row count kept in the table statistics. EmptyValue "table" for a blank id,
    // StorageFailed when the statistics row is missing, InvalidValue "record count" when it is
    // negative.
    virtual std::expected<std::uint64_t, StorageError> table_record_count(
        std::string_view table_id) const = 0;
};

// Loaded records walked in their order by next_field_sample_text.
struct RecordSampleCursor {
    std::span<const RecordRow> rows;
    std::size_t next = 0;  // the record the next call looks at first
};

// The next display text of the field (by `field_id`) from the cursor's records on, as
// sample_field_texts renders it; the cursor moves past the record that gave it. Nothing once the
// records are exhausted.
std::optional<std::string> next_field_sample_text(RecordSampleCursor& cursor, const Field& field,
                                                  std::string_view field_id);

// For each row that has a cell of the field, its display text trimmed, blank ones skipped:
// select ids as choice names, numbers in the shortest decimal form, dates as their UTC day.
std::vector<std::string> sample_field_texts(std::span<const RecordRow> rows, const Field& field);

// The kinds a trimmed value's shape suggests, each at most once: Email, LinkedinUrl or
// CompanyLinkedinUrl, Domain or Url, Phone, State and/or Country. Nothing for texts over 512
// bytes.
std::vector<FieldSemantic> value_semantic_kinds(std::string_view value);

}  // namespace zevadev::model
