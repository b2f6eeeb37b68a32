/*
 * Checks snapshot upload checkpoints for form and compares them with each other. A comparison
 * validates both sides first and then ignores which parts are acknowledged, so a checkpoint still
 * matches its earlier state after the upload has moved on.
 */
#include "zevadev/storage/native_snapshot_upload.hpp"

#include <algorithm>

namespace zevadev::storage {

using model::StorageError;

namespace {

// Takes lowercase hex only, so a digest has a single accepted spelling and plain string comparison
// is enough.
bool is_digest(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Bounds the length in bytes, 1 to 128; the characters themselves are not looked at.
bool is_bounded_id(std::string_view id) { return !id.empty() && id.size() <= 128; }

bool counts_equal(const SnapshotCounts& a, const SnapshotCounts& b) {
    return a.tables == b.tables && a.fields == b.fields && a.records == b.records &&
           a.views == b.views && a.interfaces == b.interfaces && a.row_links == b.row_links;
}

// Works on its own copy, so the caller's flags stay as they are.
SnapshotUploadCheckpoint without_acknowledgements(SnapshotUploadCheckpoint checkpoint) {
    for (auto& part : checkpoint.parts) part.acknowledged = false;
    return checkpoint;
}

}  // namespace

std::expected<void, StorageError> validate_snapshot_upload_checkpoint(
    const SnapshotUploadCheckpoint& checkpoint, std::string_view workspace_id) {
    // A bad scope keeps its own error, while the later checks share one general error.
    if (auto ok = checkpoint.scope.validate(); !ok) return ok;
    const auto invalid = std::unexpected(StorageError::invalid_value("snapshot upload checkpoint"));
    if (checkpoint.scope.workspace_id != workspace_id) return invalid;
    if (!is_bounded_id(checkpoint.entry_id) || !is_bounded_id(checkpoint.snapshot_id)) {
        return invalid;
    }
    if (checkpoint.version != kSnapshotUploadCheckpointVersion) return invalid;
    if (!is_digest(checkpoint.source_digest)) return invalid;
    if (checkpoint.parts.empty() || checkpoint.parts.size() > kMaxSnapshotUploadParts) {
        return invalid;
    }
    for (const auto& part : checkpoint.parts) {
        if (!is_digest(part.digest)) return invalid;
    }
    return {};
}

// Order matters: the same two parts in swapped places are unequal. The acknowledged flags count
// here, so a caller that wants to ignore them has to clear them first.
bool snapshot_upload_parts_equal(const std::vector<SnapshotUploadPart>& a,
                                 const std::vector<SnapshotUploadPart>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto& x = a[i];
        const auto& y = b[i];
        if (x.decoded_bytes != y.decoded_bytes || x.compressed_bytes != y.compressed_bytes ||
            x.frames != y.frames || x.acknowledged != y.acknowledged ||
            !counts_equal(x.counts, y.counts) || x.digest != y.digest) {
            return false;
        }
    }
    return true;
}

bool snapshot_upload_checkpoints_match(const SnapshotUploadCheckpoint& a,
                                       const SnapshotUploadCheckpoint& b) {
    // Each checkpoint is given its own workspace id, so that test passes trivially and the
    // remaining rules decide; the two scopes are compared with each other below. Two identical but
    // invalid checkpoints do not match.
    if (!validate_snapshot_upload_checkpoint(a, a.scope.workspace_id) ||
        !validate_snapshot_upload_checkpoint(b, b.scope.workspace_id)) {
        return false;
    }
    const SnapshotUploadCheckpoint x = without_acknowledgements(a);
    const SnapshotUploadCheckpoint y = without_acknowledgements(b);
    return x.version == y.version && x.created_at_utc_ms == y.created_at_utc_ms &&
           x.base_op_seq == y.base_op_seq && native_cloud_scope_eq(x.scope, y.scope) &&
           x.entry_id == y.entry_id && x.snapshot_id == y.snapshot_id &&
           x.source_head_commit_id == y.source_head_commit_id &&
           x.source_digest == y.source_digest && x.parts.size() == y.parts.size() &&
           snapshot_upload_parts_equal(x.parts, y.parts);
}

}  // namespace zevadev::storage
