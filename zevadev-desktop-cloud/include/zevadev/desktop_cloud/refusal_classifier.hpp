#pragma once

// What a refused local step of a cloud run means for the run: the error pair's code becomes a
// run refusal kind, and the code (never the sentence) goes to the log.

#include <functional>
#include <string>
#include <string_view>

#include "zevadev/desktop_cloud/cloud_runs_controller.hpp"

namespace zevadev::desktop_cloud {

using RefusalLog = std::function<void(std::string)>;
// The application log.
RefusalLog refusal_log();

// Logs "[zevadev-enrichment] local refusal code=<code>" and answers the kind by exact code:
// AUTH_REVOKED and DEVICE_CREDENTIAL_UNAVAILABLE: LocalStale; AUTH_EXCHANGE and
// DEVICE_CREDENTIAL_BUSY: Transient; STORAGE_ERROR and ACCESS_UNKNOWN: AccessUnknown;
// AUTH_FORBIDDEN: RoleRefused; AUTH_UNAUTHORIZED: Forbidden; AUTH_REFRESH_REJECTED:
// Authentication; any other code: InvalidRequest.
RunRefusalKind classify_refusal_code(std::string_view code, const RefusalLog& log);

}  // namespace zevadev::desktop_cloud
