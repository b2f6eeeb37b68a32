#pragma once

// The configuration of an enrichment column: provider, method, inputs, output path, scope,
// credential, optional custom HTTP method, run condition and credit cap, plus every other key
// of its JSON object kept as it was read.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "zevadev/model/credit_price.hpp"
#include "zevadev/model/custom_http_config.hpp"
#include "zevadev/model/input_binding.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::model {

// Which rows the column covers; one variant, "first_n".
struct EnrichmentScope {
    struct FirstN {
        std::uint32_t n = 0;
        std::uint32_t cap = 0;
        friend bool operator==(const FirstN&, const FirstN&) = default;
    };
    FirstN first_n;
    friend bool operator==(const EnrichmentScope&, const EnrichmentScope&) = default;
};

enum class CredentialSource : std::uint8_t { Managed, Byok };
std::string_view credential_source_name(CredentialSource source) noexcept;

// The run condition: a formula expression with its field map and the inputs frozen for it.
struct RecordPredicate {
    std::string expression;
    std::map<std::string, std::uint64_t, std::less<>> field_map;
    InputMap frozen_input_map;
    friend bool operator==(const RecordPredicate&, const RecordPredicate&) = default;
};

struct EnrichmentConfig {
    std::string provider_id;
    std::string method_id;
    InputMap input_map;
    std::string output_path;
    EnrichmentScope scope;
    std::optional<std::string> credential_id;
    std::optional<CredentialSource> credential_source;
    std::optional<CustomHttpMethodConfig> custom_http;
    std::optional<RecordPredicate> run_condition;
    std::optional<CreditPrice> max_credits_per_row;
    // Every other key of the object with its value as read, ordered by the bytes of the key;
    // written back after the known keys. Other settings ("web_research") live here.
    std::map<std::string, platform::json::Value, std::less<>> further_keys;

    friend bool operator==(const EnrichmentConfig&, const EnrichmentConfig&) = default;

    // Compact JSON object: known keys in declared order (optional ones only when present),
    // then further_keys.
    void serialize(std::string& out) const;
    // The same object as a value tree; written compactly it gives serialize's text.
    platform::json::Value to_json_value() const;
    // Reads the object; anything else fails "invalid type: ..., expected struct
    // EnrichmentConfig". Error texts vary with the reader's source as the JSON forms state.
    static std::expected<EnrichmentConfig, platform::json::Error> read(
        const platform::json::Reader& reader);
    // Reads a whole text; only white space may surround the value.
    static std::expected<EnrichmentConfig, platform::json::Error> deserialize(
        std::string_view text);
};

inline std::expected<EnrichmentConfig, platform::json::Error> read_enrichment_config(
    const platform::json::Reader& reader) {
    return EnrichmentConfig::read(reader);
}
inline void write_enrichment_config(std::string& out, const EnrichmentConfig& config) {
    config.serialize(out);
}

}  // namespace zevadev::model
