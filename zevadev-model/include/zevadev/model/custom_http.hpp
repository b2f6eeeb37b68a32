#pragma once

// Checks of custom HTTP methods and the guards every outbound request shares: the endpoint rule
// (https only, no credentials, query or fragment, no local, private or reserved host), the
// non-public address test, origins and the binding of saved keys to them, the header fields of
// a custom HTTP key, secret-looking names and texts, and request values taken from cells.
// Every function is pure except new_custom_http_method_id, which draws random bytes.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/cell_value.hpp"
#include "zevadev/model/custom_http_config.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::model {

// Configuration shared by every caller: the application's own service domains (a request to
// them or below them is no custom endpoint) and the key prefixes that mark a text as a secret.
inline constexpr std::array<std::string_view, 2> kOwnServiceDomains = {"zevadev.com",
                                                                       "zevadev.app"};
inline constexpr std::array<std::string_view, 3> kSecretKeyPrefixes = {"sk_", "rk_", "whsec_"};

inline constexpr std::string_view kCustomHttpProviderPrefix = "custom_http_";
inline constexpr std::size_t kMaxCustomHttpBindings = 32;
inline constexpr std::size_t kMaxCustomHttpKeyFields = 8;
inline constexpr std::size_t kMaxCustomHttpKeyValueBytes = 512;
inline constexpr std::size_t kMaxCustomHttpKeySecretBytes = 4096;

// Checks a whole method in a fixed order and reports the first broken rule (InvalidValue with
// "method", "provider", "custom http label", "credential", "custom http endpoint", "custom http
// timeout", "custom http retries", "custom http rate limit", "custom http binding", "custom
// http auth header", "field" or the JSON path check's label).
std::expected<void, StorageError> validate_custom_http_method_config(
    const CustomHttpMethodConfig& config);

// The provider id "custom_http_" + method id; InvalidValue "method" or "provider".
std::expected<std::string, StorageError> validate_method_ref(std::string_view method_id);

// An https URL without query, fragment or credentials whose host is a public dotted domain
// (not the application's own), or a public address (IPv4 only in dotted-decimal form). Names
// are not resolved here. Failure: InvalidValue "custom http endpoint".
std::expected<void, StorageError> validate_custom_http_endpoint(std::string_view endpoint);

// 1 to 64 ASCII letters, digits or '-', and none of host, cookie, connection, content-type,
// content-length, transfer-encoding (any case). Failure: InvalidValue "custom http auth header".
std::expected<void, StorageError> validate_request_header_name(std::string_view name);

// A header value must hold no control character (U+0000 to U+001F, tab included, and U+007F to
// U+009F): CR, LF or NUL would split or cut the request. Applies to saved key fields and to
// values taken from cells. Failure: InvalidValue "custom http auth header".
std::expected<void, StorageError> validate_request_header_value(std::string_view value);

// An IPv4 or IPv6 address as network-order bytes.
struct IpAddress {
    enum class Family : std::uint8_t { V4, V6 };
    Family family = Family::V4;
    std::array<std::uint8_t, 16> bytes{};  // an IPv4 address uses the first four

    static IpAddress v4(const std::array<std::uint8_t, 4>& octets);
    static IpAddress v6(const std::array<std::uint8_t, 16>& octets);
    // Dotted-decimal IPv4 or textual IPv6 (no brackets, no zone); none for anything else.
    static std::optional<IpAddress> parse(std::string_view text);
};

// True for this-network, private, loopback, shared, link-local, documentation, benchmarking,
// multicast and reserved addresses, and for IPv6 forms that embed such an IPv4 address.
bool is_non_public_ip(const IpAddress& address);

// True when `host` is one of the application's own service domains or below one (ASCII case
// and trailing full stops ignored).
bool is_own_service_host(std::string_view host);

// "https://host[:port]" of a valid endpoint; InvalidValue "custom http endpoint".
std::expected<std::string, StorageError> custom_http_endpoint_origin(std::string_view endpoint);

// True when a request to `request_url` may carry a key bound to `bound_origin`: https (or the
// bound scheme), the same host (trailing full stops ignored) and the same port.
bool same_request_origin(std::string_view bound_origin, std::string_view request_url);

// One header field of a custom HTTP key.
struct HeaderField {
    std::string name;
    std::string value;
    friend bool operator==(const HeaderField&, const HeaderField&) = default;
};

// The fields of a key's stored secret (a JSON object of name to string); a blank secret has
// none. Failure: InvalidValue "provider credential" (not an object of at most 8 string
// members) or "custom http auth header" (a bad name or value).
std::expected<std::vector<HeaderField>, StorageError> parse_provider_credential_fields(
    std::string_view secret);
// The compact JSON secret of the fields; a repeated name keeps its first place and the later
// value. Failure: InvalidValue "custom http auth header".
std::expected<std::string, StorageError> serialize_provider_credential_fields(
    const std::vector<HeaderField>& fields);

// True when the name's ASCII letters and digits, lower-cased, spell a secret word ("X-API-Key",
// "api_key", "Client Secret").
bool is_secret_key_name(std::string_view name);
// True when the text names an authorization scheme ("bearer ", "basic ") or holds a secret key
// prefix.
bool is_secret_text(std::string_view text);
// True when a member name is a secret name or a string anywhere inside is a secret text.
bool json_value_holds_secret(const platform::json::Value& value);

// "ch_" and 32 lower-case hex digits.
std::expected<std::string, StorageError> new_custom_http_method_id();

// RFC 3986 unreserved bytes kept, every other byte as %XX (upper-case hex).
std::string percent_encode_component(std::string_view text);

// The value a cell contributes to a request; none for an absent, Null or blank cell and for a
// Json cell that does not parse.
std::optional<platform::json::Value> custom_http_cell_value(const std::optional<CellValue>& cell);

}  // namespace zevadev::model
