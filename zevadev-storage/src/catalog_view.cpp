/*
 * Keeps one process-wide pointer to a catalog view, answers method lookups through it, and checks
 * whether an input binding suits the shape declared for that input. With no view installed,
 * lookups find nothing rather than fail. The binding check works on the shape it is given and
 * doesn't use the pointer. For constants it goes on to the literal tests, which accept some values
 * written as text besides the matching JSON types.
 */
#include "zevadev/storage/catalog_view.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>

#include "zevadev/model/text.hpp"

namespace zevadev::storage {

namespace {

// Nothing here deletes the view, so whoever installs it has to keep it alive for as long as a
// lookup may use it.
std::atomic<const CatalogView*> g_catalog_view{nullptr};

// A whole number written without fraction or exponent, within the signed or unsigned 64-bit
// range.
bool whole_number_literal(std::string_view text) {
    std::string_view digits = text;
    const bool negative = !digits.empty() && digits.front() == '-';
    if (negative || (!digits.empty() && digits.front() == '+')) digits.remove_prefix(1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) {
            return c >= '0' && c <= '9';
        })) {
        return false;
    }
    // The sign picks the range: 18446744073709551615 passes as unsigned, while
    // -9223372036854775809 is one below the signed minimum and fails. The minus is still in the
    // text because from_chars reads it itself.
    if (negative) {
        std::int64_t n = 0;
        return std::from_chars(text.data(), text.data() + text.size(), n).ec == std::errc{};
    }
    std::uint64_t n = 0;
    return std::from_chars(digits.data(), digits.data() + digits.size(), n).ec == std::errc{};
}

// Allows white space around the number but holds every value to the signed range, so the string
// "9223372036854775808" fails here although the same JSON number passes whole_number_literal.
bool integer_text(std::string_view text) {
    text = model::trim_white_space(text);
    if (text.empty()) return false;
    std::string_view digits = text;
    if (digits.front() == '+' || digits.front() == '-') digits.remove_prefix(1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) {
            return c >= '0' && c <= '9';
        })) {
        return false;
    }
    // from_chars takes a minus but not a plus, so the plus has to go first.
    if (text.front() == '+') text.remove_prefix(1);
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    return ec == std::errc{} && end == text.data() + text.size();
}

bool number_text(std::string_view text) {
    text = model::trim_white_space(text);
    if (text.empty()) return false;
    std::string_view body = text;
    if (body.front() == '+' || body.front() == '-') body.remove_prefix(1);
    std::string lower;
    for (char c : body) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (lower == "inf" || lower == "infinity" || lower == "nan") return true;
    // from_chars would read a minus that follows the first sign, so "+-5" has to be stopped here.
    if (body.empty() || body.front() == '+' || body.front() == '-') return false;
    double d = 0;
    auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), d,
                                     std::chars_format::general);
    // A number too large for a double still counts: "1e999" is consumed to its end and reports
    // result_out_of_range. In "1.5x" the parse stops before the x, so it fails.
    return end == body.data() + body.size() &&
           (ec == std::errc{} || ec == std::errc::result_out_of_range);
}

// Integer, number and boolean also accept strings that spell such a value; for boolean these are
// exactly "true" and "false". An enum that lists no choices accepts any string.
bool literal_fits(const CatalogInputShape& input, const platform::json::Value& v) {
    using T = CatalogInputType;
    switch (input.type) {
    case T::string:
    case T::email:
    case T::domain:
    case T::url:
    case T::template_: return v.is_string();
    case T::integer:
        return (v.is_number() && whole_number_literal(v.number_text())) ||
               (v.is_string() && integer_text(v.as_string()));
    case T::number: return v.is_number() || (v.is_string() && number_text(v.as_string()));
    case T::boolean:
        return v.is_bool() || (v.is_string() && (v.as_string() == "true" || v.as_string() == "false"));
    case T::enum_:
        return v.is_string() && (input.choices.empty() ||
                                 std::find(input.choices.begin(), input.choices.end(),
                                           v.as_string()) != input.choices.end());
    case T::array: return v.is_array();
    case T::object:
    case T::group: return v.is_object();
    case T::output_schema: return v.is_object() || v.is_string();
    }
    return false;
}

}  // namespace

// The release pairs with the acquire in installed_catalog_view: a thread that sees the new pointer
// also sees what was written to the view before it was installed.
void install_catalog_view(const CatalogView* view) {
    g_catalog_view.store(view, std::memory_order_release);
}

const CatalogView* installed_catalog_view() {
    return g_catalog_view.load(std::memory_order_acquire);
}

std::optional<CatalogMethodEntry> catalog_find_method(std::string_view provider_id,
                                                      std::string_view method_id) {
    const CatalogView* view = installed_catalog_view();
    if (view == nullptr) return std::nullopt;
    return view->find_method(provider_id, method_id);
}

bool catalog_method_pair_listed(std::string_view provider_id, std::string_view method_id) {
    const CatalogView* view = installed_catalog_view();
    return view != nullptr && view->method_pair_listed(provider_id, method_id);
}

// Returns nullopt when the binding fits, otherwise a problem code that points at a string literal
// and so stays valid for the life of the program.
std::optional<std::string_view> check_catalog_input_binding(const CatalogInputShape& input,
                                                            const model::InputBinding& binding) {
    using Kind = model::InputBinding::Kind;
    switch (binding.kind()) {
    case Kind::FieldId:
    case Kind::JsonPath:
        if (!input.accepts_field) return "constant_not_allowed";
        return std::nullopt;
    case Kind::Template:
        if (!input.is_template && input.type != CatalogInputType::template_) {
            return "constant_not_allowed";
        }
        return std::nullopt;
    case Kind::Value:
        if (!input.accepts_constant) return "constant_not_allowed";
        // if_value() can be dereferenced because this branch has Kind::Value. Permission is tested
        // before type, so an input that takes no constants reports that even if the type is wrong
        // too.
        if (!literal_fits(input, binding.if_value()->value)) return "wrong_type";
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace zevadev::storage
