#include "shell/table/enrichment/condition.hpp"
#include "shell/table/enrichment/braced_refs.hpp"

namespace zevadev::app {

std::string rewrite_condition_field_refs(std::string_view text,
                                         const std::vector<std::pair<std::string, std::string>>& pairs) {
    return rewrite_braced_refs(text, [&](std::string_view name) -> std::optional<std::string> {
        for (const auto& p : pairs)
            if (p.first == name) return p.second;
        return std::nullopt;
    });
}

}  // namespace zevadev::app
