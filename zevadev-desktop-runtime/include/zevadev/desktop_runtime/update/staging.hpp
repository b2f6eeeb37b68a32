#pragma once

// Building a folder out of sight and moving it into place, and verified downloads: the two
// steps with which the self-update stages a release.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "zevadev/desktop_runtime/net/http.hpp"

namespace zevadev::desktop_runtime::update {

// Errors of staging: Kind::InvalidData for size and integrity failures, Other for the rest.
using StageError = net::HttpError;

enum class StageOutcome { AlreadyThere, NewlyPlaced };

// Under one process-wide lock: returns AlreadyThere when `ready(target)` holds; otherwise clears
// ".staging-*" siblings, runs `build` on a fresh ".staging-<pid>" folder beside the target and
// renames the folder it answers to the target (replacing an incomplete one).
std::expected<StageOutcome, StageError> stage_into_folder(
    const std::filesystem::path& target,
    const std::function<bool(const std::filesystem::path&)>& ready,
    const std::function<std::expected<std::filesystem::path, StageError>(
        const std::filesystem::path& staging)>& build);

// GETs `url` into `destination` while hashing it. More than `limit` bytes (announced or
// received) fails with "archive too large"; a digest other than `expected_sha256` (hex) fails
// with "archive failed its integrity check"; both delete the file. Progress is 0..99 percent.
std::expected<void, StageError> download_verified_file(
    net::HttpClient& client, const std::string& url, long timeout_seconds,
    const std::filesystem::path& destination, std::string_view expected_sha256,
    std::uint64_t limit, const std::function<void(int percent)>& progress);

// Lowercase hex SHA-256 of everything readable from `fd` from its current offset.
std::expected<std::string, StageError> sha256_of_fd(int fd);

}  // namespace zevadev::desktop_runtime::update
