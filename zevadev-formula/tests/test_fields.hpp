/*
 * Builds small model fields and field types for tests, so a test states just the parts it cares
 * about.
 */
#pragma once

// Small table fixtures for the checker and the plan.

#include <string>
#include <vector>

#include "zevadev/model/field_type.hpp"

namespace zevadev::formula::testing {

inline model::Field field(std::string id, model::FieldType type, std::string label = {}) {
    model::Field f;
    // An empty label falls back to the id. This has to come before the next line, which moves id
    // away.
    f.label = label.empty() ? id : std::move(label);
    f.id = std::move(id);
    f.field_type = std::move(type);
    return f;
}

inline model::FieldType formula(std::string expression,
                                std::optional<model::FormulaResultType> result = std::nullopt) {
    model::FormulaDefinition d;
    d.expression = std::move(expression);
    d.result_type = result;
    return model::FieldType::formula(std::move(d));
}

inline model::FieldType date_time() {
    model::DateOptions o;
    o.include_time = true;
    return model::FieldType::date(o);
}

inline model::FieldType select(bool multi) {
    // Choice ids differ from their labels, so a test can tell which of the two a result holds.
    model::SelectConfig c;
    c.choices = {{model::ChoiceColor::Red, "c1", "Red"}, {model::ChoiceColor::Blue, "c2", "Blue"}};
    return multi ? model::FieldType::multi_select(c) : model::FieldType::single_select(c);
}

}  // namespace zevadev::formula::testing
