#include "store/formulas.hpp"

#include <algorithm>
#include <numeric>

#include "shell/table/columns/field_change.hpp"
#include "zevadev/formula/checker.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/tables.hpp"
#include "zevadev/storage/tables/view_columns.hpp"

namespace zevadev::app {

namespace {

// The kind the lookup's declared result stands for; the fallback's literal must match it.
std::string lookup_value_kind(model::FormulaResultType kind) {
    switch (kind) {
        case model::FormulaResultType::Number:
            return "number";
        case model::FormulaResultType::Boolean:
            return "boolean";
        case model::FormulaResultType::Text:
            return "text";
        default:
            return "unknown";
    }
}

// Store errors end the read; what the editor is told otherwise is the inner text.
using Inner = std::expected<FormulaContextData, std::string>;

std::expected<Inner, model::StorageError> read_context(const storage::StoreHandle& store,
                                                       std::string_view table_id,
                                                       const std::optional<std::string>& field_id) {
    auto table = storage::load_table(store, table_id);
    if (!table) return std::unexpected(std::move(table.error()));
    if (!*table) return Inner(std::unexpected(std::string("Table not found")));
    const auto& fields = (*table)->fields;
    auto columns = storage::load_view_columns(store.connection(), table_id,
                                              storage::default_view_id(table_id));
    if (!columns) return std::unexpected(std::move(columns.error()));

    // Rank: the view column's position, else the field's index; ties by index.
    std::vector<std::int64_t> rank(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        rank[i] = static_cast<std::int64_t>(i);
        for (const auto& c : *columns)
            if (c.field_id == fields[i].id) {
                rank[i] = c.position;
                break;
            }
    }
    std::vector<std::size_t> order(fields.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return rank[a] < rank[b]; });

    FormulaContextData data;
    for (std::size_t i : order) data.sources.push_back({fields[i].id, fields[i].label, {}, {}});
    if (!field_id) return Inner(std::move(data));

    auto it = std::find_if(fields.begin(), fields.end(),
                           [&](const model::Field& f) { return f.id == *field_id; });
    if (it == fields.end()) return Inner(std::unexpected(std::string("Field not found")));
    const auto* formula = it->field_type.if_formula();
    if (!formula) return Inner(std::unexpected(std::string("Not a formula field")));
    data.expression = formula->expression;
    data.output_kind = output_kind_of_definition(*formula);
    if (auto parts = formula::json_lookup_formula_parts(*formula)) {
        auto source = std::find_if(fields.begin(), fields.end(), [&](const model::Field& f) {
            return f.id == parts->source_field_id;
        });
        if (source != fields.end() &&
            (source->field_type.kind() == model::FieldType::Kind::Json ||
             source->field_type.kind() == model::FieldType::Kind::Enrichment))
            data.json_lookup =
                JsonLookup{source->id, source->label, parts->path, lookup_value_kind(parts->kind)};
    }
    return Inner(std::move(data));
}

}  // namespace

FormulaContextResult load_formula_context(const storage::StoreHandle& store,
                                          std::string_view table_id,
                                          const std::optional<std::string>& field_id) {
    auto result = read_context(store, table_id, field_id);
    if (!result) return std::unexpected(result.error().display());
    return std::move(*result);
}

FormulaContextResult load_formula_context(const WorkspaceStoreAccess& access,
                                          std::string_view table_id,
                                          const std::optional<std::string>& field_id) {
    auto result = read_through_access(access, [&](const storage::StoreHandle& store) {
        return read_context(store, table_id, field_id);
    });
    if (!result) return std::unexpected(std::move(result.error()));
    return std::move(*result);
}

}  // namespace zevadev::app
