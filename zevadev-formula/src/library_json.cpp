// JSON path functions and the run state of enrichment cells.

#include "library.hpp"
#include "library_util.hpp"
#include "support.hpp"
#include "zevadev/model/cell_json.hpp"

namespace zevadev::formula {

// Names the run state of an enrichment cell and evaluates the functions that read JSON by path or
// report that state. JSON_JOIN and JSON_COUNT share one path walker, which answers with an error,
// with nothing for a blank source, or with a list whose blanks are already dropped. RUN_STATE
// returns the state word as text and HAS_RUN reduces the same word to a boolean. A state word
// added to the classifier therefore also has to be weighed in HAS_RUN, which treats words it does
// not list as having run.
std::string_view enrichment_run_state(const FormulaValue& value) {
    if (value.is_json()) {
        if (const auto doc = detail::parse_json(value.as_text()); doc && doc->is_object()) {
            // The error member is looked up first, so an object that carries both an error and
            // data counts as an error.
            if (const detail::json::Value* err = doc->find("_zevadev_error")) {
                const detail::json::Value* cls = err->is_object() ? err->find("class") : nullptr;
                // An error without a readable class is still a failure, and so is a class string
                // that matches none of the cases below.
                if (cls == nullptr || !cls->is_string()) return "failed";
                const std::string& c = cls->as_string();
                if (c == "stopped") return "stopped";
                if (c == "no_credits") return "no_credits";
                if (c == "rate_limited") return "rate_limited";
                if (c == "provider_response_lost") return "lost";
                return "failed";
            }
            if (detail::is_skip_marker(*doc)) {
                // Reads the first member as a string without a check of its own, so it relies on
                // is_skip_marker having accepted the shape.
                const std::string& s = doc->members().front().value.as_string();
                if (s == "condition_false") return "condition_not_met";
                if (s == "missing_input") return "missing_input";
                return "cap_reached";
            }
            // An object with members counts as found unless its outcome is exactly "not_found";
            // the empty object {} falls through to not_run.
            if (!doc->members().empty()) {
                const detail::json::Value* outcome = doc->find("_zevadev_outcome");
                if (outcome != nullptr && outcome->is_string() &&
                    outcome->as_string() == "not_found")
                    return "not_found";
                return "found";
            }
            return "not_run";
        }
    }
    // Plain values land here, as do JSON arrays and JSON that does not parse, and are judged by
    // blankness alone.
    return is_blank_value(value) ? "not_run" : "found";
}

}  // namespace zevadev::formula

namespace zevadev::formula::library {
namespace {

using detail::json::Value;

// The values a "*"-pointer reaches with blanks dropped; nothing for a blank source.
std::expected<std::optional<std::vector<FormulaValue>>, FormulaEvalError> json_pointer_values(
    std::string_view name, std::span<const FormulaValue> args) {
    if (args.size() < 2 || !args[1].is_text())
        return std::unexpected(FormulaEvalError::invalid_json_lookup());
    const FormulaValue& source = args[0];
    // The empty optional is kept apart from an empty list: JSON_COUNT gives null for a blank
    // source but 0 when nothing is reached.
    if (is_blank_value(source)) return std::optional<std::vector<FormulaValue>>{};
    if (source.is_number() || source.is_boolean() || source.is_date())
        return mismatch(name, "a JSON field", source);
    const auto doc = detail::parse_json(source.as_text());
    if (!doc) return std::optional<std::vector<FormulaValue>>{std::vector<FormulaValue>{}};
    const std::string& pointer = args[1].as_text();
    if (!detail::validate_json_path(pointer))
        return std::unexpected(FormulaEvalError::invalid_json_lookup());
    // The nodes point into doc, so doc must outlive the walk. Each path piece replaces the whole
    // set with what it reaches, and a node without a match simply drops out.
    std::vector<const Value*> nodes{&*doc};
    for (const std::string& piece : detail::json_pointer_pieces(pointer)) {
        std::vector<const Value*> next;
        for (const Value* node : nodes)
            for (const Value* reached : model::json_path_step(*node, piece, piece))
                next.push_back(reached);
        nodes = std::move(next);
    }
    std::vector<FormulaValue> out;
    auto take = [&](const Value& node) {
        auto v = detail::cell_value_from_json(node);
        if (v && !is_blank_value(*v)) out.push_back(std::move(*v));
    };
    for (const Value* node : model::json_flatten_arrays(nodes)) take(*node);
    return std::optional<std::vector<FormulaValue>>{std::move(out)};
}

}  // namespace

EvalResult eval_json_join(std::span<const FormulaValue> args) {
    auto values = json_pointer_values("JSON_JOIN", args);
    if (!values) return std::unexpected(values.error());
    // The optional is tested before it is dereferenced; a blank source and an empty list both join
    // to null.
    if (!*values || (*values)->empty()) return FormulaValue::null();
    const std::string sep = args.size() >= 3 ? formula_value_text(args[2]) : std::string();
    std::string out;
    for (std::size_t i = 0; i < (*values)->size(); ++i) {
        if (i > 0) out += sep;
        out += formula_value_text((**values)[i]);
    }
    return FormulaValue::text(std::move(out));
}

EvalResult eval_json_count(std::span<const FormulaValue> args) {
    auto values = json_pointer_values("JSON_COUNT", args);
    if (!values) return std::unexpected(values.error());
    if (!*values) return FormulaValue::null();
    return FormulaValue::number(static_cast<double>((*values)->size()));
}

EvalResult eval_run_state(std::span<const FormulaValue> args) {
    if (args.size() != 1) return unknown("RUN_STATE");
    return FormulaValue::text(std::string(enrichment_run_state(args[0])));
}

EvalResult eval_has_run(std::span<const FormulaValue> args) {
    if (args.size() != 1) return unknown("HAS_RUN");
    const std::string_view s = enrichment_run_state(args[0]);
    // Failed, stopped, lost and not_found states count as run; only the four states named here do
    // not.
    return FormulaValue::boolean(s != "not_run" && s != "missing_input" &&
                                 s != "condition_not_met" && s != "cap_reached");
}

}  // namespace zevadev::formula::library
