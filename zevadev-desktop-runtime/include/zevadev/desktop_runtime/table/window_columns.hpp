#pragma once

// What each column of a table is, for agents reading the table window: id, key and label, a type
// name from a fixed vocabulary, its place, width and visibility in the shown view, a select's
// choices, a formula's expression, the provider behind an enrichment or list-import column, and
// for columns that hold or read JSON what the stored JSON looks like (from a sample of the
// table's first records).
//
// The JSON lookup and JSON shape analysis, the enrichment labels, the list-import origin and the
// provider catalog belong to other parts of the system, reached through ColumnSourceServices.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zevadev/model/field_type.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/reads/record_paging.hpp"
#include "zevadev/storage/tables/tables.hpp"
#include "zevadev/storage/tables/view_columns.hpp"

namespace zevadev::storage {
class QueryStore;
}

namespace zevadev::desktop_runtime {

struct ColumnSource {
    std::string provider_id;
    std::string provider_name;
    std::string source_name;
    std::string method_label;
    friend bool operator==(const ColumnSource&, const ColumnSource&) = default;
};

struct JsonLookupRef {
    std::string source_field_id;
    std::string source_label;
    std::string json_path;
    std::string value_type;  // "boolean", "number", "text", "json" or "unknown"
    friend bool operator==(const JsonLookupRef&, const JsonLookupRef&) = default;
};

// A JSON path found in sampled values, with the kind of the values there.
struct JsonPathKind {
    std::string path;
    std::string kind;  // "json", "number", "text" or "boolean"
    friend bool operator==(const JsonPathKind&, const JsonPathKind&) = default;
};

struct CatalogProviderNames {
    std::string display_name;
    std::string source_name;
};

class ColumnSourceServices {
public:
    virtual ~ColumnSourceServices() = default;
    // A formula field that is JSON_LOOKUP of a Json or Enrichment field at a literal path (alone
    // or first in a two-argument FIRST_NONBLANK): the source field and the path.
    virtual std::optional<std::pair<std::string, std::string>> recognise_json_lookup(
        const model::Field& field, std::span<const model::Field> fields) = 0;
    virtual std::optional<JsonLookupRef> json_lookup_reference(
        const model::Field& field, std::span<const model::Field> fields,
        std::span<const storage::TableRecord> samples) = 0;
    virtual std::vector<JsonPathKind> infer_field_value_kinds(
        const model::Field& field, std::span<const storage::TableRecord> samples) = 0;
    // Provider id, provider name, source name, method label.
    virtual ColumnSource enrichment_column_labels(const model::EnrichmentConfig& config) = 0;
    virtual std::expected<std::optional<std::string>, model::StorageError> list_import_provider_id(
        storage::QueryStore& store, std::string_view table_id, std::string_view field_id) = 0;
    virtual std::optional<CatalogProviderNames> catalog_provider(std::string_view provider_id) = 0;
};

struct WindowColumn {
    std::string field_id;
    std::string key;
    std::string label;
    std::vector<JsonPathKind> json_paths;
    std::vector<std::pair<std::string, model::ChoiceColor>> choices;
    std::optional<ColumnSource> source;
    std::optional<std::string> formula;
    std::optional<JsonLookupRef> lookup;
    std::string type_name;
    std::int64_t position = 0;
    std::int32_t width_px = 0;
    bool visible = true;
};

// "text", "number", "date" / "datetime", "formula", "lookup", "enrichment", "single_select", ...
std::string_view window_type_name(const model::FieldType& type, bool json_lookup) noexcept;

// One column per field, ordered by layout position, then field id.
std::vector<WindowColumn> build_window_columns(std::span<const model::Field> fields,
                                               std::span<const storage::ViewColumn> view_columns,
                                               ColumnSourceServices& services);

// The list-import providers, then the JSON lookups and paths from one sample of the table's
// first 50 records (no read when the table has no Json or Enrichment field).
std::expected<void, model::StorageError> fill_column_sources(storage::QueryStore& store,
                                                             const storage::TableDefinition& table,
                                                             std::vector<WindowColumn>& columns,
                                                             ColumnSourceServices& services);

std::vector<WindowColumn> visible_window_columns(const std::vector<WindowColumn>& columns);

}  // namespace zevadev::desktop_runtime
