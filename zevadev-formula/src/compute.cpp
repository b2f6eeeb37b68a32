/*
 * Works out which columns an enrichment column relies on, in what order several of them can run,
 * and whether a row meets a condition. The ordering and the upstream walk both rest on
 * enrichment_run_dependencies(), which gathers the references of one column and follows them
 * through formula fields. The stored-input list and the row condition use the same kind of formula
 * plan but do not go through that function. No state survives a call: plans are built from the
 * fields passed in, or supplied by the caller.
 */
#include "zevadev/formula/compute.hpp"

#include <algorithm>
#include <cmath>

#include "zevadev/formula/eval.hpp"
#include "zevadev/formula/parser.hpp"
#include "zevadev/model/enrichment_template.hpp"

namespace zevadev::formula {
namespace {

// Returns a pointer into the caller's span, valid as long as the fields are, or null when no id
// matches. With duplicate ids the first field wins.
const model::Field* find_field(std::span<const model::Field> fields, std::string_view id) {
    for (const model::Field& f : fields)
        if (f.id == id) return &f;
    return nullptr;
}

bool is_enrichment(std::span<const model::Field> fields, std::string_view id) {
    const model::Field* f = find_field(fields, id);
    return f != nullptr && f->field_type.kind() == model::FieldType::Kind::Enrichment;
}

}  // namespace

// Collects references from the input map, the custom HTTP bindings and the run condition, then
// expands them through formulas, so a column reached only by way of a formula is still found. An
// unknown id or a column of another type gives an empty set, not an error.
std::set<std::string> enrichment_run_dependencies(std::span<const model::Field> fields,
                                                  std::string_view column_id) {
    const model::Field* column = find_field(fields, column_id);
    if (column == nullptr) return {};
    const model::EnrichmentConfig* config = column->field_type.if_enrichment();
    if (config == nullptr) return {};
    std::vector<std::string> ids;
    for (const auto& [name, binding] : config->input_map)
        for (std::string& id : model::binding_field_refs(binding)) ids.push_back(std::move(id));
    if (config->custom_http) {
        // Only column and JSON sources name a field; a binding of another kind adds no dependency.
        for (const model::Binding& b : config->custom_http->bindings) {
            if (const auto* c = b.source.if_column()) ids.push_back(c->field_id);
            if (const auto* j = b.source.if_json()) ids.push_back(j->field_id);
        }
    }
    // A condition that does not parse contributes no references, while those from the inputs still
    // count.
    if (config->run_condition)
        if (auto tree = parse_formula(config->run_condition->expression)) {
            std::set<std::string> refs;
            collect_formula_field_refs(*tree, refs);
            ids.insert(ids.end(), refs.begin(), refs.end());
        }
    const FormulaPlan plan = build_formula_plan(fields);
    const std::vector<std::string> expanded = dependent_formula_fields(plan, ids);
    std::set<std::string> out(expanded.begin(), expanded.end());
    // A column must not wait for itself: plan_enrichment_run_order() would find such a step never
    // ready and report a cycle.
    out.erase(std::string(column_id));
    return out;
}

// Walks the dependencies transitively with an explicit stack. The result includes the starting
// column and is sorted by id, so it is not a run order.
std::vector<std::string> upstream_enrichment_columns(std::span<const model::Field> fields,
                                                     std::string_view column_id) {
    std::set<std::string> visited{std::string(column_id)};
    std::vector<std::string> stack{std::string(column_id)};
    while (!stack.empty()) {
        const std::string id = std::move(stack.back());
        stack.pop_back();
        // The type test comes first, so other fields never enter the visited set. insert() reports
        // false for an id already seen, which ends the walk even when columns refer to each other
        // in a circle.
        for (const std::string& dep : enrichment_run_dependencies(fields, id))
            if (is_enrichment(fields, dep) && visited.insert(dep).second) stack.push_back(dep);
    }
    return {visited.begin(), visited.end()};
}

// Repeatedly takes the first column whose dependencies are done, so field order holds wherever
// dependencies allow. With fields A, B, C where A needs C, the result is B, C, A.
std::expected<std::vector<RunOrderStep>, model::StorageError> plan_enrichment_run_order(
    std::span<const model::Field> fields, std::span<const std::string> column_ids) {
    std::set<std::string> unique(column_ids.begin(), column_ids.end());
    std::vector<std::string> targets(unique.begin(), unique.end());
    // Ids not found among the fields share the position fields.size() and so go last; the stable
    // sort leaves them in the id order of the set.
    auto position = [&](const std::string& id) {
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (fields[i].id == id) return i;
        return fields.size();
    };
    std::stable_sort(
        targets.begin(), targets.end(),
        [&](const std::string& a, const std::string& b) { return position(a) < position(b); });
    std::vector<RunOrderStep> pending;
    for (const std::string& t : targets) {
        RunOrderStep step{t, {}};
        // Dependencies outside the request are dropped. They would never enter the done set, and
        // the step would wait forever.
        for (const std::string& dep : enrichment_run_dependencies(fields, t))
            if (unique.contains(dep)) step.depends_on.push_back(dep);
        pending.push_back(std::move(step));
    }
    std::set<std::string> done;
    std::vector<RunOrderStep> out;
    while (!pending.empty()) {
        const auto ready = std::find_if(pending.begin(), pending.end(), [&](const RunOrderStep& s) {
            return std::all_of(s.depends_on.begin(), s.depends_on.end(),
                               [&](const std::string& d) { return done.contains(d); });
        });
        // Steps remain but none can start, so some wait on each other. The partial order is
        // discarded and only the error is returned.
        if (ready == pending.end())
            return std::unexpected(model::StorageError::invalid_value("run dependency cycle"));
        // The id is copied into the done set before the step is moved out, as the move may leave
        // it empty.
        done.insert(ready->column_id);
        out.push_back(std::move(*ready));
        pending.erase(ready);
    }
    return out;
}

// Lists the non-formula fields behind the inputs. Order follows the input map and duplicates are
// kept. The run condition and custom HTTP bindings are not consulted.
std::vector<std::string> stored_input_field_ids(const model::EnrichmentConfig& config,
                                                const FormulaPlan& plan) {
    std::vector<std::string> ids;
    for (const auto& [name, binding] : config.input_map) {
        if (const auto* t = binding.if_template()) {
            auto placeholders = model::parse_input_template(t->template_text);
            // A template that does not parse adds nothing, and below, optional placeholders are
            // left out. Bindings that are not templates contribute all their references.
            if (!placeholders) continue;
            for (const model::TemplatePlaceholder& p : *placeholders) {
                const model::SplitPlaceholder split = model::split_template_placeholder(p.name);
                if (split.required) ids.push_back(split.field_id);
            }
        } else {
            for (std::string& id : model::binding_field_refs(binding)) ids.push_back(std::move(id));
        }
    }
    std::vector<std::string> out;
    for (const std::string& id : ids) {
        // An id without a plan entry is kept directly. A formula is replaced by the non-formula
        // fields it rests on: one computed from price and quantity yields those two, not its own
        // id.
        if (plan.entry(id) == nullptr) {
            out.push_back(id);
            continue;
        }
        const std::string one[] = {id};
        for (const std::string& dep : dependent_formula_fields(plan, one))
            if (plan.entry(dep) == nullptr) out.push_back(dep);
    }
    return out;
}

// Undecided covers whatever prevents a clear answer: text that does not parse, an unknown field, a
// failed evaluation or a result of an unsuitable type. Callers can so tell a failed check from a
// condition that is false.
RowConditionOutcome evaluate_row_condition(std::string_view condition_text,
                                           std::span<const model::Field> fields,
                                           const RecordCells& cells) {
    auto tree = parse_formula(condition_text);
    if (!tree) return RowConditionOutcome::Undecided;
    const FormulaPlan plan = build_formula_plan(fields);
    std::set<std::string> refs;
    collect_formula_field_refs(*tree, refs);
    FormulaValues values;
    RowEvalContext context;
    // Field values are computed before the expression runs, so one failing reference makes the
    // outcome Undecided even if the expression might not have needed it.
    for (const std::string& id : refs) {
        if (!plan.has_field(id)) return RowConditionOutcome::Undecided;
        auto v = formula_field_value(plan, cells, id, context);
        if (!v) return RowConditionOutcome::Undecided;
        values.emplace(id, std::move(*v));
    }
    auto result = eval_formula_expr(*tree, values, 0);
    if (!result) return RowConditionOutcome::Undecided;
    if (result->is_boolean())
        return result->as_boolean() ? RowConditionOutcome::Met : RowConditionOutcome::NotMet;
    // Null and NaN count as a plain no. Other non-boolean results are not converted: the number 1
    // falls through to Undecided, not Met.
    if (result->is_null() || (result->is_number() && std::isnan(result->as_number())))
        return RowConditionOutcome::NotMet;
    return RowConditionOutcome::Undecided;
}

}  // namespace zevadev::formula
