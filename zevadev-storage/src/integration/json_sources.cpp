/*
 * Finds the paths inside JSON cells that formulas can look up, and the kinds of value seen at
 * them. One way round, it samples rows, collects paths and builds a JSON_LOOKUP definition for
 * each; the other way, it parses a saved formula back to its source field and path and samples the
 * kinds found there. Both read rows through the same cell reader and reduce the kinds seen to a
 * single name or "unknown".
 */
#include "zevadev/storage/integration/json_sources.hpp"

#include <map>
#include <vector>

#include "zevadev/formula/definition.hpp"
#include "zevadev/formula/expr.hpp"
#include "zevadev/formula/parser.hpp"
#include "zevadev/model/cell_json.hpp"
#include "zevadev/model/input_binding.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/integration/json_cell_tree.hpp"
#include "zevadev/storage/integration/result_contract.hpp"

namespace zevadev::storage {

namespace {

using KindSet = std::set<std::string, std::less<>>;

// Null has no kind, so a null in one row does not turn a path of numbers into a mixed one.
std::optional<std::string_view> entry_kind(JsonTreeEntry::Kind kind) {
    switch (kind) {
        case JsonTreeEntry::Kind::Object:
        case JsonTreeEntry::Kind::Array: return "json";
        case JsonTreeEntry::Kind::String: return "text";
        case JsonTreeEntry::Kind::Number: return "number";
        case JsonTreeEntry::Kind::Boolean: return "boolean";
        case JsonTreeEntry::Kind::Null: break;
    }
    return std::nullopt;
}

// Has to give the same names as entry_kind, since both feed json_value_kind_summary and a path
// should be described the same way in either direction.
std::optional<std::string_view> value_kind(const platform::json::Value& v) {
    if (v.is_object() || v.is_array()) return "json";
    if (v.is_string()) return "text";
    if (v.is_number()) return "number";
    if (v.is_bool()) return "boolean";
    return std::nullopt;
}

std::optional<platform::json::Value> json_cell_document(const ScannedRecord& row,
                                                        std::string_view field_id) {
    auto cell = row.cells.find(std::string(field_id));
    // A field of a JSON type can still have cells held in another form; those are passed over
    // here.
    if (cell == row.cells.end() || !cell->second.is_json()) return std::nullopt;
    return model::read_json_text(cell->second.as_text());
}

}  // namespace

// Both extremes give "unknown": no kinds, as when just nulls were seen, and several, such as
// number and text.
std::string json_value_kind_summary(const KindSet& kinds) {
    return kinds.size() == 1 ? *kinds.begin() : std::string("unknown");
}

bool is_json_source_field(const model::Field& field) {
    return field.field_type.kind() == model::FieldType::Kind::Json ||
           field.field_type.kind() == model::FieldType::Kind::Enrichment;
}

// Paths gather in one map across the rows, so a path's kinds are the union of what the rows hold.
// The map is sorted, so the results come out in path order, not in the order of discovery.
std::vector<JsonSourcePath> infer_field_value_kinds(const model::Field& field,
                                                    std::span<const ScannedRecord> rows) {
    std::vector<JsonSourcePath> out;
    if (!is_json_source_field(field)) return out;
    std::map<std::string, KindSet, std::less<>> paths;
    for (const ScannedRecord& row : rows) {
        auto doc = json_cell_document(row, field.id);
        if (!doc) continue;
        // The stack below points into this tree, so it has to live until the walk of the row ends.
        const JsonTree tree = json_cell_tree(*doc, kJsonTreeLimit);
        // Last member first at every level: this order decides which paths are kept past the cap.
        std::vector<const JsonTreeEntry*> stack;
        for (const JsonTreeEntry& e : tree.entries) stack.push_back(&e);
        while (!stack.empty()) {
            const JsonTreeEntry& entry = *stack.back();
            stack.pop_back();
            // The display member of a result envelope is shown, not read.
            if (entry.path == "/_zevadev_display") continue;
            for (const JsonTreeEntry& c : entry.children) stack.push_back(&c);
            // A rejected path (too long, an empty or ".." segment) rejects every path beneath it.
            if (!model::validate_json_path(entry.path)) continue;
            const auto kind = entry_kind(entry.kind);
            auto it = paths.find(entry.path);
            if (it == paths.end()) {
                // Moves on instead of stopping: at the cap new paths are refused, but those
                // already kept can still gain kinds from this row and later ones.
                if (paths.size() >= kJsonSourcePaths) continue;
                it = paths.emplace(entry.path, KindSet{}).first;
            }
            // The path was added above even when the value is null, so a path that was null in the
            // sampled rows is still offered, as "unknown".
            if (kind) it->second.emplace(*kind);
        }
    }
    for (const auto& [path, kinds] : paths) {
        auto definition = json_lookup_definition(field.id, path, std::nullopt);
        // A path whose formula does not validate is left out, and the others still go through.
        if (!definition) continue;
        out.push_back({definition->expression, field.id, path, field.label + " \u2192 " + path,
                       definition->expression, json_value_kind_summary(kinds)});
    }
    return out;
}

// For field f1 and path "/a/b" the expression is JSON_LOOKUP({f1}, "/a/b"). lookup_field_source
// reads this shape back, so a change to the function name or the argument order has to be made in
// both.
std::expected<model::FormulaDefinition, model::StorageError> json_lookup_definition(
    std::string_view source_field_id, std::string_view path,
    std::optional<model::FormulaResultType> result_type) {
    if (auto ok = model::validate_json_path(path); !ok) return std::unexpected(ok.error());
    model::FormulaDefinition definition;
    definition.expression = "JSON_LOOKUP({" + std::string(source_field_id) + "}, ";
    // Appends the path as a quoted string, which is what makes it a text literal to the parser.
    platform::json::write_string(path, definition.expression);
    definition.expression += ")";
    definition.referenced_field_ids = {std::string(source_field_id)};
    definition.result_type = result_type;
    if (auto ok = formula::validate_formula_definition(definition); !ok)
        return std::unexpected(ok.error());
    return definition;
}

// The reverse of json_lookup_definition. It accepts a direct lookup with a literal text path, bare
// or inside the fallback wrapper, and gives nothing for other formulas. The returned pointer
// refers into fields, which must outlive the result; the path is a copy, since the parsed tree is
// gone on return.
std::optional<std::pair<const model::Field*, std::string>> lookup_field_source(
    const model::Field& field, std::span<const model::Field> fields) {
    const auto* formula = field.field_type.if_formula();
    if (!formula) return std::nullopt;
    auto tree = formula::parse_formula(formula->expression);
    if (!tree) return std::nullopt;
    const formula::FormulaExpr* call = &*tree;
    // A saved fallback wraps the lookup as the first of FIRST_NONBLANK's two arguments.
    if (call->kind == formula::FormulaExpr::Kind::Call && call->name == "FIRST_NONBLANK" &&
        call->children.size() == 2) {
        call = &call->children[0];
        if (call->kind != formula::FormulaExpr::Kind::Call) return std::nullopt;
    }
    if (call->kind != formula::FormulaExpr::Kind::Call || call->name != "JSON_LOOKUP" ||
        call->children.size() != 2)
        return std::nullopt;
    const formula::FormulaExpr& ref = call->children[0];
    const formula::FormulaExpr& path = call->children[1];
    if (ref.kind != formula::FormulaExpr::Kind::FieldRef ||
        path.kind != formula::FormulaExpr::Kind::Literal || !path.literal.is_text())
        return std::nullopt;
    const std::string& pointer = path.literal.as_text();
    if (!model::validate_json_path(pointer)) return std::nullopt;
    for (const model::Field& f : fields)
        if (f.id == ref.name)
            return is_json_source_field(f) ? std::optional(std::pair(&f, pointer)) : std::nullopt;
    return std::nullopt;
}

// Reads the path straight from the full document instead of a tree, so the tree's size limit does
// not hide a value here. Rows without a value at the path add no kind; if no row has one, the
// summary is "unknown".
std::optional<JsonLookupSource> describe_json_lookup_source(const model::Field& field,
                                                            std::span<const model::Field> fields,
                                                            std::span<const ScannedRecord> rows) {
    auto source = lookup_field_source(field, fields);
    if (!source) return std::nullopt;
    const auto& [source_field, path] = *source;
    KindSet kinds;
    for (const ScannedRecord& row : rows) {
        auto doc = json_cell_document(row, source_field->id);
        if (!doc) continue;
        if (const auto* value = value_at_pointer(*doc, path))
            if (auto kind = value_kind(*value)) kinds.emplace(*kind);
    }
    return JsonLookupSource{source_field->id, source_field->label, path,
                            json_value_kind_summary(kinds)};
}

}  // namespace zevadev::storage
