/*
 * Builds the JSON input object for each record of a run from its cells and the input bindings.
 * Formula fields that the bindings read are computed first, then each binding is resolved to a
 * JSON value, and finally the object is held against the method's shape if there is one. A record
 * whose input cannot be completed yields no entry, so the result may be shorter than the list of
 * records.
 */
#include "zevadev/storage/integration/run_rows.hpp"

#include <cmath>

#include "zevadev/formula/plan.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/storage/catalog_view.hpp"

namespace zevadev::storage {

namespace json = platform::json;

// Gives nothing, rather than a JSON null, for a value that cannot be sent: a null cell, or Json
// text that does not parse.
std::optional<json::Value> input_value_json(const model::CellValue& value) {
    switch (value.kind()) {
    case model::CellValue::Kind::Text: return json::Value::string(value.as_text());
    case model::CellValue::Kind::Number: {
        const double n = value.as_number();
        // JSON has no form for NaN or infinity.
        if (!std::isfinite(n)) return std::nullopt;
        return json::Value::from_double(n);
    }
    case model::CellValue::Kind::Boolean: return json::Value::boolean(value.as_boolean());
    case model::CellValue::Kind::Date:
        return json::Value::string(
            model::format_civil_date(model::civil_from_days(model::floor_day(value.as_date()))));
    case model::CellValue::Kind::Json: {
        auto parsed = json::parse(value.as_text());
        if (!parsed) return std::nullopt;
        return std::move(*parsed);
    }
    case model::CellValue::Kind::Null: return std::nullopt;
    }
    return std::nullopt;
}

namespace {

// Tests that the names are present and does not look at their values. An empty list of names is
// satisfied.
bool has_all(const json::Value& object, const std::vector<std::string>& names) {
    for (const auto& name : names) {
        if (object.find(name) == nullptr) return false;
    }
    return true;
}

std::optional<json::Value> record_input(const formula::FormulaPlan& plan, const RowRecord& record,
                                        const model::InputMap& bindings,
                                        const CatalogMethodShape* shape) {
    // Formula results go into this copy while the formulas keep reading record.cells, so the order
    // of the bindings does not affect what a formula sees.
    model::RecordCells cells = record.cells;
    formula::RowEvalContext context;
    for (const auto& [name, binding] : bindings) {
        for (const auto& ref : model::binding_field_refs(binding)) {
            auto value = formula::formula_field_value(plan, record.cells, ref, context);
            if (!value) return std::nullopt;
            // A field without a cell keeps having no value; formula fields take their result.
            if (value->is_null() && !cells.contains(ref)) continue;
            cells.insert_or_assign(ref, std::move(*value));
        }
    }
    json::Value object = json::Value::object();
    for (const auto& [name, binding] : bindings) {
        // Without a shape nothing says which inputs are optional, so one missing value drops the
        // record. With a shape the value is left out, and the required names decide below.
        auto value = model::resolve_input_binding(cells, binding);
        std::optional<json::Value> form;
        if (value) form = input_value_json(*value);
        if (!form) {
            if (shape == nullptr) return std::nullopt;
            continue;
        }
        // Blank text counts as missing when a shape is known, so it cannot satisfy a required
        // input.
        if (shape != nullptr && form->is_string() && model::is_blank(form->as_string())) continue;
        object.append(name, std::move(*form));
    }
    if (object.size() == 0) return std::nullopt;
    if (shape != nullptr) {
        if (!has_all(object, shape->required_inputs)) return std::nullopt;
        if (!shape->one_of.empty()) {
            bool met = false;
            // One complete set is enough. With the sets {a} and {b, c}, an object holding b alone
            // fails, while one holding b and c passes.
            for (const auto& set : shape->one_of) met = met || has_all(object, set);
            if (!met) return std::nullopt;
        }
    }
    return object;
}

}  // namespace

// Keeps the order of the records. The formula plan is built once for all of them, while each
// record gets its own evaluation context.
std::vector<RowInput> build_row_inputs(std::span<const model::Field> fields,
                                       std::span<const RowRecord> records,
                                       const model::InputMap& bindings,
                                       const CatalogMethodShape* shape) {
    const formula::FormulaPlan plan = formula::build_formula_plan(fields);
    std::vector<RowInput> out;
    for (const auto& record : records) {
        if (auto input = record_input(plan, record, bindings, shape))
            out.push_back(RowInput{record.record_id, std::move(*input)});
    }
    return out;
}

}  // namespace zevadev::storage
