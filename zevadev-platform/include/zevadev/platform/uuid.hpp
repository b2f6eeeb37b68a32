#pragma once

// UUIDs in their 36-character form, drawn from the kernel's random source.

#include <array>
#include <cstdint>
#include <string>

namespace zevadev::platform {

// The 16 bytes as 8-4-4-4-12 lowercase hexadecimal digits.
std::string format_uuid(const std::array<std::uint8_t, 16>& bytes);

// A random UUID version 4. The random source does not fail once the system has booted; if it
// does, that is an invariant failure rather than a UUID of zeros.
std::string new_uuid_v4();

}  // namespace zevadev::platform
