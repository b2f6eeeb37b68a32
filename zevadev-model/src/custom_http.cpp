/*
 * Holds the rules for user-defined HTTP methods: which configurations, endpoints, headers and
 * credentials are accepted, and how cell values enter a request.
 * validate_custom_http_method_config is the entry for a whole record and calls the endpoint and
 * binding checks, which share the header name rules with the credential functions. Address checks
 * work on raw bytes, so an endpoint literal and a parsed IpAddress meet the same range tables.
 * Failures come back as a StorageError that carries a label for the refused part and not the
 * value. The secret detectors are separate and judge names and texts by pattern.
 */
#include "zevadev/model/custom_http.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "zevadev/model/ids.hpp"
#include "zevadev/model/input_binding.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/model/validation.hpp"
#include "zevadev/platform/url.hpp"

namespace zevadev::model {
namespace {

namespace json = platform::json;

constexpr const char* kEndpointLabel = "custom http endpoint";
constexpr const char* kHeaderLabel = "custom http auth header";
constexpr const char* kBindingLabel = "custom http binding";
constexpr const char* kCredentialFieldsLabel = "provider credential";

std::unexpected<StorageError> invalid(const char* label) {
    return std::unexpected(StorageError::invalid_value(label));
}

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A trailing dot marks a fully qualified name, so "localhost." must compare equal to "localhost".
std::string_view strip_trailing_dots(std::string_view host) {
    while (!host.empty() && host.back() == '.') host.remove_suffix(1);
    return host;
}

// Three octets are enough because no listed range is finer than /24. The masks test whole blocks:
// (b & 0xf0) == 16 covers 172.16 to 172.31, (b & 0xc0) == 64 covers 100.64 to 100.127, and a >=
// 224 takes in multicast, reserved and broadcast addresses.
bool non_public_v4(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    return a == 0 || a == 10 || a == 127 || (a == 100 && (b & 0xc0) == 64) ||
           (a == 169 && b == 254) || (a == 172 && (b & 0xf0) == 16) || (a == 192 && b == 168) ||
           (a == 192 && b == 0 && c == 0) || (a == 192 && b == 0 && c == 2) ||
           (a == 192 && b == 88 && c == 99) || (a == 198 && (b & 0xfe) == 18) ||
           (a == 198 && b == 51 && c == 100) || (a == 203 && b == 0 && c == 113) || a >= 224;
}

bool non_public_v4_at(const std::array<std::uint8_t, 16>& bytes, std::size_t at,
                      bool inverted = false) {
    // Teredo stores the client address with its bits flipped. XOR with 0xff restores it: the bytes
    // 3f 57 become c0 a8, which is 192.168.
    const std::uint8_t mask = inverted ? 0xff : 0x00;
    return non_public_v4(bytes[at] ^ mask, bytes[at + 1] ^ mask, bytes[at + 2] ^ mask);
}

// The range is half open: byte `to` is not tested.
bool all_zero(const std::array<std::uint8_t, 16>& bytes, std::size_t from, std::size_t to) {
    return std::all_of(bytes.begin() + from, bytes.begin() + to, [](auto b) { return b == 0; });
}

bool non_public_v6(const std::array<std::uint8_t, 16>& b) {
    // This row decides at once, whatever IPv4 address the last four bytes hold. The mapped form
    // ::ffff:a.b.c.d has ff in bytes 10 and 11, so it does not match here and gets its own row.
    if (all_zero(b, 0, 12)) return true;  // unspecified, loopback, IPv4-compatible
    // Rows that embed an IPv4 address decide only when that address is non-public.
    if (all_zero(b, 0, 10) && b[10] == 0xff && b[11] == 0xff && non_public_v4_at(b, 12))
        return true;
    const bool nat64 = b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b;
    // Under 64:ff9b::/96 the last four bytes are the IPv4 target. A public target falls through,
    // and since no later row matches this prefix the result is false.
    if (nat64 && all_zero(b, 4, 12) && non_public_v4_at(b, 12)) return true;
    if (nat64 && b[4] == 0x00 && b[5] == 0x01) return true;                   // 64:ff9b:1::/48
    // 6to4 puts the IPv4 address right after the 2002 prefix, in bytes 2 to 5.
    if (b[0] == 0x20 && b[1] == 0x02 && non_public_v4_at(b, 2)) return true;  // 6to4
    const bool prefix_2001 = b[0] == 0x20 && b[1] == 0x01;
    if (prefix_2001 && b[2] == 0x00 && b[3] == 0x00 &&
        (non_public_v4_at(b, 4) || non_public_v4_at(b, 12, true)))
        return true;  // Teredo: server, or the inverted client address
    if (prefix_2001 && b[2] == 0x00 && b[3] == 0x02) return true;           // 2001:2::/32
    if (prefix_2001 && b[2] == 0x0d && b[3] == 0xb8) return true;           // 2001:db8::/32
    if (prefix_2001 && b[2] == 0x00 && (b[3] & 0xf0) == 0x10) return true;  // 2001:10::/28
    if (prefix_2001 && b[2] == 0x00 && (b[3] & 0xf0) == 0x20) return true;  // 2001:20::/28
    if (b[0] == 0x01 && b[1] == 0x00 && all_zero(b, 2, 8)) return true;     // 100::/64
    if ((b[0] & 0xfe) == 0xfc) return true;                                 // fc00::/7
    // The /9 spans both link-local fe80::/10 and the old site-local fec0::/10.
    if (b[0] == 0xfe && (b[1] & 0x80) == 0x80) return true;                 // fe80::/9
    return b[0] == 0xff;                                                    // ff00::/8
}

// The control characters no header value may hold.
std::expected<void, StorageError> check_header_field_value(std::string_view value) {
    // The length is limited here and not in validate_request_header_value, which tests characters
    // alone.
    if (value.size() > kMaxCustomHttpKeyValueBytes) return invalid(kHeaderLabel);
    return validate_request_header_value(value);
}

std::expected<void, StorageError> validate_binding(const Binding& binding) {
    // Lengths are in bytes. A header key must also pass the header name rules, which lower its
    // limit from 128 to 64; query and body keys have just this length test.
    if (binding.key.empty() || binding.key.size() > 128) return invalid(kBindingLabel);
    if (binding.location == BindingLocation::Header) {
        if (auto ok = validate_request_header_name(binding.key); !ok) return ok;
    }
    if (const auto* column = binding.source.if_column()) {
        if (!is_valid_identifier(column->field_id)) return invalid("field");
    } else if (const auto* path = binding.source.if_json()) {
        if (!is_valid_identifier(path->field_id)) return invalid("field");
        if (auto ok = validate_json_path(path->json_path); !ok) return ok;
    } else if (const auto* literal = binding.source.if_literal()) {
        // Measured on the compact JSON form, so quotes and escapes count towards the 2048 bytes.
        if (json::to_compact(literal->value).size() > 2048) return invalid(kBindingLabel);
    }
    return {};
}

}  // namespace

// ---- method records ----

std::expected<std::string, StorageError> validate_method_ref(std::string_view method_id) {
    // Returns the provider id derived from the method id. The joined string is checked again
    // because it is used as an identifier in its own right.
    if (!is_valid_identifier(method_id)) return invalid("method");
    std::string provider = std::string(kCustomHttpProviderPrefix) + std::string(method_id);
    if (!is_valid_identifier(provider)) return invalid("provider");
    return provider;
}

// Checks run in a fixed order and the first failure is returned, so a config with several problems
// reports one of them. Reading a config from JSON does not apply these limits; this function has
// to be called for that.
std::expected<void, StorageError> validate_custom_http_method_config(
    const CustomHttpMethodConfig& config) {
    if (auto ref = validate_method_ref(config.method_id); !ref) return std::unexpected(ref.error());
    if (config.label.size() > 80) return invalid("custom http label");
    if (auto ok = validate_display_name("custom http label", config.label); !ok) return ok;
    // The credential is optional, but an id that is present must be well formed.
    if (config.credential_id && !is_valid_identifier(*config.credential_id))
        return invalid("credential");
    if (auto ok = validate_custom_http_endpoint(config.endpoint); !ok) return ok;
    if (config.timeout_ms < 100 || config.timeout_ms > 60000) return invalid("custom http timeout");
    if (config.max_retries > 5) return invalid("custom http retries");
    const auto& rate = config.rate_limit;
    // The zero tests come first because max_requests is the divisor below. The division rounds up:
    // 120000 ms for 2 requests gives 60000 and passes, 120001 ms gives 60001 and is refused.
    if (rate.max_requests == 0 || rate.per_ms == 0 ||
        (rate.per_ms + rate.max_requests - 1) / rate.max_requests > 60000)
        return invalid("custom http rate limit");
    if (config.bindings.size() > kMaxCustomHttpBindings) return invalid(kBindingLabel);
    for (const auto& binding : config.bindings) {
        if (auto ok = validate_binding(binding); !ok) return ok;
    }
    return {};
}

// A generated id goes through the same identifier check as one supplied by a caller, so a bad one
// is reported here and not when it is first used.
std::expected<std::string, StorageError> new_custom_http_method_id() {
    std::string id = new_prefixed_id("ch");
    if (!is_valid_identifier(id)) return invalid("method");
    return id;
}

// ---- endpoints and origins ----

std::expected<void, StorageError> validate_custom_http_endpoint(std::string_view endpoint) {
    // Tested on the raw text, so even a bare '?' or '#' at the end is refused. It also means the
    // host text cut out for IPv4 below cannot be followed directly by a query or fragment.
    if (endpoint.find_first_of("?#") != std::string_view::npos) return invalid(kEndpointLabel);
    auto url = platform::parse_url(endpoint);
    if (!url || url->scheme != "https") return invalid(kEndpointLabel);
    // Credentials belong in the credential record, not in the URL.
    if (!url->username.empty() || !url->password.empty()) return invalid(kEndpointLabel);
    switch (url->host.kind) {
        case platform::UrlHostKind::Domain: {
            const std::string_view host = strip_trailing_dots(url->host.text);
            // A domain is judged by its name; nothing is resolved here. Requiring a dot after the
            // trailing ones are stripped refuses single-label names such as "intranet" and
            // "intranet.".
            if (host.find('.') == std::string_view::npos || host == "localhost" ||
                host.ends_with(".localhost") || is_own_service_host(host))
                return invalid(kEndpointLabel);
            return {};
        }
        case platform::UrlHostKind::IPv4: {
            // Only the canonical dotted form: "127.1", "0x7f.0.0.1" or "2130706433" would be
            // read as addresses by the parser but hide what they are from a reader.
            const std::size_t start = endpoint.find("://");
            if (start == std::string_view::npos) return invalid(kEndpointLabel);
            const std::string_view rest = endpoint.substr(start + 3);
            // User info was refused above, so the host starts right after "://" and ends at a
            // slash, a backslash or the port colon. Without any of these, find_first_of gives npos
            // and the rest is taken whole.
            const std::string_view written = rest.substr(0, rest.find_first_of("/\\:"));
            if (written != platform::serialize_ipv4(url->host.ipv4)) return invalid(kEndpointLabel);
            const std::uint32_t a = url->host.ipv4;
            if (non_public_v4(std::uint8_t(a >> 24), std::uint8_t(a >> 16), std::uint8_t(a >> 8)))
                return invalid(kEndpointLabel);
            return {};
        }
        case platform::UrlHostKind::IPv6: {
            IpAddress address;
            address.family = IpAddress::Family::V6;
            for (std::size_t i = 0; i < 8; ++i) {
                // Splits a 16-bit group into two bytes, high byte first: 0x2001 becomes 20 01. The
                // byte masks in non_public_v6 rely on this order.
                address.bytes[2 * i] = std::uint8_t(url->host.ipv6[i] >> 8);
                address.bytes[2 * i + 1] = std::uint8_t(url->host.ipv6[i]);
            }
            if (is_non_public_ip(address)) return invalid(kEndpointLabel);
            return {};
        }
    }
    // Reached when the host is of none of the kinds handled above.
    return invalid(kEndpointLabel);
}

// Validates before it parses, so an origin is not handed out for an endpoint that the rules
// refuse.
std::expected<std::string, StorageError> custom_http_endpoint_origin(std::string_view endpoint) {
    if (auto ok = validate_custom_http_endpoint(endpoint); !ok) return std::unexpected(ok.error());
    auto url = platform::parse_url(endpoint);
    if (!url) return invalid(kEndpointLabel);
    return url->origin();
}

bool same_request_origin(std::string_view bound_origin, std::string_view request_url) {
    auto bound = platform::parse_url(bound_origin);
    auto request = platform::parse_url(request_url);
    if (!bound || !request) return false;
    // An https request passes whatever the bound scheme is, so a move from http to https is
    // allowed. Another scheme must equal the bound one; a request cannot drop from https to http.
    if (request->scheme != "https" && request->scheme != bound->scheme) return false;
    // Without this, two URLs that both lack a host would compare as equal.
    if (bound->host.text.empty() || request->host.text.empty()) return false;
    if (strip_trailing_dots(bound->host.text) != strip_trailing_dots(request->host.text))
        return false;
    return bound->port == request->port;
}

bool is_own_service_host(std::string_view raw_host) {
    // The host is lowered but the listed domains are not, so kOwnServiceDomains must hold
    // lower-case names.
    const std::string host = ascii_lower(strip_trailing_dots(raw_host));
    for (std::string_view domain : kOwnServiceDomains) {
        if (host == domain) return true;
        // The dot test keeps the match on a label boundary: for "example.com", "api.example.com"
        // matches and "notexample.com" does not. The size test comes first so that the index
        // cannot wrap below zero.
        if (host.size() > domain.size() && host.ends_with(domain) &&
            host[host.size() - domain.size() - 1] == '.')
            return true;
    }
    return false;
}

// ---- addresses ----

IpAddress IpAddress::v4(const std::array<std::uint8_t, 4>& octets) {
    IpAddress out;
    out.family = Family::V4;
    std::copy(octets.begin(), octets.end(), out.bytes.begin());
    return out;
}

IpAddress IpAddress::v6(const std::array<std::uint8_t, 16>& octets) {
    IpAddress out;
    out.family = Family::V6;
    out.bytes = octets;
    return out;
}

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
    // inet_pton needs a terminated string, which a string_view does not promise.
    const std::string copy(text);
    IpAddress out;
    if (::inet_pton(AF_INET, copy.c_str(), out.bytes.data()) == 1) {
        out.family = Family::V4;
        return out;
    }
    if (::inet_pton(AF_INET6, copy.c_str(), out.bytes.data()) == 1) {
        out.family = Family::V6;
        return out;
    }
    return std::nullopt;
}

bool is_non_public_ip(const IpAddress& address) {
    if (address.family == IpAddress::Family::V4)
        return non_public_v4(address.bytes[0], address.bytes[1], address.bytes[2]);
    return non_public_v6(address.bytes);
}

// ---- header fields of keys ----

std::expected<void, StorageError> validate_request_header_name(std::string_view name) {
    // Accepts ASCII letters, digits and '-', which is narrower than HTTP itself allows: "x_key" is
    // refused.
    if (name.empty() || name.size() > 64) return invalid(kHeaderLabel);
    for (char c : name)
        if (!is_ascii_alnum(c) && c != '-') return invalid(kHeaderLabel);
    // These names steer routing, the connection or the framing of the body, so a user setting must
    // not supply them. Compared in lower case, since header names ignore case.
    static constexpr std::string_view refused[] = {
        "host", "cookie", "connection", "content-type", "content-length", "transfer-encoding"};
    const std::string lower = ascii_lower(name);
    for (auto r : refused)
        if (lower == r) return invalid(kHeaderLabel);
    return {};
}

std::expected<void, StorageError> validate_request_header_value(std::string_view value) {
    // A line break inside a value would end the header line early and begin another.
    if (has_control_character(value)) return invalid(kHeaderLabel);
    return {};
}

std::expected<std::vector<HeaderField>, StorageError> parse_provider_credential_fields(
    std::string_view secret) {
    // A blank secret means no fields and is not an error. Other text must be a JSON object that
    // maps header names to strings; one bad member fails the whole call.
    if (trim_white_space(secret).empty()) return std::vector<HeaderField>{};
    auto parsed = json::parse(secret);
    if (!parsed || !parsed->is_object() || parsed->size() > kMaxCustomHttpKeyFields)
        return invalid(kCredentialFieldsLabel);
    std::vector<HeaderField> fields;
    for (const auto& member : parsed->members()) {
        if (auto ok = validate_request_header_name(member.key); !ok)
            return std::unexpected(ok.error());
        if (!member.value.is_string()) return invalid(kCredentialFieldsLabel);
        if (auto ok = check_header_field_value(member.value.as_string()); !ok)
            return std::unexpected(ok.error());
        fields.push_back({member.key, member.value.as_string()});
    }
    return fields;
}

// Applies the same name and value checks as parse_provider_credential_fields, so what is stored
// can be read back. An empty list gives "{}", which parses to an empty list again.
std::expected<std::string, StorageError> serialize_provider_credential_fields(
    const std::vector<HeaderField>& fields) {
    if (fields.size() > kMaxCustomHttpKeyFields) return invalid(kHeaderLabel);
    json::Value object = json::Value::object();
    for (const auto& field : fields) {
        if (auto ok = validate_request_header_name(field.name); !ok)
            return std::unexpected(ok.error());
        if (auto ok = check_header_field_value(field.value); !ok)
            return std::unexpected(ok.error());
        object.set(field.name, json::Value::string(field.value));
    }
    std::string text = json::to_compact(object);
    // Checked on the finished text because JSON escaping can make it longer than the sum of the
    // fields.
    if (text.size() > kMaxCustomHttpKeySecretBytes) return invalid(kHeaderLabel);
    return text;
}

// ---- secret-looking names and texts ----

bool is_secret_key_name(std::string_view name) {
    // Drops punctuation and case, then compares the whole name: "X-Api-Key" becomes "xapikey" and
    // matches, while "tokens" does not.
    std::string letters;
    for (char c : name)
        if (is_ascii_alnum(c)) letters += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    static constexpr std::string_view words[] = {
        "token",      "apikey",      "secret",       "xapikey",       "password",
        "credential", "accesstoken", "clientsecret", "authorization", "proxyauthorization"};
    return std::find(std::begin(words), std::end(words), letters) != std::end(words);
}

bool is_secret_text(std::string_view text) {
    // The patterns may stand anywhere in the text. It is lowered first, so entries of
    // kSecretKeyPrefixes must be lower case to match.
    const std::string lower = ascii_lower(text);
    if (lower.find("bearer ") != std::string::npos || lower.find("basic ") != std::string::npos)
        return true;
    for (auto prefix : kSecretKeyPrefixes)
        if (lower.find(prefix) != std::string::npos) return true;
    return false;
}

bool json_value_holds_secret(const json::Value& root) {
    // An explicit stack: the value may come from outside and be deeply nested.
    std::vector<const json::Value*> pending{&root};
    while (!pending.empty()) {
        const json::Value* v = pending.back();
        pending.pop_back();
        if (v->is_string()) {
            if (is_secret_text(v->as_string())) return true;
        } else if (v->is_array()) {
            // Pushed in reverse so that the last-in, first-out stack visits items in document
            // order.
            for (auto it = v->items().rbegin(); it != v->items().rend(); ++it)
                pending.push_back(&*it);
        } else if (v->is_object()) {
            // The keys are tested before the values are visited. A secret-looking key is enough by
            // itself, even when its value is null or a number.
            for (const auto& member : v->members())
                if (is_secret_key_name(member.key)) return true;
            for (auto it = v->members().rbegin(); it != v->members().rend(); ++it)
                pending.push_back(&it->value);
        }
    }
    return false;
}

// ---- request values ----

std::string percent_encode_component(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // As a signed char, a byte above 0x7f would be negative and c >> 4 would index outside
        // hex.
        const auto c = static_cast<unsigned char>(ch);
        if (is_ascii_alnum(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// nullopt means the cell has no value to send, which differs from a JSON null that is sent as
// such.
std::optional<json::Value> custom_http_cell_value(const std::optional<CellValue>& cell) {
    if (!cell) return std::nullopt;
    switch (cell->kind()) {
        case CellValue::Kind::Null: return std::nullopt;
        case CellValue::Kind::Text:
            // Blank text counts as no value, but other text is passed on with its outer spaces
            // intact.
            if (trim_white_space(cell->as_text()).empty()) return std::nullopt;
            return json::Value::string(cell->as_text());
        case CellValue::Kind::Number: {
            const double d = cell->as_number();
            // JSON has no NaN or infinity, so null takes their place.
            if (!std::isfinite(d)) return json::Value::null();
            return json::Value::from_double(d);
        }
        case CellValue::Kind::Boolean: return json::Value::boolean(cell->as_boolean());
        case CellValue::Kind::Date: return json::Value::from_i64(cell->as_date());
        case CellValue::Kind::Json: {
            auto parsed = json::parse(cell->as_text());
            // Stored text that is not valid JSON is treated like a missing value, not as an error.
            if (!parsed) return std::nullopt;
            return std::move(*parsed);
        }
    }
    return std::nullopt;
}

}  // namespace zevadev::model
