#pragma once

// A formula that is not saved yet, evaluated over the first records of a view so the formula
// editor and agents see what it would give. Formula problems never fail the call: a formula that
// does not parse or names an unknown field gives one diagnostic and no rows; a failure on one
// record gives that row a diagnostic. Only store failures end the call.
//
// Row evaluation installs the workspace's time zone as the thread's formula time context and
// puts the previous one back afterwards.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zevadev/formula/output_type.hpp"
#include "zevadev/formula/value.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/reads/record_paging.hpp"
#include "zevadev/storage/tables/tables.hpp"

namespace zevadev::storage {
class QueryStore;
}

namespace zevadev::desktop_runtime {

inline constexpr std::uint64_t kMaxPreviewRows = 12;

struct FormulaDiagnostic {
    std::optional<std::uint64_t> position;  // an offset in the (rewritten) formula text
    std::string message;
    std::optional<std::string> hint;
    std::string code;  // lower snake_case
    friend bool operator==(const FormulaDiagnostic&, const FormulaDiagnostic&) = default;
};

struct FormulaPreviewRow {
    std::variant<formula::FormulaValue, FormulaDiagnostic> outcome;
    std::string record_id;
    std::string label;
    std::map<std::string, formula::FormulaValue> inputs;
};

// Absent: "unknown" (always blank, or the type check failed).
using PreviewOutputType = std::optional<formula::FormulaOutputType>;
std::string_view preview_output_type_name(const PreviewOutputType& type) noexcept;

struct FormulaPreview {
    std::optional<FormulaDiagnostic> diagnostic;    // set: the formula cannot be evaluated at all
    std::string expression;                         // as the caller passed it
    std::vector<std::string> referenced_field_ids;  // distinct, byte order
    std::vector<FormulaPreviewRow> rows;
    PreviewOutputType output_type;
};

// The table and the records that were previewed, when rows were evaluated.
struct PreviewContext {
    storage::TableDefinition table;
    std::vector<storage::TableRecord> records;
};

struct FormulaPreviewWithContext {
    FormulaPreview preview;
    std::optional<PreviewContext> context;
};

// InvalidValue "preview row limit" for a row count outside 1 to 12 (before any read); "table"
// for no such table; store errors of the table, view, records and settings reads.
std::expected<FormulaPreviewWithContext, model::StorageError> preview_formula_with_context(
    storage::QueryStore& store, std::string_view table_id, std::optional<std::string_view> view_id,
    std::string_view formula_text, std::uint64_t row_count);
std::expected<FormulaPreview, model::StorageError> preview_formula(
    storage::QueryStore& store, std::string_view table_id, std::optional<std::string_view> view_id,
    std::string_view formula_text, std::uint64_t row_count);

// How the preview shows a value: Null empty, Text itself, Number its shortest plain decimal
// ("#ERROR!" for NaN, inf and -inf), Boolean true/false, Date its UTC milliseconds in decimal,
// Json its text.
std::string preview_value_text(const formula::FormulaValue& value);

}  // namespace zevadev::desktop_runtime
