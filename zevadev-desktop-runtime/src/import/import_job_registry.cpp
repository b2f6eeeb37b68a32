/*
 * Holds pending import jobs in a locked table until they expire, scans their text, and hands each
 * job to at most one import at a time. A job is added, scan_import_job reads all its rows and
 * marks it ready or failed, and claim_import_job accepts it only when ready. The claim marks the
 * job as taken and its destructor undoes that unless the claim is done. Slow work, meaning the
 * full read and the file check, runs outside the lock, so the job is looked up again afterwards.
 */
#include "zevadev/desktop_runtime/import/import_job_registry.hpp"

#include "zevadev/desktop_runtime/import/selected_csv_file.hpp"
#include "zevadev/model/cell_coercion.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/platform/crypto.hpp"

#include <algorithm>
#include <thread>

namespace zevadev::desktop_runtime {

namespace {

constexpr UserError kInvalidInput{"ZEVADEV_INVALID_INPUT",
                                  "Zevadev could not complete that action."};
constexpr std::size_t kMaxImportValueBytes = 100'000;

// A job whose expiry equals `now` already counts as expired.
bool live(const PendingImportJob& job, std::chrono::steady_clock::time_point now) {
    return job.expiry > now;
}

}  // namespace

std::string_view import_scan_status_text(ImportScanStatus status) noexcept {
    switch (status) {
    case ImportScanStatus::Scanning: return "scanning";
    case ImportScanStatus::Ready: return "ready";
    case ImportScanStatus::Failed: return "failed";
    }
    return "scanning";
}

std::string_view import_claim_refusal_label(ImportClaimRefusal refusal) noexcept {
    switch (refusal) {
    case ImportClaimRefusal::ImportJob: return "import job";
    case ImportClaimRefusal::ImportScan: return "import scan";
    case ImportClaimRefusal::ImportFile: return "import file";
    }
    return "import job";
}

// The id is 32 random bytes written as 64 hex digits behind a prefix, and is drawn before the lock
// is taken.
std::expected<std::string, model::StorageError> ImportJobRegistry::add(PendingImportJob job) {
    auto random = platform::random_array<32>();
    if (!random) return std::unexpected(model::StorageError::storage_failed());
    std::string id = "import_job_" + platform::to_hex(*random);
    std::lock_guard guard(mutex_);
    const auto now = clock_();
    // Expired jobs go first, so that a live one is pushed out only when the table is really full.
    // The one pushed out is the job closest to its expiry.
    std::erase_if(entries_, [&](const auto& entry) { return !live(entry.second, now); });
    if (entries_.size() >= kMaxPendingImports) {
        auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
            return a.second.expiry < b.second.expiry;
        });
        entries_.erase(oldest);
    }
    entries_.insert_or_assign(id, std::move(job));
    return id;
}

// Returns a copy, which the caller can use after the lock is gone. Changes to it do not reach the
// registry; those go through `update`.
std::optional<PendingImportJob> ImportJobRegistry::find_live(std::string_view job_id) const {
    std::lock_guard guard(mutex_);
    const auto it = entries_.find(job_id);
    if (it == entries_.end() || !live(it->second, clock_())) return std::nullopt;
    return it->second;
}

// Includes expired jobs, which stay in the table until the next `add` or a `forget` removes them.
std::size_t ImportJobRegistry::size() const {
    std::lock_guard guard(mutex_);
    return entries_.size();
}

void ImportJobRegistry::forget(std::string_view job_id) {
    std::lock_guard guard(mutex_);
    if (auto it = entries_.find(job_id); it != entries_.end()) entries_.erase(it);
}

// Runs `change` under the lock, so a check and a write inside it form one step that no other
// caller can split. Returns false without calling it when the job is gone or expired.
bool ImportJobRegistry::update(std::string_view job_id,
                               const std::function<void(PendingImportJob&)>& change) {
    std::lock_guard guard(mutex_);
    const auto it = entries_.find(job_id);
    if (it == entries_.end() || !live(it->second, clock_())) return false;
    change(it->second);
    return true;
}

ImportClaim::ImportClaim(std::shared_ptr<ImportJobRegistry> registry, std::string job_id)
    : import_job_id(std::move(job_id)), registry_(std::move(registry)) {}

ImportClaim::~ImportClaim() {
    // A finished import leaves the job marked as claimed, so that the same rows cannot be imported
    // twice.
    if (done.load()) return;
    // A failed import leaves the job claimable again until it expires.
    registry_->update(import_job_id, [](PendingImportJob& job) { job.claimed = false; });
}

void forget_import_job(ImportJobRegistry& registry, std::string_view job_id) {
    registry.forget(job_id);
}

// Works in three steps: check and mark the job under the lock, check its file without the lock,
// then fetch the job again to fill the claim.
std::expected<std::unique_ptr<ImportClaim>, ImportClaimRefusal> claim_import_job(
    const std::shared_ptr<ImportJobRegistry>& registry, const ImportIdentity& owner,
    std::string_view job_id, std::string_view table_id, std::size_t mapping_count) {
    using R = ImportClaimRefusal;
    std::shared_ptr<const SelectedCsvFile> file;
    std::optional<R> refused;
    const bool live_entry = registry->update(job_id, [&](PendingImportJob& job) {
        if (job.owner != owner || job.claimed) {
            refused = R::ImportJob;
        } else if (job.status != ImportScanStatus::Ready) {
            // A scan that is still running or has failed gets its own refusal, apart from a job
            // that does not match the request.
            refused = R::ImportScan;
        } else if (job.table_id != table_id || job.header_names.size() != mapping_count) {
            refused = R::ImportJob;
        } else {
            // Claimed before the file is read, so that a second claim meanwhile is refused.
            job.claimed = true;
            file = job.file;
        }
    });
    if (!live_entry) return std::unexpected(R::ImportJob);
    if (refused) return std::unexpected(*refused);
    // Built before the file check on purpose: from here on, every early return destroys the claim,
    // and its destructor frees the job.
    auto claim = std::make_unique<ImportClaim>(registry, std::string(job_id));
    // The file is read outside the registry lock; a changed file releases the claim again.
    if (!file || !verify_selected_csv(*file)) return std::unexpected(R::ImportFile);
    // The job may have expired or been removed while the file was read, so the earlier lookup no
    // longer counts.
    auto job = registry->find_live(job_id);
    if (!job) {
        claim->done = true;  // nothing left to release
        return std::unexpected(R::ImportJob);
    }
    claim->columns = job->header_names;
    claim->delimiter = job->delimiter;
    claim->detected_encoding = job->encoding_label;
    claim->text = job->text;
    // Only `start` is used here: it is above zero when a separator line comes before the header.
    claim->sep_line = csv_reader_options(*job->text, false).start > 0;
    return claim;
}

namespace {

// The line where a field opened with a quote that the text never closes, or nothing.
std::optional<std::uint64_t> unclosed_quote_line(std::string_view text, std::size_t from,
                                                 std::uint64_t line, char delimiter) {
    bool field_start = true, quoted = false;
    std::uint64_t opened = 0;
    for (std::size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n' || c == '\r') {
            // A CR followed by LF is counted once, at the LF; a lone CR or a lone LF counts by
            // itself.
            if (!(c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) ++line;
            // A line break inside quotes belongs to the value, so no new field begins there.
            if (!quoted) field_start = true;
            continue;
        }
        if (quoted) {
            if (c == '"') {
                // Two quotes in a row inside a quoted field stand for one literal quote, so both
                // are passed over and the field stays open.
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    ++i;
                } else {
                    quoted = false;
                }
            }
            continue;
        }
        // Only a quote at the very start of a field opens quoting. In ab"c it is ordinary text, as
        // is a stray quote after a closing one, because field_start stays false until the next
        // delimiter or line break.
        if (field_start && c == '"') {
            quoted = true;
            opened = line;
        }
        field_start = c == delimiter;
    }
    if (quoted) return opened;
    return std::nullopt;
}

// The order matters: a type's place in this array is its index in ImportMisfitCounts.
const std::array<model::FieldType, 6>& misfit_types() {
    static const std::array<model::FieldType, 6> types = {
        model::FieldType::number(), model::FieldType::boolean(), model::FieldType::date(),
        model::FieldType::json(),   model::FieldType::url(),     model::FieldType::email(),
    };
    return types;
}

// Counts, per column and type, the values that do not convert. The six conversions of every
// value are most of a full read, so rows are gathered in batches and each batch is spread over
// the machine's cores, every worker counting into totals of its own.
class MisfitCounter {
public:
    // hardware_concurrency may return 0 when the number is unknown, and the clamp turns that into
    // one worker. The buffer is allocated once for a full batch, and its strings keep their
    // capacity between batches.
    explicit MisfitCounter(std::size_t columns)
        : columns_(columns),
          workers_(std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8)),
          values_(kBatchRows * columns),
          totals_(columns, ImportMisfitCounts{}) {}

    // Copies the fields, since the caller reuses the record. Row r, column i lands at r * columns_
    // + i, so the record must have at least columns_ fields; read_all_rows checks the width first.
    void add(const platform::CsvRecord& record) {
        for (std::size_t i = 0; i < columns_; ++i)
            values_[rows_ * columns_ + i].assign(record.field(i));
        if (++rows_ == kBatchRows) flush();
    }

    // Flushes the last, partly filled batch before handing out the totals. They are moved away, so
    // the counter is used up afterwards.
    std::vector<ImportMisfitCounts> finish() {
        flush();
        return std::move(totals_);
    }

private:
    static constexpr std::size_t kBatchRows = 4096;

    // Called from several threads at once: they share values_ for reading only, and each writes to
    // its own `into`.
    void count(std::size_t first, std::size_t last, std::vector<ImportMisfitCounts>& into) const {
        const auto& types = misfit_types();
        for (std::size_t r = first; r < last; ++r) {
            for (std::size_t i = 0; i < columns_; ++i) {
                const std::string& value = values_[r * columns_ + i];
                // An empty value fits every type.
                if (model::is_blank(value)) continue;
                for (std::size_t t = 0; t < types.size(); ++t) {
                    auto cell = model::coerce_input_to_cell(value, types[t]);
                    // Counts only a conversion that ran and found no fit; one that returns an
                    // error is not counted.
                    if (cell && !cell->has_value()) ++into[i][t];
                }
            }
        }
    }

    void flush() {
        if (rows_ == 0) return;
        const std::size_t parts = std::min(workers_, rows_);
        std::vector<std::vector<ImportMisfitCounts>> partial(
            parts, std::vector<ImportMisfitCounts>(columns_, ImportMisfitCounts{}));
        if (parts == 1) {
            count(0, rows_, partial[0]);
        } else {
            std::vector<std::jthread> threads;
            threads.reserve(parts);
            // Rounds up so that no row is left over. Ten rows in 4 parts give a step of 3 and the
            // ranges 0-3, 3-6, 6-9 and 9-10. With 9 rows in 8 parts the step is 2, and part 5
            // would run from 10 to 9, which the loop in `count` treats as empty.
            const std::size_t step = (rows_ + parts - 1) / parts;
            for (std::size_t p = 0; p < parts; ++p) {
                const std::size_t first = p * step;
                const std::size_t last = std::min(rows_, first + step);
                threads.emplace_back([this, first, last, &partial, p] {
                    count(first, last, partial[p]);
                });
            }
        }
        // The threads were joined when their vector left scope just above, so each partial count
        // is complete and adding them up needs no lock.
        for (const auto& part : partial)
            for (std::size_t i = 0; i < columns_; ++i)
                for (std::size_t t = 0; t < part[i].size(); ++t) totals_[i][t] += part[i][t];
        rows_ = 0;
    }

    std::size_t columns_;
    std::size_t workers_;
    std::vector<std::string> values_;  // rows_ rows of columns_ values, reused batch to batch
    std::size_t rows_ = 0;
    std::vector<ImportMisfitCounts> totals_;
};

// An unset `error` means that the whole text was read and accepted. After a failure, `rows` and
// `samples` keep what was gathered so far, while a failed read's misfits stay at zero.
struct FullRead {
    std::vector<std::vector<std::string>> samples;
    std::vector<ImportMisfitCounts> misfits;
    std::optional<std::string> error;
    std::uint64_t rows = 0;
};

void read_all_rows(std::string_view text, char delimiter, std::size_t columns, FullRead& out) {
    out.misfits.assign(columns, ImportMisfitCounts{});
    // Uneven rows are let through by the reader so that the width check below can name the line
    // and both counts. The job's stored delimiter then replaces the detected one.
    platform::CsvReaderOptions options = csv_reader_options(text, true);
    options.delimiter = delimiter;
    auto opened = platform::open_csv_reader(text, options);
    if (!opened) {
        out.error = platform::csv_read_error_message(opened.error());
        return;
    }
    platform::CsvReader& reader = opened->first;
    // Starts just after the header, at the reader's own position and line number, so that reported
    // lines match those of the file.
    if (auto line = unclosed_quote_line(text, reader.position(), reader.line(), delimiter)) {
        out.error = "Line " + std::to_string(*line) + " has an unclosed quote.";
        return;
    }
    MisfitCounter misfits(columns);
    platform::CsvRecord record;
    for (;;) {
        auto next = reader.next(record);
        if (!next) {
            out.error = platform::csv_read_error_message(next.error());
            return;
        }
        if (!*next) break;
        const std::string line = std::to_string(record.line());
        if (record.size() != columns) {
            out.error = "Line " + line + " has " + std::to_string(record.size()) +
                        (record.size() == 1 ? " value" : " values") + ", but the header has " +
                        std::to_string(columns) + " columns.";
            return;
        }
        bool blank = true;
        for (std::size_t i = 0; i < record.size(); ++i) {
            if (record.field(i).size() > kMaxImportValueBytes) {
                out.error = "Line " + line + " has a value over 100 KB.";
                return;
            }
            blank = blank && model::is_blank(record.field(i));
        }
        // A row of blanks such as ,, in a three-column file is neither counted nor sampled, but it
        // has already passed the width and size checks.
        if (blank) continue;
        // Counts before comparing, so exactly kMaxImportRows rows are accepted and the next one
        // fails the scan.
        if (++out.rows > kMaxImportRows) {
            out.error = "This table holds at most 2,000,000 rows.";
            return;
        }
        misfits.add(record);
        if (out.samples.size() < kRegisteredSampleRows)
            out.samples.push_back(platform::csv_record_texts(record));
    }
    out.misfits = misfits.finish();
    if (out.rows == 0) out.error = "This CSV has a header row but no rows to import.";
}

}  // namespace

// Reads from a copy of the job, then writes the result back in one update. A problem in the CSV is
// not an error of this call: it returns a view with the failed status and its message.
std::expected<ImportScanView, UserError> scan_import_job(ImportJobRegistry& registry,
                                                         std::string_view job_id) {
    auto job = registry.find_live(job_id);
    if (!job || job->owner != kLocalImportIdentity || !job->text) return std::unexpected(kInvalidInput);
    FullRead read;
    read_all_rows(*job->text, job->delimiter, job->header_names.size(), read);

    ImportScanView view;
    const bool found = registry.update(job_id, [&](PendingImportJob& entry) {
        // Returning early leaves `view` without a job id, which the check after the update turns
        // into an error.
        if (entry.owner != kLocalImportIdentity) return;
        entry.status = read.error ? ImportScanStatus::Failed : ImportScanStatus::Ready;
        entry.row_count = read.rows;
        entry.rows = std::move(read.samples);
        entry.misfits = std::move(read.misfits);
        entry.error = std::move(read.error);
        // Built from the entry, because the results have just been moved out of `read`. The caller
        // thus sees exactly what was stored.
        view = ImportScanView{std::string(job_id), entry.status, entry.rows, entry.misfits,
                              entry.error, entry.row_count};
    });
    if (!found || view.job_id.empty()) return std::unexpected(kInvalidInput);
    return view;
}

}  // namespace zevadev::desktop_runtime
