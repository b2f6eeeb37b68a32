#include "shell/table/enrichment/condition_refs.hpp"

#include <map>
#include <utility>

#include "shell/table/enrichment/condition.hpp"

namespace zevadev::app {

std::string resolve_condition_field_refs(std::string_view text,
                                         const std::vector<FieldChoice>& fields) {
    // The rewrite takes the first pair whose name matches, so ids come first (an id stays even
    // when another field has it as its label), then the labels that name one field only.
    std::vector<std::pair<std::string, std::string>> pairs;
    pairs.reserve(fields.size() * 2);
    for (const auto& f : fields) pairs.emplace_back(f.id, f.id);
    std::map<std::string_view, std::size_t> label_count;
    for (const auto& f : fields) ++label_count[f.label];
    for (const auto& f : fields)
        if (label_count[f.label] == 1) pairs.emplace_back(f.label, f.id);
    return rewrite_condition_field_refs(text, pairs);
}

}  // namespace zevadev::app
