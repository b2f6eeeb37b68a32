#pragma once

// The compact "as written" JSON text of a value and the method lock text made from the carried
// definitions. Both sit below the connectors library because the build makes the lock with a
// tool before the library is compiled.

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "zevadev/platform/json.hpp"

namespace zevadev::connectors {

// Compact JSON of a value read with every member kept: keys and number digits as the text
// writes them, except that an integer that fits 64 bits is plain decimal (-0 is 0).
std::string json_text_of_value(const platform::json::Value& value);

struct LockSource {
    std::string_view provider;  // the provider id
    std::string_view text;      // its definition text
};

// The method lock text: one member "provider:method" per method (byte order), each an array
// holding version 1 with the digest (SHA-256 hex of the compact JSON of the method's `inputs`
// as written, `[]` when it has none), the required keys in declared order and the types by
// key; two-space indentation and a final line feed. A method whose `lock_as` names another
// "provider:method" shares that method's input contract and takes its entries unchanged. Fails
// with a sentence when a text does not read as JSON or its methods are not objects with a
// string id.
std::expected<std::string, std::string> make_method_locks(std::span<const LockSource> sources);

}  // namespace zevadev::connectors
