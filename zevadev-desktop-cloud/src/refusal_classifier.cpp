/*
 * Maps the text code of a local refusal to a run refusal kind and logs the code on the way. The
 * log is a function passed in by the caller, and refusal_log supplies the one that writes to the
 * telemetry log.
 */
#include "zevadev/desktop_cloud/refusal_classifier.hpp"

#include <array>
#include <utility>

#include "zevadev/desktop_runtime/telemetry/log.hpp"

namespace zevadev::desktop_cloud {

RefusalLog refusal_log() {
    return [](std::string line) { desktop_runtime::telemetry::append_log_line(std::move(line)); };
}

RunRefusalKind classify_refusal_code(std::string_view code, const RefusalLog& log) {
    // Logged before the lookup, so a code the table does not know still leaves a trace. An empty
    // log function is allowed.
    if (log) log("[zevadev-enrichment] local refusal code=" + std::string(code));
    static constexpr std::array<std::pair<std::string_view, RunRefusalKind>, 9> kKinds{{
        {"ZEVADEV_AUTH_REVOKED", RunRefusalKind::LocalStale},
        {"ZEVADEV_DEVICE_CREDENTIAL_UNAVAILABLE", RunRefusalKind::LocalStale},
        {"ZEVADEV_AUTH_EXCHANGE", RunRefusalKind::Transient},
        {"ZEVADEV_DEVICE_CREDENTIAL_BUSY", RunRefusalKind::Transient},
        {"ZEVADEV_STORAGE_ERROR", RunRefusalKind::AccessUnknown},
        {"ZEVADEV_ACCESS_UNKNOWN", RunRefusalKind::AccessUnknown},
        {"ZEVADEV_AUTH_FORBIDDEN", RunRefusalKind::RoleRefused},
        {"ZEVADEV_AUTH_UNAUTHORIZED", RunRefusalKind::Forbidden},
        {"ZEVADEV_AUTH_REFRESH_REJECTED", RunRefusalKind::Authentication},
    }};
    for (const auto& [known, kind] : kKinds)
        if (known == code) return kind;
    // Only exact matches count; any other code, including an empty one, ends as InvalidRequest.
    return RunRefusalKind::InvalidRequest;
}

}  // namespace zevadev::desktop_cloud
