#pragma once

// The workspace's own regional settings, kept as "regional_settings_v1" in its metadata. They are
// not part of the workspace history: writing them makes no commit.

#include <expected>

#include "zevadev/model/regional_settings.hpp"
#include "zevadev/model/storage_error.hpp"

namespace zevadev::storage {

class StoreHandle;

// Normalises and stores the set settings; with none set the row is deleted.
std::expected<void, model::StorageError> write_regional_settings(
    const StoreHandle& store, const model::RegionalOverrides& settings);

// The settings in force: the stored ones over the defaults. An unreadable or invalid stored value
// counts as nothing set; only a database failure is an error.
std::expected<model::RegionalSettings, model::StorageError> read_regional_settings(
    const StoreHandle& store);

}  // namespace zevadev::storage
