#pragma once

// Program entry: the name-resolution mode, the single-instance lock of the data folder, the
// staged update, the crash hook, then the UI toolkit's event loop.

#include <filesystem>
#include <string>
#include <vector>

namespace zevadev::app {

// Runs the program; returns only for the ordinary exits of the name-resolution mode.
int run_program(int argc, char** argv);

// The data folder's permissions tightened to the owner's bits (0o755 becomes 0o700).
void tighten_data_folder(const std::filesystem::path& folder);

}  // namespace zevadev::app
