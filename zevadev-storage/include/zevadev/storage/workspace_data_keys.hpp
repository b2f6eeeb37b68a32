#pragma once

// Comparing a key text read from the credential store with a key in memory, for moves of keys
// between accounts. Finding or making a workspace's key is get_or_create_data_key.

#include <expected>
#include <string_view>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/bytes.hpp"

namespace zevadev::storage {

// True when the 64 hexadecimal digits (either case) decode to exactly `key`, false for another
// key; InvalidValue("stored workspace data key") for any other text. The decoded bytes are wiped.
std::expected<bool, model::StorageError> stored_key_matches(std::string_view stored_text,
                                                            platform::ByteView key);

}  // namespace zevadev::storage
