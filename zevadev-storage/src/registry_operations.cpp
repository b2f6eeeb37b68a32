/*
 * Answers questions about the workspaces registered under a data folder, adds local ones, and
 * finds database copies left by migration. The listing functions stack: list_workspaces loads and
 * orders the registry, list_account_workspaces filters that list by owner, and
 * stale_linked_workspace_ids filters it again by known cloud ids. Functions taking the data folder
 * check for workspaces.json before loading, because loading would create it. Without that file,
 * listing and creating report a storage failure, while the cloud lookups return an empty answer.
 * Nothing is cached between calls, so each sees the registry as it is on disk.
 */
#include "zevadev/storage/registry_operations.hpp"

#include <algorithm>
#include <system_error>

#include "zevadev/storage/tables/identity_reads.hpp"

namespace zevadev::storage {

namespace fs = std::filesystem;
using model::StorageError;

namespace {

// Any status error lands in ec and reads as "no registry". A symbolic link to a regular file
// counts as present, since fs::status follows links.
bool registry_is_file(const fs::path& data_folder) {
    std::error_code ec;
    return fs::is_regular_file(fs::status(data_folder / "workspaces.json", ec));
}

bool database_present(const WorkspaceEntry& entry) {
    std::error_code ec;
    return fs::is_regular_file(fs::status(entry.path, ec));
}

// Cloud entries come in two forms: with a native_scope and without. Only the second form counts as
// linked.
bool is_linked(const WorkspaceEntry& entry) { return entry.cloud && !entry.cloud->native_scope; }

// Accepts the same alphabet and length as the owner_subject rule in validate_registry_entries: 1
// to 256 ASCII letters, digits, '-' or '_'. Keep both in step, or a subject accepted here could be
// refused there.
bool valid_subject(std::string_view subject) {
    if (subject.empty() || subject.size() > 256) return false;
    return std::all_of(subject.begin(), subject.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_';
    });
}

// Folds only A to Z; all other bytes, including those of multi-byte characters, must match
// exactly.
bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

std::expected<std::vector<WorkspaceEntry>, StorageError> list_workspaces(
    const fs::path& data_folder) {
    if (!registry_is_file(data_folder)) return std::unexpected(StorageError::storage_failed());
    auto registry = load_workspace_registry(data_folder);
    if (!registry) return std::unexpected(registry.error());
    std::vector<WorkspaceEntry> entries = registry->entries;
    // Sorts the active entry first, then by latest opening, with never opened entries last. An
    // active entry opened at 10 and others opened at 50, 20 and never come out as active, 50, 20,
    // never.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const WorkspaceEntry& a, const WorkspaceEntry& b) {
                         if (a.is_active != b.is_active) return a.is_active;
                         const auto& x = a.last_opened_at_utc_ms;
                         const auto& y = b.last_opened_at_utc_ms;
                         if (x.has_value() != y.has_value()) return x.has_value();
                         if (x && *x != *y) return *x > *y;
                         // Reached when both times are equal or both are unset; the id makes the
                         // order repeatable.
                         return a.id < b.id;
                     });
    return entries;
}

std::expected<std::vector<WorkspaceEntry>, StorageError> list_account_workspaces(
    const fs::path& data_folder, const std::optional<std::string>& subject) {
    auto all = list_workspaces(data_folder);
    if (!all) return std::unexpected(all.error());
    std::vector<WorkspaceEntry> out;
    for (auto& entry : *all) {
        // Local entries are listed even when their database file is absent, linked ones only when
        // it is present, and entries with a native scope not at all.
        bool listed = !entry.cloud || (is_linked(entry) && database_present(entry));
        // A signed-in subject sees its own entries and the unowned ones; without a subject, only
        // unowned entries pass.
        bool owner_ok = subject ? (!entry.owner_subject || *entry.owner_subject == *subject)
                                : !entry.owner_subject;
        if (listed && owner_ok) out.push_back(std::move(entry));
    }
    return out;
}

std::expected<WorkspaceEntry, StorageError> create_local_workspace(
    const fs::path& data_folder, std::string_view name, const std::optional<std::string>& subject,
    const std::function<void(std::string_view kind)>& workspace_created) {
    // The registry is made by its first read, never here.
    if (!registry_is_file(data_folder)) return std::unexpected(StorageError::storage_failed());
    auto registry = load_workspace_registry(data_folder);
    if (!registry) return std::unexpected(registry.error());
    // Checked before add_workspace_entry, so an invalid subject adds nothing.
    if (subject && !valid_subject(*subject)) {
        return std::unexpected(StorageError::invalid_value("invalid workspace account subject"));
    }
    auto entry = add_workspace_entry(*registry, data_folder, name, subject, std::nullopt);
    if (!entry) return std::unexpected(entry.error());
    // Runs only after the entry was added; an empty function is allowed and skipped.
    if (workspace_created) workspace_created("local");
    return entry;
}

std::string default_workspace_name(const std::vector<WorkspaceEntry>& entries,
                                   const std::optional<std::string>& subject) {
    // Names collide only within one owner, and an absent owner equals only another absent owner.
    // If that owner has "my workspace" and "My Workspace 2", n = 1 and n = 2 are taken and the
    // result is "My Workspace 3".
    for (std::size_t n = 1; n <= entries.size() + 1; ++n) {
        std::string candidate = "My Workspace";
        if (n > 1) candidate += " " + std::to_string(n);
        bool taken = std::any_of(entries.begin(), entries.end(), [&](const WorkspaceEntry& e) {
            return e.owner_subject == subject && same_ignoring_ascii_case(e.name, candidate);
        });
        if (!taken) return candidate;
    }
    return "My Workspace";  // unreachable: count + 1 candidates meet at most count names
}

bool has_owned_cloud_linked_workspace(const std::vector<WorkspaceEntry>& entries) {
    return std::any_of(entries.begin(), entries.end(), [](const WorkspaceEntry& e) {
        return is_linked(e) && database_present(e) && e.owner_subject.has_value();
    });
}

std::expected<std::optional<std::string>, StorageError> find_local_workspace_for_cloud(
    const fs::path& data_folder, std::string_view cloud_workspace_id) {
    if (!registry_is_file(data_folder)) return std::optional<std::string>();
    auto all = list_workspaces(data_folder);
    if (!all) return std::unexpected(all.error());
    // The list is already sorted, so if several entries point to the same cloud workspace, the
    // active or most recently opened one wins.
    for (const auto& entry : *all) {
        if (is_linked(entry) && database_present(entry) &&
            entry.cloud->workspace_id == cloud_workspace_id) {
            return std::optional<std::string>(entry.id);
        }
    }
    return std::optional<std::string>();
}

std::expected<std::vector<std::string>, StorageError> stale_linked_workspace_ids(
    const fs::path& data_folder, const std::optional<std::string>& subject,
    const std::vector<std::string>& known_cloud_ids) {
    if (!registry_is_file(data_folder)) return std::vector<std::string>();
    auto listed = list_account_workspaces(data_folder, subject);
    if (!listed) return std::unexpected(listed.error());
    std::vector<std::string> out;
    for (const auto& entry : *listed) {
        // After the account filter, an entry with cloud data is a linked one whose database
        // exists. An empty known_cloud_ids therefore reports every such entry as stale, including
        // unowned ones.
        if (entry.cloud && std::find(known_cloud_ids.begin(), known_cloud_ids.end(),
                                     entry.cloud->workspace_id) == known_cloud_ids.end()) {
            out.push_back(entry.id);
        }
    }
    return out;
}

std::vector<fs::path> list_migration_backups(const fs::path& folder, const StoreHandle& live) {
    constexpr std::string_view prefix = "local.sqlite3.migrated";
    std::vector<fs::path> backups;
    std::error_code ec;
    // An unreadable or absent folder gives an empty list, and an error midway ends the loop with
    // the backups found so far. The order is that of the directory and is not sorted.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        auto ends_with = [&](std::string_view suffix) {
            return name.size() >= suffix.size() &&
                   name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
        };
        // Files with these suffixes share the prefix but accompany a database rather than being
        // one, so they must not be opened as backups.
        if (ends_with("-wal") || ends_with("-shm") || ends_with(".opens") ||
            ends_with(".migration-lock")) {
            continue;
        }
        fs::path candidate = folder / it->path().filename();
        // The name prefix alone is not enough: a candidate must also be matched to the live store.
        if (same_workspace_at_path(live, candidate)) backups.push_back(std::move(candidate));
    }
    return backups;
}

}  // namespace zevadev::storage
