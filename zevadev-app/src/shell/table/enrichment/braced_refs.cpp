/*
 * Copies a text in one pass from left to right, sending what stands between braces to a callback
 * without scanning its answer again.
 */
#include "shell/table/enrichment/braced_refs.hpp"

namespace zevadev::app {

std::string rewrite_braced_refs(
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
        // For "{}{x}" only the first "{" is written here; the "}" follows as plain text, and then
        // "x" reaches the callback.
        if (close == std::string_view::npos || close == open + 1) {
            out += '{';
            at = open + 1;
            continue;
        }
        // An inner "{" does not start a new reference: "{a{b}" hands over "a{b".
        const std::string_view inside = text.substr(open + 1, close - open - 1);
        const auto replaced = rewrite(inside);
        out += '{';
        out.append(replaced ? std::string_view(*replaced) : inside);
        out += '}';
        at = close + 1;
    }
    if (at < text.size()) out.append(text.substr(at));
    return out;
}

}  // namespace zevadev::app
