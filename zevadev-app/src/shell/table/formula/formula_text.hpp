#pragma once

// The two forms of a formula's text: the stored form names fields by id between braces (what
// is saved), the display form by the source's label between braces (what the inputs show).
// Only the formula tokenizer's field reference spans are converted: braces inside a string
// literal are text and stay as they are.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zevadev::app {

// One field (or value inside a field's JSON) that a formula can read.
struct FormulaSource {
    std::string id;     // a field id, or the key of a value inside a JSON field
    std::string label;  // what the display form shows between braces
    std::optional<std::string> reference_id;  // the field read, when `id` is not a field id
    std::optional<std::string> stored_form;   // the stored text, when not "{id}"
};

struct StoredFormula {
    std::string text;
    std::vector<std::string> referenced_field_ids;  // in first-use order, without repeats
};

// A label that holds a brace cannot be written between braces: such a source is shown and
// inserted as "{id}".
std::string source_reference_name(const FormulaSource& source);

// Display form to stored form: each reference span names a source by id, else by a label that
// exactly one source has; a name that matches no source (or several) stays as typed.
StoredFormula formula_stored_text(std::string_view display,
                                  const std::vector<FormulaSource>& sources);

// Stored form to display form: each source's stored form, then each reference of a source's id,
// becomes "{label}"; anything else stays as it is.
std::string formula_display_text(std::string_view stored,
                                 const std::vector<FormulaSource>& sources);

}  // namespace zevadev::app
