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
#include <unordered_map>

#include "vc/version_internals.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/platform/crypto.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/tables.hpp"
#include "zevadev/storage/vc/snapshot_chunks.hpp"

namespace zevadev::storage {

namespace json = platform::json;
using detail::Result;
using detail::Statement;
using model::StorageError;

namespace {

// The sealed row pages of the last snapshot prepared of a table, with the record ids and
// positions of each and the change clock they were read at. The next snapshot of the table reads
// again only the pages whose records changed since (local_record_changes) or whose ids or
// positions differ (rows added, deleted or moved) and takes the others as they are: a page's
// text is fixed by its rows, so its hash and sealed bytes are too. Writing a snapshot deletes the
// change rows it covers and raises the table's floor (local_record_change_floors); pages read
// before the floor are not reused, since the changes between are no longer all listed.
struct PageRows {
    std::vector<std::string> ids;
    std::vector<std::int64_t> positions;
    friend bool operator==(const PageRows&, const PageRows&) = default;
};
struct ReusableChunks {
    std::string key_digest;  // another data key seals different chunks
    std::int64_t seq = 0;
    std::vector<PageRows> pages;
    // Shared with the entry that follows while a page stays unchanged.
    std::vector<std::shared_ptr<const SealedChunk>> chunks;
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
        // A table whose pages alone pass the limit is read whole every time instead.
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

// The rows of the table in order, cut into pages.
Result<std::vector<PageRows>> read_page_rows(sqlite3* db, std::string_view table_id) {
    auto st = Statement::prepare(
        db, "SELECT id, position FROM local_records WHERE table_id = ?1 ORDER BY position, id");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, table_id); !ok) return std::unexpected(ok.error());
    std::vector<PageRows> pages;
    while (true) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        if (pages.empty() || pages.back().ids.size() == kSnapshotRowsPerPage) pages.emplace_back();
        pages.back().ids.push_back(st->text(0));
        pages.back().positions.push_back(st->int64(1));
    }
    if (pages.empty()) pages.emplace_back();  // a table without rows keeps one empty page
    return pages;
}

// Every record's cells text as stored (the store writes it compact); unparsed, so a damaged cell
// fails the change that reads it with that change's own error, not the version's.
Result<std::unordered_map<std::string, std::string>> read_all_cells(sqlite3* db,
                                                                    std::string_view table_id) {
    auto st = Statement::prepare(
        db, "SELECT record_id, CAST(fields AS TEXT) FROM local_record_data WHERE table_id = ?1");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, table_id); !ok) return std::unexpected(ok.error());
    std::unordered_map<std::string, std::string> cells;
    while (true) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return cells;
        cells.emplace(st->text(0), st->text(1));
    }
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
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());
    auto key = derive_chunk_cipher_key(store.key()->view());
    if (!key) return std::unexpected(key.error());
    auto views = detail::read_live_views(db, table_id);
    if (!views) return std::unexpected(views.error());
    auto clock = read_change_clock(db);
    if (!clock) return std::unexpected(clock.error());
    const std::string key_digest = platform::to_hex(platform::sha256(key->view()));
    std::string cache_key = sqlite3_db_filename(db, "main");
    cache_key += '\n' + clock->token + '\n' + std::string(table_id);

    PreparedSnapshot snapshot;
    snapshot.manifest_id = std::move(snapshot_id);
    snapshot.commit_id = std::string(commit_id);
    snapshot.table_id = std::string(table_id);
    snapshot.field_count = static_cast<std::int64_t>((*table)->fields.size());
    snapshot.created_at_utc_ms = *now;
    snapshot.change_seq = clock->seq;
    SnapshotManifest manifest;
    manifest.table_id = snapshot.table_id;
    manifest.created_at_utc_ms = *now;
    manifest.field_count = (*table)->fields.size();

    auto seal = [&](const std::string& text, ChunkKind kind) -> Result<SealedChunk> {
        auto chunk = seal_snapshot_chunk(key->view(), store.workspace_id(), table_id, text);
        if (!chunk) return std::unexpected(chunk.error());
        chunk->ref.kind = kind;
        return std::move(*chunk);
    };
    auto add = [&](SealedChunk chunk) {
        manifest.chunks.push_back(chunk.ref);
        snapshot.chunks.push_back(std::move(chunk));
    };
    {
        auto text = encode_chunk_payload(payload::Schema{std::move(**table)});
        if (!text) return std::unexpected(text.error());
        auto chunk = seal(*text, ChunkKind::schema);
        if (!chunk) return std::unexpected(chunk.error());
        manifest.schema_hash = chunk->ref.hash;
        add(std::move(*chunk));
    }
    // A table without views gets no views chunk: the empty list's bytes, alike for every table,
    // would name one chunk that opens only under the table that stored it first.
    if (!views->empty()) {
        payload::Views payload;
        for (auto& view : *views) {
            payload.views.push_back(PayloadView{std::move(view.id), std::move(view.name),
                                                view.is_default, std::move(view.filter_json),
                                                std::move(view.sort_json),
                                                std::move(view.hidden_field_ids)});
        }
        auto text = encode_chunk_payload(payload);
        if (!text) return std::unexpected(text.error());
        auto chunk = seal(*text, ChunkKind::views);
        if (!chunk) return std::unexpected(chunk.error());
        manifest.views_hash = chunk->ref.hash;
        add(std::move(*chunk));
    }

    // Rows are streamed as stored; a table whose last snapshot is known reads again only the
    // cells of the pages its changes touched.
    auto pages = read_page_rows(db, table_id);
    if (!pages) return std::unexpected(pages.error());
    auto previous = reusable_chunks().find(cache_key);
    // A previous read older than the table's change floor cannot learn every change since.
    auto floor = change_floor(db, table_id);
    if (!floor) return std::unexpected(floor.error());
    std::set<std::string> changed;
    const bool reuse = previous && previous->key_digest == key_digest &&
                       previous->seq <= clock->seq && previous->seq >= *floor;
    if (reuse) {
        auto since = records_changed_since(db, table_id, previous->seq);
        if (!since) return std::unexpected(since.error());
        changed = std::move(*since);
    }
    std::optional<std::unordered_map<std::string, std::string>> all_cells;
    auto one_cells = Statement::prepare(db,
                                        "SELECT CAST(fields AS TEXT) FROM local_record_data "
                                        "WHERE record_id = ?1 AND table_id = ?2");
    if (!one_cells) return std::unexpected(one_cells.error());
    std::vector<bool> same(pages->size(), false);
    std::size_t to_read = 0;
    for (std::size_t i = 0; i < pages->size(); ++i) {
        const PageRows& rows = (*pages)[i];
        same[i] = reuse && i < previous->pages.size() && previous->pages[i] == rows &&
                  std::none_of(rows.ids.begin(), rows.ids.end(),
                               [&](const std::string& id) { return changed.contains(id); });
        to_read += same[i] ? 0 : 1;
    }
    // A few changed pages read their cells one record at a time; many, or a table read afresh,
    // read every cell in one pass.
    if (to_read * 8 > pages->size()) {
        auto cells = read_all_cells(db, table_id);
        if (!cells) return std::unexpected(cells.error());
        all_cells = std::move(*cells);
    }
    std::vector<std::shared_ptr<const SealedChunk>> page_chunks;
    for (std::size_t i = 0; i < pages->size(); ++i) {
        const PageRows& rows = (*pages)[i];
        if (same[i]) {
            page_chunks.push_back(previous->chunks[i]);
            continue;
        }
        payload::RowPage page;
        page.table_id = std::string(table_id);
        page.rows.reserve(rows.ids.size());
        for (std::size_t r = 0; r < rows.ids.size(); ++r) {
            std::string fields;
            if (all_cells) {
                auto it = all_cells->find(rows.ids[r]);
                if (it == all_cells->end()) return std::unexpected(StorageError::storage_failed());
                fields = std::move(it->second);
            } else {
                one_cells->reset();
                Result<void> ok;
                if (!(ok = one_cells->bind_text(1, rows.ids[r])) ||
                    !(ok = one_cells->bind_text(2, table_id))) {
                    return std::unexpected(ok.error());
                }
                auto row = one_cells->step();
                if (!row) return std::unexpected(row.error());
                if (!*row) return std::unexpected(StorageError::storage_failed());
                fields = one_cells->text(0);
            }
            page.rows.push_back(StoredRow{rows.ids[r], rows.positions[r], std::move(fields)});
        }
        auto text = encode_chunk_payload(page);
        if (!text) return std::unexpected(text.error());
        auto chunk = seal(*text, ChunkKind::row_page);
        if (!chunk) return std::unexpected(chunk.error());
        page_chunks.push_back(std::make_shared<const SealedChunk>(std::move(*chunk)));
    }
    for (const auto& rows : *pages) {
        snapshot.row_count += static_cast<std::int64_t>(rows.ids.size());
    }
    for (const auto& chunk : page_chunks) add(*chunk);
    manifest.row_count = static_cast<std::uint64_t>(snapshot.row_count);
    snapshot.manifest_json = encode_snapshot_manifest(manifest);
    snapshot.manifest_hash = snapshot_chunk_hash(platform::as_bytes(snapshot.manifest_json));
    if (moment->owns()) {
        ReusableChunks entry;
        entry.key_digest = key_digest;
        entry.seq = clock->seq;
        entry.pages = std::move(*pages);
        for (const auto& chunk : page_chunks) entry.bytes += chunk->ciphertext.size();
        entry.chunks = std::move(page_chunks);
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
    if (auto ok = insert_sealed_chunks(db, workspace_id, snapshot.table_id, snapshot.chunks,
                                       snapshot.created_at_utc_ms);
        !ok) {
        return ok;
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
