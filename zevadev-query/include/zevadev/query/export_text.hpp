#pragma once

// How exported cells read as text: the guard that keeps a cell from being taken for a
// spreadsheet formula, CSV quoting, the readable text of an enrichment cell, the column
// descriptor of a field and the export file name.

#include <cstdint>
#include <string>
#include <string_view>

#include "zevadev/model/field_type.hpp"

namespace zevadev::query {

// Invisible formatting characters dropped; a text that starts like a formula gets a leading
// single quote, except signed numbers and phone numbers. `raw` returns the text unchanged.
std::string neutralize_formula_text(std::string_view text, bool raw);

// Appends the text between double quotes, its double quotes doubled.
void push_csv_field(std::string& out, std::string_view text);

// The error label, display label or HTTP status of a stored result envelope; the stored text
// otherwise, and nothing for a skip marker.
std::string enrichment_cell_export_text(std::string_view stored);

enum class ColumnValueKind : std::uint8_t {
    Text,
    Number,
    Boolean,
    Date,
    Json,
    Formula,
    Enrichment
};

struct ColumnDescriptor {
    std::string id;
    std::string key;
    std::string label;
    ColumnValueKind kind = ColumnValueKind::Text;
};

ColumnDescriptor column_descriptor(const model::Field& field);

// The table name reduced to a safe file name ("Q3 report (final)" gives Q3_report__final.csv);
// device names of Windows get a "_" after the stem.
std::string export_file_name(std::string_view table_name, bool json);

}  // namespace zevadev::query
