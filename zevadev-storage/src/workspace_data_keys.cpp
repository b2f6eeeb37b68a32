/*
 * Tells whether a key equals the one stored as 64 hex digits, that is 32 bytes; malformed stored
 * text is an error, a different key is false.
 */
#include "zevadev/storage/workspace_data_keys.hpp"

#include "zevadev/platform/crypto.hpp"

namespace zevadev::storage {

std::expected<bool, model::StorageError> stored_key_matches(std::string_view stored_text,
                                                            platform::ByteView key) {
    if (stored_text.size() != 64) {
        return std::unexpected(model::StorageError::invalid_value("stored workspace data key"));
    }
    auto decoded = platform::from_hex(stored_text);
    if (!decoded) {
        return std::unexpected(model::StorageError::invalid_value("stored workspace data key"));
    }
    platform::SecretBytes bytes(platform::ByteView(decoded->data(), decoded->size()));
    // The compare below uses the copy in `bytes`, so the plain decoded buffer can be wiped first.
    platform::secure_wipe(decoded->data(), decoded->size());
    return key.size() == bytes.size() && platform::constant_time_equal(bytes.view(), key);
}

}  // namespace zevadev::storage
