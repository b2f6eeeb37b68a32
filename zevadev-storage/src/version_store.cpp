/*
 * Reads kept table versions back and decides whether a table can return to its state right after a
 * given commit. A version holds the table from before its own commit, so the state after one
 * commit is found under the next change of the same table. check_table_restore looks up that
 * change, has find_restore_point rule out results that landed in between, and loads the data with
 * read_kept_version. version_rows takes the same path and turns the outcome into rows. Failures
 * travel as StorageError, while a restore that is merely not possible comes back as a sentence
 * inside a successful result.
 */
#include "zevadev/storage/version_store.hpp"

#include <sqlite3.h>

#include <algorithm>

#include "vc/version_internals.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/platform/crypto.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/fields.hpp"
#include "zevadev/storage/tables/tables.hpp"
#include "zevadev/storage/tables/enrichment_holds.hpp"
#include "zevadev/storage/vc/commit_list.hpp"

namespace zevadev::storage {

namespace json = platform::json;
using detail::Result;
using detail::Statement;
using model::is_blank;
using model::StorageError;

namespace detail {

// Lenient on purpose of its callers' optional lists: a null pointer or a non-array gives an empty
// list, and items that are not strings are skipped. ["a", 3, "b"] gives a and b, so the result can
// be shorter than the stored array.
std::vector<std::string> read_string_array(const json::Value* value) {
    std::vector<std::string> out;
    if (value == nullptr || !value->is_array()) return out;
    for (const auto& item : value->items()) {
        if (item.is_string()) out.push_back(item.as_string());
    }
    return out;
}

// The stored text wins over the cells when a record has it, so such a record comes back exactly as
// it was written. Code that changes cells must also reset fields_text, or the change is ignored
// here.
std::string record_fields_text(const VersionRecord& record) {
    if (record.fields_text) return *record.fields_text;
    json::Value object = json::Value::object();
    for (const auto& [field_id, value] : record.cells) object.append(field_id, value);
    return json::to_compact(object);
}

// The pairs go into a vector, not a map, so that the order of the members survives. Text that does
// not parse, or is not an object, is an invalid value.
Result<std::vector<std::pair<std::string, json::Value>>> parse_cells(std::string_view text) {
    auto value = json::parse(text);
    if (!value || !value->is_object())
        return std::unexpected(StorageError::invalid_value("record fields"));
    std::vector<std::pair<std::string, json::Value>> cells;
    for (const auto& member : value->members()) cells.emplace_back(member.key, member.value);
    return cells;
}

}  // namespace detail

// For commit c1 and table t1 the id is snap_c1, or snap_c1_t1 when several tables are kept for the
// commit. Without the table part those versions would share one id.
std::string snapshot_id_for(std::string_view commit_id, std::string_view table_id,
                            bool several_tables) {
    std::string id = "snap_" + std::string(commit_id);
    if (several_tables) id += "_" + std::string(table_id);
    return id;
}

// An explicit request wins over the kind. Kinds not listed, provider_results_applied among them,
// keep a version only when it is requested.
bool keeps_table_version(CommitKind kind, const CommitSummary& summary, bool requested) noexcept {
    if (requested) return true;
    switch (kind) {
        case CommitKind::import_applied:
        case CommitKind::list_import_applied:
        case CommitKind::field_added:
        case CommitKind::field_deleted:
        case CommitKind::field_type_changed:
        case CommitKind::local_undo:
        case CommitKind::reverted_to_version:
            return true;
        // A batch that edits 5 cells keeps no version; one that also adds or deletes a single row
        // does.
        case CommitKind::manual_edit_batch:
            return summary.rows_added != 0 || summary.rows_deleted != 0;
        default:
            return false;
    }
}

// Goes by the stored record count, which is 0 without a stats row, so such a table counts as
// within the limit. A table with exactly kMaxVersionedRecords records is still within it.
std::expected<bool, StorageError> table_exceeds_snapshot_limit(const StoreHandle& store,
                                                               std::string_view table_id) {
    auto count = detail::stored_record_count(store.connection(), table_id);
    if (!count) return std::unexpected(count.error());
    return *count > kMaxVersionedRecords;
}

// Three outcomes: an empty optional when no version is kept for this commit and table, an error
// when one is kept but cannot be read, or the version itself. Newer formats go to
// read_snapshot_version; the first format is read here, from the manifest to its chunks to fields,
// views and records.
std::expected<std::optional<TableVersion>, StorageError> read_kept_version(
    const StoreHandle& store, std::string_view commit_id, std::string_view table_id) {
    sqlite3* db = store.connection();
    auto st = Statement::prepare(db,
                                 "SELECT manifest_json, manifest_hash FROM vc_snapshot_manifests "
                                 "WHERE workspace_id = ?1 AND commit_id = ?2 AND table_id = ?3");
    if (!st) return std::unexpected(st.error());
    for (auto ok : {st->bind_text(1, store.workspace_id()), st->bind_text(2, commit_id),
                    st->bind_text(3, table_id)}) {
        if (!ok) return std::unexpected(ok.error());
    }
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    // Tested before the key, so a table without a kept version gives the empty result even when
    // the store has no key.
    if (!*row) return std::optional<TableVersion>{};
    std::string manifest_text = st->text(0);
    if (!store.key() || store.key()->empty())
        return std::unexpected(StorageError::storage_failed());
    // The format is told by the exact start of the text, before any parsing. The comma belongs to
    // the test: without it, a format 10 would pass for format 1.
    if (!manifest_text.starts_with("{\"format\":1,")) {
        auto version = detail::read_snapshot_version(db, store.key()->view(), store.workspace_id(),
                                                     manifest_text, st->text(1));
        if (!version) return std::unexpected(version.error());
        return std::optional<TableVersion>{std::move(*version)};
    }
    // The first format, written by earlier releases.
    if (platform::to_hex(platform::sha256(platform::as_bytes(manifest_text))) != st->text(1)) {
        return std::unexpected(StorageError::storage_failed());
    }
    auto keys = detail::derive_snapshot_keys(*store.key());
    if (!keys) return std::unexpected(keys.error());
    auto manifest = json::parse(manifest_text);
    const json::Value* chunks = manifest ? manifest->find("chunks") : nullptr;
    // An empty list is refused here because the header is read from texts[0] below.
    if (chunks == nullptr || !chunks->is_array() || chunks->items().empty()) {
        return std::unexpected(StorageError::storage_failed());
    }
    std::vector<std::string> texts;
    // The order of the list carries meaning: the first chunk is the header, the others hold
    // records.
    for (const auto& entry : chunks->items()) {
        const json::Value* hash = entry.find("hash");
        if (hash == nullptr || !hash->is_string())
            return std::unexpected(StorageError::storage_failed());
        auto text = detail::open_chunk(db, *keys, store.workspace_id(), hash->as_string());
        if (!text) return std::unexpected(text.error());
        texts.push_back(std::move(*text));
    }

    auto header = json::parse(texts[0]);
    if (!header || !header->is_object()) return std::unexpected(StorageError::storage_failed());
    TableVersion version;
    const json::Value* fields = header->find("fields");
    if (fields == nullptr || !fields->is_array())
        return std::unexpected(StorageError::storage_failed());
    // Fields are read strictly: one missing or mistyped member fails the whole version, unlike the
    // views below, where gaps become empty values.
    for (const auto& f : fields->items()) {
        const json::Value* id = f.find("id");
        const json::Value* key = f.find("key");
        const json::Value* label = f.find("label");
        const json::Value* type = f.find("type");
        if (!id || !key || !label || !type || !id->is_string() || !key->is_string() ||
            !label->is_string() || !type->is_string()) {
            return std::unexpected(StorageError::storage_failed());
        }
        auto field_type = field_type_from_json(type->as_string());
        if (!field_type) return std::unexpected(field_type.error());
        version.fields.push_back(
            Field{id->as_string(), key->as_string(), label->as_string(), std::move(*field_type)});
    }
    // Gives the order of the rows, apart from the records themselves. The two are not compared
    // here; version_rows fails on an id that has no record.
    version.record_ids = detail::read_string_array(header->find("record_ids"));
    if (const json::Value* views = header->find("views"); views && views->is_array()) {
        for (const auto& v : views->items()) {
            auto text_of = [&](const char* name) {
                const json::Value* m = v.find(name);
                return m && m->is_string() ? m->as_string() : std::string();
            };
            const json::Value* is_default = v.find("is_default");
            version.views.push_back(
                SnapshotView{text_of("id"), text_of("name"),
                             is_default && is_default->is_bool() && is_default->as_bool(),
                             text_of("filter_json"), text_of("sort_json"),
                             detail::read_string_array(v.find("hidden_field_ids"))});
        }
    }
    // Starts at 1 because chunk 0 was the header. Each further chunk is an array of pairs, record
    // id and fields text, where the fields are JSON inside a string and so need a parse of their
    // own.
    for (std::size_t i = 1; i < texts.size(); ++i) {
        auto rows = json::parse(texts[i]);
        if (!rows || !rows->is_array()) return std::unexpected(StorageError::storage_failed());
        for (const auto& pair : rows->items()) {
            if (!pair.is_array() || pair.items().size() != 2 || !pair.items()[0].is_string() ||
                !pair.items()[1].is_string()) {
                return std::unexpected(StorageError::storage_failed());
            }
            const std::string& text = pair.items()[1].as_string();
            auto cells = detail::parse_cells(text);
            if (!cells) return std::unexpected(cells.error());
            // The text is kept beside the parsed cells so that record_fields_text can return it
            // unchanged.
            version.records.emplace(pair.items()[0].as_string(),
                                    VersionRecord{std::move(*cells), text});
        }
    }
    return std::optional<TableVersion>{std::move(version)};
}

// Rebuilds a commit from its row by way of prepare_commit_record, so a stored row that it refuses
// is an error here too. An unknown id gives an empty optional, a blank one an error.
std::expected<std::optional<CommitRow>, StorageError> load_commit(sqlite3* db,
                                                                  std::string_view commit_id) {
    if (is_blank(commit_id)) return std::unexpected(StorageError::empty_value("commit"));
    auto st = detail::Statement::prepare(
        db,
        "SELECT id, short_id, parent_id, actor_id, message, changed_object_ids_json, kind_json, "
        "scope_json, summary_json, snapshot_ref, created_at_utc_ms, schema_version, source_json, "
        "workspace_id, list_import_job_id FROM commits WHERE id = ?1");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, commit_id); !ok) return std::unexpected(ok.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<CommitRow>{};
    // The parent (2), snapshot ref (9) and list import job (14) may be null and are read as
    // optional text below.
    for (int column : {0, 1, 3, 4, 5, 6, 7, 8, 10, 11, 12}) {
        if (st->is_null(column)) return std::unexpected(StorageError::storage_failed());
    }
    const std::int64_t version = st->int64(11);
    // Checked before the JSON columns are parsed, so a row of another schema reports its version
    // and not a parse failure.
    if (version != kCommitSchemaVersion) {
        return std::unexpected(StorageError::invalid_schema_version(
            static_cast<std::uint32_t>(kCommitSchemaVersion), static_cast<std::uint32_t>(version)));
    }
    // Each parse runs only if the one before it succeeded, so an empty source stands for a failure
    // anywhere in the chain. The single test after it also covers the dereferences of changed,
    // kind, scope and summary below.
    auto changed = detail::parse_string_array_json(st->text(5));
    auto kind = changed ? detail::parse_commit_kind_json(st->text(6)) : std::nullopt;
    auto scope = kind ? detail::parse_commit_scope_json(st->text(7)) : std::nullopt;
    auto summary = scope ? detail::parse_commit_summary_json(st->text(8)) : std::nullopt;
    auto source = summary ? detail::parse_commit_source_json(st->text(12)) : std::nullopt;
    if (!source) return std::unexpected(StorageError::storage_failed());
    NewCommit input;
    input.id = st->text(0);
    input.actor_id = st->text(3);
    input.message = st->text(4);
    input.changed_object_ids = std::move(*changed);
    input.scope = std::move(*scope);
    input.parent_id = st->optional_text(2);
    input.expected_parent_id = input.parent_id;
    input.summary = std::move(*summary);
    input.snapshot_ref = st->optional_text(9);
    input.source = std::move(*source);
    input.created_at_utc_ms = st->int64(10);
    input.kind = *kind;
    auto record = prepare_commit_record(std::move(input));
    if (!record) return std::unexpected(record.error());
    // NewCommit is not given the short id, workspace or list import job, so the stored values are
    // put on the record after it is prepared.
    record->short_id = st->text(1);
    if (!detail::is_valid_short_id(record->short_id)) {
        return std::unexpected(StorageError::invalid_value("commit short id"));
    }
    record->workspace_id = st->text(13);
    record->list_import_job_id = st->optional_text(14);
    return std::optional<CommitRow>{std::move(*record)};
}

// Either of two signs is enough: records held by an enrichment, or a queued run that is planned,
// running or stopping. The queue is asked only when nothing is held.
std::expected<bool, StorageError> table_has_active_enrichment(const StoreHandle& store,
                                                              std::string_view table_id) {
    auto held = active_enrichment_records(store, table_id);
    if (!held) return std::unexpected(held.error());
    if (held->whole_table || !held->record_ids.empty()) {
        return true;
    }
    auto st = detail::Statement::prepare(
        store.connection(),
        "SELECT EXISTS(SELECT 1 FROM run_job_queue WHERE table_id = ?1 AND workspace_id = ?2 "
        "AND status IN ('planned', 'running', 'stopping'))");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, table_id); !ok) return std::unexpected(ok.error());
    if (auto ok = st->bind_text(2, store.workspace_id()); !ok) return std::unexpected(ok.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    return *row && st->int64(0) != 0;
}

// True when the version kept for `later` can stand for the table right after `commit`. The caller
// must pass the table's next change as `later`, since changes between the two are not looked for
// here. False means no version is kept, or a run result may separate the two states.
std::expected<bool, StorageError> find_restore_point(const StoreHandle& store,
                                                     std::string_view table_id,
                                                     const CommitRow& commit,
                                                     const CommitRow& later) {
    sqlite3* db = store.connection();
    auto st = detail::Statement::prepare(
        db,
        "SELECT created_at_utc_ms FROM vc_snapshot_manifests WHERE workspace_id = ?1 "
        "AND commit_id = ?2 AND table_id = ?3");
    if (!st) return std::unexpected(st.error());
    for (auto ok : {st->bind_text(1, store.workspace_id()), st->bind_text(2, later.id),
                    st->bind_text(3, table_id)}) {
        if (!ok) return std::unexpected(ok.error());
    }
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return false;
    // The results of the later change's own run were written after its snapshot was taken; they
    // do not count, as long as that snapshot is younger than the commit.
    std::optional<std::string> own_run;
    if (later.kind == CommitKind::provider_results_applied && later.scope.job_id) {
        own_run = later.scope.job_id;
        // A tie is refused: with the commit at 1000, a snapshot from 1000 is too old and one from
        // 1001 goes on.
        if (st->int64(0) <= commit.created_at_utc_ms) return false;
    }
    // BETWEEN includes both ends: with commits at 1000 and 2000, an item finished at 1000, 1500 or
    // 2000 blocks the restore. The IS NULL test is needed when there is no own run, because
    // comparing run_id with NULL matches no row and would hide all results.
    auto items = detail::Statement::prepare(
        db,
        "SELECT EXISTS(SELECT 1 FROM run_job_queue_items AS i "
        "JOIN run_job_queue AS q ON q.run_id = i.run_id "
        "WHERE q.table_id = ?1 AND q.workspace_id = ?2 AND i.status IN ('succeeded', 'replayed') "
        "AND i.updated_at_utc_ms BETWEEN ?3 AND ?4 AND (?5 IS NULL OR q.run_id <> ?5))");
    if (!items) return std::unexpected(items.error());
    for (auto ok : {items->bind_text(1, table_id), items->bind_text(2, store.workspace_id()),
                    items->bind_int64(3, commit.created_at_utc_ms),
                    items->bind_int64(4, later.created_at_utc_ms),
                    items->bind_optional_text(5, own_run)}) {
        if (!ok) return std::unexpected(ok.error());
    }
    auto landed = items->step();
    if (!landed) return std::unexpected(landed.error());
    return !(*landed && items->int64(0) != 0);
}

// The tests run in a fixed order, and the first that fails picks the sentence returned. On success
// the result owns both the commit and the version of the table after it.
std::expected<RestoreCheck, StorageError> check_table_restore(const StoreHandle& store,
                                                              std::string_view table_id,
                                                              std::string_view commit_id) {
    using namespace version_sentences;
    if (is_blank(table_id)) return std::unexpected(StorageError::empty_value("table"));
    sqlite3* db = store.connection();
    auto commit = detail::find_commit(db, commit_id);
    if (!commit) return std::unexpected(commit.error());
    if (!*commit) return std::unexpected(StorageError::invalid_value("commit"));
    if (!detail::names_table((*commit)->row, table_id))
        return RestoreCheck{std::string(kNotThisTable)};
    auto writing = table_has_active_enrichment(store, table_id);
    if (!writing) return std::unexpected(writing.error());
    if (*writing) return RestoreCheck{std::string(kRunWriting)};
    // Asks for one change more than allowed so that too many can be told from exactly enough: with
    // a limit of 3, a fourth row means refusal. Rows come oldest first, so front() is the next
    // change.
    auto later = detail::table_changes(db, store.workspace_id(), table_id, (*commit)->rowid,
                                       kMaxLaterChanges + 1);
    if (!later) return std::unexpected(later.error());
    if (later->size() > kMaxLaterChanges) return RestoreCheck{std::string(kTooManyLater)};
    if (later->empty()) return RestoreCheck{std::string(kAlreadyCurrent)};
    const CommitRow& next = later->front().row;
    auto trusted = find_restore_point(store, table_id, (*commit)->row, next);
    if (!trusted) return std::unexpected(trusted.error());
    // A false answer has more than one cause. If a version is kept, table size cannot be the
    // reason, so the refusal is given here; if not, the size check below picks the sentence.
    if (!*trusted) {
        auto kept_after = detail::version_kept(db, store.workspace_id(), next.id, table_id);
        if (!kept_after) return std::unexpected(kept_after.error());
        // Kept, but an enrichment result landed in the table between the two changes.
        if (*kept_after) return RestoreCheck{std::string(kAfterNotKept)};
    }
    // The default value is a success holding an empty optional, so an untrusted point takes the
    // same branch as a missing version.
    auto kept = *trusted ? read_kept_version(store, next.id, table_id)
                         : std::expected<std::optional<TableVersion>, StorageError>{};
    if (!kept) return std::unexpected(kept.error());
    if (!*kept) {
        // Judged by the record count of now, not by the count when the change was made.
        auto too_large = table_exceeds_snapshot_limit(store, table_id);
        if (!too_large) return std::unexpected(too_large.error());
        return RestoreCheck{std::string(*too_large ? kTooLarge : kAfterNotKept)};
    }
    return RestoreCheck{TableRestorePoint{std::move((*commit)->row), std::move(**kept)}};
}

// Returns the rows of the table right after the commit, in the order of record_ids, or the refusal
// sentence of check_table_restore unchanged. The version is only read; nothing is restored.
std::expected<VersionRowsResult, StorageError> version_rows(const StoreHandle& store,
                                                            std::string_view table_id,
                                                            std::string_view commit_id) {
    auto check = check_table_restore(store, table_id, commit_id);
    if (!check) return std::unexpected(check.error());
    if (auto* refusal = std::get_if<std::string>(&*check)) return VersionRowsResult{*refusal};
    const TableVersion& version = std::get<TableRestorePoint>(*check).version;
    std::vector<VersionRow> rows;
    for (const auto& id : version.record_ids) {
        auto record = version.records.find(id);
        // An id without a record fails the whole call, so no row goes missing unnoticed.
        if (record == version.records.end()) return std::unexpected(StorageError::storage_failed());
        auto cells = json::parse(detail::record_fields_text(record->second));
        if (!cells || !cells->is_object()) {
            return std::unexpected(StorageError::invalid_value("record fields"));
        }
        rows.push_back(VersionRow{id, std::move(*cells)});
    }
    return VersionRowsResult{std::move(rows)};
}

}  // namespace zevadev::storage
