// The planning half of a promote: checks, samples, typed lookup fields, commit and audit event.

#include <array>

#include "zevadev/model/attribution.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/import/aliases.hpp"
#include "zevadev/model/input_binding.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/model/validation.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/integration/attempt_response.hpp"
#include "zevadev/storage/integration/json_sources.hpp"
#include "zevadev/storage/reads/record_cells.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/cells.hpp"
#include "zevadev/storage/tables/column_commands.hpp"
#include "zevadev/storage/tables/field_command_support.hpp"
#include "zevadev/storage/tables/field_insertion.hpp"
#include "zevadev/storage/tables/promote.hpp"

#include "zevadev/storage/integration/json_sources.hpp"
#include "zevadev/storage/tables/tables.hpp"

namespace zevadev::storage {

namespace json = platform::json;
using model::FieldType;
using model::StorageError;

namespace {

constexpr std::size_t kMaxSampleCharacters = 120;

// The first 120 characters (not bytes) and "…" for a longer text.
std::string clip_sample(std::string text) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so only the first byte
        // of each character counts. The cut at i then falls between characters and never inside
        // one.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        // The counter is compared before it is raised, so the branch runs at the start of
        // character 121. A text of exactly 120 characters is returned whole and without the
        // ellipsis.
        if (characters++ == kMaxSampleCharacters) {
            text.resize(i);
            return text + "\u2026";
        }
    }
    return text;
}

// The record's source cell as a JSON document.
std::expected<json::Value, StorageError> record_document(const StoreHandle& store,
                                                         const TableDefinition& table,
                                                         const PromotePathRequest& request) {
    // The id is trimmed as in validate_promote_request, which accepts surrounding white space. The
    // trimmed form is also the key for the map lookup below.
    const std::array<std::string, 1> records{
        std::string(model::trim_white_space(request.record_id))};
    const std::array<std::string, 1> fields{request.field_id};
    auto cells = load_record_cells(store.connection(), request.table_id, records,
                                   field_type_map(table.fields), fields);
    if (!cells) return std::unexpected(cells.error());
    auto record = cells->find(records[0]);
    if (record == cells->end()) return std::unexpected(StorageError::invalid_value("record"));
    auto cell = record->second.find(request.field_id);
    // A missing or null cell has two possible causes, so the raw cell is read again to choose the
    // error: "cell json" when something other than null is stored, "cell" when there is no value.
    if (cell == record->second.end() || cell->second.is_null()) {
        // A stored value the field's type cannot read (text in a JSON field) is there but is
        // no JSON document.
        auto stored = read_stored_cell_json(store.connection(), request.table_id, records[0],
                                            request.field_id);
        if (!stored) return std::unexpected(stored.error());
        return std::unexpected(
            StorageError::invalid_value(*stored && (*stored)->json_type != "null" ? "cell json"
                                                                                : "cell"));
    }
    // Text cells are accepted as well, since a text may hold a JSON document; the parse below
    // decides. Other kinds, such as numbers, are refused.
    if (!cell->second.is_json() && !cell->second.is_text()) {
        return std::unexpected(StorageError::invalid_value("cell json"));
    }
    auto parsed = json::parse(cell->second.as_text());
    if (!parsed) return std::unexpected(StorageError::invalid_value("cell json"));
    return std::move(*parsed);
}

// Finds the value at the requested path in one sample document and derives the field type and a
// short sample from it. The request's ids and label are expected to have passed
// validate_promote_request; the path is checked here.
std::expected<PromotePathPreview, StorageError> preview_in_table(const StoreHandle& store,
                                                                 const TableDefinition& table,
                                                                 const PromotePathRequest& request) {
    if (auto ok = model::validate_json_path(request.json_path); !ok) {
        return std::unexpected(ok.error());
    }
    // Only success matters here and the parsed path is dropped. The check runs before any sample
    // is read, so a path that cannot be parsed costs no database access.
    if (auto path = model::parse_json_path(request.json_path); !path) {
        return std::unexpected(path.error());
    }
    PromotePathPreview preview;
    preview.label = request.label;
    preview.json_path = request.json_path;
    json::Value document;
    // An attempt takes precedence: when both ids are given, the record is not read. provider_id is
    // filled only on this branch and keeps its default for a record sample.
    if (!model::is_blank(request.attempt_id)) {
        auto attempt = read_attempt_response(store, request.attempt_id);
        if (!attempt) return std::unexpected(attempt.error());
        preview.provider_id = attempt->provider_id;
        document = std::move(attempt->response);
    } else if (!model::is_blank(request.record_id)) {
        auto read = record_document(store, table, request);
        if (!read) return std::unexpected(read.error());
        document = std::move(*read);
    } else {
        return std::unexpected(StorageError::invalid_value("sample record"));
    }
    auto at = model::json_value_at_path(document, request.json_path);
    if (!at) return std::unexpected(at.error());
    // v refers into document, so document has to stay alive and unchanged until the sample has
    // been made.
    const json::Value& v = **at;
    // A null gives no hint of a type, so the user needs a sample in which the path has a value.
    if (v.is_null()) return std::unexpected(StorageError::invalid_value("promote path value"));
    if (v.is_bool()) {
        preview.field_type = FieldType::boolean();
    } else if (v.is_number()) {
        preview.field_type = FieldType::number();
    } else if (v.is_string()) {
        preview.field_type = FieldType::text();
    } else {
        // What remains is an object or an array.
        preview.field_type = FieldType::json();
    }
    // A string is shown without quotes, other values as compact JSON: the string Oslo gives Oslo,
    // an object gives text like {"a":1}.
    preview.samples.push_back(clip_sample(v.is_string() ? v.as_string() : json::to_compact(v)));
    return preview;
}

// Tells a failed load from a table that does not exist: the outer result carries the storage
// error, the inner optional is empty when there is no table.
std::expected<TableDefinition, StorageError> table_with_source(const StoreHandle& store,
                                                               const PromotePathRequest& first) {
    auto table = load_table(store, first.table_id);
    if (!table) return std::unexpected(table.error());
    if (!*table) return std::unexpected(StorageError::invalid_value("table"));
    if (!find_field_by_id((*table)->fields, first.field_id)) {
        return std::unexpected(StorageError::invalid_value("source field"));
    }
    return std::move(**table);
}

// The commit, the audit event and the insert of planned lookup fields right after the source
// in the order the user sees.
std::expected<PromoteResult, StorageError> add_lookup_fields(
    const StoreHandle& store, const TableDefinition& table, std::string_view source_field_id,
    const std::vector<PlannedField>& planned, std::string_view sample_id,
    const std::vector<std::string>& json_paths) {
    // The position is taken from the table as passed in, so the caller must hand over its latest
    // state, after any label repair.
    auto position = plan_new_field(store.connection(), table, source_field_id, true);
    if (!position) return std::unexpected(position.error());
    if (planned.empty()) return std::unexpected(StorageError::invalid_value("fields"));
    CommitScope scope;
    scope.table_ids = {table.id};
    // Each new id must be in the scope, because insert_promoted_fields refuses a field that its
    // commit does not name.
    for (const auto& p : planned) scope.field_ids.push_back(p.field.id);
    CommitSummary summary;
    summary.fields_added = planned.size();
    // A note describes one column by label and type. For a batch the summary carries only the
    // number of fields.
    if (planned.size() == 1) {
        summary.note =
            clip_commit_text(planned.front().field.label, planned.front().field.field_type.kind());
    }
    // The ids are copied before scope is moved into the commit; the audit event and the result
    // still need them.
    const std::vector<std::string> ids = scope.field_ids;
    auto commit = prepare_desktop_commit(store, false,
                                         planned.size() == 1 ? "Add column" : "Add columns",
                                         CommitKind::field_added, std::move(scope),
                                         std::move(summary), true);
    if (!commit) return std::unexpected(commit.error());
    auto audit = promote_audit_event(store.workspace_id(), ids, sample_id, json_paths);
    if (!audit) return std::unexpected(audit.error());
    // The new fields and their commit and audit records are written in this one call. The returned
    // cell count is only checked for an error: the fields planned by promote_json_paths are
    // formulas, which get no copy statement, so the count is 0.
    auto written = insert_promoted_fields(store, store.workspace_id(), table.id, source_field_id,
                                          planned, *position, *commit, *audit);
    if (!written) return std::unexpected(written.error());
    return PromoteResult{ids, commit->id};
}

}  // namespace

// Checks the form of the request without touching the store. The JSON path is not covered here;
// preview_in_table checks it.
std::expected<void, StorageError> validate_promote_request(const PromotePathRequest& request) {
    if (!model::is_valid_identifier(request.table_id)) {
        return std::unexpected(StorageError::invalid_value("table"));
    }
    if (!model::is_valid_identifier(request.field_id)) {
        return std::unexpected(StorageError::invalid_value("field"));
    }
    // The limit is in bytes, so a label with multi-byte characters reaches it with fewer
    // characters.
    if (request.label.size() > kMaxLabelBytes) {
        return std::unexpected(StorageError::invalid_value("field label"));
    }
    if (auto ok = model::validate_display_name("field label", request.label); !ok) return ok;
    // With an attempt id present the function ends here and a malformed record id goes unreported,
    // which matches preview_in_table, where the attempt is the sample that gets used.
    if (!model::is_blank(request.attempt_id)) {
        if (!model::is_valid_identifier(request.attempt_id)) {
            return std::unexpected(StorageError::invalid_value("attempt"));
        }
        return {};
    }
    if (!model::is_valid_identifier(model::trim_white_space(request.record_id))) {
        return std::unexpected(StorageError::invalid_value("record"));
    }
    return {};
}

// The request is validated before the table is loaded, so malformed ids never reach the store.
std::expected<PromotePathPreview, StorageError> preview_promote_path(
    const StoreHandle& store, const PromotePathRequest& request) {
    if (auto ok = validate_promote_request(request); !ok) return std::unexpected(ok.error());
    auto table = table_with_source(store, request);
    if (!table) return std::unexpected(table.error());
    return preview_in_table(store, *table, request);
}

// Turns the type seen in the sample into a formula field that reads the path from the source
// column. A number sample gives a lookup with a Number result, while an object or array gives one
// without a declared result type.
std::expected<model::FieldType, StorageError> json_lookup_field_type(
    std::string_view source_field_id, std::string_view json_path,
    const model::FieldType& sample_type) {
    std::optional<model::FormulaResultType> result_type;
    switch (sample_type.kind()) {
        case FieldType::Kind::Text:
            result_type = model::FormulaResultType::Text;
            break;
        case FieldType::Kind::Number:
            result_type = model::FormulaResultType::Number;
            break;
        case FieldType::Kind::Boolean:
            result_type = model::FormulaResultType::Boolean;
            break;
        default:
            break;  // a JSON value has no declared result type
    }
    auto definition = json_lookup_definition(source_field_id, json_path, result_type);
    if (!definition) return std::unexpected(definition.error());
    return FieldType::formula(std::move(*definition));
}

std::expected<AuditEvent, StorageError> promote_audit_event(
    std::string_view workspace_id, const std::vector<std::string>& field_ids,
    std::string_view sample_id, const std::vector<std::string>& json_paths) {
    // field_ids.front() is used for the request id below, so the list must not be empty.
    if (field_ids.empty()) return std::unexpected(StorageError::invalid_value("fields"));
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());
    AuditEvent event;
    event.actor_id = model::current_attribution().actor_id;
    event.workspace_id = std::string(workspace_id);
    event.capability = AuditCapability::TableTransform;
    event.action = AuditAction::ProviderResultApplied;
    event.decision = AuditDecision::Approved;
    event.object_ids = field_ids;
    // The sample id comes last, after the field ids, so the final entry of object_ids is not a
    // field.
    event.object_ids.emplace_back(sample_id);
    // Only the first field names the request: the ids a and b give "promote_a".
    event.request_id = "promote_" + field_ids.front();
    event.created_at_utc_ms = *now;
    json::Value metadata = json::Value::object();
    metadata.set("attempt_id", json::Value::string(std::string(sample_id)));
    // The metadata has two shapes. One field with one path is written under json_path and field_id
    // as plain strings, anything else under json_paths and field_ids as arrays, so a reader has to
    // handle both.
    if (field_ids.size() == 1 && json_paths.size() == 1) {
        metadata.set("json_path", json::Value::string(json_paths.front()));
        metadata.set("field_id", json::Value::string(field_ids.front()));
    } else {
        json::Value paths = json::Value::array();
        for (const auto& p : json_paths) paths.push_back(json::Value::string(p));
        json::Value ids = json::Value::array();
        for (const auto& id : field_ids) ids.push_back(json::Value::string(id));
        metadata.set("json_paths", std::move(paths));
        metadata.set("field_ids", std::move(ids));
    }
    event.redacted_metadata_json = json::to_compact(metadata);
    return event;
}

// Plans all requests before adding any field, so an error in the third request leaves the first
// two unadded as well. The fields then go in as one batch under a single commit and audit event.
std::expected<PromoteResult, StorageError> promote_json_paths(
    const StoreHandle& store, const std::vector<PromotePathRequest>& requests) {
    if (requests.empty() || requests.size() > kMaxPromoteRequests) {
        return std::unexpected(StorageError::invalid_value("fields"));
    }
    const PromotePathRequest& first = requests.front();
    // An unknown table or source field is refused before the repair below touches the table. The
    // loaded copy is dropped, because the repair returns the table that the rest works on.
    if (auto checked = table_with_source(store, first); !checked) {
        return std::unexpected(checked.error());
    }
    // A table whose labels repeat is repaired first, so new labels are judged against a table
    // without collisions.
    auto table = repair_duplicate_field_labels(store, first.table_id);
    if (!table) return std::unexpected(table.error());
    // labelled and keys start with the table's fields and grow with each planned one. Without
    // that, two requests with the same label would be given the same label or key.
    std::vector<Field> labelled = table->fields;
    std::vector<std::string> keys;
    for (const auto& f : table->fields) keys.push_back(f.key);
    std::vector<PlannedField> planned;
    std::vector<std::string> paths;
    for (const auto& request : requests) {
        // A batch has one source column, since a single position and source id are passed on for
        // all of its fields.
        if (request.table_id != first.table_id || request.field_id != first.field_id) {
            return std::unexpected(StorageError::invalid_value("lookup source"));
        }
        if (auto ok = validate_promote_request(request); !ok) return std::unexpected(ok.error());
        // Each request is sampled on its own, so paths from the same document can give different
        // types, for instance a number for one and text for the next.
        auto preview = preview_in_table(store, *table, request);
        if (!preview) return std::unexpected(preview.error());
        auto key = model::unique_field_key(request.label, keys, keys.size() + 1);
        if (!key) return std::unexpected(key.error());
        keys.push_back(key->key);
        auto type = json_lookup_field_type(request.field_id, request.json_path,
                                           preview->field_type);
        if (!type) return std::unexpected(type.error());
        // Labels are unique within a table: a repeated one takes the next free number.
        auto field = new_field_record(key->id, key->key,
                                      unique_label_among_fields(request.label, labelled, key->id),
                                      std::move(*type));
        if (!field) return std::unexpected(field.error());
        // The field is copied into labelled before it is moved into planned below; the other order
        // would record an emptied field.
        labelled.push_back(*field);
        auto source_path = model::parse_json_path(request.json_path);
        if (!source_path) return std::unexpected(source_path.error());
        // The parsed path is stored, because check_lookup compares it with the parsed literal of
        // the formula. The path as requested goes into paths for the audit event.
        planned.push_back(PlannedField{std::move(*field), std::move(*source_path)});
        paths.push_back(request.json_path);
    }
    // The audit event has room for one sample id, so the first request supplies it for the whole
    // batch, with the attempt preferred over the record as in the preview.
    const std::string sample_id =
        !model::is_blank(first.attempt_id) ? first.attempt_id : first.record_id;
    return add_lookup_fields(store, *table, first.field_id, planned, sample_id, paths);
}

std::expected<PromoteResult, StorageError> promote_json_path(const StoreHandle& store,
                                                             const PromotePathRequest& request) {
    // A single promote is a batch of one, so it gets the same label repair, checks and commit
    // handling.
    return promote_json_paths(store, {request});
}

}  // namespace zevadev::storage
