// Reading a kept version back from its manifest: the checks of the manifest and its chunks, in
// order, then the table's records from row pages (formats 2 and 3) or segments (format 4).
// Nothing is written, so a failed read leaves the store as it was.

#include <limits>
#include <set>
#include <unordered_set>

#include "vc/version_internals.hpp"
#include "zevadev/storage/vc/snapshot_chunks.hpp"

namespace zevadev::storage::detail {

using model::StorageError;

namespace {

// The three errors tell apart where a read stopped: a manifest at odds with itself or with what
// was read, a chunk whose payload is not what its place calls for, and a segment whose parts do
// not fit together.
StorageError bad_manifest() { return StorageError::invalid_value("snapshot manifest"); }
StorageError bad_kind() { return StorageError::invalid_value("vc cas chunk kind"); }
StorageError bad_segment() { return StorageError::invalid_value("snapshot segment"); }

// The form both kinds of storage are brought to: the record's id and its cells as JSON text, left
// unparsed until all the counts have been checked.
struct RawRecord {
    std::string id;
    std::string fields;
};

Result<ChunkPayload> load(sqlite3* db, platform::ByteView key, std::string_view workspace_id,
                          std::string_view table_id, std::string_view hash) {
    auto text = load_snapshot_chunk_text(db, key, workspace_id, table_id, hash);
    if (!text) return std::unexpected(text.error());
    auto payload = parse_chunk_payload(*text);
    // Wiped before the parse result is looked at, so a text that does not parse is wiped too.
    platform::wipe_string(*text);
    return payload;
}

// The records of the segment form, in order.
Result<void> read_segments(sqlite3* db, platform::ByteView key, std::string_view workspace_id,
                           const SnapshotManifest& manifest, std::vector<RawRecord>& records) {
    // A running position, carried across segments and index chunks; the gaps are added to it row
    // by row. With first_position 5 and gaps 0, 1, 3 the rows stand at 5, 6 and 9. The first gap
    // must be 0, or the first row would not be where the manifest says. Positions are checked here
    // but not handed on.
    std::int64_t position = manifest.first_position;
    bool first = true;
    for (const auto& index_hash : manifest.segment_index) {
        auto index = load(db, key, workspace_id, manifest.table_id, index_hash);
        if (!index) return std::unexpected(index.error());
        auto segments = expect_segment_index(manifest.table_id, *index);
        if (!segments) return std::unexpected(segments.error());
        for (const auto& segment : *segments) {
            auto loaded = load(db, key, workspace_id, manifest.table_id, segment.members);
            if (!loaded) return std::unexpected(loaded.error());
            const auto* members = std::get_if<payload::Members>(&*loaded);
            if (members == nullptr) return std::unexpected(bad_kind());
            // The members chunk is read first because its id count n is the length that the gaps,
            // the columns and the verbatim texts must all have; the loops below index them without
            // further checks.
            if (members->table_id != manifest.table_id || members->ids.empty() ||
                members->gaps.size() != members->ids.size()) {
                return std::unexpected(bad_segment());
            }
            // Tested before the columns are loaded, so rows beyond the manifest's count are not
            // read. With a row_count of 100 and 90 rows read, a segment of 20 fails here. Too few
            // rows are caught by the caller's comparison.
            if (records.size() + members->ids.size() > manifest.row_count)
                return std::unexpected(bad_manifest());
            const std::size_t n = members->ids.size();
            std::vector<payload::Column> columns;  // ascending key order (std::map)
            for (const auto& [column_key, hash] : segment.columns) {
                auto column = load(db, key, workspace_id, manifest.table_id, hash);
                if (!column) return std::unexpected(column.error());
                auto* c = std::get_if<payload::Column>(&*column);
                // The column names its own table and key, and both must match the entry that led
                // to it, or its values would be read as another field's.
                if (c == nullptr || c->table_id != manifest.table_id || c->key != column_key ||
                    c->values.size() != n) {
                    return std::unexpected(bad_segment());
                }
                columns.push_back(std::move(*c));
            }
            std::vector<std::optional<std::string>> texts(n);
            if (segment.verbatim) {
                auto verbatim = load(db, key, workspace_id, manifest.table_id, *segment.verbatim);
                if (!verbatim) return std::unexpected(verbatim.error());
                auto* v = std::get_if<payload::Verbatim>(&*verbatim);
                if (v == nullptr || v->table_id != manifest.table_id || v->texts.size() != n)
                    return std::unexpected(bad_segment());
                texts = std::move(v->texts);
            }
            for (std::size_t i = 0; i < n; ++i) {
                std::string cells;
                // A row has one source: its verbatim text or the columns. A value in any column
                // beside a verbatim text would leave two answers, so it is refused.
                if (texts[i]) {
                    for (const auto& c : columns) {
                        if (c.values[i]) return std::unexpected(bad_segment());
                    }
                    cells = std::move(*texts[i]);
                } else {
                    cells = "{";
                    for (const auto& c : columns) {
                        // An absent value leaves its key out rather than writing null. Values are
                        // JSON text already and go in as they are: with keys a, b, c and values 1,
                        // none and "x" the row becomes {"a":1,"c":"x"}. A size above 1 means
                        // something follows the opening brace, so a comma is due.
                        if (!c.values[i]) continue;
                        if (cells.size() > 1) cells.push_back(',');
                        platform::json::write_string(c.key, cells);
                        cells.push_back(':');
                        cells += *c.values[i];
                    }
                    cells.push_back('}');
                }
                std::int64_t next = 0;
                if (__builtin_add_overflow(position, members->gaps[i], &next))
                    return std::unexpected(StorageError::invalid_value("record position"));
                if (first && next != manifest.first_position) return std::unexpected(bad_manifest());
                first = false;
                position = next;
                records.push_back(RawRecord{members->ids[i], std::move(cells)});
            }
        }
    }
    return {};
}

}  // namespace

Result<TableVersion> read_snapshot_version(sqlite3* db, platform::ByteView data_key,
                                           std::string_view workspace_id,
                                           std::string_view manifest_json,
                                           std::string_view manifest_hash) {
    // Taken over the exact bytes received, before they are parsed: another spelling of the same
    // JSON would hash differently.
    if (snapshot_chunk_hash(platform::as_bytes(manifest_json)) != manifest_hash)
        return std::unexpected(StorageError::storage_failed());
    auto parsed = parse_snapshot_manifest(manifest_json);
    if (!parsed) return std::unexpected(StorageError::storage_failed());
    const SnapshotManifest& manifest = *parsed;
    const std::uint32_t format = manifest.format_version;
    if (format < 2 || format > 4)
        return std::unexpected(StorageError::invalid_value("snapshot manifest version"));
    std::set<std::string_view> hashes;
    std::size_t schemas = 0, views = 0, pages = 0;
    for (const auto& chunk : manifest.chunks) {
        // A row page listed twice would have its rows read twice. The set holds views into the
        // parsed manifest, which lives until the function returns.
        if (!hashes.insert(chunk.hash).second) return std::unexpected(bad_manifest());
        switch (chunk.kind) {
            case ChunkKind::schema:
                if (++schemas > 1 || chunk.hash != manifest.schema_hash)
                    return std::unexpected(bad_manifest());
                break;
            case ChunkKind::views:
                if (++views > 1 || chunk.hash != manifest.views_hash)
                    return std::unexpected(bad_manifest());
                break;
            case ChunkKind::row_page:
                ++pages;
                break;
        }
    }
    // Exactly one schema chunk is needed. Views may be missing, but then the manifest must not
    // name a views hash either.
    if (schemas != 1 || (views == 0 && !manifest.views_hash.empty()))
        return std::unexpected(bad_manifest());
    // The two row forms exclude each other: format 4 may list no row pages, and formats 2 and 3
    // must leave the segment fields empty and zero.
    if (format == 4 ? pages != 0
                    : (!manifest.segment_index.empty() || manifest.first_position != 0)) {
        return std::unexpected(bad_manifest());
    }

    auto key = derive_chunk_cipher_key(data_key);
    if (!key) return std::unexpected(key.error());
    std::optional<TableDefinition> table;
    std::vector<PayloadView> kept_views;
    std::vector<RawRecord> records;
    // Manifest order is record order for row pages: their rows are appended as the pages come, and
    // record_ids below keeps that order.
    for (const auto& chunk : manifest.chunks) {
        auto payload = load(db, key->view(), workspace_id, manifest.table_id, chunk.hash);
        if (!payload) return std::unexpected(payload.error());
        switch (chunk.kind) {
            case ChunkKind::schema: {
                auto* schema = std::get_if<payload::Schema>(&*payload);
                if (schema == nullptr) return std::unexpected(bad_kind());
                table = std::move(schema->table);
                break;
            }
            case ChunkKind::views: {
                auto* v = std::get_if<payload::Views>(&*payload);
                if (v == nullptr) return std::unexpected(bad_kind());
                kept_views = std::move(v->views);
                break;
            }
            case ChunkKind::row_page: {
                auto* page = std::get_if<payload::RowPage>(&*payload);
                if (page == nullptr) return std::unexpected(bad_kind());
                for (auto& row : page->rows)
                    records.push_back(RawRecord{std::move(row.id), std::move(row.fields)});
                break;
            }
        }
    }
    if (format == 4) {
        if (auto ok = read_segments(db, key->view(), workspace_id, manifest, records); !ok)
            return std::unexpected(ok.error());
        std::unordered_set<std::string_view> ids;
        for (const auto& record : records) {
            if (!ids.insert(record.id).second) return std::unexpected(bad_manifest());
        }
    }
    if (!table) return std::unexpected(StorageError::invalid_value("snapshot schema chunk"));
    // For row pages this is the one place where the number of rows read is held against the
    // manifest.
    if (table->id != manifest.table_id || records.size() != manifest.row_count ||
        table->fields.size() != manifest.field_count) {
        return std::unexpected(bad_manifest());
    }

    TableVersion version;
    version.fields = std::move(table->fields);
    for (auto& view : kept_views) {
        // Tells a view known to hide no fields from one whose hidden fields were not kept; both
        // end up with an empty list. Format 2 counts as not kept whatever its chunk holds, and a
        // fork by view refuses such a view.
        const bool listed = format != 2 && view.hidden_field_ids.has_value();
        std::vector<std::string> hidden;
        if (listed) hidden = std::move(*view.hidden_field_ids);
        version.views.push_back(SnapshotView{std::move(view.id), std::move(view.name),
                                             view.is_default, std::move(view.filter_json),
                                             std::move(view.sort_json), std::move(hidden),
                                             listed});
    }
    version.record_ids.reserve(records.size());
    for (auto& record : records) {
        auto cells = parse_cells(record.fields);
        if (!cells) return std::unexpected(cells.error());
        auto [it, added] =
            version.records.emplace(record.id, VersionRecord{std::move(*cells), record.fields});
        // Pages of formats 2 and 3 are not checked for repeats above; a repeat is not a table.
        if (!added) return std::unexpected(bad_manifest());
        // Moved last, since the emplace above copies the id for its key and the repeat check needs
        // it whole.
        version.record_ids.push_back(std::move(record.id));
    }
    return version;
}

}  // namespace zevadev::storage::detail
