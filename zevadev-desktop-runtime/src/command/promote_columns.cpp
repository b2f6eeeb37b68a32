#include "zevadev/desktop_runtime/command/promote_columns.hpp"

#include <array>

#include "zevadev/model/ids.hpp"
#include "zevadev/model/input_binding.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/model/validation.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/reads/record_cells.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/column_commands.hpp"
#include "zevadev/storage/tables/field_command_support.hpp"
#include "zevadev/storage/tables/field_insertion.hpp"
#include "zevadev/storage/tables/table_commit.hpp"
#include "zevadev/storage/tables/tables.hpp"

namespace zevadev::desktop_runtime {

namespace {

using model::StorageError;
namespace json = platform::json;

constexpr std::size_t kMaxLabelBytes = 80;
constexpr std::size_t kMaxSampleCharacters = 120;

// The first 120 characters (not bytes) and "…" for a longer text.
std::string clip_sample(std::string text) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (characters++ == kMaxSampleCharacters) {
            text.resize(i);
            return text + "\u2026";
        }
    }
    return text;
}

// The record's source cell as a JSON document.
std::expected<json::Value, StorageError> sample_document(const storage::StoreHandle& store,
                                                         const storage::TableDefinition& table,
                                                         const PromoteItem& item) {
    const std::array<std::string, 1> records{std::string(model::trim_white_space(item.record_id))};
    const std::array<std::string, 1> fields{item.source_field_id};
    auto cells = storage::load_record_cells(store.connection(), item.table_id, records,
                                            storage::field_type_map(table.fields), fields);
    if (!cells) return std::unexpected(cells.error());
    auto record = cells->find(records[0]);
    if (record == cells->end()) return std::unexpected(StorageError::invalid_value("record"));
    auto cell = record->second.find(item.source_field_id);
    if (cell == record->second.end() || cell->second.is_null())
        return std::unexpected(StorageError::invalid_value("cell"));
    if (!cell->second.is_json() && !cell->second.is_text())
        return std::unexpected(StorageError::invalid_value("cell json"));
    auto parsed = json::parse(cell->second.as_text());
    if (!parsed) return std::unexpected(StorageError::invalid_value("cell json"));
    return std::move(*parsed);
}

std::expected<const storage::TableDefinition*, StorageError> table_with_source(
    const std::optional<storage::TableDefinition>& table, const PromoteItem& item) {
    if (!table) return std::unexpected(StorageError::invalid_value("table"));
    if (!storage::find_field_by_id(table->fields, item.source_field_id))
        return std::unexpected(StorageError::invalid_value("source field"));
    return &*table;
}

}  // namespace

std::expected<void, StorageError> validate_promote_item(const PromoteItem& item) {
    if (!model::is_valid_identifier(item.table_id))
        return std::unexpected(StorageError::invalid_value("table"));
    if (!model::is_valid_identifier(item.source_field_id))
        return std::unexpected(StorageError::invalid_value("field"));
    if (item.label.size() > kMaxLabelBytes)
        return std::unexpected(StorageError::invalid_value("field label"));
    if (auto ok = model::validate_display_name("field label", item.label); !ok) return ok;
    if (!model::trim_white_space(item.attempt_id).empty()) {
        if (!model::is_valid_identifier(item.attempt_id))
            return std::unexpected(StorageError::invalid_value("attempt"));
        return {};
    }
    if (!model::is_valid_identifier(model::trim_white_space(item.record_id)))
        return std::unexpected(StorageError::invalid_value("record"));
    return {};
}

std::expected<PromotePlan, StorageError> promote_sample_plan(const storage::StoreHandle& store,
                                                             const PromoteItem& item) {
    if (auto ok = validate_promote_item(item); !ok) return std::unexpected(ok.error());
    if (auto ok = model::validate_json_path(item.json_path); !ok)
        return std::unexpected(ok.error());
    if (auto sql_path = model::parse_json_path(item.json_path); !sql_path)
        return std::unexpected(sql_path.error());
    // This store keeps no enrichment attempts apart from their cells.
    if (!model::trim_white_space(item.attempt_id).empty())
        return std::unexpected(StorageError::invalid_value("attempt"));
    auto table = storage::load_table(store, item.table_id);
    if (!table) return std::unexpected(table.error());
    auto checked = table_with_source(*table, item);
    if (!checked) return std::unexpected(checked.error());
    auto document = sample_document(store, **checked, item);
    if (!document) return std::unexpected(document.error());
    auto value = model::json_value_at_path(*document, item.json_path);
    if (!value) return std::unexpected(value.error());
    const json::Value& v = **value;
    PromotePlan plan;
    plan.label = item.label;
    plan.json_path = item.json_path;
    if (v.is_null()) return std::unexpected(StorageError::invalid_value("promote path value"));
    if (v.is_bool()) {
        plan.field_type = model::FieldType::boolean();
    } else if (v.is_number()) {
        plan.field_type = model::FieldType::number();
    } else if (v.is_string()) {
        plan.field_type = model::FieldType::text();
    } else {
        plan.field_type = model::FieldType::json();
    }
    plan.samples.push_back(clip_sample(v.is_string() ? v.as_string() : json::to_compact(v)));
    return plan;
}

model::FieldType json_lookup_field_type(const std::string& source_field_id,
                                        const std::string& json_path,
                                        const model::FieldType& sample_type) {
    model::FormulaDefinition definition;
    definition.expression = "JSON_LOOKUP({" + source_field_id + "}, ";
    json::write_string(json_path, definition.expression);
    definition.expression += ")";
    definition.referenced_field_ids = {source_field_id};
    switch (sample_type.kind()) {
        case model::FieldType::Kind::Text:
            definition.result_type = model::FormulaResultType::Text;
            break;
        case model::FieldType::Kind::Number:
            definition.result_type = model::FormulaResultType::Number;
            break;
        case model::FieldType::Kind::Boolean:
            definition.result_type = model::FormulaResultType::Boolean;
            break;
        default:
            break;  // a JSON value has no declared result type
    }
    return model::FieldType::formula(std::move(definition));
}

std::expected<model::Field, StorageError> promote_json_path(const storage::StoreHandle& store,
                                                            const PromoteItem& item) {
    auto plan = promote_sample_plan(store, item);
    if (!plan) return std::unexpected(plan.error());
    // A table whose labels repeat is repaired first, so the new label is judged against a
    // table without collisions.
    auto table = storage::repair_duplicate_field_labels(store, item.table_id);
    if (!table) return std::unexpected(table.error());
    auto position = storage::plan_new_field(store.connection(), *table, item.source_field_id, true);
    if (!position) return std::unexpected(position.error());
    auto field = storage::plan_field_label_and_key(
        table->fields, item.label,
        json_lookup_field_type(item.source_field_id, item.json_path, plan->field_type));
    if (!field) return field;
    storage::CommitScope scope;
    scope.table_ids = {item.table_id};
    scope.field_ids = {field->id};
    storage::CommitSummary summary;
    summary.fields_added = 1;
    summary.note = storage::clip_commit_text(field->label, field->field_type.kind());
    auto commit = storage::prepare_desktop_commit(store, false, "Add column",
                                                  storage::CommitKind::field_added,
                                                  std::move(scope), std::move(summary), true);
    if (!commit) return std::unexpected(commit.error());
    if (auto ok = storage::insert_field_beside(store, store.workspace_id(), item.table_id, *field,
                                               *position, item.source_field_id, true, *commit);
        !ok) {
        return std::unexpected(ok.error());
    }
    return field;
}

std::expected<PromotePlan, CommandError> plan_promote_columns_command(OpenWorkspace& workspace,
                                                                      const AccessState& access,
                                                                      PromoteItem item) {
    // Validated before any lock is taken.
    if (auto ok = validate_promote_item(item); !ok)
        return std::unexpected(CommandError(ok.error()));
    return run_command(
        workspace, access, WorkspaceCapability::Read,
        [&](const storage::StoreHandle& store) { return promote_sample_plan(store, item); });
}

std::expected<model::Field, CommandError> promote_json_path_command(OpenWorkspace& workspace,
                                                                    const AccessState& access,
                                                                    PromoteItem item) {
    return run_command(
        workspace, access, WorkspaceCapability::Edit,
        [&](const storage::StoreHandle& store) { return promote_json_path(store, item); });
}

}  // namespace zevadev::desktop_runtime
