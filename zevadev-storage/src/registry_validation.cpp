// Path resolution and the entry rules of the workspace registry.

#include <sys/stat.h>

#include <cerrno>

#include "registry_paths.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/storage/workspace_registry.hpp"

namespace zevadev::storage {

namespace fs = std::filesystem;
using model::StorageError;

namespace {

std::unexpected<StorageError> invalid(const char* label) {
    return std::unexpected(StorageError::invalid_value(label));
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// 35 characters are the 3 of "ws_" plus 32 hex digits, in either case.
bool is_registry_id(std::string_view id) {
    if (id.size() != 35 || id.substr(0, 3) != "ws_") return false;
    for (char c : id.substr(3)) {
        if (!is_hex(c)) return false;
    }
    return true;
}

// The limit max is inclusive and counts bytes; an empty id is refused.
bool ascii_id(std::string_view id, std::size_t max, bool allow_dash) {
    if (id.empty() || id.size() > max) return false;
    for (char c : id) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || (allow_dash && c == '-');
        if (!ok) return false;
    }
    return true;
}

// fs::canonical needs the path to exist, so callers must first rule out an absent file if that is
// acceptable to them.
std::expected<fs::path, StorageError> real_path(const fs::path& path) {
    std::error_code ec;
    fs::path real = fs::canonical(path, ec);
    if (ec) return std::unexpected(StorageError::storage_failed());
    return real;
}

std::expected<void, StorageError> check_database_file(const fs::path& data_folder,
                                                      const WorkspaceEntry& entry) {
    // lstat does not follow links, so a symbolic link in place of the database shows up as a link
    // and fails the S_ISREG test below.
    struct stat st {};
    if (::lstat(entry.path.c_str(), &st) != 0) {
        // A registered workspace may have no database file yet; other lstat errors are reported.
        if (errno == ENOENT) return {};
        return std::unexpected(StorageError::storage_failed());
    }
    if (!S_ISREG(st.st_mode)) return invalid("invalid workspace registry path");
    auto projects = real_path(data_folder / "projects");
    if (!projects) return std::unexpected(projects.error());
    auto real = real_path(entry.path);
    if (!real) return std::unexpected(real.error());
    // Both sides are canonical, so a link higher up in the path does not matter as long as the
    // file really sits directly in the projects folder under its own name.
    if (!detail::same_path(*real, *projects / entry.path.filename())) {
        return invalid("invalid workspace registry path");
    }
    return {};
}

}  // namespace

// Rebases each path onto the current data folder, so a registry survives moving that folder.
// "/old/projects/a.sqlite3" becomes data_folder/projects/a.sqlite3 and makes the result true;
// "projects/a.sqlite3" gives the same path and leaves it false. On an error, earlier entries have
// already been rewritten, so the caller should discard the vector.
std::expected<bool, StorageError> resolve_registry_paths(const fs::path& data_folder,
                                                         std::vector<WorkspaceEntry>& entries) {
    bool any_absolute = false;
    for (auto& entry : entries) {
        auto components = detail::path_components(entry.path.native());
        const auto& parts = components.parts;
        if (parts.size() < 2 || !detail::is_plain_name(parts.back()) ||
            parts[parts.size() - 2] != "projects") {
            return invalid("invalid workspace registry path");
        }
        // A relative path must be exactly projects/<name>. "./projects/a.sqlite3" is refused,
        // because a leading "." counts as a third part.
        if (!components.absolute && parts.size() != 2) {
            return invalid("invalid workspace registry path");
        }
        any_absolute = any_absolute || components.absolute;
        entry.path = data_folder / "projects" / parts.back();
    }
    return any_absolute;
}

// Expects paths that resolve_registry_paths has already rebased, since they are compared with
// paths built from data_folder. Stops at the first broken rule and changes nothing.
std::expected<void, StorageError> validate_registry_entries(
    const fs::path& data_folder, const std::vector<WorkspaceEntry>& entries) {
    if (entries.size() > max_workspace_entries) return invalid("workspace limit reached");

    const fs::path projects = data_folder / "projects";
    std::error_code ec;
    // An absent projects folder is accepted. An existing one must really lie inside the data
    // folder, so a link leading elsewhere is refused, while the data folder itself may be reached
    // through a link.
    if (fs::exists(projects, ec) && !ec) {
        auto real_folder = real_path(data_folder);
        if (!real_folder) return std::unexpected(real_folder.error());
        auto real_projects = real_path(projects);
        if (!real_projects) return std::unexpected(real_projects.error());
        if (!detail::same_path(*real_projects, *real_folder / "projects")) {
            return invalid("invalid workspace registry path");
        }
    }

    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        if (!is_registry_id(entry.id)) return invalid("invalid workspace registry id");
        auto trimmed = model::trim_white_space(entry.name);
        if (trimmed.empty()) return std::unexpected(StorageError::empty_value("workspace name"));
        // The limit applies to code points of the trimmed name, so 120 accented letters fit
        // although they take more bytes.
        if (model::count_code_points(trimmed) > 120) return invalid("workspace name is too long");

        if (entry.cloud && !entry.cloud->native_scope) {
            if (!ascii_id(entry.cloud->workspace_id, 128, false)) return invalid("cloud workspace");
            if (entry.cloud->instance_id && !ascii_id(*entry.cloud->instance_id, 128, false)) {
                return invalid("cloud instance");
            }
        }
        // The scope repeats facts stored in the entry itself, and both copies must agree. A native
        // entry must also use its own database path; the shared local.sqlite3 is not open to it.
        if (entry.is_native()) {
            const auto& scope = *entry.cloud->native_scope;
            if (auto ok = scope.validate(); !ok) return ok;
            bool consistent =
                detail::same_path(entry.path, own_database_path(data_folder, entry.id)) &&
                entry.kind == WorkspaceKind::Cloud && entry.owner_subject == scope.subject &&
                entry.cloud->workspace_id == scope.workspace_id &&
                entry.cloud->instance_id == scope.instance_id;
            // Looks only at earlier entries, which is enough to compare each pair once; two native
            // entries may not share a scope.
            for (std::size_t j = 0; consistent && j < i; ++j) {
                if (entries[j].is_native() &&
                    native_cloud_scope_eq(*entries[j].cloud->native_scope, scope)) {
                    consistent = false;
                }
            }
            if (!consistent) return invalid("invalid native cloud association");
        }
        if (entry.owner_subject && !ascii_id(*entry.owner_subject, 256, true)) {
            return invalid("invalid workspace account subject");
        }
        // An entry's database is either the one derived from its id or local.sqlite3. The
        // duplicate test below lets at most one entry hold the latter.
        if (!detail::same_path(entry.path, own_database_path(data_folder, entry.id)) &&
            !detail::same_path(entry.path, projects / "local.sqlite3")) {
            return invalid("invalid workspace registry path");
        }
        // Quadratic, but bounded by the max_workspace_entries test at the top.
        for (std::size_t j = 0; j < i; ++j) {
            if (entries[j].id == entry.id || detail::same_path(entries[j].path, entry.path)) {
                return invalid("duplicate workspace registry association");
            }
        }
        // The disk is consulted last, once the entry's own fields and path have passed.
        if (auto ok = check_database_file(data_folder, entry); !ok) return ok;
    }
    return {};
}

}  // namespace zevadev::storage
