/*
 * Both public loaders end in one reader, which loads the table, orders its fields like the default
 * view's columns and lists each field followed by the JSON paths found inside it. With a field id
 * it also fills in that formula's expression, output kind and lookup. Results come in two layers:
 * the outer error is a store failure, the inner one a message for the editor, and the loaders
 * flatten both into one string. The sampled records are read once and shared by the path search
 * and the lookup.
 */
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
#include "zevadev/storage/integration/json_sources.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/tables.hpp"
#include "zevadev/storage/tables/view_columns.hpp"

namespace zevadev::app {

namespace {

// Store errors end the read; what the editor is told otherwise is the inner text.
using Inner = std::expected<FormulaContextData, std::string>;

// A missing table or field is returned as a value holding an inner error, so the caller sees a
// StorageError only when the store itself failed.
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
    // With fields A, B, C and columns B at 0 and A at 1, the ranks are 1, 0, 2 and the order is B,
    // A, C. C has no column and keeps its index.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        rank[i] = static_cast<std::int64_t>(i);
        for (const auto& c : *columns)
            if (c.field_id == fields[i].id) {
                rank[i] = c.position;
                break;
            }
    }
    // Indexes are sorted rather than the fields, so `fields` keeps the table's own order for the
    // searches below.
    std::vector<std::size_t> order(fields.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // A field without a column can share its rank with another field's position, so the sort has
    // to be stable to leave such a pair in index order.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return rank[a] < rank[b]; });

    std::vector<model::Field> json_fields;
    std::copy_if(fields.begin(), fields.end(), std::back_inserter(json_fields),
                 storage::is_json_source_field);
    std::vector<storage::ScannedRecord> sample;
    // Without a JSON source field no records are read, and the empty sample is passed on as it is.
    if (!json_fields.empty()) {
        auto read = storage::read_records_in_positions(store.connection(), table_id, 0,
                                                       kFormulaSampleRows, json_fields);
        if (!read) return std::unexpected(std::move(read.error()));
        sample = std::move(*read);
    }

    FormulaContextData data;
    for (std::size_t i : order) {
        // A field's own source leaves the last two members empty; only the path sources fill them.
        data.sources.push_back({fields[i].id, fields[i].label, {}, {}});
        auto derived = infer_field_value_kinds(fields[i], sample);
        std::move(derived.begin(), derived.end(), std::back_inserter(data.sources));
    }
    // A new formula has no field yet, so the sources alone are the answer and the expression stays
    // empty.
    if (!field_id) return Inner(std::move(data));

    auto it = std::find_if(fields.begin(), fields.end(),
                           [&](const model::Field& f) { return f.id == *field_id; });
    if (it == fields.end()) return Inner(std::unexpected(std::string("Field not found")));
    const auto* formula = it->field_type.if_formula();
    if (!formula) return Inner(std::unexpected(std::string("Not a formula field")));
    data.expression = formula->expression;
    data.output_kind = output_kind_of_definition(*formula);
    // The whole field list goes along because the lookup's source is another field of the table.
    data.json_lookup = json_lookup_of_field(*it, fields, sample);
    return Inner(std::move(data));
}

}  // namespace

// The storage function of the same name finds the paths; this one only reshapes them. Field "f1"
// with path "/a/b" gets the id "f1:/a/b".
std::vector<FormulaSource> infer_field_value_kinds(
    const model::Field& field, const std::vector<storage::ScannedRecord>& sample) {
    std::vector<FormulaSource> sources;
    // The id stays "<field id>:<path>": the editor writes it between braces when the label
    // holds one, which the lookup's own expression text always does.
    for (auto& path : storage::infer_field_value_kinds(field, sample))
        sources.push_back({field.id + ":" + path.json_path, std::move(path.label),
                           std::move(path.source_field_id),
                           std::move(path.reference_expression)});
    return sources;
}

std::optional<JsonLookup> json_lookup_of_field(const model::Field& field,
                                               const std::vector<model::Field>& fields,
                                               const std::vector<storage::ScannedRecord>& sample) {
    auto source = storage::describe_json_lookup_source(field, fields, sample);
    if (!source) return std::nullopt;
    // The members are filled by position, so this order must follow the declaration of JsonLookup.
    return JsonLookup{std::move(source->source_field_id), std::move(source->source_label),
                      std::move(source->json_path), std::move(source->value_type)};
}

FormulaContextResult load_formula_context(const storage::StoreHandle& store,
                                          std::string_view table_id,
                                          const std::optional<std::string>& field_id) {
    auto result = read_context(store, table_id, field_id);
    // Only a store error needs turning into text here; an inner message passes through the last
    // line unchanged.
    if (!result) return std::unexpected(result.error().display());
    return std::move(*result);
}

FormulaContextResult load_formula_context(const WorkspaceStoreAccess& access,
                                          std::string_view table_id,
                                          const std::optional<std::string>& field_id) {
    // The lambda holds its arguments by reference, which works because its result is awaited
    // before this function returns.
    auto result = read_through_access(access, [&](const storage::StoreHandle& store) {
        return read_context(store, table_id, field_id);
    });
    if (!result) return std::unexpected(std::move(result.error()));
    return std::move(*result);
}

}  // namespace zevadev::app
