/*
 * Decides whether an enrichment that sends rows to, or finds rows in, another table is configured
 * correctly. A fixed table of declared inputs per method drives the generic checks, after which
 * field ids and paths are resolved against the source and target tables. Sending methods then go
 * through a graph walk that refuses a setup where writes could travel back to the source table.
 * Checks stop at the first failure, and later ones rely on earlier ones, notably on the target
 * table having been found. The same reading of a field's target also answers whether a given field
 * writes to a given table.
 */
#include "zevadev/storage/integration/write_back_config.hpp"

#include <algorithm>
#include <charconv>
#include <set>

#include "zevadev/model/input_binding.hpp"

namespace zevadev::storage {

namespace json = platform::json;
using model::InputBinding;
using model::StorageError;

namespace {

using T = CatalogInputType;

// Declares an input that cannot be bound to a row field. An empty choices list is the default for
// inputs that are not enumerations.
WriteBackInput constant(const char* key, T type, bool required,
                        std::vector<std::string> choices = {}) {
    CatalogInputShape shape;
    shape.key = key;
    shape.type = type;
    shape.accepts_field = false;
    shape.choices = std::move(choices);
    return {std::move(shape), required};
}

// The counterpart for inputs that must come from the row: constants are turned off, and the input
// is always required.
WriteBackInput row_field(const char* key, T type) {
    CatalogInputShape shape;
    shape.key = key;
    shape.type = type;
    shape.accepts_constant = false;
    return {std::move(shape), true};
}

// Builds the error for one input, so refused("limit", "limit_out_of_range") names the argument
// "inputs.limit" and carries the reason as a fixed code.
std::unexpected<StorageError> refused(std::string_view key, const char* reason) {
    return std::unexpected(
        StorageError::invalid_argument("inputs." + std::string(key), reason));
}

// The result points into tables, so it holds only while that vector is left unchanged.
const WriteBackTable* find_table(const std::vector<WriteBackTable>& tables, std::string_view id) {
    for (const auto& t : tables) {
        if (t.id == id) return &t;
    }
    return nullptr;
}

bool has_field(const std::vector<Field>& fields, std::string_view id) {
    return std::any_of(fields.begin(), fields.end(), [&](const Field& f) { return f.id == id; });
}

// Null means either that the input is absent or that it is bound to something other than a
// constant. Callers that must tell the two apart need a separate presence check. The pointer
// refers into the input map.
const json::Value* constant_of(const model::InputMap& inputs, std::string_view key) {
    auto at = inputs.find(key);
    if (at == inputs.end()) return nullptr;
    const auto* value = at->second.if_value();
    return value != nullptr ? &value->value : nullptr;
}

// Conversion alone is not enough: the resulting pointer must also pass the JSON path check.
bool valid_dotted_path(const json::Value& item) {
    if (!item.is_string()) return false;
    auto pointer = model::dotted_path_to_pointer(item.as_string());
    return pointer && model::validate_json_path(*pointer);
}

// The constant text of a send field's target table, or none.
const std::string* writing_target(const model::FieldType& type) {
    const model::EnrichmentConfig* config = type.if_enrichment();
    // Only this provider's two sending methods count as writes. A find_rows field reads its
    // target, so it adds no edge to the cycle walk.
    if (config == nullptr || config->provider_id != kOwnProviderId) return nullptr;
    if (config->method_id != "send_row" && config->method_id != "send_list") return nullptr;
    const json::Value* target = constant_of(config->input_map, "target_table");
    return target != nullptr && target->is_string() ? &target->as_string() : nullptr;
}

}  // namespace

// The lists are built once and live until the program ends, so returning a reference is sound. An
// unknown method gets an empty list, which the config check takes to mean unsupported. Since
// send_list does not declare match_field, supplying it there is refused as an unknown input.
const std::vector<WriteBackInput>& write_back_method_inputs(std::string_view method_id) {
    static const std::vector<std::string> overwrite = {"supplied", "fill_empty"};
    static const std::vector<WriteBackInput> send_row = {
        constant("target_table", T::string, true), constant("mapping", T::array, true),
        constant("match_field", T::string, false),
        constant("overwrite", T::enum_, false, overwrite)};
    static const std::vector<WriteBackInput> send_list = {
        row_field("list", T::array), constant("target_table", T::string, true),
        constant("item_key", T::array, true), constant("mapping", T::array, true),
        constant("overwrite", T::enum_, false, overwrite)};
    static const std::vector<WriteBackInput> find_rows = {
        row_field("value", T::string), constant("target_table", T::string, true),
        constant("target_field", T::string, true), constant("return_fields", T::array, false),
        constant("limit", T::integer, false)};
    static const std::vector<WriteBackInput> none;
    if (method_id == "send_row") return send_row;
    if (method_id == "send_list") return send_list;
    if (method_id == "find_rows") return find_rows;
    return none;
}

// Checks each entry's shape, then its target field, then its source, and reports the first
// failure. The size limit is tested before any entry is looked at.
std::expected<void, StorageError> validate_write_back_mapping(
    std::string_view method_id, const json::Value& mapping,
    const std::vector<Field>& source_fields, const std::vector<Field>& target_fields) {
    if (!mapping.is_array()) return refused("mapping", "wrong_type");
    if (mapping.items().size() > kMaxWriteBackMappings) {
        return refused("mapping", "too_many_mappings");
    }
    for (const json::Value& entry : mapping.items()) {
        // A non-object entry yields null for both members, so it falls into the same wrong_type
        // refusal as a missing or non-string member.
        const json::Value* from = entry.is_object() ? entry.find("from") : nullptr;
        const json::Value* to = entry.is_object() ? entry.find("to_field_id") : nullptr;
        if (from == nullptr || to == nullptr || !from->is_string() || !to->is_string()) {
            return refused("mapping", "wrong_type");
        }
        if (!has_field(target_fields, to->as_string())) {
            return refused("mapping", "field_not_in_target");
        }
        // For send_list, from is a path inside a list item, so it can only be checked for form.
        // For other methods it is a field id that must exist in the source table.
        if (method_id == "send_list") {
            if (!valid_dotted_path(*from)) return refused("mapping", "invalid_path");
        } else if (!has_field(source_fields, from->as_string())) {
            return refused("mapping", "field_not_in_source");
        }
    }
    return {};
}

// Walks depth-first from the target along the tables its fields write to. The edge from source to
// target is implied by the starting point, so the new field need not be in tables yet. If A is to
// send to B, B sends to C and C sends to A, the walk visits B, C, A and refuses. A table sending
// to itself is refused on the first step.
std::expected<void, StorageError> find_write_back_cycle(std::string_view source_table_id,
                                                        std::string_view target_table_id,
                                                        const std::vector<WriteBackTable>& tables) {
    std::vector<std::string> stack{std::string(target_table_id)};
    std::set<std::string, std::less<>> visited;
    while (!stack.empty()) {
        // The id is moved out before the pop, which destroys the stack element.
        std::string id = std::move(stack.back());
        stack.pop_back();
        if (id == source_table_id) return refused("target_table", "table_enrichment_cycle");
        // Without the visited set, a loop that does not include the source, such as B to C and
        // back to B, would never end.
        if (!visited.insert(id).second) continue;
        const WriteBackTable* table = find_table(tables, id);
        // A table that is not in the list contributes no onward writes, so that branch ends here.
        if (table == nullptr) continue;
        for (const Field& f : table->fields) {
            if (const std::string* next = writing_target(f.field_type)) stack.push_back(*next);
        }
    }
    return {};
}

std::expected<void, StorageError> validate_write_back_config(
    const model::EnrichmentConfig& config, const WriteBackTable& source,
    const std::vector<WriteBackTable>& tables) {
    const auto& declared = write_back_method_inputs(config.method_id);
    // An empty input list marks an unknown method, and the error names the method and not an
    // input.
    if (config.provider_id != kOwnProviderId || declared.empty()) {
        return std::unexpected(StorageError::invalid_value("method"));
    }
    const model::InputMap& inputs = config.input_map;
    // Every supplied input must be declared and bound in a way its shape accepts. This runs before
    // the search for absent inputs, so an unknown key is reported ahead of a missing one.
    for (const auto& [key, binding] : inputs) {
        auto input = std::find_if(declared.begin(), declared.end(),
                                  [&](const WriteBackInput& d) { return d.shape.key == key; });
        if (input == declared.end()) return refused(key, "unknown_input");
        if (auto reason = check_catalog_input_binding(input->shape, binding)) {
            return std::unexpected(StorageError::invalid_argument("inputs." + key,
                                                                  std::string(*reason)));
        }
    }
    // Missing inputs are reported in declaration order: a send_row without target_table and
    // mapping is refused for target_table.
    for (const WriteBackInput& input : declared) {
        if (input.required && !inputs.contains(input.shape.key)) {
            return refused(input.shape.key, "missing_required");
        }
    }
    const json::Value* target_id = constant_of(inputs, "target_table");
    const WriteBackTable* target =
        find_table(tables, target_id != nullptr && target_id->is_string()
                               ? std::string_view(target_id->as_string())
                               : std::string_view());
    // The steps below dereference target, so nothing that needs its fields may move above this
    // line.
    if (target == nullptr) return refused("target_table", "target_table_not_found");
    // A binding can refer to a row field directly or to a path within one; either way the field
    // must exist in the source. Other bindings leave field null and pass.
    for (const auto& [key, binding] : inputs) {
        const std::string* field = nullptr;
        if (const auto* f = binding.if_field_id()) field = &f->field_id;
        if (const auto* p = binding.if_json_path()) field = &p->field_id;
        if (field != nullptr && !has_field(source.fields, *field)) {
            return refused(key, "field_not_in_source");
        }
    }
    // The two keys belong to different methods, so at most one is present by now, and an absent
    // one is passed over.
    for (const char* key : {"match_field", "target_field"}) {
        if (const json::Value* v = constant_of(inputs, key)) {
            if (!v->is_string() || !has_field(target->fields, v->as_string())) {
                return refused(key, "field_not_in_target");
            }
        }
    }
    if (const json::Value* v = constant_of(inputs, "return_fields"); v != nullptr && v->is_array()) {
        for (const json::Value& id : v->items()) {
            if (!id.is_string() || !has_field(target->fields, id.as_string())) {
                return refused("return_fields", "field_not_in_target");
            }
        }
    }
    if (const json::Value* v = constant_of(inputs, "limit")) {
        std::uint64_t n = 0;
        const std::string_view text = v->is_number() ? v->number_text() : std::string_view();
        // The digit test is needed because from_chars stops at the first character it cannot use:
        // "5.0" would otherwise be read as 5. The parse itself catches overflow, and then 1 and 10
        // pass while 0 and 11 are refused.
        const bool digits = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
            return c >= '0' && c <= '9';
        });
        if (!digits || std::from_chars(text.data(), text.data() + text.size(), n).ec !=
                           std::errc{} ||
            n < 1 || n > 10) {
            return refused("limit", "limit_out_of_range");
        }
    }
    if (const json::Value* v = constant_of(inputs, "item_key")) {
        // Emptiness is tested on its own because all_of is true for an empty list.
        if (!v->is_array() || v->items().empty() ||
            !std::all_of(v->items().begin(), v->items().end(), valid_dotted_path)) {
            return refused("item_key", "invalid_path");
        }
    }
    if (const json::Value* v = constant_of(inputs, "mapping")) {
        if (auto ok = validate_write_back_mapping(config.method_id, *v, source.fields,
                                                  target->fields);
            !ok) {
            return ok;
        }
    }
    // Finding rows writes nothing, so it cannot close a loop.
    if (config.method_id == "find_rows") return {};
    return find_write_back_cycle(source.id, target->id, tables);
}

// The item key tells the two kinds of send apart: a send_list field matches only with a non-empty
// key, a send_row field only with an empty one. For the key "k1", a send_list field aimed at the
// table gives true and a send_row field gives false.
bool field_writes_back_to(const model::FieldType& type, std::string_view table_id,
                          std::string_view item_key) {
    const std::string* target = writing_target(type);
    if (target == nullptr || *target != table_id) return false;
    // The enrichment pointer cannot be null here, because writing_target found a target through
    // it.
    const bool list = type.if_enrichment()->method_id == "send_list";
    return list ? !item_key.empty() : item_key.empty();
}

}  // namespace zevadev::storage
