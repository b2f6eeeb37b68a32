#pragma once

// The research settings of a web research column, kept under "web_research" among the further
// keys of its enrichment configuration: read from there and checked against the table.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::model {

// Which page is read: pages found by the search, or the page a field of the record names.
struct PageMode {
    enum class Kind : std::uint8_t { Discover, Exact };
    Kind kind = Kind::Discover;
    std::string field_id;  // Exact only
    friend bool operator==(const PageMode&, const PageMode&) = default;
};

enum class SearchProvider : std::uint8_t { Parallel, Serper, Exa };
enum class ModelProvider : std::uint8_t { Openai, Anthropic, Gemini, Openrouter, Managed };
enum class ResearchTier : std::uint8_t { Fast, Careful };

struct SearchChoice {
    enum class Kind : std::uint8_t { Managed, OwnKey, None };
    Kind kind = Kind::Managed;
    SearchProvider provider = SearchProvider::Parallel;  // OwnKey only
    std::optional<std::string> credential_id;            // OwnKey only
    friend bool operator==(const SearchChoice&, const SearchChoice&) = default;
};

struct ModelChoice {
    ModelProvider provider = ModelProvider::Managed;
    std::string model;
    std::optional<std::string> credential_id;
    friend bool operator==(const ModelChoice&, const ModelChoice&) = default;
};

struct WebResearchConfig {
    std::string prompt;  // an input template
    PageMode page;
    ResearchTier tier = ResearchTier::Fast;
    ModelChoice model;
    SearchChoice search;
    platform::json::Value output;  // the output schema, checked by check_web_research_config
    friend bool operator==(const WebResearchConfig&, const WebResearchConfig&) = default;
};

// Nothing when "web_research" is absent; a reading failure is InvalidArgument with argument
// "web_research" and the reader's message as reason.
std::expected<std::optional<WebResearchConfig>, StorageError> read_web_research_config(
    const std::map<std::string, platform::json::Value, std::less<>>& further_keys);

// The first failing step decides: the prompt as a template binding, its placeholders, page and
// search, the model's name and key, then the output schema.
std::expected<void, StorageError> check_web_research_config(
    const WebResearchConfig& config, const std::set<std::string, std::less<>>& field_ids);

}  // namespace zevadev::model
