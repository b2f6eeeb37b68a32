#pragma once

// What the CSV import dialog offers and warns about for each column of the file: the options of
// its dropdown (skip, the table's fields, new fields of the suggested, detected and other types)
// and the note that values of the column will not fit the chosen field type.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zevadev/desktop_runtime/import/import_job_registry.hpp"
#include "zevadev/desktop_runtime/services/import_services.hpp"
#include "zevadev/model/field_type.hpp"

namespace zevadev::app {

using ImportColumnTarget = desktop_runtime::ImportMapping;

struct ImportOption {
    ImportColumnTarget target;
    std::string label;
};

struct ImportColumnRow {
    std::vector<ImportOption> options;
    std::string header;
    std::optional<std::string> note;
};

// "text", "number", "date", "date and time", ... and "JSON" for every other type.
std::string import_type_label(const model::FieldType& type);

// Create "{label}" as {type label}{suffix}.
ImportOption new_field_option(const desktop_runtime::NewFieldMapping& suggested,
                              const model::FieldType& type, std::string_view suffix);

// Skip, the table's fields in order, then for a suggested new field: itself, the detected type
// (" (suggested)") when it differs, and the other types of the list.
std::vector<ImportOption> import_column_options(
    const ImportColumnTarget& suggested, const std::optional<model::FieldType>& detected,
    const std::vector<std::pair<std::string, std::string>>& fields);

// The first option whose target equals `target`, none when no option does.
std::optional<std::size_t> selected_import_option(const std::vector<ImportOption>& options,
                                                  const ImportColumnTarget& target);

// The warning for column `column` mapped to `target`, from the scan's misfit counters.
std::optional<std::string> import_misfit_note(
    const ImportColumnTarget& target, const std::map<std::string, model::FieldType>& target_fields,
    const std::vector<desktop_runtime::ImportMisfitCounts>& misfits, std::size_t column);

// 1204 as "1,204".
std::string group_thousands(std::uint64_t n);

}  // namespace zevadev::app
