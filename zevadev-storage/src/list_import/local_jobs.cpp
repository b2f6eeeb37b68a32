/*
 * Keeps local list import jobs as JSON values in storage_metadata, one key per job, and turns the
 * rows they added into commits. A job is validated both when saved and when loaded. It can be
 * paused more than once: a pause commits what was added since the previous commit and raises the
 * committed totals, so the next commit covers just the difference. Finishing makes the last
 * commit, or finds the one already made, and then deletes the stored job. Fetched JSON rows become
 * table rows in a separate step that uses the job's mappings.
 */
#include "zevadev/storage/list_import/local_jobs.hpp"

#include <algorithm>
#include <array>

#include "zevadev/model/ids.hpp"
#include "zevadev/storage/list_import/cloud_mirror.hpp"
#include "zevadev/storage/list_import/list_import_commit.hpp"
#include "zevadev/storage/statement.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/store_metadata.hpp"
#include "zevadev/storage/transaction.hpp"

namespace zevadev::storage {

namespace {

namespace json = platform::json;
using json::Error;
using json::Reader;
using json::ReadResult;
using model::StorageError;

std::unexpected<StorageError> invalid(const char* label) {
    return std::unexpected(StorageError::invalid_value(label));
}

// The order is a contract: read_job switches on these indexes and its list of required fields
// follows the same order. A name inserted in the middle shifts both.
constexpr std::array<std::string_view, 11> kJobFields = {
    "job",           "provider_id",       "operation", "input",     "mappings", "origin_field_id",
    "credential_id", "created_at_utc_ms", "paused",    "committed", "failed"};
constexpr std::array<std::string_view, 4> kCommittedFields = {"rows", "pages", "calls", "commits"};

// Listing and counting select keys by this same prefix, so a job stored under another key would be
// missed by them.
std::string job_key(std::string_view job_id) {
    return std::string(kLocalListImportKeyPrefix) + std::string(job_id);
}

// JSON null becomes an empty optional, while an empty string stays a present value.
std::expected<std::optional<std::string>, Error> optional_text(const Reader& v) {
    if (v.value().is_null()) return std::optional<std::string>{};
    auto text = v.read_string();
    if (!text) return std::unexpected(std::move(text.error()));
    return std::optional<std::string>{std::string(*text)};
}

// The object as a whole may be absent from a job, but when it is there all four counters must be.
std::expected<ListImportCommitted, Error> read_committed(const Reader& r) {
    json::RecordForm form{"struct ListImportCommitted", kCommittedFields};
    form.unknown = json::UnknownFields::Skip;
    ListImportCommitted out;
    // Same order as kCommittedFields, so the field index picks the counter to fill.
    std::uint32_t* into[] = {&out.rows, &out.pages, &out.calls, &out.commits};
    auto read = r.read_record(form, [&](std::size_t i, const Reader& v) -> ReadResult {
        auto n = v.read_u32();
        if (!n) return std::unexpected(std::move(n.error()));
        *into[i] = *n;
        return {};
    });
    if (!read) return std::unexpected(std::move(read.error()));
    constexpr std::array<bool, 4> required = {true, true, true, true};
    if (auto ok = r.require_fields(form, *read, required); !ok)
        return std::unexpected(std::move(ok.error()));
    return out;
}

// Checks shape and types only; ranges and ids are left to validate_local_list_import_job. Unknown
// fields are skipped, so JSON with additional fields still loads.
std::expected<LocalListImportJob, Error> read_job(const Reader& r) {
    json::RecordForm form{"struct LocalListImportJob", kJobFields};
    form.unknown = json::UnknownFields::Skip;
    LocalListImportJob out;
    auto text_into = [](const Reader& v, std::string& into) -> ReadResult {
        auto text = v.read_string();
        if (!text) return std::unexpected(std::move(text.error()));
        into = std::string(*text);
        return {};
    };
    auto read = r.read_record(form, [&](std::size_t i, const Reader& v) -> ReadResult {
        // The numbers are positions in kJobFields; the default branch is the last one, "failed".
        switch (i) {
            case 0: {
                auto job = read_list_import_job(v);
                if (!job) return std::unexpected(std::move(job.error()));
                out.job = std::move(*job);
                return {};
            }
            case 1: return text_into(v, out.provider_id);
            case 2: return text_into(v, out.operation);
            // Taken as it is, whatever its type. That it must be an object is checked during
            // validation.
            case 3: out.input = v.value(); return {};
            case 4: {
                auto mappings = read_list_field_mappings(v);
                if (!mappings) return std::unexpected(std::move(mappings.error()));
                out.mappings = std::move(*mappings);
                return {};
            }
            case 5: return text_into(v, out.origin_field_id);
            case 6: {
                auto text = optional_text(v);
                if (!text) return std::unexpected(std::move(text.error()));
                out.credential_id = std::move(*text);
                return {};
            }
            case 7: {
                auto n = v.read_i64();
                if (!n) return std::unexpected(std::move(n.error()));
                out.created_at_utc_ms = *n;
                return {};
            }
            case 8: {
                auto text = optional_text(v);
                if (!text) return std::unexpected(std::move(text.error()));
                out.paused = std::move(*text);
                return {};
            }
            case 9: {
                auto committed = read_committed(v);
                if (!committed) return std::unexpected(std::move(committed.error()));
                out.committed = *committed;
                return {};
            }
            default: {
                auto flag = v.read_bool();
                if (!flag) return std::unexpected(std::move(flag.error()));
                out.failed = *flag;
                return {};
            }
        }
    });
    if (!read) return std::unexpected(std::move(read.error()));
    // credential_id, paused, committed and failed may be missing and then keep the defaults of the
    // struct. The writer relies on this when it leaves out paused and failed.
    constexpr std::array<bool, 11> required = {true, true, true, true, true, true,
                                               false, true, false, false, false};
    if (auto ok = r.require_fields(form, *read, required); !ok)
        return std::unexpected(std::move(ok.error()));
    return out;
}

// Stored jobs' values in key order. The prefix is compared as bytes: LIKE would fold case and
// read "_" as a wildcard, matching keys of other records.
std::expected<std::vector<std::string>, StorageError> stored_job_values(sqlite3* db) {
    auto st = Statement::prepare(
        db, "SELECT value FROM storage_metadata WHERE substr(key, 1, length(?1)) = ?1 ORDER BY key");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, kLocalListImportKeyPrefix); !ok) return std::unexpected(ok.error());
    std::vector<std::string> out;
    for (;;) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return out;
        out.push_back(st->text(0));
    }
}

// Uses the same key test as stored_job_values, so the count covers exactly the jobs that the
// listing returns.
std::expected<std::int64_t, StorageError> stored_job_count(sqlite3* db) {
    auto st = Statement::prepare(
        db, "SELECT COUNT(*) FROM storage_metadata WHERE substr(key, 1, length(?1)) = ?1");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, kLocalListImportKeyPrefix); !ok) return std::unexpected(ok.error());
    // COUNT(*) yields a row even when nothing matches, so an empty result needs no case of its
    // own.
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    return st->int64(0);
}

// Stops at zero where plain unsigned subtraction would wrap: 5 and 3 give 2, but 3 and 5 give 0
// instead of 4294967294.
std::uint32_t less_or_zero(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }

}  // namespace

// The names must match kJobFields. A misspelt required name makes the job unreadable, and a
// misspelt optional one is skipped on reading and lost without an error. A missing credential is
// written as null, whereas paused and failed are left out when unset.
void write_local_list_import_job_json(const LocalListImportJob& job, std::string& out) {
    json::Value v = json::Value::object();
    v.append("job", list_import_job_value(job.job));
    v.append("provider_id", json::Value::string(job.provider_id));
    v.append("operation", json::Value::string(job.operation));
    v.append("input", job.input);
    v.append("mappings", list_field_mappings_value(job.mappings));
    v.append("origin_field_id", json::Value::string(job.origin_field_id));
    v.append("credential_id",
             job.credential_id ? json::Value::string(*job.credential_id) : json::Value::null());
    v.append("created_at_utc_ms", json::Value::from_i64(job.created_at_utc_ms));
    if (job.paused) v.append("paused", json::Value::string(*job.paused));
    json::Value committed = json::Value::object();
    committed.append("rows", json::Value::from_u64(job.committed.rows));
    committed.append("pages", json::Value::from_u64(job.committed.pages));
    committed.append("calls", json::Value::from_u64(job.committed.calls));
    committed.append("commits", json::Value::from_u64(job.committed.commits));
    v.append("committed", std::move(committed));
    if (job.failed) v.append("failed", json::Value::boolean(true));
    json::write_compact(v, out);
}

// Parses without validating, so a job read this way can still break the rules below.
std::expected<LocalListImportJob, Error> read_local_list_import_job_json(std::string_view text) {
    return json::read_text(text, read_job);
}

// Runs on saving and again on loading. A stricter rule added here therefore also applies to jobs
// already stored, and one job that fails it makes the whole listing fail.
std::expected<void, StorageError> validate_local_list_import_job(const LocalListImportJob& j) {
    const std::pair<const std::string*, const char*> ids[] = {
        {&j.job.job_id, "list import job"}, {&j.job.table_id, "table"},
        {&j.provider_id, "provider"},       {&j.operation, "operation"},
        {&j.origin_field_id, "origin field"}};
    for (const auto& [id, label] : ids) {
        if (!model::is_valid_identifier(*id)) return invalid(label);
    }
    if (j.credential_id && !model::is_valid_identifier(*j.credential_id)) return invalid("credential");
    if (j.paused && !model::is_valid_identifier(*j.paused)) return invalid("list import pause");
    if (auto ok = check_list_field_mappings(j.mappings); !ok) return ok;
    const ListImportJob& job = j.job;
    // list_import_page_records writes the row's origin into this field after the mapped cells, so
    // a value mapped to the same field would be overwritten.
    const bool maps_origin = std::ranges::any_of(
        j.mappings, [&](const ListFieldMapping& m) { return m.to_field_id == j.origin_field_id; });
    // The committed totals may not exceed the job's own, since the next commit is the difference
    // between them: 250 rows added with 100 committed is fine, 300 committed is not. Unlike
    // pages_done, external_calls is not held to max_pages here.
    const bool sound =
        job.authority == ListImportAuthority::local && job.request_fingerprint.size() >= 3 &&
        job.request_fingerprint.starts_with("fp_") && j.input.is_object() && !maps_origin &&
        job.max_rows >= 1 && job.max_rows <= kMaxListImportLimit && job.max_pages >= 1 &&
        job.max_pages <= kMaxListImportLimit && job.rows_added <= job.max_rows &&
        job.pages_done <= job.max_pages && j.committed.rows <= job.rows_added &&
        j.committed.pages <= job.pages_done && j.committed.calls <= job.external_calls &&
        j.created_at_utc_ms > 0;
    if (!sound) return invalid("local list import job");
    // The token is optional; when present it must meet the same rules as one used to apply a page.
    if (job.next_page_token) return check_list_page_token(*job.next_page_token);
    return {};
}

// Returns all jobs or an error; a damaged entry is not skipped. Text that cannot be parsed is
// reported as a storage failure, while a job that parses but breaks a rule keeps its own label.
std::expected<std::vector<LocalListImportJob>, StorageError> list_local_list_import_jobs(
    const StoreHandle& store) {
    auto values = stored_job_values(store.connection());
    if (!values) return std::unexpected(values.error());
    std::vector<LocalListImportJob> jobs;
    for (const auto& value : *values) {
        auto job = read_local_list_import_job_json(value);
        if (!job) return std::unexpected(StorageError::storage_failed());
        if (auto ok = validate_local_list_import_job(*job); !ok) return std::unexpected(ok.error());
        jobs.push_back(std::move(*job));
    }
    // Oldest first. Being stable, the sort leaves jobs created in the same millisecond in the key
    // order of the query.
    std::ranges::stable_sort(jobs, {}, &LocalListImportJob::created_at_utc_ms);
    return jobs;
}

// If several jobs match, the oldest is returned, because the listing is sorted by creation time.
// The pause reason is not considered, so a paused job whose state is open is found too. No match
// gives an empty optional. All jobs are loaded on the way, so a damaged job of another table also
// makes this fail.
std::expected<std::optional<LocalListImportJob>, StorageError> find_open_local_list_import_job(
    const StoreHandle& store, std::string_view table_id, std::string_view request_fingerprint) {
    auto jobs = list_local_list_import_jobs(store);
    if (!jobs) return std::unexpected(jobs.error());
    for (auto& job : *jobs) {
        if (job.job.table_id == table_id && job.job.request_fingerprint == request_fingerprint &&
            job.job.state == ListImportState::open)
            return std::optional<LocalListImportJob>{std::move(job)};
    }
    return std::optional<LocalListImportJob>{};
}

// Inserts or replaces by job id. Validation and the size limit come before the database is
// touched, and the size is that of the JSON in bytes.
std::expected<void, StorageError> save_local_list_import_job(const StoreHandle& store,
                                                             const LocalListImportJob& job) {
    if (auto ok = validate_local_list_import_job(job); !ok) return ok;
    std::string text;
    write_local_list_import_job_json(job, text);
    if (text.size() > kMaxLocalListImportJobJson) return invalid("local list import job");
    sqlite3* db = store.connection();
    const std::string key = job_key(job.job.job_id);
    auto exists = metadata_exists(db, key);
    if (!exists) return std::unexpected(exists.error());
    // The limit on the number of jobs applies to new keys only, so a job already stored can still
    // save its progress when the store is full.
    if (!*exists) {
        auto count = stored_job_count(db);
        if (!count) return std::unexpected(count.error());
        if (*count >= static_cast<std::int64_t>(kMaxLocalListImportJobs))
            return invalid("local list import jobs");
    }
    return put_metadata(db, key, text);
}

// Commits what the job added since its last commit, working on a copy of the record so that the
// job itself stays unchanged. The resulting state is handed back for the caller to store or
// ignore.
std::expected<LocalListImportCommit, StorageError> commit_local_list_import_rows(
    const StoreHandle& store, const LocalListImportJob& job, ListImportApplyContext& context,
    const model::Attribution& attribution, const std::optional<std::string>& note) {
    ListImportJob record = job.job;
    // Later commits need a record id of their own: the first uses "job1", the second "job1_2" and
    // the third "job1_3".
    if (job.committed.commits != 0)
        record.job_id = job.job.job_id + "_" + std::to_string(job.committed.commits + 1);
    // Totals become differences: 250 rows added with 100 already committed leaves 150 for this
    // commit.
    record.rows_added = less_or_zero(job.job.rows_added, job.committed.rows);
    record.pages_done = less_or_zero(job.job.pages_done, job.committed.pages);
    record.external_calls = less_or_zero(job.job.external_calls, job.committed.calls);
    // The review flag was set under the plain job id. A record with a numbered id would not be
    // found by it, so the flag is repeated under the new id.
    if (job.committed.commits != 0 && context.jobs_for_review.contains(job.job.job_id)) {
        if (auto ok = flag_list_import_job_for_review(context, record.job_id); !ok)
            return std::unexpected(ok.error());
    }
    auto made = commit_list_import_job(store, store.workspace_id(), attribution.actor_id,
                                       job.provider_id, note, record, context, job.job.job_id);
    if (!made) return std::unexpected(made.error());
    // Read from the copy after the commit call has had it, since job still holds the earlier
    // state.
    return LocalListImportCommit{std::move(*made), record.state};
}

// Commits the rows so far and stores the job with its reason for pausing, both in one transaction,
// so the stored totals cannot get ahead of the commits or fall behind them. Job and context are
// worked on as copies and replaced after the transaction has committed; a failure at any step
// leaves the caller's objects as they were.
std::expected<LocalListImportCommit, StorageError> pause_local_list_import_job(
    const StoreHandle& store, LocalListImportJob& job, ListImportApplyContext& context,
    const model::Attribution& attribution, const std::optional<std::string>& note,
    std::string_view reason) {
    if (!model::is_valid_identifier(reason)) return invalid("list import pause");
    ListImportApplyContext copied = context;
    auto tx = Transaction::begin_or_join(store.connection());
    if (!tx) return std::unexpected(tx.error());
    auto made = commit_local_list_import_rows(store, job, copied, attribution, note);
    if (!made) return std::unexpected(made.error());
    // Copied from the job, not from the commit result, so the paused job keeps its state and can
    // be continued.
    LocalListImportJob paused = job;
    paused.paused = std::string(reason);
    paused.committed.rows = job.job.rows_added;
    paused.committed.pages = job.job.pages_done;
    paused.committed.calls = job.job.external_calls;
    // Counts real commits only. A pause that produced no commit id does not use up a number in the
    // suffix of the next record.
    if (made->commit_id) ++paused.committed.commits;
    if (auto ok = save_local_list_import_job(store, paused); !ok) return std::unexpected(ok.error());
    if (auto ok = tx->commit(); !ok) return std::unexpected(ok.error());
    job = std::move(paused);
    context = std::move(copied);
    return made;
}

// Takes one of three routes to the final commit, then removes the stored job. On success the
// caller must treat the job as gone from storage.
std::expected<LocalListImportCommit, StorageError> finish_local_list_import_job(
    const StoreHandle& store, LocalListImportJob& job, ListImportApplyContext& context,
    const model::Attribution& attribution, const std::optional<std::string>& note) {
    LocalListImportCommit result;
    // The commit was already made, for instance when an earlier call failed at the deletion. It is
    // looked up and returned instead of being made a second time.
    if (job.job.state == ListImportState::finalized ||
        job.job.state == ListImportState::needs_review) {
        auto found = find_list_import_commit(store.connection(), store.workspace_id(), job.job.job_id);
        if (!found) return std::unexpected(found.error());
        result = {std::move(*found), job.job.state};
    } else if (job.committed.commits != 0) {
        // An earlier pause has committed part of the rows, so this covers the remainder. The
        // helper works on a copy, which is why the new state is carried back by hand.
        auto made = commit_local_list_import_rows(store, job, context, attribution, note);
        if (!made) return std::unexpected(made.error());
        job.job.state = made->state;
        result = std::move(*made);
    } else {
        // Without earlier commits the totals are the whole import, so the job's own record is
        // passed on directly and its state is read from it afterwards.
        auto made = commit_list_import_job(store, store.workspace_id(), attribution.actor_id,
                                           job.provider_id, note, job.job, context, job.job.job_id);
        if (!made) return std::unexpected(made.error());
        result = {std::move(*made), job.job.state};
    }
    // Comes last, so a job whose commit failed is still stored and can be finished later.
    if (auto ok = delete_metadata(store.connection(), job_key(job.job.job_id)); !ok)
        return std::unexpected(StorageError::storage_failed());
    return result;
}

// Turns the rows of a fetched page into rows for apply_list_import_page, in the same order. Rows
// beyond allowed are dropped without an error: 50 rows with 20 allowed give 20. One row that
// cannot be mapped fails the whole page.
std::expected<std::vector<ListImportRow>, StorageError> list_import_page_records(
    const std::vector<json::Value>& rows, std::uint32_t allowed, const LocalListImportJob& job,
    std::uint32_t page) {
    std::vector<ListImportRow> out;
    const std::string source = "list:" + job.provider_id + ":" + job.job.job_id;
    for (std::size_t n = 0; n < rows.size() && n < allowed; ++n) {
        // Row numbers start at 0 within each page, so the page number is what keeps ids of
        // different pages apart.
        auto id = list_import_record_id(job.job.job_id, page, static_cast<std::uint32_t>(n));
        if (!id) return std::unexpected(id.error());
        auto row = new_list_import_row(job.job.table_id, *id);
        if (!row) return std::unexpected(row.error());
        auto cells = map_list_import_row_cells(rows[n], job.mappings);
        if (!cells) return std::unexpected(cells.error());
        row->cells = std::move(*cells);
        // Keeps the complete source row, including values no mapping picks up. For provider "p1"
        // and job "job1" the cell reads {"zevadev_source":"list:p1:job1","row":...}.
        json::Value origin = json::Value::object();
        origin.append("zevadev_source", json::Value::string(source));
        origin.append("row", rows[n]);
        row->cells.insert_or_assign(job.origin_field_id,
                                    model::CellValue::json(json::to_compact(origin)));
        out.push_back(std::move(*row));
    }
    return out;
}

}  // namespace zevadev::storage
