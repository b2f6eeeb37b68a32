#pragma once

// The one check every provider credential text passes before it goes into a request: not blank,
// at most 4,096 bytes, no control character (below U+0020, U+007F..U+009F). A refused text is
// wiped over its whole buffer; the error never carries any of it.

#include <expected>
#include <string>
#include <string_view>

#include "zevadev/model/storage_error.hpp"

namespace zevadev::storage {

inline constexpr std::size_t kMaxProviderCredentialBytes = 4096;

// EmptyValue / InvalidValue "provider credential" for a text that breaks the rule.
std::expected<void, model::StorageError> check_provider_credential(std::string_view text);

// The text unchanged, or the refusal above with the text wiped.
std::expected<std::string, model::StorageError> check_provider_credential_text(std::string text);

}  // namespace zevadev::storage
