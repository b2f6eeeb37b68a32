/*
 * Stores snapshot payloads in SQLite as encrypted chunks named by the hash of their content, and
 * reads them back. Writing hashes the payload, reuses a row that already has this hash in the
 * workspace, and otherwise compresses, seals with AES-256-GCM and inserts. Reading opens the row,
 * decompresses it and compares the hash again. Both directions derive the cipher key from the
 * database key and must use the same workspace, table and hash, because these are authenticated
 * with the ciphertext. A last part walks from manifests through index chunks to the segments, to
 * list the hashes in use.
 */
#include "zevadev/storage/vc/snapshot_chunks.hpp"

#include <sqlite3.h>
#include <zstd.h>

#include <memory>
#include <set>

#include "sql.hpp"
#include "zevadev/platform/blake3.hpp"
#include "zevadev/platform/crypto.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/store_handle.hpp"

namespace zevadev::storage {

using detail::Statement;
using model::StorageError;

template <class T>
using Result = std::expected<T, StorageError>;

namespace {

// Fixed for the life of stored data: chunks sealed under other labels do not open.
constexpr std::string_view kKeySalt = "zevadev/vc-cas/hkdf-sha256/v1";
constexpr std::string_view kKeyInfo = "zevadev/vc-snapshot/aes-256-gcm/v1";
constexpr std::string_view kAadLabel = "zevadev/vc-snapshot/aad/v1";
// Stops the build when an edit changes the length of a label, which would change the derived key
// or the authenticated data of stored chunks. An edit that keeps the length is not noticed here.
static_assert(kKeySalt.size() == 29 && kKeyInfo.size() == 34 && kAadLabel.size() == 26);

// Key of a row in storage_metadata; only the presence of the row is tested, not its value.
constexpr std::string_view kSweptMarker = "vc_chunks_swept";

// Wipes a byte buffer when it goes, on every path.
struct WipedBytes {
    platform::Bytes bytes;
    ~WipedBytes() { platform::secure_wipe(bytes.data(), bytes.size()); }
};
// Same as WipedBytes, for plaintext held in a string.
struct WipedText {
    std::string text;
    ~WipedText() { platform::wipe_string(text); }
};

// Copies the blob, because SQLite's pointer is valid only until the statement moves on. For a blob
// of length zero SQLite returns a null pointer and a size of 0, which gives an empty buffer.
platform::Bytes column_blob(sqlite3_stmt* st, int column) {
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, column));
    return platform::Bytes(data, data + sqlite3_column_bytes(st, column));
}

// Reads back the codec name that insert_sealed_chunks wrote. An unknown name is an error rather
// than being taken as plain.
Result<ChunkCompression> compression_of(std::string_view text) {
    if (text == "zstd") return ChunkCompression::zstd;
    if (text == "plain") return ChunkCompression::plain;
    return std::unexpected(StorageError::invalid_value("vc cas chunk codec"));
}

// A frame of the payload when it is shorter than the payload; none otherwise.
Result<std::optional<WipedText>> compress(std::string_view payload) {
    // decompress_chunk refuses sizes above this same limit, so a larger payload has to be stored
    // plain to stay readable.
    if (payload.size() > kMaxCompressedChunkBytes) return std::optional<WipedText>{};
    std::optional<WipedText> frame(std::in_place);
    // The bound is zstd's worst case for this input length, so the single compression call below
    // has enough room even for data that does not shrink.
    frame->text.assign(ZSTD_compressBound(payload.size()), '\0');
    std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> cctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
    if (!cctx) return std::unexpected(StorageError::storage_failed());
    const std::size_t size = ZSTD_compressCCtx(cctx.get(), frame->text.data(), frame->text.size(),
                                               payload.data(), payload.size(), 3);
    if (ZSTD_isError(size)) return std::unexpected(StorageError::storage_failed());
    // An equal length counts as no gain: a payload of 1000 bytes with a 1000-byte frame is stored
    // plain, with a 999-byte frame as zstd. An empty payload ends up plain as well, since a frame
    // is never empty.
    if (size >= payload.size()) return std::optional<WipedText>{};
    frame->text.resize(size);
    return frame;
}

// Decodes at most `size` + 1 bytes, so a damaged row cannot make the reader grow without bound.
Result<void> decompress_chunk(platform::ByteView body, std::int64_t size, WipedText& out) {
    // The size comes from a table column and decides how much memory is reserved, so its range is
    // checked before the buffer is made.
    if (size < 0 || static_cast<std::uint64_t>(size) > kMaxCompressedChunkBytes) {
        return std::unexpected(StorageError::invalid_value("vc cas chunk size"));
    }
    std::unique_ptr<ZSTD_DStream, decltype(&ZSTD_freeDStream)> stream(ZSTD_createDStream(),
                                                                      ZSTD_freeDStream);
    if (!stream) return std::unexpected(StorageError::storage_failed());
    // The spare byte exposes a frame that holds more than the row claims. With size 100 the buffer
    // has 101 bytes: a frame of 150 fills it and stops at position 101, which fails the comparison
    // with 100 below, while a frame of 100 ends at exactly 100.
    out.text.assign(static_cast<std::size_t>(size) + 1, '\0');
    ZSTD_inBuffer in{body.data(), body.size(), 0};
    ZSTD_outBuffer output{out.text.data(), out.text.size(), 0};
    while (true) {
        const std::size_t left = ZSTD_decompressStream(stream.get(), &output, &in);
        if (ZSTD_isError(left)) return std::unexpected(StorageError::storage_failed());
        // Zero means that the frame is complete and flushed. A full output buffer also ends the
        // loop, and the length check after it then rejects the result.
        if (left == 0 || output.pos == output.size) break;
        // Input used up while the frame is still open means a truncated body; without this check
        // the loop would go on with nothing left to read.
        if (in.pos == in.size) return std::unexpected(StorageError::storage_failed());
    }
    if (output.pos != static_cast<std::size_t>(size))
        return std::unexpected(StorageError::storage_failed());
    out.text.resize(output.pos);
    return {};
}

// Writes the length as two bytes, high byte first, and then the part itself, so a part of 300
// bytes starts with 0x01 0x2C. The length keeps neighbours apart: "ab", "c" and "a", "bc" would
// otherwise give the same bytes. The caller has to make sure that the length fits into 16 bits.
void append_part(std::string& aad, std::string_view part) {
    aad.push_back(static_cast<char>(part.size() >> 8));
    aad.push_back(static_cast<char>(part.size() & 0xFF));
    aad.append(part);
}

}  // namespace

// Hashes the payload before compression and encryption, so the name of a chunk does not depend on
// codec, nonce or key.
std::string snapshot_chunk_hash(platform::ByteView payload) {
    const auto digest = platform::blake3(payload);
    return std::string(kChunkHashPrefix) + platform::to_hex(digest);
}

// Accepts only a 32-byte database key and derives another 32 bytes, the key length of AES-256.
// Salt and info are fixed, so the same database key gives the same cipher key each time, which is
// what lets stored chunks be opened later.
Result<platform::SecretBytes> derive_chunk_cipher_key(platform::ByteView data_key) {
    if (data_key.size() != 32) return std::unexpected(StorageError::invalid_value("database key"));
    auto key = platform::hkdf_sha256(platform::as_bytes(kKeySalt), data_key,
                                     platform::as_bytes(kKeyInfo), 32);
    if (!key) return std::unexpected(StorageError::storage_failed());
    return std::move(*key);
}

// The order of the parts is part of the stored format: changing it would make existing chunks fail
// to open.
Result<std::string> build_chunk_aad(std::string_view workspace_id, std::string_view table_id,
                                    std::string_view chunk_hash) {
    // append_part keeps only 16 bits of each length, so a longer part has to be refused here.
    for (std::string_view part : {workspace_id, table_id, chunk_hash}) {
        if (part.size() > 0xFFFF) return std::unexpected(StorageError::invalid_value("vc cas aad"));
    }
    std::string aad(kAadLabel);
    append_part(aad, workspace_id);
    append_part(aad, table_id);
    append_part(aad, chunk_hash);
    return aad;
}

// The hash comes first because the authenticated data contains it. size_bytes is the length of the
// uncompressed payload, which decompress_chunk later needs as its exact target.
Result<SealedChunk> seal_snapshot_chunk(platform::ByteView cipher_key,
                                        std::string_view workspace_id, std::string_view table_id,
                                        std::string_view payload) {
    SealedChunk chunk;
    chunk.ref.hash = snapshot_chunk_hash(platform::as_bytes(payload));
    chunk.ref.size_bytes = payload.size();
    auto aad = build_chunk_aad(workspace_id, table_id, chunk.ref.hash);
    if (!aad) return std::unexpected(aad.error());
    // Compression has to come before sealing, since ciphertext looks random and does not shrink.
    auto frame = compress(payload);
    if (!frame) return std::unexpected(frame.error());
    chunk.ref.compression = *frame ? ChunkCompression::zstd : ChunkCompression::plain;
    // A view into frame or payload, not a copy, so frame must stay alive until the seal call is
    // done.
    const std::string_view body = *frame ? std::string_view((*frame)->text) : payload;
    // Each seal draws a new nonce, because GCM loses its protection when a nonce is used twice
    // with one key. It is stored next to the ciphertext, as opening needs the same value.
    auto nonce = platform::random_array<platform::kGcmNonceSize>();
    if (!nonce) return std::unexpected(StorageError::entropy_unavailable());
    chunk.nonce.assign(nonce->begin(), nonce->end());
    platform::secure_wipe(nonce->data(), nonce->size());
    auto sealed = platform::aes256gcm_seal(cipher_key, chunk.nonce, platform::as_bytes(*aad),
                                           platform::as_bytes(body));
    if (!sealed) return std::unexpected(StorageError::storage_failed());
    chunk.ciphertext = std::move(*sealed);
    return chunk;
}

// A row that conflicts with a stored one is skipped and still counts as success, so the earlier
// ciphertext and nonce stay in place.
Result<void> insert_sealed_chunks(sqlite3* db, std::string_view workspace_id,
                                  std::string_view table_id, std::span<const SealedChunk> chunks,
                                  std::int64_t created_at_utc_ms) {
    auto st = Statement::prepare(
        db,
        "INSERT OR IGNORE INTO vc_snapshot_chunks (workspace_id, chunk_hash, ciphertext, nonce, "
        "plaintext_size, compression, table_id, created_at_utc_ms) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    if (!st) return std::unexpected(st.error());
    for (const auto& chunk : chunks) {
        // One prepared statement serves the whole span, and SQLite refuses new bindings on a
        // statement that has been stepped and not reset.
        st->reset();
        for (auto ok :
             {st->bind_text(1, workspace_id), st->bind_text(2, chunk.ref.hash),
              st->bind_blob(3, chunk.ciphertext.data(), chunk.ciphertext.size()),
              st->bind_blob(4, chunk.nonce.data(), chunk.nonce.size()),
              st->bind_int64(5, static_cast<std::int64_t>(chunk.ref.size_bytes)),
              st->bind_text(6, chunk_compression_text(chunk.ref.compression)),
              st->bind_text(7, table_id), st->bind_int64(8, created_at_utc_ms), st->run()}) {
            if (!ok) return ok;
        }
    }
    return {};
}

// Returns a reference for the manifest whether the chunk is new or already stored. The hash is
// taken up front, so a repeated payload costs one lookup and no encryption.
Result<ManifestChunk> store_snapshot_chunk(sqlite3* db, platform::ByteView data_key,
                                           std::string_view workspace_id,
                                           std::string_view table_id, std::string_view payload,
                                           std::int64_t created_at_utc_ms) {
    ManifestChunk ref;
    ref.hash = snapshot_chunk_hash(platform::as_bytes(payload));
    ref.size_bytes = payload.size();
    {
        auto st = Statement::prepare(db,
                                     "SELECT compression FROM vc_snapshot_chunks "
                                     "WHERE workspace_id = ?1 AND chunk_hash = ?2");
        if (!st) return std::unexpected(st.error());
        for (auto ok : {st->bind_text(1, workspace_id), st->bind_text(2, ref.hash)}) {
            if (!ok) return std::unexpected(ok.error());
        }
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (*row) {
            auto compression = compression_of(st->text(0));
            if (!compression) return std::unexpected(compression.error());
            // The codec is taken from the stored row, so the reference describes the chunk as it
            // was written, not as this call would have written it.
            ref.compression = *compression;
            return ref;
        }
    }
    auto key = derive_chunk_cipher_key(data_key);
    if (!key) return std::unexpected(key.error());
    auto sealed = seal_snapshot_chunk(key->view(), workspace_id, table_id, payload);
    if (!sealed) return std::unexpected(sealed.error());
    if (auto ok = insert_sealed_chunks(db, workspace_id, table_id, std::span(&*sealed, 1),
                                       created_at_utc_ms);
        !ok)
        return std::unexpected(ok.error());
    return sealed->ref;
}

// Takes the derived cipher key, not the database key, so a caller can derive it once and read many
// chunks. The returned string is plaintext that the caller has to wipe, as load_snapshot_chunk
// does.
Result<std::string> load_snapshot_chunk_text(sqlite3* db, platform::ByteView cipher_key,
                                             std::string_view workspace_id,
                                             std::string_view table_id,
                                             std::string_view chunk_hash) {
    auto st = Statement::prepare(db,
                                 "SELECT nonce, ciphertext, plaintext_size, compression FROM "
                                 "vc_snapshot_chunks WHERE workspace_id = ?1 AND chunk_hash = ?2");
    if (!st) return std::unexpected(st.error());
    for (auto ok : {st->bind_text(1, workspace_id), st->bind_text(2, chunk_hash)}) {
        if (!ok) return std::unexpected(ok.error());
    }
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(StorageError::invalid_value("vc cas chunk missing"));
    // SQLite lets a column hold a value of another type and converts it silently on reading, so
    // the types are checked before the values are used.
    if (sqlite3_column_type(st->get(), 0) != SQLITE_BLOB ||
        sqlite3_column_type(st->get(), 1) != SQLITE_BLOB ||
        sqlite3_column_type(st->get(), 2) != SQLITE_INTEGER ||
        sqlite3_column_type(st->get(), 3) != SQLITE_TEXT) {
        return std::unexpected(StorageError::storage_failed());
    }
    WipedBytes nonce{column_blob(st->get(), 0)};
    if (nonce.bytes.size() != platform::kGcmNonceSize)
        return std::unexpected(StorageError::invalid_value("vc cas nonce"));
    const platform::Bytes sealed = column_blob(st->get(), 1);
    const std::int64_t size = st->int64(2);
    const std::string compression = st->text(3);
    auto aad = build_chunk_aad(workspace_id, table_id, chunk_hash);
    if (!aad) return std::unexpected(aad.error());
    // The sealed bytes include the GCM tag, so anything shorter than a tag cannot be a chunk.
    if (sealed.size() < platform::kGcmTagSize) return std::unexpected(StorageError::storage_failed());
    // Opening fails if the key, workspace, table or hash differs from the one used for sealing, so
    // a row copied under another hash does not decrypt.
    auto opened = platform::aes256gcm_open(cipher_key, nonce.bytes, platform::as_bytes(*aad), sealed);
    if (!opened) return std::unexpected(StorageError::storage_failed());
    WipedBytes body{std::move(*opened)};
    WipedText payload;
    if (compression == "plain") {
        payload.text.assign(platform::as_text(body.bytes));
    } else if (compression == "zstd") {
        if (auto ok = decompress_chunk(body.bytes, size, payload); !ok)
            return std::unexpected(ok.error());
    } else {
        return std::unexpected(StorageError::invalid_value("vc cas chunk codec"));
    }
    // The tag covers the body as stored, perhaps compressed; this check covers the decoded payload
    // and ties it to the hash that was asked for.
    if (snapshot_chunk_hash(platform::as_bytes(payload.text)) != chunk_hash)
        return std::unexpected(StorageError::storage_failed());
    return std::move(payload.text);
}

Result<ChunkPayload> load_snapshot_chunk(sqlite3* db, platform::ByteView data_key,
                                         std::string_view workspace_id, std::string_view table_id,
                                         std::string_view chunk_hash) {
    auto key = derive_chunk_cipher_key(data_key);
    if (!key) return std::unexpected(key.error());
    auto text = load_snapshot_chunk_text(db, key->view(), workspace_id, table_id, chunk_hash);
    if (!text) return std::unexpected(text.error());
    // Takes over the plaintext so that it is wiped after parsing, also when parsing fails.
    WipedText payload{std::move(*text)};
    return parse_chunk_payload(payload.text);
}

// A chunk can decrypt correctly and still be of another kind or belong to another table, so both
// are checked before its segments are used.
Result<std::vector<SegmentRef>> expect_segment_index(std::string_view table_id,
                                                     const ChunkPayload& payload) {
    const auto* index = std::get_if<payload::SegmentIndex>(&payload);
    if (index == nullptr || index->table_id != table_id)
        return std::unexpected(StorageError::invalid_value("vc cas chunk kind"));
    return index->segments;
}

Result<bool> chunk_sweep_marker_exists(sqlite3* db) {
    auto st =
        Statement::prepare(db, "SELECT EXISTS(SELECT 1 FROM storage_metadata WHERE key = ?1)");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, kSweptMarker); !ok) return std::unexpected(ok.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    return *row && st->int64(0) != 0;
}

// Returns a JSON array with the hashes of the workspace's index chunks and of the member, column
// and verbatim chunks they name. One index that cannot be read fails the whole call, so the caller
// never gets a partial list.
Result<std::string> referenced_segment_chunks(const StoreHandle& store,
                                              std::string_view workspace_id) {
    sqlite3* db = store.connection();
    auto st = Statement::prepare(db,
                                 "SELECT DISTINCT m.table_id, j.value FROM vc_snapshot_manifests "
                                 "AS m, json_each(m.manifest_json, '$.segment_index') AS j "
                                 "WHERE m.workspace_id = ?1");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, workspace_id); !ok) return std::unexpected(ok.error());
    std::vector<std::pair<std::string, std::string>> pairs;
    while (true) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        // json_each passes on whatever the manifest holds, such as a number or a JSON null;
        // anything but text is no hash and is treated as damage.
        if (sqlite3_column_type(st->get(), 0) != SQLITE_TEXT ||
            sqlite3_column_type(st->get(), 1) != SQLITE_TEXT) {
            return std::unexpected(StorageError::storage_failed());
        }
        pairs.emplace_back(st->text(0), st->text(1));
    }
    // Without index chunks there is nothing to decrypt, so this case succeeds even when the store
    // has no key.
    if (pairs.empty()) return std::string("[]");
    if (!store.key() || store.key()->size() != 32)
        return std::unexpected(StorageError::invalid_value("database key"));
    // The set drops hashes shared between segments and sorts the rest, so b, a, b comes out as
    // ["a","b"] whatever the row order.
    std::set<std::string> hashes;
    for (const auto& [table_id, index_hash] : pairs) {
        auto payload = load_snapshot_chunk(db, store.key()->view(), workspace_id, table_id,
                                           index_hash);
        if (!payload) return std::unexpected(payload.error());
        auto segments = expect_segment_index(table_id, *payload);
        if (!segments) return std::unexpected(segments.error());
        for (const auto& segment : *segments) {
            hashes.insert(segment.members);
            for (const auto& [key, hash] : segment.columns) hashes.insert(hash);
            if (segment.verbatim) hashes.insert(*segment.verbatim);
        }
        hashes.insert(index_hash);
    }
    std::string out = "[";
    for (const auto& hash : hashes) {
        // The opening bracket alone makes the size 1, so a larger size means that an element is
        // already there and a comma is due.
        if (out.size() > 1) out.push_back(',');
        platform::json::write_string(hash, out);
    }
    out.push_back(']');
    return out;
}

}  // namespace zevadev::storage
