/*
 * Serves five build-time strings through noexcept accessors. A macro takes its default here only
 * if the build has not defined it; four default to the empty string and the key prefix to "phc_".
 * String literals live for the whole run, so views of them never dangle.
 */
#include "zevadev/desktop_runtime/build_settings.hpp"

#ifndef ZEVADEV_UPDATE_PUBLIC_KEY
#define ZEVADEV_UPDATE_PUBLIC_KEY ""
#endif
#ifndef ZEVADEV_UPDATE_MANIFEST_URL
#define ZEVADEV_UPDATE_MANIFEST_URL ""
#endif
#ifndef ZEVADEV_ANALYTICS_HOST
#define ZEVADEV_ANALYTICS_HOST ""
#endif
#ifndef ZEVADEV_ANALYTICS_PROJECT_KEY
#define ZEVADEV_ANALYTICS_PROJECT_KEY ""
#endif

#ifndef ZEVADEV_ANALYTICS_KEY_PREFIX
#define ZEVADEV_ANALYTICS_KEY_PREFIX "phc_"
#endif

namespace zevadev::desktop_runtime {

std::string_view update_public_key() noexcept { return ZEVADEV_UPDATE_PUBLIC_KEY; }
std::string_view update_manifest_url() noexcept { return ZEVADEV_UPDATE_MANIFEST_URL; }
std::string_view analytics_host() noexcept { return ZEVADEV_ANALYTICS_HOST; }
std::string_view analytics_project_key() noexcept { return ZEVADEV_ANALYTICS_PROJECT_KEY; }
std::string_view analytics_key_prefix() noexcept { return ZEVADEV_ANALYTICS_KEY_PREFIX; }

}  // namespace zevadev::desktop_runtime
