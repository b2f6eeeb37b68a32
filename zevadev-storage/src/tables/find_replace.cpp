/*
 * Replaces text in one column of a table, or fills its blank cells, and offers a preview that runs
 * the same scan without writing. Both entry points check the field, compile the matcher and hand
 * them to scan_find_replace, which plans the changes and counts the refusals. find_replace_cells
 * then does its field check and scan inside a transaction, writes the cells, the commit, the audit
 * event and the queued operations from that one plan, and commits last.
 */
#include "zevadev/storage/tables/find_replace.hpp"

#include <algorithm>
#include <optional>

#include "sql.hpp"
#include "zevadev/model/attribution.hpp"
#include "zevadev/model/cell_coercion.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/select_choices.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/audit_log.hpp"
#include "zevadev/storage/reads/record_cells.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/cells.hpp"
#include "zevadev/storage/tables/field_command_support.hpp"
#include "zevadev/storage/tables/fields.hpp"
#include "zevadev/storage/tables/multi_cell_writer.hpp"
#include "zevadev/storage/tables/table_commit.hpp"
#include "zevadev/storage/tables/tables.hpp"

namespace zevadev::storage {

using detail::Result;
using detail::Statement;
using model::CellValue;
using model::FieldType;
using model::StorageError;
namespace json = platform::json;

namespace {

// Caps the record ids listed in the commit scope. The summary still counts every changed row.
constexpr std::size_t kCommitSampleIds = 32;
// The audit event lists the table id first, so 63 records make at most 64 object ids.
constexpr std::size_t kAuditRecordIds = 63;

// The new value planned for one record. The field is the same for the whole scan, so it isn't kept
// here.
struct Change {
    std::string record_id;
    CellValue value;
};

// `changes` holds every cell to write, `samples` the before and after text of the first few of
// them. A cell counted in `refused` is in neither list.
struct Scan {
    std::vector<Change> changes;
    std::vector<FindReplaceSample> samples;
    std::uint64_t refused = 0;
};

// These are the kinds whose cells cell_text can show as text. The check is made before the scan in
// both entry points, and again on the fields read inside the transaction.
bool searchable(FieldType::Kind kind) {
    using K = FieldType::Kind;
    return kind == K::Text || kind == K::Url || kind == K::Email || kind == K::Phone ||
           kind == K::SingleSelect;
}

// Checks the form of both ids before any query runs. An id that is malformed and one that isn't in
// the table give the same "field" error. The field is returned by copy, since the loaded list ends
// with this call.
Result<Field> load_searchable_field(sqlite3* db, std::string_view table_id,
                                    std::string_view field_id) {
    if (!model::is_valid_identifier(table_id)) {
        return std::unexpected(StorageError::invalid_value("table"));
    }
    if (!model::is_valid_identifier(field_id)) {
        return std::unexpected(StorageError::invalid_value("field"));
    }
    auto fields = load_table_fields(db, table_id);
    if (!fields) return std::unexpected(fields.error());
    const Field* field = find_field_by_id(*fields, field_id);
    if (field == nullptr) return std::unexpected(StorageError::invalid_value("field"));
    if (!searchable(field->field_type.kind())) {
        return std::unexpected(StorageError::invalid_value("field type"));
    }
    return *field;
}

// The text the search sees: a choice's name for a select field, a text cell's text otherwise.
std::string cell_text(const Field& field, const CellValue& value) {
    // A value that isn't text reads as an empty string, which the fill path below then takes for a
    // blank cell.
    if (!value.is_text()) return {};
    if (const auto* select = field.field_type.if_select()) {
        // A select cell holds the choice's id, so the name has to be looked up. An id without a
        // matching choice reads as empty.
        auto name = model::choice_name_by_id(select->choices, value.as_text());
        return name ? std::string(*name) : std::string();
    }
    return value.as_text();
}

// Goes through the table's records in position order and works out what each cell would become:
// decode, take the text, replace, convert back, compare. It writes nothing, so the preview and the
// real run can share it.
Result<Scan> scan_find_replace(sqlite3* db, std::string_view table_id, const Field& field,
                               const model::CompiledFindReplace& matcher) {
    auto path = field_json_path(field.id);
    if (!path) return std::unexpected(path.error());
    // The LEFT JOIN keeps records that have no data row, so they come back with a null cell and
    // can still be filled. The `->` operator gives JSON text, with a string still in its quotes,
    // which is why the column is parsed below.
    auto st = Statement::prepare(db,
                                 "SELECT r.id, d.fields -> ?2 FROM local_records AS r "
                                 "LEFT JOIN local_record_data AS d ON d.record_id = r.id "
                                 "WHERE r.table_id = ?1 ORDER BY r.position, r.id");
    if (!st) return std::unexpected(st.error());
    Result<void> ok;
    if (!(ok = st->bind_text(1, table_id)) || !(ok = st->bind_text(2, *path))) {
        return std::unexpected(ok.error());
    }
    Scan scan;
    while (true) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        std::string record_id = st->text(0);
        CellValue current;
        if (!st->is_null(1)) {
            if (auto parsed = json::parse(st->text(1))) {
                if (auto decoded = decode_stored_cell(field.field_type, *parsed)) {
                    current = std::move(*decoded);
                }
            }
        }
        std::string before = cell_text(field, current);
        std::string after;
        if (matcher.pattern) {
            auto replaced =
                matcher.pattern->replace_all(before, matcher.replacement, matcher.regex);
            // No result from the pattern leaves the cell alone, and it doesn't count as refused.
            if (!replaced) continue;
            after = std::move(*replaced);
        } else {
            // Without a pattern only blank cells are filled. Blank is judged after trimming, so a
            // cell of two spaces is filled and one holding "a" is skipped.
            if (!model::trim_white_space(before).empty()) continue;
            after = matcher.replacement;
        }
        if (after == before) continue;
        // The new text must be valid for the field's type. One that isn't is counted and passed
        // over, so a single bad cell doesn't stop the rest.
        auto converted = model::coerce_cell_value(after, field.field_type);
        if (!converted) {
            ++scan.refused;
            continue;
        }
        // Different text can still convert to the value already stored, so the values are compared
        // as well as the texts.
        if (*converted == current) continue;
        if (scan.samples.size() < kFindReplaceSamples) {
            // The id is copied here because it is moved into `changes` just after. Swapping the
            // two steps would leave the sample with a moved-from id.
            scan.samples.push_back({record_id, std::move(before), std::move(after)});
        }
        scan.changes.push_back({std::move(record_id), std::move(*converted)});
    }
    return scan;
}

// Builds the JSON by hand: the ids go through write_string for quoting, while numbers and booleans
// are appended bare. Only counts and option flags are recorded, not the search text or the
// replacement.
std::string audit_metadata(std::string_view table_id, std::string_view field_id, const Scan& scan,
                           const model::FindReplaceSpec& options) {
    std::string out = "{\"source\":\"ui\",\"op\":\"find_replace\",\"table_id\":";
    json::write_string(table_id, out);
    out += ",\"field_id\":";
    json::write_string(field_id, out);
    out += ",\"changed\":" + std::to_string(scan.changes.size());
    out += ",\"refused\":" + std::to_string(scan.refused);
    out += std::string(",\"regex\":") + (options.regex ? "true" : "false");
    out += std::string(",\"only_empty\":") + (options.only_empty ? "true" : "false") + "}";
    return out;
}

}  // namespace

std::expected<FindReplacePreview, StorageError> preview_find_replace(
    const StoreHandle& store, std::string_view table_id, const FindReplaceRequest& request) {
    sqlite3* db = store.connection();
    auto field = load_searchable_field(db, table_id, request.field_id);
    if (!field) return std::unexpected(field.error());
    auto matcher = model::compile_find_replace(request.options);
    if (!matcher) return std::unexpected(matcher.error());
    auto scan = scan_find_replace(db, table_id, *field, *matcher);
    if (!scan) return std::unexpected(scan.error());
    // The count covers every change, not just the samples shown. The scan runs outside a write
    // transaction, so a later run can find different numbers.
    return FindReplacePreview{std::move(scan->samples), scan->changes.size(), scan->refused};
}

// The field, pattern and workspace checks come before the transaction, so bad input returns
// without opening one. After that, any error returns before tx->commit() is reached.
std::expected<FindReplaceOutcome, StorageError> find_replace_cells(
    const StoreHandle& store, std::string_view table_id, const FindReplaceRequest& request,
    bool from_agent) {
    sqlite3* db = store.connection();
    auto field = load_searchable_field(db, table_id, request.field_id);
    if (!field) return std::unexpected(field.error());
    auto matcher = model::compile_find_replace(request.options);
    if (!matcher) return std::unexpected(matcher.error());
    const std::string& workspace_id = store.workspace_id();
    if (auto ok = check_table_in_workspace(db, workspace_id, table_id); !ok) {
        return std::unexpected(ok.error());
    }
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());

    auto tx = Transaction::begin_or_join(db);
    if (!tx) return std::unexpected(tx.error());
    // The plan is made from the records as they stand inside the write transaction, so an edit
    // that landed since the form was opened is neither overwritten nor lost.
    auto fields = load_table_fields(db, table_id);
    if (!fields) return std::unexpected(fields.error());
    // The field may have been removed or changed its type since the first load, so both checks are
    // repeated and the scan uses this one. The pointer leads into `fields`, which must stay alive
    // and unchanged while it is used.
    const Field* current_field = find_field_by_id(*fields, request.field_id);
    if (current_field == nullptr) return std::unexpected(StorageError::invalid_value("field"));
    if (!searchable(current_field->field_type.kind())) {
        return std::unexpected(StorageError::invalid_value("field type"));
    }
    auto scan = scan_find_replace(db, table_id, *current_field, *matcher);
    if (!scan) return std::unexpected(scan.error());
    // An empty plan is an error, even when some cells were refused, so no commit or audit event is
    // made for it.
    if (scan->changes.empty()) {
        return std::unexpected(StorageError::invalid_value("nothing to replace"));
    }

    CommitScope scope = commit_scope_for_field(table_id, request.field_id);
    // The list is rebuilt from the plan alone. With 100 changes it names the first 32 records in
    // position order, while the summary below says 100.
    scope.record_sample_ids.clear();
    for (std::size_t i = 0; i < scan->changes.size() && i < kCommitSampleIds; ++i) {
        scope.record_sample_ids.push_back(scan->changes[i].record_id);
    }
    CommitSummary summary;
    // One field is touched, so each change is one cell in one row and both counts are the same.
    summary.rows_updated = scan->changes.size();
    summary.cells_updated = scan->changes.size();
    auto commit =
        prepare_desktop_commit(store, from_agent, "Find and replace", CommitKind::manual_edit_batch,
                               std::move(scope), std::move(summary), true);
    if (!commit) return std::unexpected(commit.error());

    AuditEvent event;
    event.actor_id = model::current_attribution().actor_id;
    event.workspace_id = workspace_id;
    event.capability = AuditCapability::TableTransform;
    event.action = AuditAction::CommitWritten;
    event.decision = AuditDecision::Approved;
    event.object_ids.push_back(std::string(table_id));
    for (std::size_t i = 0; i < scan->changes.size() && i < kAuditRecordIds; ++i) {
        event.object_ids.push_back(scan->changes[i].record_id);
    }
    // The same `now` goes into the request id, the event's time and the cell writes, so they can
    // be matched up later.
    event.request_id = "ui_find_replace_" + std::to_string(*now);
    event.commit_id = commit->id;
    event.created_at_utc_ms = *now;
    event.redacted_metadata_json =
        audit_metadata(table_id, request.field_id, *scan, request.options);

    // Built from the fields read inside the transaction, so the writer works with the same columns
    // as the scan.
    FieldSet field_set{std::string(table_id), {}};
    for (const auto& f : *fields) field_set.field_ids.insert(f.id);
    // One call for every change: the writer checks them all and then patches record by record
    // with its statements prepared once.
    std::vector<RecordCellGroup> groups;
    // `writes` carries each value in the text form that validation returns, for the local tables,
    // and `groups` carries the typed value for the queued operations. Both come from the same
    // change and must stay in step.
    std::vector<RecordCellWrites> writes;
    writes.reserve(scan->changes.size());
    for (const Change& change : scan->changes) {
        auto text = validate_cell_value(change.value);
        if (!text) return std::unexpected(text.error());
        writes.push_back(RecordCellWrites{change.record_id, {CellWrite{request.field_id, *text}}});
        groups.push_back(RecordCellGroup{change.record_id, {{request.field_id, change.value}}});
    }
    if (auto ok = write_record_cells(db, field_set, table_id, writes, *now); !ok) {
        return std::unexpected(ok.error());
    }
    Result<void> ok;
    // The chain stops at the first failure, so the transaction is committed only once the commit,
    // the audit event and the queued operations have all been written.
    if (!(ok = write_commit(db, workspace_id, *commit)) || !(ok = append_audit_event(db, event)) ||
        !(ok = queue_cells_operations(db, *commit, table_id, groups)) || !(ok = tx->commit())) {
        return std::unexpected(ok.error());
    }
    return FindReplaceOutcome{commit->id, scan->changes.size(), scan->refused};
}

}  // namespace zevadev::storage
