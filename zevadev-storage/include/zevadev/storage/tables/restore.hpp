#pragma once

// Restoring a table to a kept version: the table as it was right after one of its changes.

#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "zevadev/model/storage_error.hpp"

namespace zevadev::storage {

class StoreHandle;

struct RestoreRefused {
    std::string sentence;
};
struct RestoreApplied {
    std::string commit_id;
};
using RestoreOutcome = std::variant<RestoreRefused, RestoreApplied>;

// Checks the version (check_table_restore) and passes its refusal on unchanged, or rebuilds the
// table in one immediate transaction with a `reverted_to_version` commit "Restored to " + the
// version commit's short id. Errors as the check and the rebuild give them.
std::expected<RestoreOutcome, model::StorageError> restore_table_to_version(
    const StoreHandle& store, std::string_view table_id, std::string_view commit_id);

}  // namespace zevadev::storage
