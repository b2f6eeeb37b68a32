/*
 * Shrinks long message bodies of old chats by storing them as zstd frames in the column that held
 * the JSON text, and turns them back into text on reading. The column's storage type is the only
 * mark: a BLOB is a frame, anything else is plain text. compress_old_chat_bodies picks the chats
 * and compress_chat handles one at a time: it checks the chat again, rewrites its bodies and reads
 * them back through read_agent_event_content before the commit. A chat that fails is passed over
 * and doesn't stop the others.
 */
#include "zevadev/storage/agent_event_bodies.hpp"

#include <zstd.h>

#include <chrono>
#include <vector>

#include "sql.hpp"
#include "zevadev/platform/blake3.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/storage/store_handle.hpp"

namespace zevadev::storage {

using detail::Statement;
using model::StorageError;

namespace {

constexpr std::size_t kLargestFrame = 65'536;
// Bound on the size a frame's header claims, checked before a buffer of that size is allocated.
constexpr unsigned long long kLargestBody = 64ull * 1024 * 1024;
// In bytes, not characters, since the queries cast the text to BLOB before taking its length.
constexpr std::int64_t kSmallestBody = 1'024;
// Counts a chat's events of every kind by `seq`. With OFFSET 199 the subquery yields the 200th
// newest `seq`, and only smaller ones qualify; in a chat of 150 events it yields NULL, the
// comparison is not true, and nothing is compressed.
constexpr std::int64_t kNewestKept = 200;
constexpr std::int64_t kBodiesPerChat = 256;
constexpr std::size_t kChatsPerTick = 4;
// Counts the text before compression, not the frames.
constexpr std::size_t kBytesPerTick = 8'388'608;

std::unexpected<StorageError> failed() { return std::unexpected(StorageError::storage_failed()); }

std::string digest_text(std::string_view text) {
    return "blake3_" + platform::to_hex(platform::blake3(platform::as_bytes(text)));
}

std::string column_bytes(sqlite3_stmt* stmt, int column) {
    // sqlite3_column_blob comes before sqlite3_column_bytes, the order SQLite asks for. It returns
    // null for an empty value, hence the empty string below.
    const void* data = sqlite3_column_blob(stmt, column);
    int size = sqlite3_column_bytes(stmt, column);
    if (!data || size <= 0) return {};
    return std::string(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

struct Rewritten {
    std::string id;
    std::string text;
    std::string digest;
};

// One chat in its own transaction; the number of text bytes handled, or the chat's failure.
std::expected<std::size_t, StorageError> compress_chat(const StoreHandle& writer,
                                                       const std::string& chat_id,
                                                       std::int64_t cutoff, std::size_t budget,
                                                       const OpenAgentEventsCheck& has_open_events,
                                                       bool& changed) {
    sqlite3* db = writer.connection();
    auto tx = Transaction::begin_or_join(db);
    if (!tx) return std::unexpected(tx.error());
    // The chat was picked outside this transaction, so its conditions are tested again: one
    // touched, trashed or given a recent event since then is left alone. The cutoff is strict:
    // with cutoff 1000, a chat updated at 999 passes and one updated at 1000 does not.
    auto still = Statement::prepare(
        db,
        "SELECT EXISTS (SELECT 1 FROM agent_threads WHERE id = ?1 AND updated_at_utc_ms < ?2)"
        " AND NOT EXISTS (SELECT 1 FROM agent_thread_trash WHERE thread_id = ?1)"
        " AND NOT EXISTS (SELECT 1 FROM agent_events WHERE thread_id = ?1"
        " AND created_at_utc_ms >= ?2)");
    if (!still) return std::unexpected(still.error());
    if (auto ok = still->bind_text(1, chat_id); !ok) return std::unexpected(ok.error());
    if (auto ok = still->bind_int64(2, cutoff); !ok) return std::unexpected(ok.error());
    auto row = still->step();
    if (!row) return std::unexpected(row.error());
    if (!*row || still->int64(0) == 0) return 0;
    auto open = has_open_events(writer, chat_id);
    if (!open) return std::unexpected(open.error());
    if (*open) return 0;

    // Takes the oldest bodies first. Rows already turned into frames fail the typeof test, so a
    // later tick goes on with the next ones.
    auto bodies = Statement::prepare(
        db,
        "SELECT id, content_json FROM agent_events WHERE thread_id = ?1 AND kind IN ('text',"
        " 'tool') AND typeof(content_json) = 'text' AND length(CAST(content_json AS BLOB)) >= ?2"
        " AND seq < (SELECT seq FROM agent_events WHERE thread_id = ?1 ORDER BY seq DESC LIMIT 1"
        " OFFSET ?3 - 1) ORDER BY seq ASC LIMIT ?4");
    if (!bodies) return std::unexpected(bodies.error());
    for (auto ok : {bodies->bind_text(1, chat_id), bodies->bind_int64(2, kSmallestBody),
                    bodies->bind_int64(3, kNewestKept), bodies->bind_int64(4, kBodiesPerChat)}) {
        if (!ok) return std::unexpected(ok.error());
    }
    // All rows are read before the first update, because the updates change the column this query
    // selects on.
    std::vector<std::pair<std::string, std::string>> rows;
    for (;;) {
        auto next = bodies->step();
        if (!next) return std::unexpected(next.error());
        if (!*next) break;
        rows.emplace_back(bodies->text(0), column_bytes(bodies->get(), 1));
    }

    std::size_t handled = 0;
    std::vector<Rewritten> rewritten;
    auto update = Statement::prepare(db,
                                     "UPDATE agent_events SET content_json = ?1 WHERE id = ?2 AND "
                                     "thread_id = ?3 AND content_json = ?4");
    if (!update) return std::unexpected(update.error());
    for (auto& [id, text] : rows) {
        // Tested before a body is taken, so the last one can go past the budget: with 608 bytes
        // left, a body of 5,000 bytes is still compressed.
        if (handled >= budget) break;
        auto frame = compress_agent_event_body(text);
        if (!frame) continue;  // stays text; offered again on a later tick
        update->reset();
        if (auto ok = update->bind_blob(1, frame->data(), frame->size()); !ok) {
            return std::unexpected(ok.error());
        }
        for (auto ok : {update->bind_text(2, id), update->bind_text(3, chat_id),
                        update->bind_text(4, text)}) {
            if (!ok) return std::unexpected(ok.error());
        }
        if (auto ok = update->run(); !ok) return std::unexpected(ok.error());
        // The old text is part of the WHERE clause, so a row that no longer holds it is not
        // changed, and that fails the whole chat.
        if (sqlite3_changes(db) != 1) return failed();
        handled += text.size();
        rewritten.push_back({id, text, digest_text(text)});
    }
    // Runs the normal read path over every rewritten row while the transaction is still open. A
    // body that doesn't come back byte for byte makes the function return before the commit.
    for (const auto& body : rewritten) {
        auto back = read_agent_event_content(db, body.id, chat_id);
        if (!back) return std::unexpected(back.error());
        if (*back != body.text || digest_text(*back) != body.digest) return failed();
    }
    if (auto ok = tx->commit(); !ok) return std::unexpected(ok.error());
    // Set only after the commit, so a chat whose rewrite failed is not counted as changed.
    changed = !rewritten.empty();
    return handled;
}

}  // namespace

std::expected<std::string, StorageError> decode_agent_event_content(std::string_view stored,
                                                                    bool is_blob) {
    if (!is_blob) return std::string(stored);
    unsigned long long size = ZSTD_getFrameContentSize(stored.data(), stored.size());
    // The size fixes the buffer below, so a frame that doesn't state it is refused, even though
    // zstd could decode it as a stream.
    if (size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR || size > kLargestBody) {
        return failed();
    }
    std::string text(static_cast<std::size_t>(size), '\0');
    std::size_t written = ZSTD_decompress(text.data(), text.size(), stored.data(), stored.size());
    if (ZSTD_isError(written) || written != text.size()) return failed();
    return text;
}

std::expected<std::string, StorageError> read_agent_event_content(sqlite3* db,
                                                                  std::string_view event_id,
                                                                  std::string_view chat_id) {
    auto stmt = Statement::prepare(
        db, "SELECT content_json FROM agent_events WHERE id = ?1 AND thread_id = ?2");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto ok = stmt->bind_text(1, event_id); !ok) return std::unexpected(ok.error());
    if (auto ok = stmt->bind_text(2, chat_id); !ok) return std::unexpected(ok.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return failed();
    // The type is read before column_bytes, because SQLite leaves it undefined once a value has
    // been converted.
    bool blob = sqlite3_column_type(stmt->get(), 0) == SQLITE_BLOB;
    return decode_agent_event_content(column_bytes(stmt->get(), 0), blob);
}

std::optional<std::string> compress_agent_event_body(std::string_view text) {
    // ZSTD_compressBound gives room for the worst case, so text that doesn't shrink still fits.
    // ZSTD_compress writes the content size into the header, which decode_agent_event_content
    // needs.
    std::string frame(ZSTD_compressBound(text.size()), '\0');
    std::size_t size = ZSTD_compress(frame.data(), frame.size(), text.data(), text.size(), 3);
    if (ZSTD_isError(size) || size > kLargestFrame) return std::nullopt;
    frame.resize(size);
    return frame;
}

std::size_t compress_old_chat_bodies(const StoreHandle& writer, std::int64_t cutoff,
                                     const OpenAgentEventsCheck& has_open_events,
                                     std::chrono::milliseconds time_budget) {
    sqlite3* db = writer.connection();
    // Inside a caller's transaction begin_or_join would join it, and a chat would no longer be
    // committed on its own.
    if (!has_open_events || detail::in_transaction(db)) return 0;
    const auto start = std::chrono::steady_clock::now();
    auto candidates = Statement::prepare(
        db,
        "SELECT a.id FROM agent_threads a WHERE a.updated_at_utc_ms < ?1 AND NOT EXISTS (SELECT 1"
        " FROM agent_thread_trash t WHERE t.thread_id = a.id) AND NOT EXISTS (SELECT 1 FROM"
        " agent_events e WHERE e.thread_id = a.id AND e.created_at_utc_ms >= ?1) AND EXISTS"
        " (SELECT 1 FROM agent_events e WHERE e.thread_id = a.id AND e.kind IN ('text', 'tool')"
        " AND typeof(e.content_json) = 'text' AND length(CAST(e.content_json AS BLOB)) >= ?2 AND"
        " e.seq < (SELECT m.seq FROM agent_events m WHERE m.thread_id = a.id ORDER BY m.seq DESC"
        " LIMIT 1 OFFSET ?3 - 1)) ORDER BY a.updated_at_utc_ms ASC, a.id ASC");
    if (!candidates) return 0;
    for (auto ok : {candidates->bind_int64(1, cutoff), candidates->bind_int64(2, kSmallestBody),
                    candidates->bind_int64(3, kNewestKept)}) {
        if (!ok) return 0;
    }
    std::vector<std::string> chats;
    for (;;) {
        auto row = candidates->step();
        if (!row) return 0;
        if (!*row) break;
        chats.push_back(candidates->text(0));
    }
    candidates = Statement();

    std::size_t bytes = 0;
    std::size_t changed_chats = 0;
    for (const auto& chat : chats) {
        // Stopping here also keeps the unsigned subtraction for the remaining budget from
        // wrapping. Time is checked only between chats, so a chat once begun is not cut short by
        // it.
        if (bytes >= kBytesPerTick || changed_chats >= kChatsPerTick) break;
        auto elapsed = std::chrono::steady_clock::now() - start;
        if (elapsed >= time_budget) break;
        bool changed = false;
        auto handled =
            compress_chat(writer, chat, cutoff, kBytesPerTick - bytes, has_open_events, changed);
        // A failed chat counts towards neither the byte limit nor the chat limit; it only uses up
        // time.
        if (!handled) continue;
        if (changed) ++changed_chats;
        bytes += *handled;
    }
    return changed_chats;
}

}  // namespace zevadev::storage
