/*
 * Checks records about to be imported against a table's dedupe rule and splits them into kept and
 * dropped ones. plan_import_dedupe returns the plan, with keys for the kept records, and
 * kept_import_records then applies its dropped positions to the same record list. Neither writes
 * to the database.
 */
#include "zevadev/storage/tables/dedupe_import.hpp"

#include "sql.hpp"
#include "zevadev/storage/tables/dedupe_match.hpp"

namespace zevadev::storage {

using detail::Statement;
using model::StorageError;

std::expected<bool, StorageError> table_dedupe_enabled(sqlite3* db, std::string_view table_id) {
    auto st = Statement::prepare(
        db, "SELECT 1 FROM local_table_dedupe WHERE table_id = ?1 AND enabled = 1");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, table_id); !ok) return std::unexpected(ok.error());
    // The step result is the answer itself: true if a row exists, false if the rule is off or
    // absent.
    return st->step();
}

std::expected<std::optional<ImportDedupe>, StorageError> plan_import_dedupe(
    sqlite3* db, std::string_view table_id, std::span<const NewRecord> records) {
    auto enabled = table_dedupe_enabled(db, table_id);
    if (!enabled) return std::unexpected(enabled.error());
    // An empty optional means the rule is off, which differs from a plan that drops nothing.
    if (!*enabled) return std::optional<ImportDedupe>{};
    std::vector<const CellMap*> rows;
    rows.reserve(records.size());
    for (const NewRecord& record : records) rows.push_back(&record.cells);
    auto outcome = match_dedupe_rows(db, table_id, rows);
    if (!outcome) return std::unexpected(outcome.error());

    ImportDedupe out;
    out.replaced = std::move(outcome->replaced);
    // Without keys (no usable tier, or no record has one) the records stay dirty for the next
    // refresh, which finds none either.
    if (!outcome->keys.empty()) {
        auto dropped = outcome->dropped.begin();
        for (std::size_t i = 0; i < records.size(); ++i) {
            if (dropped != outcome->dropped.end() && *dropped == i) {
                ++dropped;
                continue;
            }
            // Keys are indexed by input position, dropped records included, so i is used for both
            // lists.
            out.keys.push_back({records[i].id, std::move(outcome->keys[i])});
        }
    }
    // Moved only now because the loop above still walks it.
    out.dropped = std::move(outcome->dropped);
    return std::optional<ImportDedupe>{std::move(out)};
}

// Needs dropped to be ascending, unique and in range, since one cursor walks it alongside the
// records. Four records with dropped {1, 3} yield records 0 and 2.
std::vector<NewRecord> kept_import_records(std::span<const NewRecord> records,
                                           const std::vector<std::size_t>& dropped) {
    std::vector<NewRecord> out;
    out.reserve(records.size() - dropped.size());
    auto next = dropped.begin();
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (next != dropped.end() && *next == i) {
            ++next;
            continue;
        }
        out.push_back(records[i]);
    }
    return out;
}

}  // namespace zevadev::storage
