/*
 * Applies one fetched page of an outside list to a table and keeps the job's counters in step with
 * it. A page token is checked, turned into a tagged byte form and hashed; that digest, paired with
 * the job id, is how the shared apply context recognises a page it has already taken. Applying a
 * page checks the limits, gives each row a position, writes the rows in a transaction and then
 * moves the counters and records the digest. Job and context are changed in the caller's memory,
 * so storing them is a separate step.
 */
#include "zevadev/storage/list_import/list_import_pages.hpp"

#include <algorithm>
#include <cctype>
#include <limits>

#include "bulk_record_writes.hpp"
#include "zevadev/model/cell_json.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/input_binding.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/platform/crypto.hpp"
#include "zevadev/storage/commit_kind.hpp"
#include "zevadev/storage/statement.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/cells.hpp"
#include "zevadev/storage/tables/field_insertion.hpp"
#include "zevadev/storage/tables/fields.hpp"
#include "zevadev/storage/tables/records.hpp"
#include "zevadev/storage/tables/row_import.hpp"
#include "zevadev/storage/tables/search_index.hpp"
#include "zevadev/storage/tables/table_commit.hpp"
#include "zevadev/storage/transaction.hpp"

namespace zevadev::storage {

namespace {

namespace json = platform::json;
using model::StorageError;

std::unexpected<StorageError> invalid(const char* label) {
    return std::unexpected(StorageError::invalid_value(label));
}

// Highest byte first at a fixed width, so 258 in 4 bytes becomes 00 00 01 02. The fixed width lets
// two numbers stand side by side without a separator.
void push_be(std::string& out, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The prefix keeps the three kinds of token apart, so a cursor cannot produce the bytes of a page
// number. Page 3 becomes "page:" and 00 00 00 03; an offset token adds eight bytes of offset and
// four of page size. Both the page digest and the call key are hashed from this form, so changing
// a byte of it changes both. A token that fails its check has no form.
std::expected<std::string, StorageError> page_form(const ListPageToken& token) {
    if (auto ok = check_list_page_token(token); !ok) return std::unexpected(ok.error());
    std::string form;
    if (const auto* page = std::get_if<ListPageNumber>(&token)) {
        form = "page:";
        push_be(form, page->page, 4);
    } else if (const auto* cursor = std::get_if<ListPageCursor>(&token)) {
        form = "cursor:" + cursor->cursor;
    } else {
        const auto& offset = std::get<ListPageOffset>(token);
        form = "offset:";
        push_be(form, offset.next_offset, 8);
        push_be(form, offset.page_size, 4);
    }
    return form;
}

// A local job takes a page only while open, because apply_list_import_page holds it in fetching
// just for the length of a write. A cloud job may also be fetching or stopping when its pages
// arrive.
bool job_accepts_pages(const ListImportJob& job) {
    if (job.state == ListImportState::open) return true;
    return job.authority == ListImportAuthority::cloud &&
           (job.state == ListImportState::fetching || job.state == ListImportState::stopping);
}

struct StoredPlace {
    std::string table_id;
    std::int64_t position = 0;
};

// The lookup goes by record id alone, across tables, so the caller has to compare table_id itself.
// An empty optional means no such record; a failed query is an error instead.
std::expected<std::optional<StoredPlace>, StorageError> stored_place(sqlite3* db,
                                                                     std::string_view record_id) {
    auto st = Statement::prepare(db, "SELECT table_id, position FROM local_records WHERE id = ?1");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, record_id); !ok) return std::unexpected(ok.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::nullopt;
    return StoredPlace{st->text(0), st->int64(1)};
}

// Borrows its row: the pointer leads into the vector given to apply_list_import_page, which must
// outlive it. For an existing record, position is the one already stored; otherwise it is the one
// assigned to the new record.
struct PreparedRow {
    const ListImportRow* row;
    std::int64_t position;
    bool existing;
};

// A page of rows none of which is stored yet, all of one table: one bulk insert with their
// cells, as a file import writes its rows, their search entries queued for the backlog. Writing
// row by row cost a record insert and a cell write per row, and each cell write turns the record
// triggers off and on, which expires every prepared statement of the connection.
std::expected<void, StorageError> insert_new_rows(sqlite3* db, const std::vector<PreparedRow>& rows,
                                                  std::int64_t now) {
    // front() relies on write_prepared_rows having returned early for an empty page, and on its
    // check that one table covers all the rows.
    const std::string& table_id = rows.front().row->table_id;
    auto next = read_next_position(db, table_id);
    if (!next) return std::unexpected(next.error());
    ImportRequest request{table_id, {}, {}};
    request.records.reserve(rows.size());
    std::set<std::string> written_fields;
    // Views into the record ids of the borrowed rows, which outlive this set.
    std::set<std::string_view> ids;
    // With a next position of 40, three rows must carry 40, 41 and 42. A page prepared from an
    // outdated position fails here, before anything is written.
    for (std::size_t k = 0; k < rows.size(); ++k) {
        // As inserting one at a time would: each row takes the table's next position, and a
        // record id met again already holds another one.
        if (rows[k].position != *next + static_cast<std::int64_t>(k) ||
            !ids.insert(rows[k].row->record_id).second)
            return invalid("record position");
        request.records.push_back(NewRecord{rows[k].row->record_id, table_id, rows[k].row->cells});
        // Fields whose cells are all null on this page are left out, so no search slot is
        // requested for them.
        for (const auto& [field_id, value] : rows[k].row->cells)
            if (!value.is_null()) written_fields.insert(field_id);
    }
    // Taken ahead of the search slots and the bulk insert. The release at the end returns its own
    // result, so a failed release also keeps the caller from committing.
    auto owner = SearchWriteOwner::take(db);
    if (!owner) return std::unexpected(owner.error());
    std::vector<std::pair<std::string, std::string>> slots;
    for (const auto& id : written_fields) slots.emplace_back(table_id, id);
    // The row ids are predicted before the insert: if the last one is 500, a page of three is told
    // to start at 501 and must end at 503. The check after the insert compares exactly this
    // difference.
    auto last = last_record_data_rowid(db);
    if (!last) return std::unexpected(last.error());
    if (auto ok = ensure_search_field_slots(db, slots); !ok) return ok;
    if (auto ok = insert_import_records(db, request, *next, *last + 1, now, false); !ok) {
        // A rejected record is reported under the same label as a wrong position or a repeated id
        // in the loop above, so callers see one error for these cases.
        if (ok.error() == StorageError::invalid_value("record")) return invalid("record position");
        return ok;
    }
    auto after = last_record_data_rowid(db);
    if (!after) return std::unexpected(after.error());
    // The side rows above were written for this range: the rows must have taken it.
    if (*after - *last != static_cast<std::int64_t>(rows.size()))
        return std::unexpected(StorageError::storage_failed());
    // Both ends of the range are included, 501 to 503 in the example above. A page without a
    // single non-null cell has nothing to index and queues nothing.
    if (!written_fields.empty()) {
        if (auto ok = queue_search_backlog(db, *last + 1, *after); !ok) return ok;
    }
    return owner->release();
}

// Works in two passes inside one transaction: first the positions, table fields and new records
// are checked, then the writing starts. Any error returns before commit() is reached. An empty
// page succeeds without opening a transaction.
std::expected<void, StorageError> write_prepared_rows(sqlite3* db,
                                                      const std::vector<PreparedRow>& rows) {
    if (rows.empty()) return {};
    auto tx = Transaction::begin_or_join(db);
    if (!tx) return std::unexpected(tx.error());
    // Loaded once per table and used three times: to validate new records, to count the distinct
    // tables, and to build the field set for the cell write.
    std::map<std::string, std::vector<Field>> fields;
    for (const auto& prepared : rows) {
        if (prepared.position < 0) return invalid("record position");
        const std::string& table_id = prepared.row->table_id;
        if (!fields.contains(table_id)) {
            auto loaded = load_table_fields(db, table_id);
            if (!loaded) return std::unexpected(loaded.error());
            fields.emplace(table_id, std::move(*loaded));
        }
        // Cells of a stored record are not written further down either, so there is nothing to
        // validate.
        if (prepared.existing) continue;
        NewRecord record{prepared.row->record_id, table_id, prepared.row->cells};
        if (auto ok = validate_new_record(record, fields.at(table_id)); !ok) return ok;
    }
    // Read once, so all rows of the page carry the same time.
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());
    // The map has one entry per table met, so its size is the number of tables. One stored row is
    // enough to send the whole page down the row by row path.
    const bool all_new_of_one_table =
        fields.size() == 1 &&
        std::ranges::none_of(rows, [](const PreparedRow& prepared) { return prepared.existing; });
    if (all_new_of_one_table) {
        if (auto ok = insert_new_rows(db, rows, *now); !ok) return ok;
        return tx->commit();
    }
    // Pages of a cloud job may hold rows already stored: those are touched, the others inserted.
    for (const auto& prepared : rows) {
        // A stored row passes the position it already has, not one counted from this page.
        if (auto ok = insert_record(db, prepared.row->record_id, prepared.row->table_id,
                                    prepared.position, *now, false);
            !ok)
            return ok;
    }
    // One cell write per table for the whole page (see insert_new_rows).
    std::map<std::string, std::vector<RecordCellWrites>> writes_by_table;
    for (const auto& prepared : rows) {
        // Stored records keep the cells they have; a page that arrives again does not overwrite
        // them.
        if (prepared.existing || prepared.row->cells.empty()) continue;
        auto writes = cell_writes_from_cells(prepared.row->cells);
        if (!writes) return std::unexpected(writes.error());
        writes_by_table[prepared.row->table_id].push_back(
            RecordCellWrites{prepared.row->record_id, std::move(*writes)});
    }
    for (auto& [table_id, writes] : writes_by_table) {
        // Puts the writes in record id order, whatever order the page listed its rows in.
        std::ranges::sort(writes, {}, &RecordCellWrites::record_id);
        // Holds every field of the table, not just those this page fills.
        FieldSet field_set{table_id, {}};
        for (const auto& field : fields.at(table_id)) field_set.field_ids.insert(field.id);
        if (auto ok = write_record_cells(db, field_set, table_id, writes, *now); !ok) return ok;
    }
    return tx->commit();
}

}  // namespace

// Page numbers start at 1. A cursor has 1 to 1024 bytes, no control characters and no white space
// at either end, while spaces inside it are allowed. It is refused rather than trimmed, because a
// changed cursor would be a different token with a different digest.
std::expected<void, StorageError> check_list_page_token(const ListPageToken& token) {
    if (const auto* page = std::get_if<ListPageNumber>(&token)) {
        if (page->page < 1) return invalid("list import page");
        return {};
    }
    if (const auto* cursor = std::get_if<ListPageCursor>(&token)) {
        const std::string& text = cursor->cursor;
        if (text.empty() || text.size() > 1024) return invalid("list import page");
        // The unsigned type matters: as a signed char, the bytes of non-ASCII UTF-8 text would be
        // negative and fail the test against 32.
        for (unsigned char ch : text) {
            if (ch < 32 || ch == 127) return invalid("list import page");
        }
        if (model::trim_white_space(text).size() != text.size()) return invalid("list import page");
        return {};
    }
    const auto& offset = std::get<ListPageOffset>(token);
    // An offset of 0 is valid. The subtraction tests that next_offset plus page_size fits in 64
    // bits without computing a sum that could wrap.
    if (offset.page_size < 1 || offset.page_size > kMaxListPageRows ||
        offset.next_offset > std::numeric_limits<std::uint64_t>::max() - offset.page_size)
        return invalid("list import page");
    return {};
}

// Hashes the tagged form, so equal tokens give equal digests and an invalid token gives an error.
// The digest stays as raw bytes, unlike the hex text of the call key.
std::expected<ListPageDigest, StorageError> list_page_token_digest(const ListPageToken& token) {
    auto form = page_form(token);
    if (!form) return std::unexpected(form.error());
    const auto digest = platform::sha256(platform::as_bytes(std::string_view(*form)));
    ListPageDigest out;
    std::copy(digest.begin(), digest.end(), out.begin());
    return out;
}

// A zero byte ends each of the first four parts, so "ab" with "c" and "a" with "bc" give different
// keys; scope comes last and needs none. The input is hashed as text, which means that another key
// order or spacing in the same JSON gives another key. Nothing is trimmed here:
// normalize_page_call_key_part does that as a separate step.
std::expected<std::string, StorageError> list_import_page_call_key(
    std::string_view provider_id, std::string_view operation, std::string_view input_json,
    const ListPageToken& token, std::string_view scope) {
    auto form = page_form(token);
    if (!form) return std::unexpected(form.error());
    std::string bytes;
    for (std::string_view part : {provider_id, operation, input_json, std::string_view(*form)}) {
        bytes.append(part);
        bytes.push_back('\0');
    }
    bytes.append(scope);
    const auto digest = platform::sha256(platform::as_bytes(std::string_view(bytes)));
    return "list_import_page_sha256:" + platform::to_hex(digest);
}

std::expected<std::string, StorageError> normalize_page_call_key_part(std::string_view text) {
    const std::string_view trimmed = model::trim_white_space(text);
    if (trimmed.empty()) return invalid("list import page call key");
    return std::string(trimmed);
}

// Answers from the context in memory, without a query. A malformed token is an error, not a "no".
std::expected<bool, StorageError> is_list_import_page_applied(
    const ListImportApplyContext& context, std::string_view job_id, const ListPageToken& token) {
    auto digest = list_page_token_digest(token);
    if (!digest) return std::unexpected(digest.error());
    return context.applied_pages.contains({std::string(job_id), *digest});
}

// The ids form a set, so flagging a job twice changes nothing.
std::expected<void, StorageError> flag_list_import_job_for_review(ListImportApplyContext& context,
                                                                  std::string_view job_id) {
    if (model::is_blank(job_id)) return invalid("list import job id");
    context.jobs_for_review.insert(std::string(job_id));
    return {};
}

// Compares a patch with the job, workspace and intent it claims to belong to, with a label for
// each kind of mismatch. Rows are counted but not looked into; apply_list_import_page checks their
// table and limits.
std::expected<void, StorageError> check_list_import_page_patch(const ListPagePatch& patch,
                                                               std::string_view workspace_id,
                                                               std::string_view intent_id,
                                                               const ListImportJob& job) {
    if (patch.kind != "ListImportPageApplied") return invalid("list import patch kind");
    if (patch.job_id != job.job_id) return invalid("list import job id");
    if (patch.workspace_id != workspace_id) return invalid("list import workspace id");
    if (patch.intent_id != intent_id) return invalid("list import intent id");
    if (patch.page < 1 || patch.page > job.max_pages) return invalid("list import page");
    // Upper and lower case hex digits both pass. Taking each character as unsigned keeps isxdigit
    // defined for bytes above 127.
    if (patch.response_digest.size() != 64 ||
        !std::ranges::all_of(patch.response_digest,
                             [](unsigned char ch) { return std::isxdigit(ch) != 0; }))
        return invalid("list import digest");
    // Tested before the limit, so the limit on row_count also holds for the real number of rows.
    if (patch.row_count != patch.rows.size()) return invalid("list import row_count");
    if (patch.row_count > kMaxListPageRows) return invalid("list import rows");
    return {};
}

// A path that leads nowhere leaves its field without a cell: a row {"a":1} with a mapped to f1 and
// b to f2 yields f1 alone. When two mappings target one field, the later value found wins. An
// invalid path or a value that cannot become a cell fails the whole row.
std::expected<std::map<std::string, model::CellValue>, StorageError> map_list_import_row_cells(
    const json::Value& row, const std::vector<ListFieldMapping>& mappings) {
    std::map<std::string, model::CellValue> cells;
    for (const auto& mapping : mappings) {
        if (auto ok = model::validate_json_path(mapping.from_path); !ok)
            return std::unexpected(ok.error());
        auto found = model::json_value_at_path(row, mapping.from_path);
        if (!found || *found == nullptr) continue;
        auto cell = model::cell_value_from_json(**found);
        if (!cell) return invalid("list import value");
        cells.insert_or_assign(mapping.to_field_id, std::move(*cell));
    }
    return cells;
}

// Built from job, page and row alone, so the same page always yields the same ids: job "job1",
// page 2, row 0 gives "li_job1_p2_0". The fixed parts take 6 bytes, so page 12 and row 345 leave
// 53 of the 64 for the job id.
std::expected<std::string, StorageError> list_import_record_id(std::string_view job_id,
                                                               std::uint32_t page,
                                                               std::uint32_t row) {
    std::string id = "li_" + std::string(job_id) + "_p" + std::to_string(page) + "_" +
                     std::to_string(row);
    if (id.size() > 64) return invalid("list import record id");
    return id;
}

// Checks both ids and leaves the cells empty for the caller to fill.
std::expected<ListImportRow, StorageError> new_list_import_row(std::string_view table_id,
                                                               std::string_view record_id) {
    if (!model::is_valid_identifier(table_id)) return invalid("table");
    if (!model::is_valid_identifier(record_id)) return invalid("record");
    return ListImportRow{std::string(record_id), std::string(table_id), {}, 0};
}

// Returns the number of rows and true for a new page, or 0 and false for one already applied.
// next_position belongs to the first row and the rest count up from it. If the write fails, the
// counters and the set of applied pages stay as they were, so the same token can be tried again.
std::expected<ListPageApplied, StorageError> apply_list_import_page(
    const StoreHandle& store, ListImportJob& job, ListImportApplyContext& context,
    const ListPageToken& token, const std::vector<ListImportRow>& rows, std::int64_t next_position,
    bool review) {
    if (!job_accepts_pages(job)) return invalid("list import job state");
    auto digest = list_page_token_digest(token);
    if (!digest) return std::unexpected(digest.error());
    const bool seen = context.applied_pages.contains({job.job_id, *digest});
    if (const auto* page = std::get_if<ListPageNumber>(&token); page && page->page > job.max_pages)
        return invalid("list import page");
    if (next_position < 0) return invalid("list import page");
    if (rows.size() > kMaxListPageRows || job.max_rows < 1 || job.max_rows > kMaxListImportLimit ||
        job.max_pages < 1 || job.max_pages > kMaxListImportLimit)
        return invalid("list import page");
    for (const auto& row : rows) {
        if (row.table_id != job.table_id) return invalid("record table");
    }
    const auto count = static_cast<std::int64_t>(rows.size());
    // The last row sits at next_position plus count minus 1, so three rows may start no higher
    // than the maximum minus 2. The test on external_calls keeps the increment further down from
    // wrapping to 0.
    if ((count > 0 && next_position > std::numeric_limits<std::int64_t>::max() - (count - 1)) ||
        job.external_calls == std::numeric_limits<std::uint32_t>::max())
        return invalid("list import bounds");
    // A repeated page adds nothing, so it is answered before the quota checks: a job that is
    // already full can still receive its last page again. The review flag is recorded even then.
    if (seen) {
        if (review) context.jobs_for_review.insert(job.job_id);
        return ListPageApplied{0, false};
    }
    // Widened to 64 bits so the sum cannot wrap. With 95 rows added and a limit of 100, a page of
    // 10 is refused whole, not cut to 5. Calls are held to max_pages as well as pages.
    if (static_cast<std::uint64_t>(job.rows_added) + rows.size() > job.max_rows ||
        job.external_calls + 1 > job.max_pages || job.pages_done >= job.max_pages)
        return invalid("list import bounds");

    sqlite3* db = store.connection();
    std::vector<PreparedRow> prepared;
    prepared.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Only a cloud job looks for records that are already stored. Such a row still uses up its
        // place in the count: starting at 40 with the second of three rows stored, the new ones
        // get 40 and 42.
        if (job.authority == ListImportAuthority::cloud) {
            auto place = stored_place(db, rows[i].record_id);
            if (!place) return std::unexpected(place.error());
            if (*place) {
                if ((*place)->table_id != job.table_id) return invalid("record table");
                prepared.push_back({&rows[i], (*place)->position, true});
                continue;
            }
        }
        prepared.push_back({&rows[i], next_position + static_cast<std::int64_t>(i), false});
    }

    const bool cloud_running = job.authority == ListImportAuthority::cloud &&
                               (job.state == ListImportState::fetching ||
                                job.state == ListImportState::stopping);
    // The job is marked as fetching only while the rows are written; a running cloud job keeps its
    // own state.
    if (!cloud_running) {
        if (job.state != ListImportState::open) return invalid("list import job transition");
        job.state = ListImportState::fetching;
    }
    auto written = write_prepared_rows(db, prepared);
    // Comes before the result is looked at, so a failed write does not leave the job stuck in
    // fetching, where a local job would refuse further pages. A stopping job stays stopping.
    if (job.state == ListImportState::fetching) job.state = ListImportState::open;
    if (!written) return std::unexpected(written.error());

    if (rows.size() > std::numeric_limits<std::uint32_t>::max() - job.rows_added)
        return invalid("list import rows");
    if (job.pages_done == std::numeric_limits<std::uint32_t>::max()) return invalid("list import pages");
    // Counters and digest move together, after the rows are written. Recording the digest earlier
    // would make a retry of a failed page look like a repeat and lose its rows.
    job.rows_added += static_cast<std::uint32_t>(rows.size());
    job.pages_done += 1;
    job.external_calls += 1;
    context.applied_pages.insert({job.job_id, *digest});
    if (review) context.jobs_for_review.insert(job.job_id);
    return ListPageApplied{static_cast<std::uint32_t>(rows.size()), true};
}

// Returns the table's field with the origin key if there is one, whatever its label, so repeated
// calls add a single field. The label is used for a new field only, but an empty or overlong one
// is refused in either case. The limit of 120 counts code points, not bytes.
std::expected<Field, StorageError> ensure_list_import_origin_field(const StoreHandle& store,
                                                                   std::string_view workspace_id,
                                                                   std::string_view table_id,
                                                                   std::string_view label) {
    const std::string_view trimmed = model::trim_white_space(label);
    if (trimmed.empty() || model::count_code_points(trimmed) > 120)
        return invalid("list import origin label");
    Field field{model::new_prefixed_id("field"), std::string(kListImportOriginKey),
                std::string(trimmed), model::FieldType::json()};
    auto fields = load_table_fields(store.connection(), table_id);
    if (!fields) return std::unexpected(fields.error());
    for (const auto& existing : *fields) {
        if (existing.key == kListImportOriginKey) return existing;
    }
    // The commit is prepared before the insert because insert_field_at takes it as an argument;
    // its scope names the new field's id, which is therefore generated up front.
    CommitScope scope;
    scope.table_ids = {std::string(table_id)};
    scope.field_ids = {field.id};
    CommitSummary summary;
    summary.fields_added = 1;
    auto commit = prepare_desktop_commit(store, false, "Add list import Source field",
                                         CommitKind::field_added, std::move(scope),
                                         std::move(summary), true);
    if (!commit) return std::unexpected(commit.error());
    if (auto ok = insert_field_at(store, workspace_id, table_id, field, 0, *commit); !ok)
        return std::unexpected(ok.error());
    return field;
}

}  // namespace zevadev::storage
