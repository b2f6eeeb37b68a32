/*
 * Turns decoded CSV text plus one mapping per column into new fields and records, all held in
 * memory and returned together. build_import_rows works in a fixed order: it creates the new
 * fields, ties each column to its target field, then reads the data rows and converts their
 * values. A new select column that comes without choices costs one extra read of the whole text,
 * because its choices must be known before its values can be converted. The first error ends the
 * work and no partial result is returned.
 */
#include "zevadev/desktop_runtime/import/csv_import_rows.hpp"

#include "zevadev/model/cell_coercion.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/select_choices.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/model/validation.hpp"

#include <map>
#include <set>
#include <unordered_set>

namespace zevadev::desktop_runtime {

namespace {

using model::CellValue;
using model::Field;
using model::FieldType;
using model::StorageError;

std::unexpected<StorageError> invalid(const char* label) {
    return std::unexpected(StorageError::invalid_value(label));
}

bool is_select_without_choices(const FieldType& type) {
    const auto* select = type.if_select();
    return select && select->choices.empty();
}

// Reads every data row, handing each to `row`; any reader failure is "csv row".
template <class Row>
std::expected<void, StorageError> for_each_row(std::string_view text,
                                               const platform::CsvReaderOptions& options,
                                               Row&& row) {
    // Works on a copy so that the caller's options stay as they are. Rows of uneven width are
    // turned off here whatever the caller asked for, since a short or long row would shift values
    // into the wrong columns.
    platform::CsvReaderOptions strict = options;
    strict.allow_uneven = false;
    auto opened = platform::open_csv_reader(text, strict);
    if (!opened) return invalid("csv row");
    platform::CsvRecord record;
    // The header was consumed on opening, so the first call to next yields the first data row.
    // Three outcomes follow: a reader error, false at the end of the text, or true with `record`
    // filled, which is reused from row to row.
    for (;;) {
        auto next = opened->first.next(record);
        if (!next) return invalid("csv row");
        if (!*next) return {};
        // An error from `row` stops the read and is passed on unchanged, so its own label
        // survives.
        if (auto ok = row(record); !ok) return ok;
    }
}

// Choices of a select column in order of first appearance, case-insensitively distinct.
std::expected<FieldType, StorageError> choices_from_data(const FieldType& type,
                                                         std::string_view text,
                                                         const platform::CsvReaderOptions& options,
                                                         std::size_t column) {
    const bool multi = type.kind() == FieldType::Kind::MultiSelect;
    model::SelectConfig config;
    std::unordered_set<std::string> seen;
    // Offers one raw value as a choice. The values "Red", " red " and "BLUE" give two choices, Red
    // and BLUE: the second is trimmed, lowercased to "red" and found in `seen`, so the first
    // spelling wins.
    auto add = [&](std::string_view raw) -> std::expected<void, StorageError> {
        const std::string_view candidate = model::trim_white_space(raw);
        if (candidate.empty()) return {};
        if (!seen.insert(model::unicode_lower(candidate)).second) return {};
        // Blanks and repeats have returned by now, so only distinct names count toward the limit,
        // and a full list still accepts further repeats. The name's limit is in bytes, not
        // characters.
        if (candidate.size() > kMaxChoiceNameBytes || config.choices.size() >= kMaxDataChoices)
            return invalid("select choices");
        // Colors go round by position: choices 0 to 9 take values 0 to 9, and the eleventh starts
        // again at 0.
        config.choices.push_back(model::SelectChoice{
            static_cast<model::ChoiceColor>(config.choices.size() % 10),
            model::new_prefixed_id("choice"), std::string(candidate)});
        return {};
    };
    auto read = for_each_row(text, options, [&](const platform::CsvRecord& record)
                                                -> std::expected<void, StorageError> {
        if (column >= record.size()) return invalid("csv row");
        const std::string_view value = record.field(column);
        if (!multi) return add(value);
        for (std::size_t start = 0;;) {
            const std::size_t comma = value.find(',', start);
            // On the last piece `comma` is npos, and the huge length that results is cut by substr
            // to the end of the value. For "a," the second piece starts exactly at the end, which
            // substr allows, and `add` drops it as empty.
            if (auto ok = add(value.substr(start, comma - start)); !ok) return ok;
            if (comma == std::string_view::npos) return {};
            start = comma + 1;
        }
    });
    if (!read) return std::unexpected(read.error());
    if (auto ok = model::validate_select_choices(config.choices); !ok)
        return std::unexpected(ok.error());
    return multi ? FieldType::multi_select(std::move(config))
                 : FieldType::single_select(std::move(config));
}

// Text made only of blanks counts as empty too, so it neither fills a cell nor keeps a row alive.
bool is_empty_cell(const CellValue& cell) {
    return cell.is_null() || (cell.is_text() && model::is_blank(cell.as_text()));
}

}  // namespace

// Two levels of result are unpacked here. An outer error ends the import, while an inner empty
// value means the text does not fit the field: it is tallied in `emptied` under the field's id and
// becomes a null cell, so the row goes on.
std::expected<CellValue, StorageError> coerce_import_value(
    std::string_view text, const Field& field, std::map<std::string, std::uint64_t>& emptied) {
    auto cell = model::coerce_input_to_cell(text, field.field_type, field.key);
    if (!cell) return std::unexpected(cell.error());
    if (!*cell) {
        ++emptied[field.id];
        return CellValue{};
    }
    return std::move(**cell);
}

std::expected<ImportRows, StorageError> build_import_rows(
    std::string_view table_id, std::string_view text, const platform::CsvReaderOptions& reader,
    std::size_t column_count, const std::vector<ImportMapping>& mappings,
    const std::vector<Field>& existing_fields) {
    ImportRows out;
    out.table_id = std::string(table_id);

    // Holds existing and new fields alike, so that both kinds of mapping are resolved by the same
    // lookup below.
    std::map<std::string, Field, std::less<>> by_id;
    for (const auto& field : existing_fields) by_id.emplace(field.id, field);
    std::vector<std::string> labels;
    for (const auto& field : existing_fields) labels.push_back(field.label);

    std::map<std::string, std::string, std::less<>> new_id_by_key;
    for (std::size_t column = 0; column < mappings.size(); ++column) {
        const auto* mapping = std::get_if<NewFieldMapping>(&mappings[column]);
        if (!mapping) continue;
        FieldType type = mapping->type;
        if (is_select_without_choices(type)) {
            auto filled = choices_from_data(type, text, reader, column);
            if (!filled) return std::unexpected(filled.error());
            type = std::move(*filled);
        }
        // The label is made unique against the existing labels and those of new fields from
        // earlier columns, which is why each new label is added to `labels` before the next column
        // is handled.
        Field field{model::new_prefixed_id("field"), mapping->key,
                    model::unique_field_label(mapping->label, labels), std::move(type)};
        if (!model::is_valid_identifier(field.id)) return invalid("field");
        if (!model::is_valid_identifier(field.key)) return invalid("field key");
        if (field.label.size() > 80 || !model::validate_display_name("field label", field.label))
            return invalid("field label");
        labels.push_back(field.label);
        new_id_by_key[field.key] = field.id;
        // The map takes its copy before the field is moved into the output; the other way round it
        // would store an emptied field.
        by_id.emplace(field.id, field);
        out.new_fields.push_back(std::move(field));
    }

    // The target field of each column, resolved once; null for a skipped column.
    std::vector<const Field*> targets(mappings.size(), nullptr);
    for (std::size_t column = 0; column < mappings.size(); ++column) {
        const ImportMapping& mapping = mappings[column];
        std::string_view id;
        if (const auto* existing = std::get_if<ExistingFieldMapping>(&mapping)) {
            id = existing->field_id;
        } else if (const auto* created = std::get_if<NewFieldMapping>(&mapping)) {
            const auto it = new_id_by_key.find(created->key);
            if (it == new_id_by_key.end()) return invalid("import field");
            id = it->second;
        } else {
            continue;
        }
        const auto it = by_id.find(id);
        if (it == by_id.end()) return invalid("import field");
        // A pointer into a std::map stays valid until its element is erased. Nothing is erased
        // from by_id, so the row loop can use these without another lookup per value.
        targets[column] = &it->second;
    }
    if (!model::is_valid_identifier(table_id)) return invalid("table");

    auto read = for_each_row(text, reader, [&](const platform::CsvRecord& record)
                                               -> std::expected<void, StorageError> {
        // Being even among themselves is not enough: rows must also have the width the caller
        // expects, or the mappings would point at the wrong values.
        if (record.size() != column_count) return invalid("csv row");
        ImportedRecord imported{{}, out.table_id, {}};
        bool has_value = false;
        for (std::size_t column = 0; column < targets.size() && column < record.size(); ++column) {
            const Field* field = targets[column];
            if (!field) continue;
            auto cell = coerce_import_value(record.field(column), *field, out.emptied);
            if (!cell) return std::unexpected(cell.error());
            // Skipping empties before the assignment matters when two columns share a field. The
            // later column wins with "a" then "b", but "a" followed by a blank keeps "a".
            if (is_empty_cell(*cell)) continue;
            has_value = true;
            imported.cells.insert_or_assign(field->id, std::move(*cell));
        }
        // A row that is blank, or whose mapped values all failed to fit, yields no record. Its
        // misfits stay counted in `emptied`.
        if (has_value) out.records.push_back(std::move(imported));
        return {};
    });
    if (!read) return std::unexpected(read.error());

    // Ids drawn in one sorted batch: the store's id index then fills in order.
    auto ids = model::new_sorted_prefixed_ids("record", out.records.size());
    // Records were built without ids because their number was unknown until the read ended. Id i
    // goes to record i, so id order follows file order.
    for (std::size_t i = 0; i < out.records.size(); ++i) {
        if (!model::is_valid_identifier(ids[i])) return invalid("record");
        out.records[i].id = std::move(ids[i]);
    }
    return out;
}

}  // namespace zevadev::desktop_runtime
