/*
 * Reads single JSON values into C++ types and words each error by where the value came from: text,
 * buffered content or a value tree. The text, flag and word readers test the kind of value before
 * they use it, and failures travel back to the caller in std::expected. The number, word and
 * surplus-element helpers branch on the source because the same bad input is reported differently
 * for each. No state is kept between calls.
 */
#include "field_type_json_support.hpp"

#include <vector>

namespace zevadev::model::detail {

Error invalid_type_of(const Reader& r, std::string_view expected) {
    if (r.source() == Source::Tree && r.value().is_number())
        return r.locate(json::invalid_type("number", expected));
    return r.invalid_type(expected);
}

std::expected<std::string, Error> read_text(const Reader& r, std::string_view expected) {
    if (!r.value().is_string()) return std::unexpected(invalid_type_of(r, expected));
    return r.value().as_string();
}

std::expected<std::optional<std::string>, Error> read_optional_text(const Reader& r) {
    // Null has to be caught before read_text, which would refuse it as not being a string.
    if (r.value().is_null()) return std::optional<std::string>{};
    auto s = read_text(r);
    if (!s) return std::unexpected(std::move(s.error()));
    return std::optional<std::string>(std::move(*s));
}

std::expected<bool, Error> read_flag(const Reader& r) {
    if (!r.value().is_bool()) return std::unexpected(invalid_type_of(r, "a boolean"));
    return r.value().as_bool();
}

std::expected<std::uint64_t, Error> read_bounded_unsigned(const Reader& r, std::uint64_t max,
                                                          std::string_view name) {
    const json::Value& v = r.value();
    if (r.source() == Source::Tree) {
        if (!v.is_number()) return std::unexpected(r.invalid_type(name));
        const std::string& t = v.number_text();
        bool digits = !t.empty();
        // Only bare digits pass: "-1", "1.5", "1e3" and even "-0" all clear the flag. An integer
        // too large for 64 bits leaves n empty as well, so every such case ends in the same
        // "invalid number".
        for (const char c : t) digits = digits && c >= '0' && c <= '9';
        const auto n = digits ? v.as_u64() : std::nullopt;
        if (!n || *n > max) return std::unexpected(Error{"invalid number", std::nullopt});
        return *n;
    }
    // Buffered content holds integers by value, so minus zero is 0 there.
    if (r.source() == Source::Content && v.is_number() && v.number_text() == "-0") return 0;
    auto n = r.read_u64(name);
    if (!n) return std::unexpected(std::move(n.error()));
    // With max 255, the input 256 is read without trouble and refused here as an invalid value,
    // not an invalid type.
    if (*n > max) return std::unexpected(r.invalid_value(name));
    return *n;
}

std::expected<std::size_t, Error> read_word(const Reader& r,
                                            std::span<const std::string_view> words) {
    // A tree number is refused before read_variant sees it, so that the error names both accepted
    // forms.
    if (r.source() == Source::Tree && r.value().is_number())
        return std::unexpected(invalid_type_of(r, "string or map"));
    json::VariantForm form;
    form.names = words;
    // The payload is null when the word came without a member value, and then there is nothing
    // more to check. Otherwise the member value must read as a unit.
    return r.read_variant(form, [](std::size_t, const Reader* payload) -> json::ReadResult {
        if (payload) return payload->read_unit();
        return {};
    });
}

json::Value take_json_value(const json::Value& v) {
    json::Value copy = v;
    // An explicit stack replaces recursion, so deeply nested input does not use up the call stack.
    // The pointers on it stay valid because the loop overwrites number leaves in place and never
    // adds or removes items or members.
    std::vector<json::Value*> stack{&copy};
    while (!stack.empty()) {
        json::Value* node = stack.back();
        stack.pop_back();
        switch (node->kind()) {
            case json::Kind::Number:
                // The test is on the written text, so "-0.0" keeps its form.
                if (node->number_text() == "-0") *node = json::Value::from_i64(0);
                break;
            case json::Kind::Array:
                for (json::Value& item : node->items()) stack.push_back(&item);
                break;
            case json::Kind::Object:
                for (json::Member& m : node->members()) stack.push_back(&m.value);
                break;
            default: break;
        }
    }
    return copy;
}

std::string count_elements(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " element" : " elements");
}

Error surplus_elements(const Reader& r, std::size_t count, std::size_t declared,
                       std::string_view text_expected) {
    switch (r.source()) {
        case Source::Tree: return json::invalid_length(count, "fewer elements in array");
        case Source::Content:
            return json::invalid_length(count, count_elements(declared) + " in sequence");
        case Source::Text: break;
    }
    return r.locate(json::invalid_length(count, text_expected));
}

}  // namespace zevadev::model::detail
