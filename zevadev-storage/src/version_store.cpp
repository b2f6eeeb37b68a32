#include "zevadev/storage/version_store.hpp"

// Undo merge. With B the version kept with the change C (before it), A the version right after
// it (kept with the next change) and N the live table, an undo that later changes followed is
// merged three ways starting from N: fields and records that C added go, those it removed come
// back at their old place, field definitions C changed and N still holds as A had them return to
// B's, and every cell C changed returns to B's value when N still holds A's. A cell C changed
// that N holds differently (or whose record is gone) is a conflict: listed while unconfirmed,
// given B's value once confirmed. Without A, or when an enrichment result was written since, no
// merge is possible and a confirmed undo rebuilds B.

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "commit_forms.hpp"
#include "sql.hpp"
#include "tables/filtered_reads.hpp"
#include "zevadev/model/cell_json.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/sync_operation.hpp"
#include "zevadev/platform/crypto.hpp"
#include "zevadev/query/filter_spec_json.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/fields.hpp"
#include "zevadev/storage/tables/search_index.hpp"
#include "zevadev/storage/tables/sync_queue.hpp"
#include "zevadev/storage/tables/tables.hpp"

namespace zevadev::storage {

namespace json = platform::json;
using detail::Result;
using detail::Statement;
using model::StorageError;

namespace {

constexpr std::string_view kKeySalt = "zevadev version snapshots";

StorageError failed() { return StorageError::storage_failed(); }

bool is_blank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

struct SnapshotKeys {
    platform::SecretBytes hash_key;
    platform::SecretBytes cipher_key;
};

Result<SnapshotKeys> derive_keys(const platform::SecretBytes& data_key) {
    auto salt = platform::as_bytes(kKeySalt);
    auto hash_key =
        platform::hkdf_sha256(salt, data_key.view(), platform::as_bytes("chunk hash v1"), 32);
    auto cipher_key =
        platform::hkdf_sha256(salt, data_key.view(), platform::as_bytes("chunk cipher v1"), 32);
    if (!hash_key || !cipher_key) return std::unexpected(failed());
    return SnapshotKeys{std::move(*hash_key), std::move(*cipher_key)};
}

std::string chunk_aad(std::string_view workspace_id, std::string_view hash) {
    std::string aad(workspace_id);
    aad.push_back('\0');
    aad.append(hash);
    return aad;
}

json::Value string_array(const std::vector<std::string>& items) {
    json::Array out;
    for (const auto& item : items) out.push_back(json::Value::string(item));
    return json::Value::array(std::move(out));
}

std::vector<std::string> read_string_array(const json::Value* value) {
    std::vector<std::string> out;
    if (value == nullptr || !value->is_array()) return out;
    for (const auto& item : value->items()) {
        if (item.is_string()) out.push_back(item.as_string());
    }
    return out;
}

Result<std::vector<SnapshotView>> read_live_views(sqlite3* db, std::string_view table_id) {
    auto st = Statement::prepare(db,
                                 "SELECT id, name, is_default, filter_json, sort_json FROM "
                                 "local_table_views WHERE table_id = ?1 "
                                 "ORDER BY is_default DESC, created_at_utc_ms, id");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, table_id); !ok) return std::unexpected(ok.error());
    std::vector<SnapshotView> views;
    while (true) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        views.push_back(SnapshotView{
            st->text(0), st->text(1), st->int64(2) != 0, st->text(3), st->text(4), {}});
    }
    return views;
}

Result<std::int64_t> table_record_count(sqlite3* db, std::string_view table_id) {
    auto st =
        Statement::prepare(db, "SELECT record_count FROM local_table_stats WHERE table_id = ?1");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, table_id); !ok) return std::unexpected(ok.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    return *row ? st->int64(0) : 0;
}

Result<bool> run_writing_table(sqlite3* db, std::string_view table_id) {
    auto st = Statement::prepare(db,
                                 "SELECT EXISTS(SELECT 1 FROM run_job_queue WHERE table_id = ?1 "
                                 "AND status IN ('planned', 'running', 'stopping'))");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, table_id); !ok) return std::unexpected(ok.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    return *row && st->int64(0) != 0;
}

std::string header_chunk_text(const TableVersion& version) {
    json::Value fields = json::Value::array();
    for (const auto& field : version.fields) {
        json::Value f = json::Value::object();
        f.append("id", json::Value::string(field.id));
        f.append("key", json::Value::string(field.key));
        f.append("label", json::Value::string(field.label));
        f.append("type", json::Value::string(field_type_json_text(field.field_type)));
        fields.push_back(std::move(f));
    }
    json::Value views = json::Value::array();
    for (const auto& view : version.views) {
        json::Value v = json::Value::object();
        v.append("id", json::Value::string(view.id));
        v.append("name", json::Value::string(view.name));
        v.append("is_default", json::Value::boolean(view.is_default));
        v.append("filter_json", json::Value::string(view.filter_json));
        v.append("sort_json", json::Value::string(view.sort_json));
        v.append("hidden_field_ids", string_array(view.hidden_field_ids));
        views.push_back(std::move(v));
    }
    // The record ids are written straight into the text (tens of thousands of them); the
    // result is what json::to_compact makes of the object {fields, record_ids, views}.
    std::string text = "{\"fields\":" + json::to_compact(fields) + ",\"record_ids\":[";
    for (std::size_t i = 0; i < version.record_ids.size(); ++i) {
        if (i > 0) text.push_back(',');
        json::write_string(version.record_ids[i], text);
    }
    text += "],\"views\":" + json::to_compact(views) + "}";
    return text;
}

std::string record_fields_text(const VersionRecord& record) {
    if (record.fields_text) return *record.fields_text;
    json::Value object = json::Value::object();
    for (const auto& [field_id, value] : record.cells) object.append(field_id, value);
    return json::to_compact(object);
}

Result<std::vector<std::pair<std::string, json::Value>>> parse_cells(std::string_view text) {
    auto value = json::parse(text);
    if (!value || !value->is_object())
        return std::unexpected(StorageError::invalid_value("record fields"));
    std::vector<std::pair<std::string, json::Value>> cells;
    for (const auto& member : value->members()) cells.emplace_back(member.key, member.value);
    return cells;
}

Result<PreparedSnapshot::Chunk> seal_chunk(const SnapshotKeys& keys, std::string_view workspace_id,
                                           const std::string& text) {
    PreparedSnapshot::Chunk chunk;
    chunk.hash =
        platform::to_hex(platform::hmac_sha256(keys.hash_key.view(), platform::as_bytes(text)));
    auto nonce = platform::random_array<platform::kGcmNonceSize>();
    if (!nonce) return std::unexpected(StorageError::entropy_unavailable());
    chunk.nonce.assign(nonce->begin(), nonce->end());
    std::string aad = chunk_aad(workspace_id, chunk.hash);
    auto sealed = platform::aes256gcm_seal(keys.cipher_key.view(), chunk.nonce,
                                           platform::as_bytes(aad), platform::as_bytes(text));
    if (!sealed) return std::unexpected(failed());
    chunk.ciphertext = std::move(*sealed);
    chunk.plaintext_size = static_cast<std::int64_t>(text.size());
    return chunk;
}

Result<std::string> open_chunk(sqlite3* db, const SnapshotKeys& keys, std::string_view workspace_id,
                               std::string_view hash) {
    auto st = Statement::prepare(db,
                                 "SELECT ciphertext, nonce, compression FROM vc_snapshot_chunks "
                                 "WHERE workspace_id = ?1 AND chunk_hash = ?2");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, workspace_id); !ok) return std::unexpected(ok.error());
    if (auto ok = st->bind_text(2, hash); !ok) return std::unexpected(ok.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row || st->text(2) != "plain") return std::unexpected(failed());
    auto blob = [&](int column) {
        const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(st->get(), column));
        return platform::Bytes(data, data + sqlite3_column_bytes(st->get(), column));
    };
    platform::Bytes sealed = blob(0);
    platform::Bytes nonce = blob(1);
    std::string aad = chunk_aad(workspace_id, hash);
    auto plain =
        platform::aes256gcm_open(keys.cipher_key.view(), nonce, platform::as_bytes(aad), sealed);
    if (!plain) return std::unexpected(failed());
    std::string text(platform::as_text(*plain));
    std::string expected =
        platform::to_hex(platform::hmac_sha256(keys.hash_key.view(), platform::as_bytes(text)));
    if (expected != hash) return std::unexpected(failed());
    return text;
}

// A commit row with its place in the write order and the counters its tier is judged by.
struct StoredCommit {
    CommitRow row;
    std::int64_t rowid = 0;
    detail::CommitSummary tier_summary;
};

constexpr std::string_view kCommitColumns =
    "SELECT rowid, id, workspace_id, short_id, parent_id, actor_id, message, kind_json, "
    "scope_json, summary_json, snapshot_ref, created_at_utc_ms, list_import_job_id FROM commits ";

Result<StoredCommit> read_commit_row(const Statement& st) {
    StoredCommit c;
    c.rowid = st.int64(0);
    c.row.id = st.text(1);
    c.row.workspace_id = st.text(2);
    c.row.short_id = st.is_null(3) ? std::string() : st.text(3);
    c.row.parent_id = st.optional_text(4);
    c.row.expected_parent_id = c.row.parent_id;
    c.row.actor_id = st.text(5);
    c.row.message = st.text(6);
    auto kind = detail::parse_commit_kind_json(st.text(7));
    auto scope = detail::parse_commit_scope_json(st.text(8));
    auto summary = detail::parse_commit_summary_json(st.text(9));
    if (!kind || !scope || !summary) return std::unexpected(failed());
    c.row.kind = *kind;
    c.row.scope = std::move(*scope);
    c.tier_summary = *summary;
    c.row.summary.rows_added = summary->rows_added;
    c.row.summary.rows_updated = summary->rows_updated;
    c.row.summary.rows_deleted = summary->rows_deleted;
    c.row.summary.fields_added = summary->fields_added;
    c.row.summary.fields_updated = summary->fields_updated;
    c.row.summary.cells_updated = summary->cells_updated;
    c.row.summary.external_calls = summary->external_calls;
    c.row.summary.note = summary->note;
    c.row.summary.run_outcome = summary->run_outcome;
    c.row.snapshot_ref = st.optional_text(10);
    c.row.created_at_utc_ms = st.int64(11);
    c.row.list_import_job_id = st.optional_text(12);
    return c;
}

Result<std::optional<StoredCommit>> find_commit(sqlite3* db, std::string_view commit_id) {
    auto st = Statement::prepare(db, std::string(kCommitColumns) + "WHERE id = ?1");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, commit_id); !ok) return std::unexpected(ok.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<StoredCommit>{};
    auto commit = read_commit_row(*st);
    if (!commit) return std::unexpected(commit.error());
    return std::optional<StoredCommit>{std::move(*commit)};
}

bool names_table(const CommitRow& commit, std::string_view table_id) {
    return std::find(commit.scope.table_ids.begin(), commit.scope.table_ids.end(), table_id) !=
           commit.scope.table_ids.end();
}

// The commits of table ?2 in workspace ?1, through the tables each commit names (written with the
// commit from its scope), so that only the table's own commits are read.
constexpr std::string_view kTableCommits =
    "SELECT c.rowid, c.id, c.workspace_id, c.short_id, c.parent_id, c.actor_id, c.message, "
    "c.kind_json, c.scope_json, c.summary_json, c.snapshot_ref, c.created_at_utc_ms, "
    "c.list_import_job_id FROM commit_table_scope AS s CROSS JOIN commits AS c "
    "ON c.id = s.commit_id AND c.workspace_id = s.workspace_id "
    "WHERE s.workspace_id = ?1 AND s.table_id = ?2 ";
constexpr std::string_view kNotViewChange =
    "AND NOT (kind_json = '\"view_changed\"' OR (json_valid(kind_json) AND "
    "json_type(kind_json) = 'object' AND json_type(kind_json, '$.view_changed') IS NOT NULL)) ";

// Changes of the table, view changes left out: written after `after_rowid` oldest first, or
// (after_rowid < 0) every change newest first; at most `limit`.
Result<std::vector<StoredCommit>> table_changes(sqlite3* db, std::string_view workspace_id,
                                                std::string_view table_id, std::int64_t after_rowid,
                                                std::size_t limit) {
    std::string sql = std::string(kTableCommits) + std::string(kNotViewChange);
    sql += after_rowid >= 0 ? "AND c.rowid > ?3 ORDER BY c.rowid LIMIT ?4"
                            : "ORDER BY c.rowid DESC LIMIT ?4";
    auto st = Statement::prepare(db, sql);
    if (!st) return std::unexpected(st.error());
    for (auto ok : {st->bind_text(1, workspace_id), st->bind_text(2, table_id),
                    after_rowid >= 0 ? st->bind_int64(3, after_rowid) : Result<void>{},
                    st->bind_int64(4, static_cast<std::int64_t>(limit))}) {
        if (!ok) return std::unexpected(ok.error());
    }
    std::vector<StoredCommit> out;
    while (true) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        auto commit = read_commit_row(*st);
        if (!commit) return std::unexpected(commit.error());
        out.push_back(std::move(*commit));
    }
    return out;
}

Result<bool> version_kept(sqlite3* db, std::string_view workspace_id, std::string_view commit_id,
                          std::string_view table_id) {
    auto st = Statement::prepare(db,
                                 "SELECT EXISTS(SELECT 1 FROM vc_snapshot_manifests WHERE "
                                 "workspace_id = ?1 AND commit_id = ?2 AND table_id = ?3)");
    if (!st) return std::unexpected(st.error());
    for (auto ok : {st->bind_text(1, workspace_id), st->bind_text(2, commit_id),
                    st->bind_text(3, table_id)}) {
        if (!ok) return std::unexpected(ok.error());
    }
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    return *row && st->int64(0) != 0;
}

// Merge helpers over versions.
const json::Value* cell(const VersionRecord& record, std::string_view field_id) {
    for (const auto& [id, value] : record.cells) {
        if (id == field_id) return value.is_null() ? nullptr : &value;
    }
    return nullptr;
}

bool same_cell(const json::Value* a, const json::Value* b) {
    if (a == nullptr || b == nullptr) return a == b;
    return *a == *b;
}

void set_cell(VersionRecord& record, const std::string& field_id, const json::Value* value) {
    record.fields_text.reset();
    for (auto& [id, v] : record.cells) {
        if (id == field_id) {
            v = value ? *value : json::Value::null();
            return;
        }
    }
    if (value) record.cells.emplace_back(field_id, *value);
}

const Field* find_field(const std::vector<Field>& fields, std::string_view id) {
    for (const auto& f : fields) {
        if (f.id == id) return &f;
    }
    return nullptr;
}

std::set<std::string> cell_keys(const VersionRecord& a, const VersionRecord& b) {
    std::set<std::string> keys;
    for (const auto& [id, v] : a.cells) keys.insert(id);
    for (const auto& [id, v] : b.cells) keys.insert(id);
    return keys;
}

struct Merge {
    TableVersion target;
    std::vector<CellRef> conflicts;
};

Merge merge_undo(const TableVersion& before, const TableVersion& after, const TableVersion& now) {
    Merge m{now, {}};
    TableVersion& t = m.target;
    // Fields.
    std::erase_if(t.fields, [&](const Field& f) {
        return find_field(after.fields, f.id) && !find_field(before.fields, f.id);
    });
    for (std::size_t i = 0; i < before.fields.size(); ++i) {
        const Field& b = before.fields[i];
        const Field* a = find_field(after.fields, b.id);
        auto here = std::find_if(t.fields.begin(), t.fields.end(),
                                 [&](const Field& f) { return f.id == b.id; });
        if (a == nullptr && here == t.fields.end()) {
            t.fields.insert(
                t.fields.begin() + static_cast<std::ptrdiff_t>(std::min(i, t.fields.size())), b);
        } else if (a != nullptr && here != t.fields.end() && !(*a == b) && *here == *a) {
            *here = b;
        }
    }
    auto note = [&](const std::string& record_id, const std::string& field_id) {
        m.conflicts.push_back(CellRef{record_id, field_id});
    };
    // Records the change added go.
    for (const auto& id : after.record_ids) {
        if (before.records.contains(id) || !t.records.contains(id)) continue;
        const VersionRecord& a = after.records.at(id);
        const VersionRecord& n = t.records.at(id);
        for (const auto& key : cell_keys(a, n)) {
            if (!same_cell(cell(a, key), cell(n, key))) note(id, key);
        }
        t.records.erase(id);
        std::erase(t.record_ids, id);
    }
    // Records it removed come back; cells it changed return.
    for (std::size_t i = 0; i < before.record_ids.size(); ++i) {
        const std::string& id = before.record_ids[i];
        const VersionRecord& b = before.records.at(id);
        auto a = after.records.find(id);
        if (a == after.records.end()) {
            if (!t.records.contains(id)) {
                t.records.emplace(id, b);
                t.record_ids.insert(t.record_ids.begin() + static_cast<std::ptrdiff_t>(
                                                               std::min(i, t.record_ids.size())),
                                    id);
            }
            continue;
        }
        auto n = t.records.find(id);
        for (const auto& key : cell_keys(b, a->second)) {
            const json::Value* want = cell(b, key);
            const json::Value* left = cell(a->second, key);
            if (same_cell(want, left)) continue;
            if (n == t.records.end()) {
                note(id, key);
                continue;
            }
            if (!same_cell(cell(n->second, key), left)) note(id, key);
            set_cell(n->second, key, want);
        }
    }
    return m;
}

}  // namespace

std::string snapshot_id_for(std::string_view commit_id, std::string_view table_id,
                            bool several_tables) {
    std::string id = "snap_" + std::string(commit_id);
    if (several_tables) id += "_" + std::string(table_id);
    return id;
}

bool keeps_table_version(CommitKind kind, const CommitSummary& summary, bool requested) noexcept {
    if (requested) return true;
    switch (kind) {
        case CommitKind::import_applied:
        case CommitKind::list_import_applied:
        case CommitKind::field_added:
        case CommitKind::field_deleted:
        case CommitKind::field_type_changed:
        case CommitKind::local_undo:
        case CommitKind::reverted_to_version:
            return true;
        case CommitKind::manual_edit_batch:
            return summary.rows_added != 0 || summary.rows_deleted != 0;
        default:
            return false;
    }
}

namespace {

// The sealed record chunks of the last snapshot prepared of a table, with the record ids of each
// and the change clock they were read at. The next snapshot of the table reads again only the
// chunks whose records changed since (local_record_changes) or whose ids differ (rows added,
// deleted or moved) and takes the others as they are: a chunk's text is fixed by its records,
// so its hash and sealed bytes are too. Writing a snapshot deletes the change rows it covers and
// raises the table's floor (local_record_change_floors); chunks read before the floor are not
// reused, since the changes between are no longer all listed.
struct ReusableChunks {
    std::string hash_key_digest;  // another data key seals different chunks
    std::int64_t seq = 0;
    std::vector<std::vector<std::string>> ids;
    // Shared with the entry that follows while a chunk stays unchanged.
    std::vector<std::shared_ptr<const PreparedSnapshot::Chunk>> chunks;
    std::size_t bytes = 0;
};

// Process-wide, keyed by database file, the database's change-clock token and table; the least
// recently used tables go first beyond kReusableBytes.
class ReusableChunkCache {
public:
    std::shared_ptr<const ReusableChunks> find(const std::string& key) {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(key);
        if (it == entries_.end()) return nullptr;
        it->second.used = ++clock_;
        return it->second.data;
    }
    void put(const std::string& key, ReusableChunks entry) {
        std::lock_guard lock(mutex_);
        // A table whose chunks alone pass the limit is read whole every time instead.
        if (entry.bytes > kReusableBytes) {
            entries_.erase(key);
            return;
        }
        entries_[key] = Slot{std::make_shared<const ReusableChunks>(std::move(entry)), ++clock_};
        for (;;) {
            std::size_t total = 0;
            auto oldest = entries_.end();
            for (auto it = entries_.begin(); it != entries_.end(); ++it) {
                total += it->second.data->bytes;
                if (oldest == entries_.end() || it->second.used < oldest->second.used) oldest = it;
            }
            if (total <= kReusableBytes) return;
            entries_.erase(oldest);
        }
    }
    void clear() {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }

private:
    static constexpr std::size_t kReusableBytes = 128u << 20;
    struct Slot {
        std::shared_ptr<const ReusableChunks> data;
        std::uint64_t used = 0;
    };
    std::mutex mutex_;
    std::map<std::string, Slot> entries_;
    std::uint64_t clock_ = 0;
};

ReusableChunkCache& reusable_chunks() {
    static ReusableChunkCache cache;
    return cache;
}

// The records of one chunk as its text: [[id, fields], ...].
struct ChunkText {
    std::string text;
    std::size_t count = 0;
    void add(std::string_view id, std::string_view fields) {
        text += count == 0 ? "[[" : ",[";
        json::write_string(id, text);
        text.push_back(',');
        json::write_string(fields, text);
        text.push_back(']');
        ++count;
    }
    std::string finish() { return std::move(text) + "]"; }
};

// Every record of the table in order, read in one pass.
Result<std::vector<std::vector<std::string>>> read_all_chunks(sqlite3* db,
                                                              std::string_view table_id,
                                                              std::vector<std::string>& texts) {
    auto st = Statement::prepare(db,
                                 "SELECT r.id, CAST(d.fields AS TEXT) FROM local_records AS r "
                                 "JOIN local_record_data AS d ON d.record_id = r.id AND "
                                 "d.table_id = r.table_id WHERE r.table_id = ?1 "
                                 "ORDER BY r.position, r.id");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, table_id); !ok) return std::unexpected(ok.error());
    std::vector<std::vector<std::string>> ids;
    ChunkText chunk;
    std::vector<std::string> chunk_ids;
    while (true) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        std::string id = st->text(0);
        chunk.add(id, st->text(1));
        chunk_ids.push_back(std::move(id));
        if (chunk.count == kSnapshotRecordsPerChunk) {
            texts.push_back(chunk.finish());
            chunk = {};
            ids.push_back(std::move(chunk_ids));
            chunk_ids.clear();
        }
    }
    if (chunk.count != 0) {
        texts.push_back(chunk.finish());
        ids.push_back(std::move(chunk_ids));
    }
    return ids;
}

struct ChangeClock {
    std::int64_t seq = 0;
    std::string token;
};

Result<ChangeClock> read_change_clock(sqlite3* db) {
    auto st =
        Statement::prepare(db, "SELECT seq, token FROM local_record_change_clock WHERE id = 1");
    if (!st) return std::unexpected(st.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(failed());
    return ChangeClock{st->int64(0), st->text(1)};
}

// The change number at and below which the table's change rows are gone; 0 when none went.
Result<std::int64_t> change_floor(sqlite3* db, std::string_view table_id) {
    auto st =
        Statement::prepare(db, "SELECT seq FROM local_record_change_floors WHERE table_id = ?1");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, table_id); !ok) return std::unexpected(ok.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    return *row ? st->int64(0) : 0;
}

Result<std::set<std::string>> records_changed_since(sqlite3* db, std::string_view table_id,
                                                    std::int64_t seq) {
    auto st = Statement::prepare(db,
                                 "SELECT record_id FROM local_record_changes "
                                 "WHERE table_id = ?1 AND seq > ?2");
    if (!st) return std::unexpected(st.error());
    Result<void> ok;
    if (!(ok = st->bind_text(1, table_id)) || !(ok = st->bind_int64(2, seq))) {
        return std::unexpected(ok.error());
    }
    std::set<std::string> out;
    while (true) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return out;
        out.insert(st->text(0));
    }
}

// The chunks of the table taking unchanged ones from `previous`; none when a record has no data
// row (the caller then reads the table in one pass, which leaves such records out).
struct ReusedChunks {
    std::vector<std::vector<std::string>> ids;
    std::vector<std::optional<std::string>> texts;  // none: previous.chunks[i] as it is
};
Result<std::optional<ReusedChunks>> read_changed_chunks(sqlite3* db, std::string_view table_id,
                                                        const ReusableChunks& previous,
                                                        const std::set<std::string>& changed) {
    ReusedChunks out;
    {
        auto order = Statement::prepare(
            db, "SELECT id FROM local_records WHERE table_id = ?1 ORDER BY position, id");
        if (!order) return std::unexpected(order.error());
        if (auto ok = order->bind_text(1, table_id); !ok) return std::unexpected(ok.error());
        while (true) {
            auto row = order->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) break;
            if (out.ids.empty() || out.ids.back().size() == kSnapshotRecordsPerChunk) {
                out.ids.emplace_back();
            }
            out.ids.back().push_back(order->text(0));
        }
    }
    auto fields = Statement::prepare(db,
                                     "SELECT CAST(fields AS TEXT) FROM local_record_data "
                                     "WHERE record_id = ?1 AND table_id = ?2");
    if (!fields) return std::unexpected(fields.error());
    for (std::size_t i = 0; i < out.ids.size(); ++i) {
        const auto& ids = out.ids[i];
        const bool same = i < previous.ids.size() && previous.ids[i] == ids &&
                          std::none_of(ids.begin(), ids.end(),
                                       [&](const std::string& id) { return changed.contains(id); });
        if (same) {
            out.texts.emplace_back();
            continue;
        }
        ChunkText chunk;
        for (const auto& id : ids) {
            fields->reset();
            Result<void> ok;
            if (!(ok = fields->bind_text(1, id)) || !(ok = fields->bind_text(2, table_id))) {
                return std::unexpected(ok.error());
            }
            auto row = fields->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) return std::optional<ReusedChunks>{};
            chunk.add(id, fields->text(0));
        }
        out.texts.emplace_back(chunk.finish());
    }
    return std::optional<ReusedChunks>{std::move(out)};
}

}  // namespace

void forget_reusable_snapshot_chunks() { reusable_chunks().clear(); }

std::expected<std::optional<PreparedSnapshot>, StorageError> prepare_table_snapshot(
    const StoreHandle& store, std::string_view table_id, std::string_view commit_id,
    std::string snapshot_id) {
    if (!store.key() || store.key()->empty()) return std::optional<PreparedSnapshot>{};
    sqlite3* db = store.connection();
    // The clock, the changes and the records are read at one moment.
    auto moment = ReadSnapshot::begin_or_join(db);
    if (!moment) return std::unexpected(moment.error());
    auto table = load_table(store, table_id);
    if (!table) return std::unexpected(table.error());
    if (!*table) return std::optional<PreparedSnapshot>{};
    auto count = table_record_count(db, table_id);
    if (!count) return std::unexpected(count.error());
    if (*count > kMaxVersionedRecords) return std::optional<PreparedSnapshot>{};
    TableVersion header;
    header.fields = std::move((*table)->fields);
    auto views = read_live_views(db, table_id);
    if (!views) return std::unexpected(views.error());
    header.views = std::move(*views);
    auto keys = derive_keys(*store.key());
    if (!keys) return std::unexpected(keys.error());
    auto clock = read_change_clock(db);
    if (!clock) return std::unexpected(clock.error());
    const std::string key_digest = platform::to_hex(platform::sha256(keys->hash_key.view()));
    std::string cache_key = sqlite3_db_filename(db, "main");
    cache_key += '\n' + clock->token + '\n' + std::string(table_id);

    // Records are streamed as stored, unparsed; a table whose last snapshot is known reads again
    // only the chunks its changes touched.
    std::vector<std::vector<std::string>> chunk_ids;
    std::vector<std::shared_ptr<const PreparedSnapshot::Chunk>> record_chunks;
    std::optional<ReusedChunks> reused;
    auto previous = reusable_chunks().find(cache_key);
    // A previous read older than the table's change floor cannot learn every change since.
    auto floor = change_floor(db, table_id);
    if (!floor) return std::unexpected(floor.error());
    if (previous && previous->hash_key_digest == key_digest && previous->seq <= clock->seq &&
        previous->seq >= *floor) {
        auto changed = records_changed_since(db, table_id, previous->seq);
        if (!changed) return std::unexpected(changed.error());
        auto chunks = read_changed_chunks(db, table_id, *previous, *changed);
        if (!chunks) return std::unexpected(chunks.error());
        reused = std::move(*chunks);
    }
    auto seal = [&](const std::string& text) -> Result<void> {
        auto chunk = seal_chunk(*keys, store.workspace_id(), text);
        if (!chunk) return std::unexpected(chunk.error());
        record_chunks.push_back(std::make_shared<const PreparedSnapshot::Chunk>(std::move(*chunk)));
        return {};
    };
    if (reused) {
        for (std::size_t i = 0; i < reused->texts.size(); ++i) {
            if (!reused->texts[i]) {
                record_chunks.push_back(previous->chunks[i]);
            } else if (auto ok = seal(*reused->texts[i]); !ok) {
                return std::unexpected(ok.error());
            }
        }
        chunk_ids = std::move(reused->ids);
    } else {
        std::vector<std::string> texts;
        auto ids = read_all_chunks(db, table_id, texts);
        if (!ids) return std::unexpected(ids.error());
        chunk_ids = std::move(*ids);
        for (const auto& text : texts) {
            if (auto ok = seal(text); !ok) return std::unexpected(ok.error());
        }
    }
    for (const auto& ids : chunk_ids) {
        header.record_ids.insert(header.record_ids.end(), ids.begin(), ids.end());
    }
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());

    PreparedSnapshot snapshot;
    snapshot.manifest_id = std::move(snapshot_id);
    snapshot.commit_id = std::string(commit_id);
    snapshot.table_id = std::string(table_id);
    snapshot.row_count = static_cast<std::int64_t>(header.record_ids.size());
    snapshot.field_count = static_cast<std::int64_t>(header.fields.size());
    snapshot.created_at_utc_ms = *now;
    snapshot.change_seq = clock->seq;
    auto header_chunk = seal_chunk(*keys, store.workspace_id(), header_chunk_text(header));
    if (!header_chunk) return std::unexpected(header_chunk.error());
    snapshot.chunks.reserve(record_chunks.size() + 1);
    snapshot.chunks.push_back(std::move(*header_chunk));
    for (const auto& chunk : record_chunks) snapshot.chunks.push_back(*chunk);
    json::Value chunks = json::Value::array();
    for (const auto& chunk : snapshot.chunks) {
        json::Value entry = json::Value::object();
        entry.append("hash", json::Value::string(chunk.hash));
        entry.append("size", json::Value::from_i64(chunk.plaintext_size));
        chunks.push_back(std::move(entry));
    }
    json::Value manifest = json::Value::object();
    manifest.append("format", json::Value::from_i64(1));
    manifest.append("chunks", std::move(chunks));
    snapshot.manifest_json = json::to_compact(manifest);
    snapshot.manifest_hash =
        platform::to_hex(platform::sha256(platform::as_bytes(snapshot.manifest_json)));
    if (moment->owns()) {
        ReusableChunks entry;
        entry.hash_key_digest = key_digest;
        entry.seq = clock->seq;
        entry.ids = std::move(chunk_ids);
        for (const auto& chunk : record_chunks) entry.bytes += chunk->ciphertext.size();
        entry.chunks = std::move(record_chunks);
        reusable_chunks().put(cache_key, std::move(entry));
    }
    return std::optional<PreparedSnapshot>{std::move(snapshot)};
}

namespace {

// A kept version read at change number `seq` covers every change up to it: those rows go and the
// table's floor rises to it, so that no earlier read is reused without them. Rows of records that
// are deleted would otherwise stay forever.
Result<void> drop_change_rows(sqlite3* db, std::string_view table_id, std::int64_t seq) {
    if (seq <= 0) return {};
    for (const char* sql :
         {"DELETE FROM local_record_changes WHERE table_id = ?1 AND seq <= ?2",
          "INSERT INTO local_record_change_floors (table_id, seq) VALUES (?1, ?2) "
          "ON CONFLICT (table_id) DO UPDATE SET seq = max(seq, excluded.seq)"}) {
        auto st = Statement::prepare(db, sql);
        if (!st) return std::unexpected(st.error());
        Result<void> ok;
        if (!(ok = st->bind_text(1, table_id)) || !(ok = st->bind_int64(2, seq)) ||
            !(ok = st->run())) {
            return ok;
        }
    }
    return {};
}

}  // namespace

std::expected<std::int64_t, StorageError> drop_unversioned_change_rows(const StoreHandle& store) {
    sqlite3* db = store.connection();
    const bool keyless = !store.key() || store.key()->empty();
    auto tx = Transaction::begin_or_join(db);
    if (!tx) return std::unexpected(tx.error());
    // Each table once (a walk of the change index), with whether it exists and its record count.
    auto tables = Statement::prepare(
        db,
        "SELECT ch.table_id, EXISTS (SELECT 1 FROM local_tables AS t WHERE t.id = ch.table_id), "
        "coalesce((SELECT record_count FROM local_table_stats AS s WHERE s.table_id = "
        "ch.table_id), 0) FROM (SELECT DISTINCT table_id FROM local_record_changes) AS ch");
    if (!tables) return std::unexpected(tables.error());
    std::vector<std::pair<std::string, bool>> unversioned;  // table id, whether it exists
    while (true) {
        auto row = tables->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        const bool exists = tables->int64(1) != 0;
        if (keyless || !exists || tables->int64(2) > kMaxVersionedRecords)
            unversioned.emplace_back(tables->text(0), exists);
    }
    auto clock = read_change_clock(db);
    if (!clock) return std::unexpected(clock.error());
    std::int64_t dropped = 0;
    for (const auto& [table_id, exists] : unversioned) {
        auto st = Statement::prepare(db, "DELETE FROM local_record_changes WHERE table_id = ?1");
        if (!st) return std::unexpected(st.error());
        if (auto ok = st->bind_text(1, table_id); !ok) return std::unexpected(ok.error());
        if (auto ok = st->run(); !ok) return std::unexpected(ok.error());
        dropped += sqlite3_changes(db);
        // A version read before now, if the table gets under the limit again, must not be reused.
        if (exists) {
            auto ok = drop_change_rows(db, table_id, clock->seq);
            if (!ok) return std::unexpected(ok.error());
        }
    }
    if (auto ok = tx->commit(); !ok) return std::unexpected(ok.error());
    return dropped;
}

std::expected<void, StorageError> write_prepared_snapshot(sqlite3* db,
                                                          std::string_view workspace_id,
                                                          const PreparedSnapshot& snapshot) {
    auto chunk_st = Statement::prepare(
        db,
        "INSERT OR IGNORE INTO vc_snapshot_chunks (workspace_id, chunk_hash, ciphertext, nonce, "
        "plaintext_size, compression, table_id, created_at_utc_ms) "
        "VALUES (?1, ?2, ?3, ?4, ?5, 'plain', ?6, ?7)");
    if (!chunk_st) return std::unexpected(chunk_st.error());
    for (const auto& chunk : snapshot.chunks) {
        chunk_st->reset();
        for (auto ok : {chunk_st->bind_text(1, workspace_id), chunk_st->bind_text(2, chunk.hash),
                        chunk_st->bind_blob(3, chunk.ciphertext.data(), chunk.ciphertext.size()),
                        chunk_st->bind_blob(4, chunk.nonce.data(), chunk.nonce.size()),
                        chunk_st->bind_int64(5, chunk.plaintext_size),
                        chunk_st->bind_text(6, snapshot.table_id),
                        chunk_st->bind_int64(7, snapshot.created_at_utc_ms), chunk_st->run()}) {
            if (!ok) return ok;
        }
    }
    auto st = Statement::prepare(
        db,
        "INSERT INTO vc_snapshot_manifests (workspace_id, manifest_id, commit_id, table_id, "
        "manifest_hash, manifest_json, row_count, field_count, created_at_utc_ms) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    if (!st) return std::unexpected(st.error());
    for (auto ok :
         {st->bind_text(1, workspace_id), st->bind_text(2, snapshot.manifest_id),
          st->bind_text(3, snapshot.commit_id), st->bind_text(4, snapshot.table_id),
          st->bind_text(5, snapshot.manifest_hash), st->bind_text(6, snapshot.manifest_json),
          st->bind_int64(7, snapshot.row_count), st->bind_int64(8, snapshot.field_count),
          st->bind_int64(9, snapshot.created_at_utc_ms)}) {
        if (!ok) return ok;
    }
    if (auto ok = st->run(); !ok) return ok;
    return drop_change_rows(db, snapshot.table_id, snapshot.change_seq);
}

std::expected<std::optional<TableVersion>, StorageError> read_kept_version(
    const StoreHandle& store, std::string_view commit_id, std::string_view table_id) {
    sqlite3* db = store.connection();
    auto st = Statement::prepare(db,
                                 "SELECT manifest_json, manifest_hash FROM vc_snapshot_manifests "
                                 "WHERE workspace_id = ?1 AND commit_id = ?2 AND table_id = ?3");
    if (!st) return std::unexpected(st.error());
    for (auto ok : {st->bind_text(1, store.workspace_id()), st->bind_text(2, commit_id),
                    st->bind_text(3, table_id)}) {
        if (!ok) return std::unexpected(ok.error());
    }
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<TableVersion>{};
    std::string manifest_text = st->text(0);
    if (platform::to_hex(platform::sha256(platform::as_bytes(manifest_text))) != st->text(1)) {
        return std::unexpected(failed());
    }
    if (!store.key() || store.key()->empty()) return std::unexpected(failed());
    auto keys = derive_keys(*store.key());
    if (!keys) return std::unexpected(keys.error());
    auto manifest = json::parse(manifest_text);
    const json::Value* chunks = manifest ? manifest->find("chunks") : nullptr;
    if (chunks == nullptr || !chunks->is_array() || chunks->items().empty()) {
        return std::unexpected(failed());
    }
    std::vector<std::string> texts;
    for (const auto& entry : chunks->items()) {
        const json::Value* hash = entry.find("hash");
        if (hash == nullptr || !hash->is_string()) return std::unexpected(failed());
        auto text = open_chunk(db, *keys, store.workspace_id(), hash->as_string());
        if (!text) return std::unexpected(text.error());
        texts.push_back(std::move(*text));
    }

    auto header = json::parse(texts[0]);
    if (!header || !header->is_object()) return std::unexpected(failed());
    TableVersion version;
    const json::Value* fields = header->find("fields");
    if (fields == nullptr || !fields->is_array()) return std::unexpected(failed());
    for (const auto& f : fields->items()) {
        const json::Value* id = f.find("id");
        const json::Value* key = f.find("key");
        const json::Value* label = f.find("label");
        const json::Value* type = f.find("type");
        if (!id || !key || !label || !type || !id->is_string() || !key->is_string() ||
            !label->is_string() || !type->is_string()) {
            return std::unexpected(failed());
        }
        auto field_type = field_type_from_json(type->as_string());
        if (!field_type) return std::unexpected(field_type.error());
        version.fields.push_back(
            Field{id->as_string(), key->as_string(), label->as_string(), std::move(*field_type)});
    }
    version.record_ids = read_string_array(header->find("record_ids"));
    if (const json::Value* views = header->find("views"); views && views->is_array()) {
        for (const auto& v : views->items()) {
            auto text_of = [&](const char* name) {
                const json::Value* m = v.find(name);
                return m && m->is_string() ? m->as_string() : std::string();
            };
            const json::Value* is_default = v.find("is_default");
            version.views.push_back(
                SnapshotView{text_of("id"), text_of("name"),
                             is_default && is_default->is_bool() && is_default->as_bool(),
                             text_of("filter_json"), text_of("sort_json"),
                             read_string_array(v.find("hidden_field_ids"))});
        }
    }
    for (std::size_t i = 1; i < texts.size(); ++i) {
        auto rows = json::parse(texts[i]);
        if (!rows || !rows->is_array()) return std::unexpected(failed());
        for (const auto& pair : rows->items()) {
            if (!pair.is_array() || pair.items().size() != 2 || !pair.items()[0].is_string() ||
                !pair.items()[1].is_string()) {
                return std::unexpected(failed());
            }
            const std::string& text = pair.items()[1].as_string();
            auto cells = parse_cells(text);
            if (!cells) return std::unexpected(cells.error());
            version.records.emplace(pair.items()[0].as_string(),
                                    VersionRecord{std::move(*cells), text});
        }
    }
    return std::optional<TableVersion>{std::move(version)};
}

std::expected<std::optional<CommitRow>, StorageError> load_commit(sqlite3* db,
                                                                  std::string_view commit_id) {
    auto found = find_commit(db, commit_id);
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::optional<CommitRow>{};
    return std::optional<CommitRow>{std::move((*found)->row)};
}

std::expected<RestoreCheck, StorageError> check_table_restore(const StoreHandle& store,
                                                              std::string_view table_id,
                                                              std::string_view commit_id) {
    using namespace version_sentences;
    if (is_blank(table_id)) return std::unexpected(StorageError::empty_value("table"));
    sqlite3* db = store.connection();
    auto commit = find_commit(db, commit_id);
    if (!commit) return std::unexpected(commit.error());
    if (!*commit) return std::unexpected(StorageError::invalid_value("commit"));
    if (!names_table((*commit)->row, table_id)) return RestoreCheck{std::string(kNotThisTable)};
    auto writing = run_writing_table(db, table_id);
    if (!writing) return std::unexpected(writing.error());
    if (*writing) return RestoreCheck{std::string(kRunWriting)};
    auto later =
        table_changes(db, store.workspace_id(), table_id, (*commit)->rowid, kMaxLaterChanges + 1);
    if (!later) return std::unexpected(later.error());
    if (later->size() > kMaxLaterChanges) return RestoreCheck{std::string(kTooManyLater)};
    if (later->empty()) return RestoreCheck{std::string(kAlreadyCurrent)};
    auto kept = read_kept_version(store, later->front().row.id, table_id);
    if (!kept) return std::unexpected(kept.error());
    if (!*kept) {
        auto count = table_record_count(db, table_id);
        if (!count) return std::unexpected(count.error());
        return RestoreCheck{std::string(*count > kMaxVersionedRecords ? kTooLarge : kAfterNotKept)};
    }
    return RestoreCheck{TableRestorePoint{std::move((*commit)->row), std::move(**kept)}};
}

std::expected<TableUndoState, StorageError> table_undo_state(const StoreHandle& store,
                                                             std::string_view table_id) {
    if (is_blank(table_id)) return std::unexpected(StorageError::empty_value("table"));
    auto changes =
        table_changes(store.connection(), store.workspace_id(), table_id, -1, kMaxLaterChanges + 1);
    if (!changes) return std::unexpected(changes.error());
    TableUndoState state;
    if (!changes->empty() && changes->front().row.kind == CommitKind::local_undo) {
        state.redo_commit_id = changes->front().row.id;
    }
    // An undo that is itself not undone cancels the change it reverted.
    std::set<std::string> reverted;
    for (const auto& change : *changes) {
        if (reverted.contains(change.row.id)) continue;
        if (change.row.kind == CommitKind::local_undo) {
            if (change.row.scope.job_id) reverted.insert(*change.row.scope.job_id);
            continue;
        }
        // A table's creation is not undone; deleting the table is its own command.
        if (change.row.kind == CommitKind::table_created) break;
        state.undo_commit_id = change.row.id;
        break;
    }
    return state;
}

std::expected<std::optional<std::string>, StorageError> undo_blocker(const StoreHandle& store,
                                                                     std::string_view table_id,
                                                                     std::string_view commit_id) {
    using namespace version_sentences;
    sqlite3* db = store.connection();
    auto commit = find_commit(db, commit_id);
    if (!commit) return std::unexpected(commit.error());
    if (!*commit) return std::unexpected(StorageError::invalid_value("commit"));
    const CommitRow& row = (*commit)->row;
    auto sentence = [](std::string_view s) { return std::optional<std::string>{std::string(s)}; };
    if (!names_table(row, table_id)) return sentence(kNotThisTable);
    if (row.kind == CommitKind::provider_results_applied) return sentence(kEnrichmentNotKept);
    auto kept = version_kept(db, store.workspace_id(), row.id, table_id);
    if (!kept) return std::unexpected(kept.error());
    if (*kept) return std::optional<std::string>{};
    if (detail::commit_durability_tier(row.kind, row.message, (*commit)->tier_summary) !=
        detail::DurabilityTier::primary) {
        return sentence(kNotSignificant);
    }
    auto count = table_record_count(db, table_id);
    if (!count) return std::unexpected(count.error());
    if (*count > kMaxVersionedRecords) return sentence(kTooLarge);
    return sentence(kBeforeNotKept);
}

std::expected<RevertOutcome, StorageError> revert_table_change(const StoreHandle& store,
                                                               std::string_view table_id,
                                                               std::string_view commit_id,
                                                               bool confirmed) {
    using namespace version_sentences;
    if (is_blank(table_id)) return std::unexpected(StorageError::empty_value("table"));
    if (is_blank(commit_id)) return std::unexpected(StorageError::empty_value("commit"));
    sqlite3* db = store.connection();
    auto commit = find_commit(db, commit_id);
    if (!commit) return std::unexpected(commit.error());
    if (!*commit) return std::unexpected(StorageError::invalid_value("commit"));
    const CommitRow& row = (*commit)->row;
    auto refuse = [](std::string_view s) { return RevertOutcome{RevertRefused{std::string(s)}}; };
    if (!names_table(row, table_id)) return refuse(kNotThisTable);
    auto writing = run_writing_table(db, table_id);
    if (!writing) return std::unexpected(writing.error());
    if (*writing) return refuse(kRunWriting);
    auto before = read_kept_version(store, row.id, table_id);
    if (!before) return std::unexpected(before.error());
    if (!*before) {
        auto blocker = undo_blocker(store, table_id, commit_id);
        if (!blocker) return std::unexpected(blocker.error());
        return refuse(blocker->value_or(std::string(kBeforeNotKept)));
    }
    auto later =
        table_changes(db, store.workspace_id(), table_id, (*commit)->rowid, kMaxLaterChanges + 1);
    if (!later) return std::unexpected(later.error());
    if (later->size() > kMaxLaterChanges) return refuse(kTooManyLater);
    auto current = load_table_version(store, table_id);
    if (!current) return std::unexpected(current.error());

    TableVersion target = std::move(**before);
    if (!later->empty()) {
        bool mergeable = std::none_of(later->begin(), later->end(), [](const StoredCommit& c) {
            return c.row.kind == CommitKind::provider_results_applied;
        });
        std::optional<TableVersion> after;
        if (mergeable) {
            auto kept = read_kept_version(store, later->front().row.id, table_id);
            if (!kept) return std::unexpected(kept.error());
            after = std::move(*kept);
            mergeable = after.has_value();
        }
        if (mergeable) {
            Merge merge = merge_undo(target, *after, *current);
            if (!merge.conflicts.empty() && !confirmed) {
                if (merge.conflicts.size() > kMaxConfirmationItems)
                    merge.conflicts.resize(kMaxConfirmationItems);
                return RevertOutcome{RevertNeedsConfirmation{std::move(merge.conflicts), {}}};
            }
            target = std::move(merge.target);
        } else if (!confirmed) {
            RevertNeedsConfirmation ask;
            for (const auto& change : *later) {
                if (ask.later_messages.size() == kMaxConfirmationItems) break;
                ask.later_messages.push_back(change.row.message);
            }
            return RevertOutcome{std::move(ask)};
        }
    }
    std::string message =
        row.kind == CommitKind::local_undo ? std::string("Redo") : "Undo: " + row.message;
    auto applied = apply_table_schema_change(store, table_id, row.id, std::move(message),
                                             CommitKind::local_undo, *current, target);
    if (!applied) return std::unexpected(applied.error());
    return RevertOutcome{RevertApplied{std::move(*applied)}};
}

std::expected<VersionRowsResult, StorageError> version_rows(const StoreHandle& store,
                                                            std::string_view table_id,
                                                            std::string_view commit_id) {
    auto check = check_table_restore(store, table_id, commit_id);
    if (!check) return std::unexpected(check.error());
    if (auto* refusal = std::get_if<std::string>(&*check)) return VersionRowsResult{*refusal};
    const TableVersion& version = std::get<TableRestorePoint>(*check).version;
    std::vector<VersionRow> rows;
    for (const auto& id : version.record_ids) {
        auto record = version.records.find(id);
        if (record == version.records.end()) return std::unexpected(failed());
        auto cells = json::parse(record_fields_text(record->second));
        if (!cells || !cells->is_object()) {
            return std::unexpected(StorageError::invalid_value("record fields"));
        }
        rows.push_back(VersionRow{id, std::move(*cells)});
    }
    return VersionRowsResult{std::move(rows)};
}

std::expected<std::vector<TableHistoryEntry>, StorageError> list_table_history(
    const StoreHandle& store, std::string_view table_id, std::size_t limit) {
    if (is_blank(table_id)) return std::unexpected(StorageError::empty_value("table"));
    auto st = Statement::prepare(store.connection(),
                                 std::string(kTableCommits) + "ORDER BY c.rowid DESC LIMIT ?3");
    if (!st) return std::unexpected(st.error());
    for (auto ok : {st->bind_text(1, store.workspace_id()), st->bind_text(2, table_id),
                    st->bind_int64(3, static_cast<std::int64_t>(limit))}) {
        if (!ok) return std::unexpected(ok.error());
    }
    std::vector<TableHistoryEntry> out;
    while (true) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        auto commit = read_commit_row(*st);
        if (!commit) return std::unexpected(commit.error());
        out.push_back(TableHistoryEntry{commit->row.id, commit->row.short_id, commit->row.message,
                                        commit->row.kind, commit->row.actor_id,
                                        commit->row.created_at_utc_ms, false});
    }
    for (auto& entry : out) {
        auto kept =
            version_kept(store.connection(), store.workspace_id(), entry.commit_id, table_id);
        if (!kept) return std::unexpected(kept.error());
        entry.version_kept = *kept;
    }
    return out;
}

}  // namespace zevadev::storage
