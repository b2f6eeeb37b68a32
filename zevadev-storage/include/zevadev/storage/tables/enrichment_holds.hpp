#pragma once

// Which records of a table enrichment runs still hold: a run writes its results into the rows
// it planned, so a table operation that deletes or merges rows keeps away from them. A cloud run
// that did not list its rows holds the whole table.

#include <expected>
#include <set>
#include <string>
#include <string_view>

#include "zevadev/model/storage_error.hpp"

namespace zevadev::storage {

class StoreHandle;

struct HeldRecords {
    bool whole_table = false;
    std::set<std::string, std::less<>> record_ids;  // when not the whole table
    friend bool operator==(const HeldRecords&, const HeldRecords&) = default;
};

// The records held by active cloud runs (their pending rows) and by the workspace's local runs
// that are planned, running or stopping (their queued and dispatched items). The errors of the
// cloud run list ("active cloud enrichment runs") or StorageFailed.
std::expected<HeldRecords, model::StorageError> active_enrichment_records(
    const StoreHandle& store, std::string_view table_id);

}  // namespace zevadev::storage
