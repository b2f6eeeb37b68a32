#include "shell/table/enrichment/condition.hpp"

namespace zevadev::app {

std::string rewrite_condition_field_refs(std::string_view text,
                                         const std::vector<std::pair<std::string, std::string>>& pairs) {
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
        const std::string_view name = text.substr(open + 1, close - open - 1);
        const std::pair<std::string, std::string>* match = nullptr;
        for (const auto& p : pairs)
            if (p.first == name) {
                match = &p;
                break;
            }
        out += '{';
        out.append(match ? std::string_view(match->second) : name);
        out += '}';
        at = close + 1;
    }
    if (at < text.size()) out.append(text.substr(at));
    return out;
}

}  // namespace zevadev::app
