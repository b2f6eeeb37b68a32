#pragma once

// Values fixed when the application is built (CMake cache variables). Empty texts mean the
// build has no such service: a development build neither updates itself nor sends telemetry.

#include <string_view>

namespace zevadev::desktop_runtime {

// Standard Base64 of the update-signing Ed25519 public key.
std::string_view update_public_key() noexcept;
// The HTTPS URL of the stable channel's "latest.json".
std::string_view update_manifest_url() noexcept;
// Base URL of the analytics service ("https://host"), and its project key.
std::string_view analytics_host() noexcept;
std::string_view analytics_project_key() noexcept;
// The analytics service's fixed four-character prefix of project keys.
std::string_view analytics_key_prefix() noexcept;

}  // namespace zevadev::desktop_runtime
