/*
 * Returns the platform's data folder, or kNoDataHomeMessage as the error when there is none.
 */
#include "zevadev/app/startup.hpp"

#include "zevadev/platform/data_home.hpp"

namespace zevadev::app {

DataFolder find_data_folder() {
    if (auto folder = platform::data_folder()) return *folder;
    return std::unexpected(std::string(kNoDataHomeMessage));
}

}  // namespace zevadev::app
