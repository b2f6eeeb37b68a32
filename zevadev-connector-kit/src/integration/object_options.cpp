/*
 * Turns provider answers into selectable options and supports the paging around them. Each item is
 * resolved through the listing's pointers to a value and a label, optionally parsed as a property
 * description, then shortened and filtered by the search text. Unusable items are skipped, so one
 * bad entry does not fail a page. The remaining functions find the listing behind an input and
 * convert page numbers to and from cursor text.
 */
#include "zevadev/connector_kit/integration/object_options.hpp"

#include <array>
#include <limits>

#include "zevadev/model/text.hpp"
#include "zevadev/storage/integration/result_contract.hpp"

namespace zevadev::connector_kit {

namespace json = platform::json;

namespace {

// The position of a name is cast straight to PropertyType, so this order must match the
// enumerators. "email" at index 1 becomes the enumerator with value 1; adding or moving a type
// means changing both.
constexpr std::array<std::string_view, 12> kTypeNames{"string", "email",   "domain", "url",
                                                      "integer", "number", "boolean", "enum",
                                                      "array",  "object",  "template", "output_schema"};

std::optional<PropertyType> type_from(const json::Value& v) {
    if (!v.is_string()) return std::nullopt;
    for (std::size_t i = 0; i < kTypeNames.size(); ++i) {
        if (kTypeNames[i] == v.as_string()) return static_cast<PropertyType>(i);
    }
    return std::nullopt;
}

// Null is accepted and leaves the format unset, which lets the array form skip that position.
bool read_format(const json::Value& v, PropertyShape& out) {
    if (v.is_null()) return true;
    if (!v.is_string()) return false;
    out.format = v.as_string();
    return true;
}

bool read_choices(const json::Value& v, PropertyShape& out) {
    if (!v.is_array()) return false;
    for (const auto& item : v.items()) {
        if (!item.is_string()) return false;
        out.choices.push_back(item.as_string());
    }
    return true;
}

// Counts code points, not bytes, so the cut never falls inside a multi-byte character. Shorter
// text is returned whole.
std::string first_chars(std::string_view text, std::size_t n) {
    std::size_t pos = 0;
    for (std::size_t i = 0; i < n && pos < text.size(); ++i) model::next_code_point(text, pos);
    return std::string(text.substr(0, pos));
}

}  // namespace

// Reads two notations. The object form uses named keys; the array form is positional as type,
// format, required, choices, so ["enum", null, true, ["a", "b"]] is a required enum with two
// choices and no format. Only the type is mandatory, and one malformed field rejects the whole
// description.
std::optional<PropertyShape> read_property_shape(const json::Value& value) {
    PropertyShape out;
    if (value.is_object()) {
        bool seen[4] = {false, false, false, false};
        bool typed = false;
        for (const auto& m : value.members()) {
            int slot = m.key == "type" ? 0 : m.key == "format" ? 1 : m.key == "required" ? 2 : m.key == "choices" ? 3 : -1;
            if (slot < 0) continue;
            // A repeated known key is refused instead of letting one copy win. Unknown keys are
            // ignored, even when repeated.
            if (seen[slot]) return std::nullopt;
            seen[slot] = true;
            if (slot == 0) {
                auto t = type_from(m.value);
                if (!t) return std::nullopt;
                out.type = *t;
                typed = true;
            } else if (slot == 1) {
                if (!read_format(m.value, out)) return std::nullopt;
            } else if (slot == 2) {
                if (!m.value.is_bool()) return std::nullopt;
                out.required = m.value.as_bool();
            } else if (!read_choices(m.value, out)) {
                return std::nullopt;
            }
        }
        if (!typed) return std::nullopt;
        return out;
    }
    if (value.is_array()) {
        const auto& items = value.items();
        if (items.empty() || items.size() > 4) return std::nullopt;
        auto t = type_from(items[0]);
        if (!t) return std::nullopt;
        out.type = *t;
        if (items.size() > 1 && !read_format(items[1], out)) return std::nullopt;
        if (items.size() > 2) {
            if (!items[2].is_bool()) return std::nullopt;
            out.required = items[2].as_bool();
        }
        if (items.size() > 3 && !read_choices(items[3], out)) return std::nullopt;
        return out;
    }
    return std::nullopt;
}

std::vector<OptionItem> read_option_items(std::span<const json::Value> items, const ObjectListing& listing,
                                          const std::optional<std::string>& search, std::size_t limit) {
    std::vector<OptionItem> out;
    for (const json::Value& item : items) {
        // The limit counts accepted options, so skipped items do not use it up.
        if (out.size() >= limit) break;
        const json::Value* value = storage::value_at_pointer(item, listing.id_pointer);
        // Only numbers and non-empty strings can identify an option; missing, null, boolean and
        // nested values drop the item.
        if (value == nullptr || !(value->is_number() || (value->is_string() && !value->as_string().empty()))) continue;
        std::string label;
        const json::Value* named = listing.label_pointer ? storage::value_at_pointer(item, *listing.label_pointer) : nullptr;
        if (named != nullptr && named->is_string() && !model::is_blank(named->as_string())) {
            label = std::string(model::trim_white_space(named->as_string()));
        } else {
            label = value->is_string() ? value->as_string() : value->number_text();
        }
        std::optional<PropertyShape> shape;
        if (listing.property) {
            shape = read_property_shape(item);
            if (!shape) continue;
        }
        // Cutting comes before the search, so text beyond the first 200 characters can't produce a
        // match the user wouldn't see.
        label = first_chars(label, 200);
        // Only the label is lowered here, so the caller must pass search text that is already
        // lower case; "Name" would match nothing.
        if (search && model::unicode_lower(label).find(*search) == std::string::npos) continue;
        out.push_back(OptionItem{std::move(label), *value, std::move(shape)});
    }
    return out;
}

const ObjectListing* option_source_for_input(std::string_view provider_id, const std::optional<std::string>& object_name,
                                             const std::optional<std::string>& properties_from,
                                             std::span<const std::span<const ObjectListing>> registries) {
    // An object name takes precedence even if no listing matches it; properties_from is not tried
    // as a second choice.
    const std::optional<std::string>& name = object_name ? object_name : properties_from;
    if (!name) return nullptr;
    for (const auto& registry : registries) {
        for (const ObjectListing& listing : registry) {
            // The first match in registry order wins. The pointer refers into the caller's
            // registry and is valid only as long as that storage.
            if (listing.provider_id == provider_id && listing.name == *name) return &listing;
        }
    }
    return nullptr;
}

std::string next_page_text(std::uint64_t n) {
    // Stays at the maximum instead of wrapping to page 0.
    return std::to_string(n == std::numeric_limits<std::uint64_t>::max() ? n : n + 1);
}

std::optional<std::uint64_t> page_cursor_number(std::string_view cursor) {
    if (cursor.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (const char c : cursor) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying that n * 10 + d still fits in 64 bits. For "12", n goes from 0
        // to 1 to 12.
        if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    // Follow-up pages start at 2, so "1" is refused, as is "501". Leading zeros are harmless:
    // "007" gives 7.
    if (n < 2 || n > 500) return std::nullopt;
    return n;
}

json::Value json_text_value(std::string_view text) { return json::Value::string(std::string(text)); }

}  // namespace zevadev::connector_kit
