#include "store/formulas.hpp"

#include <algorithm>
#include <iterator>
#include <numeric>
#include <set>
#include <utility>

#include "shell/table/columns/field_change.hpp"
#include "zevadev/formula/checker.hpp"
#include "zevadev/formula/source.hpp"
#include "zevadev/model/cell_json.hpp"
#include "zevadev/model/input_binding.hpp"
#include "zevadev/model/json_shape.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/tables.hpp"
#include "zevadev/storage/tables/view_columns.hpp"

namespace zevadev::app {

namespace {

bool json_like(const model::Field& f) {
    return f.field_type.kind() == model::FieldType::Kind::Json ||
           f.field_type.kind() == model::FieldType::Kind::Enrichment;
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

    std::vector<model::Field> json_fields;
    std::copy_if(fields.begin(), fields.end(), std::back_inserter(json_fields), json_like);
    std::vector<storage::ScannedRecord> sample;
    if (!json_fields.empty()) {
        auto read = storage::read_records_in_positions(store.connection(), table_id, 0,
                                                       kFormulaSampleRows, json_fields);
        if (!read) return std::unexpected(std::move(read.error()));
        sample = std::move(*read);
    }

    FormulaContextData data;
    for (std::size_t i : order) {
        data.sources.push_back({fields[i].id, fields[i].label, {}, {}});
        auto derived = infer_field_value_kinds(fields[i], sample);
        std::move(derived.begin(), derived.end(), std::back_inserter(data.sources));
    }
    if (!field_id) return Inner(std::move(data));

    auto it = std::find_if(fields.begin(), fields.end(),
                           [&](const model::Field& f) { return f.id == *field_id; });
    if (it == fields.end()) return Inner(std::unexpected(std::string("Field not found")));
    const auto* formula = it->field_type.if_formula();
    if (!formula) return Inner(std::unexpected(std::string("Not a formula field")));
    data.expression = formula->expression;
    data.output_kind = output_kind_of_definition(*formula);
    data.json_lookup = json_lookup_of_field(*it, fields, sample);
    return Inner(std::move(data));
}

// Adds the paths of the values under `root` to `paths`, parents before their members, at most
// `kJsonCellEntries` values of the cell and `kJsonSourcePaths` paths in all.
void collect_json_paths(const platform::json::Value& root, std::set<std::string>& paths) {
    namespace json = platform::json;
    std::size_t budget = kJsonCellEntries;
    // (value, its path); members are pushed in reverse so they are taken in document order.
    std::vector<std::pair<const json::Value*, std::string>> stack;
    auto push_members = [&](const json::Value& v, const std::string& path) {
        std::vector<std::pair<const json::Value*, std::string>> members;
        if (v.is_object()) {
            for (const auto& m : v.members()) {
                const std::string segment = model::replace_char_with_pair(
                    model::replace_char_with_pair(m.key, '~', "~0"), '/', "~1");
                // The display member of a result envelope is shown, not read.
                if (path.empty() && segment == "_zevadev_display") continue;
                members.emplace_back(&m.value, path + "/" + segment);
            }
        } else if (v.is_array()) {
            std::size_t i = 0;
            for (const auto& item : v.items())
                members.emplace_back(&item, path + "/" + std::to_string(i++));
        }
        for (auto it = members.rbegin(); it != members.rend(); ++it)
            stack.push_back(std::move(*it));
    };
    push_members(root, "");
    while (!stack.empty() && budget > 0) {
        auto [value, path] = std::move(stack.back());
        stack.pop_back();
        --budget;
        // A rejected path (too long, an empty or ".." segment) rejects every path beneath it.
        if (!model::validate_json_path(path)) continue;
        if (paths.size() < kJsonSourcePaths || paths.contains(path)) paths.insert(path);
        push_members(*value, path);
    }
}

}  // namespace

std::vector<FormulaSource> infer_field_value_kinds(
    const model::Field& field, const std::vector<storage::ScannedRecord>& sample) {
    std::vector<FormulaSource> sources;
    if (!json_like(field)) return sources;
    std::set<std::string> paths;
    for (const auto& record : sample) {
        auto cell = record.cells.find(field.id);
        if (cell == record.cells.end() || !cell->second.is_json()) continue;
        auto doc = model::read_json_text(cell->second.as_text());
        if (!doc) continue;
        collect_json_paths(*doc, paths);
    }
    for (const auto& path : paths) {
        const std::string quoted = platform::json::to_compact(platform::json::Value::string(path));
        sources.push_back({field.id + ":" + path, field.label + " \u2192 " + path, field.id,
                           "JSON_LOOKUP({" + field.id + "}, " + quoted + ")"});
    }
    return sources;
}

std::optional<JsonLookup> json_lookup_of_field(const model::Field& field,
                                               const std::vector<model::Field>& fields,
                                               const std::vector<storage::ScannedRecord>& sample) {
    const auto* formula = field.field_type.if_formula();
    if (!formula) return std::nullopt;
    // The lookup stands alone or as the first of FIRST_NONBLANK's two arguments (the form a
    // fallback is saved in).
    model::FormulaDefinition primary = *formula;
    primary.expression = formula::split_formula_fallback(formula->expression).main;
    auto parts = formula::json_lookup_formula_parts(primary);
    if (!parts || !model::validate_json_path(parts->path)) return std::nullopt;
    auto source = std::find_if(fields.begin(), fields.end(), [&](const model::Field& f) {
        return f.id == parts->source_field_id;
    });
    if (source == fields.end() || !json_like(*source)) return std::nullopt;
    std::optional<std::string_view> kind;
    bool mixed = false;
    for (const auto& record : sample) {
        auto cell = record.cells.find(source->id);
        if (cell == record.cells.end() || !cell->second.is_json()) continue;
        auto value = model::cell_json_pointer_value(cell->second, parts->path);
        if (!value || value->is_null()) continue;
        std::string_view k = value->is_boolean() ? "boolean"
                             : value->is_number() ? "number"
                             : value->is_text()   ? "text"
                                                  : "json";
        if (kind && *kind != k) mixed = true;
        kind = k;
    }
    return JsonLookup{source->id, source->label, parts->path,
                      kind && !mixed ? std::string(*kind) : std::string("unknown")};
}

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
