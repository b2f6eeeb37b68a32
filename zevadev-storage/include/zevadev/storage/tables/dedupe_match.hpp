#pragma once

// The duplicate check of rows about to enter a table: which incoming rows duplicate a stored row
// or an earlier incoming one and, when the rule keeps the newest, which stored rows they
// replace. Acting on the answer (dropping rows, deleting records, writing the keys of the rows
// inserted) is the caller's work, inside its own transaction.

#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/formula/dedupe.hpp"
#include "zevadev/model/cell_value.hpp"
#include "zevadev/model/storage_error.hpp"

struct sqlite3;

namespace zevadev::storage {

using CellMap = std::map<std::string, model::CellValue>;
// True for stored records that must not count as matches (an import's own batch).
using DedupeExclusion = std::function<bool(std::string_view record_id)>;

struct DedupeOutcome {
    std::vector<std::size_t> dropped;                    // ascending positions
    std::vector<std::string> replaced;                   // stored records to delete, each once
    std::vector<std::vector<std::string>> keys;          // per incoming row, tier order
    std::map<std::size_t, formula::DedupeLink> matches;  // position → stored id or position
    friend bool operator==(const DedupeOutcome&, const DedupeOutcome&) = default;
};

// Brings the table's key index up to date (inside the caller's transaction when one is open)
// and matches the rows against it; the empty outcome when the table has no usable rule or no
// row has a key (the index is then not touched).
std::expected<DedupeOutcome, model::StorageError> match_dedupe_rows(
    sqlite3* db, std::string_view table_id, std::span<const CellMap* const> rows,
    const DedupeExclusion& exclude = {});

// Every key of every row once, in byte order.
std::set<std::string> distinct_dedupe_keys(std::span<const std::vector<std::string>> keys);
// A compact JSON array of the keys.
std::string dedupe_keys_json(const std::set<std::string>& keys);

bool record_id_has_prefix(std::string_view record_id, std::string_view prefix);
// The record ids at the positions, skipping positions past the end.
std::vector<std::string> positions_to_record_ids(std::span<const std::size_t> positions,
                                                 std::span<const std::string> record_ids);

}  // namespace zevadev::storage
