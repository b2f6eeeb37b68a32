/*
 * Converts loosely typed JSON input into the values a provider request needs, and picks declared
 * outputs out of a provider's answer. On the way in, the declared fields and the remaining
 * catalogue inputs become one field list, each field's raw input is coerced by its kind, and a
 * missing required value becomes an error that names the input. On the way out, declared places in
 * the answer are tried in order until one holds a value of the right kind. Nothing here keeps
 * state between calls, and an empty optional means there is no usable value, not a failure.
 */
#include "zevadev/connectors/method_fields.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "zevadev/connector_kit/integration/integration.hpp"
#include "zevadev/model/custom_http.hpp"
#include "zevadev/model/text.hpp"

namespace zevadev::connectors {

namespace json = platform::json;
using json::Value;

namespace {


// Rebuilding the value from the integer drops the original spelling, so 3.0 becomes 3 and its text
// form is "3".
std::optional<Value> whole_number(const Value& v) {
    if (auto n = whole_number_value(v)) return Value::from_i64(*n);
    return std::nullopt;
}

// Accepts a JSON boolean, or the text true or false in any letter case with white space around it.
// " TRUE " gives true, while "yes", "1" and the number 1 give no value. The cast to unsigned char
// matters because `std::tolower` is undefined for negative values.
std::optional<bool> read_bool(const Value* v) {
    if (!v) return std::nullopt;
    if (v->is_bool()) return v->as_bool();
    if (!v->is_string()) return std::nullopt;
    std::string t(trim_text(v->as_string()));
    std::transform(t.begin(), t.end(), t.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (t == "true") return true;
    if (t == "false") return false;
    return std::nullopt;
}

// Keeps the number that was parsed from the text instead of rebuilding it from a double; the
// double is asked for just to refuse values that are not finite.
std::optional<Value> decimal_number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    auto parsed = Value::number(text);
    if (!parsed || !parsed->as_finite_double()) return std::nullopt;
    return std::move(*parsed);
}

// Must pass before `output_value` runs: for `id` that function dereferences `whole_number(v)`
// without a test, and for `join` and `bool_text` it reads an array or a boolean directly.
bool output_fits(const OutputDeclaration& out, const Value& v) {
    switch (out.kind) {
        case OutputKind::text: return v.is_string() && !v.as_string().empty();
        case OutputKind::number: return v.is_number();
        case OutputKind::bool_: return v.is_bool();
        case OutputKind::array: return v.is_array();
        case OutputKind::id:
            return (v.is_string() && !v.as_string().empty()) || whole_number(v).has_value();
        case OutputKind::any: return true;
        case OutputKind::join: return v.is_array();
        case OutputKind::bool_text: return v.is_bool();
    }
    return false;
}

// Gives no value just for a `join` in which no item has text at the pointer, and the caller then
// tries its next place. With the pointer "/name", items whose names are "A", "" and "B" give "A,
// B": the empty one is skipped and leaves no stray separator.
std::optional<Value> output_value(const OutputDeclaration& out, const Value& v) {
    switch (out.kind) {
        case OutputKind::id:
            if (v.is_string()) return v;
            return Value::string(whole_number(v)->number_text());
        case OutputKind::join: {
            std::string joined;
            bool any = false;
            for (const Value& item : v.items()) {
                const Value* at = connector_kit::value_at_pointer(item, out.join);
                if (!at || !at->is_string() || at->as_string().empty()) continue;
                if (any) joined += ", ";
                joined += at->as_string();
                any = true;
            }
            if (!any) return std::nullopt;
            return Value::string(std::move(joined));
        }
        case OutputKind::bool_text:
            return Value::string(v.as_bool() ? out.bool_text.first : out.bool_text.second);
        default:
            return v;
    }
}

}  // namespace

std::string_view trim_text(std::string_view s) noexcept { return model::trim_white_space(s); }

// Reads 5 directly and 5.0 through the double, and refuses 2.5. The bound is 2 to the power 53,
// past which a double can no longer hold every whole number, so a larger one might not be the
// number that was sent. It also keeps the final cast in range.
std::optional<std::int64_t> whole_number_value(const Value& v) noexcept {
    if (!v.is_number()) return std::nullopt;
    if (auto i = v.as_i64()) return i;
    const auto d = v.as_finite_double();
    if (!d || std::trunc(*d) != *d || std::fabs(*d) > 9007199254740992.0) return std::nullopt;
    return static_cast<std::int64_t>(*d);
}

// Expects text that is already trimmed. `std::from_chars` takes no leading plus sign, so one is
// removed first: "+5" gives 5, while "+-5", "+", "-" and "12a" give nothing. Text of digits too
// large for 64 bits, such as "9223372036854775808", is refused through the error code and not
// clamped.
std::optional<std::int64_t> integer_text_value(std::string_view t) noexcept {
    if (!t.empty() && t.front() == '+') {
        t.remove_prefix(1);
        if (!t.empty() && t.front() == '-') return std::nullopt;
    }
    const std::string_view digits = !t.empty() && t.front() == '-' ? t.substr(1) : t;
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::int64_t n = 0;
    const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    if (ec != std::errc{} || ptr != t.data() + t.size()) return std::nullopt;
    return n;
}

// Walks the text one UTF-8 character at a time, since white space outside ASCII takes several
// bytes and is recognised only when they are tested together. The lead byte gives the length, and
// `substr` shortens a character cut off at the end. White space at either end counts too.
bool has_white_space_inside(std::string_view s) noexcept {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        const std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        if (trim_text(s.substr(i, len)).empty()) return true;
        i += len;
    }
    return false;
}

// Declared fields come first in their own order, then the inputs no field names, required ones
// before optional ones, as text in the body under their own key. With inputs a (optional), b
// (required) and c (named by a field), the order is c, b, a. The entries point into `fields`, so
// that vector must outlive the result.
std::vector<MethodField> method_request_fields(const std::vector<CatalogInput>& inputs,
                                       const std::vector<RequestField>& fields) {
    std::vector<MethodField> out;
    out.reserve(fields.size() + inputs.size());
    for (const RequestField& f : fields) {
        const bool required = std::any_of(inputs.begin(), inputs.end(), [&](const CatalogInput& i) {
            return i.key == f.input && i.required;
        });
        out.push_back({f.kind, &f, f.input, f.wire, f.location, required});
    }
    const auto named = [&](const CatalogInput& i) {
        return std::any_of(fields.begin(), fields.end(),
                           [&](const RequestField& f) { return f.input == i.key; });
    };
    for (const bool want_required : {true, false})
        for (const CatalogInput& i : inputs)
            if (i.required == want_required && !named(i))
                out.push_back({FieldKind::text, nullptr, i.key, i.key, FieldLocation::body,
                               i.required});
    return out;
}

const Value* input_value(const Value& input, std::string_view key) noexcept {
    return input.is_object() ? input.find(key) : nullptr;
}

// Gives no value when the input is absent or does not suit the kind; the caller decides whether
// that is an error. `fixed` ignores the input entirely, and `choice` and `bool_or` can supply a
// value when the input is missing.
std::optional<Value> coerce_field_input(const Value* v, const MethodField& field) {
    switch (field.kind) {
        case FieldKind::text:
            if (v && v->is_string()) {
                const std::string_view t = trim_text(v->as_string());
                if (!t.empty()) return Value::string(std::string(t));
            }
            return std::nullopt;
        case FieldKind::integer:
            if (!v) return std::nullopt;
            if (v->is_number()) return whole_number(*v);
            if (v->is_string())
                if (auto n = integer_text_value(trim_text(v->as_string()))) return Value::from_i64(*n);
            return std::nullopt;
        case FieldKind::number:
            if (!v) return std::nullopt;
            if (v->is_number()) {
                if (!v->as_finite_double()) return std::nullopt;
                return *v;
            }
            if (v->is_string()) return decimal_number(trim_text(v->as_string()));
            return std::nullopt;
        case FieldKind::bool_:
            if (auto b = read_bool(v)) return Value::boolean(*b);
            return std::nullopt;
        case FieldKind::id:
            if (!v) return std::nullopt;
            if (v->is_number()) {
                if (auto n = whole_number(*v)) return Value::string(n->number_text());
                return std::nullopt;
            }
            if (v->is_string()) {
                const std::string_view t = trim_text(v->as_string());
                if (!t.empty()) return Value::string(std::string(t));
            }
            return std::nullopt;
        case FieldKind::fixed:
            return Value::string(field.declared ? field.declared->value : std::string());
        case FieldKind::choice: {
            static const std::vector<std::string> none;
            const auto& choices = field.declared ? field.declared->choices : none;
            // A blank input takes the first declared choice, so the order of the choices sets the
            // default. Text that is not blank must match a choice exactly, letter case included.
            const bool blank = !v || v->is_null() ||
                               (v->is_string() && trim_text(v->as_string()).empty());
            if (blank) {
                if (choices.empty()) return std::nullopt;
                return Value::string(choices.front());
            }
            if (!v->is_string()) return std::nullopt;
            const std::string_view t = trim_text(v->as_string());
            for (const std::string& c : choices)
                if (c == t) return Value::string(c);
            return std::nullopt;
        }
        case FieldKind::flag:
            // An input of false and a missing input both leave the field out; the declared text
            // goes out just for true.
            if (read_bool(v) == true)
                return Value::string(field.declared ? field.declared->value : std::string());
            return std::nullopt;
        case FieldKind::bool_or:
            if (auto b = read_bool(v)) return Value::boolean(*b);
            return Value::boolean(field.declared && field.declared->bool_or);
        case FieldKind::list: {
            if (!v) return std::nullopt;
            json::Array texts;
            if (v->is_string()) {
                std::string_view rest = v->as_string();
                while (true) {
                    const std::size_t comma = rest.find(',');
                    // With no comma left, `comma` is `npos` and `substr` takes the whole rest. "a,
                    // ,b," therefore yields "a" and "b", because blank pieces are dropped.
                    const std::string_view piece = trim_text(rest.substr(0, comma));
                    if (!piece.empty()) texts.push_back(Value::string(std::string(piece)));
                    if (comma == std::string_view::npos) break;
                    rest.remove_prefix(comma + 1);
                }
            } else if (v->is_array()) {
                for (const Value& item : v->items()) {
                    if (!item.is_string()) continue;
                    const std::string_view piece = trim_text(item.as_string());
                    if (!piece.empty()) texts.push_back(Value::string(std::string(piece)));
                }
            }
            if (texts.empty()) return std::nullopt;
            return Value::array(std::move(texts));
        }
    }
    return std::nullopt;
}

// Has three outcomes: a value, an empty optional for an optional field with nothing usable, and an
// error. A `choice` fails even when it is optional, so an unknown choice is reported instead of
// being silently left out.
std::expected<std::optional<Value>, StorageError> required_field_input(const MethodField& field,
                                                                     const Value& input) {
    auto usable = coerce_field_input(input_value(input, field.input), field);
    if (!usable && (field.required || field.kind == FieldKind::choice))
        return std::unexpected(StorageError::invalid_value(field.input.data()));
    return usable;
}

std::vector<std::string> required_input_keys(const std::vector<CatalogInput>& inputs) {
    std::vector<std::string> keys;
    for (const auto& in : inputs)
        if (in.required) keys.push_back(in.key);
    return keys;
}

// Text that does not read as a boolean looks the same to the caller as a missing key.
std::optional<bool> optional_bool_input(const Value& input, std::string_view key) {
    return read_bool(input_value(input, key));
}

// Strings come back without JSON quotes, which lets them go straight into a path.
std::string json_value_text(const Value& value) {
    if (value.is_string()) return value.as_string();
    return json::to_compact(value);
}

// An `id` must consist of ASCII letters, digits, `_` and `-`, and goes out unchanged. Other kinds
// are percent-encoded. Errors carry the wire name, whereas `required_field_input` reports the
// input name.
std::expected<std::string, StorageError> path_segment_text(const MethodField& field,
                                                           const Value& usable) {
    const std::string text = json_value_text(usable);
    const auto refuse = [&] { return std::unexpected(StorageError::invalid_value(field.wire.data())); };
    if (field.kind == FieldKind::id) {
        if (text.empty()) return refuse();
        for (const char c : text) {
            const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '_' || c == '-';
            if (!ok) return refuse();
        }
        return text;
    }
    // Percent-encoding leaves dots as they are, and URL handling treats these two segments as
    // steps within the path, so they are refused before encoding.
    if (text == "." || text == "..") return refuse();
    return percent_encode_segment(text);
}

// Places are looked up below `within` when the answer has it, else in the whole answer. The
// method's own outputs are taken before the shared ones. For each output the first place whose
// value fits and converts wins, and an output with no such place is left out instead of set to
// null.
std::expected<Value, StorageError> map_answer_to_outputs(const ConnectorDefinition& definition,
                                                       std::string_view method,
                                                       const Value& answer) {
    const auto m = std::find_if(definition.methods.begin(), definition.methods.end(),
                                [&](const RequestDeclaration& d) { return d.id == method; });
    if (m == definition.methods.end())
        return std::unexpected(StorageError::invalid_value("integration method"));
    const Value* part = &answer;
    if (m->within)
        if (const Value* w = connector_kit::value_at_pointer(answer, *m->within)) part = w;
    Value out = Value::object();
    out.append("provider", Value::string(definition.catalog.provider));
    out.append("operation", Value::string(std::string(method)));
    // A shared output named like one of the method's own is never tried, even when the
    // method's places found nothing: the method's declaration replaces it.
    const auto own = [&](std::string_view name) {
        return std::any_of(m->outputs.begin(), m->outputs.end(),
                           [&](const OutputDeclaration& o) { return o.to == name; });
    };
    const auto take = [&](const std::vector<OutputDeclaration>& outputs, bool shared) {
        for (const OutputDeclaration& o : outputs) {
            // `provider` and `operation` were added above, so a declared output with either name
            // is skipped here as well.
            if (out.find(o.to) || (shared && own(o.to))) continue;
            for (const std::string& from : o.from) {
                const Value* v = connector_kit::value_at_pointer(*part, from);
                if (!v || !output_fits(o, *v)) continue;
                auto value = output_value(o, *v);
                if (!value) continue;
                out.append(o.to, std::move(*value));
                break;
            }
        }
    };
    take(m->outputs, false);
    take(definition.outputs, true);
    return out;
}

std::expected<std::string, StorageError> required_input_text(const Value& input,
                                                              const char* key) {
    const Value* v = input_value(input, key);
    if (!v || !v->is_string()) return std::unexpected(StorageError::invalid_value(key));
    const std::string_view t = trim_text(v->as_string());
    if (t.empty()) return std::unexpected(StorageError::invalid_value(key));
    return std::string(t);
}

}  // namespace zevadev::connectors
