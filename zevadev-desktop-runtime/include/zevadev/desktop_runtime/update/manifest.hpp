#pragma once

// The signed update manifest "latest.json": its reading, the text its Ed25519 signature covers
// and the artifact names of the release. Pure functions; the check and the launch apply both
// read a manifest through read_update_manifest.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zevadev::desktop_runtime::update {

// What this build updates from: the update-signing public key (standard Base64 of 32 bytes) and
// the stable manifest URL. An empty key means the build has no update feed.
struct UpdateFeed {
    std::string public_key{};
    std::string stable_url{};
};

// The feed of this build's settings; none when its key is empty.
std::optional<UpdateFeed> build_update_feed();

// A manifest longer than this is refused before it is parsed.
inline constexpr std::size_t kMaxManifestSize = 65536;

struct ManifestInvalid {
    std::string reason{};
    friend bool operator==(const ManifestInvalid&, const ManifestInvalid&) = default;
};
struct Unverified {
    friend bool operator==(const Unverified&, const Unverified&) = default;
};
using ManifestFailure = std::variant<ManifestInvalid, Unverified>;

// One platform's entry of the manifest.
struct LatestPlatform {
    std::string url{};
    std::string signature{};
    std::optional<std::string> signature_v2{};
    std::string sha256{};
    std::uint64_t size = 0;
};

struct SelectedUpdate {
    std::string version{};
    std::optional<std::string> notes{};
    std::optional<std::string> pub_date{};
    std::string channel{};  // "stable" or "beta"
    std::optional<std::int32_t> fleet_min_schema{};
    std::string platform_key{};
    std::string url{};
    std::string sha256{};
    std::uint64_t size = 0;
    std::string manifest_text{};  // the manifest exactly as read
};

// The fields the signature covers.
struct SignedFields {
    std::string channel{};
    std::string version{};
    std::string platform_key{};
    std::string url{};
    std::string sha256{};
    std::uint64_t size = 0;
    std::optional<std::int32_t> fleet_min_schema{};
    std::string expires{};
};

// The version-2 signed text: one "key=value" line per field under a fixed first line.
std::string signed_manifest_text(const SignedFields& fields);

// True when `signature_v2` (Base64 of 64 bytes) is a valid signature of `signed_text` under the
// public key (Base64 of 32 bytes).
bool verify_manifest_signature(std::string_view signed_text, std::string_view signature_v2,
                               std::string_view public_key);

// Reads, checks and verifies a manifest for one platform at `now`.
std::expected<SelectedUpdate, ManifestFailure> read_update_manifest(
    std::string_view manifest, std::string_view public_key, std::string_view platform_key,
    std::chrono::system_clock::time_point now);

// "zevadev-<v>-linux-<arch>.tar.gz" or "Zevadev-<v>-<arch>.AppImage"; none for another key.
std::optional<std::string> artifact_file_name(std::string_view platform_key,
                                              std::string_view version);

// An RFC 3339 time stamp ("2026-06-30T00:00:00Z", "2026-06-30t02:00:00.5+02:00") as an instant.
std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> parse_rfc3339(
    std::string_view text);

}  // namespace zevadev::desktop_runtime::update
