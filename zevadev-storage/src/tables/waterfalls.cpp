/*
 * Writes waterfalls as formula text and finds them again by rebuilding that text.
 * waterfall_formula_texts makes a result formula over the steps plus a guard for each step, and
 * combine_run_conditions joins the guards with the waterfall's own condition. No group is stored
 * here: recognise takes a formula column, works out the accepted outcomes and compares the formula
 * and the steps' run conditions with freshly written text. The writers and recognise must
 * therefore change together, or existing columns stop being seen as waterfalls.
 * trace_waterfall_row reads one row's step cells to tell which step answered and what became of
 * the others.
 */
#include "zevadev/storage/tables/waterfalls.hpp"

#include <algorithm>
#include <array>

#include "zevadev/formula/compute.hpp"
#include "zevadev/model/field_semantics.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/validation.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/catalog_view.hpp"
#include "zevadev/storage/reads/record_cells.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/multi_cell_writer.hpp"
#include "zevadev/storage/tables/tables.hpp"

namespace zevadev::storage {

using model::Field;
using model::StorageError;
namespace json = platform::json;

namespace {

using O = OutcomeClass;
// The order matters as well as the content: accept_list_of builds its subsets in this order and
// compares text. A formula that tests valid, then unknown is recognised; one that tests unknown,
// then valid is not.
constexpr std::array<O, 6> kEmailClasses{O::valid,     O::catch_all, O::unknown,
                                         O::not_found, O::invalid,   O::error};
constexpr std::array<O, 5> kPhoneClasses{O::valid, O::unknown, O::not_found, O::invalid, O::error};
constexpr std::array<O, 4> kRecordClasses{O::not_found, O::error, O::found, O::rejected};
constexpr std::array<O, 7> kActionClasses{O::error,    O::created,        O::updated, O::removed,
                                          O::accepted, O::already_exists, O::rejected};
constexpr std::array<O, 2> kListImportClasses{O::not_found, O::found};

// Indexed by the numeric value of OutcomeClass, as kOutcomeLabels is, and parse_outcome_class
// casts the index back. A new class needs its entry at the matching position in both arrays.
constexpr std::array<std::string_view, 13> kOutcomeNames{
    "valid",   "catch_all", "unknown", "not_found", "invalid",        "error",   "found",
    "created", "updated",   "removed", "accepted",  "already_exists", "rejected"};
constexpr std::array<std::string_view, 13> kOutcomeLabels{
    "Valid",   "Catch-all", "Unknown", "Not found", "Invalid",        "Error",   "Found",
    "Created", "Updated",   "Removed", "Accepted",  "Already exists", "Rejected"};

constexpr std::string_view kLostAnswer = "provider_response_lost";

// The error lists a waterfall's guards may have been written with, in the order they are tried.
const std::vector<std::vector<std::string>>& excluded_class_lists() {
    // The empty list matches guards that test for blankness alone. Dropping a list would stop
    // waterfalls whose guards were written with it from being recognised.
    static const std::vector<std::vector<std::string>> lists{
        {std::string(kLostAnswer)}, {std::string(kLostAnswer), "rate_limited"}, {}};
    return lists;
}

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i != 0) out += ", ";
        out += parts[i];
    }
    return out;
}

std::string field_ref(std::string_view id) { return "{" + std::string(id) + "}"; }

std::string outcome_test(std::string_view step, OutcomeClass outcome) {
    // Spacing and quotes are part of what recognise compares, so even a changed space here would
    // leave stored formulas unrecognised.
    return "JSON_LOOKUP(" + field_ref(step) + ", \"/_zevadev_outcome\") == \"" +
           std::string(outcome_class_name(outcome)) + "\"";
}

std::string error_test(std::string_view step, std::string_view error_class) {
    return "JSON_LOOKUP(" + field_ref(step) + ", \"/_zevadev_error/class\") == \"" +
           std::string(error_class) + "\"";
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return model::ascii_lower(a) == model::ascii_lower(b);
}

// The trimmed argument texts of a top-level call of `name`, or none when the text is not one.
std::optional<std::vector<std::string>> call_arguments(std::string_view text,
                                                       std::string_view name) {
    // Splits at commas outside quotes and brackets, so nested calls stay whole: F(a, G(b, c))
    // gives a and G(b, c). The letter case of the name and blanks around the parts are forgiven
    // here.
    text = model::trim_white_space(text);
    if (text.size() < name.size() + 2 ||
        !equals_ignoring_ascii_case(text.substr(0, name.size()), name))
        return std::nullopt;
    std::string_view rest = model::trim_white_space(text.substr(name.size()));
    // These two parentheses need not be a pair. F(a) + (b) passes this check and is turned away in
    // the loop, where depth falls to -1 at the first closing one.
    if (rest.size() < 2 || rest.front() != '(' || rest.back() != ')') return std::nullopt;
    std::vector<std::string> args;
    int depth = 0;
    bool quoted = false;
    std::size_t start = 1;
    // Runs from the second character to the last but one, so the outer parentheses never count
    // towards depth.
    for (std::size_t i = 1; i + 1 < rest.size(); ++i) {
        char c = rest[i];
        if (quoted) {
            // Steps over the escaped character, so an escaped quote doesn't end the quoted text.
            if (c == '\\')
                ++i;
            else if (c == '"')
                quoted = false;
            continue;
        }
        if (c == '"')
            quoted = true;
        else if (c == '(' || c == '{' || c == '[')
            ++depth;
        else if (c == ')' || c == '}' || c == ']') {
            if (--depth < 0) return std::nullopt;  // the opening parenthesis closes early
        } else if (c == ',' && depth == 0) {
            args.emplace_back(model::trim_white_space(rest.substr(start, i - start)));
            start = i + 1;
        }
    }
    if (quoted || depth != 0) return std::nullopt;
    std::string_view last = model::trim_white_space(rest.substr(start, rest.size() - 1 - start));
    // F() gives no arguments, while F(a,) gives a and an empty one.
    if (!last.empty() || !args.empty()) args.emplace_back(last);
    return args;
}

const Field* find_field(std::span<const Field> fields, std::string_view id) {
    auto it =
        std::find_if(fields.begin(), fields.end(), [&](const Field& f) { return f.id == id; });
    return it == fields.end() ? nullptr : &*it;
}

// A missing field, a field that is no enrichment and an enrichment without a condition all give
// none; callers that must tell them apart check the field first.
std::optional<std::string> run_condition_of(std::span<const Field> fields, std::string_view id) {
    const Field* field = find_field(fields, id);
    if (field == nullptr) return std::nullopt;
    const auto* config = field->field_type.if_enrichment();
    if (config == nullptr || !config->run_condition) return std::nullopt;
    return config->run_condition->expression;
}

// The step's accepted classes whose value expression is `argument`: the first non-empty subset of
// the capability's classes, counted as a bit mask from 1.
std::optional<AcceptList> accept_list_of(std::string_view argument, std::string_view step,
                                         ResultCapability capability) {
    // Rebuilds the text for each subset instead of parsing the argument. Mask 5 has bits 0 and 2
    // set, which for an email capability means valid and unknown. Six classes make at most 63
    // tries for an argument.
    auto classes = capability_outcome_classes(capability);
    for (std::uint32_t mask = 1; mask < (1u << classes.size()); ++mask) {
        AcceptList accept;
        for (std::size_t j = 0; j < classes.size(); ++j)
            if (mask & (1u << j)) accept.push_back(classes[j]);
        if (waterfall_value_expression(step, accept, capability) == argument) return accept;
    }
    return std::nullopt;
}

// Applied when a catalog is installed. candidate_capabilities lists the same three by hand for the
// case without one, so the two must be kept in step.
bool forms_waterfalls(ResultCapability capability) {
    return capability == ResultCapability::email_finder ||
           capability == ResultCapability::email_validation ||
           capability == ResultCapability::phone_finder;
}

// The capabilities a formula over these steps may be a waterfall of: the steps' one declared
// capability when a catalog is installed, else every capability that forms waterfalls.
std::vector<ResultCapability> candidate_capabilities(std::span<const Field> fields,
                                                     const std::vector<std::string>& steps) {
    const CatalogView* view = installed_catalog_view();
    if (view == nullptr)
        return {ResultCapability::email_finder, ResultCapability::email_validation,
                ResultCapability::phone_finder};
    std::optional<ResultCapability> shared;
    for (const auto& id : steps) {
        // The field is used without a null check because recognise has already made sure that each
        // id names an enrichment column.
        const auto& config = find_field(fields, id)->field_type.enrichment_config();
        auto capability = view->method_capability(config.provider_id, config.method_id);
        // One step without a declared capability, or with a different one, rules out the whole
        // set. The empty list makes recognise give up.
        if (!capability || (shared && *shared != *capability)) return {};
        shared = capability;
    }
    if (!shared || !forms_waterfalls(*shared)) return {};
    return {*shared};
}

std::optional<WaterfallGroup> recognise(std::span<const Field> fields, const Field& result) {
    const auto* definition = result.field_type.if_formula();
    if (definition == nullptr) return std::nullopt;
    // The order of the steps comes from this id list, not from the expression; argument i is later
    // matched against step i.
    const auto& steps = definition->referenced_field_ids;
    if (steps.size() < 2 || steps.size() > 8) return std::nullopt;
    for (const auto& id : steps) {
        const Field* step = find_field(fields, id);
        if (step == nullptr || step->field_type.if_enrichment() == nullptr) return std::nullopt;
    }
    auto capabilities = candidate_capabilities(fields, steps);
    if (capabilities.empty()) return std::nullopt;
    auto args = call_arguments(definition->expression, "FIRST_NONBLANK");
    if (!args || args->size() != steps.size()) return std::nullopt;
    // Without a catalog three capabilities are tried. The looked-up key tells them apart: an
    // argument that reads /_zevadev_result/phone can't match the email or verdict form.
    for (auto capability : capabilities) {
        std::vector<AcceptList> accept;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            auto list = accept_list_of((*args)[i], steps[i], capability);
            if (!list) break;
            accept.push_back(std::move(*list));
        }
        // A break above leaves the list short, which means that this capability doesn't fit.
        if (accept.size() != steps.size()) continue;
        // call_arguments forgives letter case and spacing, so first_nonblank(...) can get this
        // far; this comparison turns it away. Excluded error classes affect only the guards, so an
        // empty list will do here.
        if (waterfall_formula_texts(steps, capability, accept, {}).result_formula !=
            definition->expression)
            return std::nullopt;
        // Step 0 has no guard, so its stored condition is taken as the waterfall's own. Each later
        // step must then hold exactly that condition joined with its guard. If one step's
        // condition is changed alone, no list fits and the column no longer counts as a waterfall.
        auto condition = run_condition_of(fields, steps[0]);
        bool fits = false;
        for (const auto& excluded : excluded_class_lists()) {
            auto combined = combine_run_conditions(
                condition, waterfall_formula_texts(steps, capability, accept, excluded).guards);
            bool all = true;
            for (std::size_t i = 0; i < steps.size() && all; ++i)
                all = run_condition_of(fields, steps[i]) == combined[i];
            if (all) {
                fits = true;
                break;
            }
        }
        if (!fits) return std::nullopt;
        bool valid_only = capability == ResultCapability::email_finder &&
                          std::all_of(accept.begin(), accept.end(), [](const AcceptList& list) {
                              return list == AcceptList{O::valid};
                          });
        return WaterfallGroup{result.id, steps, std::move(accept), valid_only, capability};
    }
    return std::nullopt;
}

// A text of 1 to `max` characters without control characters.
std::optional<std::string> bounded_text(const json::Value& object, std::string_view key,
                                        std::size_t max) {
    const json::Value* value = object.find(key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    const std::string& text = value->as_string();
    // Counts characters, not bytes: UTF-8 continuation bytes are left out below, so é, which takes
    // two bytes, counts as one.
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7f) return std::nullopt;
        // In UTF-8, 0xc2 followed by 0x80 to 0x9f is U+0080 to U+009F, a second block of control
        // characters that the single-byte test above can't see.
        if (byte == 0xc2 && i + 1 < text.size() &&
            static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9f)
            return std::nullopt;
        if ((byte & 0xc0) != 0x80) ++chars;
    }
    if (chars < 1 || chars > max) return std::nullopt;
    return text;
}

bool is_class_word(std::string_view text) {
    return !text.empty() && text.size() <= 64 && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

// none means that the envelope has no error entry, unreadable that the entry failed a check, and
// labelled that its text can be shown. The label is filled and lost can be true only when the kind
// is labelled.
struct StepError {
    enum class Kind : std::uint8_t { none, unreadable, labelled };
    Kind kind = Kind::none;
    std::string label;
    bool lost = false;
};

StepError read_step_error(const json::Value& envelope) {
    const json::Value* error = envelope.find("_zevadev_error");
    if (error == nullptr) return {};
    StepError unreadable{StepError::Kind::unreadable, {}, false};
    if (!error->is_object()) return unreadable;
    const json::Value* error_class = error->find("class");
    if (error_class == nullptr || !error_class->is_string() ||
        !is_class_word(error_class->as_string()))
        return unreadable;
    auto label = bounded_text(*error, "label", 40);
    // The message is checked but not kept. A bad one makes the whole error unreadable, so the
    // label is dropped and lost stays false.
    if (!label || !bounded_text(*error, "message", 200)) return unreadable;
    return {StepError::Kind::labelled, std::move(*label), error_class->as_string() == kLostAnswer};
}

}  // namespace

std::string_view result_capability_name(ResultCapability capability) noexcept {
    // Indexed by the enum's numeric value, so the names must follow the order of ResultCapability.
    static constexpr std::array<std::string_view, 6> names{
        "email_finder", "email_validation", "phone_finder", "record", "action", "list_import"};
    return names[static_cast<std::size_t>(capability)];
}

// Names the member of _zevadev_result that holds the answer. waterfall_value_expression writes it
// into formulas and trace_waterfall_row reads cells by it, so a changed key would leave existing
// formulas unrecognised.
std::string_view result_capability_key(ResultCapability capability) noexcept {
    switch (capability) {
        case ResultCapability::email_finder:
            return "email";
        case ResultCapability::email_validation:
            return "verdict";
        case ResultCapability::phone_finder:
            return "phone";
        default:
            return "value";
    }
}

std::span<const OutcomeClass> capability_outcome_classes(ResultCapability capability) noexcept {
    switch (capability) {
        case ResultCapability::email_finder:
        case ResultCapability::email_validation:
            return kEmailClasses;
        case ResultCapability::phone_finder:
            return kPhoneClasses;
        case ResultCapability::record:
            return kRecordClasses;
        case ResultCapability::action:
            return kActionClasses;
        case ResultCapability::list_import:
            return kListImportClasses;
    }
    return {};
}

std::string_view outcome_class_name(OutcomeClass outcome) noexcept {
    return kOutcomeNames[static_cast<std::size_t>(outcome)];
}

std::string_view outcome_class_label(OutcomeClass outcome) noexcept {
    return kOutcomeLabels[static_cast<std::size_t>(outcome)];
}

// The match is exact: catch_all is found, while its label Catch-all gives none.
std::optional<OutcomeClass> parse_outcome_class(std::string_view name) noexcept {
    for (std::size_t i = 0; i < kOutcomeNames.size(); ++i)
        if (kOutcomeNames[i] == name) return static_cast<OutcomeClass>(i);
    return std::nullopt;
}

std::string waterfall_value_expression(std::string_view step_field_id, const AcceptList& accept,
                                       ResultCapability capability) {
    // For step f1, an accept list of valid alone and an email finder, this gives
    // IF(JSON_LOOKUP({f1}, "/_zevadev_outcome") == "valid", JSON_LOOKUP({f1},
    // "/_zevadev_result/email"), ""). With two or more classes the tests are wrapped in OR(...),
    // in the order of the list.
    std::string condition;
    if (accept.size() == 1) {
        condition = outcome_test(step_field_id, accept[0]);
    } else {
        std::vector<std::string> tests;
        for (OutcomeClass outcome : accept) tests.push_back(outcome_test(step_field_id, outcome));
        condition = "OR(" + join(tests) + ")";
    }
    return "IF(" + condition + ", JSON_LOOKUP(" + field_ref(step_field_id) +
           ", \"/_zevadev_result/" + std::string(result_capability_key(capability)) + "\"), \"\")";
}

WaterfallFormulaTexts waterfall_formula_texts(std::span<const std::string> step_field_ids,
                                              ResultCapability capability,
                                              std::span<const AcceptList> step_accept,
                                              std::span<const std::string> excluded_error_classes) {
    // These value texts serve twice: all of them make up the result formula, and those before step
    // i make up its guard. A step without an accept list gets an empty one.
    std::vector<std::string> values;
    for (std::size_t i = 0; i < step_field_ids.size(); ++i) {
        static const AcceptList none;
        values.push_back(waterfall_value_expression(
            step_field_ids[i], i < step_accept.size() ? step_accept[i] : none, capability));
    }
    WaterfallFormulaTexts texts;
    texts.result_formula = "FIRST_NONBLANK(" + join(values) + ")";
    for (std::size_t i = 0; i < step_field_ids.size(); ++i) {
        // The first step has nothing before it, but it still gets an empty entry so that guards
        // line up with the steps by index.
        if (i == 0) {
            texts.guards.emplace_back();
            continue;
        }
        // The second step tests the first value on its own; the third tests FIRST_NONBLANK over
        // the first two, and so on.
        std::string earlier =
            i == 1 ? values[0]
                   : "FIRST_NONBLANK(" +
                         join(std::vector<std::string>(values.begin(), values.begin() + i)) + ")";
        std::string blank = "ISBLANK(" + earlier + ")";
        // Pairs each earlier step with each excluded class, so the third step with two classes
        // gets 2 × 2 = 4 tests. The guard then fails if an earlier step ended in one of these
        // errors, even though no value was found.
        std::vector<std::string> tests;
        for (std::size_t j = 0; j < i; ++j)
            for (const auto& error_class : excluded_error_classes)
                tests.push_back(error_test(step_field_ids[j], error_class));
        if (tests.empty())
            texts.guards.push_back(blank);
        else if (tests.size() == 1)
            texts.guards.push_back("AND(" + blank + ", NOT(" + tests[0] + "))");
        else
            texts.guards.push_back("AND(" + blank + ", NOT(OR(" + join(tests) + ")))");
    }
    return texts;
}

model::FormulaDefinition waterfall_formula_definition(std::span<const std::string> step_field_ids,
                                                      ResultCapability capability,
                                                      std::span<const AcceptList> step_accept) {
    model::FormulaDefinition definition;
    definition.expression =
        waterfall_formula_texts(step_field_ids, capability, step_accept, {}).result_formula;
    // recognise reads the steps back from these ids, so they must stand in the same order as the
    // arguments in the expression.
    definition.referenced_field_ids.assign(step_field_ids.begin(), step_field_ids.end());
    return definition;
}

std::vector<std::optional<std::string>> combine_run_conditions(
    const std::optional<std::string>& run_condition,
    std::span<const std::optional<std::string>> guards) {
    std::vector<std::optional<std::string>> out;
    // Given condition C and guard G, the step gets AND(C, G). The first step has no guard and gets
    // C alone, which is where recognise and trace_waterfall_row look for it. With neither, an
    // empty entry is pushed to keep the indexes aligned.
    for (const auto& guard : guards) {
        if (!run_condition)
            out.push_back(guard);
        else if (!guard)
            out.push_back(*run_condition);
        else
            out.push_back("AND(" + *run_condition + ", " + *guard + ")");
    }
    return out;
}

// Works everything out again on each call, so the groups follow from the fields as passed. They
// come in the order of their result columns.
std::vector<WaterfallGroup> waterfall_groups_of_fields(std::span<const Field> fields) {
    std::vector<WaterfallGroup> groups;
    for (const auto& field : fields)
        if (auto group = recognise(fields, field)) groups.push_back(std::move(*group));
    return groups;
}

std::optional<WaterfallGroup> find_waterfall_of_field(std::span<const Field> fields,
                                                      std::string_view field_id) {
    // Looks at step columns, not at result columns. If a column is a step of two waterfalls, the
    // one whose result column comes first is returned.
    for (auto& group : waterfall_groups_of_fields(fields)) {
        if (std::find(group.step_field_ids.begin(), group.step_field_ids.end(), field_id) !=
            group.step_field_ids.end())
            return std::move(group);
    }
    return std::nullopt;
}

void bind_inputs_by_semantics(std::span<const std::string> input_names,
                              std::span<const Field> fields,
                              std::span<std::optional<std::string>> bindings) {
    const std::size_t count = std::min(input_names.size(), bindings.size());
    // Looks through the whole span, including bindings made earlier in the loop below, so a column
    // already in use isn't bound again. This makes the outcome depend on the order of the inputs.
    auto bound = [&](const std::string& id) {
        return std::any_of(bindings.begin(), bindings.end(),
                           [&](const std::optional<std::string>& b) { return b == id; });
    };
    for (std::size_t i = 0; i < count; ++i) {
        if (bindings[i]) continue;
        auto kind = model::classify_field_semantics(input_names[i]);
        if (!kind) continue;
        std::vector<const Field*> candidates;
        for (const auto& field : fields)
            if (model::classify_field_semantics(field.label) == kind && !bound(field.id))
                candidates.push_back(&field);
        // A lone free column of the right kind is taken whatever its exact label. With several,
        // one is bound only if its normalised label equals the input's; otherwise the input stays
        // unbound.
        if (candidates.size() == 1) {
            bindings[i] = candidates.front()->id;
            continue;
        }
        const std::string key = model::normalize_match_key(input_names[i]);
        for (const Field* candidate : candidates) {
            if (model::normalize_match_key(candidate->label) == key) {
                bindings[i] = candidate->id;
                break;
            }
        }
    }
}

std::optional<std::string> enrichment_field_run_condition(std::span<const Field> fields,
                                                          std::string_view field_id,
                                                          std::size_t step_count) {
    // A count of 0 gives none without a look at the field; other counts have no effect on the
    // result.
    if (step_count == 0) return std::nullopt;
    return run_condition_of(fields, field_id);
}

std::string waterfall_step_status_label(const StepStatus& status) {
    switch (status.kind) {
        case StepStatus::Kind::outcome: {
            // The status carries the class name, not the label: catch_all becomes Catch-all. A
            // missing or unreadable name shows as Unknown, the same words as for the class
            // unknown.
            auto outcome = status.text ? parse_outcome_class(*status.text) : std::nullopt;
            return outcome ? std::string(outcome_class_label(*outcome)) : std::string("Unknown");
        }
        case StepStatus::Kind::failed:
            return status.text ? "Failed · " + *status.text : std::string("Failed");
        // The text may hold the provider id of the step that answered; the label leaves it out.
        case StepStatus::Kind::condition_not_met:
            return "Condition not met";
        case StepStatus::Kind::running:
            return "Running";
        case StepStatus::Kind::not_run:
            return "Not run";
    }
    return "Not run";
}

std::expected<WaterfallRowTrace, StorageError> trace_waterfall_row(
    std::span<const Field> fields, const WaterfallGroup& group, const formula::RecordCells& cells) {
    const std::string key(result_capability_key(group.capability));
    struct Item {
        StepError error;
        std::optional<OutcomeClass> outcome;
    };
    // Works in two passes. The first reads each step's cell and finds the answer; the second sets
    // the statuses, which depend on steps before and after the one at hand.
    WaterfallRowTrace trace;
    std::vector<Item> items;
    for (std::size_t i = 0; i < group.step_field_ids.size(); ++i) {
        const std::string& step_id = group.step_field_ids[i];
        const Field* field = find_field(fields, step_id);
        const auto* config = field ? field->field_type.if_enrichment() : nullptr;
        // Fails the whole trace rather than leave a gap, so trace.steps matches the group's steps
        // index by index.
        if (config == nullptr || i >= group.step_accept.size())
            return std::unexpected(StorageError::invalid_value("waterfall step"));
        Item item;
        std::optional<json::Value> envelope;
        // A cell that is missing, null or not valid JSON leaves the envelope empty. The step then
        // has neither outcome nor error, and its status is inferred from the other steps.
        if (auto cell = cells.find(step_id);
            cell != cells.end() && (cell->second.is_text() || cell->second.is_json())) {
            if (auto parsed = json::parse(cell->second.as_text())) envelope = std::move(*parsed);
        }
        std::optional<std::string> answer;
        if (envelope && envelope->is_object()) {
            if (const auto* outcome = envelope->find("_zevadev_outcome");
                outcome && outcome->is_string())
                item.outcome = parse_outcome_class(outcome->as_string());
            if (const auto* result = envelope->find("_zevadev_result");
                result && result->is_object()) {
                if (const auto* value = result->find(key);
                    value && value->is_string() &&
                    !model::trim_white_space(value->as_string()).empty())
                    answer = value->as_string();
            }
            item.error = read_step_error(*envelope);
        }
        // Says that a classed answer came back, accepted or not: an email marked catch_all counts
        // even when the step accepts valid alone.
        const bool has_answer = item.outcome.has_value() && answer.has_value();
        const AcceptList& accept = group.step_accept[i];
        // The first accepted answer in step order wins. Later ones still show in their own
        // StepTrace but don't replace it.
        if (!trace.answered && item.outcome && answer &&
            std::find(accept.begin(), accept.end(), *item.outcome) != accept.end()) {
            trace.answered = true;
            trace.answered_by = i;
            trace.answer = std::move(answer);
        }
        StepTrace step{step_id, config->provider_id, config->method_id, std::nullopt,
                       {},      item.outcome,        has_answer};
        if (item.error.kind == StepError::Kind::labelled) step.error_label = item.error.label;
        trace.steps.push_back(std::move(step));
        items.push_back(std::move(item));
    }

    // The step's own evidence comes first, and an outcome goes before an error if the cell holds
    // both.
    auto own_status = [&](const Item& item) -> std::optional<StepStatus> {
        if (item.outcome)
            return StepStatus{StepStatus::Kind::outcome,
                              std::string(outcome_class_name(*item.outcome))};
        if (item.error.kind == StepError::Kind::unreadable)
            return StepStatus{StepStatus::Kind::failed, std::nullopt};
        if (item.error.kind == StepError::Kind::labelled)
            return StepStatus{StepStatus::Kind::failed, item.error.label};
        return std::nullopt;
    };
    auto has_trace = [](const Item& item) {
        return item.outcome || item.error.kind != StepError::Kind::none;
    };
    for (std::size_t j = 0; j < items.size(); ++j) {
        if (auto own = own_status(items[j])) {
            trace.steps[j].status = std::move(*own);
            continue;
        }
        // Once some step has answered, a step without evidence of its own counts as skipped, and
        // the text names the provider that answered.
        if (trace.answered) {
            trace.steps[j].status = {StepStatus::Kind::condition_not_met,
                                     trace.steps[trace.answered_by].provider_id};
            continue;
        }
        // Reached when nothing answered. Take three steps where the first says not_found and the
        // others are empty: the second is failed, since its turn had come, and the third is
        // not_run, since there is a gap before it. If the third had left a trace, the second would
        // be failed because a later step ran. A lost answer earlier on is checked first, as it
        // blocks the steps after it. With all three empty, each is not_run.
        bool lost_before = std::any_of(items.begin(), items.begin() + j,
                                       [](const Item& item) { return item.error.lost; });
        bool later = std::any_of(items.begin() + j + 1, items.end(), has_trace);
        bool gap_before = std::any_of(items.begin(), items.begin() + j,
                                      [&](const Item& item) { return !has_trace(item); });
        if (lost_before)
            trace.steps[j].status = {StepStatus::Kind::condition_not_met, std::nullopt};
        else if (later)
            trace.steps[j].status = {StepStatus::Kind::failed, std::nullopt};
        else if (j == 0 || gap_before)
            trace.steps[j].status = {StepStatus::Kind::not_run, std::nullopt};
        else
            trace.steps[j].status = {StepStatus::Kind::failed, std::nullopt};
    }

    // The waterfall's own condition lives on its first step; a row it excludes never ran.
    if (auto condition = run_condition_of(fields, group.step_field_ids.front())) {
        // The condition is evaluated against the row as it is now, so it overrides the statuses
        // only when each step's cell is absent or null. A row that has step cells keeps the
        // statuses found above, even if it no longer meets the condition.
        bool untouched = std::none_of(group.step_field_ids.begin(), group.step_field_ids.end(),
                                      [&](const std::string& id) {
                                          auto cell = cells.find(id);
                                          return cell != cells.end() && !cell->second.is_null();
                                      });
        // Only a clear NotMet counts; any other result of the evaluation leaves the inferred
        // statuses as they are.
        if (untouched && formula::evaluate_row_condition(*condition, fields, cells) ==
                             formula::RowConditionOutcome::NotMet) {
            for (auto& step : trace.steps)
                step.status = {StepStatus::Kind::condition_not_met, std::nullopt};
        }
    }
    return trace;
}

std::expected<WaterfallRowTrace, StorageError> waterfall_answer_of_record(
    const StoreHandle& store, std::string_view table_id, std::string_view waterfall_field_id,
    std::string_view record_id) {
    if (!model::is_valid_identifier(table_id))
        return std::unexpected(StorageError::invalid_value("table"));
    auto table = load_table(store, table_id);
    if (!table) return std::unexpected(table.error());
    // The load can succeed and still find no table, so the inner optional needs its own check
    // before fields is read.
    if (!*table) return std::unexpected(StorageError::invalid_value("table"));
    const auto& fields = (*table)->fields;
    std::optional<WaterfallGroup> group;
    // The id must be that of the result column. A step's id finds nothing here, unlike in
    // find_waterfall_of_field.
    for (auto& candidate : waterfall_groups_of_fields(fields)) {
        if (candidate.result_field_id == waterfall_field_id) {
            group = std::move(candidate);
            break;
        }
    }
    if (!group) return std::unexpected(StorageError::invalid_value("waterfall"));
    if (!model::is_valid_identifier(record_id))
        return std::unexpected(StorageError::invalid_value("record"));
    sqlite3* db = store.connection();
    auto owner = record_table_id(db, record_id);
    if (!owner) return std::unexpected(owner.error());
    // Without this check, the id of a record in another table could be traced against this table's
    // columns.
    if (*owner != table_id) return std::unexpected(StorageError::invalid_value("record"));
    const std::string id(record_id);
    // Loads the cells of the whole row, not just the steps, because the run condition may refer to
    // other columns.
    auto loaded = load_all_record_cells(db, table_id, std::span<const std::string>(&id, 1),
                                        field_type_map(fields));
    if (!loaded) return std::unexpected(loaded.error());
    formula::RecordCells cells;
    // A record with no loaded cells goes on with an empty map; its steps then come out as not run,
    // or as condition not met if the waterfall's condition excludes the row.
    if (auto it = loaded->find(id); it != loaded->end())
        for (auto& [field_id, value] : it->second) cells.emplace(field_id, std::move(value));
    return trace_waterfall_row(fields, *group, cells);
}

}  // namespace zevadev::storage
