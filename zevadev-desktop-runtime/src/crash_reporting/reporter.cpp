/*
 * Holds the state that decides whether crash reports may be sent, and creates the one process-wide
 * reporter. init_crash_reporter has to run first: until then crash_reporter returns null, the
 * status is the default one and setting consent fails. The constructor derives its flags from the
 * key, the region and the stored consent. After that set_consent keeps the flags and the consent
 * file in step, while status only reads the flags.
 */
#include "zevadev/desktop_runtime/crash_reporting/reporter.hpp"

#include <cerrno>

#include "zevadev/desktop_runtime/build_settings.hpp"
#include "zevadev/desktop_runtime/net/http.hpp"
#include "zevadev/desktop_runtime/telemetry/client.hpp"
#include "zevadev/desktop_runtime/telemetry/files.hpp"
#include "zevadev/desktop_runtime/update/manifest.hpp"
#include "zevadev/platform/data_home.hpp"
#include "zevadev/platform/file_ops.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::desktop_runtime::crash_reporting {

namespace fs = std::filesystem;
using telemetry::Consent;

namespace {

// The key without its prefix must be exactly 44 ASCII letters or digits. Anything else yields no
// key, which keeps reporting off for the life of the reporter.
std::optional<std::string> checked_key(std::string_view prefix, std::string_view key) {
    if (key.size() != 44) return std::nullopt;
    for (char c : key) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!ok) return std::nullopt;
    }
    return std::string(prefix) + std::string(key);
}

}  // namespace

// Unset means that nobody has answered yet, so it is returned only when there is no data folder or
// no file. A file that exists but cannot be read or parsed counts as Denied, so a damaged record
// never switches reporting on.
Consent read_crash_consent(const std::optional<fs::path>& data_folder) {
    if (!data_folder) return Consent::Unset;
    auto bytes = platform::read_file(*data_folder / kCrashConsentFileName, 64 * 1024);
    if (!bytes) {
        const auto& e = bytes.error();
        return e.kind == platform::FileErrorKind::Io && e.error_number == ENOENT ? Consent::Unset
                                                                                 : Consent::Denied;
    }
    return telemetry::parse_consent(platform::as_text(*bytes)).value_or(Consent::Denied);
}

std::expected<void, std::string> write_crash_consent(const std::optional<fs::path>& data_folder,
                                                     Consent consent) {
    // Reported as an error rather than ignored, so that set_consent can raise save_failed_.
    if (!data_folder) return std::unexpected(std::string("no app data dir"));
    platform::json::Value record = platform::json::Value::object();
    telemetry::write_consent_field(record, consent);
    if (auto ec = telemetry::replace_file_atomically(*data_folder / kCrashConsentFileName,
                                                     platform::json::to_compact(record))) {
        return std::unexpected(ec.message());
    }
    return {};
}

CrashReporter::CrashReporter(const CrashReporterConfig& config)
    : release_(config.release),
      data_folder_(config.data_folder),
      api_key_(checked_key(config.project_key_prefix, config.project_key)),
      consent_required_(config.region == telemetry::PrivacyRegion::ConsentRequired),
      properties_(platform::json::Value::object()),
      transport_(config.transport),
      batch_url_(config.batch_url) {
    telemetry::add_device_properties(properties_, config.device, config.channel);
    const Consent stored = read_crash_consent(data_folder_);
    bool enabled = false;
    if (api_key_) {
        // Where consent is required only Granted enables reporting; elsewhere anything but Denied
        // does. An Unset record therefore means off in the first case and on in the second.
        enabled = consent_required_ ? stored == Consent::Granted : stored != Consent::Denied;
    }
    enabled_ = enabled;
    consent_pending_ = stored == Consent::Unset;
}

// Returns true once per fingerprint, for at most 16 of them, since entries are never removed here.
// The lock covers both the search and the insertion, so two threads with the same fingerprint
// cannot both get true.
bool CrashReporter::add_breach_fingerprint(const std::string& fingerprint) {
    std::lock_guard lock(breach_mutex_);
    if (breach_fingerprints_.size() >= 16) return false;
    for (const auto& f : breach_fingerprints_) {
        if (f == fingerprint) return false;
    }
    breach_fingerprints_.push_back(fingerprint);
    return true;
}

CrashReportingStatus CrashReporter::status() const {
    // Without a key the default status is returned, whatever the flags say, so no prompt is shown
    // for reporting that cannot work.
    if (!api_key_) return {};
    return {.available = true,
            .enabled = enabled_.load(),
            .prompt = consent_required_ && consent_pending_.load(),
            .save_failed = save_failed_.load()};
}

std::expected<void, std::string> CrashReporter::set_consent(bool on) {
    // Turning off clears the flags before the file is written, so it takes effect even when saving
    // fails. Turning on works the other way round: the grant must be on disk before enabled_ is
    // set.
    if (!on) {
        enabled_ = false;
        consent_pending_ = false;
        auto written = write_crash_consent(data_folder_, Consent::Denied);
        save_failed_ = !written;
        return written;
    }
    // Without a key a grant succeeds but stores nothing, while a denial above is stored either
    // way.
    if (!api_key_) return {};
    auto written = write_crash_consent(data_folder_, Consent::Granted);
    save_failed_ = !written;
    if (!written) {
        // A grant that could not be saved leaves reporting off, even if it was on before the call.
        enabled_ = false;
        return written;
    }
    consent_pending_ = false;
    enabled_ = true;
    return {};
}

namespace {
// Null until init_crash_reporter has finished building the reporter. Being atomic, it can be read
// from any thread without a lock.
std::atomic<CrashReporter*> g_reporter{nullptr};
}

void init_crash_reporter(std::string_view version) {
    static std::once_flag once;
    // Only the first completed call counts, so a later call with another version changes nothing.
    // Callers that arrive meanwhile wait until the reporter is ready.
    std::call_once(once, [&] {
        telemetry::DeviceContext context = telemetry::collect_device_context();
        telemetry::set_context_app_version(context, version);
        // Lives until the process ends: the fatal hook may read it on any thread.
        std::optional<update::UpdateChannel> channel;
        // The channel stays empty in builds that have no update feed.
        if (update::build_update_feed()) channel = update::saved_update_channel();
        // An empty host gives a null transport, and send_detached then returns without posting.
        const std::string host(analytics_host());
        static CrashReporter reporter({
            .release = std::string(version),
            .data_folder = platform::data_folder(),
            .project_key = std::string(analytics_project_key()),
            .project_key_prefix = std::string(analytics_key_prefix()),
            .region = context.region,
            .device = context,
            .channel = channel,
            .transport = host.empty() ? nullptr
                                      : std::make_shared<HttpCrashTransport>([] { return net::make_curl_client(); }),
            .batch_url = host + "/batch/",
        });
        // Published last, so that other threads see either null or a fully built reporter.
        g_reporter = &reporter;
    });
}

CrashReporter* crash_reporter() noexcept { return g_reporter.load(); }

CrashReportingStatus crash_reporting_status() {
    const CrashReporter* reporter = crash_reporter();
    return reporter ? reporter->status() : CrashReportingStatus{};
}

std::expected<void, std::string> set_crash_reporting_consent(bool on) {
    CrashReporter* reporter = crash_reporter();
    if (!reporter) return std::unexpected(std::string("crash reporting not started"));
    return reporter->set_consent(on);
}

}  // namespace zevadev::desktop_runtime::crash_reporting
