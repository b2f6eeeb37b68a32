#pragma once

// A new custom HTTP key of one "X-Api-Key" field, as the request form sends it.

#include <cstdint>
#include <string>
#include <vector>

#include "zevadev/desktop_runtime/command/custom_http_commands.hpp"
#include "zevadev/platform/bytes.hpp"

namespace zevadev::desktop_runtime::testing {

inline std::vector<SecretKeyField> key_fields(std::string value) {
    std::vector<SecretKeyField> out;
    out.push_back(
        {"X-Api-Key", platform::SecretBytes(platform::ByteView(
                          reinterpret_cast<const std::uint8_t*>(value.data()), value.size()))});
    return out;
}

}  // namespace zevadev::desktop_runtime::testing
