/*
 * Finds a newer release for this device, downloads it and reports the outcome as a status with
 * text for the user. check_and_stage_update drives the flow: it rules out installs that can't
 * update, fetches the stable manifest and perhaps the beta one, picks the newer offer and hands it
 * to stage_update. A fetch has three outcomes that must stay apart: an error, an empty optional
 * for nothing to offer, and an update whose signature has been verified. Staging keeps one folder
 * per version, with a record file that tells whether the folder can be reused.
 */
#include "zevadev/desktop_runtime/update/check.hpp"

#include <fstream>

#include "zevadev/desktop_runtime/telemetry/files.hpp"
#include "zevadev/desktop_runtime/update/policy.hpp"
#include "zevadev/desktop_runtime/update/staging.hpp"
#include "zevadev/platform/file_ops.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::desktop_runtime::update {

namespace fs = std::filesystem;
namespace json = platform::json;

namespace {

// 1 GiB, checked before the download starts; a size of exactly this value passes.
constexpr std::uint64_t kMaxArtifactSize = 1073741824;

// Compares parsed versions because text order would put "1.10.0" below "1.9.0". Equal versions
// give false.
bool greater(std::string_view a, std::string_view b) {
    return parse_version_triple(a) > parse_version_triple(b);
}

// Decodes one UTF-8 sequence at `i` (input is valid UTF-8 from the JSON reader).
char32_t next_code_point(std::string_view s, std::size_t& i, std::size_t& len) {
    // Example: the bytes C3 A9 give len 2; the first contributes 0x03, and (0x03 << 6) | 0x29 is
    // 0xE9.
    const auto c = static_cast<unsigned char>(s[i]);
    len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // A sequence cut off by the end of the text is taken as a single byte, so the loop below never
    // reads past it.
    if (i + len > s.size()) len = 1;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return cp;
}

// Drops control characters except the newline, and the direction marks that could reorder the text
// on screen. Tabs and carriage returns go too.
bool removed_from_notes(char32_t cp) {
    return (cp < 0x20 && cp != '\n') || (cp >= 0x7F && cp <= 0x9F) || cp == 0x200E ||
           cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

// Tab and carriage return aren't listed because removed_from_notes has already dropped them when
// this is asked.
bool is_space(char32_t cp) {
    return cp == ' ' || cp == '\n' || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

}  // namespace

std::string_view update_failure_message(UpdateFailureKind kind) noexcept {
    switch (kind) {
        case UpdateFailureKind::NotConfigured: return "Updates come from official Zevadev builds.";
        case UpdateFailureKind::NoPlatform: return "Updates aren't available for this device yet.";
        case UpdateFailureKind::Network:
            return "Couldn't check for updates. Check your connection and try again.";
        case UpdateFailureKind::ManifestInvalid:
        case UpdateFailureKind::Unverified:
            return "The update couldn't be verified, so it wasn't downloaded.";
        case UpdateFailureKind::Integrity:
            return "The update download didn't match its signature and was removed.";
        case UpdateFailureKind::InstallFailed:
            return "The update couldn't be installed. Zevadev kept this version.";
    }
    // Reached only for a value outside the enumerators; the switch has no default, so compilers
    // can warn when a new kind is left out.
    return "";
}

UpdateFailure to_update_failure(const ManifestFailure& failure) {
    if (const auto* invalid = std::get_if<ManifestInvalid>(&failure)) {
        return {UpdateFailureKind::ManifestInvalid, invalid->reason};
    }
    return {UpdateFailureKind::Unverified, "unverified"};
}

// Filters, then trims, then cuts, in that order, so removed characters neither shield spaces at
// the ends nor use up the limit. Missing notes give an empty string.
std::string clean_release_notes(const std::optional<std::string>& notes) {
    if (!notes) return {};
    // The views point into `notes`, which outlives them; the bytes are copied only when `out` is
    // built.
    std::vector<std::pair<char32_t, std::string_view>> kept;
    const std::string_view s = *notes;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t len = 1;
        const char32_t cp = next_code_point(s, i, len);
        if (!removed_from_notes(cp)) kept.emplace_back(cp, s.substr(i, len));
        i += len;
    }
    std::size_t begin = 0, end = kept.size();
    while (begin < end && is_space(kept[begin].first)) ++begin;
    while (end > begin && is_space(kept[end - 1].first)) --end;
    std::string out;
    constexpr std::size_t kMaxChars = 500;
    // Counts code points, not bytes, so a cut never splits a character. Trimmed notes of 600
    // become 500 plus the ellipsis; exactly 500 stay unchanged.
    const std::size_t take = std::min(end - begin, kMaxChars);
    for (std::size_t k = begin; k < begin + take; ++k) out.append(kept[k].second);
    if (end - begin > kMaxChars) out.append("\u2026");
    return out;
}

long update_feed_time_limit(std::string_view url) noexcept {
    // Chosen by the end of the URL alone: a manifest address with a query after "latest.json"
    // would get the longer limit.
    return url.ends_with("/latest.json") ? 30 : 900;
}

// stage_update compares this text byte for byte with the file on disk, so a change to the members
// or their order makes folders staged earlier count as not ready.
std::string staged_record_text(std::string_view version, std::string_view sha256) {
    json::Value record = json::Value::object();
    record.append("version", json::Value::string(std::string(version)));
    record.append("sha256", json::Value::string(std::string(sha256)));
    return json::to_compact(record);
}

FetchResult fetch_channel_manifest(net::HttpClient& client, const std::optional<UpdateFeed>& feed,
                                   const std::optional<std::string>& platform_key,
                                   std::string_view running_version, UpdateChannel wanted,
                                   const std::string& manifest_url,
                                   std::chrono::system_clock::time_point now) {
    if (!feed) return std::unexpected(UpdateFailure{UpdateFailureKind::NotConfigured, {}});
    if (!platform_key) return std::unexpected(UpdateFailure{UpdateFailureKind::NoPlatform, {}});
    // The cap lies one byte above what read_update_manifest accepts, leaving room for a body that
    // is too long to be recognized and refused there.
    auto body = net::get_capped(client, manifest_url, update_feed_time_limit(manifest_url),
                                kMaxManifestSize + 1);
    if (!body) return std::unexpected(UpdateFailure{UpdateFailureKind::Network, body.error().message});
    auto selected = read_update_manifest(*body, feed->public_key, *platform_key, now);
    if (!selected) return std::unexpected(to_update_failure(selected.error()));
    // The channel comes from the signed fields, so a beta manifest served at the stable address
    // offers nothing. That is an empty result, not an error.
    if (selected->channel != update_channel_word(wanted)) return std::nullopt;
    // Has to be strictly newer, so neither the running version nor an older one is ever offered.
    if (!greater(selected->version, running_version)) return std::nullopt;
    return std::optional(std::move(*selected));
}

namespace {

std::expected<StageOutcome, StageError> stage_update(net::HttpClient& client,
                                                     const SelectedUpdate& update,
                                                     const fs::path& updates_folder,
                                                     const ProgressSink& progress) {
    const auto artifact = artifact_file_name(update.platform_key, update.version);
    if (!artifact) {
        return std::unexpected(
            StageError{StageError::Kind::InvalidData, "no Linux artifact for this platform"});
    }
    if (update.size > kMaxArtifactSize) {
        return std::unexpected(StageError{StageError::Kind::InvalidData, "update artifact too large"});
    }
    const std::string record = staged_record_text(update.version, update.sha256);
    // read_update_manifest has put the version through is_dotted_number before it serves as a
    // folder name here.
    const fs::path target = updates_folder / update.version;

    // Decides whether the folder from an earlier run can be reused. The record holds version and
    // digest, so a different artifact under the same version doesn't match.
    const auto ready = [&](const fs::path& folder) {
        std::error_code ec;
        // symlink_status doesn't follow links, so a link with the artifact's name isn't taken for
        // the file.
        if (!fs::is_regular_file(fs::symlink_status(folder / *artifact, ec))) return false;
        auto bytes = platform::read_file(folder / "zevadev-update.json", 4096, false);
        return bytes && platform::as_text(*bytes) == record;
    };
    const auto build = [&](const fs::path& staging) -> std::expected<fs::path, StageError> {
        const fs::path tree = staging / "tree";
        std::error_code ec;
        // create_directory returns false without an error when the folder already exists; that
        // counts as a failure too, so the build starts from an empty tree.
        if (!fs::create_directory(tree, ec) || ec) {
            return std::unexpected(StageError{StageError::Kind::Other, "create tree: " + ec.message()});
        }
        auto downloaded = download_verified_file(
            client, update.url, update_feed_time_limit(update.url), tree / *artifact,
            update.sha256, update.size, [&](int percent) {
                if (progress) progress(Downloading{percent, update.version});
            });
        if (!downloaded) return std::unexpected(downloaded.error());
        // Written only after the download has been verified, with the record last, so a tree that
        // has a record also has its other files.
        for (const auto& [name, text] : {std::pair<const char*, std::string_view>{"latest.json", update.manifest_text},
                                         {"zevadev-update.json", record}}) {
            if (auto err = telemetry::replace_file_atomically(tree / name, text)) {
                return std::unexpected(StageError{StageError::Kind::Other, err.message()});
            }
        }
        return tree;
    };
    return stage_into_folder(target, ready, build);
}

}  // namespace

UpdateStatus check_and_stage_update(net::HttpClient& client, const UpdateCheckInput& input,
                                    const ProgressSink& progress,
                                    std::chrono::system_clock::time_point now) {
    if (input.disabled) return Unavailable{std::string(kUpdatesManagedMessage)};
    if (!input.feed) {
        return Unavailable{std::string(update_failure_message(UpdateFailureKind::NotConfigured))};
    }
    if (const auto* message = std::get_if<std::string>(&input.install)) return Unavailable{*message};
    // The message case has returned above, so std::get finds the folder and doesn't throw.
    const fs::path& updates_folder = std::get<fs::path>(input.install);

    const std::string& stable_url = input.feed->stable_url;
    FetchResult result = fetch_channel_manifest(client, input.feed, input.platform_key,
                                                input.running_version, UpdateChannel::Stable,
                                                stable_url, now);
    constexpr std::string_view kStablePath = "/stable/latest/";
    // The beta address is derived by swapping the path part: ".../stable/latest/latest.json"
    // becomes ".../beta/latest/latest.json". If the stable address lacks that part, only stable is
    // checked.
    if (const auto at = stable_url.find(kStablePath);
        input.channel == UpdateChannel::Beta && at != std::string::npos) {
        std::string beta_url = stable_url;
        beta_url.replace(at, kStablePath.size(), "/beta/latest/");
        FetchResult beta = fetch_channel_manifest(client, input.feed, input.platform_key,
                                                  input.running_version, UpdateChannel::Beta,
                                                  beta_url, now);
        // A working beta answer, even an empty one, replaces a stable failure. If both fail the
        // stable error is reported, and a beta failure alone is ignored.
        if (!result && beta) {
            result = std::move(beta);
        } else if (result && beta && *beta) {
            // Stable 1.4.0 with beta 1.5.0 picks beta; on equal versions stable stays.
            if (!*result || greater((*beta)->version, (*result)->version)) result = std::move(beta);
        }
    }

    if (!result) {
        const auto kind = result.error().kind;
        const std::string message(update_failure_message(kind));
        // Trying again can't help with these two kinds, so they're shown as unavailable rather
        // than as a failed check.
        if (kind == UpdateFailureKind::NotConfigured || kind == UpdateFailureKind::NoPlatform) {
            return Unavailable{message};
        }
        return CheckFailed{message};
    }
    if (!*result) return UpToDate{};
    const SelectedUpdate& update = **result;
    auto staged = stage_update(client, update, updates_folder, progress);
    if (!staged) {
        const auto kind = staged.error().kind == StageError::Kind::InvalidData
                              ? UpdateFailureKind::Integrity
                              : UpdateFailureKind::Network;
        return StageFailed{std::string(update_failure_message(kind))};
    }
    // Sent only after a real placement; a folder that was already staged reports no progress.
    if (*staged == StageOutcome::NewlyPlaced && progress) progress(Downloading{100, update.version});
    return Staged{update.version, clean_release_notes(update.notes)};
}

}  // namespace zevadev::desktop_runtime::update
