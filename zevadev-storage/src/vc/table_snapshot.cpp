#include "zevadev/storage/version_store.hpp"

// Taking a table's snapshot, and the process-wide cache of sealed record chunks that lets the
// next snapshot of the table read and seal again only what changed.

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "vc/version_internals.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/platform/crypto.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/tables.hpp"

namespace zevadev::storage {

namespace json = platform::json;
using detail::Result;
using detail::Statement;
using model::StorageError;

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
    if (!*row) return std::unexpected(StorageError::storage_failed());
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
    auto count = detail::stored_record_count(db, table_id);
    if (!count) return std::unexpected(count.error());
    if (*count > kMaxVersionedRecords) return std::optional<PreparedSnapshot>{};
    TableVersion header;
    header.fields = std::move((*table)->fields);
    auto views = detail::read_live_views(db, table_id);
    if (!views) return std::unexpected(views.error());
    header.views = std::move(*views);
    auto keys = detail::derive_snapshot_keys(*store.key());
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
        auto chunk = detail::seal_chunk(*keys, store.workspace_id(), text);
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
    auto header_chunk =
        detail::seal_chunk(*keys, store.workspace_id(), detail::header_chunk_text(header));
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

}  // namespace zevadev::storage
