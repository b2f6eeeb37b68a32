/*
 * Serves the compiled-in table kFunctions to callers as a span, through a name lookup, and as text
 * rendered from one entry or from the whole table. The texts are built from the same rows the
 * lookup searches, so a changed row changes them too. The aliases ISNULL and ISEMPTY are the
 * exception: they are written out by hand in both the lookup and the language summary.
 */
#include "zevadev/formula/functions.hpp"

#include "library.hpp"

namespace zevadev::formula {
namespace {

#include "function_table.inc"

// Stops the build when a row is added or dropped without updating this number.
static_assert(std::size(kFunctions) == 74);

// Folds only a to z, so the bytes of other letters must match exactly. For example 'u' (117)
// becomes 117 - 97 + 65 = 85, which is 'U'.
bool ascii_iequal_same_length(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

std::span<const FormulaFunction> formula_functions() noexcept { return kFunctions; }

const FormulaFunction* find_formula_function(std::string_view name) noexcept {
    // Both aliases are rewritten before the scan, so the entry found for "isnull" is the one named
    // ISBLANK.
    if ((name.size() == 6 && ascii_iequal_same_length(name, "ISNULL")) ||
        (name.size() == 7 && ascii_iequal_same_length(name, "ISEMPTY")))
        name = "ISBLANK";
    for (const FormulaFunction& f : kFunctions)
        if (ascii_iequal_same_length(f.name, name)) return &f;
    return nullptr;
}

bool is_grid_only(const FormulaFunction& entry) noexcept {
    // IF is exempt by name, whatever its class.
    return (entry.function_class == FunctionClass::SpecialForm ||
            entry.function_class == FunctionClass::GridOnly) &&
           entry.name != "IF";
}

std::string_view result_kind_word(ResultKind kind) noexcept {
    // There is no default case, so a compiler that checks enum switches can point out an unhandled
    // ResultKind.
    switch (kind) {
        case ResultKind::Boolean: return "boolean";
        case ResultKind::Number: return "number";
        case ResultKind::Text: return "text";
        case ResultKind::Date: return "date";
        case ResultKind::Any: return "any";
        case ResultKind::SameAsArguments: return "the arguments' type";
        case ResultKind::FormulaOutput: return "the formula's output type";
    }
    return {};
}

std::string describe_formula_function(const FormulaFunction& entry) {
    std::string out = std::string(entry.signature) + " -> " +
                      std::string(result_kind_word(entry.result_kind)) + ". " +
                      std::string(entry.description);
    if (!entry.examples.empty()) {
        out += " Example: ";
        out += entry.examples[0].expression;
        out += " = ";
        out += entry.examples[0].result;
        out += ".";
    }
    if (is_grid_only(entry))
        out += " Grid only: a formula using it cannot be filtered, sorted or charted.";
    return out;
}

const std::string& formula_language_summary() {
    // Built on the first call; initialization of a local static is thread-safe, and later calls
    // return the same string.
    static const std::string summary = [] {
        std::string names;
        for (const FormulaFunction& f : kFunctions) {
            names += f.name;
            names += ", ";
        }
        names += "ISEMPTY, ISNULL";
        return "Field refs use {field_id} or {Field Name} in braces (not field(\"id\") or bare "
               "names); text in double quotes; operators + - * / & == != < > <= >= ?? (& joins "
               "text; a ?? b is b when a is blank; no &&, || or =); blank (empty cell, or text "
               "that is empty or only spaces) is false in IF; functions " +
               names + ".";
    }();
    return summary;
}

std::string formula_arity_text(const FormulaFunction& entry) {
    // Equal bounds are tested first: 2 and 2 give "2", 1 and kUnboundedArgs give "1 or more", 2
    // and 3 give "2 to 3".
    if (entry.min_args == entry.max_args) return std::to_string(entry.min_args);
    if (entry.max_args == kUnboundedArgs) return std::to_string(entry.min_args) + " or more";
    return std::to_string(entry.min_args) + " to " + std::to_string(entry.max_args);
}

}  // namespace zevadev::formula
