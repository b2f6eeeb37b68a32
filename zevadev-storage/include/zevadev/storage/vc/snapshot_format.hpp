#pragma once

// The plaintext of kept versions: the manifest listing a snapshot's chunks and the payload each
// chunk holds. Writers emit compact JSON in a fixed key order, so unchanged content gives the
// same bytes and so the same content-addressed chunk. Readers take records as objects (keys in
// any order, unknown keys skipped) or as arrays of their values in order, with strict types;
// every fault of a text is StorageFailed.
//
// Formats: 3 is written (schema, views and pages of up to kSnapshotRowsPerPage rows); 2 reads
// like 3 with the views' hidden lists dropped; 4 keeps its records in segments (members,
// columns, verbatim texts) reached through the manifest's segment index, read but never written.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/tables/tables.hpp"
#include "zevadev/storage/tables/view_queries.hpp"

namespace zevadev::storage {

inline constexpr std::uint32_t kSnapshotFormatWritten = 3;
inline constexpr std::size_t kSnapshotRowsPerPage = 256;

enum class ChunkKind : std::uint8_t { schema, views, row_page };
enum class ChunkCompression : std::uint8_t { zstd, plain };

std::string_view chunk_kind_text(ChunkKind kind) noexcept;
std::string_view chunk_compression_text(ChunkCompression compression) noexcept;

struct ManifestChunk {
    std::string hash;
    ChunkKind kind = ChunkKind::row_page;
    std::uint64_t size_bytes = 0;
    ChunkCompression compression = ChunkCompression::plain;
    friend bool operator==(const ManifestChunk&, const ManifestChunk&) = default;
};

struct SnapshotManifest {
    std::uint32_t format_version = kSnapshotFormatWritten;
    std::string table_id;
    std::string schema_hash;
    std::string views_hash;  // empty without a views chunk
    std::uint64_t row_count = 0;
    std::uint64_t field_count = 0;
    std::int64_t created_at_utc_ms = 0;
    std::vector<ManifestChunk> chunks;
    std::int64_t first_position = 0;         // format 4 only; never written
    std::vector<std::string> segment_index;  // format 4 only; written when not empty
    friend bool operator==(const SnapshotManifest&, const SnapshotManifest&) = default;
};

struct StoredRow {
    std::string id;
    std::int64_t position = 0;
    std::string fields;  // the cells object's text
    friend bool operator==(const StoredRow&, const StoredRow&) = default;
};

struct SegmentRef {
    std::string members;
    std::map<std::string, std::string> columns;  // column key -> hash of its Column chunk
    std::optional<std::string> verbatim;
    friend bool operator==(const SegmentRef&, const SegmentRef&) = default;
};

// A view as a payload keeps it: without a hidden list (none) or with one.
struct PayloadView {
    std::string id;
    std::string name;
    bool is_default = false;
    std::string filter_json;
    std::string sort_json;
    std::optional<std::vector<std::string>> hidden_field_ids;
    friend bool operator==(const PayloadView&, const PayloadView&) = default;
};

namespace payload {
struct Schema {
    TableDefinition table;
};
struct Views {
    std::vector<PayloadView> views;
};
struct RowPage {
    std::string table_id;
    std::vector<StoredRow> rows;
};
struct Members {
    std::string table_id;
    std::vector<std::string> ids;
    std::vector<std::int64_t> gaps;
};
struct Column {
    std::string table_id;
    std::string key;
    std::vector<std::optional<std::string>> values;  // each a cell value's JSON text
};
struct Verbatim {
    std::string table_id;
    std::vector<std::optional<std::string>> texts;
};
struct SegmentIndex {
    std::string table_id;
    std::vector<SegmentRef> segments;
};
}  // namespace payload

using ChunkPayload = std::variant<payload::Schema, payload::Views, payload::RowPage,
                                  payload::Members, payload::Column, payload::Verbatim,
                                  payload::SegmentIndex>;

std::string encode_snapshot_manifest(const SnapshotManifest& manifest);
std::expected<SnapshotManifest, model::StorageError> parse_snapshot_manifest(
    std::string_view text);

std::expected<std::string, model::StorageError> encode_chunk_payload(const ChunkPayload& payload);
// InvalidValue "vc cas chunk" for bytes that are not UTF-8.
std::expected<ChunkPayload, model::StorageError> parse_chunk_payload(std::string_view bytes);

}  // namespace zevadev::storage
