/*
 * Turns the text of an update manifest into a verified offer for one platform, or a reason for
 * refusing it. read_update_manifest leads: it parses strictly, checks every platform entry, picks
 * the one asked for, rebuilds the signed text from the parsed values, verifies it with Ed25519 and
 * only then looks at the expiry. Notes and other optional fields may be missing or null, but a
 * wrong type or a repeated known member refuses the whole manifest. The feed settings, the
 * timestamp parser and the artifact names that the update check relies on are here as well.
 */
#include "zevadev/desktop_runtime/update/manifest.hpp"

#include <array>

#include "zevadev/desktop_runtime/build_settings.hpp"
#include "zevadev/desktop_runtime/update/policy.hpp"
#include "zevadev/platform/base64.hpp"
#include "zevadev/platform/crypto.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::desktop_runtime::update {

namespace json = platform::json;
using namespace std::chrono;

namespace {

std::string_view trim(std::string_view s) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

std::unexpected<ManifestFailure> invalid(std::string reason) {
    return std::unexpected(ManifestFailure(ManifestInvalid{std::move(reason)}));
}

// Looks members up by name, refusing a listed name that occurs twice.
class Fields {
public:
    template <std::size_t N>
    static std::optional<Fields> of(const json::Value& object,
                                    const std::array<std::string_view, N>& names) {
        // Holds pointers into `object`, which must outlive the result. Members outside `names` are
        // skipped, so new ones can be added to the manifest without breaking this reader.
        Fields out;
        for (const auto& member : object.members()) {
            for (std::string_view name : names) {
                if (member.key != name) continue;
                // JSON allows repeated names, and readers differ on which one wins; refusing them
                // leaves one meaning.
                if (out.find(name)) return std::nullopt;
                out.found_.emplace_back(name, &member.value);
            }
        }
        return out;
    }
    const json::Value* find(std::string_view name) const {
        for (const auto& [key, value] : found_) {
            if (key == name) return value;
        }
        return nullptr;
    }

private:
    std::vector<std::pair<std::string_view, const json::Value*>> found_;
};

// nullopt: wrong type; an empty inner optional: missing or null.
std::optional<std::optional<std::string>> text_or_null(const json::Value* v) {
    if (!v || v->is_null()) return std::optional<std::string>{};
    if (!v->is_string()) return std::nullopt;
    return std::optional<std::string>(v->as_string());
}

const std::string* required_text(const json::Value* v) {
    return v && v->is_string() ? &v->as_string() : nullptr;
}

// Upper case is refused, so a digest has just one accepted spelling.
bool is_lower_hex_digest(std::string_view s) {
    if (s.size() != 64) return false;
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

struct Parsed {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::optional<std::int32_t> fleet_min_schema;
    // Stands when the manifest names no channel, and then goes into the signed text as "stable"
    // too.
    std::string channel = "stable";
    std::optional<std::string> expires;
    std::vector<std::pair<std::string, LatestPlatform>> platforms;
};

// A missing or null signature_v2 passes here; read_update_manifest refuses it later, and only for
// the chosen platform. The other four members are required.
std::optional<LatestPlatform> parse_platform(const json::Value& v) {
    static constexpr std::array<std::string_view, 5> kNames = {"url", "signature", "signature_v2",
                                                               "sha256", "size"};
    if (!v.is_object()) return std::nullopt;
    auto fields = Fields::of(v, kNames);
    if (!fields) return std::nullopt;
    const std::string* url = required_text(fields->find("url"));
    const std::string* signature = required_text(fields->find("signature"));
    const std::string* sha256 = required_text(fields->find("sha256"));
    const auto signature_v2 = text_or_null(fields->find("signature_v2"));
    const json::Value* size = fields->find("size");
    // The earlier conditions guard the later ones: as_u64 is asked only once size is known to be
    // an integer, and its empty result refuses values it can't represent.
    if (!url || !signature || !sha256 || !signature_v2 || !size || !size->is_number() ||
        !size->is_integer() || !size->as_u64()) {
        return std::nullopt;
    }
    return LatestPlatform{.url = *url,
                          .signature = *signature,
                          .signature_v2 = *signature_v2,
                          .sha256 = *sha256,
                          .size = *size->as_u64()};
}

std::optional<Parsed> parse_manifest(std::string_view text) {
    auto value = json::parse(text);
    if (!value || !value->is_object()) return std::nullopt;
    static constexpr std::array<std::string_view, 7> kNames = {
        "version", "notes", "pub_date", "platforms", "fleet_min_schema", "channel", "expires"};
    auto fields = Fields::of(*value, kNames);
    if (!fields) return std::nullopt;

    Parsed out;
    const std::string* version = required_text(fields->find("version"));
    const auto notes = text_or_null(fields->find("notes"));
    const auto pub_date = text_or_null(fields->find("pub_date"));
    const auto expires = text_or_null(fields->find("expires"));
    const json::Value* platforms = fields->find("platforms");
    // `!notes` tests the outer optional, so it means a wrong type; absent notes pass as an empty
    // inner optional.
    if (!version || version->empty() || !notes || !pub_date || !expires || !platforms ||
        !platforms->is_object() || platforms->members().empty()) {
        return std::nullopt;
    }
    out.version = *version;
    out.notes = *notes;
    out.pub_date = *pub_date;
    out.expires = *expires;

    if (const json::Value* schema = fields->find("fleet_min_schema"); schema && !schema->is_null()) {
        const auto n = schema->is_number() && schema->is_integer() ? schema->as_i64() : std::nullopt;
        // The bounds are checked before the cast below, which would otherwise change the number
        // without notice.
        if (!n || *n < INT32_MIN || *n > INT32_MAX) return std::nullopt;
        out.fleet_min_schema = static_cast<std::int32_t>(*n);
    }
    if (const json::Value* channel = fields->find("channel")) {
        // Unlike the optional texts, a null channel is refused; only leaving the member out
        // selects the default.
        if (!channel->is_string()) return std::nullopt;
        if (channel->as_string() != "stable" && channel->as_string() != "beta") return std::nullopt;
        out.channel = channel->as_string();
    }
    for (const auto& member : platforms->members()) {
        // A platform named twice would leave it open which entry is meant.
        for (const auto& [key, _] : out.platforms) {
            if (key == member.key) return std::nullopt;
        }
        auto platform = parse_platform(member.value);
        if (!platform) return std::nullopt;
        out.platforms.emplace_back(member.key, std::move(*platform));
    }
    return out;
}

// Reads exactly two digits, so "07" gives 7 and "7:" fails. `out` is left alone on failure.
bool two_digits(std::string_view s, std::size_t at, int& out) {
    if (at + 2 > s.size()) return false;
    const char a = s[at], b = s[at + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9') return false;
    out = (a - '0') * 10 + (b - '0');
    return true;
}

}  // namespace

std::optional<UpdateFeed> build_update_feed() {
    const std::string_view key = trim(update_public_key());
    // No key means no feed, which the update check reports as not configured.
    if (key.empty()) return std::nullopt;
    return UpdateFeed{.public_key = std::string(key),
                      .stable_url = std::string(update_manifest_url())};
}

// Parses an RFC 3339 timestamp into UTC with nanosecond precision, or nothing if a character is
// missing, out of place or left over. Example: a time of 03:04:05.5+01:30 becomes 01:34:05.5 UTC.
std::optional<sys_time<nanoseconds>> parse_rfc3339(std::string_view s) {
    int y1, y2, mo, d, h, mi, se;
    // The length test comes first because the fixed positions below are indexed directly; 20 is
    // the shortest form, 19 characters plus "Z".
    if (s.size() < 20 || !two_digits(s, 0, y1) || !two_digits(s, 2, y2) || s[4] != '-' ||
        !two_digits(s, 5, mo) || s[7] != '-' || !two_digits(s, 8, d) ||
        (s[10] != 'T' && s[10] != 't') || !two_digits(s, 11, h) || s[13] != ':' ||
        !two_digits(s, 14, mi) || s[16] != ':' || !two_digits(s, 17, se)) {
        return std::nullopt;
    }
    const year_month_day date{year(y1 * 100 + y2), month(static_cast<unsigned>(mo)),
                              day(static_cast<unsigned>(d))};
    // date.ok() refuses days such as 30 February. Second 60 is let through for leap seconds and
    // rolls into the next minute in the sum at the end.
    if (!date.ok() || h > 23 || mi > 59 || se > 60) return std::nullopt;
    std::size_t at = 19;
    nanoseconds fraction{0};
    if (at < s.size() && s[at] == '.') {
        ++at;
        const std::size_t start = at;
        std::int64_t digits = 0;
        int used = 0;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
            // Digits after the ninth are consumed but dropped, so a long fraction can't overflow
            // the integer.
            if (used < 9) {
                digits = digits * 10 + (s[at] - '0');
                ++used;
            }
            ++at;
        }
        if (at == start) return std::nullopt;
        // Scales to nanoseconds: ".5" leaves digits 5 and used 1, and eight more steps make it
        // 500000000.
        for (; used < 9; ++used) digits *= 10;
        fraction = nanoseconds(digits);
    }
    if (at >= s.size()) return std::nullopt;
    minutes offset{0};
    if (s[at] == 'Z' || s[at] == 'z') {
        ++at;
    } else if (s[at] == '+' || s[at] == '-') {
        int oh, om;
        // The length is tested before s[at + 3] is read; "+0130" without the colon is refused.
        if (!two_digits(s, at + 1, oh) || at + 3 >= s.size() || s[at + 3] != ':' ||
            !two_digits(s, at + 4, om) || oh > 23 || om > 59) {
            return std::nullopt;
        }
        offset = hours(oh) + minutes(om);
        if (s[at] == '-') offset = -offset;
        at += 6;
    } else {
        return std::nullopt;
    }
    if (at != s.size()) return std::nullopt;
    // Local time is ahead of UTC for a positive offset, so the offset is subtracted.
    return sys_days(date) + hours(h) + minutes(mi) + seconds(se) + fraction - offset;
}

// With version 1.2.3, "linux-x86_64" gives "zevadev-1.2.3-linux-x86_64.tar.gz" and
// "linux-aarch64-appimage" gives "Zevadev-1.2.3-aarch64.AppImage". Other keys give nothing, which
// stage_update treats as invalid data.
std::optional<std::string> artifact_file_name(std::string_view platform_key,
                                              std::string_view version) {
    const std::string v(version);
    for (std::string_view arch : {"x86_64", "aarch64"}) {
        const std::string base = "linux-" + std::string(arch);
        if (platform_key == base) return "zevadev-" + v + "-linux-" + std::string(arch) + ".tar.gz";
        if (platform_key == base + "-appimage") {
            return "Zevadev-" + v + "-" + std::string(arch) + ".AppImage";
        }
    }
    return std::nullopt;
}

// Must match what the signer signed byte for byte: the header line, the order, the key names and
// the newline after the last line. Changing any of them makes existing signatures fail.
std::string signed_manifest_text(const SignedFields& f) {
    std::string out = "zevadev-desktop-update-v2\n";
    const auto line = [&](std::string_view key, std::string_view value) {
        out.append(key).append("=").append(value).push_back('\n');
    };
    line("channel", f.channel);
    line("version", f.version);
    line("platform", f.platform_key);
    line("url", f.url);
    line("sha256", f.sha256);
    line("size", std::to_string(f.size));
    // A missing schema is written as 0, so leaving it out and stating 0 yield the same text.
    line("fleet_min_schema", std::to_string(f.fleet_min_schema.value_or(0)));
    line("expires", f.expires);
    return out;
}

bool verify_manifest_signature(std::string_view signed_text, std::string_view signature_v2,
                               std::string_view public_key) {
    const auto key = platform::base64_decode(trim(public_key));
    const auto signature = platform::base64_decode(signature_v2);
    // Ed25519 keys have 32 bytes and signatures 64; other lengths, like bad base64, count as a
    // failed verification.
    if (!key || key->size() != 32 || !signature || signature->size() != 64) return false;
    return platform::ed25519_verify(*key, platform::as_bytes(signed_text), *signature);
}

std::expected<SelectedUpdate, ManifestFailure> read_update_manifest(
    std::string_view manifest, std::string_view public_key, std::string_view platform_key,
    system_clock::time_point now) {
    // Checked before parsing, so an oversized text costs no parser work.
    if (manifest.size() > kMaxManifestSize) return invalid("latest.json too large");
    auto parsed = parse_manifest(manifest);
    if (!parsed) return invalid("latest.json");

    // Covers every platform, not just the one asked for: one bad entry refuses the manifest for
    // all devices.
    for (const auto& [key, p] : parsed->platforms) {
        if (p.signature.empty() || !p.url.starts_with("https://") ||
            !is_lower_hex_digest(p.sha256) || p.size == 0) {
            return invalid("latest.json platform");
        }
    }
    // Points into parsed->platforms, so that vector mustn't change from here on. parse_manifest
    // has refused repeated keys, so at most one entry matches.
    const LatestPlatform* chosen = nullptr;
    for (const auto& [key, p] : parsed->platforms) {
        if (key == platform_key) chosen = &p;
    }
    if (!chosen) return invalid("latest.json has no artifact for this platform");

    if (!is_dotted_number(parsed->version)) return invalid("latest.json field");
    // Refuses spaces and control characters; a newline in the URL would add a line to the signed
    // text. The unsigned type matters, since bytes above 127 could otherwise be negative and fall
    // below 33.
    for (unsigned char c : chosen->url) {
        if (c < 33 || c == 127) return invalid("latest.json field");
    }

    if (!parsed->expires || !chosen->signature_v2) {
        return std::unexpected(ManifestFailure(Unverified{}));
    }
    // Uses the platform key asked for, so a signature made for another platform's entry doesn't
    // verify.
    const std::string text = signed_manifest_text({.channel = parsed->channel,
                                                   .version = parsed->version,
                                                   .platform_key = std::string(platform_key),
                                                   .url = chosen->url,
                                                   .sha256 = chosen->sha256,
                                                   .size = chosen->size,
                                                   .fleet_min_schema = parsed->fleet_min_schema,
                                                   .expires = *parsed->expires});
    if (!verify_manifest_signature(text, *chosen->signature_v2, public_key)) {
        return std::unexpected(ManifestFailure(Unverified{}));
    }
    const auto expires = parse_rfc3339(*parsed->expires);
    if (!expires) return invalid("latest.json field");
    // The expiry instant itself already counts as expired. The value was part of the signed text,
    // so it couldn't be extended without a new signature.
    if (time_point_cast<nanoseconds>(now) >= *expires) return invalid("update manifest expired");

    // manifest_text keeps the manifest exactly as received; stage_update stores it beside the
    // artifact.
    return SelectedUpdate{.version = parsed->version,
                          .notes = parsed->notes,
                          .pub_date = parsed->pub_date,
                          .channel = parsed->channel,
                          .fleet_min_schema = parsed->fleet_min_schema,
                          .platform_key = std::string(platform_key),
                          .url = chosen->url,
                          .sha256 = chosen->sha256,
                          .size = chosen->size,
                          .manifest_text = std::string(manifest)};
}

}  // namespace zevadev::desktop_runtime::update
