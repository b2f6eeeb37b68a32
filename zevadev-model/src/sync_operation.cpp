/*
 * Builds the sync operations of a commit, writes them as JSON text and checks which workspace an
 * operation belongs to. Builders fill a payload and pass it with a number to operation(), which
 * derives the id from commit and number and copies the shared data from the commit. Separate
 * builder calls can hand out the same number, so a list joined from several calls needs
 * renumber_operation_ids before its ids are distinct. For output, payload_to_json writes the body
 * and sync_operation_to_json_text puts the outer keys around it. Both checks test the workspace
 * first and call the supplied check only if that passes.
 */
#include "zevadev/model/sync_operation.hpp"

#include <array>

#include "zevadev/model/ids.hpp"
#include "zevadev/platform/assert.hpp"

namespace zevadev::model {

namespace json = platform::json;

namespace {

// The id depends on nothing but the commit id and n, so rebuilding a commit in the same order
// gives the same ids. Commit "c7" with n = 2 gives "c7_op2". Two operations of one commit must not
// share n.
std::string operation_id(const SyncCommit& commit, std::size_t n) {
    return commit.id + "_op" + std::to_string(n);
}

// Fills what the builders have in common. commit_id is not set here; the commit argument supplies
// only its parent's id, next to the actor and the time.
SyncOperation operation(std::string_view workspace_id, const SyncCommit& commit,
                        std::string_view table_id, std::size_t n, SyncOperationPayload payload) {
    SyncOperation op;
    op.id = operation_id(commit, n);
    // The key equals the id, so code that changes one must change the other, as
    // renumber_operation_ids does.
    op.idempotency_key = op.id;
    op.workspace_id = std::string(workspace_id);
    op.table_id = std::string(table_id);
    op.actor_id = commit.actor_id;
    op.parent_commit_id = commit.parent_id;
    op.created_at_utc_ms = commit.created_at_utc_ms;
    op.payload = std::move(payload);
    return op;
}

json::Value text(std::string_view s) { return json::Value::string(std::string(s)); }

// Puts the kind name and the fields of the active payload type side by side in one object. The
// final else serves UpsertCells, the one type not named in a branch; a newly added type without
// its own branch would land there too.
json::Value payload_to_json(const SyncOperationPayload& p) {
    json::Value out = json::Value::object();
    out.append("kind", text(p.kind()));
    std::visit(
        [&](const auto& body) {
            using T = std::decay_t<decltype(body)>;
            if constexpr (std::is_same_v<T, sync_payload::UpsertTable>) {
                out.append("table_id", text(body.table_id));
                out.append("name", text(body.name));
                // The key is left out when no dedupe is set. The helper yields text, which is
                // parsed again so that it nests as a JSON value and not as a quoted string.
                if (body.dedupe) {
                    std::string dedupe;
                    write_table_dedupe(*body.dedupe, dedupe);
                    out.append("dedupe", *json::parse(dedupe));
                }
            } else if constexpr (std::is_same_v<T, sync_payload::UpsertField>) {
                out.append("table_id", text(body.table_id));
                out.append("field_id", text(body.field_id));
                out.append("key", text(body.key));
                out.append("label", text(body.label));
                out.append("field_type", write_field_type_value(body.field_type));
                out.append("position", json::Value::from_u64(body.position));
            } else if constexpr (std::is_same_v<T, sync_payload::DeleteField>) {
                out.append("table_id", text(body.table_id));
                out.append("field_id", text(body.field_id));
            } else if constexpr (std::is_same_v<T, sync_payload::UpsertView>) {
                out.append("view_id", text(body.view_id));
                out.append("name", text(body.name));
                // These three already hold JSON text and go out as strings, so a reader has to
                // parse them a second time. The interface definition below is embedded as a value
                // instead.
                out.append("filter_json", text(body.filter_json));
                out.append("sort_json", text(body.sort_json));
                out.append("column_layout_json", text(body.column_layout_json));
            } else if constexpr (std::is_same_v<T, sync_payload::UpsertInterface>) {
                // The nesting limit is set to 1,048,576 levels here and not left to the parser's
                // default. Text that fails to parse trips the assertion, so definition_json must
                // hold valid JSON before an operation is serialized.
                auto definition =
                    json::parse(body.definition_json, json::ParseOptions{.max_depth = 1u << 20});
                ZV_ASSERT(definition.has_value(), "a definition is written as JSON");
                out.append("interface", std::move(*definition));
            } else if constexpr (std::is_same_v<T, sync_payload::DeleteInterface>) {
                out.append("interface_id", text(body.interface_id));
            } else {
                out.append("table_id", text(body.table_id));
                // Each record becomes an object with its id and an array of cells. An empty record
                // list still writes an empty array, so the key is present either way.
                json::Value records = json::Value::array();
                for (const auto& record : body.records) {
                    json::Value cells = json::Value::array();
                    for (const auto& cell : record.cells) {
                        json::Value entry = json::Value::object();
                        entry.append("field_id", text(cell.field_id));
                        // The typed form names the value's kind, which keeps the number 5 apart
                        // from the text "5".
                        entry.append("value", cell_value_to_typed_json(cell.value));
                        cells.push_back(std::move(entry));
                    }
                    json::Value r = json::Value::object();
                    r.append("record_id", text(record.record_id));
                    r.append("cells", std::move(cells));
                    records.push_back(std::move(r));
                }
                out.append("records", std::move(records));
            }
        },
        p.payload);
    return out;
}

// Accepts 1 to 64 bytes of ASCII letters, digits, hyphen and underscore: "team_1-a" passes, "team
// 1" does not. Bytes of non-ASCII letters fall outside the ranges and fail.
bool is_workspace_id(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    for (const char c : id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

std::string_view SyncOperationPayload::kind() const noexcept {
    // Indexed by the variant's alternative number, so the names must stand in the order in which
    // the payload variant declares its types. Reordering or adding a type there requires the same
    // change here.
    static constexpr std::array<std::string_view, 7> kinds = {
        "upsert_table", "upsert_field",    "delete_field",    "upsert_view",
        "upsert_cells", "upsert_interface", "delete_interface"};
    return kinds[payload.index()];
}

std::string sync_operation_to_json_text(const SyncOperation& op) {
    json::Value out = json::Value::object();
    out.append("id", text(op.id));
    out.append("idempotency_key", text(op.idempotency_key));
    out.append("workspace_id", text(op.workspace_id));
    // Unset optional ids are omitted, not written as null.
    if (op.table_id) out.append("table_id", text(*op.table_id));
    out.append("actor_id", text(op.actor_id));
    if (op.parent_commit_id) out.append("parent_commit_id", text(*op.parent_commit_id));
    if (op.commit_id) out.append("commit_id", text(*op.commit_id));
    out.append("created_at_utc_ms", json::Value::from_i64(op.created_at_utc_ms));
    out.append("payload", payload_to_json(op.payload));
    return json::to_compact(out);
}

SyncOperation build_upsert_view_operation(std::string_view workspace_id, const SyncCommit& commit,
                                          std::string_view table_id, std::string_view view_id,
                                          std::string_view view_name, std::string_view filter_json,
                                          std::string_view sort_json) {
    // The column layout is fixed to an empty JSON object. The payload has no table id of its own;
    // the table is named only on the operation around it.
    sync_payload::UpsertView view{std::string(view_id), std::string(view_name),
                                  std::string(filter_json), std::string(sort_json), "{}"};
    return operation(workspace_id, commit, table_id, 0, {std::move(view)});
}

SyncOperation build_upsert_table_operation(std::string_view workspace_id, const SyncCommit& commit,
                                           std::string_view table_id, std::string_view table_name) {
    // No dedupe setting is sent, so the serialized payload has no "dedupe" key.
    sync_payload::UpsertTable table{std::string(table_id), std::string(table_name), std::nullopt};
    return operation(workspace_id, commit, table_id, 0, {std::move(table)});
}

// The table comes first as number 0 and field i follows as number i + 1, with i as its position.
// Two fields in commit "c7" give c7_op0 for the table, then c7_op1 and c7_op2 with positions 0 and
// 1.
std::vector<SyncOperation> build_table_create_operations(std::string_view workspace_id,
                                                         const SyncCommit& commit,
                                                         const SyncTable& table) {
    std::vector<SyncOperation> out;
    out.reserve(table.fields.size() + 1);
    out.push_back(build_upsert_table_operation(workspace_id, commit, table.id, table.name));
    for (std::size_t i = 0; i < table.fields.size(); ++i) {
        const Field& f = table.fields[i];
        sync_payload::UpsertField field{table.id, f.id, f.key, f.label, f.field_type, i};
        out.push_back(operation(workspace_id, commit, table.id, i + 1, {std::move(field)}));
    }
    return out;
}

// Makes one operation per listed id, numbered by its place in the list. An empty list gives no
// operations, and a repeated id gives a separate operation each time.
std::vector<SyncOperation> build_delete_field_operations(std::string_view workspace_id,
                                                         const SyncCommit& commit,
                                                         std::string_view table_id,
                                                         std::span<const std::string> field_ids) {
    std::vector<SyncOperation> out;
    out.reserve(field_ids.size());
    for (std::size_t i = 0; i < field_ids.size(); ++i)
        out.push_back(operation(workspace_id, commit, table_id, i,
                                {sync_payload::DeleteField{std::string(table_id), field_ids[i]}}));
    return out;
}

// Returns a list of one, which lets it serve as the builder that build_field_cells_operations
// calls for each record.
std::vector<SyncOperation> build_record_cells_operation(const SyncChangeContext& context,
                                                        const sync_payload::RecordCells& change) {
    sync_payload::UpsertCells cells{context.table_id, {change}};
    return {
        operation(context.workspace_id, context.commit, context.table_id, 0, {std::move(cells)})};
}

// Sets one field across many records by handing the builder a single-cell change per record and
// joining the results. The builder decides how many operations a record yields, including none.
std::vector<SyncOperation> build_field_cells_operations(
    const SyncChangeContext& context, std::string_view field_id,
    std::span<const std::pair<std::string, TypedCellValue>> values,
    const RecordCellsBuilder& builder) {
    std::vector<SyncOperation> out;
    for (const auto& [record_id, value] : values) {
        sync_payload::RecordCells change{record_id, {{std::string(field_id), value}}};
        for (SyncOperation& op : builder(context, change)) out.push_back(std::move(op));
    }
    // Builder calls do not know of each other: with build_record_cells_operation, three records
    // come back as three operations numbered 0. Renumbering the joined list makes them 0, 1 and 2.
    renumber_operation_ids(context.commit, out);
    return out;
}

// Overwrites ids by position, so call it once the list is complete and in its final order, with
// the commit the operations were built from.
void renumber_operation_ids(const SyncCommit& commit, std::vector<SyncOperation>& operations) {
    for (std::size_t i = 0; i < operations.size(); ++i) {
        operations[i].id = operation_id(commit, i);
        operations[i].idempotency_key = operations[i].id;
    }
}

// The comparison runs first, so an operation for another workspace reports revoked authorization
// even if its id is also malformed.
std::expected<void, StorageError> check_operation_for_workspace(
    const SyncOperation& op, std::string_view expected_workspace_id,
    const SyncOperationCheck& check) {
    if (op.workspace_id != expected_workspace_id)
        return std::unexpected(StorageError::authorization_revoked());
    // Both ids are equal at this point, so testing the expected one covers the operation's id as
    // well.
    if (!is_workspace_id(expected_workspace_id))
        return std::unexpected(StorageError::invalid_value("workspace"));
    return check(op, expected_workspace_id);
}

// Used where there is no particular workspace to compare with. The id need only be a valid
// identifier, and the supplied check receives no expected workspace.
std::expected<void, StorageError> check_operation_workspace(const SyncOperation& op,
                                                            const SyncOperationCheck& check) {
    if (!is_valid_identifier(op.workspace_id))
        return std::unexpected(StorageError::invalid_value("workspace"));
    return check(op, std::nullopt);
}

}  // namespace zevadev::model
