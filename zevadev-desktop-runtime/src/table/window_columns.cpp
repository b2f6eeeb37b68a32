/*
 * Builds the column list that a table window shows, then fills in the details that need the store.
 * build_window_columns joins each field with its stored view placement and sorts the result;
 * fill_column_sources adds import origins, lookup references and JSON paths to that list;
 * visible_window_columns copies out the shown columns. Sorting breaks the match between list index
 * and field index, so the second step finds fields by id.
 */
#include "zevadev/desktop_runtime/table/window_columns.hpp"

#include <algorithm>

#include "zevadev/storage/reads/query_store.hpp"

namespace zevadev::desktop_runtime {

using model::FieldType;
using model::StorageError;

// A recognised JSON lookup hides the real field type, so code that compares type_name later sees
// "lookup" and not "json".
std::string_view window_type_name(const FieldType& type, bool json_lookup) noexcept {
    if (json_lookup) return "lookup";
    return model::field_type_name(type);
}

std::vector<WindowColumn> build_window_columns(std::span<const model::Field> fields,
                                               std::span<const storage::ViewColumn> view_columns,
                                               ColumnSourceServices& services) {
    const std::vector<model::Field> field_list(fields.begin(), fields.end());
    const std::vector<storage::ViewColumn> column_list(view_columns.begin(), view_columns.end());
    // Placements are read below by field index, so entry i must belong to fields[i].
    const auto placements = storage::merge_fields_with_columns(field_list, column_list);
    std::vector<WindowColumn> out;
    out.reserve(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const model::Field& field = fields[i];
        const FieldType& type = field.field_type;
        WindowColumn column;
        column.field_id = field.id;
        column.key = field.key;
        column.label = field.label;
        column.type_name = std::string(
            window_type_name(type, services.recognise_json_lookup(field, fields).has_value()));
        if (type.kind() == FieldType::Kind::SingleSelect ||
            type.kind() == FieldType::Kind::MultiSelect) {
            for (const auto& choice : type.select_config().choices) {
                column.choices.emplace_back(choice.name, choice.color);
            }
        }
        if (type.kind() == FieldType::Kind::Enrichment) {
            column.source = services.enrichment_column_labels(type.enrichment_config());
        }
        if (type.kind() == FieldType::Kind::Formula) {
            column.formula = type.formula_definition().expression;
        }
        column.position = placements[i].position;
        column.width_px = static_cast<std::int32_t>(placements[i].width_px);
        column.visible = placements[i].visible;
        out.push_back(std::move(column));
    }
    // Equal positions fall back to the field id, so ties do not depend on input order: positions
    // 2, 1, 1 with ids a, c, b come out as b, c, a.
    std::stable_sort(out.begin(), out.end(), [](const WindowColumn& a, const WindowColumn& b) {
        if (a.position != b.position) return a.position < b.position;
        return a.field_id < b.field_id;
    });
    return out;
}

// Expects columns from build_window_columns and edits them in place. On a storage error it returns
// at once, and columns handled before that keep their changes.
std::expected<void, StorageError> fill_column_sources(storage::QueryStore& store,
                                                      const storage::TableDefinition& table,
                                                      std::vector<WindowColumn>& columns,
                                                      ColumnSourceServices& services) {
    for (auto& column : columns) {
        if (column.key != "list_import_origin" || column.type_name != "json") continue;
        auto provider = services.list_import_provider_id(store, table.id, column.field_id);
        if (!provider) return std::unexpected(std::move(provider.error()));
        // The outer value reports a storage failure. The inner one is empty when no provider is
        // recorded, which is not an error and leaves source as it was.
        if (!*provider) continue;
        if (auto entry = services.catalog_provider(**provider)) {
            column.source =
                ColumnSource{**provider, entry->display_name, entry->source_name, column.label};
        }
    }
    // One sample of records is shared by the whole loop below, so the store is not sampled again
    // for each column.
    auto samples = storage::sample_json_records(store, table.id, table.fields);
    if (!samples) return std::unexpected(std::move(samples.error()));
    for (auto& column : columns) {
        auto it = std::find_if(table.fields.begin(), table.fields.end(),
                               [&](const model::Field& f) { return f.id == column.field_id; });
        // A column whose field is not in the table definition keeps the values it already had.
        if (it == table.fields.end()) continue;
        column.lookup = services.json_lookup_reference(*it, table.fields, *samples);
        const auto kind = it->field_type.kind();
        if (kind == FieldType::Kind::Json || kind == FieldType::Kind::Enrichment) {
            column.json_paths = services.infer_field_value_kinds(*it, *samples);
        }
    }
    return {};
}

std::vector<WindowColumn> visible_window_columns(const std::vector<WindowColumn>& columns) {
    std::vector<WindowColumn> out;
    for (const auto& column : columns) {
        if (column.visible) out.push_back(column);
    }
    return out;
}

}  // namespace zevadev::desktop_runtime
