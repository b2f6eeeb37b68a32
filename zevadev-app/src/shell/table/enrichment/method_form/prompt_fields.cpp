/*
 * Translates the placeholders of a prompt between field labels and field ids. Both directions run
 * through map_placeholders, which takes care of the "!" mark, and differ only in the callback that
 * rewrites the bare token. A callback that returns nothing declines the placeholder.
 */
#include "shell/table/enrichment/method_form/prompt_fields.hpp"

#include <functional>
#include <optional>

#include "shell/table/enrichment/braced_refs.hpp"

namespace zevadev::app {

namespace {

constexpr std::string_view kArrow = " \u2192 ";

// The inside of every "{…}" without its trailing "!" goes to `rewrite`; the "!" is kept.
std::string map_placeholders(
    std::string_view text,
    const std::function<std::optional<std::string>(std::string_view)>& rewrite) {
    return rewrite_braced_refs(text, [&](std::string_view token) -> std::optional<std::string> {
        // For "{Company!}" the callback sees "Company", and the mark is put back only on a
        // replaced token. "{!}" has nothing left after the mark and is declined.
        const bool required = token.ends_with('!');
        if (required) token.remove_suffix(1);
        if (token.empty()) return std::nullopt;
        auto replaced = rewrite(token);
        if (replaced && required) *replaced += '!';
        return replaced;
    });
}

const FieldChoice* unique_label(const std::vector<FieldChoice>& fields, std::string_view label) {
    const FieldChoice* found = nullptr;
    for (const auto& f : fields)
        if (f.label == label) {
            // A second field with this label makes the name ambiguous, so none is returned rather
            // than the first one.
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
        // The first arrow splits the token: "Company → /address/city" gives the label "Company"
        // and the path "/address/city". Without an arrow the whole token is the label and the path
        // stays empty; text after the arrow that lacks a leading slash declines the placeholder.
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
        // Without a slash, find returns npos and substr takes the whole token as the id. The path
        // part keeps its slash, so it can follow the arrow unchanged.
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
