#pragma once

// Deleting the moved-aside legacy database once it is safely out of use.
//
// The split of the shared legacy store leaves "local.sqlite3.migrated" (or ".migrated.<n>") in the
// "projects" folder. Each open of a workspace whose store the copy belongs to counts one open in
// "<copy>.opens"; from the fifth such open on, a copy at least 14 days old is deleted, but only
// while the open store itself passes a quick check, so the last good copy never goes while the
// live store is damaged.

#include <ctime>
#include <filesystem>

namespace zevadev::storage {

class StoreHandle;

// Never fails: every problem skips the copy it concerns.
void sweep_migrated_legacy_copies(const std::filesystem::path& projects_folder,
                                  const StoreHandle& writer, std::timespec now);

}  // namespace zevadev::storage
