#pragma once

// Path components as the registry compares them.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zevadev::storage::detail {

struct PathComponents {
    bool absolute = false;
    std::vector<std::string> parts;
};

// Splits a path: repeated separators, a trailing separator and "." components after the first
// do not count; a leading "." of a relative path does.
PathComponents path_components(std::string_view path);

// Component-wise equality of two paths.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// Not empty, not "." or "..".
inline bool is_plain_name(std::string_view part) {
    return !part.empty() && part != "." && part != "..";
}

}  // namespace zevadev::storage::detail
