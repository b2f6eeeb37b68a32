/*
 * Loads, validates and saves the field definitions of a table in local_fields. A save runs the
 * label and definition checks, tests the result against the table's other fields, writes the row
 * with a default view column, and for a new enrichment field extends the table's auto-run grant.
 * Types travel as JSON text, with a fallback on loading for formulas whose definition sits in a
 * separate column. A separate check, which the save does not call, refuses web search for certain
 * providers while the workspace is local only.
 */
#include "zevadev/storage/tables/fields.hpp"

#include <cctype>
#include <map>
#include <optional>

#include "sql.hpp"
#include "zevadev/formula/definition.hpp"
#include "zevadev/model/cell_display.hpp"
#include "zevadev/model/field_type_json.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/model/validation.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/platform/crypto.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/workspace_row.hpp"

namespace zevadev::storage {

namespace json = platform::json;
using detail::Result;
using detail::Statement;
using model::FieldType;
using model::StorageError;

namespace {

// The quotes belong to the value, because it is compared with the raw JSON text of the column and
// not with a decoded string.
constexpr std::string_view kBareFormula = "\"Formula\"";

using model::is_blank;

// Accepts ASCII letters, digits and underscore; an empty key passes because the loop never runs.
// The test against 127 keeps out bytes that a locale might count as letters, and unsigned char
// keeps the argument of isalnum in its valid range.
bool key_chars_ok(std::string_view key) {
    for (unsigned char c : key) {
        if (!(std::isalnum(c) || c == '_') || c > 127) return false;
    }
    return true;
}

// Tries the full type JSON first and falls back only for the bare formula string, whose definition
// then comes from formula_json. If that column is NULL, the result is a default definition with
// language version 1. Other unreadable text ends in storage_failed, so damaged rows are reported
// and not replaced by a guess.
std::expected<FieldType, StorageError> read_stored_type(std::string_view type_json,
                                                        const std::optional<std::string>& formula) {
    if (auto type = field_type_from_json(type_json)) return *type;
    if (type_json != kBareFormula) return std::unexpected(StorageError::storage_failed());
    model::FormulaDefinition definition;
    if (formula) {
        auto parsed = json::parse(*formula);
        if (!parsed) return std::unexpected(StorageError::storage_failed());
        auto read = model::FormulaDefinition::read(json::Reader(*parsed, json::Source::Text));
        if (!read) return std::unexpected(StorageError::storage_failed());
        definition = std::move(*read);
    } else {
        definition.language_version = 1;
    }
    return FieldType::formula(std::move(definition));
}

}  // namespace

// Gives the form in which labels are compared for uniqueness: " Name " and "NAME" both become
// "name". The stored label itself keeps its spelling.
std::string field_label_key(std::string_view label) {
    return model::unicode_lower(model::trim_white_space(label));
}

std::expected<FieldType, StorageError> field_type_from_json(std::string_view text) {
    auto type = FieldType::deserialize(text);
    if (!type) return std::unexpected(StorageError::storage_failed());
    return std::move(*type);
}

std::string field_type_json_text(const FieldType& type) {
    return type.to_json_text();
}

// Ordering by id after position keeps the sequence stable when two fields share a position. One
// unreadable type fails the whole load, so callers never get a partial list; a table without
// fields gives an empty vector.
std::expected<std::vector<Field>, StorageError> load_table_fields(sqlite3* db,
                                                                  std::string_view table_id) {
    if (is_blank(table_id)) return std::unexpected(StorageError::empty_value("table"));
    auto st = Statement::prepare(db,
                                 "SELECT id, key, label, field_type_json, formula_json FROM "
                                 "local_fields WHERE table_id = ?1 ORDER BY position, id");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, table_id); !ok) return std::unexpected(ok.error());
    std::vector<Field> fields;
    while (true) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        auto type = read_stored_type(st->text(3), st->optional_text(4));
        if (!type) return std::unexpected(type.error());
        fields.push_back(Field{st->text(0), st->text(1), st->text(2), std::move(*type)});
    }
    return fields;
}

// The limit counts bytes, so a label with non-ASCII letters reaches it with fewer characters.
std::expected<void, StorageError> check_field_label(std::string_view label) {
    if (label.size() > kMaxLabelBytes)
        return std::unexpected(StorageError::invalid_value("field label"));
    return model::validate_display_name("field label", label);
}

// Checks only id, key and label. Type options and formula definitions are left to
// validate_field_definition, which save_table_field runs before writing.
std::expected<Field, StorageError> new_field(std::string id, std::string key, std::string label,
                                             FieldType type) {
    if (!model::is_valid_identifier(id))
        return std::unexpected(StorageError::invalid_value("field"));
    if (!key_chars_ok(key)) return std::unexpected(StorageError::invalid_value("field key"));
    if (auto ok = check_field_label(label); !ok) return std::unexpected(ok.error());
    return Field{std::move(id), std::move(key), std::move(label), std::move(type)};
}

// Does not apply the byte limit on labels, which is why save_table_field calls check_field_label
// as well. The formula definition is checked before the general type options.
std::expected<void, StorageError> validate_field_definition(const Field& field) {
    if (!model::is_valid_identifier(field.id))
        return std::unexpected(StorageError::invalid_value("field"));
    if (!model::is_valid_identifier(field.key)) {
        return std::unexpected(StorageError::invalid_value("field key"));
    }
    if (auto ok = model::validate_display_name("field label", field.label); !ok) return ok;
    if (const auto* formula = field.field_type.if_formula()) {
        if (auto ok = formula::validate_formula_definition(*formula); !ok) return ok;
    }
    return model::validate_field_type_options(field.field_type);
}

// Replays the given fields, in order, on an in-memory picture of the table and fails at the first
// broken limit or label clash; nothing is written. Order matters: if A is "x" and B is "y", a
// batch that renames A to "y" and then B to "x" fails at A, because B still holds "y" at that
// moment.
std::expected<void, StorageError> check_table_fields(sqlite3* db, std::string_view table_id,
                                                     const std::vector<Field>& fields) {
    auto st = Statement::prepare(db,
                                 "SELECT id, field_type_json, label FROM "
                                 "local_fields WHERE table_id = ?1");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, table_id); !ok) return std::unexpected(ok.error());
    struct Stored {
        bool enrichment;
        std::string label_key;
    };
    std::map<std::string, Stored> by_id;
    std::map<std::string, std::string> by_label;
    std::size_t enrichment_count = 0;
    while (true) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        auto type = field_type_from_json(st->text(1));
        if (!type) return std::unexpected(type.error());
        bool enrichment = type->kind() == FieldType::Kind::Enrichment;
        std::string key = field_label_key(st->text(2));
        // emplace keeps the first id when stored rows already share a label key, so the map may
        // name a different holder than the current row.
        by_label.emplace(key, st->text(0));
        by_id.emplace(st->text(0), Stored{enrichment, std::move(key)});
        enrichment_count += enrichment ? 1 : 0;
    }
    bool any_enrichment = false;
    for (const auto& field : fields) {
        bool replaced = false;
        if (auto it = by_id.find(field.id); it != by_id.end()) {
            // A replaced field gives up its old label before the clash test, so saving it under
            // the same name succeeds. The id comparison avoids freeing a label that another field
            // holds.
            if (auto l = by_label.find(it->second.label_key);
                l != by_label.end() && l->second == field.id) {
                by_label.erase(l);
            }
            enrichment_count -= it->second.enrichment ? 1 : 0;
            by_id.erase(it);
            replaced = true;
        }
        // Only additions are measured against the limit, so a table that is already full can still
        // have its fields edited.
        if (!replaced && by_id.size() >= kMaxTableFields) {
            return std::unexpected(StorageError::invalid_value("table field limit"));
        }
        std::string key = field_label_key(field.label);
        if (auto l = by_label.find(key); l != by_label.end()) {
            return std::unexpected(StorageError::field_label_taken(l->second));
        }
        bool enrichment = field.field_type.kind() == FieldType::Kind::Enrichment;
        by_label.emplace(key, field.id);
        by_id.emplace(field.id, Stored{enrichment, key});
        enrichment_count += enrichment ? 1 : 0;
        any_enrichment = any_enrichment || enrichment;
        // The limit applies once the batch has brought in an enrichment field, so a table already
        // above it still accepts edits to other kinds. Replacing one enrichment field by another
        // subtracts one and adds one, leaving the count unchanged.
        if (any_enrichment && enrichment_count > kMaxEnrichmentFields) {
            return std::unexpected(StorageError::invalid_value("table enrichment field limit"));
        }
    }
    return {};
}

std::expected<void, StorageError> upsert_field(sqlite3* db, std::string_view table_id,
                                               const Field& field, std::int64_t position,
                                               std::int64_t now_utc_ms) {
    // The conflict clause below matches on id alone and sets table_id, so without this lookup a
    // reused id would pull the field out of its present table.
    auto owner = Statement::prepare(db, "SELECT table_id FROM local_fields WHERE id = ?1");
    if (!owner) return std::unexpected(owner.error());
    if (auto ok = owner->bind_text(1, field.id); !ok) return ok;
    auto row = owner->step();
    if (!row) return std::unexpected(row.error());
    if (*row && owner->text(0) != table_id) {
        return std::unexpected(StorageError::invalid_value(
            "field id: already used by another table in this workspace"));
    }
    // On conflict created_at_utc_ms is left out of the update and keeps its first value.
    // formula_json is cleared on both paths, which makes field_type_json the row's only source for
    // the definition.
    auto st = Statement::prepare(db,
                                 "INSERT INTO local_fields (id, table_id, key, "
                                 "label, field_type_json, formula_json, "
                                 "position, created_at_utc_ms, updated_at_utc_ms) "
                                 "VALUES (?1, ?2, ?3, ?4, ?5, NULL, ?6, "
                                 "?7, ?7) ON CONFLICT(id) DO UPDATE SET table_id = "
                                 "excluded.table_id, key = excluded.key, "
                                 "label = excluded.label, field_type_json = "
                                 "excluded.field_type_json, formula_json = NULL, "
                                 "position = excluded.position, updated_at_utc_ms "
                                 "= excluded.updated_at_utc_ms");
    if (!st) return std::unexpected(st.error());
    Result<void> ok;
    if (!(ok = st->bind_text(1, field.id)) || !(ok = st->bind_text(2, table_id)) ||
        !(ok = st->bind_text(3, field.key)) || !(ok = st->bind_text(4, field.label)) ||
        !(ok = st->bind_text(5, field_type_json_text(field.field_type))) ||
        !(ok = st->bind_int64(6, position)) || !(ok = st->bind_int64(7, now_utc_ms)) ||
        !(ok = st->run())) {
        return ok;
    }
    // Table t1 gets its column in view_default_t1. DO NOTHING preserves the width, visibility and
    // position of an existing column when the field is saved again.
    auto column =
        Statement::prepare(db,
                           "INSERT INTO local_view_columns (table_id, view_id, field_id, "
                           "width_px, visible, "
                           "position, updated_at_utc_ms) VALUES (?1, 'view_default_' || ?1, ?2, "
                           "180, 1, ?3, ?4) "
                           "ON CONFLICT(table_id, view_id, field_id) DO NOTHING");
    if (!column) return std::unexpected(column.error());
    if (!(ok = column->bind_text(1, table_id)) || !(ok = column->bind_text(2, field.id)) ||
        !(ok = column->bind_int64(3, position)) || !(ok = column->bind_int64(4, now_utc_ms))) {
        return ok;
    }
    return column->run();
}

// Hashes the serialized config, giving 64 hex digits. A change to the text that
// write_enrichment_config produces changes the hash even for equal settings, so it would no longer
// equal hashes stored in grants.
std::string field_config_hash(const model::EnrichmentConfig& config) {
    std::string text;
    model::write_enrichment_config(text, config);
    auto digest = platform::sha256(platform::as_bytes(text));
    return platform::to_hex(platform::ByteView(digest.data(), digest.size()));
}

namespace {

// Expects an enrichment field already present in local_fields, and does nothing if the table has
// no active or paused grant. The lists are rebuilt, dropping fields that have left the table: with
// ids [a, b], b deleted and c new, the grant ends as [a, c] with a's old hash and a fresh one for
// c.
std::expected<void, StorageError> add_field_to_auto_run_grant(sqlite3* db,
                                                              std::string_view table_id,
                                                              const Field& field) {
    auto st = Statement::prepare(db,
                                 "SELECT field_ids_json, field_config_hashes_json FROM "
                                 "table_auto_run_grants WHERE "
                                 "table_id = ?1 AND state IN ('active', 'paused_until_reset')");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, table_id); !ok) return ok;
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    auto ids = json::parse(st->text(0));
    auto hashes = json::parse(st->text(1));
    if (!ids || !ids->is_array() || !hashes || !hashes->is_object()) {
        return std::unexpected(StorageError::invalid_value("auto-run fields"));
    }
    std::vector<std::string> listed;
    for (const auto& item : ids->items()) {
        if (!item.is_string())
            return std::unexpected(StorageError::invalid_value("auto-run fields"));
        // A field already listed leaves the grant untouched, including its stored hash.
        if (item.as_string() == field.id) return {};
        listed.push_back(item.as_string());
    }
    std::map<std::string, std::string> hash_of;
    for (const auto& member : hashes->members()) {
        if (!member.value.is_string()) {
            return std::unexpected(StorageError::invalid_value("auto-run fields"));
        }
        hash_of[member.key] = member.value.as_string();
    }
    auto exists =
        Statement::prepare(db, "SELECT 1 FROM local_fields WHERE id = ?1 AND table_id = ?2");
    if (!exists) return std::unexpected(exists.error());
    json::Value kept = json::Value::array();
    std::map<std::string, std::string> kept_hashes;
    for (const auto& id : listed) {
        // SQLite refuses new bindings on a statement that has been stepped until it is reset.
        exists->reset();
        Result<void> ok;
        if (!(ok = exists->bind_text(1, id)) || !(ok = exists->bind_text(2, table_id))) return ok;
        auto found = exists->step();
        if (!found) return std::unexpected(found.error());
        if (!*found) continue;
        kept.push_back(json::Value::string(id));
        if (auto h = hash_of.find(id); h != hash_of.end()) kept_hashes[id] = h->second;
    }
    kept.push_back(json::Value::string(field.id));
    kept_hashes[field.id] = field_config_hash(field.field_type.enrichment_config());
    json::Value object = json::Value::object();
    for (const auto& [id, hash] : kept_hashes) object.append(id, json::Value::string(hash));
    auto update = Statement::prepare(db,
                                     "UPDATE table_auto_run_grants SET field_ids_json "
                                     "= ?2, field_config_hashes_json = ?3 "
                                     "WHERE table_id = ?1");
    if (!update) return std::unexpected(update.error());
    Result<void> ok;
    if (!(ok = update->bind_text(1, table_id)) ||
        !(ok = update->bind_text(2, json::to_compact(kept))) ||
        !(ok = update->bind_text(3, json::to_compact(object)))) {
        return ok;
    }
    return update->run();
}

}  // namespace

// Checks come before the first write, so a rejected field leaves the tables unchanged. No
// transaction is opened here: keeping the field row, view column and grant together if a later
// step fails is up to the caller.
std::expected<void, StorageError> save_table_field(sqlite3* db, std::string_view table_id,
                                                   const Field& field, std::int64_t position,
                                                   std::int64_t now_utc_ms) {
    if (auto ok = check_field_label(field.label); !ok) return ok;
    if (auto ok = validate_field_definition(field); !ok) return ok;
    auto existing = Statement::prepare(db, "SELECT 1 FROM local_fields WHERE id = ?1");
    if (!existing) return std::unexpected(existing.error());
    if (auto ok = existing->bind_text(1, field.id); !ok) return ok;
    auto found = existing->step();
    if (!found) return std::unexpected(found.error());
    // Must be known before the upsert, after which the row exists in either case. An existing
    // field that is turned into an enrichment field therefore does not join the grant.
    bool is_new = !*found;
    if (auto ok = check_table_fields(db, table_id, {field}); !ok) return ok;
    if (auto ok = upsert_field(db, table_id, field, position, now_utc_ms); !ok) return ok;
    if (is_new && field.field_type.kind() == FieldType::Kind::Enrichment) {
        return add_field_to_auto_run_grant(db, table_id, field);
    }
    return {};
}

namespace {

// Counts as off only null, false, or text that reads "false" after trimming and lowercasing, such
// as " False ". Everything else counts as a request, including the number 0 and an empty string. A
// template is judged by its unrendered text, and other bindings count as requests because their
// value is not known here.
bool asks_for_web_search(const model::InputBinding& binding) {
    auto off_text = [](std::string_view text) {
        return model::ascii_lower(model::trim_white_space(text)) == "false";
    };
    if (const auto* value = binding.if_value()) {
        const json::Value& v = value->value;
        if (v.is_null() || (v.is_bool() && !v.as_bool())) return false;
        if (v.is_string()) return !off_text(v.as_string());
        return true;
    }
    if (const auto* text = binding.if_template()) return !off_text(text->template_text);
    return true;
}

}  // namespace

// The provider and the binding are tested first, so the database is read only when a request must
// be judged.
std::expected<void, StorageError> check_web_search_cloud_only(
    const StoreHandle& store, const model::EnrichmentConfig& config) {
    if (config.provider_id != "openai" && config.provider_id != "anthropic") return {};
    auto it = config.input_map.find("web_search");
    if (it == config.input_map.end() || !asks_for_web_search(it->second)) return {};
    auto mode = read_workspace_data_mode(store.connection());
    if (!mode) return std::unexpected(mode.error());
    // Web search passes only with a mode row for this very workspace that is not local_only. A
    // missing row or one for another workspace is refused just like local_only.
    if (*mode && (*mode)->workspace_id == store.workspace_id() &&
        (*mode)->mode != DataMode::local_only) {
        return {};
    }
    return std::unexpected(StorageError::invalid_value("web search cloud only"));
}

}  // namespace zevadev::storage
