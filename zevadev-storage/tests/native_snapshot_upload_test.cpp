// Whether two upload checkpoints describe the same upload.

#include "zevadev/storage/native_snapshot_upload.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "registry_test_util.hpp"

namespace zevadev::storage {
namespace {

// Builds a valid checkpoint with three parts that differ from each other, so swapping two of them
// is a real change. Two calls give equal values, which lets a test alter one and keep the other as
// the reference.
SnapshotUploadCheckpoint checkpoint() {
    SnapshotUploadCheckpoint c;
    c.scope = testing::sample_scope("cw1", "inst1");
    c.entry_id = "entry_1";
    c.snapshot_id = "snap_1";
    c.source_head_commit_id = "commit_1";
    c.source_digest = std::string(64, 'a');
    c.created_at_utc_ms = 1000;
    c.base_op_seq = 7;
    for (int i = 0; i < 3; ++i) {
        SnapshotUploadPart part;
        // The third count is 3, 4 and 5 for the three parts.
        part.counts = {1, 2, 3 + static_cast<std::uint64_t>(i), 4, 5, 6};
        // 63 letters and one digit make a digest of 64 characters, ending in 0, 1 or 2 by part.
        part.digest = std::string(63, 'b') + static_cast<char>('0' + i);
        part.decoded_bytes = 100;
        part.compressed_bytes = 50;
        part.frames = 1;
        c.parts.push_back(part);
    }
    return c;
}

TEST(SnapshotUploadCheckpoint, MatchIgnoresOnlyAcknowledgements) {
    using Change = std::function<void(SnapshotUploadCheckpoint&)>;
    struct Case {
        const char* name;
        Change change;  // applied to the second checkpoint
        bool match;
    };
    // Each row makes one kind of change to an otherwise equal checkpoint. The rows marked invalid
    // also differ from the reference, so they cannot show by themselves that validity counts; the
    // self-match test below does that.
    const std::vector<Case> cases = {
        {"same", [](auto&) {}, true},
        {"other acknowledgements",
         [](auto& c) {
             // Acknowledgements are progress within an upload, not part of its identity. Parts 0
             // and 2 are set and part 1 is not, so gaps do not matter either.
             c.parts[0].acknowledged = true;
             c.parts[2].acknowledged = true;
         },
         true},
        {"created at", [](auto& c) { c.created_at_utc_ms += 1; }, false},
        {"base op seq", [](auto& c) { c.base_op_seq += 1; }, false},
        {"route epoch", [](auto& c) { c.scope.route_epoch += 1; }, false},
        {"entry id", [](auto& c) { c.entry_id = "entry_2"; }, false},
        {"snapshot id", [](auto& c) { c.snapshot_id = "snap_2"; }, false},
        {"head absent", [](auto& c) { c.source_head_commit_id.reset(); }, false},
        {"head other", [](auto& c) { c.source_head_commit_id = "commit_2"; }, false},
        {"source digest", [](auto& c) { c.source_digest = std::string(64, 'c'); }, false},
        {"a count of the last part", [](auto& c) { c.parts[2].counts.row_links = 0; }, false},
        {"frames", [](auto& c) { c.parts[1].frames = 2; }, false},
        {"part digest", [](auto& c) { c.parts[1].digest = std::string(64, 'd'); }, false},
        {"parts reordered", [](auto& c) { std::swap(c.parts[0], c.parts[1]); }, false},
        {"one part fewer", [](auto& c) { c.parts.pop_back(); }, false},
        {"invalid: digest upper case",
         [](auto& c) { c.source_digest = std::string(64, 'A'); }, false},
        {"invalid: no parts", [](auto& c) { c.parts.clear(); }, false},
        {"invalid: version", [](auto& c) { c.version = 4; }, false},
        {"invalid: empty entry", [](auto& c) { c.entry_id.clear(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SnapshotUploadCheckpoint first = checkpoint();
        SnapshotUploadCheckpoint second = checkpoint();
        // The change goes to a fresh copy, so no row sees the effect of an earlier one.
        c.change(second);
        EXPECT_EQ(snapshot_upload_checkpoints_match(first, second), c.match);
        // The answer must not depend on the argument order, so an altered or invalid checkpoint is
        // refused on either side.
        EXPECT_EQ(snapshot_upload_checkpoints_match(second, first), c.match);
    }
}

TEST(SnapshotUploadCheckpoint, AnInvalidCheckpointDoesNotMatchItself) {
    SnapshotUploadCheckpoint c = checkpoint();
    EXPECT_TRUE(snapshot_upload_checkpoints_match(c, c));
    EXPECT_TRUE(validate_snapshot_upload_checkpoint(c, "cw1"));
    // Validation also ties the checkpoint to a workspace: its scope names cw1, so the same value
    // fails for cw2.
    EXPECT_EQ(validate_snapshot_upload_checkpoint(c, "cw2").error(),
              model::StorageError::invalid_value("snapshot upload checkpoint"));
    // Grows the list from 3 to 65 parts by appending copies of the first. Both arguments below are
    // the same object, so no difference can explain the refusal: matching requires a valid
    // checkpoint.
    c.parts.resize(65, c.parts[0]);
    EXPECT_FALSE(snapshot_upload_checkpoints_match(c, c));
}

}  // namespace
}  // namespace zevadev::storage
