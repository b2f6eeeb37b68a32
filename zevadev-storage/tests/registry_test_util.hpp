/*
 * Supplies the registry tests with a sample cloud scope, whole-file text helpers and hand-built
 * registry JSON. Objects from entry_json are joined with commas, wrapped by document and put on
 * disk with write_text. Strings go in without JSON escaping, so callers pass text that needs none.
 */
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "zevadev/storage/native_cloud_scope.hpp"
#include "zevadev/storage/workspace_registry.hpp"

namespace zevadev::storage::testing {

// Equal arguments give equal scopes, so two default calls stand for the same binding.
inline NativeCloudScope sample_scope(std::string workspace = "cw1", std::string instance = "inst1",
                                     std::string subject = "sub1") {
    return NativeCloudScope{"https://claim.example",
                            "https://sync.example",
                            "https://issuer.example",
                            subject,
                            "install1",
                            workspace,
                            instance,
                            7};
}

// A file that cannot be opened gives an empty string, not an error.
inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline const char* id_a = "ws_0123456789abcdef0123456789abcdef";
inline const char* id_b = "ws_fedcba9876543210fedcba9876543210";

// One entry object of a document.
inline std::string entry_json(const std::string& id, const std::string& extra = "",
                              const std::string& name = "Work", bool active = true,
                              const std::string& path = "") {
    // extra lands just before the closing brace and has to bring its own leading comma. An empty
    // path becomes the id with .sqlite3 under projects.
    return "{\"id\":\"" + id + "\",\"kind\":\"local\",\"name\":\"" + name + "\",\"path\":\"" +
           (path.empty() ? "projects/" + id + ".sqlite3" : path) +
           "\",\"is_active\":" + (active ? "true" : "false") + extra + "}";
}

inline std::string document(const std::string& entries, int version = 2) {
    return "{\"version\":" + std::to_string(version) + ",\"workspaces\":[" + entries + "]}";
}

}  // namespace zevadev::storage::testing
