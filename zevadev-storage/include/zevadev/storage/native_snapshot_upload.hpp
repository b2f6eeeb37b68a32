#pragma once

// The progress of a snapshot upload when a workspace moves to the cloud: one checkpoint, kept in
// the store's metadata, that names the upload and which of its parts the cloud has acknowledged.
// A stored checkpoint is replaced or resumed only by one describing the same upload.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/native_cloud_scope.hpp"

namespace zevadev::storage {

struct SnapshotCounts {
    std::uint64_t tables = 0;
    std::uint64_t fields = 0;
    std::uint64_t records = 0;
    std::uint64_t views = 0;
    std::uint64_t interfaces = 0;
    std::uint64_t row_links = 0;
};

struct SnapshotUploadPart {
    SnapshotCounts counts;
    std::string digest;  // 64 lowercase hex digits
    std::uint64_t decoded_bytes = 0;
    std::uint64_t compressed_bytes = 0;
    std::uint64_t frames = 0;
    bool acknowledged = false;  // the cloud confirmed the part
};

inline constexpr std::uint16_t kSnapshotUploadCheckpointVersion = 5;
inline constexpr std::size_t kMaxSnapshotUploadParts = 64;

struct SnapshotUploadCheckpoint {
    NativeCloudScope scope;
    std::string entry_id;
    std::string snapshot_id;
    std::optional<std::string> source_head_commit_id;
    std::string source_digest;  // 64 lowercase hex digits
    std::uint16_t version = kSnapshotUploadCheckpointVersion;
    std::int64_t created_at_utc_ms = 0;
    std::int64_t base_op_seq = 0;
    std::vector<SnapshotUploadPart> parts;
};

// The structural checks of a checkpoint: a valid scope whose workspace id is `workspace_id`,
// entry and snapshot ids of 1 to 128 bytes, version 5, digests of 64 lowercase hex digits, 1 to
// 64 parts. InvalidValue "snapshot upload checkpoint" (or the scope's own error). The per-part
// size limits of the upload writer are not checked here.
std::expected<void, model::StorageError> validate_snapshot_upload_checkpoint(
    const SnapshotUploadCheckpoint& checkpoint, std::string_view workspace_id);

// Equal parts position by position, every member (acknowledged included); lists of one length.
bool snapshot_upload_parts_equal(const std::vector<SnapshotUploadPart>& a,
                                 const std::vector<SnapshotUploadPart>& b);

// Whether both checkpoints are valid (each against its own scope's workspace) and describe the
// same upload, whatever their parts' acknowledged flags say.
bool snapshot_upload_checkpoints_match(const SnapshotUploadCheckpoint& a,
                                       const SnapshotUploadCheckpoint& b);

}  // namespace zevadev::storage
