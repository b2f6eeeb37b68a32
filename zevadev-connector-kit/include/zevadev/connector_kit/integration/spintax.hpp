#pragma once

// Checks of outreach copy against its vendor's brace syntax: variables the vendor fills per lead
// and spintax blocks it picks one option from. A copy written in another vendor's syntax would go
// out with its braces in it, so it is refused before an agent runs the action.

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zevadev/platform/json.hpp"

namespace zevadev::connector_kit {

class ProviderCatalog;

struct SpintaxSyntax {
    std::string open;
    std::string close;
    char separator = '|';
};

struct TemplateSyntax {
    std::string name;  // the provider id
    std::string variable_open;
    std::string variable_close;
    std::optional<SpintaxSyntax> spintax;
    std::optional<char> fallback_separator;
    bool variable_upper = false;
    std::vector<std::string> variables;
    std::optional<std::string> list_method;
    std::optional<std::string> create_method;
    std::optional<std::uint32_t> bulk_push_max;
    bool has_syntax = true;  // a row without syntax reads as a vendor without any
};

// The built-in row of an outreach provider, or none.
const TemplateSyntax* vendor_template_syntax(std::string_view provider_id);

// The variable names in order of appearance, or the first check's message.
std::expected<std::vector<std::string>, std::string> validate_template_text(const TemplateSyntax& syntax,
                                                                            std::string_view text);
// Parts at the separators outside nested braces; at least one part.
std::vector<std::string> split_spintax_options(std::string_view text, char separator);

struct TemplateCheckFailure {
    std::string path;  // email_body, sequence_steps[0].email_body, ...
    std::string message;
    friend bool operator==(const TemplateCheckFailure&, const TemplateCheckFailure&) = default;
};
// The variables every "email_template" input of the method's arguments uses; empty for a vendor
// without syntax or a method the catalog lacks.
std::expected<std::set<std::string>, TemplateCheckFailure> template_variables_of_method(
    std::string_view provider_id, std::string_view method_id, const platform::json::Value& arguments,
    const ProviderCatalog& catalog);

// The used names, ascending, that match (ignoring ASCII case) no listed and no known name.
std::vector<std::string> unlisted_template_variables(const std::set<std::string>& used,
                                                     const std::vector<std::string>& listed,
                                                     const std::set<std::string>& known);

}  // namespace zevadev::connector_kit
