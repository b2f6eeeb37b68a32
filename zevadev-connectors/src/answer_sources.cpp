/*
 * Filters and collects source URLs, dropping unsuitable values without an error.
 */
#include "answer_sources.hpp"

#include <algorithm>

#include "zevadev/connectors/method_fields.hpp"

namespace zevadev::connectors {

void add_source_url(std::vector<std::string>& sources, const platform::json::Value* value) {
    if (!value || !value->is_string() || sources.size() >= 10) return;
    const std::string_view t = trim_text(value->as_string());
    if (!(t.starts_with("https://") || t.starts_with("http://")) || t.size() > 2048) return;
    // Compared by exact bytes after trimming, so a different case or trailing slash makes another
    // entry.
    if (std::find(sources.begin(), sources.end(), t) != sources.end()) return;
    sources.emplace_back(t);
}

}  // namespace zevadev::connectors
