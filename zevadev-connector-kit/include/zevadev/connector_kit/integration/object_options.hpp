#pragma once

// Options of inputs that name objects living at the provider (campaigns, senders, lists): the
// items of a listing's answer read as options, the shapes of listed properties, and the page
// texts of listings paged by number.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/platform/json.hpp"

namespace zevadev::connector_kit {

struct CatalogInput;

// The twelve value types, in their index order.
enum class PropertyType : std::uint8_t {
    string, email, domain, url, integer, number, boolean, enum_, array, object, template_, output_schema,
};

struct PropertyShape {
    PropertyType type = PropertyType::string;
    std::optional<std::string> format;
    bool required = false;
    std::vector<std::string> choices;
    friend bool operator==(const PropertyShape&, const PropertyShape&) = default;
};

// An object {"type", "format", "required", "choices"} (each at most once) or the same by
// position in an array of one to four elements; none when unreadable.
std::optional<PropertyShape> read_property_shape(const platform::json::Value& value);

// How a provider object listing is read.
struct ObjectListing {
    std::string provider_id;
    std::string name;
    std::string id_pointer = "/id";
    std::optional<std::string> label_pointer;
    bool property = false;
};

struct OptionItem {
    std::string label;  // at most 200 characters
    platform::json::Value value;  // a number or a non-empty text
    std::optional<PropertyShape> shape;
};

// At most `limit` options in item order; unusable items are skipped. `search` is lower case.
std::vector<OptionItem> read_option_items(std::span<const platform::json::Value> items, const ObjectListing& listing,
                                          const std::optional<std::string>& search, std::size_t limit);

// The listing that supplies an input's options: the first of `registries` (searched in order)
// with the provider id and the name of the object the input refers to (or its properties'
// listing).
const ObjectListing* option_source_for_input(std::string_view provider_id, const std::optional<std::string>& object_name,
                                             const std::optional<std::string>& properties_from,
                                             std::span<const std::span<const ObjectListing>> registries);

// n + 1 in decimal; the largest value stays itself.
std::string next_page_text(std::uint64_t n);
// A cursor of decimal digits only reading 2..500; none otherwise.
std::optional<std::uint64_t> page_cursor_number(std::string_view cursor);
platform::json::Value json_text_value(std::string_view text);

}  // namespace zevadev::connector_kit
