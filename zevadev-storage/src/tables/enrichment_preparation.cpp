/*
 * Turns the field names people write in enrichment inputs into field ids, and checks a config
 * against the catalog's description of its method. normalize_input_map sends each binding through
 * normalize_binding, and the lookups behind it all end in find_field. check_config_against_catalog
 * passes the field ids on to the formula validator, so the map should be normalized before it gets
 * there. Its checks stop at the first failure, so their order decides which error the caller sees.
 */
#include "zevadev/storage/tables/enrichment_preparation.hpp"

#include <algorithm>
#include <set>

#include "zevadev/formula/source.hpp"
#include "zevadev/model/custom_http.hpp"
#include "zevadev/model/enrichment_template.hpp"
#include "zevadev/model/output_schema.hpp"
#include "zevadev/model/text.hpp"

namespace zevadev::storage {

using model::InputBinding;
using model::InputMap;
using model::StorageError;

namespace {

// The arrow takes three bytes in UTF-8, so the separator is five bytes long with its spaces. Code
// that skips it has to use size() and not a character count.
constexpr std::string_view kPathArrow = " \xE2\x86\x92 ";  // " → "
// Measured on the compact JSON text of an object or array literal; exactly 16384 bytes still
// passes.
constexpr std::size_t kMaxLiteralInputBytes = 16384;
// Counts bytes of the part after the dot, so a name in a non-Latin script reaches the limit with
// fewer characters.
constexpr std::size_t kMaxNamedItemBytes = 80;

std::unexpected<StorageError> invalid(const char* label) {
    return std::unexpected(StorageError::invalid_value(label));
}

// The field a reference names: its id, else its label. A label that two fields share names
// neither, so the reference is refused rather than bound to the first of them.
std::expected<const Field*, std::string> find_field(const std::vector<Field>& fields,
                                                    std::string_view text) {
    const std::string_view trimmed = model::trim_white_space(text);
    // The id is compared as written, while labels are trimmed on both sides. An exact id match
    // skips the duplicate check, so two fields labelled "Email" and "Email " block a reference by
    // label but not one by id.
    const bool is_id = std::any_of(fields.begin(), fields.end(),
                                   [&](const Field& f) { return f.id == text; });
    if (!is_id && std::count_if(fields.begin(), fields.end(), [&](const Field& f) {
                      return model::trim_white_space(f.label) == trimmed;
                  }) > 1) {
        return std::unexpected("two fields are named \"" + std::string(trimmed) + "\"");
    }
    return formula::resolve_field_name(fields, text);
}

std::expected<std::string, StorageError> resolve_reference(const std::vector<Field>& fields,
                                                           std::string_view text) {
    // The message from find_field is dropped here; the caller gets the text that failed and a list
    // of labels to choose from.
    if (auto found = find_field(fields, text)) return (*found)->id;
    std::vector<std::string> labels;
    // Stops at 50 labels so that a very wide table does not produce a huge error.
    for (std::size_t i = 0; i < fields.size() && i < 50; ++i) labels.push_back(fields[i].label);
    return std::unexpected(StorageError::unresolved_name(std::string(text), std::move(labels)));
}

// Rewrites the inside of one placeholder as id, path and optional '!'. With a field labelled
// Company whose id is f1, "Company → /name !" loses the '!' and the space before it, splits at the
// arrow and comes back as "f1/name!".
std::expected<std::string, StorageError> rewrite_placeholder(std::string_view text,
                                                             const std::vector<Field>& fields) {
    bool required = false;
    // The '!' has to come off before the lookup, or it would count as part of the name or path. It
    // is put back at the very end.
    if (text.ends_with('!')) {
        text.remove_suffix(1);
        text = model::trim_white_space_end(text);
        required = true;
    }
    auto lookup = [&](std::string_view name) { return find_field(fields, name); };
    const Field* field = nullptr;
    std::string path;
    if (const std::size_t arrow = text.find(kPathArrow); arrow != std::string_view::npos) {
        auto found = lookup(model::trim_white_space(text.substr(0, arrow)));
        if (!found) return std::unexpected(StorageError::invalid_formula_expression(found.error()));
        field = *found;
        path = model::trim_white_space(text.substr(arrow + kPathArrow.size()));
    } else {
        // The whole text is tried as a name before any slash is read as a path, so a field
        // labelled "Pros/Cons" is found as itself and not as a path inside "Pros".
        auto whole = lookup(model::trim_white_space(text));
        if (whole) {
            field = *whole;
        } else {
            // Splits at the first slash: "Company/address/city" looks up "Company" and keeps
            // "/address/city" as the path.
            const std::size_t slash = text.find('/');
            const std::string_view head =
                slash == std::string_view::npos ? std::string_view{}
                                                : model::trim_white_space(text.substr(0, slash));
            // With no slash, or nothing before it, there is no shorter name to try, so the error
            // of the whole-text lookup is the one reported.
            if (head.empty()) {
                return std::unexpected(StorageError::invalid_formula_expression(whole.error()));
            }
            auto found = lookup(head);
            if (!found) return std::unexpected(StorageError::invalid_formula_expression(found.error()));
            field = *found;
            path = "/" + std::string(text.substr(slash + 1));
        }
    }
    std::string out = field->id + path;
    if (required) out.push_back('!');
    return out;
}

// Copies the literal text unchanged and replaces only what stands between the braces. This relies
// on the placeholders coming in ascending order without overlap, because `at` only moves forward.
std::expected<std::string, StorageError> rewrite_template(std::string_view text,
                                                          const std::vector<Field>& fields) {
    auto placeholders = model::parse_input_template(text);
    if (!placeholders) return std::unexpected(placeholders.error());
    std::string out;
    std::size_t at = 0;
    for (const auto& p : *placeholders) {
        out.append(text.substr(at, p.start - at));
        // `start` is the offset of the opening brace and `end` is one past the closing one. In "Hi
        // {Name}!" they are 3 and 9, so this takes 4 bytes from offset 4, which is "Name".
        auto rewritten = rewrite_placeholder(text.substr(p.start + 1, p.end - p.start - 2), fields);
        if (!rewritten) return std::unexpected(rewritten.error());
        out.push_back('{');
        out += *rewritten;
        out.push_back('}');
        at = p.end;
    }
    out.append(text.substr(at));
    return out;
}

// Replaces field references by ids and keeps the kind of binding. For a JSON path only the field
// part is resolved; the path itself is carried over as it is.
std::expected<InputBinding, StorageError> normalize_binding(const InputBinding& binding,
                                                            const std::vector<Field>& fields) {
    if (const auto* f = binding.if_field_id()) {
        auto id = resolve_reference(fields, f->field_id);
        if (!id) return std::unexpected(id.error());
        return InputBinding::field_id(std::move(*id));
    }
    if (const auto* p = binding.if_json_path()) {
        auto id = resolve_reference(fields, p->field_id);
        if (!id) return std::unexpected(id.error());
        return InputBinding::json_path(std::move(*id), p->json_path);
    }
    if (const auto* t = binding.if_template()) {
        auto text = rewrite_template(t->template_text, fields);
        if (!text) return std::unexpected(text.error());
        return InputBinding::template_text(std::move(*text));
    }
    // Any other kind, such as a literal value, is returned unchanged.
    return binding;
}

// Looks for code points below U+0020 and from U+007F to U+009F. The text has to be decoded first:
// bytes 0x80 to 0x9F also occur inside ordinary multi-byte characters, so a byte scan would report
// controls that are not there.
bool has_control_character(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = model::next_code_point(text, pos);
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    }
    return false;
}

// The result points into `inputs`, so it must not outlive that vector; null means no input has the
// key.
const CatalogInputShape* find_input(const std::vector<CatalogInputShape>& inputs,
                                    std::string_view key) {
    for (const auto& input : inputs) {
        if (input.key == key) return &input;
    }
    return nullptr;
}

// "headers.X-Api-Version": one named item of a list of name/value pairs.
const CatalogInputShape* named_item_input(const std::vector<CatalogInputShape>& inputs,
                                          std::string_view key) {
    // Only the first dot separates, so "headers.X.Y" means the item "X.Y" of the list "headers".
    const std::size_t dot = key.find('.');
    if (dot == std::string_view::npos) return nullptr;
    const std::string_view suffix = key.substr(dot + 1);
    if (suffix.size() > kMaxNamedItemBytes || model::is_blank(suffix) ||
        has_control_character(suffix)) {
        return nullptr;
    }
    const CatalogInputShape* list = find_input(inputs, key.substr(0, dot));
    // The list has to hold exactly two item fields, name and then value, in that order.
    if (list == nullptr || list->type != CatalogInputType::array || list->items.size() != 2 ||
        list->items[0].key != "name" || list->items[1].key != "value") {
        return nullptr;
    }
    // Returns the shape of the value, not of the list, so the binding is checked as one single
    // value.
    return &list->items[1];
}

// Only a literal schema can be compiled at this point. An unmapped input, a binding of another
// kind and a literal that reads as no schema all pass.
std::expected<void, StorageError> check_output_schema_binding(const InputBinding* binding) {
    if (binding == nullptr) return {};
    const auto* literal = binding->if_value();
    if (literal == nullptr) return {};
    auto schema = model::read_schema_value(&literal->value);
    if (!schema) return std::unexpected(schema.error());
    if (!*schema) return {};
    auto compiled = model::compile_output_schema(**schema);
    if (!compiled) return std::unexpected(compiled.error());
    return {};
}

}  // namespace

std::expected<InputMap, StorageError> normalize_input_map(InputMap map,
                                                          const std::vector<Field>& fields,
                                                          std::string_view provider_id,
                                                          std::string_view method_id,
                                                          const CatalogView& catalog) {
    InputMap out;
    for (auto& [key, binding] : map) {
        // The test sits inside the loop, so an empty map is accepted even without the built-in
        // pack.
        if (!catalog.built_in_installed()) return invalid("provider pack");
        // A key without an alias keeps its name.
        std::string new_key = catalog.input_key_alias(provider_id, method_id, key).value_or(key);
        auto converted = normalize_binding(binding, fields);
        if (!converted) return std::unexpected(converted.error());
        // Old keys come in ascending order, so a later one overwrites an earlier one.
        out.insert_or_assign(std::move(new_key), std::move(*converted));
    }
    return out;
}

std::expected<void, StorageError> check_enrichment_method(const CatalogView& catalog,
                                                          std::string_view provider_id,
                                                          std::string_view method_id) {
    if (!catalog.method_backs_column(provider_id, method_id)) return invalid("integration method");
    return {};
}

// For the key "url" the argument is reported as "inputs.url".
StorageError input_argument_error(std::string_view key, std::string_view reason) {
    return StorageError::invalid_argument("inputs." + std::string(key), std::string(reason));
}

// Needs every required key and, if there are groups, at least one group that is mapped completely.
// With the groups {a, b} and {c}, mapping only a fails, while a with b, or c alone, passes. Only
// the presence of keys counts here, not what they are bound to.
bool one_of_satisfied(const CatalogMethodShape& method, const InputMap& map) {
    for (const auto& key : method.required_inputs) {
        if (!map.contains(key)) return false;
    }
    if (method.one_of.empty()) return true;
    return std::any_of(method.one_of.begin(), method.one_of.end(), [&](const auto& group) {
        return std::all_of(group.begin(), group.end(),
                           [&](const std::string& key) { return map.contains(key); });
    });
}

// Gives one text per group for use in messages: {first, last} and {email} become "first + last"
// and "email".
std::vector<std::string> one_of_group_texts(const std::vector<std::vector<std::string>>& groups) {
    std::vector<std::string> out;
    for (const auto& group : groups) {
        std::string text;
        for (const auto& key : group) {
            if (!text.empty()) text += " + ";
            text += key;
        }
        out.push_back(std::move(text));
    }
    return out;
}

// A literal counts as a secret by the name of its key or by its own content. Bindings with another
// source are skipped even under a secret-looking key, since the config then does not hold the
// value itself.
bool custom_http_has_literal_secret(const model::CustomHttpMethodConfig& http) {
    for (const model::Binding& binding : http.bindings) {
        const auto* literal = binding.source.if_literal();
        if (literal == nullptr) continue;
        if (model::is_secret_key_name(binding.key) ||
            model::json_value_holds_secret(literal->value)) {
            return true;
        }
    }
    return false;
}

std::expected<void, StorageError> check_config_against_catalog(
    const model::EnrichmentConfig& config, const formula::FieldIdSet& field_ids,
    const CatalogView& catalog) {
    const std::string& provider = config.provider_id;
    const std::string& method_id = config.method_id;
    // A provider that the installed pack does not list skips this test, but method_shape below
    // still has to know the method.
    if (catalog.built_in_installed() && catalog.provider_listed(provider)) {
        if (auto ok = check_enrichment_method(catalog, provider, method_id); !ok) return ok;
    }
    // A table method takes no credential, so a config that names one is refused instead of having
    // it ignored.
    if (catalog.built_in_method_gate(provider, method_id) == CatalogGate::table_method &&
        (config.credential_id || config.credential_source)) {
        return invalid("credential_not_applicable");
    }
    auto method = catalog.method_shape(provider, method_id);
    if (!method) return invalid("method");

    // Keys whose literal is an object or array; they are checked in this loop and kept away from
    // the formula validator further down.
    std::set<std::string, std::less<>> structured_literals;
    for (const auto& [key, binding] : config.input_map) {
        const CatalogInputShape* input = find_input(method->inputs, key);
        // An exact key goes first, so a catalog input that has a dot in its own key is not taken
        // for a list item.
        if (input == nullptr) input = named_item_input(method->inputs, key);
        if (input == nullptr) return std::unexpected(input_argument_error(key, "unknown_input"));
        if (auto reason = check_catalog_input_binding(*input, binding)) {
            return std::unexpected(input_argument_error(key, *reason));
        }
        if (const auto* literal = binding.if_value();
            literal && (literal->value.is_object() || literal->value.is_array())) {
            std::string text;
            platform::json::write_compact(literal->value, text);
            if (text.size() > kMaxLiteralInputBytes) {
                return std::unexpected(input_argument_error(key, "too_large"));
            }
            structured_literals.insert(key);
        }
    }
    for (const auto& key : method->required_inputs) {
        if (!config.input_map.contains(key)) {
            return std::unexpected(input_argument_error(key, "missing_required"));
        }
    }
    {
        // Structured literals leave both the required list and the copied map. Erasing them from
        // the map alone would hand the validator a required key with no binding.
        std::vector<std::string> required;
        for (const auto& key : method->required_inputs) {
            if (!structured_literals.contains(key)) required.push_back(key);
        }
        // Works on a copy because the schema and group checks below still need the complete input
        // map.
        model::EnrichmentConfig copy = config;
        for (const auto& key : structured_literals) copy.input_map.erase(key);
        if (auto ok = formula::validate_enrichment_config(copy, field_ids, required); !ok) {
            return ok;
        }
    }
    std::optional<std::string> schema_key;
    // The first input of the output schema type wins; an optional input named "schema" is used
    // only when there is none.
    for (const auto& input : method->inputs) {
        if (input.type == CatalogInputType::output_schema) {
            schema_key = input.key;
            break;
        }
    }
    if (!schema_key && std::find(method->optional_inputs.begin(), method->optional_inputs.end(),
                                 "schema") != method->optional_inputs.end()) {
        schema_key = "schema";
    }
    if (schema_key) {
        auto entry = config.input_map.find(*schema_key);
        if (auto ok = check_output_schema_binding(
                entry == config.input_map.end() ? nullptr : &entry->second);
            !ok) {
            return ok;
        }
    }
    // The required keys were already found above, so a failure here means that no group is
    // complete. The groups are listed in the form "first + last | email".
    if (!one_of_satisfied(*method, config.input_map)) {
        std::string reason = "missing_one_of: map one complete group: ";
        const auto texts = one_of_group_texts(method->one_of);
        for (std::size_t i = 0; i < texts.size(); ++i) {
            if (i > 0) reason += " | ";
            reason += texts[i];
        }
        return std::unexpected(StorageError::invalid_argument("inputs", std::move(reason)));
    }
    return {};
}

}  // namespace zevadev::storage
