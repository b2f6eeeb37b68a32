#pragma once

// Waterfalls: one lookup tried with several providers in turn, stopping for each row at the first
// answer a step accepts. A waterfall has no record of its own. It is 2 to 8 enrichment step
// columns and one formula result column whose expression is written in one canonical form:
//
//   FIRST_NONBLANK(V1, V2, ...)  with  Vi = IF(Ci, JSON_LOOKUP({Si}, "/_zevadev_result/K"), "")
//   Ci = the outcome test JSON_LOOKUP({Si}, "/_zevadev_outcome") == "O" of the step's one
//        accepted class, or OR(T1, T2, ...) of the tests of several, in canonical class order
//
// and whose steps after the first carry a guard as their run condition, so they run only on rows
// no earlier step answered (and never after an earlier step's answer was lost). Waterfalls are
// recognised among a table's fields by finding exactly that form again; the capability comes from
// the result key K ("email", "verdict", "phone").
//
// A step cell holds the result envelope as JSON: "_zevadev_result", "_zevadev_outcome" and, for a
// failed call, "_zevadev_error" with its "class" and "label".

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/formula/plan.hpp"
#include "zevadev/model/field_type.hpp"
#include "zevadev/model/storage_error.hpp"

namespace zevadev::storage {

class StoreHandle;

// The capability of a method's declared result; only the first three form waterfalls.
enum class ResultCapability : std::uint8_t {
    email_finder,
    email_validation,
    phone_finder,
    record,
    action,
    list_import,
};

enum class OutcomeClass : std::uint8_t {
    valid,
    catch_all,
    unknown,
    not_found,
    invalid,
    error,
    found,
    created,
    updated,
    removed,
    accepted,
    already_exists,
    rejected,
};

std::string_view result_capability_name(ResultCapability capability) noexcept;
// "email", "verdict", "phone", "value".
std::string_view result_capability_key(ResultCapability capability) noexcept;
// The classes a step of the capability may accept, in canonical order.
std::span<const OutcomeClass> capability_outcome_classes(ResultCapability capability) noexcept;
std::string_view outcome_class_name(OutcomeClass outcome) noexcept;
// "Valid", "Catch-all", "Not found", ...
std::string_view outcome_class_label(OutcomeClass outcome) noexcept;
std::optional<OutcomeClass> parse_outcome_class(std::string_view name) noexcept;

using AcceptList = std::vector<OutcomeClass>;

struct WaterfallGroup {
    std::string result_field_id;
    std::vector<std::string> step_field_ids;  // in step order
    std::vector<AcceptList> step_accept;      // one per step
    bool valid_only = false;                  // email_finder and every step accepts exactly [valid]
    ResultCapability capability = ResultCapability::email_finder;
    friend bool operator==(const WaterfallGroup&, const WaterfallGroup&) = default;
};

// The value expression V of one step.
std::string waterfall_value_expression(std::string_view step_field_id, const AcceptList& accept,
                                       ResultCapability capability);

struct WaterfallFormulaTexts {
    std::string result_formula;
    std::vector<std::optional<std::string>> guards;  // none for the first step
};
// The result formula and each step's guard; the guards of later steps also keep them from
// running after an earlier step failed with one of `excluded_error_classes`.
WaterfallFormulaTexts waterfall_formula_texts(std::span<const std::string> step_field_ids,
                                              ResultCapability capability,
                                              std::span<const AcceptList> step_accept,
                                              std::span<const std::string> excluded_error_classes);
// The result formula as a definition: referenced ids the steps, language version 1, no format
// and no result type.
model::FormulaDefinition waterfall_formula_definition(std::span<const std::string> step_field_ids,
                                                      ResultCapability capability,
                                                      std::span<const AcceptList> step_accept);
// With the waterfall's own condition R: R for a step without a guard, AND(R, G) with one.
std::vector<std::optional<std::string>> combine_run_conditions(
    const std::optional<std::string>& run_condition,
    std::span<const std::optional<std::string>> guards);

// The table's waterfalls, in the order of their result fields. Each step's capability is its
// method's declared one, from the installed catalog view: a step whose provider has no
// integration, or whose method declares no result, makes the formula no waterfall. Without a
// catalog view (store tools and tests running without providers) the capability is the one
// whose answer key the formula reads.
std::vector<WaterfallGroup> waterfall_groups_of_fields(std::span<const model::Field> fields);
// The first waterfall of the table whose steps include the field.
std::optional<WaterfallGroup> find_waterfall_of_field(std::span<const model::Field> fields,
                                                      std::string_view field_id);

// Binds, in place, each still unbound input whose name has a semantic kind to the one table
// field whose label has that kind and that no input is bound to; among several such fields, to
// the first whose label gives the input name's match key, else to none. Only as many inputs as
// there are slots are looked at.
void bind_inputs_by_semantics(std::span<const std::string> input_names,
                              std::span<const model::Field> fields,
                              std::span<std::optional<std::string>> bindings);

// The run condition of the enrichment field, none for a step count of 0, another field or a
// field without one.
std::optional<std::string> enrichment_field_run_condition(std::span<const model::Field> fields,
                                                          std::string_view field_id,
                                                          std::size_t step_count);

// ---- one row's trace

struct StepStatus {
    enum class Kind : std::uint8_t { outcome, failed, condition_not_met, running, not_run };
    Kind kind = Kind::not_run;
    // outcome: the class name; failed: the error's label when it could be read;
    // condition_not_met: the answering step's provider when another step answered.
    std::optional<std::string> text;
    friend bool operator==(const StepStatus&, const StepStatus&) = default;
};
// "Valid", "Failed", "Failed · {label}", "Condition not met", "Running", "Not run".
std::string waterfall_step_status_label(const StepStatus& status);

struct StepTrace {
    std::string field_id;
    std::string provider_id;
    std::string method_id;
    std::optional<std::string> error_label;
    StepStatus status;
    std::optional<OutcomeClass> outcome_class;
    // The step's own cell holds a classified, non-blank answer, whether or not its accept list
    // takes it.
    bool has_answer = false;
};

struct WaterfallRowTrace {
    bool answered = false;
    std::size_t answered_by = 0;  // meaningful only when answered
    std::vector<StepTrace> steps;
    std::optional<std::string> answer;  // untrimmed
};

// Which step answered the row and what each step shows. InvalidValue "waterfall step" for a step
// that is not an enrichment field of the table or has no accept list.
std::expected<WaterfallRowTrace, model::StorageError> trace_waterfall_row(
    std::span<const model::Field> fields, const WaterfallGroup& group,
    const formula::RecordCells& cells);

// The trace of one record for the waterfall whose result field is `waterfall_field_id`; reads
// only. InvalidValue "table", "waterfall" (no waterfall with that result field) or "record" (no
// such record in the table).
std::expected<WaterfallRowTrace, model::StorageError> waterfall_answer_of_record(
    const StoreHandle& store, std::string_view table_id, std::string_view waterfall_field_id,
    std::string_view record_id);

}  // namespace zevadev::storage
