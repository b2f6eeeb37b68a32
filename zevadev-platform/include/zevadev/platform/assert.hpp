#pragma once

// Invariant checks. A broken invariant is a programming error, never bad input: the process ends
// at once after the installed crash hook has written its record, and nothing unwinds.

#include <string_view>

namespace zevadev::platform {

// Called with the failed condition's context before the process aborts. Must not throw.
using FatalHook = void (*)(std::string_view message, std::string_view file, int line) noexcept;

// Installs the hook that runs before an invariant failure ends the process; returns the old one.
FatalHook set_fatal_hook(FatalHook hook) noexcept;

// Runs the fatal hook, writes the message to stderr and aborts.
[[noreturn]] void fatal(std::string_view message, std::string_view file, int line) noexcept;

}  // namespace zevadev::platform

#define ZV_ASSERT(cond, context)                                                   \
    do {                                                                           \
        if (!(cond)) [[unlikely]]                                                  \
            ::zevadev::platform::fatal("assertion failed: " #cond ": " context,    \
                                       __FILE__, __LINE__);                        \
    } while (false)
