/*
 * Adds and updates enrichment columns, including adding one together with formula columns that
 * read properties of its structured result. Input is checked and a complete field is built in
 * memory first; the commit record is prepared next, and only then is anything written. Both ways
 * of adding share one planning step, and the update path shares its config checks. An update
 * repeats its reads inside a transaction, because the table may have changed since the first look.
 * Custom HTTP methods need extra care: their ids, saved keys and endpoint origin must stay in
 * step.
 */
#include "zevadev/storage/tables/enrichment_fields.hpp"

#include <algorithm>
#include <set>

#include "sql.hpp"
#include "zevadev/formula/enrichment.hpp"
#include "zevadev/model/custom_http.hpp"
#include "zevadev/model/field_semantics.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/input_binding.hpp"
#include "zevadev/model/output_schema.hpp"
#include "zevadev/model/import/aliases.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/model/validation.hpp"
#include "zevadev/storage/audit_log.hpp"
#include "zevadev/storage/credentials/provider_credential_edits.hpp"
#include "zevadev/storage/integration/json_sources.hpp"
#include "zevadev/storage/integration/write_back_config.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/catalog_view.hpp"
#include "zevadev/storage/tables/column_commands.hpp"
#include "zevadev/storage/tables/enrichment_preparation.hpp"
#include "zevadev/storage/tables/field_command_support.hpp"
#include "zevadev/storage/tables/field_insertion.hpp"
#include "zevadev/storage/tables/promote.hpp"
#include "zevadev/storage/tables/table_commit.hpp"
#include "zevadev/storage/tables/tables.hpp"
#include "zevadev/storage/tables/waterfalls.hpp"

namespace zevadev::storage {

using detail::Result;
using detail::Statement;
using model::EnrichmentConfig;
using model::FieldType;
using model::StorageError;
namespace json = platform::json;

namespace {

constexpr const char* kLiteralCredential = "literal credential; put keys in the API key field";

std::unexpected<StorageError> invalid(const char* label) {
    return std::unexpected(StorageError::invalid_value(label));
}

Result<TableDefinition> load_existing_table(const StoreHandle& store, std::string_view table_id) {
    auto table = load_table(store, table_id);
    if (!table) return std::unexpected(table.error());
    // A load that succeeds but finds no table becomes an error here, so callers can use the result
    // without a second test.
    if (!*table) return invalid("table");
    return std::move(**table);
}

formula::FieldIdSet field_ids_of(const std::vector<Field>& fields) {
    formula::FieldIdSet ids;
    for (const auto& field : fields) ids.insert(field.id);
    return ids;
}

// Builds a commit covering exactly one table and one field, with the label clipped into the
// summary note. The added flag only chooses which counter is set to 1.
Result<CommitRow> prepare_enrichment_commit(const StoreHandle& store, const char* message,
                                            CommitKind kind, std::string_view table_id,
                                            std::string_view field_id, std::string_view label,
                                            bool added) {
    CommitScope scope;
    scope.table_ids = {std::string(table_id)};
    scope.field_ids = {std::string(field_id)};
    CommitSummary summary;
    (added ? summary.fields_added : summary.fields_updated) = 1;
    summary.note = clip_commit_text(label, FieldType::Kind::Enrichment);
    return prepare_desktop_commit(store, false, message, kind, std::move(scope), std::move(summary),
                                  true);
}

// True when another enrichment field of the workspace still runs the custom HTTP method.
Result<bool> custom_http_method_in_use(sqlite3* db, std::string_view workspace_id,
                                       std::string_view method_id) {
    // The instr test is a coarse filter that keeps most rows from being parsed. It also hits when
    // the id merely appears somewhere in the JSON, such as inside a longer id, so each hit is
    // parsed and compared exactly below.
    auto st = Statement::prepare(
        db,
        "SELECT f.field_type_json FROM local_fields AS f JOIN local_tables AS t ON t.id = "
        "f.table_id WHERE t.workspace_id = ?1 AND instr(f.field_type_json, ?2) > 0");
    if (!st) return std::unexpected(st.error());
    Result<void> ok;
    if (!(ok = st->bind_text(1, workspace_id)) || !(ok = st->bind_text(2, method_id))) {
        return std::unexpected(ok.error());
    }
    while (true) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return false;
        auto type = field_type_from_json(st->text(0));
        // A field type that can't be parsed fails the check instead of counting as unused, so the
        // caller doesn't delete keys on incomplete knowledge.
        if (!type) return std::unexpected(type.error());
        const EnrichmentConfig* config = type->if_enrichment();
        if (config && config->provider_id == "custom_http" && config->method_id == method_id) {
            return true;
        }
    }
}

// Deletes the keys saved for a custom HTTP method that no saved method and no column uses any
// more. Inside the update's transaction.
Result<void> drop_keys_of_unused_method(const StoreHandle& store, std::string_view method_id) {
    if (!model::is_valid_identifier(method_id)) return invalid("method");
    // Keys are stored under a provider id derived from the method: method id m1 gives
    // custom_http_m1. Both the part and the joined id must be valid identifiers.
    std::string provider_id = "custom_http_" + std::string(method_id);
    if (!model::is_valid_identifier(provider_id)) return invalid("provider");
    sqlite3* db = store.connection();
    {
        auto st = Statement::prepare(
            db, "SELECT 1 FROM custom_http_methods WHERE workspace_id = ?1 AND method_id = ?2");
        if (!st) return std::unexpected(st.error());
        Result<void> ok;
        if (!(ok = st->bind_text(1, store.workspace_id())) || !(ok = st->bind_text(2, method_id))) {
            return ok;
        }
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        // A saved method still refers to these keys, so they stay even if no column uses them.
        if (*row) return {};
    }
    // This has to run after the column's row was updated in the same transaction. Earlier, the
    // changed column would still show the old method id and the keys would be kept.
    auto used = custom_http_method_in_use(db, store.workspace_id(), method_id);
    if (!used) return std::unexpected(used.error());
    if (*used) return {};
    auto event = credentials::new_credential_audit_event(store, AuditAction::CredentialDeleted,
                                                         {provider_id});
    if (!event) return std::unexpected(event.error());
    auto deleted = credentials::delete_provider_credentials_for_provider(db, store.workspace_id(),
                                                                         provider_id, *event);
    if (!deleted) return std::unexpected(deleted.error());
    return {};
}

}  // namespace

// Returns the config in the form that may be stored, or the first failed check. The input map is
// normalized first, so the checks that follow judge the map that will actually be saved. Custom
// HTTP has its own branch; other providers are checked against the catalog if one is installed,
// and otherwise by the general config validation.
std::expected<EnrichmentConfig, StorageError> prepare_enrichment_config(
    EnrichmentConfig config, const std::vector<Field>& fields) {
    const auto field_ids = field_ids_of(fields);
    const CatalogView* catalog = installed_catalog_view();
    if (catalog != nullptr) {
        auto map = normalize_input_map(std::move(config.input_map), fields, config.provider_id,
                                       config.method_id, *catalog);
        if (!map) return std::unexpected(map.error());
        config.input_map = std::move(*map);
    }
    if (config.provider_id == "custom_http") {
        if (!config.custom_http) return invalid("custom http config");
        // If either copy of the method id is empty, a new id replaces both. Otherwise the outer id
        // wins, and the next assignment copies it inward, so the two are equal whatever the caller
        // sent.
        if (config.method_id.empty() || config.custom_http->method_id.empty()) {
            auto id = model::new_custom_http_method_id();
            if (!id) return std::unexpected(id.error());
            config.method_id = std::move(*id);
        }
        config.custom_http->method_id = config.method_id;
        if (catalog != nullptr) {
            // Custom methods carry ids of their own, so the catalog is asked about the fixed pair
            // custom_http and request instead of config.method_id.
            if (auto ok = check_enrichment_method(*catalog, "custom_http", "request"); !ok) {
                return std::unexpected(ok.error());
            }
        }
        if (auto ok = formula::validate_enrichment_config(config, field_ids, {}); !ok) {
            return std::unexpected(ok.error());
        }
        // A key typed straight into the request would be stored with the column's config, so it is
        // refused here and the error points to the API key field.
        if (custom_http_has_literal_secret(*config.custom_http)) return invalid(kLiteralCredential);
        return config;
    }
    if (catalog != nullptr) {
        if (auto ok = check_config_against_catalog(config, field_ids, *catalog); !ok) {
            return std::unexpected(ok.error());
        }
        return config;
    }
    if (auto ok = formula::validate_enrichment_config(config, field_ids, {}); !ok) {
        return std::unexpected(ok.error());
    }
    return config;
}

// Runs the checks that need more than the column's own table. The workspace's tables are loaded
// only for methods with write-back inputs, which spares other columns that cost.
std::expected<void, StorageError> check_enrichment_config_in_workspace(
    const StoreHandle& store, const TableDefinition& table, const EnrichmentConfig& config) {
    if (auto ok = check_web_search_cloud_only(store, config); !ok) return ok;
    // A pair the catalog doesn't list skips the write-back check; the web search check above has
    // already run by then.
    if (!catalog_method_pair_listed(config.provider_id, config.method_id)) return {};
    // Only the table methods write into other tables; every other listed pair passes.
    if (config.provider_id != kOwnProviderId || write_back_method_inputs(config.method_id).empty()) return {};
    auto tables = list_tables_with_fields(store, store.workspace_id());
    if (!tables) return std::unexpected(tables.error());
    std::vector<WriteBackTable> workspace;
    workspace.reserve(tables->size());
    for (auto& t : *tables) workspace.push_back(WriteBackTable{std::move(t.id), std::move(t.fields)});
    return validate_write_back_config(config, WriteBackTable{table.id, table.fields}, workspace);
}

namespace {

// A new enrichment column checked and placed, before anything is written.
struct PlannedEnrichmentColumn {
    Field field;
    std::vector<Field> table_fields;
    // Grows by one entry when the new column gets its key. The schema path goes on adding to it,
    // so result columns can't take a key that is already used.
    std::vector<std::string> keys;  // the table's and the column's
    std::int64_t position = 0;
    // Filled only when inputs were mapped by name.
    std::vector<InputMappingNote> notes;
};

// Does all the checking and building for a new column without writing, so a failure here leaves
// the store as it was. The returned table_fields are the columns from before the addition.
Result<PlannedEnrichmentColumn> plan_enrichment_column(const StoreHandle& store,
                                                       std::string_view table_id,
                                                       std::string_view label, EnrichmentConfig config,
                                                       const std::optional<ColumnAnchor>& anchor,
                                                       bool map_inputs_by_name) {
    if (!model::is_valid_identifier(table_id)) return invalid("table");
    if (auto ok = check_field_label(label); !ok) return std::unexpected(ok.error());
    if (anchor && !model::is_valid_identifier(anchor->field_id)) return invalid("field");
    auto table = load_existing_table(store, table_id);
    if (!table) return std::unexpected(table.error());
    PlannedEnrichmentColumn out;
    // Mapping by name comes before preparation, so inputs it fills in pass through the same
    // normalization and checks as those the caller supplied.
    if (map_inputs_by_name) {
        auto mapped = auto_map_inputs_by_name(table_tool_profile(table->fields), std::move(config));
        if (!mapped) return std::unexpected(mapped.error());
        config = std::move(mapped->config);
        out.notes = std::move(mapped->notes);
    }
    auto prepared = prepare_enrichment_config(std::move(config), table->fields);
    if (!prepared) return std::unexpected(prepared.error());
    if (auto ok = check_enrichment_config_in_workspace(store, *table, *prepared); !ok) {
        return std::unexpected(ok.error());
    }

    for (const auto& field : table->fields) out.keys.push_back(field.key);
    auto key = model::unique_field_key(label, out.keys, table->fields.size() + 1);
    if (!key) return std::unexpected(key.error());
    out.keys.push_back(key->key);
    auto field = new_field(std::move(key->id), std::move(key->key), std::string(label),
                           FieldType::enrichment(std::move(*prepared)));
    if (!field) return std::unexpected(field.error());
    out.field = std::move(*field);

    // Without an anchor the column goes last: a table with three columns gives position 3. An
    // anchor replaces this with the position planned beside the named field.
    out.position = static_cast<std::int64_t>(table->fields.size());
    if (anchor) {
        auto planned = plan_new_field(store.connection(), *table, anchor->field_id, anchor->after);
        if (!planned) return std::unexpected(planned.error());
        out.position = *planned;
    }
    out.table_fields = std::move(table->fields);
    return out;
}

}  // namespace

// Plans the column, prepares its commit and inserts it. The commit is built before the insert
// because the insert takes it as an argument.
std::expected<AddedEnrichmentColumn, StorageError> add_enrichment_column(
    const StoreHandle& store, std::string_view table_id, std::string_view label,
    EnrichmentConfig config, const std::optional<ColumnAnchor>& anchor, bool map_inputs_by_name) {
    auto planned = plan_enrichment_column(store, table_id, label, std::move(config), anchor, map_inputs_by_name);
    if (!planned) return std::unexpected(planned.error());
    const std::int64_t position = planned->position;
    // The id is copied now because planned->field is moved into the insert, while the commit and
    // the return value both need the id.
    std::string field_id = planned->field.id;
    auto commit = prepare_enrichment_commit(store, "Add enrichment column", CommitKind::field_added,
                                            table_id, field_id, label, true);
    if (!commit) return std::unexpected(commit.error());
    // The anchored insert receives the anchor as well as the planned position, while the plain one
    // needs only the position.
    auto inserted =
        anchor ? insert_field_beside(store, store.workspace_id(), table_id, std::move(planned->field),
                                     position, anchor->field_id, anchor->after, *commit)
               : insert_field_at(store, store.workspace_id(), table_id, std::move(planned->field), position,
                                 *commit);
    if (!inserted) return std::unexpected(inserted.error());
    return AddedEnrichmentColumn{std::move(field_id), commit->id, std::move(planned->notes)};
}

// Builds a readable column label from a property name. Four words have fixed spellings and the
// rest get a capital first letter, so the words company and id become "Company ID".
std::string schema_property_label(std::string_view name) {
    std::string out;
    for (const std::string& word : model::split_label_words(name)) {
        if (!out.empty()) out += ' ';
        if (word == "id") out += "ID";
        else if (word == "url") out += "URL";
        else if (word == "api") out += "API";
        else if (word == "linkedin") out += "LinkedIn";
        else {
            // Capitalizing by code point instead of by byte keeps a first letter of several bytes
            // whole; at then marks where the rest of the word begins.
            std::size_t at = 0;
            out += model::upper_code_point(model::next_code_point(word, at));
            out += word.substr(at);
        }
    }
    return out;
}

namespace {

// The result type of a property's column; none when the property gets no column.
std::optional<std::optional<model::FormulaResultType>> property_result_type(const json::Value& property) {
    const json::Value* node = &property;
    // For an optional property, the type is taken from the branch that holds the real value.
    if (const json::Value* branch = model::optional_branch(property)) node = branch;
    const json::Value* type = node->is_object() ? node->find("type") : nullptr;
    if (type == nullptr || !type->is_string()) return std::nullopt;
    const std::string& name = type->as_string();
    using R = model::FormulaResultType;
    if (name == "string") return std::optional<R>(R::Text);
    if (name == "number" || name == "integer") return std::optional<R>(R::Number);
    if (name == "boolean") return std::optional<R>(R::Boolean);
    // Here the outer optional is set and the inner one is empty: the property gets a column, but
    // one without a declared result type. The final return leaves the outer one empty, and the
    // property is skipped.
    if (name == "object" || name == "array" || name == "null") return std::optional<R>{};
    return std::nullopt;
}

std::vector<std::string> schema_property_names(const json::Value& schema) {
    std::vector<std::string> names;
    if (!schema.is_object()) return names;
    // When required is an array, it alone decides the names and their order, and properties
    // outside it get no column. Only without such an array are the names taken from properties, in
    // their written order.
    if (const json::Value* required = schema.find("required"); required && required->is_array()) {
        for (const auto& item : required->items())
            if (item.is_string()) names.push_back(item.as_string());
        return names;
    }
    if (const json::Value* properties = schema.find("properties"); properties && properties->is_object())
        for (const auto& member : properties->members()) names.push_back(member.key);
    return names;
}

}  // namespace

// Turns the schema's properties into formula columns that look up their values in the enrichment
// field. Nothing is written, but taken_keys is changed: each new key is appended so the next
// column avoids it.
std::expected<std::vector<ResultColumn>, StorageError> result_columns_from_schema(
    const std::vector<Field>& fields, const Field& enrichment_field, const json::Value& schema,
    std::string_view output_path, std::vector<std::string>& taken_keys) {
    // The lookup path depends on what the enrichment field stores. For a property named domain,
    // output path "/" gives "/json/domain" and "/json" gives "/domain"; other output paths are
    // refused.
    std::string prefix;
    if (output_path == "/") prefix = "/json";
    else if (output_path != "/json") return invalid("output path");

    const json::Value* properties = schema.is_object() ? schema.find("properties") : nullptr;
    std::vector<std::pair<std::string, std::optional<model::FormulaResultType>>> kept;
    for (auto& name : schema_property_names(schema)) {
        if (properties == nullptr || !properties->is_object()) break;
        const json::Value* property = properties->find(name);
        // A name can be listed as required without being described under properties; it gets no
        // column.
        if (property == nullptr) continue;
        auto type = property_result_type(*property);
        if (!type) continue;
        kept.emplace_back(std::move(name), *type);
    }
    // The limit applies to the columns that would really be created, after skipped properties have
    // dropped out.
    if (kept.size() > kMaxSchemaResultColumns) return invalid("fields");

    std::set<std::string> taken_labels;
    for (const auto& field : fields) taken_labels.insert(field.label);
    // The enrichment column isn't in the table yet, so its label has to be added by hand.
    taken_labels.insert(enrichment_field.label);
    std::vector<ResultColumn> out;
    for (const auto& [name, type] : kept) {
        std::string path = prefix + "/" + name;
        std::string label = schema_property_label(name);
        // A label already in use gets the enrichment column's label in front. With an enrichment
        // column named Research and an existing Name column, the property name becomes "Research
        // Name".
        if (taken_labels.contains(label)) label = enrichment_field.label + " " + label;
        taken_labels.insert(label);
        auto key = model::unique_field_key(label, taken_keys, taken_keys.size() + 1);
        if (!key) return std::unexpected(key.error());
        taken_keys.push_back(key->key);
        auto formula = json_lookup_definition(enrichment_field.id, path, type);
        if (!formula) return std::unexpected(formula.error());
        auto field = new_field_record(std::move(key->id), std::move(key->key), std::move(label),
                                      FieldType::formula(std::move(*formula)));
        if (!field) return std::unexpected(field.error());
        if (auto parsed = model::parse_json_path(path); !parsed) return std::unexpected(parsed.error());
        out.push_back({std::move(*field), std::move(path)});
    }
    return out;
}

// Adds an enrichment column and, if its config carries a fixed output schema, one formula column
// per usable property. Without such a schema it falls back to adding the single column.
std::expected<AddedSchemaColumns, StorageError> add_enrichment_column_from_schema(
    const StoreHandle& store, std::string_view table_id, std::string_view label, EnrichmentConfig config,
    const std::optional<ColumnAnchor>& anchor) {
    std::optional<json::Value> schema;
    const auto method = catalog_find_method(config.provider_id, config.method_id);
    const bool structured =
        method && std::ranges::find(method->output_paths, "/json") != method->output_paths.end();
    // The schema input counts only if the catalog knows the method and lists "/json" among its
    // output paths.
    if (auto input = config.input_map.find("schema"); structured && input != config.input_map.end()) {
        // Only a schema entered as a fixed value can be read at this point; an input of another
        // kind leads to the single column below.
        if (const auto* fixed = input->second.if_value()) {
            auto read = model::read_schema_value(&fixed->value);
            if (!read) return std::unexpected(read.error());
            if (*read) {
                // Compiling serves purely as a validity check here, and its result is discarded.
                if (auto valid = model::compile_output_schema(**read); !valid)
                    return std::unexpected(valid.error());
                // The names come from the schema as written: compiling fills in "required".
                schema = std::move(**read);
            }
        }
    }
    if (!schema) {
        auto added = add_enrichment_column(store, table_id, label, std::move(config), anchor);
        if (!added) return std::unexpected(added.error());
        return AddedSchemaColumns{std::move(added->field_id), std::move(added->commit_id), {}};
    }

    auto planned = plan_enrichment_column(store, table_id, label, std::move(config), anchor, false);
    if (!planned) return std::unexpected(planned.error());
    // This refers into planned, and the field is moved out further down, so its output path and id
    // are copied before that.
    Field& field = planned->field;
    const std::string output_path = field.field_type.enrichment_config().output_path;
    auto columns = result_columns_from_schema(planned->table_fields, field, *schema, output_path, planned->keys);
    if (!columns) return std::unexpected(columns.error());
    const std::int64_t position = planned->position;

    AddedSchemaColumns out;
    out.field_id = field.id;
    CommitScope scope;
    scope.table_ids = {std::string(table_id)};
    scope.field_ids = {field.id};
    std::vector<std::string> paths;
    std::vector<PlannedField> fields;
    // The enrichment column goes first with an empty source path and the result columns follow, in
    // the same order as scope.field_ids.
    fields.push_back({std::move(field), {}});
    for (auto& column : *columns) {
        auto source_path = model::parse_json_path(column.json_path);
        if (!source_path) return std::unexpected(source_path.error());
        scope.field_ids.push_back(column.field.id);
        out.result_field_ids.push_back(column.field.id);
        paths.push_back(column.json_path);
        fields.push_back({std::move(column.field), std::move(*source_path)});
    }
    CommitSummary summary;
    // The count includes the enrichment column itself, so three result columns give four.
    summary.fields_added = fields.size();
    // Copied because the scope is moved into the commit, while the audit event still needs the
    // ids.
    const std::vector<std::string> ids = scope.field_ids;
    auto commit = prepare_desktop_commit(store, false, "Add enrichment column", CommitKind::field_added,
                                         std::move(scope), std::move(summary), true);
    if (!commit) return std::unexpected(commit.error());
    auto audit = promote_audit_event(store.workspace_id(), ids, out.field_id, paths);
    if (!audit) return std::unexpected(audit.error());
    // All columns go in through one call with their commit and audit event, so there is no
    // separate insert per column.
    auto written = insert_promoted_fields(store, store.workspace_id(), table_id, out.field_id, fields, position,
                                          *commit, *audit);
    if (!written) return std::unexpected(written.error());
    out.commit_id = commit->id;
    return out;
}

// Replaces the label and config of an existing enrichment column. The first half checks the
// request and prepares the config and commit; the second reads the stored field again inside a
// transaction and writes it. Fields of another type are refused in both halves.
std::expected<UpdatedEnrichmentColumn, StorageError> update_enrichment_column(
    const StoreHandle& store, std::string_view table_id, std::string_view field_id,
    std::string_view label, EnrichmentConfig config) {
    if (!model::is_valid_identifier(table_id)) return invalid("table");
    if (!model::is_valid_identifier(field_id)) return invalid("field");
    if (auto ok = check_field_label(label); !ok) return std::unexpected(ok.error());
    sqlite3* db = store.connection();
    if (auto ok = guard_kit_field(db, field_id); !ok) return std::unexpected(ok.error());
    auto table = load_existing_table(store, table_id);
    if (!table) return std::unexpected(table.error());
    const Field* current = find_field_by_id(table->fields, field_id);
    if (current == nullptr) return invalid("field");
    const EnrichmentConfig* old_config = current->field_type.if_enrichment();
    if (old_config == nullptr) return invalid("field type");

    // A waterfall step's run condition is the waterfall's, not the column's own.
    if (find_waterfall_of_field(table->fields, field_id)) {
        // Whatever condition the caller sent is overwritten with the stored one.
        config.run_condition = old_config->run_condition;
    }
    // A key bound to one origin must not follow the endpoint to another.
    std::optional<std::string> previous_method_id;
    if (old_config->custom_http && config.custom_http) {
        auto origin = model::custom_http_endpoint_origin(old_config->custom_http->endpoint);
        // An old endpoint whose origin can't be read counts as a changed origin. Changing just the
        // path on the same origin keeps the method id and its credential.
        if (!origin || !model::same_request_origin(*origin, config.custom_http->endpoint)) {
            auto id = model::new_custom_http_method_id();
            if (!id) return std::unexpected(id.error());
            // A new method id also means a new provider id for keys, so those saved for the old
            // method don't apply. Both copies of the credential id are cleared for the same
            // reason.
            config.custom_http->method_id = *id;
            config.method_id = std::move(*id);
            config.credential_id.reset();
            config.custom_http->credential_id.reset();
            // Remembered so the old method's keys can be dropped later, once the column no longer
            // points to it.
            previous_method_id = old_config->method_id;
        }
    }
    auto prepared = prepare_enrichment_config(std::move(config), table->fields);
    if (!prepared) return std::unexpected(prepared.error());
    if (auto ok = check_enrichment_config_in_workspace(store, *table, *prepared); !ok) {
        return std::unexpected(ok.error());
    }
    std::string trimmed(model::trim_white_space(label));
    auto commit =
        prepare_enrichment_commit(store, "Update enrichment column", CommitKind::field_renamed,
                                  table_id, field_id, trimmed, false);
    if (!commit) return std::unexpected(commit.error());
    const std::string& workspace_id = store.workspace_id();
    if (model::trim_white_space(workspace_id).empty()) {
        return std::unexpected(StorageError::empty_value("project"));
    }
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());

    auto tx = Transaction::begin_or_join(db);
    if (!tx) return std::unexpected(tx.error());
    // Everything the write depends on is read again here, where no other writer can interleave.
    if (auto ok = check_table_in_workspace(db, workspace_id, table_id); !ok) {
        return std::unexpected(ok.error());
    }
    if (auto ok = guard_kit_field(db, field_id); !ok) return std::unexpected(ok.error());
    auto fields = load_table_fields(db, table_id);
    if (!fields) return std::unexpected(fields.error());
    const Field* stored = find_field_by_id(*fields, field_id);
    if (stored == nullptr) return invalid("field");
    if (stored->field_type.kind() != FieldType::Kind::Enrichment) return invalid("field type");
    // Starting from the freshly read field keeps its other properties as stored now; just the type
    // and label are replaced.
    Field changed = *stored;
    changed.field_type = FieldType::enrichment(std::move(*prepared));
    // The column's own id is passed along with the fields, so its current label can be told apart
    // from those of other columns.
    changed.label = unique_label_among_fields(trimmed, *fields, field_id);
    if (auto ok = check_table_fields(db, table_id, {changed}); !ok) {
        return std::unexpected(ok.error());
    }
    auto positions = field_view_position(db, table_id, field_id);
    if (!positions) return std::unexpected(positions.error());
    {
        auto st = Statement::prepare(db,
                                     "UPDATE local_fields SET label = ?1, field_type_json = ?2, "
                                     "updated_at_utc_ms = ?3 WHERE table_id = ?4 AND id = ?5");
        if (!st) return std::unexpected(st.error());
        Result<void> ok;
        if (!(ok = st->bind_text(1, changed.label)) ||
            !(ok = st->bind_text(2, field_type_json_text(changed.field_type))) ||
            !(ok = st->bind_int64(3, *now)) || !(ok = st->bind_text(4, table_id)) ||
            !(ok = st->bind_text(5, field_id)) || !(ok = st->run())) {
            return std::unexpected(ok.error());
        }
        // Exactly one row must have changed; otherwise the commit would describe an update that
        // didn't happen.
        if (sqlite3_changes(db) != 1) return invalid("field");
    }
    Result<void> ok;
    // The chain stops at the first failure. Key cleanup comes after the UPDATE so the old method
    // is no longer counted through this column, and the transaction is committed last, after every
    // other step has succeeded.
    if (!(ok = write_commit(db, workspace_id, *commit)) ||
        !(ok = queue_field_upsert(db, *commit, table_id, changed, positions->first)) ||
        (previous_method_id && !(ok = drop_keys_of_unused_method(store, *previous_method_id))) ||
        !(ok = tx->commit())) {
        return std::unexpected(ok.error());
    }
    return UpdatedEnrichmentColumn{std::string(field_id), commit->id};
}

// Removes only the saved method's row. Columns and stored keys are not touched, and deleting a
// method that doesn't exist succeeds because the number of changed rows isn't checked.
std::expected<void, StorageError> delete_custom_http_method(sqlite3* db,
                                                            std::string_view workspace_id,
                                                            std::string_view method_id) {
    auto st = Statement::prepare(
        db, "DELETE FROM custom_http_methods WHERE workspace_id = ?1 AND method_id = ?2");
    if (!st) return std::unexpected(st.error());
    Result<void> ok;
    if (!(ok = st->bind_text(1, workspace_id)) || !(ok = st->bind_text(2, method_id))) return ok;
    return st->run();
}

}  // namespace zevadev::storage
