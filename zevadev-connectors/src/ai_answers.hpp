#pragma once

// What the language-model providers share: the search switch, the row's output schema, JSON
// found in an answer text, token usage and its estimated cost.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::connectors {

// Off for an absent or null member; a boolean, or "true"/"false"/"" in any ASCII case; else
// InvalidValue "web_search".
std::expected<bool, model::StorageError> web_search_flag(const platform::json::Value& input);

// The row's compiled Output Schema, none without one; InvalidArgument "schema".
std::expected<std::optional<platform::json::Value>, model::StorageError> read_output_schema(
    const platform::json::Value& input);
// InvalidArgument "answer" naming the field at fault.
std::expected<void, model::StorageError> check_answer_against_schema(
    const platform::json::Value& schema, const platform::json::Value& answer);

// A JSON object or array: the whole trimmed text, else the first fenced block, else the first
// balanced object.
std::optional<platform::json::Value> json_in_answer_text(std::string_view text);

struct TokenUsage {
    std::uint64_t input = 0;
    std::uint64_t output = 0;
    std::uint64_t cache_read = 0;
    std::uint64_t cache_write = 0;
    std::optional<std::uint64_t> reasoning;
    std::uint64_t web_search_requests = 0;
};

// A count written as an unsigned decimal integer, else 0.
std::uint64_t usage_count(const platform::json::Value& usage, std::string_view pointer);
std::optional<std::uint64_t> known_usage_count(const platform::json::Value& usage,
                                               std::string_view pointer);

// Appends `usage` and, for a priced model (exact or dated "-20..."), `cost_usd` rounded to six
// decimals and `cost_estimated`.
void usage_and_cost(platform::json::Value& mapped, std::string_view provider,
                    const std::optional<std::string>& model, const TokenUsage& usage,
                    const platform::json::Value& raw);

// The answer text cut at `bytes` on a character boundary.
std::string cut_answer_text(std::string text, std::size_t bytes);

}  // namespace zevadev::connectors
