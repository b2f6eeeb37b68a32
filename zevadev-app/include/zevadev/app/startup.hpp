#pragma once

// What program main prepares for the launch callback and every shell: the start instant, the
// data folder (or why there is none), the link-handler state.

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace zevadev::desktop_runtime {
struct AccessState;
}

namespace zevadev::app {

struct LinkHandlerState;

// The data folder, or the sentence that says why it cannot be found. Nothing of the data folder
// is used without a path: no lock, no workspace, no preferences.
using DataFolder = std::expected<std::filesystem::path, std::string>;

inline constexpr std::string_view kNoDataHomeMessage =
    "Zevadev can't find your home folder, so it can't keep your workspaces. Set HOME or "
    "XDG_DATA_HOME and open Zevadev again.";

// The data folder of this user, from the platform's data home.
DataFolder find_data_folder();

struct StartupContext {
    std::chrono::steady_clock::time_point started;
    DataFolder data_folder;
    std::shared_ptr<LinkHandlerState> links;
    // Who acts on the open workspace; one for the program, so tasks that outlive a window
    // still find it. Made by the first shell when program main left none.
    std::shared_ptr<desktop_runtime::AccessState> access;
};

}  // namespace zevadev::app
