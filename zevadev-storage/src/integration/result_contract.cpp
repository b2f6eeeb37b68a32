/*
 * Turns a provider's HTTP status and JSON answer into a result class, a billable flag and a small
 * result object. apply_result_contract drives the work: a method with declared results is judged
 * by its ordered rules, and another method by its kind, verb, status and answer content. Both
 * routes read the answer through value_at_pointer or a direct member lookup and copy just short
 * scalars out of it. A label is added last, since it depends on the final class.
 * put_outcome_and_result then stores class and result under the names that the status chip code
 * reads.
 */
#include "zevadev/storage/integration/result_contract.hpp"

#include <charconv>

#include "zevadev/model/text.hpp"

namespace zevadev::storage {

namespace json = platform::json;

namespace {

std::string_view trim(std::string_view s) { return model::trim_white_space(s); }

bool rule_holds(const ResultRule& rule, const json::Value* v) {
    // A path that leads nowhere counts as blank and satisfies any. The other tests fail on it, so
    // an equality or zero rule cannot match a missing member.
    if (!v) return rule.test == RuleTest::blank || rule.test == RuleTest::any;
    switch (rule.test) {
    case RuleTest::equals: return v->is_string() && v->as_string() == rule.equals;
    case RuleTest::is: return v->is_bool() && v->as_bool() == rule.is;
    case RuleTest::blank: return v->is_null() || (v->is_string() && trim(v->as_string()).empty());
    // Narrower than filled: the number 5 or a non-empty array is filled but not present, because
    // this test accepts text alone.
    case RuleTest::present: return v->is_string() && !trim(v->as_string()).empty();
    case RuleTest::filled: return json_value_filled(*v);
    case RuleTest::zero: return v->is_number() && v->as_double() == 0.0;
    case RuleTest::any: return true;
    }
    return false;
}

// A boolean, a number, or a non-blank text of at most 2,048 bytes.
bool copyable_scalar(const json::Value& v) {
    // False and zero pass, so a result can carry them although json_value_filled treats false as
    // empty.
    if (v.is_bool() || v.is_number()) return true;
    return v.is_string() && !trim(v.as_string()).empty() && v.as_string().size() <= 2048;
}

bool is_action(ContractMethodKind kind) {
    return kind == ContractMethodKind::row_action || kind == ContractMethodKind::provider_action;
}

ResultClass action_class(const ContractMethod& method) {
    if (method.success_class) return *method.success_class;
    switch (method.verb) {
    case ContractVerb::post: return ResultClass::created;
    case ContractVerb::put:
    case ContractVerb::patch: return ResultClass::updated;
    case ContractVerb::del: return ResultClass::removed;
    case ContractVerb::get: break;
    }
    return ResultClass::unknown;
}

ResultClass default_class(const ContractMethod& method, std::uint16_t status,
                          const json::Value& answer) {
    // An action that uses GET changes nothing by verb, so it is classified from the content of its
    // answer like a lookup.
    const bool acting = is_action(method.kind) && method.verb != ContractVerb::get;
    // The status checks come before any look at the answer, because a 204, 202 or 201 settles the
    // class even when the body is null. A 201 therefore gives created for a list import too.
    if (status == 204) return acting ? action_class(method) : ResultClass::unknown;
    if (status == 202) return ResultClass::accepted;
    if (status == 201) return ResultClass::created;
    if (answer.is_null()) return acting ? action_class(method) : ResultClass::unknown;
    if (method.kind == ContractMethodKind::list_import) {
        if (!method.result_path) return ResultClass::not_found;
        const json::Value* items = value_at_pointer(answer, *method.result_path);
        return items != nullptr && items->is_array() && items->size() > 0 ? ResultClass::found
                                                                          : ResultClass::not_found;
    }
    if (acting) return action_class(method);
    if (!answer.is_object()) return json_value_filled(answer) ? ResultClass::found : ResultClass::not_found;
    for (const auto& member : answer.members()) {
        // These two members do not count as data. An answer holding just them is not_found, while
        // one with an added "count": 0 is found, because any number is filled.
        if (member.key == "operation" || member.key == "provider") continue;
        if (json_value_filled(member.value)) return ResultClass::found;
    }
    return ResultClass::not_found;
}

bool identifier_text(std::string_view s) {
    if (s.empty() || s.size() > 40) return false;
    for (const char c : s) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) {
            return false;
        }
    }
    return true;
}

// Fills the {class}, {input/...} and {/pointer} placeholders of a template. An unclosed brace or
// an answer value that cannot be shown rejects the whole text, so the caller gets no half-filled
// label and can try another source. A bad input value does not reject it.
std::optional<std::string> render_success_text(std::string_view text, ResultClass result_class,
                                               const json::Value& answer, const json::Value& input) {
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t open = text.find('{', pos);
        if (open == std::string_view::npos) {
            out.append(text.substr(pos));
            break;
        }
        out.append(text.substr(pos, open - pos));
        const std::size_t close = text.find('}', open + 1);
        if (close == std::string_view::npos) return std::nullopt;
        const std::string_view name = text.substr(open + 1, close - open - 1);
        pos = close + 1;
        if (name == "class") {
            out += outcome_class_label(result_class);
        } else if (name.starts_with("input")) {
            // Dropping the five letters of "input" leaves the pointer, so input/object reads
            // /object. Input text is shown if it passes identifier_text, such as contact_42; a
            // missing value or text with spaces becomes "record".
            const json::Value* v = value_at_pointer(input, name.substr(5));
            out += v != nullptr && v->is_string() && identifier_text(v->as_string()) ? v->as_string()
                                                                                     : std::string("record");
        } else {
            const json::Value* v = value_at_pointer(answer, name);
            if (v == nullptr) return std::nullopt;
            if (v->is_string() && !v->as_string().empty() && v->as_string().size() <= 64) {
                out += v->as_string();
            } else if (v->is_number()) {
                std::string_view digits = v->number_text();
                // from_chars accepts no leading plus, so it is dropped for the attempt. The whole
                // text must parse as an unsigned integer to be grouped: 1250 becomes 1,250, while
                // 12.5, -3 and values beyond 64 bits keep their original spelling.
                if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
                std::uint64_t n = 0;
                const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
                if (!digits.empty() && ec == std::errc{} && ptr == digits.data() + digits.size()) {
                    out += group_thousands(n);
                } else {
                    out += v->number_text();
                }
            } else {
                return std::nullopt;
            }
        }
    }
    return out;
}

}  // namespace

// Follows a JSON Pointer one segment at a time. The empty pointer means the root, and any other
// must start with a slash. The result points into root, so it lasts only while root stays alive
// and that part of it is unchanged.
const json::Value* value_at_pointer(const json::Value& root, std::string_view pointer) noexcept {
    if (pointer.empty()) return &root;
    if (pointer.front() != '/') return nullptr;
    const json::Value* at = &root;
    std::string segment;
    std::size_t start = 1;
    while (true) {
        const std::size_t end = pointer.find('/', start);
        const std::string_view raw = pointer.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        segment.clear();
        for (std::size_t i = 0; i < raw.size(); ++i) {
            // Both escapes are decoded in a single pass, so ~01 becomes ~1 and is not decoded
            // again into a slash. A tilde followed by anything else is kept as it stands.
            if (raw[i] == '~' && i + 1 < raw.size() && (raw[i + 1] == '0' || raw[i + 1] == '1')) {
                segment.push_back(raw[i + 1] == '0' ? '~' : '/');
                ++i;
            } else {
                segment.push_back(raw[i]);
            }
        }
        if (at->is_object()) {
            at = at->find(segment);
        } else if (at->is_array()) {
            std::size_t index = 0;
            const char* first = segment.data();
            const char* last = first + segment.size();
            const auto [ptr, ec] = std::from_chars(first, last, index);
            // An index has one spelling: 0 and 10 are accepted, 01 is refused. Together with the
            // full-length check this also turns away 1x and an empty segment.
            const bool canonical = !segment.empty() && (segment == "0" || segment.front() != '0');
            if (ec != std::errc{} || ptr != last || !canonical || index >= at->size()) return nullptr;
            at = &at->items()[index];
        } else {
            return nullptr;
        }
        if (!at) return nullptr;
        if (end == std::string_view::npos) return at;
        start = end + 1;
    }
}

// Decides whether a value counts as data. Zero does and false does not; blank text, null and empty
// containers do not either.
bool json_value_filled(const json::Value& v) noexcept {
    if (v.is_bool()) return v.as_bool();
    if (v.is_number()) return true;
    if (v.is_string()) return !trim(v.as_string()).empty();
    if (v.is_array() || v.is_object()) return v.size() > 0;
    return false;
}

std::pair<ResultClass, bool> first_matching_rule(const std::vector<ResultRule>& rules,
                                                 const json::Value& answer) {
    // Order matters, since the first rule that holds decides both class and billing. Put a
    // specific rule ahead of an any rule, which would otherwise hide it. With no match the result
    // is unknown and not billable.
    for (const ResultRule& rule : rules) {
        if (rule_holds(rule, value_at_pointer(answer, rule.at))) return {rule.outcome, rule.billable};
    }
    return {ResultClass::unknown, false};
}

json::Value declared_result_object(const ResultDeclaration& declaration, const json::Value& answer,
                                   ResultClass result_class) {
    json::Value result = json::Value::object();
    const std::string name(outcome_class_name(result_class));
    if (declaration.capability == ResultCapability::email_validation) {
        result.append("verdict", json::Value::string(name));
    }
    result.append("outcome", json::Value::string(name));
    for (const auto& [to, from] : declaration.fields) {
        const json::Value* v = value_at_pointer(answer, from);
        // A missing, blank, oversized or nested value leaves its field out of the result and does
        // not fail the call.
        if (v != nullptr && copyable_scalar(*v)) result.set(to, *v);
    }
    return result;
}

ClassifiedResult apply_result_contract(const ContractMethod& method, std::uint16_t status,
                                       const json::Value& answer, const json::Value& input) {
    ClassifiedResult out;
    if (method.results != nullptr) {
        auto [cls, billable] = first_matching_rule(method.results->rules, answer);
        // Status 202 overrides the class but leaves the billable flag of the matched rule alone.
        // It must happen before the result object is built, so that its outcome reads accepted as
        // well.
        if (status == 202) cls = ResultClass::accepted;
        out.result_class = cls;
        out.billable = billable;
        out.result = declared_result_object(*method.results, answer, cls);
    } else {
        out.result_class = default_class(method, status, answer);
        // Without declared rules, billing follows from the class, so created and accepted answers
        // are billable even with an empty body.
        out.billable =
            out.result_class != ResultClass::unknown && out.result_class != ResultClass::not_found;
        out.result = json::Value::object();
        out.result.append("outcome", json::Value::string(std::string(outcome_class_name(out.result_class))));
        if (answer.is_object()) {
            // The order of output_fields is a preference: the first one holding a copyable scalar
            // becomes the value and the rest are ignored.
            for (const std::string& field : method.output_fields) {
                const json::Value* v = answer.find(field);
                if (v != nullptr && copyable_scalar(*v)) {
                    out.result.append("value", *v);
                    break;
                }
            }
        }
    }

    std::optional<std::string> label;
    const ResultClass c = out.result_class;
    const bool success_class = c == ResultClass::found || c == ResultClass::created ||
                               c == ResultClass::updated || c == ResultClass::removed;
    if (success_class && method.success_class) {
        label = render_success_text(method.success_text, c, answer, input);
    }
    // Second choice for a label, reached when there is no success text or it could not be
    // rendered. It is limited to undeclared methods with a found answer and takes the first
    // non-blank line of an output field.
    if (!label && method.results == nullptr && c == ResultClass::found && answer.is_object()) {
        for (const std::string& field : method.output_fields) {
            const json::Value* v = answer.find(field);
            if (v == nullptr || !v->is_string()) continue;
            label = first_line_clipped(v->as_string());
            if (label) break;
        }
    }
    if (label) out.result.append("label", json::Value::string(std::move(*label)));
    return out;
}

void put_outcome_and_result(json::Value& envelope, ResultClass result_class, json::Value result) {
    // A result can be stored in an object only; for any other envelope the call does nothing and
    // the result is dropped.
    if (!envelope.is_object()) return;
    envelope.set("_zevadev_outcome", json::Value::string(std::string(outcome_class_name(result_class))));
    envelope.set("_zevadev_result", std::move(result));
}

std::string group_thousands(std::uint64_t n) {
    const std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever the number of digits left is a multiple of three. For 1234567
        // that is at i = 1 with six left and at i = 4 with three left, giving 1,234,567.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string row_count_text(std::uint64_t n) {
    if (n == 0) return "No results";
    if (n == 1) return "1 row";
    return group_thousands(n) + " rows";
}

}  // namespace zevadev::storage
