/*
 * Ends the process on a broken invariant: an installed hook sees the message first, then the text
 * goes to stderr and the process aborts.
 */
#include "zevadev/platform/assert.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace zevadev::platform {
namespace {
std::atomic<FatalHook> g_fatal_hook{nullptr};
}

FatalHook set_fatal_hook(FatalHook hook) noexcept { return g_fatal_hook.exchange(hook); }

void fatal(std::string_view message, std::string_view file, int line) noexcept {
    // A hook that returns does not stop the abort.
    if (FatalHook hook = g_fatal_hook.load()) hook(message, file, line);
    std::fprintf(stderr, "zevadev: fatal: %.*s (%.*s:%d)\n", static_cast<int>(message.size()),
                 message.data(), static_cast<int>(file.size()), file.data(), line);
    std::fflush(stderr);
    std::abort();
}

}  // namespace zevadev::platform
