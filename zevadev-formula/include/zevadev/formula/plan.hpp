#pragma once

// The formula plan of a table and the per-record evaluation of its formula fields.
//
// A plan is built once per field list and is read-only afterwards; each record evaluation owns
// a RowEvalContext that memoizes formula fields (within 1 MiB), caches parsed JSON sources
// (within 4 MiB) and counts field requests against the budget of 100,000.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "zevadev/formula/expr.hpp"
#include "zevadev/model/field_type.hpp"
#include "zevadev/model/input_binding.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::formula {

using RecordCells = model::RecordCells;

struct FormulaFieldError {
    enum class Kind : std::uint8_t { Cycle, Missing, Failed };
    Kind kind = Kind::Failed;
    std::string text;  // the missing field id, or the failure message
    // "#ERROR!cycle", "#ERROR!missing:{id}" or "#ERROR!{message}".
    std::string cell_text() const;
    friend bool operator==(const FormulaFieldError&, const FormulaFieldError&) = default;
};

FormulaFieldError field_error_from_eval_error(const FormulaEvalError& error);

using FieldResult = std::expected<FormulaValue, FormulaFieldError>;

struct FormulaPlanEntry {
    std::optional<std::pair<std::string, std::string>> json_lookup;  // source field id, pointer
    std::variant<FormulaExpr, FormulaFieldError> expr;
    std::set<std::string> refs;  // ordered: the same record always reports the same failure
    bool in_cycle = false;
};

struct FormulaPlan {
    std::span<const model::Field> fields;  // the table's, borrowed for the plan's lifetime
    std::map<std::string, FormulaPlanEntry, std::less<>> entries;
    std::map<std::string_view, const model::Field*> fields_by_id;  // the first field of each id

    const FormulaPlanEntry* entry(std::string_view field_id) const;
    const model::Field* field(std::string_view field_id) const;
    bool has_field(std::string_view field_id) const { return field(field_id) != nullptr; }
};

class RowEvalContext {
public:
    static constexpr std::size_t kMemoLimit = 1'048'576;
    static constexpr std::size_t kJsonLimit = 4'194'304;
    static constexpr std::uint64_t kStepLimit = 100'000;

    std::uint64_t steps() const noexcept { return steps_; }

private:
    friend FieldResult formula_field_value(const FormulaPlan&, const RecordCells&, std::string_view,
                                           RowEvalContext&);
    using Document = std::shared_ptr<const std::optional<platform::json::Value>>;
    Document cached_json_document(const std::string& source_id, const std::string& text);

    std::unordered_map<std::string, FieldResult> memo_;
    std::unordered_map<std::string, Document> json_cache_;
    std::size_t memo_bytes_ = 120;
    std::size_t json_bytes_ = 0;
    std::uint64_t steps_ = 0;
};

// The value a formula sees for a stored cell: select choices read by name (a multi-select as a
// Json array of names), everything else as stored; nothing when the record has no cell.
std::optional<FormulaValue> stored_formula_value(std::span<const model::Field> fields,
                                                 const RecordCells& cells,
                                                 std::string_view field_id);

FieldResult formula_field_value(const FormulaPlan& plan, const RecordCells& cells,
                                std::string_view field_id, RowEvalContext& context);
FieldResult evaluate_formula_field_in_plan(const FormulaPlan& plan, const RecordCells& cells,
                                           std::string_view field_id);
FieldResult evaluate_formula_field(std::span<const model::Field> fields, const RecordCells& cells,
                                   std::string_view field_id);

FormulaPlan build_formula_plan(std::span<const model::Field> fields);
// Computes the formula fields (all, or those in `only`) from the record as it was handed in and
// then writes the values or error texts into its cells.
void evaluate_row_formulas(const FormulaPlan& plan, RecordCells& cells,
                           const std::optional<std::vector<std::string>>& only = std::nullopt);
// The ids plus everything formula fields among them read, transitively, in byte order.
std::vector<std::string> dependent_formula_fields(const FormulaPlan& plan,
                                                  std::span<const std::string> ids);

}  // namespace zevadev::formula
