/*
 * Finds {...} placeholders in a text and breaks their names into a field id, an optional JSON path
 * and a required mark. parse_input_template does the scanning and rejects malformed braces;
 * input_template_fields builds on it and strips the required mark. split_template_placeholder
 * works on one name that is already out of its braces.
 */
#include "zevadev/model/enrichment_template.hpp"

#include "zevadev/model/text.hpp"

namespace zevadev::model {

namespace {

// Step 1 of the split: a trailing '!' marks the placeholder required.
std::string_view strip_required(std::string_view name, bool& required) {
    required = false;
    if (!name.empty() && name.back() == '!') {
        required = true;
        name.remove_suffix(1);
        name = trim_white_space_end(name);
    }
    return name;
}

}  // namespace

std::expected<std::vector<TemplatePlaceholder>, StorageError> parse_input_template(
    std::string_view text) {
    std::vector<TemplatePlaceholder> out;
    std::size_t pos = 0;
    while (true) {
        const std::size_t open = text.find('{', pos);
        if (open == std::string_view::npos) return out;
        // Searching for either brace catches nesting: in "{a{b}" the next brace is another '{', so
        // the text is rejected, as is a '{' left open. A '}' outside a placeholder is plain text.
        const std::size_t close = text.find_first_of("{}", open + 1);
        if (close == std::string_view::npos || text[close] == '{')
            return std::unexpected(StorageError::invalid_value("enrichment input template"));
        const std::string_view name = trim_white_space(text.substr(open + 1, close - open - 1));
        if (name.empty())
            return std::unexpected(StorageError::invalid_value("enrichment input template"));
        // The range is half open and includes both braces: "Hi {a}" gives start 3 and end 6.
        out.push_back({open, close + 1, std::string(name)});
        pos = close + 1;
    }
}

SplitPlaceholder split_template_placeholder(std::string_view name) {
    SplitPlaceholder out;
    const std::string_view rest = strip_required(name, out.required);
    // The mark is already gone here, so "id/a/b!" splits into "id" and "/a/b"; later slashes stay
    // in the path.
    if (const std::size_t slash = rest.find('/'); slash != std::string_view::npos) {
        out.field_id = std::string(trim_white_space(rest.substr(0, slash)));
        std::string path;
        path.reserve(rest.size() - slash);
        path += '/';
        path.append(rest.substr(slash + 1));
        out.json_path = std::move(path);
    } else {
        out.field_id = std::string(rest);
    }
    return out;
}

std::vector<TemplateField> input_template_fields(std::string_view text) {
    auto parsed = parse_input_template(text);
    // A malformed template yields an empty list, the same as a text without placeholders.
    if (!parsed) return {};
    std::vector<TemplateField> out;
    out.reserve(parsed->size());
    for (const TemplatePlaceholder& p : *parsed) {
        TemplateField field;
        field.name = std::string(strip_required(p.name, field.required));
        field.start = p.start;
        field.end = p.end;
        out.push_back(std::move(field));
    }
    return out;
}

}  // namespace zevadev::model
