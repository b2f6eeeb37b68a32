/*
 * Reads, checks and stores a table's dedupe settings, which live as JSON text in one row per
 * table, and combines them with the table's fields into a plan ready for matching. Loading runs
 * the strict parser over the stored text, then drops formula fields and asks for the active tiers.
 * Saving validates first and clears the record of what was indexed whenever the text changes.
 * Throughout, an empty optional means there is nothing to apply, while an error means the settings
 * could not be read.
 */
#include "zevadev/storage/tables/dedupe_settings.hpp"

#include <array>

#include "sql.hpp"
#include "zevadev/model/ids.hpp"

namespace zevadev::storage {

namespace json = platform::json;
using detail::Statement;
using model::StorageError;
using model::TableDedupe;

namespace {

// The parser compares member names by position in this array, so reordering it would assign values
// to the wrong settings.
constexpr std::array<std::string_view, 3> kMembers = {"enabled", "tiers", "keep_newest"};

std::expected<bool, json::Error> read_flag(const json::Value& value) {
    if (!value.is_bool())
        return std::unexpected(json::invalid_type(json::describe(value), "a boolean"));
    return value.as_bool();
}

std::expected<std::vector<std::vector<std::string>>, json::Error> read_tiers(
    const json::Value& value) {
    constexpr std::string_view kShape = "an array of arrays of strings";
    if (!value.is_array())
        return std::unexpected(json::invalid_type(json::describe(value), kShape));
    std::vector<std::vector<std::string>> tiers;
    for (const json::Value& tier : value.items()) {
        if (!tier.is_array())
            return std::unexpected(json::invalid_type(json::describe(tier), kShape));
        // The new tier is added before its ids are read, so an empty inner array still yields an
        // empty tier here.
        auto& ids = tiers.emplace_back();
        for (const json::Value& id : tier.items()) {
            if (!id.is_string())
                return std::unexpected(json::invalid_type(json::describe(id), kShape));
            ids.push_back(id.as_string());
        }
    }
    return tiers;
}

}  // namespace

std::expected<TableDedupe, json::Error> parse_table_dedupe(std::string_view text) {
    json::ParseOptions options;
    // A repeated member is refused, since otherwise the loop below would let the later value
    // silently overwrite the earlier one.
    options.duplicate_keys = json::DuplicateKeys::Reject;
    auto value = json::parse(text, options);
    if (!value) return std::unexpected(value.error());
    if (!value->is_object()) {
        return std::unexpected(json::invalid_type(json::describe(*value), "an object"));
    }
    TableDedupe out;
    bool has_enabled = false;
    bool has_tiers = false;
    for (const json::Member& member : value->members()) {
        if (member.key == kMembers[0]) {
            auto flag = read_flag(member.value);
            if (!flag) return std::unexpected(flag.error());
            out.enabled = *flag;
            has_enabled = true;
        } else if (member.key == kMembers[1]) {
            auto tiers = read_tiers(member.value);
            if (!tiers) return std::unexpected(tiers.error());
            out.tiers = std::move(*tiers);
            has_tiers = true;
        } else if (member.key == kMembers[2]) {
            auto flag = read_flag(member.value);
            if (!flag) return std::unexpected(flag.error());
            out.keep_newest = *flag;
        } else {
            // Unknown members fail the parse, so a misspelled setting is reported instead of being
            // ignored.
            return std::unexpected(json::unknown_field(member.key, kMembers));
        }
    }
    // Only these two members are required. When keep_newest is absent, the default in TableDedupe
    // stands.
    if (!has_enabled) return std::unexpected(json::missing_field("enabled"));
    if (!has_tiers) return std::unexpected(json::missing_field("tiers"));
    return out;
}

std::expected<std::optional<TableDedupe>, StorageError> load_table_dedupe(
    sqlite3* db, std::string_view table_id) {
    if (!model::is_valid_identifier(table_id)) {
        return std::unexpected(StorageError::invalid_value("table"));
    }
    auto st =
        Statement::prepare(db, "SELECT dedupe_json FROM local_table_dedupe WHERE table_id = ?1");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, table_id); !ok) return std::unexpected(ok.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    // A missing row and a NULL column both count as no settings, which is not an error.
    if (!*row || st->is_null(0)) return std::optional<TableDedupe>{};
    auto parsed = parse_table_dedupe(st->text(0));
    // The parser's detailed message is replaced by a general storage error, so callers can't tell
    // from it which member was bad.
    if (!parsed) return std::unexpected(StorageError::invalid_value("dedupe keys"));
    return std::optional<TableDedupe>{std::move(*parsed)};
}

formula::FieldsById dedupe_field_types(const std::vector<Field>& fields) {
    formula::FieldsById out;
    for (const Field& field : fields) {
        // Formula fields are left out of the map, so a tier naming one finds no type for it in the
        // plan.
        if (field.field_type.kind() != model::FieldType::Kind::Formula)
            out.emplace(field.id, field);
    }
    return out;
}

std::expected<void, StorageError> save_table_dedupe(sqlite3* db, std::string_view table_id,
                                                    const TableDedupe& dedupe) {
    if (auto ok = formula::validate_dedupe_tiers(dedupe.tiers); !ok) return ok;
    std::string text;
    model::write_table_dedupe(dedupe, text);
    if (text.size() > kMaxDedupeJsonBytes) {
        return std::unexpected(StorageError::invalid_value("dedupe keys"));
    }
    // Selecting from local_tables means an unknown table inserts nothing. On conflict,
    // indexed_spec survives only if the new text equals the old; the CASE has no ELSE, so a change
    // sets it to NULL. SQLite evaluates these expressions against the old row, so the comparison
    // still sees the previous dedupe_json although that column is set in the same statement.
    auto st = Statement::prepare(db,
                                 "INSERT INTO local_table_dedupe (table_id, dedupe_json, enabled) "
                                 "SELECT id, ?2, ?3 FROM local_tables WHERE id = ?1 "
                                 "ON CONFLICT(table_id) DO UPDATE SET "
                                 "indexed_spec = CASE WHEN dedupe_json = excluded.dedupe_json "
                                 "THEN indexed_spec END, "
                                 "dedupe_json = excluded.dedupe_json, "
                                 "enabled = excluded.enabled");
    if (!st) return std::unexpected(st.error());
    detail::Result<void> ok;
    if (!(ok = st->bind_text(1, table_id)) || !(ok = st->bind_text(2, text)) ||
        !(ok = st->bind_int64(3, dedupe.enabled ? 1 : 0)) || !(ok = st->run())) {
        return ok;
    }
    // An insert and an update each count as one change, even when the values are the same, so zero
    // means the table id was not found.
    if (sqlite3_changes(db) == 0) return std::unexpected(StorageError::invalid_value("table"));
    return {};
}

std::expected<std::optional<TableDedupePlan>, StorageError> load_table_dedupe_plan(
    sqlite3* db, std::string_view table_id) {
    auto settings = load_table_dedupe(db, table_id);
    if (!settings) return std::unexpected(settings.error());
    if (!*settings) return std::optional<TableDedupePlan>{};
    auto fields = load_table_fields(db, table_id);
    if (!fields) return std::unexpected(fields.error());
    formula::FieldsById field_types = dedupe_field_types(*fields);
    auto plan = formula::active_dedupe_tiers(**settings, field_types);
    // Settings can exist and still give no active tiers; callers see the same empty result as for
    // a table without settings.
    if (!plan) return std::optional<TableDedupePlan>{};
    // The plan was computed from the settings and field types above, so they can be moved out only
    // now.
    return std::optional<TableDedupePlan>{TableDedupePlan{
        std::move(**settings), std::move(*fields), std::move(field_types), std::move(*plan)}};
}

}  // namespace zevadev::storage
