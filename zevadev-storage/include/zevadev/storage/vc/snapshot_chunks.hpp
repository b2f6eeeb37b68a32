#pragma once

// The content-addressed chunk store of kept versions (`vc_snapshot_chunks`). A chunk is named
// "blake3_" + the BLAKE3 hex of its plaintext payload, so an unchanged schema or page is stored
// once for every snapshot listing it. Its body (a zstd frame when that is shorter, else the
// payload) is sealed with AES-256-GCM under one key derived from the workspace data key, the
// associated data binding workspace, table and hash: a chunk opens only under the table id it
// was written with. Rows are written once and only deleted by the maintenance sweep.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/storage/vc/snapshot_format.hpp"

struct sqlite3;

namespace zevadev::storage {

class StoreHandle;

// Bodies above this are stored plain and refused when a zstd row claims more.
inline constexpr std::size_t kMaxCompressedChunkBytes = 64u << 20;
inline constexpr std::string_view kChunkHashPrefix = "blake3_";

std::string snapshot_chunk_hash(platform::ByteView payload);

// InvalidValue "database key" unless the data key has 32 bytes.
std::expected<platform::SecretBytes, model::StorageError> derive_chunk_cipher_key(
    platform::ByteView data_key);
// InvalidValue "vc cas aad" when a part is longer than 65,535 bytes.
std::expected<std::string, model::StorageError> build_chunk_aad(std::string_view workspace_id,
                                                               std::string_view table_id,
                                                               std::string_view chunk_hash);

// A payload compressed and sealed, not yet written.
struct SealedChunk {
    ManifestChunk ref;  // kind left to the caller
    platform::Bytes ciphertext;
    platform::Bytes nonce;
};
// Seals the payload under a key of derive_chunk_cipher_key for the table.
std::expected<SealedChunk, model::StorageError> seal_snapshot_chunk(
    platform::ByteView cipher_key, std::string_view workspace_id, std::string_view table_id,
    std::string_view payload);
// INSERT OR IGNORE of sealed chunks inside the caller's transaction: a row already stored under
// a hash stays as it is.
std::expected<void, model::StorageError> insert_sealed_chunks(
    sqlite3* db, std::string_view workspace_id, std::string_view table_id,
    std::span<const SealedChunk> chunks, std::int64_t created_at_utc_ms);

// Stores the payload unless the workspace holds its hash; its reference with the compression
// as stored. Inside the caller's transaction.
std::expected<ManifestChunk, model::StorageError> store_snapshot_chunk(
    sqlite3* db, platform::ByteView data_key, std::string_view workspace_id,
    std::string_view table_id, std::string_view payload, std::int64_t created_at_utc_ms);

// The chunk's payload text, authenticated, decompressed and checked against its hash.
std::expected<std::string, model::StorageError> load_snapshot_chunk_text(
    sqlite3* db, platform::ByteView cipher_key, std::string_view workspace_id,
    std::string_view table_id, std::string_view chunk_hash);
std::expected<ChunkPayload, model::StorageError> load_snapshot_chunk(
    sqlite3* db, platform::ByteView data_key, std::string_view workspace_id,
    std::string_view table_id, std::string_view chunk_hash);

// The segments of a SegmentIndex of the table; InvalidValue "vc cas chunk kind" otherwise.
std::expected<std::vector<SegmentRef>, model::StorageError> expect_segment_index(
    std::string_view table_id, const ChunkPayload& payload);

std::expected<bool, model::StorageError> chunk_sweep_marker_exists(sqlite3* db);

// The JSON array, ascending and without repeats, of every chunk hash reached through the
// segment indexes of the workspace's manifests (the index chunks included).
std::expected<std::string, model::StorageError> referenced_segment_chunks(
    const StoreHandle& store, std::string_view workspace_id);

}  // namespace zevadev::storage
