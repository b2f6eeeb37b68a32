#include "shell/table/enrichment/method_form/prompt_fields.hpp"

#include <functional>
#include <optional>

namespace zevadev::app {

namespace {

constexpr std::string_view kArrow = " \u2192 ";

// Copies `text`, handing the inside of every non-empty "{…}" (without a trailing "!") to
// `rewrite`; a lone "{" and "{}" pass through.
std::string map_placeholders(
    std::string_view text,
    const std::function<std::optional<std::string>(std::string_view)>& rewrite) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t open = text.find('{', at);
        if (open == std::string_view::npos) break;
        out.append(text.substr(at, open - at));
        const std::size_t close = text.find('}', open + 1);
        if (close == std::string_view::npos || close == open + 1) {
            out += '{';
            at = open + 1;
            continue;
        }
        std::string_view token = text.substr(open + 1, close - open - 1);
        const bool required = token.ends_with('!');
        if (required) token.remove_suffix(1);
        const auto replaced = token.empty() ? std::nullopt : rewrite(token);
        out += '{';
        out.append(replaced ? std::string_view(*replaced) : token);
        if (required) out += '!';
        out += '}';
        at = close + 1;
    }
    if (at < text.size()) out.append(text.substr(at));
    return out;
}

const FieldChoice* unique_label(const std::vector<FieldChoice>& fields, std::string_view label) {
    const FieldChoice* found = nullptr;
    for (const auto& f : fields)
        if (f.label == label) {
            if (found) return nullptr;
            found = &f;
        }
    return found;
}

}  // namespace

std::string prompt_template_for_save(std::string_view text,
                                     const std::vector<FieldChoice>& fields) {
    return map_placeholders(text, [&](std::string_view token) -> std::optional<std::string> {
        std::string_view label = token, path;
        if (const std::size_t arrow = token.find(kArrow); arrow != std::string_view::npos) {
            label = token.substr(0, arrow);
            path = token.substr(arrow + kArrow.size());
            if (!path.starts_with('/')) return std::nullopt;
        }
        const FieldChoice* field = unique_label(fields, label);
        if (!field) return std::nullopt;
        return field->id + std::string(path);
    });
}

std::string prompt_template_for_display(std::string_view text,
                                        const std::vector<FieldChoice>& fields) {
    return map_placeholders(text, [&](std::string_view token) -> std::optional<std::string> {
        const std::size_t slash = token.find('/');
        const std::string_view id = token.substr(0, slash);
        for (const auto& f : fields)
            if (f.id == id) {
                if (slash == std::string_view::npos) return f.label;
                return f.label + std::string(kArrow) + std::string(token.substr(slash));
            }
        return std::nullopt;
    });
}

}  // namespace zevadev::app
