#pragma once

// A parser for absolute URLs of the special network schemes (http, https, ws, wss, ftp) that
// follows the WHATWG URL Standard: the same host mapping (UTS46 with CheckBidi and
// CheckJoiners, non-transitional), IPv4 number forms, IPv6 compression, dot segments, percent-
// encode sets and "\" read as "/" that browsers apply. Other schemes, including file, and
// relative references are refused, since nothing here needs them.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zevadev::platform {

enum class UrlError {
    InvalidUtf8,        // the input is not valid UTF-8
    MissingScheme,      // no "scheme:" at the start
    UnsupportedScheme,  // a scheme other than http, https, ws, wss or ftp
    MissingHost,        // an empty host, or userinfo with no host after it
    InvalidHost,        // the host does not map to a domain or address
    InvalidPort,        // a port that is not a number up to 65535
};

// A short English text for error messages.
std::string_view url_error_text(UrlError error) noexcept;

enum class UrlHostKind { Domain, IPv4, IPv6 };

struct UrlHost {
    UrlHostKind kind = UrlHostKind::Domain;
    std::string text;                     // serialized: ASCII domain, dotted IPv4, "[v6]"
    std::uint32_t ipv4 = 0;               // when kind is IPv4
    std::array<std::uint16_t, 8> ipv6{};  // when kind is IPv6, pieces in order
};

struct Url {
    std::string scheme;  // lower case, without ':'
    std::string username;
    std::string password;
    UrlHost host;
    std::optional<std::uint16_t> port;  // none when absent or the scheme's default
    std::vector<std::string> path;      // segments, already percent-encoded
    std::optional<std::string> query;   // without '?'; an empty query is present but empty
    std::optional<std::string> fragment;

    // The whole serialized URL.
    std::string href() const;
    // The path as "/a/b" ("/" for an empty path list).
    std::string pathname() const;
    // "scheme://host[:port]": the ASCII serialization of the URL's origin.
    std::string origin() const;
    // The port, or the scheme's default port.
    std::uint16_t port_or_default() const;
};

std::expected<Url, UrlError> parse_url(std::string_view input);

// The default port of a special scheme, or none.
std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept;

// Serializes an IPv4 address as four decimal numbers and an IPv6 address in its compressed
// lower-case form (without brackets).
std::string serialize_ipv4(std::uint32_t address);
std::string serialize_ipv6(const std::array<std::uint16_t, 8>& pieces);

// Maps a domain (UTF-8) to its ASCII form as the URL Standard's host parser does (no
// percent-decoding); none when the domain is refused.
std::optional<std::string> domain_to_ascii(std::string_view domain);

}  // namespace zevadev::platform
