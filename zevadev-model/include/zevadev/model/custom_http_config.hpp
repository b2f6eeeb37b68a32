#pragma once

// A user-defined HTTP request run as an enrichment: its data types and JSON forms. Its checks
// and the outbound guards live in custom_http.hpp.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zevadev/platform/json.hpp"

namespace zevadev::model {

enum class HttpMethod : std::uint8_t { Get, Post, Put, Patch, Delete };
enum class BindingLocation : std::uint8_t { Query, Body, Header };

// "GET", "POST", ...; "query", "body", "header".
std::string_view http_method_name(HttpMethod method) noexcept;
std::string_view binding_location_name(BindingLocation location) noexcept;

// Where a request part takes its value from; tagged by "kind" in JSON.
class BindingSource {
public:
    enum class Kind : std::uint8_t { Column, Json, Literal };
    struct Column {
        std::string field_id;
        friend bool operator==(const Column&, const Column&) = default;
    };
    struct Json {
        std::string field_id;
        std::string json_path;
        friend bool operator==(const Json&, const Json&) = default;
    };
    struct Literal {
        platform::json::Value value;  // numbers keep their exact text
        friend bool operator==(const Literal&, const Literal&) = default;
    };

    BindingSource() : source_(Column{}) {}
    static BindingSource column(std::string field_id) {
        return BindingSource(Column{std::move(field_id)});
    }
    static BindingSource json(std::string field_id, std::string json_path) {
        return BindingSource(Json{std::move(field_id), std::move(json_path)});
    }
    static BindingSource literal(platform::json::Value value) {
        return BindingSource(Literal{std::move(value)});
    }

    Kind kind() const noexcept { return static_cast<Kind>(source_.index()); }
    const Column* if_column() const noexcept { return std::get_if<Column>(&source_); }
    const Json* if_json() const noexcept { return std::get_if<Json>(&source_); }
    const Literal* if_literal() const noexcept { return std::get_if<Literal>(&source_); }

    friend bool operator==(const BindingSource&, const BindingSource&) = default;

private:
    template <class T>
    explicit BindingSource(T v) : source_(std::move(v)) {}
    std::variant<Column, Json, Literal> source_;
};

// One request part: where it goes, under which name, where its value comes from.
struct Binding {
    BindingLocation location = BindingLocation::Query;
    std::string key;
    BindingSource source;
    bool required = false;
    friend bool operator==(const Binding&, const Binding&) = default;
};

// At most max_requests requests in any window of per_ms milliseconds.
struct CustomRateLimit {
    std::uint32_t max_requests = 0;
    std::uint64_t per_ms = 0;
    friend bool operator==(const CustomRateLimit&, const CustomRateLimit&) = default;

    // Appends the object {"maxRequests":..,"perMs":..}.
    void serialize(std::string& out) const;
    platform::json::Value to_json_value() const;
};

// Exact, case-sensitive lookups of the payload readers; other names fail with "unknown field
// ..." or "unknown variant ..." listing the accepted ones.
std::expected<std::size_t, platform::json::Error> match_custom_http_key(std::string_view name);
std::expected<std::size_t, platform::json::Error> match_binding_key(std::string_view name);
std::expected<HttpMethod, platform::json::Error> match_http_method_word(std::string_view word);

// The variant record of a binding source from the members (or array elements) left after its
// "kind".
std::expected<BindingSource, platform::json::Error> read_column_source(
    const platform::json::Reader& rest);
std::expected<BindingSource, platform::json::Error> read_json_source(
    const platform::json::Reader& rest);
std::expected<BindingSource, platform::json::Error> read_literal_source(
    const platform::json::Reader& rest);

struct CustomHttpMethodConfig {
    std::string method_id;
    std::string label;
    std::optional<std::string> credential_id;
    HttpMethod http_method = HttpMethod::Get;
    std::string endpoint;
    std::vector<Binding> bindings;
    std::uint64_t timeout_ms = 0;
    std::uint32_t max_retries = 0;
    CustomRateLimit rate_limit;
    friend bool operator==(const CustomHttpMethodConfig&, const CustomHttpMethodConfig&) = default;

    // Compact JSON object in declared key order ("credentialId" only when set).
    void serialize(std::string& out) const;
    platform::json::Value to_json_value() const;
    // Reads one value (object or nine-element array); what may follow is the caller's check.
    static std::expected<CustomHttpMethodConfig, platform::json::Error> read(
        const platform::json::Reader& reader);
    // Reads a whole text (the config_json column); only white space may surround the value.
    static std::expected<CustomHttpMethodConfig, platform::json::Error> deserialize(
        std::string_view text);
};

}  // namespace zevadev::model
