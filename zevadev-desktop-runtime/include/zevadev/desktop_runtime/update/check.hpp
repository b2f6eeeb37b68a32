#pragma once

// One update check: ask the feed for a newer version on the followed channels, verify the
// manifest, download the artifact and stage it in the updates folder for the next launch.
//
// A staged version's folder <updates>/<version> holds exactly the artifact, the manifest text
// "latest.json" as fetched and "zevadev-update.json" ({"version":…,"sha256":…}), written last so
// that it marks the folder complete. Half-built content lives only in ".staging-*" folders.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "zevadev/desktop_runtime/net/http.hpp"
#include "zevadev/desktop_runtime/update/channel.hpp"
#include "zevadev/desktop_runtime/update/manifest.hpp"

namespace zevadev::desktop_runtime::update {

enum class UpdateFailureKind {
    NotConfigured,
    NoPlatform,
    Network,
    ManifestInvalid,
    Unverified,
    Integrity,
    InstallFailed,
};

struct UpdateFailure {
    UpdateFailureKind kind = UpdateFailureKind::Network;
    std::string detail{};  // for tests and diagnostics; never shown
};

// The user message (and display text) of a failure kind.
std::string_view update_failure_message(UpdateFailureKind kind) noexcept;
UpdateFailure to_update_failure(const ManifestFailure& failure);

inline constexpr std::string_view kUpdatesManagedMessage = "Updates are managed by your organization.";
inline constexpr std::string_view kNotInstalledMessage =
    "This copy of Zevadev isn't an installed release, so it doesn't update itself.";
inline constexpr std::string_view kNotWritableMessage =
    "Zevadev is installed where it can't update itself. Update it the way you installed it.";

struct UpToDate {};
struct CheckFailed {
    std::string message{};
};
struct Downloading {
    int percent = 0;
    std::string version{};
};
struct Staged {
    std::string version{};
    std::string notes{};
};
struct StageFailed {
    std::string message{};
};
struct Unavailable {
    std::string message{};
};
using UpdateStatus =
    std::variant<UpToDate, CheckFailed, Downloading, Staged, StageFailed, Unavailable>;

// Receives Downloading statuses; false when nobody listens any more.
using ProgressSink = std::function<bool(const UpdateStatus&)>;

// Control characters, bidirectional marks and overrides removed, trimmed, at most 500
// characters (an ellipsis marks a cut).
std::string clean_release_notes(const std::optional<std::string>& notes);

// The update feed's GET time limit: 30 s for a manifest, 900 s for anything else.
long update_feed_time_limit(std::string_view url) noexcept;

using FetchResult = std::expected<std::optional<SelectedUpdate>, UpdateFailure>;

FetchResult fetch_channel_manifest(net::HttpClient& client, const std::optional<UpdateFeed>& feed,
                                   const std::optional<std::string>& platform_key,
                                   std::string_view running_version, UpdateChannel wanted,
                                   const std::string& manifest_url,
                                   std::chrono::system_clock::time_point now);

struct UpdateCheckInput {
    std::optional<UpdateFeed> feed{};
    std::optional<std::string> platform_key{};
    std::string running_version{};
    UpdateChannel channel = UpdateChannel::Stable;
    // The updates folder, or the message saying why this copy cannot update itself.
    std::variant<std::filesystem::path, std::string> install{};
    bool disabled = false;
};

UpdateStatus check_and_stage_update(net::HttpClient& client, const UpdateCheckInput& input,
                                    const ProgressSink& progress,
                                    std::chrono::system_clock::time_point now);

// The staged record's compact text.
std::string staged_record_text(std::string_view version, std::string_view sha256);

}  // namespace zevadev::desktop_runtime::update
