/*
 * Checks how snapshot payloads become encrypted, content-addressed rows and come back again. A
 * payload is named by its hash, compressed when that pays, then sealed with a key derived from the
 * data key and bound to its workspace, table and hash. Fixed vectors pin the byte-level scheme,
 * and round trips and hand-damaged rows then pin what the writer stores and what the reader
 * refuses. The last test follows a manifest's segment index to the chunk names it refers to.
 */
#include "zevadev/storage/vc/snapshot_chunks.hpp"

#include <gtest/gtest.h>

#include <numeric>

#include "tables/table_store_fixture.hpp"
#include "zevadev/platform/bytes.hpp"

namespace zevadev::storage {
namespace {

using testing::EncryptedStore;
using testing::exec;
using testing::one;

// Gives the bytes 0, 1, 2 and so on, a key that is easy to rebuild in another tool; lengths above
// 256 would wrap back to 0.
platform::Bytes counting_bytes(std::size_t n) {
    platform::Bytes out(n);
    std::iota(out.begin(), out.end(), std::uint8_t{0});
    return out;
}

std::string error_text(const model::StorageError& error) { return error.display(); }

// Checked with b3sum and Python's cryptography (HKDF-SHA-256, AES-256-GCM): the names, the key
// derivation, the associated data and the sealing are fixed for the life of stored chunks.
TEST(SnapshotChunks, NamesKeysAndSealingMatchOutsideVectors) {
    EXPECT_EQ(snapshot_chunk_hash(platform::as_bytes("abc")),
              "blake3_6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85");
    // The empty payload has a proper name too, so it needs no special case when stored.
    EXPECT_EQ(snapshot_chunk_hash({}),
              "blake3_af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
    const platform::Bytes data_key = counting_bytes(32);
    auto key = derive_chunk_cipher_key(data_key);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(platform::to_hex(key->view()),
              "4cef0de2a3b28ea3afe45194254ef3b8294afa2f5042a087afa4ac1a1d041955");
    auto aad = build_chunk_aad("ws_1", "table_1", "blake3_" + std::string(64, '0'));
    ASSERT_TRUE(aad.has_value());
    EXPECT_EQ(platform::to_hex(platform::as_bytes(*aad)),
              "7a6576616465762f76632d736e617073686f742f6161642f7631000477735f3100077461626c655f31"
              "0047626c616b65335f" +
                  platform::to_hex(platform::as_bytes(std::string(64, '0'))));

    EncryptedStore s;
    const std::string payload = R"({"Views":{"views":[]}})";
    const std::string hash =
        "blake3_933d23f95461e379c16bd2d0ed4ffee284a08f664d4c2b5b749d5bf306e42b89";
    ASSERT_EQ(snapshot_chunk_hash(platform::as_bytes(payload)), hash);
    // The row is written by hand and not by store_snapshot_chunk, so the read proves agreement
    // with the outside vector and not merely with this library's own writer. The 22 payload bytes
    // plus the 16-byte GCM tag make the 38 bytes of ciphertext.
    exec(s.db(),
         "INSERT INTO vc_snapshot_chunks VALUES ('ws_1', '" + hash +
             "', X'fc2db9352aeae3cd7a2b9f681e0e3da786d82ef9947f0403230c4838c5a5f91df0482fb6b2b9', "
             "X'000102030405060708090a0b', 22, 'plain', 'table_1', 1)");
    auto text = load_snapshot_chunk_text(s.db(), key->view(), "ws_1", "table_1", hash);
    ASSERT_TRUE(text.has_value()) << text.error();
    EXPECT_EQ(*text, payload);
    // This call takes the data key and derives the chunk key itself, while
    // load_snapshot_chunk_text above wants the key already derived. Swapping the two would make
    // decryption fail.
    auto parsed = load_snapshot_chunk(s.db(), data_key, "ws_1", "table_1", hash);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_TRUE(std::holds_alternative<payload::Views>(*parsed));

    EXPECT_EQ(error_text(derive_chunk_cipher_key(counting_bytes(31)).error()),
              "invalid database key");
    // A part of 65535 bytes is accepted and one byte more is refused, which is the range of a
    // 16-bit length.
    EXPECT_EQ(error_text(build_chunk_aad(std::string(65536, 'w'), "t", "h").error()),
              "invalid vc cas aad");
    EXPECT_TRUE(build_chunk_aad(std::string(65535, 'w'), "t", "h").has_value());
}

struct StoredRow {
    std::string compression;
    std::int64_t plaintext_size = 0;
    std::int64_t ciphertext_size = 0;
};

class ChunkStore : public ::testing::Test {
protected:
    EncryptedStore s;
    platform::Bytes key = counting_bytes(32);
    const std::string ws = "ws_1";

    // Stores a payload and returns its manifest entry. A failed store is reported but yields an
    // empty entry, because a fatal assertion cannot be used in a function that returns a value.
    ManifestChunk store(std::string_view payload, std::string_view table = "table_1",
                        std::int64_t at = 5) {
        auto ref = store_snapshot_chunk(s.db(), key, ws, table, payload, at);
        EXPECT_TRUE(ref.has_value()) << ref.error();
        return ref.value_or(ManifestChunk{});
    }
    // Looks a row up by hash alone and expects exactly one, so it also catches a payload stored
    // twice. The ciphertext length includes the tag.
    StoredRow row(const std::string& hash) {
        auto r = testing::rows(s.db(),
                               "SELECT compression, plaintext_size, length(ciphertext) FROM "
                               "vc_snapshot_chunks WHERE chunk_hash = '" + hash + "'");
        EXPECT_EQ(r.size(), 1u);
        if (r.empty()) return {};
        return {r[0][0], std::stoll(r[0][1]), std::stoll(r[0][2])};
    }
};

TEST_F(ChunkStore, BodiesAreCompressedOnlyWhenShorter) {
    struct Case {
        const char* name;
        std::string payload;
        const char* compression;
    };
    // Compression needs both a gain and a payload within the bound: "ab" would not shrink, and one
    // byte past kMaxCompressedChunkBytes stays plain however repetitive it is.
    const Case cases[] = {
        {"empty", "", "plain"},
        {"short", "ab", "plain"},
        {"repetitive", std::string(4096, 'x'), "zstd"},
        {"at the bound", std::string(kMaxCompressedChunkBytes, 'y'), "zstd"},
        {"past the bound", std::string(kMaxCompressedChunkBytes + 1, 'z'), "plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ManifestChunk ref = store(c.payload);
        EXPECT_EQ(chunk_compression_text(ref.compression), c.compression);
        EXPECT_EQ(ref.size_bytes, c.payload.size());
        const StoredRow stored = row(ref.hash);
        EXPECT_EQ(stored.compression, c.compression);
        EXPECT_EQ(stored.plaintext_size, static_cast<std::int64_t>(c.payload.size()));
        // Nothing is encrypted here, so only the 16-byte authentication tag is left.
        if (c.payload.empty()) {
            EXPECT_EQ(stored.ciphertext_size, 16);
        }
        // The derived key is a temporary that lives until this full expression ends; keeping its
        // view in a variable would leave it dangling.
        auto back = load_snapshot_chunk_text(s.db(), derive_chunk_cipher_key(key)->view(), ws,
                                             "table_1", ref.hash);
        ASSERT_TRUE(back.has_value()) << back.error();
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both large payloads on a
        // mismatch.
        EXPECT_TRUE(*back == c.payload);
    }
}

TEST_F(ChunkStore, AStoredPayloadIsKeptOnceAsFirstWritten) {
    const std::string payload(5000, 'q');
    const ManifestChunk first = store(payload, "table_1", 5);
    exec(s.db(), "UPDATE vc_snapshot_chunks SET compression = 'plain'");  // as an older writer
    // Same payload, other table and time: the existing row wins and its stored compression label
    // is returned, not the zstd a fresh write would choose.
    const ManifestChunk second = store(payload, "table_2", 9);
    EXPECT_EQ(second.hash, first.hash);
    EXPECT_EQ(second.compression, ChunkCompression::plain);
    // The three columns are joined into one text: count 1, then table_1, then time 5, so a second
    // row or an overwritten time would show.
    EXPECT_EQ(one(s.db(), "SELECT count(*) || table_id || created_at_utc_ms FROM "
                          "vc_snapshot_chunks"),
              "1table_15");
}

TEST_F(ChunkStore, DamagedOrMisreadChunksAreRefused) {
    // The 300 trailing spaces are legal JSON whitespace and make the body compress, which the size
    // cases need.
    const std::string payload = R"({"RowPage":{"table_id":"table_1","rows":[]}})" +
                                std::string(300, ' ');
    const std::string compressible = std::string(R"({"Views":{"views":[)") + "]}}";
    struct Case {
        const char* name;
        std::string damage;  // SQL run on the stored row
        std::string table = "table_1";
        std::string want;
    };
    // The table id is part of the associated data, so reading under table_2 fails just as a
    // changed byte or nonce does. An oversized plaintext_size and an absent row have labels of
    // their own; the other damage shares the general one.
    const Case cases[] = {
        {"another table id", "", "table_2", "storage failed"},
        {"a ciphertext byte changed",
         "UPDATE vc_snapshot_chunks SET ciphertext = X'00' || substr(ciphertext, 2)", "table_1",
         "storage failed"},
        {"the nonce changed", "UPDATE vc_snapshot_chunks SET nonce = zeroblob(12)", "table_1",
         "storage failed"},
        {"a ciphertext shorter than the tag",
         "UPDATE vc_snapshot_chunks SET ciphertext = zeroblob(15)", "table_1", "storage failed"},
        {"a smaller size than decoded", "UPDATE vc_snapshot_chunks SET plaintext_size = 100",
         "table_1", "storage failed"},
        {"a larger size than decoded",
         "UPDATE vc_snapshot_chunks SET plaintext_size = plaintext_size + 1", "table_1",
         "storage failed"},
        {"a size over the bound",
         "UPDATE vc_snapshot_chunks SET plaintext_size = " +
             std::to_string(kMaxCompressedChunkBytes + 1),
         "table_1", "invalid vc cas chunk size"},
        {"the row gone", "DELETE FROM vc_snapshot_chunks", "table_1",
         "invalid vc cas chunk missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Storing keeps an existing row untouched, so the previous case's damaged row must go
        // first or it would carry over.
        exec(s.db(), "DELETE FROM vc_snapshot_chunks");
        const ManifestChunk ref = store(payload);
        ASSERT_EQ(ref.compression, ChunkCompression::zstd);
        if (!c.damage.empty()) exec(s.db(), c.damage);
        auto read = load_snapshot_chunk(s.db(), key, ws, c.table, ref.hash);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(error_text(read.error()), c.want);
    }
    // A plain row's size is informative only.
    exec(s.db(), "DELETE FROM vc_snapshot_chunks");
    // Short enough to stay plain, so no decompression relies on the recorded size.
    const ManifestChunk plain = store(compressible);
    ASSERT_EQ(plain.compression, ChunkCompression::plain);
    exec(s.db(), "UPDATE vc_snapshot_chunks SET plaintext_size = 1");
    EXPECT_TRUE(load_snapshot_chunk(s.db(), key, ws, "table_1", plain.hash).has_value());

    // Payload faults after a sound chunk: not UTF-8, and not a payload.
    const ManifestChunk latin = store("\xff\xfe");
    // The bytes decrypt correctly, and the text check then refuses them before any JSON is
    // considered.
    EXPECT_EQ(error_text(load_snapshot_chunk(s.db(), key, ws, "table_1", latin.hash).error()),
              "invalid vc cas chunk");
    const ManifestChunk other = store(R"({"Table":{}})");
    EXPECT_EQ(error_text(load_snapshot_chunk(s.db(), key, ws, "table_1", other.hash).error()),
              "storage failed");
}

TEST_F(ChunkStore, SegmentIndexesNameTheirChunks) {
    EXPECT_EQ(referenced_segment_chunks(s.store(), s.store().workspace_id()).value(), "[]");
    // This test seals with the store's own workspace id and key, not the fixture's, since
    // referenced_segment_chunks is given the store and opens the index chunk itself.
    const std::string w = s.store().workspace_id();
    auto put = [&](const ChunkPayload& p, const std::string& table) {
        auto text = encode_chunk_payload(p).value();
        return store_snapshot_chunk(s.db(), s.store().key()->view(), w, table, text, 1)
            .value()
            .hash;
    };
    // The member, column and verbatim hashes are made up. Only the index chunk is opened, so the
    // chunks it names need not exist.
    payload::SegmentIndex index{"table_1",
                                {SegmentRef{"blake3_m1", {{"b", "blake3_c2"}, {"a", "blake3_c1"}},
                                            std::nullopt},
                                 SegmentRef{"blake3_m2", {}, "blake3_v2"}}};
    const std::string index_hash = put(index, "table_1");
    exec(s.db(),
         "INSERT INTO vc_snapshot_manifests (workspace_id, manifest_id, commit_id, table_id, "
         "manifest_hash, manifest_json, row_count, field_count, created_at_utc_ms) VALUES ('" +
             w + "', 'snap_x', 'c', 'table_1', 'h', '{\"segment_index\":[\"" + index_hash +
             "\"]}', 0, 0, 1)");
    std::vector<std::string> want = {"blake3_c1", "blake3_c2", "blake3_m1",
                                     "blake3_m2", "blake3_v2", index_hash};
    // The real index hash can sort anywhere among the made-up names, so its place has to be
    // computed.
    std::sort(want.begin(), want.end());
    std::string text = "[";
    for (const auto& h : want) text += (text.size() > 1 ? ",\"" : "\"") + h + "\"";
    EXPECT_EQ(referenced_segment_chunks(s.store(), w).value(), text + "]");

    // A wrong table id and a wrong payload kind share one label.
    EXPECT_EQ(error_text(expect_segment_index("table_2", index).error()),
              "invalid vc cas chunk kind");
    EXPECT_EQ(error_text(expect_segment_index("table_1", payload::Verbatim{"table_1", {}}).error()),
              "invalid vc cas chunk kind");
    // An index stored under another table does not open under the manifest's.
    exec(s.db(), "UPDATE vc_snapshot_manifests SET table_id = 'table_2'");
    // Decryption fails first, since the table id is part of the associated data, so the payload's
    // own table check is never reached.
    EXPECT_EQ(error_text(referenced_segment_chunks(s.store(), w).error()), "storage failed");
}

}  // namespace
}  // namespace zevadev::storage
