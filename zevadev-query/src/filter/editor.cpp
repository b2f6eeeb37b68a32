/*
 * Supports the editing of filter conditions: it turns relative date presets into tokens and labels
 * and back, words a message for a date value that cannot be used, and repairs loosely typed filter
 * JSON in place. One constant table drives the preset functions: expand_count_template builds a
 * token from a template and a count, and match_relative_date_preset recovers the row and count
 * that relative_date_label then puts into words. The date messages rest on the same parsing and
 * resolving functions that filter validation calls. The JSON repair leaves a value it cannot read
 * as it was.
 */
#include <array>
#include <charconv>
#include <cmath>

#include "zevadev/formula/checker.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/query/field_sql.hpp"
#include "zevadev/query/filter.hpp"
#include "zevadev/query/filter_editor.hpp"
#include "zevadev/query/relative_date.hpp"

namespace zevadev::query {
namespace {

namespace json = platform::json;
using V = FilterValue;

// Callers get the rows in this order. A row whose last member is true needs {n} in its template
// and N in its label, because matching splits the template at {n} and labelling replaces N. The
// array size must equal the number of rows, or the table would end in blank presets.
constexpr std::array<RelativeDatePreset, 15> kPresets = {{
    {"Today", "today", false},
    {"Yesterday", "yesterday", false},
    {"Last N days", "past_{n}_days", true},
    {"N days ago", "ago_{n}_days", true},
    {"N weeks ago", "ago_{n}_weeks", true},
    {"N months ago", "ago_{n}_months", true},
    {"This week", "this_week", false},
    {"Last week", "last_week", false},
    {"This month", "this_month", false},
    {"Last month", "last_month", false},
    {"This quarter", "this_quarter", false},
    {"Last quarter", "last_quarter", false},
    {"This year", "this_year", false},
    {"Last year", "last_year", false},
    {"Older than N days", "older_{n}_days", true},
}};

// The search resumes after the inserted text, so a replacement that itself contains the searched
// text is not replaced again. The searched text must not be empty, or the loop would not end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

// A finite number written as text, white space around it allowed.
std::optional<double> number_from_text(std::string_view text) {
    text = model::trim_white_space(text);
    std::string_view body = text;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
    if (body.empty() ||
        !(std::isdigit(static_cast<unsigned char>(body.front())) || body.front() == '.'))
        return std::nullopt;  // refuses "inf", "nan" and a sign alone
    for (char c : body)
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == 'e' || c == 'E' ||
              c == '+' || c == '-'))
            return std::nullopt;
    // from_chars takes a leading minus but no leading plus, so a plus is stepped over: " +1.5e3 "
    // gives 1500. The body check above has already ruled out empty text, which front() needs.
    const char* first = text.data() + (text.front() == '+' ? 1 : 0);
    double d = 0;
    auto [end, ec] = std::from_chars(first, text.data() + text.size(), d);
    // Parsing has to use up the whole text: "1.2.3" and "5-3" pass the character check but stop
    // early and are refused. "1e999" is refused as out of range.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(d))
        return std::nullopt;
    return d;
}

// Turns a string member into a number when its text reads as one, and leaves a missing, non-string
// or unreadable member alone. The double is complete before the assignment replaces the string it
// was read from.
void repair_number_member(json::Value& object, std::string_view key) {
    json::Value* member = object.find(key);
    if (member == nullptr || !member->is_string()) return;
    if (auto d = number_from_text(member->as_string())) *member = json::Value::from_double(*d);
}

}  // namespace

std::span<const RelativeDatePreset> relative_date_presets() noexcept {
    return kPresets;
}

std::expected<std::int64_t, model::StorageError> parse_filter_date(std::string_view text) {
    return parse_filter_day(text);
}

// Returns nothing when the condition can be used, otherwise the message to show. A range may start
// and end on the same day. Values that are not dates get the same message as an unreadable date.
std::optional<std::string> check_filter_date_condition(FilterOperator op,
                                                       const FilterValue& value) {
    if (const auto* d = value.get<V::Date>()) {
        if (parse_filter_date(d->value)) return std::nullopt;
        return "Pick a date";
    }
    if (const auto* r = value.get<V::DateRange>()) {
        auto a = parse_filter_date(r->start);
        auto b = parse_filter_date(r->end);
        if (!a || !b) return "Pick both dates";
        if (*b < *a) return "End is before start";
        return std::nullopt;
    }
    if (const auto* t = value.get<V::RelativeDate>()) {
        const auto context = relative_date_check_context();
        // The token is tried with its operator first and then alone. If only the second try
        // succeeds, the token is good and the operator is at fault, so the message speaks of the
        // operator instead of asking for a date.
        if (resolve_relative_date_condition(op, t->value, context)) return std::nullopt;
        if (resolve_relative_date(t->value, context)) return "Use is or is not with older than";
        return "Pick a date";
    }
    return "Pick a date";
}

std::string expand_count_template(std::string_view token_template, std::uint32_t count) {
    std::string out(token_template);
    replace_all(out, "{n}", std::to_string(count));
    return out;
}

std::string format_relative_span(const RelativeDatePreset& preset, std::uint32_t count) {
    std::string out(preset.label);
    if (!preset.takes_count) return out;
    replace_all(out, "N", std::to_string(count));
    // A count of 1 drops the plural in two ways: "1 weeks ago" loses the s before the space, while
    // "Last 1 days" ends in the plural and needs the second replacement.
    if (count == 1) {
        replace_all(out, "s ", " ");
        replace_all(out, "days", "day");
    }
    return out;
}

// The result points into the constant table, so it stays valid after the call. A count is present
// just for presets that take one, and it is at least 1.
std::optional<PresetMatch> match_relative_date_preset(std::string_view token) {
    for (const auto& preset : kPresets) {
        if (!preset.takes_count) {
            if (token == preset.token_template) return PresetMatch{&preset, std::nullopt};
            continue;
        }
        const std::size_t at = preset.token_template.find("{n}");
        const std::string_view prefix = preset.token_template.substr(0, at);
        const std::string_view suffix = preset.token_template.substr(at + 3);
        // The length test keeps prefix and suffix from overlapping: "past_days" starts with
        // "past_" and ends with "_days", yet has 9 characters where the two need 10, and the
        // subtraction below would wrap around.
        if (token.size() < prefix.size() + suffix.size() || !token.starts_with(prefix) ||
            !token.ends_with(suffix))
            continue;
        std::string_view middle =
            token.substr(prefix.size(), token.size() - prefix.size() - suffix.size());
        if (!middle.empty() && middle.front() == '+') middle.remove_prefix(1);
        std::uint32_t n = 0;
        auto [end, ec] = std::from_chars(middle.data(), middle.data() + middle.size(), n);
        if (middle.empty() || ec != std::errc() || end != middle.data() + middle.size() || n == 0)
            continue;
        // Expanding the template again must give back the same token, so each count has one
        // spelling: "past_7_days" matches, "past_07_days" and "past_+7_days" do not.
        if (expand_count_template(preset.token_template, n) != token) continue;
        return PresetMatch{&preset, n};
    }
    return std::nullopt;
}

std::optional<std::string> relative_date_label(std::string_view token) {
    auto match = match_relative_date_preset(token);
    if (!match) return std::nullopt;
    return format_relative_span(*match->preset, match->count.value_or(1));
}

std::vector<FilterOperator> operators_for_filter_field(const model::Field& field,
                                                       FieldList fields) {
    // No waterfall is recognised among the fields, so no field offers found_by.
    if (field.field_type.kind() != model::FieldType::Kind::Formula)
        return filter_operators_for_field(field.field_type);
    // A JSON lookup formula is offered operators by its own field type, other formulas by the type
    // of their result. Where no result type can be found, the list is empty.
    if (formula::json_lookup_formula_parts(field.field_type.formula_definition()))
        return filter_operators_for_field(field.field_type);
    auto type = effective_sort_type(field, fields);
    if (!type) return {};
    return filter_operators_for_field(*type);
}

// Works on the direct entries of root.items and changes them in place. A filter without that shape
// is left untouched, and an entry that is not an object is skipped.
void repair_tool_filter(json::Value& filter) {
    if (!filter.is_object()) return;
    json::Value* root = filter.find("root");
    if (root == nullptr || !root->is_object()) return;
    json::Value* items = root->find("items");
    if (items == nullptr || !items->is_array() || items->size() == 0) return;
    for (json::Value& item : items->items()) {
        if (!item.is_object()) continue;
        if (json::Value* op = item.find("operator");
            op && op->is_string() && (op->as_string() == "co" || op->as_string() == "con"))
            *op = json::Value::string("contains");
        // Moves a bare text member into a typed value: {"text":"abc"} becomes
        // {"value":{"kind":"text","value":"abc"}}. An entry that already has a value keeps both
        // members. The loop must stop after the change, since the erase makes its iterator
        // unusable.
        if (item.find("text") != nullptr && item.find("value") == nullptr) {
            auto& members = item.members();
            for (auto it = members.begin(); it != members.end(); ++it) {
                if (it->key != "text") continue;
                json::Value text = std::move(it->value);
                members.erase(it);
                json::Value value = json::Value::object();
                value.append("kind", json::Value::string("text"));
                value.append("value", std::move(text));
                item.append("value", std::move(value));
                break;
            }
        }
        // Looked up after the step above, so that a value just built from text is seen and no
        // pointer from before the change is used.
        json::Value* value = item.find("value");
        if (value == nullptr || !value->is_object()) continue;
        const json::Value* kind = value->find("kind");
        if (kind == nullptr || !kind->is_string()) continue;
        const std::string k = kind->as_string();
        if (k == "number") {
            repair_number_member(*value, "value");
        } else if (k == "boolean") {
            json::Value* b = value->find("value");
            if (b && b->is_string()) {
                const std::string text =
                    model::ascii_lower(model::trim_white_space(b->as_string()));
                if (text == "true")
                    *b = json::Value::boolean(true);
                else if (text == "false")
                    *b = json::Value::boolean(false);
            }
        } else if (k == "number_list") {
            json::Value* values = value->find("values");
            if (values && values->is_array())
                for (json::Value& v : values->items())
                    if (v.is_string())
                        if (auto d = number_from_text(v.as_string()))
                            v = json::Value::from_double(*d);
        } else if (k == "number_range") {
            repair_number_member(*value, "start");
            repair_number_member(*value, "end");
        }
    }
}

}  // namespace zevadev::query
