#pragma once

// A table's export on a read connection: the plan (columns, rows, how many), the summary a
// preview shows and the rows streamed as CSV or JSON text through a caller's sink, within
// 100,000 rows and 52,428,800 bytes. Runs inside the caller's read transaction, so planning
// and writing see one snapshot; it never writes to the database.
//
// Limits are InvalidValue "export rows" (planned rows) and "export size" (bytes written);
// other refusals are InvalidValue "table", "record", "export format", "interface table
// source", "interface table field" and "export chart".

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/query/aggregate.hpp"
#include "zevadev/query/export_text.hpp"
#include "zevadev/query/filter_spec.hpp"
#include "zevadev/storage/reads/table_block_page.hpp"
#include "zevadev/storage/tables/tables.hpp"

namespace zevadev::storage {

class QueryStore;

inline constexpr std::uint64_t kMaxExportRows = 100'000;
inline constexpr std::uint64_t kMaxExportBytes = 52'428'800;

enum class ExportFormat : std::uint8_t { csv = 0, json = 1 };
enum class CsvDelimiter : std::uint8_t { comma = 0, semicolon = 1, tab = 2 };

struct ExportAll {};
struct ExportView {};
struct ExportSelected {
    std::vector<std::string> record_ids;
};
// A dashboard table block with the filter the dashboard puts on top of it.
struct ExportTableBlock {
    TableBlockSource source;
    std::optional<query::FilterSpec> extra_filter;
};
// A dashboard chart with the dashboard's filter on top of it; CSV only.
struct ExportChart {
    query::AggregateSpec chart;
    std::optional<query::FilterSpec> extra_filter;
};
using ExportScope =
    std::variant<ExportAll, ExportView, ExportSelected, ExportTableBlock, ExportChart>;

struct ExportRequest {
    ExportScope scope;
    std::string table_id;
    ExportFormat format = ExportFormat::csv;
    bool raw_values = false;     // enrichment cells as stored JSON, not their display text
    bool verbatim_text = false;  // no guard against text read as a spreadsheet formula
    CsvDelimiter delimiter = CsvDelimiter::comma;
};

// "all", "view", "selected", "table_block", "chart".
std::string_view export_scope_name(const ExportScope& scope) noexcept;
// Field by field, filters and sorts by their JSON forms: what a preview and a save must share.
bool same_export_request(const ExportRequest& a, const ExportRequest& b);

using ExportColumn = query::ColumnDescriptor;
bool same_export_columns(const std::vector<ExportColumn>& a, const std::vector<ExportColumn>& b);

struct AllByPosition {};
struct QueryRows {
    query::FilterSpec filter;
    std::vector<query::SortKey> sort_keys;
};
struct RecordIds {
    std::vector<std::string> ids;  // distinct, in the order asked
};
struct ChartRows {
    std::vector<std::vector<std::string>> rows;
};
using ExportRowSource = std::variant<AllByPosition, QueryRows, RecordIds, ChartRows>;

struct ExportPlan {
    TableDefinition table;
    std::vector<ExportColumn> columns;
    ExportRowSource rows;
    std::uint64_t row_count = 0;
};

struct ExportSummary {
    std::string table_name;
    std::string file_name;
    std::vector<ExportColumn> columns;
    std::uint64_t column_count = 0;
    std::uint64_t row_count = 0;
};
bool same_export_summary(const ExportSummary& a, const ExportSummary& b);

struct ExportReceipt {
    std::string table_id;
    std::string table_name;
    std::string file_name;
    std::uint64_t rows_written = 0;
    std::uint64_t column_count = 0;
    std::uint64_t bytes_written = 0;  // every byte handed to the sink
    ExportFormat format = ExportFormat::csv;
};

struct ExportCancelled {
    std::uint64_t rows_written = 0;
};
using ExportWritten = std::variant<ExportReceipt, ExportCancelled>;

// Where the text goes. `write` returns false when the bytes could not be written.
struct ExportSink {
    std::function<bool(std::string_view)> write;
    std::function<bool()> is_cancelled;
    std::function<void(std::uint64_t rows_written)> report_progress;
};

// The columns of the view the table opens with: layout positions (a field without an entry
// keeps its field index and shows), stable by position, hidden ones dropped; every field when
// none is left.
std::expected<std::vector<ExportColumn>, model::StorageError> export_columns_from_layout(
    sqlite3* db, const TableDefinition& table);

std::expected<ExportPlan, model::StorageError> plan_export(QueryStore& store,
                                                           const ExportRequest& request);
std::expected<ExportSummary, model::StorageError> summarize_export(QueryStore& store,
                                                                   const ExportRequest& request);
// Plans again and streams the rows; StorageFailed when the sink refuses bytes.
std::expected<ExportWritten, model::StorageError> write_export(QueryStore& store,
                                                               const ExportRequest& request,
                                                               const ExportSink& sink);

}  // namespace zevadev::storage
