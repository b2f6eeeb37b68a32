/*
 * Stores, lists and loads the custom HTTP method configs of a workspace, each as a JSON text
 * beside its id and label, with an optional description in a second table. The same storability
 * check runs before a write and after a read, so a stored row that breaks the rules is an error,
 * not a result. Saving with a description checks the text first, then writes both tables in one
 * transaction.
 */
#include "zevadev/storage/credentials/custom_http_methods.hpp"

#include "sql.hpp"
#include "zevadev/model/custom_http.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/storage/store_handle.hpp"

namespace zevadev::storage::credentials {

using detail::Result;
using detail::Statement;
using model::CustomHttpMethodConfig;
using model::StorageError;

namespace {

constexpr std::size_t kMaxLabelBytes = 80;
constexpr std::size_t kMaxConfigBytes = 32768;
constexpr std::size_t kMaxDescriptionBytes = 500;
// Listing fails above this count instead of cutting the list short.
constexpr std::int64_t kListLimit = 100;

std::unexpected<StorageError> invalid(const char* label) {
    return std::unexpected(StorageError::invalid_value(label));
}

// A literal is stored as part of the config JSON, so it must not carry a secret. Any literal bound
// to a header counts as one whatever its value; elsewhere the key name or the value decides.
// Bindings with other sources are skipped.
bool literal_holds_secret(const CustomHttpMethodConfig& config) {
    for (const model::Binding& binding : config.bindings) {
        const auto* literal = binding.source.if_literal();
        if (literal == nullptr) continue;
        if (binding.location == model::BindingLocation::Header ||
            model::is_secret_key_name(binding.key) ||
            model::json_value_holds_secret(literal->value)) {
            return true;
        }
    }
    return false;
}

// Shared by upsert_custom_http_method and parse_stored_custom_http_method. Tightening a rule here
// therefore also makes rows already stored under the old rule unreadable.
Result<void> check_storable(const CustomHttpMethodConfig& config) {
    if (auto ok = model::validate_custom_http_method_config(config); !ok) return ok;
    if (config.label.size() > kMaxLabelBytes || literal_holds_secret(config)) {
        return invalid("custom http method");
    }
    return {};
}

Result<std::string> checked_description(std::string_view description) {
    const std::string_view trimmed = model::trim_white_space(description);
    // The limit is in bytes after trimming: 250 two-byte characters fit exactly, while 251 take
    // 502 bytes and are refused.
    if (trimmed.size() > kMaxDescriptionBytes) return invalid("custom http description");
    // The loop has no step of its own; next_code_point moves pos forward.
    for (std::size_t pos = 0; pos < trimmed.size();) {
        const char32_t c = model::next_code_point(trimmed, pos);
        // Newline is the one control character let through, so a tab inside the text is refused.
        // The second range covers delete and the C1 controls, which is why whole code points are
        // tested and not bytes.
        if ((c < 0x20 && c != '\n') || (c >= 0x7F && c <= 0x9F)) {
            return invalid("custom http description");
        }
    }
    return std::string(trimmed);
}

// Makes up to three writes and opens no transaction, so the caller must hold one. Otherwise a
// failure after the delete would lose the old description.
Result<void> write_method_and_description(const StoreHandle& store,
                                          const CustomHttpMethodConfig& config,
                                          const std::string& description) {
    if (auto saved = upsert_custom_http_method(store, config); !saved) {
        return std::unexpected(saved.error());
    }
    sqlite3* db = store.connection();
    {
        // The old description is removed every time, whether or not a new one follows. That makes
        // the later insert free of conflicts and lets an empty description clear the stored one.
        auto st = Statement::prepare(db,
                                     "DELETE FROM custom_http_method_descriptions "
                                     "WHERE workspace_id = ?1 AND method_id = ?2");
        if (!st) return std::unexpected(st.error());
        Result<void> ok;
        if (!(ok = st->bind_text(1, store.workspace_id())) ||
            !(ok = st->bind_text(2, config.method_id)) || !(ok = st->run())) {
            return ok;
        }
    }
    if (description.empty()) return {};
    auto st = Statement::prepare(db,
                                 "INSERT INTO custom_http_method_descriptions "
                                 "(workspace_id, method_id, description) VALUES (?1, ?2, ?3)");
    if (!st) return std::unexpected(st.error());
    Result<void> ok;
    if (!(ok = st->bind_text(1, store.workspace_id())) ||
        !(ok = st->bind_text(2, config.method_id)) || !(ok = st->bind_text(3, description)) ||
        !(ok = st->run())) {
        return ok;
    }
    return {};
}

}  // namespace

// Turns one table row back into a config, or fails if the row does not hold together.
Result<CustomHttpMethodConfig> parse_stored_custom_http_method(std::string_view method_id,
                                                               std::string_view label,
                                                               std::string_view config_json) {
    auto config = CustomHttpMethodConfig::deserialize(config_json);
    if (!config) return invalid("custom http method");
    // Id and label are stored both as columns and inside the JSON. The queries select and sort by
    // the columns, so a row whose label column says "A" while its JSON says "B" is refused.
    if (config->method_id != method_id || config->label != label) {
        return invalid("custom http method");
    }
    if (auto ok = check_storable(*config); !ok) return std::unexpected(ok.error());
    return std::move(*config);
}

// A method that does not exist gives an empty optional, not an error. A row that exists but cannot
// be parsed or fails the checks gives an error.
Result<std::optional<CustomHttpMethodConfig>> custom_http_method_load(const StoreHandle& store,
                                                                     std::string_view method_id) {
    if (!model::is_valid_identifier(method_id)) return invalid("method");
    auto st = Statement::prepare(store.connection(),
                                 "SELECT method_id, label, config_json FROM custom_http_methods "
                                 "WHERE workspace_id = ?1 AND method_id = ?2");
    if (!st) return std::unexpected(st.error());
    Result<void> ok;
    if (!(ok = st->bind_text(1, store.workspace_id())) || !(ok = st->bind_text(2, method_id))) {
        return std::unexpected(ok.error());
    }
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<CustomHttpMethodConfig>{};
    auto config = parse_stored_custom_http_method(st->text(0), st->text(1), st->text(2));
    if (!config) return std::unexpected(config.error());
    return std::optional<CustomHttpMethodConfig>{std::move(*config)};
}

// Entries come sorted by label without regard to ASCII case, then by id, so equal labels keep a
// fixed order. The left join keeps methods that have no description row and gives them an empty
// text.
Result<std::vector<CustomHttpMethodEntry>> list_custom_http_methods(const StoreHandle& store) {
    auto st = Statement::prepare(
        store.connection(),
        "SELECT m.method_id, m.label, m.config_json, COALESCE(d.description, '') "
        "FROM custom_http_methods m LEFT JOIN custom_http_method_descriptions d "
        "ON d.workspace_id = m.workspace_id AND d.method_id = m.method_id "
        "WHERE m.workspace_id = ?1 ORDER BY m.label COLLATE NOCASE, m.method_id LIMIT ?2");
    if (!st) return std::unexpected(st.error());
    Result<void> ok;
    // Asking for one row more than allowed shows an overrun without counting the table: 100 rows
    // pass, and a 101st makes the call fail.
    if (!(ok = st->bind_text(1, store.workspace_id())) || !(ok = st->bind_int64(2, kListLimit + 1))) {
        return std::unexpected(ok.error());
    }
    struct Row {
        std::string method_id, label, config_json, description;
    };
    std::vector<Row> rows;
    for (;;) {
        auto step = st->step();
        if (!step) return std::unexpected(step.error());
        if (!*step) break;
        rows.push_back({st->text(0), st->text(1), st->text(2), st->text(3)});
    }
    if (static_cast<std::int64_t>(rows.size()) > kListLimit) {
        return invalid("custom http method limit");
    }
    std::vector<CustomHttpMethodEntry> out;
    out.reserve(rows.size());
    for (auto& row : rows) {
        // One bad row fails the entire list, and with it the key listing built on top of it.
        auto config = parse_stored_custom_http_method(row.method_id, row.label, row.config_json);
        if (!config) return std::unexpected(config.error());
        out.push_back({std::move(*config), std::move(row.description)});
    }
    return out;
}

// Inserts the method or replaces the one with the same id in this workspace, and returns a copy of
// the config it was given. It leaves any description alone.
Result<CustomHttpMethodConfig> upsert_custom_http_method(const StoreHandle& store,
                                                         const CustomHttpMethodConfig& config) {
    if (auto ok = check_storable(config); !ok) return std::unexpected(ok.error());
    std::string text;
    config.serialize(text);
    // Measured on the serialized text, since that is what goes into the column.
    if (text.size() > kMaxConfigBytes) return invalid("custom http method");
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());
    // One timestamp fills both time columns on insert, but a conflict leaves the creation time out
    // of the update. A method created at 1000 and saved again at 2000 keeps 1000 as created and
    // gets 2000 as updated.
    auto st = Statement::prepare(
        store.connection(),
        "INSERT INTO custom_http_methods (workspace_id, method_id, label, config_json, "
        "created_at_utc_ms, updated_at_utc_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?5) "
        "ON CONFLICT(workspace_id, method_id) DO UPDATE SET label = excluded.label, "
        "config_json = excluded.config_json, updated_at_utc_ms = excluded.updated_at_utc_ms");
    if (!st) return std::unexpected(st.error());
    Result<void> ok;
    if (!(ok = st->bind_text(1, store.workspace_id())) ||
        !(ok = st->bind_text(2, config.method_id)) || !(ok = st->bind_text(3, config.label)) ||
        !(ok = st->bind_text(4, text)) || !(ok = st->bind_int64(5, *now)) || !(ok = st->run())) {
        return std::unexpected(ok.error());
    }
    return config;
}

// The description is checked before the transaction starts, so a bad one fails without touching
// the config.
Result<void> save_custom_http_method(const StoreHandle& store,
                                     const CustomHttpMethodConfig& config,
                                     std::string_view description) {
    auto trimmed = checked_description(description);
    if (!trimmed) return std::unexpected(trimmed.error());
    auto tx = Transaction::begin_or_join(store.connection());
    if (!tx) return std::unexpected(tx.error());
    // Leaving without a commit rolls back (or leaves the caller's transaction to the caller).
    if (auto ok = write_method_and_description(store, config, *trimmed); !ok) return ok;
    return tx->commit();
}

}  // namespace zevadev::storage::credentials
