#pragma once

// The template language of Template input bindings: literal text with placeholders "{field}",
// "{field!}" (required), "{field/json/path}" and "{field/json/path!}".

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/storage_error.hpp"

namespace zevadev::model {

// One placeholder of a parsed template: byte offsets of its '{' and just past its '}', and the
// text between them trimmed of white space.
struct TemplatePlaceholder {
    std::size_t start = 0;
    std::size_t end = 0;
    std::string name;
    friend bool operator==(const TemplatePlaceholder&, const TemplatePlaceholder&) = default;
};

// A placeholder as the editors list it: the name without a trailing '!', not split at '/'.
struct TemplateField {
    std::string name;
    std::size_t start = 0;
    std::size_t end = 0;
    bool required = false;
    friend bool operator==(const TemplateField&, const TemplateField&) = default;
};

struct SplitPlaceholder {
    std::string field_id;
    std::optional<std::string> json_path;  // '/' and what followed the first '/'
    bool required = false;
    friend bool operator==(const SplitPlaceholder&, const SplitPlaceholder&) = default;
};

// A template ending inside a placeholder, a '{' inside a placeholder or a blank placeholder
// fails with InvalidValue "enrichment input template".
std::expected<std::vector<TemplatePlaceholder>, StorageError> parse_input_template(
    std::string_view text);

SplitPlaceholder split_template_placeholder(std::string_view name);

// The placeholders of a template; empty for an ill-formed one.
std::vector<TemplateField> input_template_fields(std::string_view text);

}  // namespace zevadev::model
