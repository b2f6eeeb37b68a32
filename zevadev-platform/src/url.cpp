/*
 * Turns address text into a Url whose parts are already normalised, and joins such a Url back into
 * text. parse_url cleans the input, then moves one cursor through scheme, authority, path, query
 * and fragment, each stage starting where the one before it stopped. The host goes to parse_host,
 * which picks between IPv6, IPv4 and a domain name processed by ICU. Percent-encoding is done
 * while parsing, so href and the other Url methods join the stored strings without encoding again.
 * The first stage that fails ends the parse with its UrlError.
 */
#include "zevadev/platform/url.hpp"

#include <unicode/uidna.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <memory>

#include "zevadev/platform/assert.hpp"

namespace zevadev::platform {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
char to_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}
int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The percent-encode sets, as predicates over one byte. Every byte of a non-ASCII character
// is encoded by all of them.
enum class EncodeSet { Fragment, Query, SpecialQuery, Path, Userinfo };

// The sets build on each other: SpecialQuery and Path extend Query, and Userinfo extends Path, so
// a byte added to Query reaches all three. None of them holds '%', so an escape already in the
// input passes through and is not encoded twice.
bool in_set(unsigned char c, EncodeSet set) {
    if (c < 0x20 || c > 0x7e) return true;
    switch (set) {
        case EncodeSet::Fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        case EncodeSet::Query: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
        case EncodeSet::SpecialQuery: return in_set(c, EncodeSet::Query) || c == '\'';
        case EncodeSet::Path:
            return in_set(c, EncodeSet::Query) || c == '?' || c == '`' || c == '{' || c == '}';
        case EncodeSet::Userinfo:
            return in_set(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' ||
                   c == '@' || (c >= '[' && c <= '^') || c == '|';
    }
    return true;
}

// The byte must be unsigned before the shift, because a negative char would give a negative index
// into kHex. A space becomes "%20", and the two-byte character 0xC3 0xA9 becomes "%C3%A9".
void append_encoded(std::string& out, char ch, EncodeSet set) {
    const auto c = static_cast<unsigned char>(ch);
    if (in_set(c, set)) {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 15];
    } else {
        out += ch;
    }
}

std::string percent_decode(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        // A '%' without two hex digits after it is kept as plain text, so decoding cannot fail:
        // "%41" gives "A", while "%4" and "%zz" stay as they are. The result can hold any byte,
        // NUL and broken UTF-8 included, so callers have to check it.
        if (in[i] == '%' && i + 2 < in.size() && hex_value(in[i + 1]) >= 0 &&
            hex_value(in[i + 2]) >= 0) {
            out += char(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
            i += 2;
        } else {
            out += in[i];
        }
    }
    return out;
}

bool valid_utf8(std::string_view s) {
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(s.size());
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    while (i < length) {
        UChar32 c;
        // U8_NEXT moves i past the character it reads and sets c negative for an ill-formed
        // sequence, including one cut short by the end of the text.
        U8_NEXT(p, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

bool forbidden_domain_byte(unsigned char c) {
    if (c <= 0x20 || c == 0x7f) return true;
    switch (c) {
        case '#':
        case '%':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|': return true;
        default: return false;
    }
}

// ---- IPv4 ----

// One part of an IPv4 host; none on failure. Values beyond 32 bits saturate (they fail later).
std::optional<std::uint64_t> parse_ipv4_number(std::string_view in) {
    if (in.empty()) return std::nullopt;
    int radix = 10;
    if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
        in.remove_prefix(2);
        radix = 16;
    } else if (in.size() >= 2 && in[0] == '0') {
        in.remove_prefix(1);
        radix = 8;
    }
    // Nothing is left after a bare "0x", which counts as zero. A lone "0" does not get here, since
    // both prefix branches need at least two characters.
    if (in.empty()) return 0;
    std::uint64_t value = 0;
    for (char c : in) {
        int digit = hex_value(c);
        // hex_value accepts letters for every radix, so the comparison with radix is what refuses
        // them outside hexadecimal. It also refuses "09", whose leading zero selects octal.
        if (digit < 0 || digit >= radix || (radix != 16 && !is_digit(c))) return std::nullopt;
        // Capping at 2^40 keeps the next multiplication far from 64-bit overflow however many
        // digits follow, and the cap is still above the largest limit in parse_ipv4, 2^32.
        value = std::min<std::uint64_t>(value * std::uint64_t(radix) + std::uint64_t(digit),
                                        std::uint64_t(1) << 40);
    }
    return value;
}

// The result has at least one element, even for empty text, so callers may use back() without a
// check. "a." gives "a" and an empty part.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = s.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
}

bool ends_in_number(std::string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    // All-digit labels are tested separately because parse_ipv4_number refuses some of them.
    // "example.09" counts as ending in a number here, then fails in parse_ipv4, so it is refused
    // and not taken as a domain name.
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
    return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view in) {
    auto parts = split_dots(in);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = parse_ipv4_number(part);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::nullopt;
    // The last number fills all the bytes that the earlier ones leave. In "127.1" there are two
    // numbers, so the limit is 2^24, and the address is 1 + (127 << 24), or 127.0.0.1. With four
    // numbers the limit is 256, with one it is 2^32.
    const std::uint64_t limit = std::uint64_t(1) << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return std::nullopt;
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(address);
}

// ---- IPv6 ----

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
    std::array<std::uint16_t, 8> address{};
    int piece = 0;
    // Holds the index of the piece where "::" stood, or -1 while none has been seen. A second "::"
    // is refused, since the length of each gap would be unknown.
    int compress = -1;
    std::size_t p = 0;
    // Reads past the end give NUL, which spares the lookahead its bounds checks. A real NUL in the
    // text is still refused, by the later test of p against the size.
    auto at = [&](std::size_t i) -> char { return i < in.size() ? in[i] : '\0'; };
    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        compress = ++piece;
    }
    while (p < in.size()) {
        if (piece == 8) return std::nullopt;
        if (in[p] == ':') {
            if (compress != -1) return std::nullopt;
            ++p;
            compress = ++piece;
            continue;
        }
        std::uint32_t value = 0;
        int length = 0;
        while (length < 4 && p < in.size() && hex_value(in[p]) >= 0) {
            value = value * 16 + std::uint32_t(hex_value(in[p]));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return std::nullopt;
            // The digits just read as hexadecimal were the start of a dotted IPv4 tail, so the
            // cursor goes back to read them again as decimal. The tail fills two pieces, hence the
            // limit of 6 on the piece index.
            p -= std::size_t(length);
            if (piece > 6) return std::nullopt;
            int numbers_seen = 0;
            while (p < in.size()) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (in[p] == '.' && numbers_seen < 4)
                        ++p;
                    else
                        return std::nullopt;
                }
                if (!is_digit(at(p))) return std::nullopt;
                while (is_digit(at(p))) {
                    const int number = in[p] - '0';
                    if (ipv4_piece == -1)
                        ipv4_piece = number;
                    else if (ipv4_piece == 0)
                        return std::nullopt;
                    else
                        ipv4_piece = ipv4_piece * 10 + number;
                    if (ipv4_piece > 255) return std::nullopt;
                    ++p;
                }
                // Two decimal numbers share one 16-bit piece, the first in the high byte: 1 and 2
                // make 0x0102. The index therefore moves on only after the second and the fourth
                // number.
                address[piece] = std::uint16_t(address[piece] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        } else if (at(p) == ':') {
            ++p;
            // A single colon at the end, as in "1:", promises a piece that never comes.
            if (p >= in.size()) return std::nullopt;
        } else if (p < in.size()) {
            return std::nullopt;
        }
        address[piece] = std::uint16_t(value);
        ++piece;
    }
    if (compress != -1) {
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    return address;
}

// ---- hosts ----

struct UidnaDeleter {
    void operator()(UIDNA* p) const { uidna_close(p); }
};

const UIDNA* uts46() {
    // Opened on the first call and shared by all later ones. The initialisation of a local static
    // runs once even when several threads arrive together.
    static const std::unique_ptr<UIDNA, UidnaDeleter> instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* idna =
            uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
                            &status);
        ZV_ASSERT(U_SUCCESS(status) && idna != nullptr, "ICU UTS46 instance");
        return std::unique_ptr<UIDNA, UidnaDeleter>(idna);
    }();
    return instance.get();
}

// Brackets select IPv6, and their content is neither percent-decoded nor sent to ICU. For a domain
// name, kind keeps the default it has in UrlHost. In every case text holds the serialised form, so
// different spellings of one address compare equal.
std::expected<UrlHost, UrlError> parse_host(std::string_view input) {
    UrlHost host;
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2) return std::unexpected(UrlError::InvalidHost);
        auto pieces = parse_ipv6(input.substr(1, input.size() - 2));
        if (!pieces) return std::unexpected(UrlError::InvalidHost);
        host.kind = UrlHostKind::IPv6;
        host.ipv6 = *pieces;
        host.text = "[" + serialize_ipv6(*pieces) + "]";
        return host;
    }
    // Decoding comes before the ICU step so that "ex%61mple.com" and "example.com" give the same
    // host. Delimiters uncovered by it, such as '/' from "%2F", are refused in domain_to_ascii.
    const std::string domain = percent_decode(input);
    auto ascii = domain_to_ascii(domain);
    if (!ascii) return std::unexpected(UrlError::InvalidHost);
    // The test runs on the ASCII form, after ICU has mapped other digit forms, such as fullwidth
    // ones, to ASCII digits.
    if (ends_in_number(*ascii)) {
        auto address = parse_ipv4(*ascii);
        if (!address) return std::unexpected(UrlError::InvalidHost);
        host.kind = UrlHostKind::IPv4;
        host.ipv4 = *address;
        host.text = serialize_ipv4(*address);
        return host;
    }
    host.text = std::move(*ascii);
    return host;
}

bool is_special_non_file(std::string_view scheme) {
    return default_port(scheme).has_value();
}

bool is_single_dot(std::string_view s) {
    return s == "." || s == "%2e" || s == "%2E";
}

// The segment arrives already encoded, but '%' is left alone by the path set, so dots written as
// "%2e" in either case are still recognisable here.
bool is_double_dot(std::string_view s) {
    if (s.size() == 2) return s == "..";
    std::string lower(s);
    for (auto& c : lower) c = to_lower(c);
    return lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

}  // namespace

std::string_view url_error_text(UrlError error) noexcept {
    switch (error) {
        case UrlError::InvalidUtf8: return "the address is not valid UTF-8";
        case UrlError::MissingScheme: return "the address has no scheme";
        case UrlError::UnsupportedScheme: return "the address's scheme is not supported";
        case UrlError::MissingHost: return "the address has no host";
        case UrlError::InvalidHost: return "the address's host is not valid";
        case UrlError::InvalidPort: return "the address's port is not valid";
    }
    return "invalid address";
}

// Doubles as the list of schemes that parse_url accepts, by way of is_special_non_file. Adding a
// scheme here makes it parseable too, with the special-URL rules for slashes and hosts.
std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

std::string serialize_ipv4(std::uint32_t address) {
    std::string out;
    for (int i = 3; i >= 0; --i) {
        out += std::to_string((address >> (8 * i)) & 0xff);
        if (i > 0) out += '.';
    }
    return out;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& pieces) {
    // The first longest run of two or more zero pieces becomes "::".
    int best_start = -1, best_length = 1;
    for (int i = 0; i < 8;) {
        if (pieces[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && pieces[j] == 0) ++j;
        // The strict comparison keeps the first of two equal runs, and starting best_length at 1
        // leaves a lone zero piece written as "0".
        if (j - i > best_length) {
            best_start = i;
            best_length = j - i;
        }
        i = j;
    }
    std::string out;
    for (int i = 0; i < 8; ++i) {
        if (i == best_start) {
            // The piece before the run has already added its own colon, so one more completes the
            // "::"; only a run at the very start needs both. 2001:db8:0:0:1:0:0:1 becomes
            // "2001:db8::1:0:0:1".
            out += (i == 0) ? "::" : ":";
            i += best_length - 1;
            continue;
        }
        char buffer[8];
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, pieces[i], 16);
        out.append(buffer, end);
        if (i < 7) out += ':';
    }
    return out;
}

std::optional<std::string> domain_to_ascii(std::string_view domain) {
    if (!valid_utf8(domain)) return std::nullopt;
    std::string out(std::max<std::size_t>(domain.size() * 4 + 16, 256), '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t length =
        uidna_nameToASCII_UTF8(uts46(), domain.data(), static_cast<std::int32_t>(domain.size()),
                               out.data(), static_cast<std::int32_t>(out.size()), &info, &status);
    // On overflow ICU returns the full length it needs, so the second call has room. The status
    // must be reset first, because ICU functions return at once when handed a failure code.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.assign(static_cast<std::size_t>(length) + 1, '\0');
        status = U_ZERO_ERROR;
        info = UIDNA_INFO_INITIALIZER;
        length = uidna_nameToASCII_UTF8(uts46(), domain.data(),
                                        static_cast<std::int32_t>(domain.size()), out.data(),
                                        static_cast<std::int32_t>(out.size()), &info, &status);
    }
    if (U_FAILURE(status)) return std::nullopt;
    // The URL Standard turns off CheckHyphens and VerifyDnsLength; ICU still reports those
    // findings, so they are masked out. Every other finding refuses the domain.
    const std::uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                  UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                  UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    if ((info.errors & ~ignored) != 0) return std::nullopt;
    // The buffer is cut to the written length before the byte check below, which would otherwise
    // meet the NUL filler and refuse every domain.
    out.resize(static_cast<std::size_t>(length));
    if (out.empty()) return std::nullopt;
    // The check is made on ICU's output, not its input, because the mapping can produce ASCII
    // delimiters: the fullwidth solidus U+FF0F turns into '/'.
    for (char c : out)
        if (forbidden_domain_byte(static_cast<unsigned char>(c))) return std::nullopt;
    return out;
}

std::expected<Url, UrlError> parse_url(std::string_view raw) {
    // Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
    while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
    while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
    std::string input;
    input.reserve(raw.size());
    for (char c : raw)
        if (c != '\t' && c != '\n' && c != '\r') input += c;
    if (!valid_utf8(input)) return std::unexpected(UrlError::InvalidUtf8);

    Url url;
    std::size_t p = 0;
    const std::size_t n = input.size();

    // Scheme.
    if (n == 0 || !is_alpha(input[0])) return std::unexpected(UrlError::MissingScheme);
    while (p < n && (is_alpha(input[p]) || is_digit(input[p]) || input[p] == '+' ||
                     input[p] == '-' || input[p] == '.')) {
        url.scheme += to_lower(input[p]);
        ++p;
    }
    if (p >= n || input[p] != ':') return std::unexpected(UrlError::MissingScheme);
    ++p;
    // This check also guarantees that default_port has a value for the scheme when the port is
    // examined further down.
    if (!is_special_non_file(url.scheme)) return std::unexpected(UrlError::UnsupportedScheme);

    // Any run of slashes and backslashes introduces the authority of a special URL.
    while (p < n && (input[p] == '/' || input[p] == '\\')) ++p;

    // Authority: the userinfo ends at the last '@' before the host's end.
    const auto authority_end = [&](std::size_t from) {
        std::size_t i = from;
        while (i < n && input[i] != '/' && input[i] != '\\' && input[i] != '?' && input[i] != '#')
            ++i;
        return i;
    };
    const std::size_t end = authority_end(p);
    // A view into input, as are the host and port texts cut from it, so input must not change from
    // here on.
    std::string_view authority(input.data() + p, end - p);
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        const std::string_view userinfo = authority.substr(0, at);
        bool password_seen = false;
        for (char c : userinfo) {
            // Only the first colon separates name from password. With the last '@' as the end,
            // "a@b:c:d@host" gives the username "a%40b" and the password "c%3Ad".
            if (c == ':' && !password_seen) {
                password_seen = true;
                continue;
            }
            append_encoded(password_seen ? url.password : url.username, c, EncodeSet::Userinfo);
        }
        authority.remove_prefix(at + 1);
        if (authority.empty()) return std::unexpected(UrlError::MissingHost);
    }
    // Host and port: a ':' outside brackets starts the port.
    std::size_t colon = std::string_view::npos;
    bool inside_brackets = false;
    // The colons of an IPv6 address lie inside brackets and must not be taken for the port
    // separator: in "[::1]:8080" only the last one counts.
    for (std::size_t i = 0; i < authority.size(); ++i) {
        if (authority[i] == '[')
            inside_brackets = true;
        else if (authority[i] == ']')
            inside_brackets = false;
        else if (authority[i] == ':' && !inside_brackets) {
            colon = i;
            break;
        }
    }
    const std::string_view host_text = authority.substr(0, colon);
    if (host_text.empty()) return std::unexpected(UrlError::MissingHost);
    auto host = parse_host(host_text);
    if (!host) return std::unexpected(host.error());
    url.host = std::move(*host);
    if (colon != std::string_view::npos) {
        const std::string_view port_text = authority.substr(colon + 1);
        std::uint32_t port = 0;
        for (char c : port_text) {
            if (!is_digit(c)) return std::unexpected(UrlError::InvalidPort);
            port = port * 10 + std::uint32_t(c - '0');
            // Checking after each digit keeps the value from overflowing, whatever the number of
            // digits. Leading zeros are harmless: "0080" is 80.
            if (port > 65535) return std::unexpected(UrlError::InvalidPort);
        }
        if (!port_text.empty() && port != *default_port(url.scheme))
            url.port = static_cast<std::uint16_t>(port);
    }
    p = end;

    // Path: the first slash or backslash opens it; segments end at either, and dot segments are
    // resolved as they complete.
    if (p < n && (input[p] == '/' || input[p] == '\\')) ++p;
    std::string buffer;
    for (;;) {
        const bool at_end = p >= n || input[p] == '?' || input[p] == '#';
        const char c = at_end ? '\0' : input[p];
        if (at_end || c == '/' || c == '\\') {
            if (is_double_dot(buffer)) {
                // A double dot at the root has nothing to remove and is ignored. When a dot
                // segment comes last, an empty segment follows it to keep the trailing slash:
                // "/a/b/.." becomes "/a/".
                if (!url.path.empty()) url.path.pop_back();
                if (at_end) url.path.emplace_back();
            } else if (is_single_dot(buffer)) {
                if (at_end) url.path.emplace_back();
            } else {
                url.path.push_back(buffer);
            }
            buffer.clear();
            if (at_end) break;
        } else {
            append_encoded(buffer, c, EncodeSet::Path);
        }
        ++p;
    }

    if (p < n && input[p] == '?') {
        ++p;
        std::string query;
        while (p < n && input[p] != '#') append_encoded(query, input[p++], EncodeSet::SpecialQuery);
        url.query = std::move(query);
    }
    if (p < n && input[p] == '#') {
        ++p;
        std::string fragment;
        while (p < n) append_encoded(fragment, input[p++], EncodeSet::Fragment);
        url.fragment = std::move(fragment);
    }
    return url;
}

std::string Url::pathname() const {
    // parse_url leaves at least one segment, so this serves a Url that was filled in some other
    // way.
    if (path.empty()) return "/";
    std::string out;
    for (const auto& segment : path) {
        out += '/';
        out += segment;
    }
    return out;
}

std::string Url::origin() const {
    std::string out = scheme + "://" + host.text;
    if (port) out += ":" + std::to_string(*port);
    return out;
}

// Gives 0 when no port is stored and the scheme has no default, which cannot happen for a Url that
// came from parse_url.
std::uint16_t Url::port_or_default() const {
    return port ? *port : default_port(scheme).value_or(0);
}

std::string Url::href() const {
    std::string out = scheme + "://";
    // The '@' appears if either part is present. An empty password loses its colon, so "user:@h"
    // comes back as "user@h", while a password without a username keeps it, as in ":pw@h".
    if (!username.empty() || !password.empty()) {
        out += username;
        if (!password.empty()) out += ":" + password;
        out += '@';
    }
    out += host.text;
    if (port) out += ":" + std::to_string(*port);
    out += pathname();
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

}  // namespace zevadev::platform
