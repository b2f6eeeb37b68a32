#pragma once

// The process-wide crash reporter: release, data folder, analytics key and consent flags.
// "crash-reporting.json" keeps the user's decision ({"consent":"granted"}). Without a decision
// reporting is off in the consent-required region and on elsewhere.
//
// Only the three atomic flags change after creation; the fatal hook reads them on any thread.

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/desktop_runtime/crash_reporting/transport.hpp"
#include "zevadev/desktop_runtime/telemetry/consent.hpp"
#include "zevadev/desktop_runtime/telemetry/device_context.hpp"
#include "zevadev/desktop_runtime/update/channel.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::desktop_runtime::crash_reporting {

inline constexpr std::string_view kCrashConsentFileName = "crash-reporting.json";

struct CrashReporterConfig {
    std::string release;
    std::optional<std::filesystem::path> data_folder{};
    std::string project_key;         // 44 ASCII letters or digits, else no key
    std::string project_key_prefix;  // fixed four characters of the analytics service
    telemetry::PrivacyRegion region = telemetry::PrivacyRegion::ConsentRequired;
    telemetry::DeviceContext device{};                   // for the device properties
    std::optional<update::UpdateChannel> channel{};      // none: a build without update feed
    std::shared_ptr<CrashTransport> transport{};         // null: nothing is sent
    std::string batch_url{};                             // the analytics "/batch/" endpoint
};

struct CrashReportingStatus {
    bool available = false;
    bool enabled = false;
    bool prompt = false;
    bool save_failed = false;
    friend bool operator==(const CrashReportingStatus&, const CrashReportingStatus&) = default;
};

class CrashReporter {
public:
    explicit CrashReporter(const CrashReporterConfig& config);

    const std::string& release() const noexcept { return release_; }
    const std::optional<std::filesystem::path>& data_folder() const noexcept { return data_folder_; }
    const std::optional<std::string>& api_key() const noexcept { return api_key_; }
    bool consent_required() const noexcept { return consent_required_; }
    bool enabled() const noexcept { return enabled_.load(); }

    CrashReportingStatus status() const;
    // The settings switch; returns the consent write's error.
    std::expected<void, std::string> set_consent(bool on);

    // Held by the daily send limit while it reads and writes its file.
    std::mutex& send_lock() const noexcept { return send_lock_; }

    const platform::json::Value& properties() const noexcept { return properties_; }
    CrashTransport* transport() const noexcept { return transport_.get(); }
    const std::string& batch_url() const noexcept { return batch_url_; }
    // Adds a breach fingerprint; false when it was there already or 16 are held.
    bool add_breach_fingerprint(const std::string& fingerprint);

private:
    std::string release_;
    std::optional<std::filesystem::path> data_folder_;
    std::optional<std::string> api_key_;
    bool consent_required_ = true;
    std::atomic<bool> enabled_{false};
    std::atomic<bool> consent_pending_{false};
    std::atomic<bool> save_failed_{false};
    mutable std::mutex send_lock_;
    platform::json::Value properties_;
    std::shared_ptr<CrashTransport> transport_;
    std::string batch_url_;
    std::mutex breach_mutex_;
    std::vector<std::string> breach_fingerprints_;
};

// The stored decision: unset without a data folder or file, denied when unreadable or invalid.
telemetry::Consent read_crash_consent(const std::optional<std::filesystem::path>& data_folder);
// Errors: "no app data dir" or the system's message.
std::expected<void, std::string> write_crash_consent(
    const std::optional<std::filesystem::path>& data_folder, telemetry::Consent consent);

// Creates the process-wide reporter on the first call (with the device context, data folder and
// build settings); later calls do nothing.
void init_crash_reporter(std::string_view version);
// The process-wide reporter, or null before init_crash_reporter.
CrashReporter* crash_reporter() noexcept;

CrashReportingStatus crash_reporting_status();
// Error "crash reporting not started" before init_crash_reporter.
std::expected<void, std::string> set_crash_reporting_consent(bool on);

}  // namespace zevadev::desktop_runtime::crash_reporting
