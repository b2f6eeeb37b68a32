// Program entry. Start-up grows here step by step: the data folder and its single-instance lock
// come first, before any other file of the data folder is touched.

#include <cstdio>
#include <cstring>
#include <string>
#include <variant>

#include "zevadev/desktop_runtime/telemetry/log.hpp"
#include "zevadev/desktop_runtime/update/policy.hpp"
#include "zevadev/platform/data_home.hpp"

namespace {

[[noreturn]] void fatal_startup(std::string_view message) {
    std::fprintf(stderr, "zevadev-app: %.*s\n", static_cast<int>(message.size()), message.data());
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zevadev;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("zevadev 0.1.0\n");
            return 0;
        }
    }

    const auto folder = platform::data_folder();
    if (!folder) fatal_startup(desktop_runtime::update::kLockIoErrorMessage);
    auto lock = desktop_runtime::update::lock_folder(*folder);
    if (std::holds_alternative<desktop_runtime::update::HeldElsewhere>(lock))
        fatal_startup(desktop_runtime::update::kAlreadyOpenMessage);
    if (std::holds_alternative<std::error_code>(lock))
        fatal_startup(desktop_runtime::update::kLockIoErrorMessage);

    desktop_runtime::telemetry::append_log_line("[zevadev] start version=0.1.0");
    std::fprintf(stderr, "zevadev: the application window is not available in this build yet\n");
    return 1;
}
