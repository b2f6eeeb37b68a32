#pragma once

// The short-lived registry of scanned CSV imports, between the scan and the import itself.
//
// An entry lives 600 seconds after its scan (monotonic clock). Its states:
//   registered, status Scanning  --scan_import_job-->  Ready or Failed
//   Ready, unclaimed  --claim_import_job-->  claimed
//   claimed  --ImportClaim dropped without done-->  unclaimed again (a failed import)
//   claimed  --forget_import_job after success-->  gone
// Expired entries count as absent and are removed by the next registration, which also evicts
// the oldest entry when 8 remain. Only a Ready, unclaimed, live entry of the same owner, table
// and column count whose file is unchanged can be claimed, so an import is applied at most once.
//
// One mutex guards the map; it is held only for lookups and updates, never while a file is read
// or rows are converted.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/desktop_runtime/command/command_error.hpp"
#include "zevadev/desktop_runtime/import/csv_preview.hpp"
#include "zevadev/desktop_runtime/services/import_services.hpp"

namespace zevadev::desktop_runtime {

class SelectedCsvFile;

inline constexpr std::chrono::seconds kImportJobLifetime{600};
inline constexpr std::size_t kMaxPendingImports = 8;
inline constexpr std::size_t kRegisteredSampleRows = 10;
inline constexpr std::uint64_t kMaxImportRows = 2'000'000;

// The dialog's read of all rows: Scanning until it ran, then Ready or Failed.
enum class ImportScanStatus { Scanning, Ready, Failed };
std::string_view import_scan_status_text(ImportScanStatus status) noexcept;

// Per column: values that do not convert to number, boolean, date, JSON, URL, e-mail.
using ImportMisfitCounts = std::array<std::uint64_t, 6>;

struct PendingImportJob {
    ImportIdentity owner;
    std::shared_ptr<const SelectedCsvFile> file;
    std::string table_id;
    std::vector<std::string> header_names;
    std::string encoding_label;
    std::chrono::steady_clock::time_point expiry;
    bool claimed = false;
    char delimiter = ',';
    std::vector<std::vector<std::string>> rows;  // the first sample rows
    std::vector<ImportMisfitCounts> misfits;     // filled by the full read
    std::optional<std::string> error;            // the full read's sentence
    SharedText text;
    std::uint64_t row_count = 0;
    ImportScanStatus status = ImportScanStatus::Scanning;
};

class ImportJobRegistry {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit ImportJobRegistry(Clock clock = &std::chrono::steady_clock::now)
        : clock_(std::move(clock)) {}

    std::chrono::steady_clock::time_point now() const { return clock_(); }

    // Prunes expired entries, evicts the oldest when the registry is full, and registers `job`
    // under a fresh id ("import_job_" and 64 hex digits); the random source failing gives
    // StorageFailed.
    std::expected<std::string, model::StorageError> add(PendingImportJob job);

    // The entry's fields, copied under the lock, when it is live.
    std::optional<PendingImportJob> find_live(std::string_view job_id) const;
    std::size_t size() const;

    // Removes the entry; nothing when it is absent.
    void forget(std::string_view job_id);

    // Runs `change` on the live entry under the lock; false when it is absent or expired.
    bool update(std::string_view job_id, const std::function<void(PendingImportJob&)>& change);

private:
    Clock clock_;
    mutable std::mutex mutex_;
    std::map<std::string, PendingImportJob, std::less<>> entries_;
};

// What a successful claim hands to the import; releases the claim when dropped unless `done`.
class ImportClaim {
public:
    ImportClaim(std::shared_ptr<ImportJobRegistry> registry, std::string job_id);
    ~ImportClaim();
    ImportClaim(const ImportClaim&) = delete;
    ImportClaim& operator=(const ImportClaim&) = delete;

    std::vector<std::string> columns;
    bool sep_line = false;
    char delimiter = ',';
    std::string detected_encoding;
    std::string import_job_id;
    SharedText text;
    std::atomic<bool> done{false};

private:
    std::shared_ptr<ImportJobRegistry> registry_;
};

// Why a claim was refused; never shown, the user sees the invalid-input pair.
enum class ImportClaimRefusal { ImportJob, ImportScan, ImportFile };
std::string_view import_claim_refusal_label(ImportClaimRefusal refusal) noexcept;

std::expected<std::unique_ptr<ImportClaim>, ImportClaimRefusal> claim_import_job(
    const std::shared_ptr<ImportJobRegistry>& registry, const ImportIdentity& owner,
    std::string_view job_id, std::string_view table_id, std::size_t mapping_count);

void forget_import_job(ImportJobRegistry& registry, std::string_view job_id);

// The dialog's read of every row of a registered job.
struct ImportScanView {
    std::string job_id;
    ImportScanStatus status = ImportScanStatus::Scanning;
    std::vector<std::vector<std::string>> sample_rows;
    std::vector<ImportMisfitCounts> misfits;
    std::optional<std::string> error;
    std::uint64_t row_count = 0;
};

// Reads all rows of the job's text (header skipped): field counts, value sizes and the row limit
// checked, misfits counted, samples kept, and records the outcome in the entry. Reading problems
// give a Failed view with their sentence; a job that is gone or not the desktop owner's gives the
// invalid-input pair.
std::expected<ImportScanView, UserError> scan_import_job(ImportJobRegistry& registry,
                                                         std::string_view job_id);

}  // namespace zevadev::desktop_runtime
