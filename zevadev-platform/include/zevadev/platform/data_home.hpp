#pragma once

// The user's data home and the application's data folder under it.

#include <filesystem>
#include <optional>

namespace zevadev::platform {

// The application identifier; names the data folder and the credential-store service.
inline constexpr const char* kApplicationId = "app.zevadev.desktop";

// "XDG_DATA_HOME" when set and absolute; else "HOME" (set, not empty) + ".local/share"; else the
// password database's home + ".local/share". None when no home can be found.
std::optional<std::filesystem::path> data_home();

// The data home joined with the application identifier. Not created here.
std::optional<std::filesystem::path> data_folder();

}  // namespace zevadev::platform
