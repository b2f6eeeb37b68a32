/*
 * Converts one cell at a time when a field changes type, and gathers the outcomes into a report. A
 * select cell moving to another select type keeps the choices whose ids the new type also has;
 * moving to a different type it goes through its choice names, and a cell that was not a select
 * goes through plain text. A conversion ends as converted, emptied or dropped, or as an error.
 * record_conversion adds outcomes to a tally, which finish_conversion_tally turns into the report.
 */
#include "zevadev/model/type_change.hpp"

#include "zevadev/model/cell_coercion.hpp"
#include "zevadev/model/cell_json.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/select_choices.hpp"
#include "zevadev/model/text.hpp"

namespace zevadev::model {
namespace {

bool is_select(const FieldType& type) {
    return type.kind() == FieldType::Kind::SingleSelect ||
           type.kind() == FieldType::Kind::MultiSelect;
}

}  // namespace

std::expected<ConversionOutcome, StorageError> convert_cell_via_text(const CellValue& old_value,
                                                                     const FieldType& new_type) {
    // Tested before the value is read, so even a null cell gives an error for these types.
    if (new_type.kind() == FieldType::Kind::Formula ||
        new_type.kind() == FieldType::Kind::Enrichment) {
        return std::unexpected(StorageError::invalid_value("field type"));
    }
    std::string text;
    switch (old_value.kind()) {
        case CellValue::Kind::Null: return ConversionOutcome::emptied();
        case CellValue::Kind::Text: text = old_value.as_text(); break;
        case CellValue::Kind::Number: text = shortest_plain_decimal(old_value.as_number()); break;
        case CellValue::Kind::Boolean: text = old_value.as_boolean() ? "true" : "false"; break;
        case CellValue::Kind::Date: text = format_utc_ms_iso(old_value.as_date()); break;
        case CellValue::Kind::Json: {
            const auto value = read_json_text(old_value.as_text());
            if (value && value->is_null()) return ConversionOutcome::emptied();
            // A JSON string gives up its quotes and escapes, so a quoted "42" is passed on as 42;
            // other JSON, and text that does not parse, is passed on as stored.
            text = value && value->is_string() ? value->as_string() : old_value.as_text();
            break;
        }
    }
    if (trim_white_space(text).empty()) return ConversionOutcome::emptied();
    auto coerced = coerce_input_to_cell(text, new_type);
    if (!coerced) return std::unexpected(std::move(coerced.error()));
    // The result has three layers: an error, then no value when the text is dropped, then a cell
    // that may itself be null.
    if (!*coerced) return ConversionOutcome::dropped();
    if ((*coerced)->is_null()) return ConversionOutcome::emptied();
    return ConversionOutcome::converted(std::move(**coerced));
}

std::expected<ConversionOutcome, StorageError> convert_cell_for_type_change(
    const CellValue& old_value, const FieldType& old_type, const FieldType& new_type) {
    if (!is_select(old_type)) return convert_cell_via_text(old_value, new_type);
    if (is_select(new_type)) {
        const auto texts = cell_choice_texts(old_value);
        if (texts.empty()) return ConversionOutcome::emptied();
        std::vector<std::string> kept;
        // A cell holding a, b and c moved to choices b and c keeps those two in the cell's order
        // and counts as converted, although a is lost; moved to a single select it keeps only b.
        for (const auto& text : texts) {
            for (const auto& choice : new_type.select_config().choices) {
                if (choice.id == text) {
                    kept.push_back(text);
                    break;
                }
            }
        }
        if (kept.empty()) return ConversionOutcome::dropped();
        if (new_type.kind() == FieldType::Kind::SingleSelect) {
            return ConversionOutcome::converted(CellValue::text(kept.front()));
        }
        return ConversionOutcome::converted(cell_value_from_texts(std::move(kept)));
    }
    if (auto names = choice_names_text(old_type.select_config().choices, old_value)) {
        return convert_cell_via_text(CellValue::text(std::move(*names)), new_type);
    }
    // Reached only when no names text came back, so the same test in convert_cell_via_text has not
    // run and is repeated here.
    if (new_type.kind() == FieldType::Kind::Formula ||
        new_type.kind() == FieldType::Kind::Enrichment) {
        return std::unexpected(StorageError::invalid_value("field type"));
    }
    if (cell_choice_texts(old_value).empty()) return ConversionOutcome::emptied();
    return ConversionOutcome::dropped();
}

void record_conversion(ConversionTally& tally, std::string record_id, CellValue old_value,
                       ConversionOutcome outcome) {
    switch (outcome.kind) {
        case ConversionOutcome::Kind::Dropped:
            ++tally.dropped;
            // Past the limit only the count goes on growing; the record id and values are moved
            // only when stored.
            if (tally.dropped_examples.size() < kConversionExamples) {
                tally.dropped_examples.push_back(
                    {std::move(record_id), std::move(old_value), std::move(outcome)});
            }
            break;
        case ConversionOutcome::Kind::Emptied: ++tally.emptied; break;
        case ConversionOutcome::Kind::Converted:
            ++tally.converted;
            if (tally.converted_examples.size() < kConversionExamples) {
                tally.converted_examples.push_back(
                    {std::move(record_id), std::move(old_value), std::move(outcome)});
            }
            break;
    }
}

ConversionReport finish_conversion_tally(ConversionTally tally) {
    ConversionReport report;
    report.examples = std::move(tally.dropped_examples);
    // Dropped examples come first, so they win the limited places: with a limit of 5, say, 3
    // dropped and 4 converted leave 3 dropped and 2 converted.
    for (auto& example : tally.converted_examples) report.examples.push_back(std::move(example));
    if (report.examples.size() > kConversionExamples) report.examples.resize(kConversionExamples);
    report.converted = tally.converted;
    report.dropped = tally.dropped;
    report.emptied = tally.emptied;
    return report;
}

}  // namespace zevadev::model
