/*
 * Checks a batch of incoming rows against one table's stored dedupe keys and works out which rows
 * to drop, which stored records to replace and which duplicate links to report. The table's plan
 * supplies tiers and field types; each row becomes a list of keys, one query finds the stored
 * records sharing them, and the planning call combines both sides. The index must be refreshed
 * before that query. The closing helpers handle record ids and take no part in matching.
 */
#include "zevadev/storage/tables/dedupe_match.hpp"

#include <unordered_map>

#include "sql.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/tables/dedupe_index.hpp"
#include "zevadev/storage/tables/dedupe_settings.hpp"

namespace zevadev::storage {

using detail::Result;
using detail::Statement;
using model::StorageError;

std::expected<DedupeOutcome, StorageError> match_dedupe_rows(sqlite3* db, std::string_view table_id,
                                                             std::span<const CellMap* const> rows,
                                                             const DedupeExclusion& exclude) {
    auto rule = load_table_dedupe_plan(db, table_id);
    if (!rule) return std::unexpected(rule.error());
    if (!*rule) return DedupeOutcome{};
    const auto& tiers = (*rule)->plan.tiers;
    const formula::FieldsById& field_types = (*rule)->field_types;
    std::set<std::string, std::less<>> used_fields;
    for (const auto& tier : tiers) used_fields.insert(tier.begin(), tier.end());

    std::vector<std::vector<std::string>> keys;
    keys.reserve(rows.size());
    for (const CellMap* row : rows) {
        // Only cells that some tier names are passed on. A field the row lacks is left out, not
        // added as an empty cell.
        model::RecordCells used;
        for (const std::string& id : used_fields) {
            if (auto cell = row->find(id); cell != row->end()) used.emplace(id, cell->second);
        }
        // One list is pushed for each row, even an empty one, so keys[i] belongs to rows[i].
        keys.push_back(formula::row_dedupe_keys(used, field_types, tiers));
    }
    const std::set<std::string> distinct = distinct_dedupe_keys(keys);
    // Without a single key nothing can match, so the index is left alone. The outcome's own keys
    // list stays unfilled on this path as well.
    if (distinct.empty()) return DedupeOutcome{};

    auto refreshed = refresh_dedupe_index(db, table_id, tiers, (*rule)->fields, false);
    if (!refreshed) return std::unexpected(refreshed.error());

    // SQLite keeps the written order of a CROSS JOIN, so the batch's keys drive the loop and each
    // is looked up among the stored ones. The sort makes each list in stored ascend by record id.
    auto st = Statement::prepare(db,
                                 "SELECT k.dedupe_key, k.record_id FROM json_each(?2) j "
                                 "CROSS JOIN local_dedupe_keys k "
                                 "ON k.table_id = ?1 AND k.dedupe_key = j.value "
                                 "ORDER BY k.record_id");
    if (!st) return std::unexpected(st.error());
    Result<void> ok;
    if (!(ok = st->bind_text(1, table_id)) ||
        !(ok = st->bind_text(2, dedupe_keys_json(distinct)))) {
        return std::unexpected(ok.error());
    }
    std::unordered_map<std::string, std::vector<std::string>> stored;
    while (true) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        std::string record_id = st->text(1);
        // Skipping excluded records before planning means they can neither cause a drop nor be
        // replaced.
        if (exclude && exclude(record_id)) continue;
        stored[st->text(0)].push_back(std::move(record_id));
    }
    formula::InsertDedupePlan plan =
        formula::plan_insert_dedupe(stored, keys, (*rule)->plan.keep_newest);
    DedupeOutcome out;
    out.dropped = std::move(plan.skip_rows);
    out.replaced = std::move(plan.delete_records);
    out.matches = std::move(plan.duplicate_links);
    out.keys = std::move(keys);
    return out;
}

std::set<std::string> distinct_dedupe_keys(std::span<const std::vector<std::string>> keys) {
    std::set<std::string> out;
    for (const auto& row : keys) out.insert(row.begin(), row.end());
    return out;
}

std::string dedupe_keys_json(const std::set<std::string>& keys) {
    std::string out = "[";
    bool first = true;
    for (const std::string& key : keys) {
        if (!first) out.push_back(',');
        first = false;
        platform::json::write_string(key, out);
    }
    out.push_back(']');
    return out;
}

bool record_id_has_prefix(std::string_view record_id, std::string_view prefix) {
    return record_id.starts_with(prefix);
}

std::vector<std::string> positions_to_record_ids(std::span<const std::size_t> positions,
                                                 std::span<const std::string> record_ids) {
    std::vector<std::string> out;
    for (std::size_t position : positions) {
        // Positions past the end are skipped: with two ids, positions 0 and 5 give one id.
        if (position < record_ids.size()) out.push_back(record_ids[position]);
    }
    return out;
}

}  // namespace zevadev::storage
