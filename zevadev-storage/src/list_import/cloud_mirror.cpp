/*
 * Converts list import jobs and their field mappings to and from JSON, checks mirrors of cloud-run
 * jobs, and keeps those mirrors in cloud_list_import_mirrors, one row per run. On the way in, a
 * mirror is validated, its mappings and job are serialized and measured, and the row is inserted
 * or updated only if its identity columns are unchanged. On the way out, the row reader checks
 * column types, parses both JSON texts and applies the same validation again. The name tables at
 * the top tie the JSON readers and writers to the enums by position.
 */
#include "zevadev/storage/list_import/cloud_mirror.hpp"

#include <sqlite3.h>

#include <array>
#include <limits>
#include <set>

#include "zevadev/model/ids.hpp"
#include "zevadev/model/input_binding.hpp"
#include "zevadev/storage/statement.hpp"
#include "zevadev/storage/store_handle.hpp"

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

// Positions are cast to and from ListImportAuthority, so the order must follow the enum's values.
constexpr std::array<std::string_view, 2> kAuthorityNames = {"local", "cloud"};
// The same rule holds for ListImportState: reordering these names would silently change the
// meaning of stored jobs.
constexpr std::array<std::string_view, 6> kStateNames = {"open",       "fetching",  "stopping",
                                                         "finalizing", "finalized", "needs_review"};
constexpr std::array<std::string_view, 2> kMappingFields = {"from_path", "to_field_id"};
// read_token chooses its branch by position in this list, and token_value writes the same three
// names.
constexpr std::array<std::string_view, 3> kTokenNames = {"page", "cursor", "offset"};
constexpr std::array<std::string_view, 1> kPageFields = {"page"};
constexpr std::array<std::string_view, 1> kCursorFields = {"cursor"};
constexpr std::array<std::string_view, 2> kOffsetFields = {"next_offset", "page_size"};
// The positions are the case numbers in read_list_import_job, and position 8 is the one field that
// may be absent. Inserting a name in the middle means renumbering both.
constexpr std::array<std::string_view, 11> kJobFields = {
    "job_id",      "request_fingerprint", "table_id",        "max_rows",
    "max_pages",   "rows_added",          "pages_done",      "external_calls",
    "next_page_token", "authority",       "state"};

// Writes an object with a single key that names the kind and holds its data. Page 3 becomes
// {"page":{"page":3}}, and an offset becomes {"offset":{"next_offset":200,"page_size":100}}.
// read_token takes the same shape apart.
json::Value token_value(const ListPageToken& token) {
    json::Value payload = json::Value::object();
    std::string_view name;
    if (const auto* page = std::get_if<ListPageNumber>(&token)) {
        name = "page";
        payload.append("page", json::Value::from_u64(page->page));
    } else if (const auto* cursor = std::get_if<ListPageCursor>(&token)) {
        name = "cursor";
        payload.append("cursor", json::Value::string(cursor->cursor));
    } else {
        // Reached for whatever is neither a page nor a cursor; std::get would throw if the variant
        // gained a further type without a branch here.
        const auto& offset = std::get<ListPageOffset>(token);
        name = "offset";
        payload.append("next_offset", json::Value::from_u64(offset.next_offset));
        payload.append("page_size", json::Value::from_u64(offset.page_size));
    }
    json::Value out = json::Value::object();
    out.append(std::string(name), std::move(payload));
    return out;
}

// Returns an owned string, so the value does not depend on the reader after the call.
std::expected<std::string, Error> read_text_value(const Reader& r) {
    auto text = r.read_string();
    if (!text) return std::unexpected(std::move(text.error()));
    return std::string(*text);
}

// Reads a record of all-required fields through `field`.
template <std::size_t N, class Field>
ReadResult read_required_record(const Reader& r, std::string_view name,
                                const std::array<std::string_view, N>& fields, Field&& field) {
    json::RecordForm form{name, fields};
    // Extra fields are passed over, so JSON from a writer that adds fields can still be read.
    form.unknown = json::UnknownFields::Skip;
    auto read = r.read_record(form, field);
    if (!read) return std::unexpected(std::move(read.error()));
    // Demands each listed field, so the callback never has to supply a default; a missing one is
    // reported by require_fields.
    std::array<bool, N> required;
    required.fill(true);
    return r.require_fields(form, *read, required);
}

// Index 0 is from_path and index 1 is to_field_id, following kMappingFields.
std::expected<ListFieldMapping, Error> read_mapping(const Reader& r) {
    ListFieldMapping out;
    auto ok = read_required_record(r, "struct ListFieldMapping", kMappingFields,
                                   [&](std::size_t i, const Reader& v) -> ReadResult {
                                       auto text = read_text_value(v);
                                       if (!text) return std::unexpected(std::move(text.error()));
                                       (i == 0 ? out.from_path : out.to_field_id) = std::move(*text);
                                       return {};
                                   });
    if (!ok) return std::unexpected(std::move(ok.error()));
    return out;
}

}  // namespace

// Checks only the shape. The first bad item ends the read and the partial list is dropped. The
// size limit and the ban on duplicate targets belong to check_list_field_mappings.
std::expected<std::vector<ListFieldMapping>, Error> read_list_field_mappings(const Reader& r) {
    std::vector<ListFieldMapping> out;
    auto ok = r.read_array("a sequence", [&](std::size_t, const Reader& v) -> ReadResult {
        auto mapping = read_mapping(v);
        if (!mapping) return std::unexpected(std::move(mapping.error()));
        out.push_back(std::move(*mapping));
        return {};
    });
    if (!ok) return std::unexpected(std::move(ok.error()));
    return out;
}

namespace {

std::expected<ListPageToken, Error> read_token(const Reader& r) {
    json::VariantForm form{kTokenNames};
    ListPageToken out;
    auto which = r.read_variant(form, [&](std::size_t index, const Reader* payload) -> ReadResult {
        // A kind given as a bare name has no payload. All three kinds carry data, so that form is
        // refused as a wrong type.
        if (payload == nullptr) return std::unexpected(r.invalid_type("map"));
        if (index == 0) {
            // Each branch fills a local value and assigns it to out only after its record was read
            // in full.
            ListPageNumber page;
            auto ok = read_required_record(*payload, "struct Page", kPageFields,
                                           [&](std::size_t, const Reader& v) -> ReadResult {
                                               auto n = v.read_u32();
                                               if (!n) return std::unexpected(std::move(n.error()));
                                               page.page = *n;
                                               return {};
                                           });
            if (!ok) return ok;
            out = page;
        } else if (index == 1) {
            ListPageCursor cursor;
            auto ok = read_required_record(*payload, "struct Cursor", kCursorFields,
                                           [&](std::size_t, const Reader& v) -> ReadResult {
                                               auto text = read_text_value(v);
                                               if (!text) return std::unexpected(std::move(text.error()));
                                               cursor.cursor = std::move(*text);
                                               return {};
                                           });
            if (!ok) return ok;
            out = std::move(cursor);
        } else {
            ListPageOffset offset;
            auto ok = read_required_record(*payload, "struct Offset", kOffsetFields,
                                           [&](std::size_t i, const Reader& v) -> ReadResult {
                                               if (i == 0) {
                                                   auto n = v.read_u64();
                                                   if (!n) return std::unexpected(std::move(n.error()));
                                                   offset.next_offset = *n;
                                               } else {
                                                   // The page size is read as 32 bits, although the
                                                   // offset beside it may use 64.
                                                   auto n = v.read_u32();
                                                   if (!n) return std::unexpected(std::move(n.error()));
                                                   offset.page_size = *n;
                                               }
                                               return {};
                                           });
            if (!ok) return ok;
            out = offset;
        }
        return {};
    });
    if (!which) return std::unexpected(std::move(which.error()));
    return out;
}

// The match is exact and case-sensitive. The index returned is below N, which is what lets callers
// cast it straight to an enum.
template <std::size_t N>
std::expected<std::size_t, Error> read_name(const Reader& r,
                                            const std::array<std::string_view, N>& names) {
    auto text = r.read_string();
    if (!text) return std::unexpected(std::move(text.error()));
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == *text) return i;
    }
    return std::unexpected(r.invalid_value("a known name"));
}

}  // namespace

// Reads the record field by field, with i giving the position in kJobFields. It checks types and
// names but not whether the numbers fit together; validate_cloud_list_import_mirror does that for
// mirrors.
std::expected<ListImportJob, Error> read_list_import_job(const Reader& r) {
    json::RecordForm form{"struct ListImportJob", kJobFields};
    form.unknown = json::UnknownFields::Skip;
    ListImportJob job;
    auto read = r.read_record(form, [&](std::size_t i, const Reader& v) -> ReadResult {
        auto text_into = [&](std::string& into) -> ReadResult {
            auto text = read_text_value(v);
            if (!text) return std::unexpected(std::move(text.error()));
            into = std::move(*text);
            return {};
        };
        auto u32_into = [&](std::uint32_t& into) -> ReadResult {
            auto n = v.read_u32();
            if (!n) return std::unexpected(std::move(n.error()));
            into = *n;
            return {};
        };
        switch (i) {
            case 0: return text_into(job.job_id);
            case 1: return text_into(job.request_fingerprint);
            case 2: return text_into(job.table_id);
            case 3: return u32_into(job.max_rows);
            case 4: return u32_into(job.max_pages);
            case 5: return u32_into(job.rows_added);
            case 6: return u32_into(job.pages_done);
            case 7: return u32_into(job.external_calls);
            case 8: {
                // An explicit null leaves the token empty, just as a missing key does. The writer
                // puts null when there is no next page, so its output reads back to the same job.
                if (v.value().is_null()) return {};
                auto token = read_token(v);
                if (!token) return std::unexpected(std::move(token.error()));
                job.next_page_token = std::move(*token);
                return {};
            }
            case 9: {
                auto n = read_name(v, kAuthorityNames);
                if (!n) return std::unexpected(std::move(n.error()));
                job.authority = static_cast<ListImportAuthority>(*n);
                return {};
            }
            // Stands for position 10, the state, the only one left after the cases above.
            default: {
                auto n = read_name(v, kStateNames);
                if (!n) return std::unexpected(std::move(n.error()));
                job.state = static_cast<ListImportState>(*n);
                return {};
            }
        }
    });
    if (!read) return std::unexpected(std::move(read.error()));
    std::array<bool, 11> required;
    required.fill(true);
    // Exempts next_page_token alone; the other ten fields must be present.
    required[8] = false;
    if (auto ok = r.require_fields(form, *read, required); !ok)
        return std::unexpected(std::move(ok.error()));
    return job;
}

namespace {

// Adds a limit of 64 bytes to the general identifier rule.
bool is_mirror_id(std::string_view id) { return id.size() <= 64 && model::is_valid_identifier(id); }

// Accepts "fp_" followed by exactly 64 lowercase hexadecimal digits, 67 characters in all. An
// uppercase digit fails, so one fingerprint has one spelling and can be compared as text.
bool is_fingerprint(std::string_view text) {
    if (text.size() != 67 || !text.starts_with("fp_")) return false;
    for (char ch : text.substr(3)) {
        if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'))) return false;
    }
    return true;
}

}  // namespace

// Keeps the order of the mappings, and an empty list becomes an empty array.
json::Value list_field_mappings_value(const std::vector<ListFieldMapping>& mappings) {
    json::Value list = json::Value::array();
    for (const auto& mapping : mappings) {
        json::Value item = json::Value::object();
        item.append("from_path", json::Value::string(mapping.from_path));
        item.append("to_field_id", json::Value::string(mapping.to_field_id));
        list.push_back(std::move(item));
    }
    return list;
}

void write_list_field_mappings_json(const std::vector<ListFieldMapping>& mappings,
                                    std::string& out) {
    json::write_compact(list_field_mappings_value(mappings), out);
}

// Uses the same key names as kJobFields, so read_list_import_job can read the result. The 32-bit
// counters are widened to 64 bits, which loses nothing.
json::Value list_import_job_value(const ListImportJob& job) {
    json::Value v = json::Value::object();
    v.append("job_id", json::Value::string(job.job_id));
    v.append("request_fingerprint", json::Value::string(job.request_fingerprint));
    v.append("table_id", json::Value::string(job.table_id));
    v.append("max_rows", json::Value::from_u64(job.max_rows));
    v.append("max_pages", json::Value::from_u64(job.max_pages));
    v.append("rows_added", json::Value::from_u64(job.rows_added));
    v.append("pages_done", json::Value::from_u64(job.pages_done));
    v.append("external_calls", json::Value::from_u64(job.external_calls));
    v.append("next_page_token",
             job.next_page_token ? token_value(*job.next_page_token) : json::Value::null());
    // The enum value indexes the name table directly and without a bounds check, so each value
    // needs an entry there.
    v.append("authority",
             json::Value::string(std::string(kAuthorityNames[static_cast<std::size_t>(job.authority)])));
    v.append("state", json::Value::string(std::string(kStateNames[static_cast<std::size_t>(job.state)])));
    return v;
}

void write_list_import_job_json(const ListImportJob& job, std::string& out) {
    json::write_compact(list_import_job_value(job), out);
}

std::expected<std::vector<ListFieldMapping>, Error> read_list_field_mappings_json(
    std::string_view text) {
    return json::read_text(text, read_list_field_mappings);
}

std::expected<ListImportJob, Error> read_list_import_job_json(std::string_view text) {
    return json::read_text(text, read_list_import_job);
}

// An empty list passes. One source path may feed several fields, but a field may be the target of
// only one mapping.
std::expected<void, StorageError> check_list_field_mappings(
    const std::vector<ListFieldMapping>& mappings) {
    if (mappings.size() > kMaxListFieldMappings) return invalid("list import mappings");
    // The set holds views into the mappings, which stay unchanged while it is in use.
    std::set<std::string_view> targets;
    for (const auto& mapping : mappings) {
        if (auto ok = model::validate_json_path(mapping.from_path); !ok) return ok;
        if (!model::is_valid_identifier(mapping.to_field_id)) return invalid("field");
        // insert reports false when the field is already in the set, that is, when two mappings
        // write to the same field.
        if (!targets.insert(mapping.to_field_id).second) return invalid("list import mappings");
    }
    return {};
}

// Serves both the write and the read path, so a rule tightened here also makes stored rows that
// break it unreadable.
std::expected<void, StorageError> validate_cloud_list_import_mirror(
    const CloudListImportMirror& m) {
    // Pairs each id with its label, so that the error names the first one that is malformed.
    const std::pair<const std::string*, const char*> ids[] = {
        {&m.run_id, "run"},           {&m.list_import_job_id, "list import job"},
        {&m.intent_id, "intent"},     {&m.subject_id, "subject"},
        {&m.workspace_id, "workspace"}, {&m.table_id, "table"},
        {&m.provider_id, "provider"}, {&m.operation, "operation"},
        {&m.origin_field_id, "origin field"}};
    for (const auto& [id, label] : ids) {
        if (!is_mirror_id(*id)) return invalid(label);
    }
    if (!is_fingerprint(m.request_fingerprint)) return invalid("request fingerprint");
    if (auto ok = check_list_field_mappings(m.mappings); !ok) return ok;
    for (const auto& mapping : m.mappings) {
        // The origin field is kept apart from imported values: with origin field "src", a mapping
        // to "src" is refused.
        if (mapping.to_field_id == m.origin_field_id) return invalid("list import mapping field");
    }
    const ListImportJob& job = m.job;
    // The job repeats the mirror's job id, fingerprint and table id, and the copies must agree.
    // The job must be run by the cloud and not yet finalized. Both limits lie between 1 and
    // kMaxListImportLimit, and progress stays within them: with max_pages 10, ten pages done pass
    // and eleven fail. The update time may equal the creation time but not precede it.
    const bool sound =
        job.job_id == m.list_import_job_id && job.request_fingerprint.size() == 67 &&
        job.request_fingerprint == m.request_fingerprint && job.table_id == m.table_id &&
        job.authority == ListImportAuthority::cloud && job.state != ListImportState::finalized &&
        job.max_rows >= 1 && job.max_rows <= kMaxListImportLimit && job.max_pages >= 1 &&
        job.max_pages <= kMaxListImportLimit && job.rows_added <= job.max_rows &&
        job.pages_done <= job.max_pages && job.external_calls <= job.max_pages &&
        m.after_page <= job.max_pages && m.created_at_utc_ms > 0 &&
        m.updated_at_utc_ms >= m.created_at_utc_ms;
    if (!sound) return invalid("list import mirror");
    // A job without a next page token has nothing further to check.
    if (job.next_page_token) return check_list_page_token(*job.next_page_token);
    return {};
}

// Creates the mirror of a run or refreshes its progress. Validation comes first, so nothing
// malformed is serialized or bound.
std::expected<void, StorageError> upsert_cloud_list_import_mirror(const StoreHandle& store,
                                                                  const CloudListImportMirror& m) {
    if (auto ok = validate_cloud_list_import_mirror(m); !ok) return ok;
    // The mirror must belong to the workspace whose store is open, or its row would sit in another
    // workspace's database.
    if (m.workspace_id != store.workspace_id()) return invalid("workspace");
    std::string mappings;
    write_list_field_mappings_json(m.mappings, mappings);
    std::string job;
    write_list_import_job_json(m.job, job);
    // Limits the serialized sizes in bytes, since the limits on counts alone do not bound the
    // length of the paths and tokens.
    if (mappings.size() > kMaxMirrorMappingsJson || job.size() > kMaxMirrorJobJson)
        return invalid("list import mirror");
    // A second write for a run may change only the mappings, the job, after_page and the update
    // time. The WHERE clause compares the other columns with the stored ones; if one differs,
    // SQLite skips the update without raising an error, and the change count below reveals it.
    auto st = Statement::prepare(
        store.connection(),
        "INSERT INTO cloud_list_import_mirrors (run_id, list_import_job_id, intent_id, "
        "subject_id, workspace_id, table_id, provider_id, operation, request_fingerprint, "
        "mappings_json, origin_field_id, job_json, after_page, created_at_utc_ms, "
        "updated_at_utc_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, "
        "?15) ON CONFLICT(run_id) DO UPDATE SET mappings_json = excluded.mappings_json, job_json "
        "= excluded.job_json, after_page = excluded.after_page, updated_at_utc_ms = "
        "excluded.updated_at_utc_ms WHERE list_import_job_id = excluded.list_import_job_id AND "
        "intent_id = excluded.intent_id AND subject_id = excluded.subject_id AND workspace_id = "
        "excluded.workspace_id AND table_id = excluded.table_id AND provider_id = "
        "excluded.provider_id AND operation = excluded.operation AND request_fingerprint = "
        "excluded.request_fingerprint AND origin_field_id = excluded.origin_field_id AND "
        "created_at_utc_ms = excluded.created_at_utc_ms");
    if (!st) return std::unexpected(st.error());
    // The order must match parameters 1 to 12 of the statement, because the loop binds position i
    // to parameter i + 1.
    const std::string* texts[] = {&m.run_id,       &m.list_import_job_id, &m.intent_id,
                                  &m.subject_id,   &m.workspace_id,       &m.table_id,
                                  &m.provider_id,  &m.operation,          &m.request_fingerprint,
                                  &mappings,       &m.origin_field_id,    &job};
    std::expected<void, StorageError> ok;
    for (int i = 0; i < 12; ++i) {
        if (!(ok = st->bind_text(i + 1, *texts[i]))) return ok;
    }
    if (!(ok = st->bind_int64(13, m.after_page)) || !(ok = st->bind_int64(14, m.created_at_utc_ms)) ||
        !(ok = st->bind_int64(15, m.updated_at_utc_ms)) || !(ok = st->run()))
        return ok;
    // An insert or an accepted update changes one row. Zero means that the run exists with a
    // different identity, for example the same run_id with another table_id.
    if (sqlite3_changes(store.connection()) != 1) return invalid("list import mirror identity");
    return {};
}

// Expects the columns in the order of the INSERT above: nine texts, mappings, origin field, job,
// after_page and the two times. A caller's SELECT must list them that way.
std::expected<CloudListImportMirror, StorageError> read_cloud_list_import_mirror_row(
    sqlite3_stmt* row) {
    auto text = [&](int column) -> std::optional<std::string> {
        // The type is tested first because SQLite would otherwise convert a number to text, or
        // give a null pointer for NULL.
        if (sqlite3_column_type(row, column) != SQLITE_TEXT) return std::nullopt;
        const auto* bytes = sqlite3_column_text(row, column);
        // The length comes from SQLite and not from a terminator, so text with an embedded zero
        // byte keeps its full length.
        return std::string(reinterpret_cast<const char*>(bytes),
                           static_cast<std::size_t>(sqlite3_column_bytes(row, column)));
    };
    auto integer = [&](int column) -> std::optional<std::int64_t> {
        // Without this test SQLite would turn NULL or non-numeric text into 0.
        if (sqlite3_column_type(row, column) != SQLITE_INTEGER) return std::nullopt;
        return sqlite3_column_int64(row, column);
    };
    CloudListImportMirror m;
    // Covers columns 0 to 8 in order; the origin field comes later because the mappings stand
    // between them.
    std::string* into[] = {&m.run_id,      &m.list_import_job_id, &m.intent_id,
                           &m.subject_id,  &m.workspace_id,       &m.table_id,
                           &m.provider_id, &m.operation,          &m.request_fingerprint};
    for (int i = 0; i < 9; ++i) {
        auto value = text(i);
        if (!value) return std::unexpected(StorageError::storage_failed());
        *into[i] = std::move(*value);
    }
    auto mappings_text = text(9);
    auto origin = text(10);
    auto job_text = text(11);
    auto after = integer(12);
    auto created = integer(13);
    auto updated = integer(14);
    // The range test must come before the cast to 32 bits, which would turn 4294967296 into 0.
    if (!mappings_text || !origin || !job_text || !after || !created || !updated ||
        *after < 0 || *after > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(StorageError::storage_failed());
    auto mappings = read_list_field_mappings_json(*mappings_text);
    auto job = read_list_import_job_json(*job_text);
    // Damaged JSON in the database is a storage failure, so the parse error is not passed on.
    if (!mappings || !job) return std::unexpected(StorageError::storage_failed());
    m.mappings = std::move(*mappings);
    m.origin_field_id = std::move(*origin);
    m.job = std::move(*job);
    m.after_page = static_cast<std::uint32_t>(*after);
    m.created_at_utc_ms = *created;
    m.updated_at_utc_ms = *updated;
    // Holds stored rows to the rules for new ones. A breach returns the validation error with its
    // label and not a general storage failure.
    if (auto ok = validate_cloud_list_import_mirror(m); !ok) return std::unexpected(ok.error());
    return m;
}

// Succeeds with false when no row matched, so a repeated delete is no error. Malformed ids and
// database failures are errors.
std::expected<bool, StorageError> delete_cloud_list_import_mirror(const StoreHandle& store,
                                                                  std::string_view workspace_id,
                                                                  std::string_view run_id) {
    if (!model::is_valid_identifier(workspace_id)) return invalid("workspace");
    if (!model::is_valid_identifier(run_id)) return invalid("run");
    auto st = Statement::prepare(
        store.connection(),
        "DELETE FROM cloud_list_import_mirrors WHERE workspace_id = ?1 AND run_id = ?2");
    if (!st) return std::unexpected(st.error());
    std::expected<void, StorageError> ok;
    if (!(ok = st->bind_text(1, workspace_id)) || !(ok = st->bind_text(2, run_id)) ||
        !(ok = st->run()))
        return std::unexpected(ok.error());
    return sqlite3_changes(store.connection()) == 1;
}

// Finds which provider an origin field's imports came from, looking at current mirrors and at the
// table's applied import commits. It answers only when the evidence names a single provider.
std::expected<std::optional<std::string>, StorageError> list_import_provider_for_origin_field(
    const StoreHandle& store, std::string_view table_id, std::string_view origin_field_id) {
    if (!model::is_valid_identifier(table_id)) return invalid("table");
    if (!model::is_valid_identifier(origin_field_id)) return invalid("field");
    // UNION drops duplicates, so a provider found in both sources counts once. LIMIT 2 is enough
    // to tell one provider from several. Parameters 1 and 2 serve both halves, while the origin
    // field is matched only against the mirrors.
    auto st = Statement::prepare(
        store.connection(),
        "SELECT provider_id FROM cloud_list_import_mirrors WHERE workspace_id = ?1 AND table_id = "
        "?2 AND origin_field_id = ?3 UNION SELECT m.provider_id FROM commit_list_metadata m JOIN "
        "commit_table_scope ts ON ts.workspace_id = m.workspace_id AND ts.commit_id = m.commit_id "
        "WHERE m.workspace_id = ?1 AND ts.table_id = ?2 AND m.kind = 'list_import_applied' AND "
        "m.provider_id IS NOT NULL LIMIT 2");
    if (!st) return std::unexpected(st.error());
    std::expected<void, StorageError> ok;
    if (!(ok = st->bind_text(1, store.workspace_id())) || !(ok = st->bind_text(2, table_id)) ||
        !(ok = st->bind_text(3, origin_field_id)))
        return std::unexpected(ok.error());
    std::vector<std::string> found;
    for (;;) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        found.push_back(st->text(0));
    }
    // No provider and more than one both give an empty result: with "a" and "b" found, neither is
    // chosen.
    if (found.size() != 1) return std::optional<std::string>{};
    return std::optional<std::string>{found.front()};
}

}  // namespace zevadev::storage
