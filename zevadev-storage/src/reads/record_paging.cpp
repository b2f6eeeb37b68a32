/*
 * Pages through a table's records in position order, with the id breaking ties, and hands out
 * opaque cursors for moving either way. A page request turns its start into a WHERE and ORDER BY
 * clause, reads one row more than the page holds, and uses that extra row to tell whether the walk
 * could go on. Cursors for the neighbouring pages come from the trimmed page's first and last
 * rows, and cells are loaded last, only for the rows kept. Encoding and decoding must agree on the
 * cursor's JSON shape, since the text one writes is what the other reads back.
 */
#include "zevadev/storage/reads/record_paging.hpp"

#include <algorithm>

#include "statement_values.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/platform/base64.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/reads/query_store.hpp"
#include "zevadev/storage/tables/fields.hpp"

namespace zevadev::storage {
namespace {

namespace json = platform::json;
using model::StorageError;
using Kind = model::FieldType::Kind;

// Checked against the encoded text before any decoding, so oversized input costs no base64 or JSON
// work.
constexpr std::size_t kMaxRecordCursorBytes = 4096;

StorageError bad_cursor() { return StorageError::invalid_value("cursor"); }

using model::is_blank;

struct StoredRow {
    std::int64_t position;
    std::string id;
    std::string table_id;
};

// The value of a key of a cursor object, or of an array slot; nullptr when missing. Unknown
// keys are skipped; the parser refuses repeated ones.
const json::Value* member_or_slot(const json::Value& v, std::string_view key, std::size_t slot) {
    if (v.is_array()) return slot < v.size() ? &v.items()[slot] : nullptr;
    return v.find(key);
}

}  // namespace

// Zero means the caller stated no size and gets the default; larger requests are cut to the
// maximum, not refused.
std::uint64_t effective_page_size(std::uint64_t requested) noexcept {
    return requested == 0 ? kDefaultPageSize : std::min(requested, kMaxPageSize);
}

// Position 7 and id "a" give {"v":1,"after":{"position":7,"id":"a"}}, which is then base64url
// encoded. The id goes through the JSON writer because quotes or backslashes in it would otherwise
// break the text.
std::expected<std::string, StorageError> encode_record_cursor(std::int64_t position,
                                                              std::string_view id) {
    std::string text;
    text.reserve(128);
    text += R"({"v":1,"after":{"position":)";
    text += std::to_string(position);
    text += R"(,"id":)";
    json::write_string(id, text);
    text += "}}";
    return platform::base64url_encode(platform::as_bytes(text));
}

// Errors depend on the stage that fails: text that is too long, not base64url or not UTF-8 is an
// invalid cursor, while readable bytes of the wrong JSON shape give storage_failed. Values are
// judged only once the whole shape has passed. Both objects and arrays are accepted at either
// level, so [1,[7,"a"]] decodes like the object form.
std::expected<RecordCursor, StorageError> decode_record_cursor(std::string_view text) {
    if (text.size() > kMaxRecordCursorBytes) return std::unexpected(bad_cursor());
    auto bytes = platform::base64url_decode(text);
    if (!bytes) return std::unexpected(bad_cursor());
    const std::string_view raw(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (!json::is_valid_utf8(raw)) return std::unexpected(bad_cursor());
    json::ParseOptions options;
    options.duplicate_keys = json::DuplicateKeys::Reject;
    auto doc = json::parse(raw, options);
    const auto failed = [] { return std::unexpected(StorageError::storage_failed()); };
    if (!doc || !(doc->is_object() || doc->is_array())) return failed();
    // An array has no names to match, so its length must be exact; an object may carry extra keys.
    if (doc->is_array() && doc->size() != 2) return failed();
    const json::Value* v = member_or_slot(*doc, "v", 0);
    const json::Value* after = member_or_slot(*doc, "after", 1);
    // A version from 0 to 255 counts as well formed here. Version 2 therefore gets past this test
    // and ends as an invalid cursor below, while 300 fails at once with storage_failed.
    if (v == nullptr || after == nullptr || !v->is_number() || !v->as_u64() || *v->as_u64() > 255)
        return failed();
    if (!(after->is_object() || after->is_array())) return failed();
    if (after->is_array() && after->size() != 2) return failed();
    const json::Value* position = member_or_slot(*after, "position", 0);
    const json::Value* id = member_or_slot(*after, "id", 1);
    if (position == nullptr || id == nullptr || !position->is_number() || !position->as_i64() ||
        !id->is_string())
        return failed();
    if (*v->as_u64() != 1) return std::unexpected(bad_cursor());
    if (is_blank(id->as_string())) return std::unexpected(StorageError::empty_value("cursor id"));
    if (*position->as_i64() < 0)
        return std::unexpected(StorageError::invalid_value("cursor position"));
    return RecordCursor{id->as_string(), *position->as_i64()};
}

std::expected<RecordPage, StorageError> page_records_by_position(
    QueryStore& store, std::string_view table_id, std::uint64_t limit, const PageStart& start,
    const std::optional<std::vector<std::string>>& requested_field_ids,
    std::optional<std::span<const model::Field>> fields) {
    if (is_blank(table_id)) return std::unexpected(StorageError::empty_value("table"));
    const std::uint64_t n = effective_page_size(limit);
    // The extra row is never returned; its presence shows that more rows lie in the direction of
    // the walk.
    const auto fetch = static_cast<std::int64_t>(n + 1);
    std::string sql = "SELECT position, id, table_id FROM local_records WHERE table_id = ?1 ";
    std::vector<SqlValue> values{std::string(table_id)};
    switch (start.kind) {
        case PageStart::Kind::Top:
            sql += "ORDER BY position, id LIMIT ?2";
            break;
        case PageStart::Kind::After:
        case PageStart::Kind::Before: {
            auto cursor = decode_record_cursor(start.cursor);
            if (!cursor) return std::unexpected(cursor.error());
            // With a cursor at position 7, id "m", After takes (7, "p") and (8, "a") but not (7,
            // "c"). Comparing positions alone would skip or repeat rows that share one. Before
            // sorts descending so that LIMIT keeps the rows nearest the cursor.
            sql += start.kind == PageStart::Kind::After
                       ? "AND (position > ?2 OR (position = ?2 AND id > ?3)) "
                         "ORDER BY position, id LIMIT ?4"
                       : "AND (position < ?2 OR (position = ?2 AND id < ?3)) "
                         "ORDER BY position DESC, id DESC LIMIT ?4";
            values.emplace_back(cursor->position);
            values.emplace_back(cursor->id);
            break;
        }
        case PageStart::Kind::At:
            if (start.position < 0)
                return std::unexpected(StorageError::invalid_value("record position"));
            // Includes the start position itself, unlike the cursor cases, which exclude the
            // cursor row.
            sql += "AND position >= ?2 ORDER BY position, id LIMIT ?3";
            values.emplace_back(start.position);
            break;
    }
    // The limit goes last because each clause gives LIMIT its highest parameter number: ?2 from
    // the top, ?3 at a position, ?4 with a cursor.
    values.emplace_back(fetch);
    auto st = detail::prepare_bound(store.connection(), sql, values);
    if (!st) return std::unexpected(st.error());
    std::vector<StoredRow> rows;
    while (true) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        rows.push_back({st->int64(0), st->text(1), st->text(2)});
    }

    RecordPage page;
    page.page_size = n;
    if (start.kind == PageStart::Kind::Before) {
        // Puts the descending rows back in view order, which moves the extra row to the front.
        // With a page size of 2 and positions 4, 3, 2 read, this gives 2, 3, 4, and dropping 2
        // leaves 3, 4.
        std::reverse(rows.begin(), rows.end());
        if (rows.size() > n) {
            rows.erase(rows.begin());
            page.has_previous = true;
        }
        // No query looks past the cursor; finding rows before it is taken as enough to offer a
        // next page.
        page.has_next = !rows.empty();
    } else {
        if (rows.size() > n) {
            rows.resize(n);
            page.has_next = true;
        }
        // Also inferred from the start and not queried: a non-empty page after a cursor, or at a
        // position above 0, offers a way back.
        page.has_previous =
            !rows.empty() && (start.kind == PageStart::Kind::After ||
                              (start.kind == PageStart::Kind::At && start.position > 0));
    }
    // Repeats the id and position checks of decoding, so a stored row that breaks them fails the
    // page instead of producing a cursor that decoding would refuse.
    auto cursor_of = [](const StoredRow& row) -> std::expected<std::string, StorageError> {
        if (is_blank(row.id)) return std::unexpected(StorageError::empty_value("cursor id"));
        if (row.position < 0)
            return std::unexpected(StorageError::invalid_value("cursor position"));
        return encode_record_cursor(row.position, row.id);
    };
    if (page.has_previous) {
        auto c = cursor_of(rows.front());
        if (!c) return std::unexpected(c.error());
        page.previous_cursor = std::move(*c);
    }
    if (page.has_next) {
        auto c = cursor_of(rows.back());
        if (!c) return std::unexpected(c.error());
        page.next_cursor = std::move(*c);
    }
    std::vector<std::string> ids;
    for (auto& row : rows) {
        ids.push_back(row.id);
        page.rows.push_back(
            PageRow{row.position, TableRecord{row.id, row.table_id, row.position, {}}});
    }
    if (!rows.empty()) {
        page.first_position = rows.front().position;
        // One past the last row's position, so the two fields form a half-open range; both keep
        // their initial state on an empty page.
        page.end_position = rows.back().position + 1;
    }
    // An empty list of requested fields asks for rows without cells, whereas an absent list asks
    // for all cells.
    if (rows.empty() || (requested_field_ids && requested_field_ids->empty())) return page;

    // Declared outside the block because the span set below points into it and is read after the
    // block ends.
    std::vector<model::Field> loaded;
    if (!fields) {
        store.note_field_list_read();
        auto read = load_table_fields(store.connection(), table_id);
        if (!read) return std::unexpected(read.error());
        loaded = std::move(*read);
        fields = std::span<const model::Field>(loaded);
    }
    const FieldTypeMap types = field_type_map(*fields);
    auto cells = requested_field_ids
                     ? load_record_cells(store.connection(), table_id, ids, types,
                                         *requested_field_ids, &page.undecodable_record_ids)
                     : load_all_record_cells(store.connection(), table_id, ids, types,
                                             &page.undecodable_record_ids);
    if (!cells) return std::unexpected(cells.error());
    for (auto& row : page.rows) {
        auto it = cells->find(row.record.id);
        // A record with no entry in the result keeps its empty cells and stays in the page.
        if (it != cells->end()) row.record.cells = std::move(it->second);
    }
    return page;
}

// Reads up to 50 records from the top, with only their Json and Enrichment cells. Without such
// fields it returns an empty list before touching the store.
std::expected<std::vector<TableRecord>, StorageError> sample_json_records(
    QueryStore& store, std::string_view table_id, std::span<const model::Field> fields) {
    std::vector<std::string> ids;
    for (const auto& f : fields)
        if (f.field_type.kind() == Kind::Json || f.field_type.kind() == Kind::Enrichment)
            ids.push_back(f.id);
    std::vector<TableRecord> out;
    if (ids.empty()) return out;
    auto page = page_records_by_position(store, table_id, 50, PageStart::top(), ids, fields);
    if (!page) return std::unexpected(page.error());
    for (auto& row : page->rows) out.push_back(std::move(row.record));
    return out;
}

}  // namespace zevadev::storage
