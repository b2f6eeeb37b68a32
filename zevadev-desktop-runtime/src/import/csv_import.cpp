/*
 * Applies a claimed CSV file to a table as one commit. The mappings are checked against the
 * table's fields, the text is turned into records, and each record is tagged with its source where
 * a field for that is available. Commit, audit event and run choice are all prepared before the
 * single import_rows call, so an earlier failure writes no rows. The claim is marked done only
 * after that call succeeds.
 */
#include "zevadev/desktop_runtime/import/csv_import.hpp"

#include "zevadev/desktop_runtime/import/csv_import_rows.hpp"
#include "zevadev/desktop_runtime/import/csv_preview.hpp"
#include "zevadev/desktop_runtime/import/import_job_registry.hpp"
#include "zevadev/desktop_runtime/import/import_scan.hpp"
#include "zevadev/model/attribution.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/validation.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/audit_log.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/row_import.hpp"
#include "zevadev/storage/tables/tables.hpp"

#include <set>

namespace zevadev::desktop_runtime {

namespace {

using model::Field;
using model::FieldType;
using model::StorageError;
namespace json = platform::json;

constexpr std::size_t kOriginFieldRoom = 120;  // the table's field limit

std::unexpected<StorageError> invalid(const char* label) {
    return std::unexpected(StorageError::invalid_value(label));
}

// Formula and enrichment fields get their values by computation, so an import may neither write to
// them nor create them.
bool is_computed(const FieldType& type) {
    return type.kind() == FieldType::Kind::Formula || type.kind() == FieldType::Kind::Enrichment;
}

// Accepts at most 256 mappings and needs at least one that targets a field. A mapping of neither
// kind tested below leaves its column out and does not count.
std::expected<void, StorageError> check_mappings(const std::vector<ImportMapping>& mappings,
                                                 const std::vector<Field>& fields) {
    if (mappings.size() > 256) return invalid("import columns");
    std::set<std::string, std::less<>> existing_keys, new_keys, targeted;
    for (const auto& field : fields) existing_keys.insert(field.key);
    bool any = false;
    for (const auto& mapping : mappings) {
        if (const auto* existing = std::get_if<ExistingFieldMapping>(&mapping)) {
            if (!model::is_valid_identifier(existing->field_id)) return invalid("field");
            const Field* field = nullptr;
            for (const auto& f : fields) {
                if (f.id == existing->field_id) field = &f;
            }
            // An unknown field id and a computed field give the same error.
            if (!field || is_computed(field->field_type)) return invalid("import field");
            // The insert fails on a repeated id, so two columns cannot write to the same field.
            if (!targeted.insert(existing->field_id).second) return invalid("import field");
            any = true;
        } else if (const auto* created = std::get_if<NewFieldMapping>(&mapping)) {
            if (!model::is_valid_identifier(created->key)) return invalid("field key");
            if (created->label.size() > 80 ||
                !model::validate_display_name("field label", created->label))
                return invalid("field label");
            if (is_computed(created->type)) return invalid("field type");
            // A new key must differ from the table's keys and from those of the other new fields:
            // two columns both creating "email" fail on the second.
            if (existing_keys.contains(created->key) || !new_keys.insert(created->key).second)
                return invalid("field key");
            any = true;
        }
    }
    if (!any) return invalid("import mappings");
    return {};
}

// Records how many values were emptied, in total and by field id, but not the values themselves.
std::string audit_metadata(const ImportClaim& claim, std::uint64_t total,
                           const std::map<std::string, std::uint64_t>& emptied,
                           ImportRunSetting setting) {
    json::Value by_field = json::Value::object();
    for (const auto& [id, count] : emptied) by_field.append(id, json::Value::from_u64(count));
    json::Value metadata = json::Value::object();
    metadata.append("detected_encoding", json::Value::string(claim.detected_encoding));
    metadata.append("values_emptied", json::Value::from_u64(total));
    metadata.append("values_emptied_by_field", std::move(by_field));
    metadata.append("run_imported_rows",
                    json::Value::string(std::string(import_run_setting_name(setting))));
    return json::to_compact(metadata);
}

}  // namespace

std::string_view import_run_setting_name(ImportRunSetting setting) noexcept {
    switch (setting) {
    case ImportRunSetting::FollowTable: return "FollowTable";
    case ImportRunSetting::Run: return "Run";
    case ImportRunSetting::Hold: return "Hold";
    }
    // Reached only by a value outside the enum; it is then named as the table's own setting.
    return "FollowTable";
}

// Zero gives no note at all, and one has its own singular wording.
std::optional<std::string> import_emptied_note(std::uint64_t emptied) {
    if (emptied == 0) return std::nullopt;
    if (emptied == 1) return "1 value didn't fit its field and was left empty";
    return std::to_string(emptied) + " values didn't fit their fields and were left empty";
}

std::expected<storage::CommitRow, StorageError> run_csv_import(
    const storage::StoreHandle& store, ImportClaim& claim, std::string_view table_id,
    const std::vector<ImportMapping>& mappings, ImportRunSetting run_setting,
    const ImportRunPlanner& planner) {
    auto table = storage::load_table(store, table_id);
    if (!table) return std::unexpected(table.error());
    if (!*table) return invalid("table");
    const std::vector<Field>& fields = (*table)->fields;
    // Mappings go by position, one for each column of the claim, so ignored columns need an entry
    // too.
    if (mappings.size() != claim.columns.size()) return invalid("import mappings");
    if (auto ok = check_mappings(mappings, fields); !ok) return std::unexpected(ok.error());

    platform::CsvReaderOptions reader = csv_reader_options(*claim.text, false);
    // The claim's delimiter replaces the one from the default options, so the file is split the
    // same way as when it was claimed.
    reader.delimiter = claim.delimiter;
    auto rows = build_import_rows(table_id, *claim.text, reader, claim.columns.size(), mappings,
                                  fields);
    if (!rows) return std::unexpected(rows.error());

    // Where the records came from, in a JSON field "Source" the import adds once per table.
    std::optional<std::string> origin_id;
    const std::vector<Field>& new_fields = rows->new_fields;
    // Searches the table's fields and those this import creates, so a mapped column with the
    // origin key is reused and no second field gets that key.
    for (const std::vector<Field>* list : {&fields, &new_fields}) {
        for (const auto& field : *list) {
            if (origin_id || field.key != kImportOriginKey) continue;
            // The source is stored as JSON, so a field of another type under this key stops the
            // import.
            if (field.field_type.kind() != FieldType::Kind::Json) return invalid("import source field");
            origin_id = field.id;
        }
    }
    // A full table goes without the source field instead of failing. With 118 fields and 1 new
    // one, 119 is below 120 and it is added; with 119 and 1 it is skipped.
    if (!origin_id && fields.size() + rows->new_fields.size() < kOriginFieldRoom) {
        // New labels are included, so that the label "Source" is made unique against mapped
        // columns as well.
        std::vector<std::string> labels;
        for (const std::vector<Field>* list : {&fields, &new_fields}) {
            for (const auto& field : *list) labels.push_back(field.label);
        }
        Field origin{model::new_prefixed_id("field"), std::string(kImportOriginKey),
                     model::unique_field_label("Source", labels), FieldType::json()};
        if (origin.label.size() > 80 || !model::validate_display_name("field label", origin.label))
            return invalid("field label");
        origin_id = origin.id;
        rows->new_fields.push_back(std::move(origin));
    }
    if (origin_id) {
        json::Value tag = json::Value::object();
        tag.append("zevadev_source", json::Value::string("csv:" + claim.import_job_id));
        const model::CellValue cell = model::CellValue::json(json::to_compact(tag));
        // Replaces whatever the row had in that field, including a value just mapped from the CSV.
        for (auto& record : rows->records) record.cells.insert_or_assign(*origin_id, cell);
    }

    std::uint64_t total = 0;
    for (const auto& [id, count] : rows->emptied) total += count;

    storage::CommitScope scope;
    scope.table_ids = {std::string(table_id)};
    // The scope lists at most 64 new fields and 32 record ids as samples. The summary below
    // carries the full counts, so 1000 rows give 32 ids but rows_added of 1000.
    for (std::size_t i = 0; i < rows->new_fields.size() && i < 64; ++i)
        scope.field_ids.push_back(rows->new_fields[i].id);
    for (std::size_t i = 0; i < rows->records.size() && i < 32; ++i)
        scope.record_sample_ids.push_back(rows->records[i].id);
    scope.job_id = claim.import_job_id;
    storage::CommitSummary summary;
    // Counted here because the records and fields are moved into the request further down.
    summary.rows_added = rows->records.size();
    summary.fields_added = rows->new_fields.size();
    summary.note = import_emptied_note(total);
    auto commit = storage::prepare_desktop_commit(store, false, "Import CSV",
                                                  storage::CommitKind::import_applied,
                                                  std::move(scope), std::move(summary), false);
    if (!commit) return std::unexpected(commit.error());

    auto request_time = model::now_utc_ms();
    if (!request_time) return std::unexpected(request_time.error());
    auto event_time = model::now_utc_ms();
    if (!event_time) return std::unexpected(event_time.error());
    storage::AuditEvent event = import_audit_event(
        store, storage::AuditAction::ImportApplied, table_id,
        "import_apply_" + std::to_string(*request_time), *event_time,
        audit_metadata(claim, total, rows->emptied, run_setting));
    // Ties the audit event to the commit it describes, so the commit must be prepared first.
    event.commit_id = commit->id;

    // Hold is passed on as a flag, and Run asks the planner for a list. FollowTable passes
    // neither, and so does Run when no planner was given.
    bool hold = run_setting == ImportRunSetting::Hold;
    std::vector<std::string> run_after;
    if (run_setting == ImportRunSetting::Run && planner) {
        // The planner runs before the rows exist and so gets only their number. Its error stops
        // the import, while an empty answer leaves the list empty.
        auto planned = planner(store, table_id, rows->records.size());
        if (!planned) return std::unexpected(planned.error());
        if (*planned) run_after = std::move(**planned);
    }

    // The fields and records are moved out here, so rows must not be read for them afterwards.
    storage::ImportRequest request{std::string(table_id), std::move(rows->new_fields),
                                   std::move(rows->records)};
    auto written = storage::import_rows(store, store.workspace_id(), request, *commit, event,
                                        run_after, hold);
    if (!written) return std::unexpected(written.error());
    // Set only on success; after any earlier return the claim keeps the state it came with.
    claim.done = true;
    return std::move(written->commit);
}

}  // namespace zevadev::desktop_runtime
