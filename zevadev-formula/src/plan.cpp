/*
 * Evaluates formula fields for one record at a time. build_formula_plan parses every formula once,
 * notes the fields each one reads and marks those that reach a cycle; the plan can then serve many
 * records. formula_field_value computes a field by first computing the formulas it reads,
 * recursively, sharing a RowEvalContext that holds the memo, the parsed JSON documents and the
 * step count. evaluate_row_formulas does this for a whole record and writes the results back. The
 * plan points into the caller's field list, which must outlive it.
 */
#include "zevadev/formula/plan.hpp"

#include <algorithm>
#include <cmath>

#include "support.hpp"
#include "zevadev/formula/definition.hpp"
#include "zevadev/formula/eval.hpp"
#include "zevadev/formula/parser.hpp"
#include "zevadev/model/model/cell_override.hpp"
#include "zevadev/model/select_choices.hpp"

namespace zevadev::formula {
namespace {

using K = model::FieldType::Kind;

const model::Field* find_field(std::span<const model::Field> fields, std::string_view id) {
    for (const model::Field& f : fields)
        if (f.id == id) return &f;
    return nullptr;
}

std::size_t result_text_bytes(const FieldResult& r) {
    if (!r) return r.error().text.size();
    if (r->is_text() || r->is_json()) return r->as_text().size();
    return 0;
}

}  // namespace

// evaluate_row_formulas stores this string as the cell's text, so failures reach readers of the
// record as ordinary text starting with #ERROR!.
std::string FormulaFieldError::cell_text() const {
    switch (kind) {
        case Kind::Cycle: return "#ERROR!cycle";
        case Kind::Missing: return "#ERROR!missing:" + text;
        case Kind::Failed: return "#ERROR!" + text;
    }
    return {};
}

FormulaFieldError field_error_from_eval_error(const FormulaEvalError& error) {
    if (error.kind() == FormulaEvalError::Kind::MissingField)
        return {FormulaFieldError::Kind::Missing, error.name()};
    return {FormulaFieldError::Kind::Failed, error.display()};
}

const FormulaPlanEntry* FormulaPlan::entry(std::string_view field_id) const {
    const auto it = entries.find(field_id);
    return it == entries.end() ? nullptr : &it->second;
}

const model::Field* FormulaPlan::field(std::string_view field_id) const {
    const auto it = fields_by_id.find(field_id);
    return it == fields_by_id.end() ? nullptr : it->second;
}

// The key is the source field alone, so a context must not be reused for another record. A parse
// that failed is cached as well, as an empty optional. Text larger than the remaining room is
// parsed afresh on each request, and the shared pointer keeps such a document alive for its
// caller.
RowEvalContext::Document RowEvalContext::cached_json_document(const std::string& source_id,
                                                              const std::string& text) {
    if (const auto it = json_cache_.find(source_id); it != json_cache_.end()) return it->second;
    auto doc =
        std::make_shared<const std::optional<platform::json::Value>>(detail::parse_json(text));
    const std::size_t room = kJsonLimit > json_bytes_ ? kJsonLimit - json_bytes_ : 0;
    if (text.size() <= room) {
        json_bytes_ += text.size();
        json_cache_.emplace(source_id, doc);
    }
    return doc;
}

namespace {

// No cell at all gives an empty optional, while a select cell with no known choice gives Null, so
// callers can tell the two apart. Select cells hold choice ids, and formulas see names: ids c1 and
// c9 where only c1 exists, named Won, become Won for a single select and ["Won"] for a multi
// select.
std::optional<FormulaValue> stored_value_of(const model::Field* f, const RecordCells& cells,
                                            std::string_view field_id) {
    const auto it = cells.find(field_id);
    if (it == cells.end()) return std::nullopt;
    if (f == nullptr ||
        (f->field_type.kind() != K::SingleSelect && f->field_type.kind() != K::MultiSelect))
        return it->second;
    const auto& choices = f->field_type.select_config().choices;
    std::vector<std::string> names;
    for (const std::string& item : model::cell_choice_texts(it->second))
        for (const model::SelectChoice& c : choices)
            if (c.id == item) {
                names.push_back(c.name);
                break;
            }
    if (names.empty()) return FormulaValue::null();
    if (f->field_type.kind() == K::SingleSelect) return FormulaValue::text(names.front());
    platform::json::Value array = platform::json::Value::array();
    for (std::string& n : names) array.push_back(platform::json::Value::string(std::move(n)));
    return FormulaValue::json(platform::json::to_compact(array));
}

}  // namespace

std::optional<FormulaValue> stored_formula_value(std::span<const model::Field> fields,
                                                 const RecordCells& cells,
                                                 std::string_view field_id) {
    return stored_value_of(find_field(fields, field_id), cells, field_id);
}

FieldResult formula_field_value(const FormulaPlan& plan, const RecordCells& cells,
                                std::string_view field_id, RowEvalContext& context) {
    // Every call is charged, memo hits and plain fields included, which bounds the total work when
    // results no longer fit the memo and get recomputed.
    if (context.steps_ >= RowEvalContext::kStepLimit)
        return std::unexpected(
            FormulaFieldError{FormulaFieldError::Kind::Failed,
                              FormulaEvalError::budget_exceeded(context.steps_).display()});
    ++context.steps_;
    const FormulaPlanEntry* entry = plan.entry(field_id);
    if (entry == nullptr)
        return stored_value_of(plan.field(field_id), cells, field_id)
            .value_or(FormulaValue::null());
    const std::string id(field_id);
    if (const auto it = context.memo_.find(id); it != context.memo_.end()) return it->second;

    auto compute = [&]() -> FieldResult {
        if (const auto* failed = std::get_if<FormulaFieldError>(&entry->expr))
            return std::unexpected(*failed);
        // Must precede the walk over refs: following a cycle would recurse back into the same
        // fields.
        if (entry->in_cycle)
            return std::unexpected(FormulaFieldError{FormulaFieldError::Kind::Cycle, {}});
        FormulaValues values;
        // References are computed up front, whether or not the expression ends up using them, and
        // the first failing one becomes this field's error.
        for (const std::string& ref : entry->refs) {
            if (plan.entry(ref) != nullptr) {
                auto v = formula_field_value(plan, cells, ref, context);
                if (!v) return v;
                values.emplace(ref, std::move(*v));
            } else if (auto stored = stored_value_of(plan.field(ref), cells, ref)) {
                values.emplace(ref, std::move(*stored));
            } else if (plan.has_field(ref)) {
                // A known field without a cell reads as Null; an id unknown to the plan is left
                // out of values, so the evaluator can tell missing from empty.
                values.emplace(ref, FormulaValue::null());
            }
        }
        FormulaValue computed;
        const auto source =
            entry->json_lookup ? values.find(entry->json_lookup->first) : values.end();
        // Shortcut for a formula that is nothing but a JSON_LOOKUP: several such fields on one
        // source share a parsed document. A source that is absent or not JSON takes the general
        // evaluator below. A path that finds nothing, or a node with no cell form, gives Null.
        if (source != values.end() && source->second.is_json()) {
            const auto doc =
                context.cached_json_document(entry->json_lookup->first, source->second.as_text());
            if (!doc->has_value())
                return std::unexpected(
                    FormulaFieldError{FormulaFieldError::Kind::Failed,
                                      FormulaEvalError::invalid_json_lookup().display()});
            const platform::json::Value* node =
                detail::json_pointer_find(**doc, entry->json_lookup->second);
            computed = node == nullptr
                           ? FormulaValue::null()
                           : detail::cell_value_from_json(*node).value_or(FormulaValue::null());
        } else {
            auto v = eval_formula_root(std::get<FormulaExpr>(entry->expr), values);
            if (!v) return std::unexpected(field_error_from_eval_error(v.error()));
            computed = std::move(*v);
        }
        // The field's own cell may hold an override, so it is passed along with the computed
        // value. Failures returned above skip this step.
        const auto stored = cells.find(field_id);
        return model::resolve_cell_override(
            stored == cells.end() ? std::nullopt : std::optional<model::CellValue>(stored->second),
            std::move(computed));
    };
    FieldResult result = compute();
    // A 5-byte id with 100 bytes of text is charged 512 + 5 + 100 = 617. A result over the
    // remaining room is returned but not kept, and costs fresh steps if asked for again.
    const std::size_t charge = 512 + id.size() + result_text_bytes(result);
    const std::size_t room = RowEvalContext::kMemoLimit > context.memo_bytes_
                                 ? RowEvalContext::kMemoLimit - context.memo_bytes_
                                 : 0;
    if (charge <= room) {
        context.memo_.emplace(id, result);
        context.memo_bytes_ += charge;
    }
    return result;
}

FieldResult evaluate_formula_field_in_plan(const FormulaPlan& plan, const RecordCells& cells,
                                           std::string_view field_id) {
    RowEvalContext context;
    return formula_field_value(plan, cells, field_id, context);
}

FieldResult evaluate_formula_field(std::span<const model::Field> fields, const RecordCells& cells,
                                   std::string_view field_id) {
    const FormulaPlan plan = build_formula_plan(fields);
    return evaluate_formula_field_in_plan(plan, cells, field_id);
}

FormulaPlan build_formula_plan(std::span<const model::Field> fields) {
    FormulaPlan plan;
    plan.fields = fields;
    for (const model::Field& f : fields) plan.fields_by_id.emplace(f.id, &f);
    for (const model::Field& f : fields) {
        const model::FormulaDefinition* def = f.field_type.if_formula();
        if (def == nullptr) continue;
        FormulaPlanEntry entry;
        auto tree = parse_formula(def->expression);
        if (!tree) {
            // A formula that does not parse still gets an entry, with no refs, so its readers
            // receive the parse error instead of a stored value.
            entry.expr = FormulaFieldError{FormulaFieldError::Kind::Failed, tree.error().display()};
        } else {
            collect_formula_field_refs(*tree, entry.refs);
            if (tree->kind == FormulaExpr::Kind::Call && tree->name == "JSON_LOOKUP" &&
                tree->children.size() == 2 &&
                tree->children[0].kind == FormulaExpr::Kind::FieldRef &&
                tree->children[1].kind == FormulaExpr::Kind::Literal &&
                tree->children[1].literal.is_text() &&
                detail::validate_json_path(tree->children[1].literal.as_text()))
                entry.json_lookup.emplace(tree->children[0].name,
                                          tree->children[1].literal.as_text());
            entry.expr = std::move(*tree);
        }
        plan.entries.insert_or_assign(f.id, std::move(entry));
    }
    // Built after all entries exist because a formula may read one that comes later in the list.
    FormulaRefGraph graph;
    for (const auto& [id, e] : plan.entries) graph.emplace(id, e.refs);
    // Only formula fields have graph entries, so a field that merely reads a cycle is marked too.
    for (auto& [id, e] : plan.entries)
        if (find_formula_cycle(id, e.refs, graph)) e.in_cycle = true;
    return plan;
}

void evaluate_row_formulas(const FormulaPlan& plan, RecordCells& cells,
                           const std::optional<std::vector<std::string>>& only) {
    // Every field is computed from the record as handed in and written only afterwards: an
    // override wrapper that one field replaces must still be there when another field (or a
    // recomputation past the memo limit) reads it.
    std::vector<std::pair<const std::string*, FormulaValue>> results;
    RowEvalContext context;
    for (const model::Field& f : plan.fields) {
        if (plan.entry(f.id) == nullptr) continue;
        // No list means all formula fields, an empty list none. Fields outside the list are still
        // computed when a listed one reads them, but not written.
        if (only && std::find(only->begin(), only->end(), f.id) == only->end()) continue;
        FieldResult r = formula_field_value(plan, cells, f.id, context);
        results.emplace_back(&f.id, r ? std::move(*r) : FormulaValue::text(r.error().cell_text()));
    }
    for (auto& [id, value] : results) cells.insert_or_assign(*id, std::move(value));
}

// Follows refs from the given ids to the fields they read, directly or through other formulas, and
// returns those together with the ids themselves in sorted order. If A reads B and B reads C,
// asking for A gives A, B and C. Pushing only newly inserted ids ends the walk on a cycle.
std::vector<std::string> dependent_formula_fields(const FormulaPlan& plan,
                                                  std::span<const std::string> ids) {
    std::set<std::string> result(ids.begin(), ids.end());
    std::vector<std::string> stack(ids.begin(), ids.end());
    while (!stack.empty()) {
        const std::string id = std::move(stack.back());
        stack.pop_back();
        if (const FormulaPlanEntry* e = plan.entry(id))
            for (const std::string& ref : e->refs)
                if (result.insert(ref).second) stack.push_back(ref);
    }
    return {result.begin(), result.end()};
}

}  // namespace zevadev::formula
