// The document form of "workspaces.json": strict reader and exact writer.

#include <algorithm>

#include "registry_paths.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/workspace_registry.hpp"

namespace zevadev::storage {

namespace fs = std::filesystem;
namespace json = platform::json;
using model::StorageError;

namespace detail {

// Splits on '/' and drops empty parts and "." parts, except a "." that opens a relative path.
// "/a//b/./c/" gives absolute with a, b, c; "./a" gives ".", "a"; "a/./b" gives a, b. A ".." is
// kept as an ordinary part and not resolved.
PathComponents path_components(std::string_view path) {
    PathComponents out;
    out.absolute = !path.empty() && path.front() == '/';
    std::size_t pos = 0;
    // The bound is inclusive, so a path ending in '/' gets one last round with an empty part.
    // After the final part pos is size + 1, which ends the loop before substr could be given a
    // position out of range.
    while (pos <= path.size()) {
        std::size_t next = path.find('/', pos);
        if (next == std::string_view::npos) next = path.size();
        std::string_view part = path.substr(pos, next - pos);
        if (!part.empty()) {
            bool leading_dot = part == "." && !out.absolute && out.parts.empty();
            if (part != "." || leading_dot) out.parts.emplace_back(part);
        }
        pos = next + 1;
    }
    return out;
}

// Compares spelling only and does not touch the file system: "/a/b/" equals "/a//b", but a symlink
// does not equal its target, and "./a" does not equal "a".
bool same_path(const fs::path& a, const fs::path& b) {
    auto pa = path_components(a.native());
    auto pb = path_components(b.native());
    return pa.absolute == pb.absolute && pa.parts == pb.parts;
}

}  // namespace detail

namespace {

// A member that may be missing or null.
const json::Value* optional_member(const json::Value& object, std::string_view key) {
    const auto* v = object.find(key);
    return v == nullptr || v->is_null() ? nullptr : v;
}

bool read_string(const json::Value* v, std::string& out) {
    if (v == nullptr || !v->is_string()) return false;
    out = v->as_string();
    return true;
}

// A missing or null member counts as success and leaves out as it was; false means the member is
// there with the wrong type.
bool read_optional_string(const json::Value& object, std::string_view key,
                          std::optional<std::string>& out) {
    const auto* v = optional_member(object, key);
    if (v == nullptr) return true;
    if (!v->is_string()) return false;
    out = v->as_string();
    return true;
}

std::optional<CloudBinding> read_binding(const json::Value& v) {
    if (!v.is_object()) return std::nullopt;
    CloudBinding binding;
    if (!read_string(v.find("workspace_id"), binding.workspace_id)) return std::nullopt;
    if (!read_optional_string(v, "instance_id", binding.instance_id)) return std::nullopt;
    // A null scope reads as no scope, but one that is present and unreadable refuses the binding.
    // Dropping it quietly would turn a native entry into an older kind of binding.
    if (const auto* scope = optional_member(v, "native_scope")) {
        binding.native_scope = native_cloud_scope_from_json(*scope);
        if (!binding.native_scope) return std::nullopt;
    }
    return binding;
}

std::optional<WorkspaceEntry> read_entry(const json::Value& v) {
    if (!v.is_object()) return std::nullopt;
    WorkspaceEntry entry;
    std::string kind, path;
    // These four members are required and have to be strings; null is refused as well.
    if (!read_string(v.find("id"), entry.id) || !read_string(v.find("kind"), kind) ||
        !read_string(v.find("name"), entry.name) || !read_string(v.find("path"), path)) {
        return std::nullopt;
    }
    if (kind == "local") {
        entry.kind = WorkspaceKind::Local;
    } else if (kind == "cloud") {
        entry.kind = WorkspaceKind::Cloud;
    } else {
        return std::nullopt;
    }
    entry.path = path;
    const auto* active = v.find("is_active");
    if (active == nullptr || !active->is_bool()) return std::nullopt;
    entry.is_active = active->as_bool();
    if (!read_optional_string(v, "owner_subject", entry.owner_subject)) return std::nullopt;
    if (const auto* cloud = optional_member(v, "cloud")) {
        entry.cloud = read_binding(*cloud);
        if (!entry.cloud) return std::nullopt;
    }
    if (const auto* opened = optional_member(v, "last_opened_at_utc_ms")) {
        // A value that is not a number, or that as_i64 cannot give as an integer, refuses the
        // entry; it is not treated as never opened.
        auto n = opened->is_number() ? opened->as_i64() : std::nullopt;
        if (!n) return std::nullopt;
        entry.last_opened_at_utc_ms = *n;
    }
    return entry;
}

// The in-memory path's last component as the document writes it.
std::optional<std::string> document_path(const fs::path& path) {
    // The folder part is not carried over: "/data/x/projects/a.db" becomes "projects/a.db". A path
    // with no parts, such as "/", has no document form.
    auto components = detail::path_components(path.native());
    if (components.parts.empty()) return std::nullopt;
    const std::string& file = components.parts.back();
    if (!detail::is_plain_name(file) || !json::is_valid_utf8(file)) return std::nullopt;
    return "projects/" + file;
}

}  // namespace

// Takes the document whole or not at all; one bad entry refuses it. Members with unknown names are
// ignored and not kept, so they are gone once the entries are written back.
std::optional<RegistryFile> parse_registry_file(std::string_view bytes) {
    auto doc = json::parse_document(bytes);
    // Repeated keys are refused, as it would be unclear which of the two values counts.
    if (!doc || !doc->duplicate_keys.empty() || !doc->value.is_object()) return std::nullopt;
    const auto& root = doc->value;
    RegistryFile file;
    const auto* version = root.find("version");
    auto n = version != nullptr && version->is_number() ? version->as_u64() : std::nullopt;
    // Checked before the cast, which would otherwise wrap: 4294967298 would become 2. Which
    // versions are acceptable is left to the caller.
    if (!n || *n > UINT32_MAX) return std::nullopt;
    file.version = static_cast<std::uint32_t>(*n);
    const auto* workspaces = root.find("workspaces");
    if (workspaces == nullptr || !workspaces->is_array()) return std::nullopt;
    for (const auto& item : workspaces->items()) {
        auto entry = read_entry(item);
        if (!entry) return std::nullopt;
        file.workspaces.push_back(std::move(*entry));
    }
    return file;
}

std::expected<std::string, StorageError> registry_document_text(
    const std::vector<WorkspaceEntry>& entries) {
    // The version follows from the entries at each write: one native entry makes it 3, and once
    // the last native entry is gone it is 2 again.
    bool any_native = std::any_of(entries.begin(), entries.end(),
                                  [](const WorkspaceEntry& e) { return e.is_native(); });
    auto root = json::Value::object();
    root.append("version", json::Value::from_u64(any_native ? 3 : 2));
    auto list = json::Value::array();
    for (const auto& entry : entries) {
        // One path without a document form fails the whole text, so an entry is not left out
        // silently.
        auto path = document_path(entry.path);
        if (!path) return std::unexpected(StorageError::storage_failed());
        auto v = json::Value::object();
        v.append("id", json::Value::string(entry.id));
        v.append("kind",
                 json::Value::string(entry.kind == WorkspaceKind::Cloud ? "cloud" : "local"));
        v.append("name", json::Value::string(entry.name));
        v.append("path", json::Value::string(*path));
        v.append("is_active", json::Value::boolean(entry.is_active));
        if (entry.owner_subject)
            v.append("owner_subject", json::Value::string(*entry.owner_subject));
        // Unset optional members are left out and not written as null; the reader treats both
        // alike.
        if (entry.cloud) {
            auto binding = json::Value::object();
            binding.append("workspace_id", json::Value::string(entry.cloud->workspace_id));
            if (entry.cloud->instance_id) {
                binding.append("instance_id", json::Value::string(*entry.cloud->instance_id));
            }
            if (entry.cloud->native_scope) {
                binding.append("native_scope",
                               native_cloud_scope_value(*entry.cloud->native_scope));
            }
            v.append("cloud", std::move(binding));
        }
        if (entry.last_opened_at_utc_ms) {
            v.append("last_opened_at_utc_ms", json::Value::from_i64(*entry.last_opened_at_utc_ms));
        }
        list.push_back(std::move(v));
    }
    root.append("workspaces", std::move(list));
    std::string text = json::to_pretty(root);
    // Same bound as in read_registry_bytes: a text of exactly the limit passes, one byte more is
    // refused, so a document too long to be read back is not produced.
    if (text.size() > registry_size_limit) {
        return std::unexpected(StorageError::invalid_value("workspace registry exceeds limit"));
    }
    return text;
}

}  // namespace zevadev::storage
